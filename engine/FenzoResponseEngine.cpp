/*
 * Renders one algorithmic space in two channels. Each channel passes through a conditioner, then
 * an onset delay, then into both the reflection field and the late field, and the early and late
 * outputs are blended with ramped gains and the wet gain. prepare allocates the work buffers and
 * sizes every stage. configure loads a profile, sets every macro to its default and pushes all
 * derived values into the stages without ramps. Each setter clamps one macro through acceptMacro
 * and forwards only real changes. processBlock splits the host block into pieces no longer than
 * the work buffers. It skips rendering entirely while the silence tracker reports the engine
 * asleep.
 */
#include "engine/FenzoResponseEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace rfenzo
{

namespace
{
    constexpr double blendRampMilliseconds = 20.0;
    // Used only when macros are not authored-relative. The onset is the default distance's onset
    // plus the distance, clamped to 0..1, times 120 ms.
    constexpr float absoluteDistanceRangeMs = 120.0f;

    // About -140 dBFS: below this everything the engine holds counts as silence.
    constexpr float silenceFloor = 1.0e-7f;

    // Longer than any line holds (1500 ms, the all-passes 40 ms): after this long below the floor
    // every line holds only what is below it.
    constexpr double sleepAfterMilliseconds = 1600.0;

    float peakMagnitude (const float* samples, std::size_t count) noexcept
    {
        float peak = 0.0f;

        for (std::size_t i = 0; i < count; ++i)
            peak = std::max (peak, std::abs (samples[i]));

        return peak;
    }

    /** Largest magnitude of a block; infinity when any sample is not finite. */
    float blockPeak (const float* samples, std::size_t count) noexcept
    {
        const auto peak = peakMagnitude (samples, count);
        // A non-finite peak becomes infinity. It then lies above any floor, so the silence test
        // never counts that block as quiet.
        return dsp::isFinite (peak) ? peak : std::numeric_limits<float>::infinity();
    }
}

//==============================================================================
bool FenzoResponseEngine::prepare (double newSampleRate, std::uint64_t newMaxBlockSize)
{
    // Returns before any member is touched, so a refused call leaves an earlier preparation
    // intact.
    if (! dsp::isSupportedResponseSampleRate (newSampleRate) || newMaxBlockSize == 0)
        return false;

    // Both flags are cleared first, so any failure below leaves the engine unprepared and
    // unconfigured.
    prepared = configured = false;
    sampleRate = newSampleRate;
    maxBlockSize = newMaxBlockSize;

    // Work buffers hold at most 2048 samples. With a maximum block of 512 they hold 512; with 4096
    // they hold 2048, and processBlock renders such a block in two pieces.
    const auto workLength = static_cast<std::size_t> (std::min (newMaxBlockSize, maxWorkBlockSamples));

    try
    {
        for (auto& buffer : workBuffers)
            buffer.assign (workLength, 0.0f);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    for (std::size_t channel = 0; channel < 2; ++channel)
        if (! conditioners[channel].prepare (sampleRate) || ! onsetDelays[channel].prepare (sampleRate))
            return false;

    if (! reflectionField.prepare (sampleRate) || ! lateField.prepare (sampleRate))
        return false;

    // The sleep delay converted to samples; renderPiece compares quietSamples with this.
    sleepAfterSamples = dsp::rampLengthSamples (sampleRate, sleepAfterMilliseconds);
    quietSamples = 0;
    asleep = false;
    prepared = true;
    return true;
}

bool FenzoResponseEngine::configure (const ResponseProfileDefinition& newProfile) noexcept
{
    // Cleared before any check, so every refusal leaves the engine writing silence until a later
    // configure succeeds.
    configured = false;

    if (! prepared || ! isValidResponseProfile (newProfile))
        return false;

    // Both fields must accept the profile before it replaces the stored one.
    if (! reflectionField.configure (newProfile) || ! lateField.configure (newProfile))
        return false;

    profile = newProfile;

    for (std::size_t i = 0; i < responseMacroCount; ++i)
        macros[i] = profile.macros[i].defaultValue;

    // A new profile always starts in the relative distance reading.
    authoredRelativeMacros = true;
    // Converts dB to linear gain: -6 dB gives about 0.501.
    wetGain = std::pow (10.0f, profile.wetGainDb / 20.0f);
    configured = true;

    const auto scaleMultiplier = mapResponseScaleMultiplier (profile, getMacro (ResponseMacro::scale));
    reflectionField.setScaleMultiplier (scaleMultiplier);
    lateField.setScaleMultiplier (scaleMultiplier);
    lateField.setDecaySeconds (mapResponseMidDecaySeconds (profile, getMacro (ResponseMacro::decay)));
    applyDensity();
    lateField.setTone (getMacro (ResponseMacro::tone));
    applyMotion();
    updateEffectiveWidth();

    // Passing true snaps the conditioners and the blend gains to their targets, so the first block
    // does not ramp in from a previous profile's values.
    updateConditioning (true);
    updateDistanceDerived (true);

    // Configured off the audio thread: the lines' pages are mapped here rather than one fault at a
    // time while the audio thread first writes them.
    for (auto& onset : onsetDelays)
        onset.mapPages();

    reflectionField.mapPages();
    lateField.mapPages();
    // reset runs last, so the onset delays settle on the target that updateDistanceDerived has
    // just set.
    reset();
    return true;
}

void FenzoResponseEngine::reset() noexcept
{
    for (auto& conditioner : conditioners)
        conditioner.reset();

    for (auto& onset : onsetDelays)
        onset.reset();

    reflectionField.reset();
    lateField.reset();
    earlyBlend.finish();
    lateBlend.finish();
    quietSamples = 0;
    asleep = false;
}

void FenzoResponseEngine::wake() noexcept
{
    // What the stages hold is inaudible, so ramps started while asleep may end at once.
    if (asleep)
    {
        for (auto& conditioner : conditioners)
            conditioner.settle();

        for (auto& onset : onsetDelays)
            onset.settle();

        reflectionField.settle();
        lateField.settle();
        earlyBlend.finish();
        lateBlend.finish();
    }

    asleep = false;
    quietSamples = 0;
}

//==============================================================================
bool FenzoResponseEngine::acceptMacro (ResponseMacro macro, float newValue) noexcept
{
    if (! configured)
        return false;

    auto& stored = macros[static_cast<std::size_t> (macro)];
    // The clamp is given the stored value as well as the profile's range for this macro.
    const auto clamped = clampResponseMacro (newValue, profile.getMacro (macro), stored);

    // An unchanged value stops here, so a repeated setter call does not restart any ramp.
    if (clamped == stored)
        return false;

    stored = clamped;
    return true;
}

void FenzoResponseEngine::setScale (float newScale) noexcept
{
    if (acceptMacro (ResponseMacro::scale, newScale))
        applyScale();
}

void FenzoResponseEngine::setDistance (float newDistance) noexcept
{
    if (! acceptMacro (ResponseMacro::distance, newDistance))
        return;

    updateConditioning (false);
    updateDistanceDerived (false);
}

void FenzoResponseEngine::setDecay (float newDecay) noexcept
{
    if (acceptMacro (ResponseMacro::decay, newDecay))
        applyDecay();
}

void FenzoResponseEngine::setDensity (float newDensity) noexcept
{
    if (acceptMacro (ResponseMacro::density, newDensity))
        applyDensity();
}

void FenzoResponseEngine::setTone (float newTone) noexcept
{
    if (acceptMacro (ResponseMacro::tone, newTone))
        applyTone();
}

void FenzoResponseEngine::setMotion (float newMotion) noexcept
{
    if (acceptMacro (ResponseMacro::motion, newMotion))
        applyMotion();
}

void FenzoResponseEngine::setWidth (float newWidth) noexcept
{
    if (acceptMacro (ResponseMacro::width, newWidth))
        updateEffectiveWidth();
}

void FenzoResponseEngine::setParameters (const FenzoResponseParameters& parameters) noexcept
{
    if (! configured)
        return;

    // The reading is switched before the setters run, because setDistance and the update methods
    // consult authoredRelativeMacros.
    const auto flagChanged = authoredRelativeMacros != parameters.authoredRelativeMacros;
    authoredRelativeMacros = parameters.authoredRelativeMacros;

    setDistance (parameters.distance);
    setDecay (parameters.decay);
    setDensity (parameters.density);
    setTone (parameters.tone);
    setMotion (parameters.motion);
    setWidth (parameters.width);
    setScale (parameters.scale);

    // If the reading changed but the distance value did not, setDistance returned early, so the
    // distance-derived values are recomputed here.
    if (flagChanged)
    {
        updateConditioning (false);
        updateDistanceDerived (false);
    }
}

//==============================================================================
void FenzoResponseEngine::applyScale() noexcept
{
    const auto multiplier = mapResponseScaleMultiplier (profile, getMacro (ResponseMacro::scale));
    reflectionField.setScaleMultiplier (multiplier);
    lateField.setScaleMultiplier (multiplier);
}

void FenzoResponseEngine::applyDecay() noexcept
{
    lateField.setDecaySeconds (mapResponseMidDecaySeconds (profile, getMacro (ResponseMacro::decay)));
}

void FenzoResponseEngine::applyDensity() noexcept
{
    reflectionField.setDensity (getMacro (ResponseMacro::density));
    lateField.setDensity (getMacro (ResponseMacro::density));
}

void FenzoResponseEngine::applyTone() noexcept
{
    // The conditioners take the tone macro as one of their inputs, so a tone change also
    // reconfigures them.
    updateConditioning (false);
    lateField.setTone (getMacro (ResponseMacro::tone));
}

void FenzoResponseEngine::applyMotion() noexcept
{
    lateField.setMotion (getMacro (ResponseMacro::motion));
}

float FenzoResponseEngine::distancePosition() const noexcept
{
    // In the absolute reading the position is 0. The early and late gain offsets and the width
    // boost then stay neutral.
    return authoredRelativeMacros ? signedResponsePosition (getMacro (ResponseMacro::distance), profile.getMacro (ResponseMacro::distance))
                                  : 0.0f;
}

void FenzoResponseEngine::updateConditioning (bool snap) noexcept
{
    const auto distanceDefault = profile.getMacro (ResponseMacro::distance).defaultValue;
    // In the absolute reading the conditioners receive 0 for both the distance and its reference.
    const auto distance = authoredRelativeMacros ? getMacro (ResponseMacro::distance) : 0.0f;
    const auto distanceReference = authoredRelativeMacros ? distanceDefault : 0.0f;

    for (auto& conditioner : conditioners)
        conditioner.configure (profile.conditionerHighPassHz, profile.conditionerLowPassHz,
                               getMacro (ResponseMacro::tone), profile.getMacro (ResponseMacro::tone).defaultValue,
                               distance, distanceReference, snap);
}

void FenzoResponseEngine::updateDistanceDerived (bool snap) noexcept
{
    const auto& distanceRange = profile.getMacro (ResponseMacro::distance);
    const auto distance = getMacro (ResponseMacro::distance);
    const auto onsetMs = authoredRelativeMacros
                             ? mapResponseOnsetMilliseconds (profile, distance)
                             : mapResponseOnsetMilliseconds (profile, distanceRange.defaultValue)
                                   + dsp::clampFloat (distance, 0.0f, 1.0f) * absoluteDistanceRangeMs;

    for (auto& onset : onsetDelays)
        onset.setTargetMilliseconds (onsetMs);

    const auto p = distancePosition();
    // A positive p lowers the early gain by 2.5 dB per unit and raises the late gain by 1.5 dB. At
    // p = 1, e is about 0.750 times earlyGain and l about 1.189 times lateGain.
    const auto e = profile.earlyGain * std::pow (10.0f, -2.5f * p / 20.0f);
    const auto l = profile.lateGain * std::pow (10.0f, 1.5f * p / 20.0f);
    // Normalises so that (e·n)² + (l·n)² = 2. With e = l = 1, n = 1. The 1e-12 floor keeps the
    // division finite when both gains are 0.
    const auto n = std::sqrt (2.0f / std::max (e * e + l * l, 1.0e-12f));

    if (snap)
    {
        earlyBlend.snapTo (e * n);
        lateBlend.snapTo (l * n);
    }
    else
    {
        // Later changes move both blend gains over a 20 ms ramp instead of jumping.
        const auto length = dsp::rampLengthSamples (sampleRate, blendRampMilliseconds);
        earlyBlend.rampTo (e * n, length);
        lateBlend.rampTo (l * n, length);
    }

    updateEffectiveWidth();
}

void FenzoResponseEngine::updateEffectiveWidth() noexcept
{
    // Distance widens or narrows by up to 12%. A width of 0.9 at p = 1 gives 1.008, which is
    // clamped to 1.
    effectiveWidth = dsp::clampFloat (getMacro (ResponseMacro::width) * (1.0f + 0.12f * distancePosition()), 0.0f, 1.0f);
    reflectionField.setWidth (effectiveWidth);
    lateField.setWidth (effectiveWidth);
}

//==============================================================================
void FenzoResponseEngine::advanceBlend() noexcept
{
    earlyBlend.advance();
    lateBlend.advance();
}

std::pair<float, float> FenzoResponseEngine::blend (float earlyL, float earlyR, float lateL, float lateR) const noexcept
{
    // Both fields' outputs share the same pair of blend gains; only the wetGain factor scales them
    // together.
    return { wetGain * (earlyBlend.current * earlyL + lateBlend.current * lateL),
             wetGain * (earlyBlend.current * earlyR + lateBlend.current * lateR) };
}

void FenzoResponseEngine::renderPiece (float* left, float* right, std::size_t count) noexcept
{
    auto* inL = workBuffers[inputLeft].data();
    auto* inR = workBuffers[inputRight].data();
    auto* eL = workBuffers[earlyLeft].data();
    auto* eR = workBuffers[earlyRight].data();
    auto* lL = workBuffers[lateLeft].data();
    auto* lR = workBuffers[lateRight].data();

    // What enters the stages: the input, the conditioned input (which the onset lines hold) and
    // the delayed input (which the fields' lines hold).
    auto enteringPeak = std::max (blockPeak (left, count), right != nullptr ? blockPeak (right, count) : 0.0f);

    for (std::size_t i = 0; i < count; ++i)
    {
        const auto x = left[i];
        // In mono the left sample feeds both conditioners.
        const auto y = right != nullptr ? right[i] : x;
        eL[i] = conditioners[0].processSample (x);
        eR[i] = conditioners[1].processSample (y);
    }

    // The onset lines read the conditioned signal from eL/eR and write the delayed input into
    // inL/inR.
    onsetDelays[0].processBlock (eL, inL, count);
    onsetDelays[1].processBlock (eR, inR, count);

    // The peaks are taken before the reflection field overwrites eL/eR with its early output.
    enteringPeak = std::max ({ enteringPeak, blockPeak (eL, count), blockPeak (eR, count), blockPeak (inL, count), blockPeak (inR, count) });

    reflectionField.processBlock (inL, inR, eL, eR, count);
    lateField.processBlock (inL, inR, lL, lR, count);

    for (std::size_t i = 0; i < count; ++i)
    {
        advanceBlend();
        const auto [l, r] = blend (eL[i], eR[i], lL[i], lR[i]);

        if (right != nullptr)
        {
            left[i] = dsp::finiteOrZero (l);
            right[i] = dsp::finiteOrZero (r);
        }
        else
        {
            // Mono output is the average of the two wet channels.
            left[i] = dsp::finiteOrZero ((l + r) * 0.5f);
        }
    }

    // The late field's loop peak is included, so a loop that is still ringing keeps the engine
    // awake even when the output block is quiet.
    const auto leavingPeak = std::max ({ blockPeak (left, count), right != nullptr ? blockPeak (right, count) : 0.0f,
                                         lateField.getLastLoopPeak() });

    if (std::max (enteringPeak, leavingPeak) <= silenceFloor)
        quietSamples += count;
    else
        quietSamples = 0;

    // Sleep starts once quiet blocks have added up to at least sleepAfterSamples. Any louder block
    // resets the count and wakes the engine on the next piece.
    asleep = quietSamples >= sleepAfterSamples;
}

void FenzoResponseEngine::processBlock (float* left, float* right, std::uint64_t numSamples) noexcept
{
    // When the work buffers are empty the engine is unprepared, and the host buffers are left
    // untouched.
    if (left == nullptr || workBuffers[0].empty() || numSamples == 0)
        return;

    // Without a configured space the work buffers hold stale audio from an earlier one.
    if (! configured)
    {
        std::fill (left, left + numSamples, 0.0f);

        if (right != nullptr)
            std::fill (right, right + numSamples, 0.0f);

        return;
    }

    // While asleep only the input is scanned. If it stays below the floor the output is zeroed and
    // no stage runs.
    if (asleep)
    {
        const auto inputPeak = std::max (blockPeak (left, static_cast<std::size_t> (numSamples)),
                                         right != nullptr ? blockPeak (right, static_cast<std::size_t> (numSamples)) : 0.0f);

        if (inputPeak <= silenceFloor)
        {
            std::fill (left, left + numSamples, 0.0f);

            if (right != nullptr)
                std::fill (right, right + numSamples, 0.0f);

            return;
        }

        wake();
    }

    const auto pieceLength = static_cast<std::uint64_t> (workBuffers[0].size());

    // Pieces of the work-buffer length: 5000 samples with 2048-sample buffers render as 2048, 2048
    // and 904.
    for (std::uint64_t start = 0; start < numSamples; start += pieceLength)
    {
        const auto count = static_cast<std::size_t> (std::min (pieceLength, numSamples - start));
        renderPiece (left + start, right != nullptr ? right + start : nullptr, count);
    }
}

std::pair<float, float> FenzoResponseEngine::processSample (float left, float right) noexcept
{
    if (! configured)
        return { 0.0f, 0.0f };

    // Never takes the sleep shortcut. Calling wake on every sample also keeps quietSamples at
    // zero.
    wake();

    const auto inL = onsetDelays[0].processSample (conditioners[0].processSample (left));
    const auto inR = onsetDelays[1].processSample (conditioners[1].processSample (right));
    const auto [earlyL, earlyR] = reflectionField.processSample (inL, inR);
    const auto [lateL, lateR] = lateField.processSample (inL, inR);
    advanceBlend();
    const auto [l, r] = blend (earlyL, earlyR, lateL, lateR);

    // A non-finite channel zeroes the whole pair rather than just that channel.
    if (! dsp::isFinite (l) || ! dsp::isFinite (r))
        return { 0.0f, 0.0f };

    return { l, r };
}

double FenzoResponseEngine::getOnsetDelayMs (std::uint64_t channel) const noexcept
{
    // Channels above 1 and an unprepared rate both read as 0 ms.
    if (channel > 1 || sampleRate <= 0.0)
        return 0.0;

    return onsetDelays[channel].getCurrentDelaySamples() * 1000.0 / sampleRate;
}

} // namespace rfenzo
