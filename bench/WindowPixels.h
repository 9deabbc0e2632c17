#pragma once

// What a rectangle of an X screen shows, read back from the server.
typedef struct _XDisplay Display;

// The share of the rectangle's pixels that differ from its most common colour: near zero for a
// blank view or a page's loading veil, a good part of it once a panel is drawn. Negative when
// the screen cannot be read.
double drawnShare (Display* display, int x, int y, int width, int height);
