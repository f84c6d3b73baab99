#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace rfenzo
{

/** The two-channel state-variable filter (topology-preserving transform) of the cut stage: the
    same arithmetic as the framework's StateVariableTPTFilter, with its default resonance, sample
    for sample and bit for bit, inline, and with its state in view, so that a silent stretch whose
    state is exactly zero can be skipped (see isAtRestOnZero).

    Threading: setters and reset off the audio thread or on it between samples; never allocates.
*/
class FenzoCutFilter
{
public:
    enum class Type { lowpass, highpass };

    void setType (Type newType) noexcept                  { type = newType; }

    void setSampleRate (double newSampleRateHz) noexcept  { sampleRate = newSampleRateHz; update(); }
    void setCutoffFrequency (float newCutoffHz) noexcept  { cutoffHz = newCutoffHz; update(); }

    void reset() noexcept                                 { s1 = {}; s2 = {}; }

    float processSample (int channel, float input) noexcept
    {
        auto& ls1 = s1[(size_t) channel];
        auto& ls2 = s2[(size_t) channel];

        const auto yHP = h * (input - ls1 * (g + R2) - ls2);

        const auto yBP = yHP * g + ls1;
        ls1 = yHP * g + yBP;

        const auto yLP = yBP * g + ls2;
        ls2 = yBP * g + yLP;

        return type == Type::highpass ? yHP : yLP;
    }

    /** True when the channel's state is exactly +0: then an input of +0 or -0 leaves it so, and the
        output is that input for the high-pass and +0 for the low-pass. */
    bool isAtRestOnZero (int channel) const noexcept
    {
        return std::bit_cast<std::uint32_t> (s1[(size_t) channel]) == 0
            && std::bit_cast<std::uint32_t> (s2[(size_t) channel]) == 0;
    }

    /** True when an input of +0 leaves the channel's state bit for bit as it is (+0, or a value
        the arithmetic no longer moves once its products flush to zero) and, when the output
        counts, gives +0: then a stretch of +0 input changes nothing. Ask in the floating-point
        mode the filter runs in. */
    bool holdsStillOnZero (int channel, bool outputCounts) const noexcept
    {
        auto next = *this;
        const auto output = next.processSample (channel, 0.0f);
        const auto c = (size_t) channel;

        return std::bit_cast<std::uint32_t> (next.s1[c]) == std::bit_cast<std::uint32_t> (s1[c])
            && std::bit_cast<std::uint32_t> (next.s2[c]) == std::bit_cast<std::uint32_t> (s2[c])
            && (! outputCounts || std::bit_cast<std::uint32_t> (output) == 0);
    }

    Type getType() const noexcept                         { return type; }

private:
    void update() noexcept
    {
        g  = static_cast<float> (std::tan (std::numbers::pi * cutoffHz / sampleRate));
        R2 = static_cast<float> (1.0 / resonance);
        h  = static_cast<float> (1.0 / (1.0 + R2 * g + g * g));
    }

    float g = 0.0f, h = 0.0f, R2 = 0.0f;
    std::array<float, 2> s1 {}, s2 {};
    double sampleRate = 44100.0;
    Type type = Type::lowpass;
    float cutoffHz = 1000.0f;
    float resonance = static_cast<float> (1.0 / std::sqrt (2.0));
};

} // namespace rfenzo
