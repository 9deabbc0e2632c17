#include "bench/WindowPixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <unordered_map>

namespace
{
constexpr int stride = 3; // every third pixel each way is plenty to tell a panel from a veil
} // namespace

double drawnShare (Display* display, int x, int y, int width, int height)
{
    if (display == nullptr || width <= 0 || height <= 0)
        return -1.0;
    auto* image = XGetImage (display, DefaultRootWindow (display), x, y, (unsigned) width, (unsigned) height,
                             AllPlanes, ZPixmap);
    if (image == nullptr)
        return -1.0;

    std::unordered_map<unsigned long, int> counts;
    int total = 0;
    for (int row = 0; row < height; row += stride)
        for (int column = 0; column < width; column += stride, ++total)
            ++counts[XGetPixel (image, column, row)];
    XDestroyImage (image);

    int most = 0;
    for (const auto& [pixel, count] : counts)
        most = std::max (most, count);
    return total > 0 ? 1.0 - (double) most / (double) total : -1.0;
}
