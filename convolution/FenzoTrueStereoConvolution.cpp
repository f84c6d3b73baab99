/*
 * Renders true-stereo reverb from four decoded mono route responses. prepare decodes and checks
 * the routes, sizes the shared input history, builds the first kernel set and starts live editing.
 * setParameters stores clamped macros in a sequence-locked record and marks a rebuild only when a
 * response-shaping macro changes. The editor thread captures that request and builds a new route
 * kernel set. processBlock writes the input history, renders the active set and any fading set
 * into two route-sum buffers, then crossfades them. It then applies mid/side width with a slowly
 * modulated side level and wet gain, all through linear ramps. Exactly silent input can skip all
 * of that while keeping the ramps and phase in step.
 */
#include "convolution/FenzoTrueStereoConvolution.h"

#include "convolution/FenzoRouteConvolutionKernel.h"
#include "convolution/FenzoSilentBlocks.h"
#include "convolution/FenzoTurningSine.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>

namespace rfenzo
{
namespace
{
// At 48 kHz this gives floor(0.02 × 48000) = 960 samples per ramp.
constexpr double trueStereoRampSeconds = 0.02;
// One motion cycle lasts 1 / 0.17 ≈ 5.9 seconds.
constexpr double motionRateHz = 0.17;
// With motion at 1, the side level swings between 1 − 0.2 = 0.8 and 1.2 times its width.
constexpr float motionDepth = 0.2f;
// The largest difference in Hz allowed between the sample rates of the four routes.
constexpr double routeRateTolerance = 0.01;

std::optional<FenzoTrueStereoConvolution::DecodedIr> decodeStream (std::unique_ptr<juce::InputStream> stream)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));

    // A length above the int maximum is refused because the buffer below is sized with an int.
    if (reader == nullptr || reader->numChannels != 1 || ! std::isfinite (reader->sampleRate)
        || reader->sampleRate < 8000.0 || reader->lengthInSamples < 1
        || reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max())
        return std::nullopt;

    FenzoTrueStereoConvolution::DecodedIr decoded;
    decoded.samples.setSize (1, (int) reader->lengthInSamples);
    decoded.sampleRate = reader->sampleRate;

    // A failed read drops the partly filled buffer and gives nothing.
    if (! reader->read (decoded.samples.getArrayOfWritePointers(), 1, 0, decoded.samples.getNumSamples()))
        return std::nullopt;

    return decoded;
}
} // namespace

//==============================================================================
float FenzoTrueStereoConvolution::finiteWetGain (float value) noexcept
{
    // A NaN input gives 1, 12 gives 8, and −3 gives 0.
    return juce::jlimit (0.0f, 8.0f, std::isfinite (value) ? value : 1.0f);
}

float FenzoTrueStereoConvolution::finiteWidth (float value) noexcept
{
    return juce::jlimit (0.0f, 2.0f, std::isfinite (value) ? value : 1.0f);
}

float FenzoTrueStereoConvolution::finiteUnit (float value, float fallback) noexcept
{
    // The fallback is clamped too, unlike when a response macro is read.
    return juce::jlimit (0.0f, 1.0f, readResponseMacro (value, fallback));
}

// The stream refers to data without copying it. The reader has read everything by the time
// decodeStream returns, so data only has to stay valid for this call.
std::optional<FenzoTrueStereoConvolution::DecodedIr> FenzoTrueStereoConvolution::decodeMonoIr (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return std::nullopt;

    return decodeStream (std::make_unique<juce::MemoryInputStream> (data, size, false));
}

std::optional<FenzoHistorySizing> FenzoTrueStereoConvolution::historySizing (int routeLength, double responseRate, double hostRate,
                                                                             int maximumBlockSize,
                                                                             const FenzoTrueStereoProfile& p) noexcept
{
    // cap is the longest decay in response samples. For example, 48000 Hz and a maxDecaySeconds of
    // 10 give 480000.
    const auto cap = std::floor (responseRate * (double) p.maxDecaySeconds);

    if (! std::isfinite (cap) || cap < 1.0 || cap > (double) std::numeric_limits<int>::max() || routeLength < 1)
        return std::nullopt;

    const double n = routeLength;
    auto longest = std::max (cap, n);
    const auto withinUnit = [] (float v) { return std::isfinite (v) && v >= 0.0f && v <= 1.0f; };

    // An estimate from the response's shape is used only when all three defaults lie in 0..1.
    // Otherwise the history covers the cap or the route, whichever is longer.
    if (withinUnit (p.defaultTimeScale) && withinUnit (p.defaultOnset) && withinUnit (p.defaultDecay))
    {
        const double onset = p.authoredOnsetMilliseconds / 1000.0;
        const double centre = p.decayCentreSeconds;
        const auto head = std::min (std::max (centre - onset, 0.0) * 0.25, 0.05);
        const auto reference = std::max (centre, 0.1);
        const auto stretch = std::max (std::min (3.0 * reference, (double) p.maxDecaySeconds) / reference, 1.0);
        const auto relative = std::max (0.12, onset) + 1.4 * head + stretch * std::max (n / responseRate - onset - head, 0.0);
        const auto absolute = 1.4 * n / responseRate + 0.12;
        // A worked case: 96000 samples at 48 kHz, a 10 ms onset, a 2 s centre and a cap of 10 s.
        // head = min(1.99 × 0.25, 0.05) = 0.05 and stretch = min(6, 10) / 2 = 3. relative = 0.12 +
        // 0.07 + 3 × 1.94 = 6.01, and absolute = 2.92. So longest = min(480000, 288480 + 8) =
        // 288488.
        longest = std::max (n, std::min (cap, std::ceil (responseRate * std::max (relative, absolute)) + 8.0));
    }

    return FenzoConvolutionHistory::size (longest, responseRate, hostRate, maximumBlockSize);
}

//==============================================================================
FenzoTrueStereoConvolution::FenzoTrueStereoConvolution()
    : FenzoLiveConvolution ("Fenzo ts editor")
{
}

FenzoTrueStereoConvolution::~FenzoTrueStereoConvolution()
{
    // Stops live editing and frees the routes before the members go away.
    shutdown();
}

bool FenzoTrueStereoConvolution::prepare (double newHostRate, int newMaximumBlockSize, const FenzoTrueStereoEncodedIrSet& routes,
                                          const FenzoTrueStereoParameters& macros)
{
    return prepare (newHostRate, newMaximumBlockSize, routes, macros, defaultTrueStereoProfile());
}

bool FenzoTrueStereoConvolution::prepare (double newHostRate, int newMaximumBlockSize, const FenzoTrueStereoEncodedIrSet& routes,
                                          const FenzoTrueStereoParameters& macros, const FenzoTrueStereoProfile& newProfile)
{
    // Shutting down first means every failure below leaves the renderer shut down and silent.
    shutdown();

    if (newMaximumBlockSize < 1 || ! std::isfinite (newHostRate) || newHostRate < 8000.0 || ! isValidTrueStereoProfile (newProfile))
        return false;

    std::array<DecodedIr, 4> decoded;

    try
    {
        // A route with null data or zero size fails here, as does any undecodable or non-mono one.
        for (size_t r = 0; r < routes.size(); ++r)
        {
            auto route = decodeMonoIr (routes[r].data, routes[r].size);

            if (! route.has_value())
                return false;

            decoded[r] = std::move (*route);
        }
    }
    catch (const std::exception&)
    {
        shutdown();
        return false;
    }

    return prepareDecoded (newHostRate, newMaximumBlockSize, std::move (decoded), macros, newProfile);
}

bool FenzoTrueStereoConvolution::prepareDecoded (double newHostRate, int newMaximumBlockSize, std::array<DecodedIr, 4> routes,
                                                 const FenzoTrueStereoParameters& macros, const FenzoTrueStereoProfile& newProfile)
{
    const auto length = routes[0].samples.getNumSamples();
    const auto rate = routes[0].sampleRate;

    // Every route, the first included, must be mono and match the first route's length exactly and
    // its rate within routeRateTolerance.
    for (const auto& route : routes)
        if (route.samples.getNumChannels() != 1 || route.samples.getNumSamples() != length
            || std::abs (route.sampleRate - rate) > routeRateTolerance)
            return false;

    profile = newProfile;

    // A centre of 0 or below becomes the route length in seconds; 96000 samples at 48000 Hz give 2
    // s. historySizing needs this filled in before it is called.
    if (profile.decayCentreSeconds <= 0.0f)
        profile.decayCentreSeconds = (float) (length / rate);

    if (profile.maxDecaySeconds < profile.decayCentreSeconds)
        return false;

    hostSampleRate = newHostRate;
    responseSampleRate = rate;
    const auto sizing = historySizing (length, responseSampleRate, hostSampleRate, newMaximumBlockSize, profile);

    if (! sizing.has_value() || ! prepareLive (*sizing, hostSampleRate, newMaximumBlockSize))
    {
        shutdown();
        return false;
    }

    // The route-sum buffers hold one maximum block per channel, so processBlock never needs to
    // resize them.
    activeRouteBuffers.setSize (2, newMaximumBlockSize);
    fadingRouteBuffers.setSize (2, newMaximumBlockSize);
    activeRouteBuffers.clear();
    fadingRouteBuffers.clear();

    // decodedRoutes now owns the samples that identity kernels read in place.
    for (size_t r = 0; r < routes.size(); ++r)
        decodedRoutes[r] = std::move (routes[r].samples);

    // Stores the first request so the snapshot below, and the first kernel, follow these macros.
    setParameters (macros);
    RequestedSnapshot snapshot;

    if (! tryLoadRequestedSnapshot (snapshot))
    {
        shutdown();
        return false;
    }

    const auto rampSamples = (int) std::floor (trueStereoRampSeconds * hostSampleRate);
    appliedWetGain = snapshot.parameters.wetGain;
    appliedWidthRatio = snapshot.parameters.widthRatio;
    appliedMotion = snapshot.parameters.motion;

    // Each ramp is set to the new length and then jumps straight to its value, so the first block
    // starts at its targets instead of ramping up from an old value.
    for (auto [smoother, value] : { std::pair { &wetGainSmoother, appliedWetGain },
                                    std::pair { &widthSmoother, appliedWidthRatio },
                                    std::pair { &motionSmoother, appliedMotion } })
    {
        smoother->reset (rampSamples);
        smoother->setCurrentAndTargetValue (value);
    }

    motionPhase = 0.0;
    // The first kernel set is built on the calling thread with no stop callback, so the build
    // always runs to the end.
    if (! startLive (buildKernel (snapshot.parameters, {})))
    {
        shutdown();
        return false;
    }

    return true;
}

std::unique_ptr<FenzoConvolutionKernel> FenzoTrueStereoConvolution::prepareKernelSet (FenzoTrueStereoRouteBuffers editedRoutes,
                                                                                      const FenzoBuildShouldStop& shouldStop) const
{
    return FenzoRouteConvolutionKernel::make (std::move (editedRoutes), responseSampleRate, hostSampleRate,
                                              getMaximumBlockSize(), shouldStop, &getWorker());
}

void FenzoTrueStereoConvolution::shutdown()
{
    // Order matters. Kernels built in place read decodedRoutes' memory, so live editing and its
    // kernels go first and the routes are freed after.
    shutdownLive();

    for (auto& route : decodedRoutes)
        route.setSize (0, 0);

    activeRouteBuffers.setSize (0, 0);
    fadingRouteBuffers.setSize (0, 0);
    motionPhase = 0.0;
    resting = false;
    hostSampleRate = 0.0;
    responseSampleRate = 0.0;
}

//==============================================================================
FenzoTrueStereoParameters FenzoTrueStereoConvolution::clampToProfile (const FenzoTrueStereoParameters& m) const noexcept
{
    FenzoTrueStereoParameters clamped;
    clamped.wetGain = finiteWetGain (m.wetGain);
    clamped.widthRatio = finiteWidth (m.widthRatio);
    // Response macros that are not finite take the profile's defaults. authoredRelativeMacros
    // passes through unchanged.
    clamped.motion = finiteUnit (m.motion, profile.defaultMotion);
    clamped.timeScale = finiteUnit (m.timeScale, profile.defaultTimeScale);
    clamped.onset = finiteUnit (m.onset, profile.defaultOnset);
    clamped.decay = finiteUnit (m.decay, profile.defaultDecay);
    clamped.pulseActivity = finiteUnit (m.pulseActivity, profile.defaultPulseActivity);
    clamped.hfDecay = finiteUnit (m.hfDecay, profile.defaultHfDecay);
    clamped.authoredRelativeMacros = m.authoredRelativeMacros;
    return clamped;
}

void FenzoTrueStereoConvolution::setParameters (const FenzoTrueStereoParameters& macros) noexcept
{
    const auto clamped = clampToProfile (macros);
    const auto& s = storedRequest;
    // Only macros that reshape the routes trigger a rebuild. Changes to wet gain, width and motion
    // are excluded, so they ride the ramps instead. The comparison is against the previous clamped
    // request, not against what the editor thread last built.
    const bool needsNewResponse = clamped.authoredRelativeMacros != s.authoredRelativeMacros
                               || clamped.timeScale != s.timeScale || clamped.onset != s.onset
                               || clamped.decay != s.decay || clamped.pulseActivity != s.pulseActivity
                               || clamped.hfDecay != s.hfDecay;

    storeRequest (requested, clamped, needsNewResponse);
    storedRequest = clamped;
}

// On false, result is not usable; updateSmootherTargets then skips the block and prepareDecoded
// shuts down.
bool FenzoTrueStereoConvolution::tryLoadRequestedSnapshot (RequestedSnapshot& result) const noexcept
{
    return loadRequest (requested, result);
}

bool FenzoTrueStereoConvolution::captureRequest (std::uint64_t& generation) noexcept
{
    // Copies the request into capturedRequest, which only the editor thread's build reads,
    // together with its generation.
    return captureRequestInto (requested, capturedRequest, generation);
}

std::unique_ptr<FenzoConvolutionKernel> FenzoTrueStereoConvolution::buildRequestedKernel()
{
    // threadShouldExit is passed as the stop callback so that shutting down can cut a long build
    // short.
    return buildKernel (capturedRequest, [this] { return threadShouldExit(); });
}

std::unique_ptr<FenzoConvolutionKernel> FenzoTrueStereoConvolution::buildKernel (const FenzoTrueStereoParameters& macros,
                                                                                 const FenzoBuildShouldStop& shouldStop) const
{
    // Unedited routes are the decoded ones themselves: the kernel reads them in place instead of copies.
    if (isIdentityEdit (profile, macros))
    {
        FenzoTrueStereoRouteBuffers inPlace;

        // The buffers refer to the decoded samples without owning them. const_cast is needed only
        // because this AudioBuffer constructor takes non-const channel pointers.
        for (size_t r = 0; r < inPlace.size(); ++r)
            inPlace[r] = juce::AudioBuffer<float> (const_cast<float* const*> (decodedRoutes[r].getArrayOfReadPointers()),
                                                   decodedRoutes[r].getNumChannels(), decodedRoutes[r].getNumSamples());

        return prepareKernelSet (std::move (inPlace), shouldStop);
    }

    auto edited = buildEditedIrSet (decodedRoutes, responseSampleRate, profile, macros, shouldStop);

    // An empty edit result or a stop request gives no kernel instead of a partial set.
    if (edited[0].getNumSamples() < 1 || (shouldStop && shouldStop()))
        return nullptr;

    return prepareKernelSet (std::move (edited), shouldStop);
}

void FenzoTrueStereoConvolution::updateSmootherTargets() noexcept
{
    RequestedSnapshot snapshot;

    if (! tryLoadRequestedSnapshot (snapshot))
        return;

    const auto& wanted = snapshot.parameters;

    for (auto [applied, smoother, value] : { std::tuple { &appliedWetGain, &wetGainSmoother, wanted.wetGain },
                                             std::tuple { &appliedWidthRatio, &widthSmoother, wanted.widthRatio },
                                             std::tuple { &appliedMotion, &motionSmoother, wanted.motion } })
    {
        // The comparison is against the last applied value, so a request that has not changed
        // never restarts a ramp that is already moving.
        if (*applied != value)
        {
            *applied = value;
            moveRampTarget (*smoother, value);
        }
    }
}

//==============================================================================
void FenzoTrueStereoConvolution::processBlock (const float* inputLeft, const float* inputRight,
                                               float* outputLeft, float* outputRight, int numSamples) noexcept
{
    if (numSamples < 1)
        return;

    // Misuse gives silence rather than rendering: no left output, a call off the audio thread, or
    // a block longer than the prepared maximum.
    if (outputLeft == nullptr || ! isRunningOnAudioThread() || numSamples > getMaximumBlockSize())
    {
        for (auto* output : { outputLeft, outputRight })
            if (output != nullptr)
                juce::FloatVectorOperations::clear (output, numSamples);

        return;
    }

    // New kernels are handed over and ramp targets picked up before the rest test, so ramps keep
    // moving through silent blocks too.
    handOverBeforeBlock();
    updateSmootherTargets();

    // Exact silence in (+0.0) needs no history entries, and once everything it would reach rests,
    // no stage at all.
    const auto silentInput = restsInSilence && isExactSilence (inputLeft, numSamples) && isExactSilence (inputRight, numSamples);
    // The rest path is tried only for silent input. It returns false when the kernels cannot rest,
    // and the block is then computed normally.
    resting = silentInput && restThroughSilentBlock (outputLeft, outputRight, numSamples);

    if (resting)
        return;

    auto& history = getHistory();

    // With input present, a missing right channel repeats the left. With only a right input, the
    // left history gets zeros.
    if (silentInput)
        history.skipSilentFrames (numSamples);
    else if (inputLeft != nullptr)
        history.writeFrames (inputLeft, inputRight != nullptr ? inputRight : inputLeft, numSamples);
    else
        for (int i = 0; i < numSamples; ++i)
            history.write (0.0f, inputRight != nullptr ? inputRight[i] : 0.0f);

    history.publishHeader();
    catchUpAfterRecording (numSamples);

    // Left feeds LL and LR, right feeds RL and RR; a lone left input feeds all four. The kernels sum
    // LL + RL into the left and LR + RR into the right channel of their buffers.
    const auto* leftSource = inputLeft;
    const auto* rightSource = inputRight != nullptr ? inputRight : inputLeft;
    auto* fadingKernel = static_cast<FenzoRouteConvolutionKernel*> (getFadingKernel());
    float* active[] = { activeRouteBuffers.getWritePointer (0), activeRouteBuffers.getWritePointer (1) };
    float* fading[] = { fadingRouteBuffers.getWritePointer (0), fadingRouteBuffers.getWritePointer (1) };

    // The fading buffers are filled only when a fading set exists; otherwise the loop stops after
    // the active buffers.
    for (auto* buffers : { active, fading })
    {
        for (int c = 0; c < 2; ++c)
        {
            // With only a right input, leftSource is null, so the left route sums start from
            // silence.
            const auto* source = c == 0 ? leftSource : rightSource;

            if (source != nullptr)
                juce::FloatVectorOperations::copy (buffers[c], source, numSamples);
            else
                juce::FloatVectorOperations::clear (buffers[c], numSamples);
        }

        if (fadingKernel == nullptr)
            break;
    }

    // Each kernel reads and writes the same two buffers. Without an active set the route sums are
    // cleared, which gives silence.
    if (auto* activeKernel = static_cast<FenzoRouteConvolutionKernel*> (getActiveKernel()))
        activeKernel->render (active[0], active[1], active[0], active[1], numSamples);
    else
        activeRouteBuffers.clear (0, numSamples);

    if (fadingKernel != nullptr)
        fadingKernel->render (fading[0], fading[1], fading[0], fading[1], numSamples);

    // At 48 kHz this step is 2π × 0.17 / 48000 ≈ 2.2e-5 radians per sample.
    const auto phaseStep = juce::MathConstants<double>::twoPi * motionRateHz / hostSampleRate;

    // Settled macros with motion at rest (the default) and no crossfade: the same sums without the
    // per-sample ramps and sine; the phase still moves on, so motion turned up starts where it would.
    if (fadingKernel == nullptr && outputStageIsSettled())
    {
        const auto width = widthSmoother.getCurrentValue();
        const auto gain = wetGainSmoother.getCurrentValue();
        motionPhase = std::fmod (motionPhase + numSamples * phaseStep, juce::MathConstants<double>::twoPi);

        if (outputRight == nullptr)
        {
            for (int i = 0; i < numSamples; ++i)
                outputLeft[i] = (active[0][i] + active[1][i]) * 0.5f * gain;

            return;
        }

        // Width 1 passes the route sums through, since mid + side equals the left sum. Width 0
        // gives mid in both channels. Width 2 gives a left of 1.5 × left − 0.5 × right.
        for (int i = 0; i < numSamples; ++i)
        {
            const auto mid = (active[0][i] + active[1][i]) * 0.5f;
            const auto side = (active[0][i] - active[1][i]) * 0.5f * width;
            outputLeft[i] = (mid + side) * gain;
            outputRight[i] = (mid - side) * gain;
        }

        return;
    }

    const auto stepSine = std::sin (phaseStep), stepCosine = std::cos (phaseStep);
    FenzoTurningSine modulator (motionPhase);

    for (int i = 0; i < numSamples; ++i)
    {
        auto left = active[0][i];
        auto right = active[1][i];

        // isCrossfading is checked for each sample, so once the fade ends partway through the
        // block, the remaining samples use only the active set.
        if (fadingKernel != nullptr && isCrossfading())
        {
            // The new set's weight rises toward 1 while the fading set takes the rest.
            const auto newGain = nextCrossfadeGain();
            left = newGain * left + (1.0f - newGain) * fading[0][i];
            right = newGain * right + (1.0f - newGain) * fading[1][i];
        }

        // The ramps and the modulator advance on every sample, even without a right output, so
        // they stay in step with the samples.
        const auto width = widthSmoother.getNextValue();
        const auto motion = motionSmoother.getNextValue();
        const auto gain = wetGainSmoother.getNextValue();
        // The sine is read before turn is called, so each sample uses the phase from before its
        // own step, just as motionPhase is advanced after it.
        const auto modulation = (float) modulator.getSine();
        motionPhase += phaseStep;
        modulator.turn (stepSine, stepCosine);

        // A single subtraction is enough to wrap, because the step is far smaller than 2π.
        if (motionPhase >= juce::MathConstants<double>::twoPi)
            motionPhase -= juce::MathConstants<double>::twoPi;

        const auto mid = (left + right) * 0.5f;
        const auto side = (left - right) * 0.5f * width * (1.0f + motionDepth * motion * modulation);

        if (outputRight == nullptr)
        {
            // Without a right output, width and motion have no effect; the left output carries
            // only the mid signal.
            outputLeft[i] = mid * gain;
            continue;
        }

        outputLeft[i] = (mid + side) * gain;
        outputRight[i] = (mid - side) * gain;
    }
}

bool FenzoTrueStereoConvolution::outputStageIsSettled() noexcept
{
    // Motion must be exactly 0 and no ramp may be moving. The current values are then constant for
    // the whole block, so the fast path reads them once.
    return motionSmoother.getCurrentValue() == 0.0f && ! motionSmoother.isSmoothing()
        && ! widthSmoother.isSmoothing() && ! wetGainSmoother.isSmoothing();
}

bool FenzoTrueStereoConvolution::restThroughSilentBlock (float* outputLeft, float* outputRight, int numSamples) noexcept
{
    // Computing would give exactly +0.0 when the active kernel rests and no older set is mixed in:
    // the routes give +0.0, and gain, width and the motion swing (0.8 ... 1.2) are never negative.
    if (! restKernelThroughSilentBlock (numSamples))
        return false;

    for (auto* output : { outputLeft, outputRight })
        if (output != nullptr)
            juce::FloatVectorOperations::clear (output, numSamples);

    // The ramps and the phase move as the output stage moves them, addition by addition.
    const auto twoPi = juce::MathConstants<double>::twoPi;
    const auto phaseStep = twoPi * motionRateHz / hostSampleRate;

    // When settled, the phase advances the same way the fast path advances it, with one fmod per
    // block.
    if (outputStageIsSettled())
    {
        motionPhase = std::fmod (motionPhase + numSamples * phaseStep, twoPi);
        return true;
    }

    for (auto* ramp : { &widthSmoother, &motionSmoother, &wetGainSmoother })
        advanceRampStepByStep (*ramp, numSamples);

    // The per-sample additions repeat the rounding of the computed path, so the phase matches it
    // exactly when sound returns.
    for (int i = 0; i < numSamples; ++i)
    {
        motionPhase += phaseStep;

        if (motionPhase >= twoPi)
            motionPhase -= twoPi;
    }

    return true;
}

//==============================================================================
void FenzoTrueStereoConvolution::reset() noexcept
{
    // Clears the live state first, then the route sums, so no stale tail is mixed into the next
    // block.
    resetLive();
    activeRouteBuffers.clear();
    fadingRouteBuffers.clear();
    motionPhase = 0.0;

    // The ramps jump to the applied values only while running; when shut down they keep whatever
    // they hold.
    if (isRunning())
    {
        wetGainSmoother.setCurrentAndTargetValue (appliedWetGain);
        widthSmoother.setCurrentAndTargetValue (appliedWidthRatio);
        motionSmoother.setCurrentAndTargetValue (appliedMotion);
    }
}

void FenzoTrueStereoConvolution::suspend() noexcept
{
    reset();
    // reset comes first, so the ramps have already jumped before the fading set is retired.
    endCrossfadeAndRetire();
}

int FenzoTrueStereoConvolution::getCurrentIrSize (int route) noexcept
{
    // Gives 0 when no kernel set is active.
    if (auto* active = static_cast<FenzoRouteConvolutionKernel*> (getActiveKernel()))
        return active->getIrSize (route);

    return 0;
}

} // namespace rfenzo
