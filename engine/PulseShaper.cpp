/*
 * Derives the smoothing coefficient from the sample rate and clears the state.
 */
#include "engine/PulseShaper.h"

void pulseShaperInit (PulseShaper& p, double sampleRate)
{
    p.coef = std::exp (-14851.063829787236 / sampleRate);
    p.gain = 0.044890162368672396;
    p.state = 0.0;
}
