/*
 * Renders one space's response offline. prepare checks the settings, prepares and configures the
 * engine with the space's profile, applies the macros that were given and resets; renderInPlace
 * then runs the engine over the buffers in blocks of blockSize, and render copies and zero-pads
 * input into output buffers first. Until prepare succeeds, both render calls return without
 * touching anything.
 */
#include "engine/OfflineResponseRender.h"

#include "engine/ScopedFlushToZero.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace rfenzo
{

namespace
{
    // findName casts a position to the enum, so each list must follow its enum's order.
    constexpr std::array<std::string_view, 4> spaceNames { "cathedral", "studio-room", "concrete-stair", "chamber" };
    constexpr std::array<std::string_view, responseMacroCount> macroNames { "scale", "distance", "decay", "density",
                                                                            "tone", "motion", "width" };

    // Linear search returning the first exact match; an unknown name gives nullopt.
    template <typename Enum, typename Names>
    std::optional<Enum> findName (const Names& names, std::string_view name) noexcept
    {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return static_cast<Enum> (i);

        return std::nullopt;
    }

    std::string formatNumber (float value)
    {
        char text[32] {};
        // %g keeps short forms: 0.5 becomes "0.5" and 100 becomes "100".
        std::snprintf (text, sizeof (text), "%g", static_cast<double> (value));
        return text;
    }
}

std::optional<FenzoResponseSpace> parseResponseSpaceName (std::string_view name) noexcept
{
    return findName<FenzoResponseSpace> (spaceNames, name);
}

std::string_view responseSpaceName (FenzoResponseSpace space) noexcept
{
    const auto index = static_cast<std::size_t> (space);
    // An out-of-range space falls back to the first name, while an out-of-range macro gives an
    // empty view.
    return index < spaceNames.size() ? spaceNames[index] : spaceNames[0];
}

std::optional<ResponseMacro> parseResponseMacroName (std::string_view name) noexcept
{
    return findName<ResponseMacro> (macroNames, name);
}

std::string_view responseMacroName (ResponseMacro macro) noexcept
{
    const auto index = static_cast<std::size_t> (macro);
    return index < macroNames.size() ? macroNames[index] : std::string_view {};
}

//==============================================================================
OfflineRenderStatus OfflineResponseRender::prepare (const OfflineRenderSettings& newSettings)
{
    // Cleared first so that any failed check leaves the render calls doing nothing.
    prepared = false;
    settings = newSettings;

    if (! dsp::isSupportedResponseSampleRate (settings.sampleRate))
        return { false, "The sample rate must be above 9200 Hz and at most 192000 Hz." };

    if (settings.blockSize == 0)
        return { false, "The block size must be at least 1 sample." };

    const auto& profile = getResponseProfile (settings.space);

    for (std::size_t i = 0; i < responseMacroCount; ++i)
    {
        const auto& value = settings.macros[i];
        const auto& range = profile.macros[i];

        // The negated test also rejects NaN, since every comparison with NaN is false.
        if (value.has_value() && ! (*value >= range.minimum && *value <= range.maximum))
            return { false, "The " + std::string (macroNames[i]) + " macro must lie within "
                                + formatNumber (range.minimum) + " and " + formatNumber (range.maximum) + "." };
    }

    if (! engine.prepare (settings.sampleRate, settings.blockSize))
        return { false, "The response engine could not be prepared for this sample rate and block size." };

    if (! engine.configure (profile))
        return { false, "The response engine refused the space's profile." };

    using Setter = void (FenzoResponseEngine::*) (float) noexcept;
    // Same order as macroNames and settings.macros, so index i sets macro i.
    constexpr std::array<Setter, responseMacroCount> setters { &FenzoResponseEngine::setScale, &FenzoResponseEngine::setDistance,
                                                               &FenzoResponseEngine::setDecay, &FenzoResponseEngine::setDensity,
                                                               &FenzoResponseEngine::setTone, &FenzoResponseEngine::setMotion,
                                                               &FenzoResponseEngine::setWidth };

    // Unset macros stay as configure left them.
    for (std::size_t i = 0; i < responseMacroCount; ++i)
        if (settings.macros[i].has_value())
            (engine.*setters[i]) (*settings.macros[i]);

    // The render starts from the chosen settings, not from a ramp towards them.
    engine.reset();
    prepared = true;
    return { true, {} };
}

void OfflineResponseRender::renderInPlace (float* left, float* right, std::size_t numSamples) noexcept
{
    if (! prepared)
        return;

    // Held for the whole render, so every block runs under it.
    ScopedFlushToZero flushToZero;

    for (std::size_t start = 0; start < numSamples; start += settings.blockSize)
    {
        // The last block may be short: 1000 samples with blocks of 256 run as 256, 256, 256 and
        // 232.
        const auto count = std::min (settings.blockSize, numSamples - start);
        engine.processBlock (left + start, right != nullptr ? right + start : nullptr, count);
    }
}

void OfflineResponseRender::render (const float* inLeft, const float* inRight, std::size_t inputLength,
                                    float* outLeft, float* outRight, std::size_t outputLength) noexcept
{
    if (! prepared || outLeft == nullptr || outRight == nullptr)
        return;

    // A null left input copies nothing, so the engine renders from silence; input longer than the
    // output is cut off, and shorter input is padded with zeros so the tail can ring out.
    const auto copied = inLeft != nullptr ? std::min (inputLength, outputLength) : 0;

    if (copied > 0)
    {
        std::copy (inLeft, inLeft + copied, outLeft);
        // A null right input reuses the left one, so mono input feeds both sides.
        std::copy (inRight != nullptr ? inRight : inLeft, (inRight != nullptr ? inRight : inLeft) + copied, outRight);
    }

    std::fill (outLeft + copied, outLeft + outputLength, 0.0f);
    std::fill (outRight + copied, outRight + outputLength, 0.0f);
    renderInPlace (outLeft, outRight, outputLength);
}

double OfflineResponseRender::getMidDecaySeconds() const noexcept
{
    // 0 until a prepare has succeeded.
    return prepared ? static_cast<double> (engine.getLateField().getDecaySeconds()) : 0.0;
}

} // namespace rfenzo
