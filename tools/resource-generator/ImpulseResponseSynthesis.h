#pragma once

#include <cstdint>
#include <vector>

namespace rfenzo::tools
{

/** One synthesised response: equal-length channels (or routes) at one rate. */
struct SynthesisedResponse
{
    double sampleRate = 0.0;
    std::vector<std::vector<float>> channels;
};

/** The abandoned building: 2 channels, 96 kHz, 768,000 frames. Silence until the first arrival at
    26.4 ms, about forty early reflections over the next 120 ms, then a diffuse field that builds up
    over 60 ms and decays in octave bands, 3.02 s in the middle and shorter towards the top.
    Scaled so that the renderer's wet gain of 0.0132 gives white noise back at about -4 dB. */
SynthesisedResponse synthesiseAbandonedBuilding (std::uint64_t seed);

/** The plate: four decorrelated mono routes LL, LR, RL, RR, 48 kHz, 51,840 samples. Dense from the
    first sample, about 1 s of decay in the middle, shorter in the top octaves, faded out over the
    last 15 ms. Scaled so that the renderer's wet gain of 2.25 gives white noise back at about -4 dB. */
SynthesisedResponse synthesisePlate (std::uint64_t seed);

} // namespace rfenzo::tools
