#include "processor/FenzoOutputStage.h"

#include "processor/FenzoParameterTexts.h"

#include <cmath>
#include <numbers>

namespace rfenzo
{
namespace
{
constexpr float lowCutLowestHz = 20.0f;
constexpr float highCutLowestHz = 1000.0f;
constexpr float cornerToleranceHz = 0.001f;
} // namespace

FenzoOutputStage::Targets FenzoOutputStage::clampedTargets (const Targets& targets) noexcept
{
    return { clampNormalisedOr (targets.mix, 1.0f),
             clampNormalisedOr (targets.lowCut, 0.0f),
             clampNormalisedOr (targets.highCut, 1.0f),
             clampNormalisedOr (targets.bypass, 0.0f) };
}

void FenzoOutputStage::prepare (double newSampleRate, int maximumBlock, const Targets& targets)
{
    sampleRate = newSampleRate;
    const auto t = clampedTargets (targets);

    setRampLength (mixRamp, rampSamples (sampleRate, glideSeconds));
    setRampLength (lowCutRamp, rampSamples (sampleRate, glideSeconds));
    setRampLength (highCutRamp, rampSamples (sampleRate, glideSeconds));
    setRampLength (bypassRamp, rampSamples (sampleRate, bypassSeconds));
    setTargets (t, true);

    juce::ignoreUnused (maximumBlock);
    lowCut.filter.setType (FenzoCutFilter::Type::highpass);
    highCut.filter.setType (FenzoCutFilter::Type::lowpass);

    // Corners and gains are computed again for the new rate.
    for (auto* cut : { &lowCut, &highCut })
    {
        cut->filter.setSampleRate (sampleRate);
        cut->cornerHz = -1.0f;
    }

    updateCut (lowCut, t.lowCut, lowCutFrequencyHz (t.lowCut), lowCutLowestHz);
    updateCut (highCut, t.highCut, highCutFrequencyHz (t.highCut), highCutLowestHz);
    updateMix (t.mix);
    reset();
}

void FenzoOutputStage::setTargets (const Targets& targets, bool jump) noexcept
{
    const auto t = clampedTargets (targets);

    if (jump)
    {
        jumpRamp (mixRamp, t.mix);
        jumpRamp (lowCutRamp, t.lowCut);
        jumpRamp (highCutRamp, t.highCut);
        jumpRamp (bypassRamp, t.bypass);
        return;
    }

    setRampTarget (mixRamp, t.mix);
    setRampTarget (lowCutRamp, t.lowCut);
    setRampTarget (highCutRamp, t.highCut);
    setRampTarget (bypassRamp, t.bypass);
}

void FenzoOutputStage::reset() noexcept
{
    lowCut.filter.reset();
    highCut.filter.reset();
}

//==============================================================================
void FenzoOutputStage::updateCut (Cut& cut, float normalisedValue, float frequencyHz, float lowestHz) noexcept
{
    cut.lastValue = normalisedValue;
    cut.on = frequencyHz > 0.0f;

    // The filter runs even while the cut is off, at its lowest corner.
    const auto corner = juce::jmin (juce::jmax (frequencyHz, lowestHz), static_cast<float> (cornerLimitRatio * sampleRate));

    if (std::abs (corner - cut.cornerHz) > cornerToleranceHz)
    {
        cut.filter.setCutoffFrequency (corner);
        cut.cornerHz = corner;
    }
}

void FenzoOutputStage::updateMix (float normalisedValue) noexcept
{
    lastMixValue = normalisedValue;

    // The ends are exact, so mix 0 is the dry signal and mix 1 the wet signal bit for bit.
    if (normalisedValue <= 0.0f)
    {
        dryGain = 1.0f;
        wetGain = 0.0f;
    }
    else if (normalisedValue >= 1.0f)
    {
        dryGain = 0.0f;
        wetGain = 1.0f;
    }
    else
    {
        const auto angle = (double) normalisedValue * std::numbers::pi / 2.0;
        dryGain = static_cast<float> (std::cos (angle));
        wetGain = static_cast<float> (std::sin (angle));
    }
}

float FenzoOutputStage::processChannel (int channel, float wet, float dry, float bypass) noexcept
{
    const auto filtered = highCut.process (channel, lowCut.process (channel, wet));
    const auto mixed = dryGain * dry + wetGain * filtered;

    // Fully bypassed is the dry input exactly, not out + (dry - out) with its rounding.
    return bypass >= 1.0f ? dry : mixed + bypass * (dry - mixed);
}

void FenzoOutputStage::processFrame (float wetLeft, float wetRight, float dryLeft, float dryRight, bool stereo,
                                     float& outLeft, float& outRight) noexcept
{
    const auto lowCutValue = clampNormalisedOr (lowCutRamp.getNextValue(), 0.0f);
    const auto highCutValue = clampNormalisedOr (highCutRamp.getNextValue(), 1.0f);
    const auto mix = mixRamp.getNextValue();
    const auto bypass = bypassRamp.getNextValue();

    if (lowCutValue != lowCut.lastValue)
        updateCut (lowCut, lowCutValue, lowCutFrequencyHz (lowCutValue), lowCutLowestHz);

    if (highCutValue != highCut.lastValue)
        updateCut (highCut, highCutValue, highCutFrequencyHz (highCutValue), highCutLowestHz);

    if (mix != lastMixValue)
        updateMix (mix);

    outLeft = processChannel (0, wetLeft, dryLeft, bypass);

    if (stereo)
        outRight = processChannel (1, wetRight, dryRight, bypass);
}

bool FenzoOutputStage::rampsRest() const noexcept
{
    for (const auto* ramp : { &mixRamp, &lowCutRamp, &highCutRamp, &bypassRamp })
        if (ramp->isSmoothing())
            return false;

    return true;
}

bool FenzoOutputStage::restsOnSilence (const float* left, const float* right, int numFrames) const noexcept
{
    if (! rampsRest())
        return false;

    for (int channel = 0; channel < (right != nullptr ? 2 : 1); ++channel)
        if (! lowCut.filter.isAtRestOnZero (channel) || ! highCut.filter.isAtRestOnZero (channel))
            return false;

    for (const auto* wet : { left, right })
        if (wet != nullptr)
            for (int i = 0; i < numFrames; ++i)
                if (wet[i] != 0.0f)
                    return false;

    return true;
}

bool FenzoOutputStage::isRestingOnSilence() const noexcept
{
    if (! rampsRest() || lowCut.lastValue != clampNormalisedOr (lowCutRamp.getTargetValue(), 0.0f)
        || highCut.lastValue != clampNormalisedOr (highCutRamp.getTargetValue(), 1.0f)
        || lastMixValue != mixRamp.getTargetValue())
        return false;

    // After a loud signal a filter's state can stick at a tiny value that the arithmetic no longer
    // moves (its products flush to zero); while its cut is off that value never reaches the output.
    for (int channel = 0; channel < 2; ++channel)
        if (! lowCut.filter.holdsStillOnZero (channel, lowCut.on) || ! highCut.filter.holdsStillOnZero (channel, highCut.on))
            return false;

    return true;
}

void FenzoOutputStage::processPiece (float* left, float* right, const float* dryLeft, const float* dryRight,
                                     int numFrames) noexcept
{
    const auto stereo = right != nullptr;

    if (numFrames <= 0)
        return;

    if (! restsOnSilence (left, right, numFrames))
    {
        auto unusedRight = 0.0f;

        for (int i = 0; i < numFrames; ++i)
        {
            auto& outRight = stereo ? right[i] : unusedRight;
            processFrame (left[i], outRight, dryLeft[i], dryRight[i], stereo, left[i], outRight);
        }

        return;
    }

    // The first frame takes the values at rest (moving a corner or the gains once, as processFrame
    // would); the rest repeat it. A silent wet sample (+0 or -0) leaves both filters at +0: the
    // low cut passes it on as it is and the high cut gives +0, so only the blend is computed.
    auto right0 = stereo ? right[0] : 0.0f;
    processFrame (left[0], right0, dryLeft[0], dryRight[0], stereo, left[0], right0);

    if (stereo)
        right[0] = right0;

    const auto bypass = bypassRamp.getTargetValue();
    const auto passWet = ! highCut.on;

    const auto blend = [&] (float* out, const float* dry)
    {
        for (int i = 1; i < numFrames; ++i)
        {
            const auto filtered = passWet ? out[i] : 0.0f;
            const auto mixed = dryGain * dry[i] + wetGain * filtered;
            out[i] = bypass >= 1.0f ? dry[i] : mixed + bypass * (dry[i] - mixed);
        }
    };

    blend (left, dryLeft);

    if (stereo)
        blend (right, dryRight);
}

} // namespace rfenzo
