/*
 * Runs a stereo convolution reverb whose response is decoded once from encoded audio, kept at the
 * host rate, and rebuilt into new kernels when shape macros change. prepare decodes the response,
 * sizes the history and sets up buffers, smoothers and the motion ring. It then loads the
 * requested macros and starts the first kernel; every failure ends in shutdown. processBlock mixes
 * the input to mono, records it in the history and renders the active kernel, crossfading from a
 * fading one. It then applies wet gain, mid/side width and a modulated-delay motion stage. Only
 * response-shaping macros need a new kernel; motion and width only retarget smoothers.
 */
#include "convolution/FenzoSignatureConvolution.h"

#include "convolution/FenzoSilentBlocks.h"
#include "convolution/FenzoStereoConvolutionKernel.h"
#include "convolution/FenzoTurningSine.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>

namespace rfenzo
{
namespace
{
// This sets the length of the motion and width ramps: at 48 kHz, floor(0.05 × 48000) gives 2400
// samples.
constexpr double rampSeconds = 0.05;
// At 48 kHz the base delay is 264 samples. At full depth the delay swings by up to 81.6 samples
// either side of that.
constexpr double motionBaseDelaySeconds = 0.0055;
constexpr double motionDepthSeconds = 0.0017;
// The right channel's LFO is offset by this many radians; it is passed to std::sin and std::cos.
constexpr double motionRightPhaseOffset = 1.73;
// This bounds the motion ring: at 48 kHz it adds 1440 samples to the ring length.
constexpr double motionMaximumDelaySeconds = 0.03;
// At depth 1 the output moves 15% of the way from the dry sample towards the delayed one.
constexpr float motionMix = 0.15f;

/** The motion LFO's phase step per sample at a depth. */
double motionPhaseStep (float depth, double rate) noexcept
{
    // The LFO runs at 0.13 Hz at depth 0 and 0.44 Hz at depth 1. At 48 kHz and depth 0 the step is
    // 2π × 0.13 / 48000, about 1.70e-5 radians.
    return juce::MathConstants<double>::twoPi * (0.13 + 0.31 * depth) / rate;
}

/** The first kept frames of a decoded response, read chunk by chunk, a mono response on both
    channels, silence after them. */
class KeptResponseSource final  : public juce::AudioSource
{
public:
    /** With embeddedBytes (the stream the reader reads, part of the program's file), the pages it
        has read are released as it goes: they would otherwise stay resident for the life of the
        process. */
    KeptResponseSource (juce::AudioFormatReader& readerToUse, int keptFrames, juce::MemoryInputStream* embeddedBytes)
        : reader (readerToUse), kept (keptFrames), embedded (embeddedBytes)
    {
    }

    void prepareToPlay (int, double) override {}
    void releaseResources() override {}

    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        // The block is cleared first, so samples past the kept frames come out as silence. This
        // covers whole blocks once position has passed kept.
        info.clearActiveBufferRegion();
        // Worked example: with kept = 1000, position = 896 and 256 samples requested, count is
        // 104. The next call gives 0.
        const auto count = (int) std::min<juce::int64> (info.numSamples, std::max<juce::int64> (0, kept - position));

        if (count > 0)
        {
            // Only the first two reader channels are read. A mono reader fills channel 0, which is
            // then copied into channel 1, so the destination buffer needs two channels.
            const auto channels = reader.numChannels >= 2 ? 2 : 1;
            float* destinations[] = { info.buffer->getWritePointer (0, info.startSample),
                                      info.buffer->getWritePointer (1, info.startSample) };
            // The read comes before the && so it always runs. succeeded stays false once any read
            // has failed.
            succeeded = reader.read (destinations, channels, position, count) && succeeded;

            if (channels == 1)
                juce::FloatVectorOperations::copy (destinations[1], destinations[0], count);

            if (embedded != nullptr)
            {
                // The read offset is the stream position clamped to the data size. Only bytes
                // between the previous release mark and that offset are released, so each range is
                // released once. A position that moves backwards releases nothing and keeps the
                // mark.
                const auto read = (size_t) juce::jlimit<juce::int64> (0, (juce::int64) embedded->getDataSize(), embedded->getPosition());
                releaseEmbeddedPages (static_cast<const char*> (embedded->getData()) + released, read - std::min (read, released));
                released = std::max (read, released);
            }
        }

        // Position advances by the full block, not by count, so it follows the block timeline even
        // past the kept frames.
        position += info.numSamples;
    }

    bool readAll() const noexcept   { return succeeded; }

private:
    juce::AudioFormatReader& reader;
    juce::int64 kept = 0, position = 0;
    juce::MemoryInputStream* embedded = nullptr;
    size_t released = 0;
    bool succeeded = true;
};
} // namespace

FenzoSignatureConvolution::FenzoSignatureConvolution()
    : FenzoLiveConvolution ("Fenzo ir editor")
{
    // Width starts at 0.75 until prepare sets it from the macros and the profile's default.
    widthSmoother.setCurrentAndTargetValue (0.75f);
}

FenzoSignatureConvolution::~FenzoSignatureConvolution()
{
    // Shutting down here stops the live machinery before the members it reads are destroyed.
    shutdown();
}

//==============================================================================
std::optional<FenzoHistorySizing> FenzoSignatureConvolution::historySizing (int keptLength, double responseRate, double hostRate,
                                                                            int maximumBlockSize,
                                                                            const FenzoSignatureProfile& p) noexcept
{
    // The cap is the longest tail at the response's own rate: 6 s at 48 kHz gives 288000 frames.
    // Non-finite caps, caps below one frame or above int range, and an empty response are
    // rejected.
    const auto cap = std::floor ((double) p.maxTailSeconds * responseRate);

    if (! std::isfinite (cap) || cap < 1.0 || cap > (double) std::numeric_limits<int>::max() || keptLength < 1)
        return std::nullopt;

    const double n = keptLength;
    // This is the fallback when any default is NaN or outside 0 to 1: the larger of the cap and
    // the response length.
    auto longest = std::max (cap, n);
    const auto withinUnit = [] (float v) { return std::isfinite (v) && v >= 0.0f && v <= 1.0f; };

    if (withinUnit (p.defaultScale) && withinUnit (p.defaultDistance) && withinUnit (p.defaultDecay))
    {
        // The longest relative and absolute edits: largest stretch, largest onset, head at time scale 1.4.
        const auto relative = std::max (n / responseRate - p.authoredOnsetMilliseconds / 1000.0 - 0.08, 0.0)
                                * p.maxDecaySeconds / p.authoredMidDecaySeconds
                            + p.maxOnsetMilliseconds / 1000.0 + 0.112;
        const auto absolute = 1.4 * n / responseRate + 0.12;
        // Worked example: a 2 s response at 48 kHz with a 20 ms authored onset, maxDecay 8 s,
        // authored mid decay 2 s and max onset 100 ms. The relative edit is (2 − 0.02 − 0.08) × 4
        // + 0.1 + 0.112 = 7.812 s, and the absolute one is 2.92 s. That gives 374984 frames, which
        // a 288000-frame cap lowers to 288000. The result never drops below n.
        longest = std::max (n, std::min (cap, std::ceil (responseRate * std::max (relative, absolute)) + 8.0));
    }

    return FenzoConvolutionHistory::size (longest, responseRate, hostRate, maximumBlockSize);
}

//==============================================================================
bool FenzoSignatureConvolution::prepare (double newHostRate, int newMaximumBlockSize,
                                         const void* encodedResponse, size_t encodedSizeInBytes,
                                         const FenzoSignatureParameters& macros)
{
    return prepare (newHostRate, newMaximumBlockSize, encodedResponse, encodedSizeInBytes, macros,
                    abandonedBuildingSignatureProfile());
}

bool FenzoSignatureConvolution::prepare (double newHostRate, int newMaximumBlockSize,
                                         const void* encodedResponse, size_t encodedSizeInBytes,
                                         const FenzoSignatureParameters& macros, const FenzoSignatureProfile& newProfile)
{
    // Shutting down first means a failed prepare leaves nothing from an earlier response running
    // or allocated. Each later failure shuts down again to drop what was partly built.
    shutdown();

    if (encodedResponse == nullptr || encodedSizeInBytes == 0 || newMaximumBlockSize < 1
        || ! std::isfinite (newHostRate) || newHostRate < 8000.0 || ! isValidSignatureProfile (newProfile))
        return false;

    // The profile and host rate are stored before decoding because decodeAtHostRate reads
    // profile.maxTailSeconds and hostSampleRate.
    profile = newProfile;

    hostSampleRate = newHostRate;

    // Edits run at the host rate: resample once here, never per edit, and keep only that copy.
    if (! decodeAtHostRate (encodedResponse, encodedSizeInBytes))
    {
        shutdown();
        return false;
    }

    // decodedShape and responseSampleRate are only valid here because decodeAtHostRate set them on
    // success.
    const auto sizing = historySizing (decodedShape.numSamples, responseSampleRate, hostSampleRate,
                                       newMaximumBlockSize, profile);

    if (! sizing.has_value() || ! prepareLive (*sizing, hostSampleRate, newMaximumBlockSize))
    {
        shutdown();
        return false;
    }

    // Both wet buffers hold one maximum block. processBlock refuses larger blocks, so it never
    // writes past them.
    wetBuffer.setSize (2, newMaximumBlockSize);
    fadingWetBuffer.setSize (2, newMaximumBlockSize);
    wetBuffer.clear();
    fadingWetBuffer.clear();

    // Worked example: at 48 kHz with 512-sample blocks the ring holds 512 + 8 + 1440 = 1960
    // frames. That is longer than one block plus the longest motion delay.
    const auto ringLength = std::max (newMaximumBlockSize + 8,
                                      newMaximumBlockSize + 8 + (int) std::ceil (motionMaximumDelaySeconds * hostSampleRate));
    motionRing.setSize (2, ringLength);
    motionRing.clear();
    motionRingLength = ringLength;
    motionWriteIndex = 0;
    motionPhase = 0.0;
    // The ring was just cleared and holds only silence, so it counts as fully silent and the first
    // silent blocks can rest at once.
    silentMotionSamples = ringLength;
    resting = false;

    const auto rampSamples = (int) std::floor (rampSeconds * hostSampleRate);
    motionSmoother.reset (rampSamples);
    widthSmoother.reset (rampSamples);
    // Setting current and target together makes motion and width start at their macros with no
    // ramp from earlier values.
    motionSmoother.setCurrentAndTargetValue (readResponseMacro (macros.motion, profile.defaultMotion));
    widthSmoother.setCurrentAndTargetValue (readResponseMacro (macros.width, profile.defaultWidth));

    setParameters (macros);
    RequestedSnapshot snapshot;

    // The request stored by setParameters is read back and built here without a stop callback. A
    // failed build passes null to startLive, and prepare fails whenever startLive returns false.
    if (! tryLoadRequestedSnapshot (snapshot))
    {
        shutdown();
        return false;
    }

    if (! startLive (buildKernel (snapshot.parameters, {})))
    {
        shutdown();
        return false;
    }

    return true;
}

bool FenzoSignatureConvolution::decodeAtHostRate (const void* data, size_t size)
{
    try
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        // The stream does not copy the data, so the encoded bytes must outlive the read. The raw
        // pointer is kept because the reader takes ownership of the stream.
        auto stream = std::make_unique<juce::MemoryInputStream> (data, size, false);
        auto* bytes = stream.get();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));

        // The reader is rejected when it is missing, has no channels or samples, or has a
        // non-finite rate or one below 8000 Hz.
        if (reader == nullptr || reader->numChannels < 1 || reader->lengthInSamples < 1
            || ! std::isfinite (reader->sampleRate) || reader->sampleRate < 8000.0)
            return false;

        // The tail is capped at the response's own rate: a 10 s file at 44.1 kHz with a 6 s cap
        // keeps 264600 frames.
        const auto longest = std::floor (reader->sampleRate * (double) profile.maxTailSeconds);
        const auto kept = std::min ((double) reader->lengthInSamples, longest);

        if (kept < 1.0 || kept > (double) std::numeric_limits<int>::max())
            return false;

        // Read straight into the resampler: the response at its own rate is never held whole.
        KeptResponseSource source (*reader, (int) kept, isEmbeddedInProgram (data, size) ? bytes : nullptr);
        // Two channels are always resampled, because KeptResponseSource copies a mono response
        // onto both.
        hostRateResponse = resampleSource (source, 2, (int) kept, reader->sampleRate, hostSampleRate);

        // A failed read discards the resampled result even though resampling completed.
        if (! source.readAll())
            return false;

        // The rate and shape are set only after a complete read, so a failed decode leaves them as
        // shutdown left them.
        responseSampleRate = reader->sampleRate;
        decodedShape = { 2, (int) kept };
        return true;
    }
    catch (const std::exception&)
    {
        // Exceptions such as std::bad_alloc become a plain failure, which prepare answers with
        // shutdown.
        return false;
    }
}

std::unique_ptr<FenzoConvolutionKernel> FenzoSignatureConvolution::buildKernel (const FenzoSignatureParameters& macros,
                                                                                const FenzoBuildShouldStop& shouldStop) const
{
    // An unedited response is the kept one itself: the kernel reads it in place instead of a copy.
    if (isIdentityEdit (profile, macros))
        return prepareConvolution (juce::AudioBuffer<float> (const_cast<float* const*> (hostRateResponse.getArrayOfReadPointers()),
                                                             hostRateResponse.getNumChannels(), hostRateResponse.getNumSamples()));

    auto edited = buildEditedIr (hostRateResponse, hostSampleRate, profile, macros, shouldStop);

    // The stop request is checked again after the build, so a build that stopped partway is never
    // used.
    if (edited.getNumSamples() < 1 || (shouldStop && shouldStop()))
        return nullptr;

    return prepareConvolution (std::move (edited));
}

std::unique_ptr<FenzoConvolutionKernel> FenzoSignatureConvolution::prepareConvolution (juce::AudioBuffer<float> editedResponse) const
{
    // The host rate is passed as both the response and host rate because the edited response is
    // already at that rate.
    return FenzoStereoConvolutionKernel::make (std::move (editedResponse), hostSampleRate, hostSampleRate,
                                               getMaximumBlockSize(), &getWorker());
}

void FenzoSignatureConvolution::shutdown()
{
    // Live processing stops before the response is freed, because an unedited kernel was built
    // over hostRateResponse's own memory.
    shutdownLive();
    decodedShape = {};
    hostRateResponse.setSize (0, 0);
    wetBuffer.setSize (0, 0);
    fadingWetBuffer.setSize (0, 0);
    motionRing.setSize (0, 0);
    motionRingLength = 0;
    motionWriteIndex = 0;
    motionPhase = 0.0;
    silentMotionSamples = 0;
    resting = false;
}

//==============================================================================
FenzoSignatureParameters FenzoSignatureConvolution::clampToProfile (const FenzoSignatureParameters& m) const noexcept
{
    FenzoSignatureParameters clamped;
    // Each macro is clamped through readResponseMacro with the profile's default;
    // authoredRelativeMacros passes through unchanged.
    clamped.scale = readResponseMacro (m.scale, profile.defaultScale);
    clamped.distance = readResponseMacro (m.distance, profile.defaultDistance);
    clamped.decay = readResponseMacro (m.decay, profile.defaultDecay);
    clamped.density = readResponseMacro (m.density, profile.defaultDensity);
    clamped.tone = readResponseMacro (m.tone, profile.defaultTone);
    clamped.motion = readResponseMacro (m.motion, profile.defaultMotion);
    clamped.width = readResponseMacro (m.width, profile.defaultWidth);
    clamped.authoredRelativeMacros = m.authoredRelativeMacros;
    return clamped;
}

void FenzoSignatureConvolution::setParameters (const FenzoSignatureParameters& macros) noexcept
{
    const auto clamped = clampToProfile (macros);
    const auto& s = storedRequest;
    // Only these macros and the authored flag change the response itself and need a new kernel.
    // Motion and width act on the audio path through smoothers.
    const bool needsNewResponse = clamped.authoredRelativeMacros != s.authoredRelativeMacros
                               || clamped.scale != s.scale || clamped.distance != s.distance
                               || clamped.decay != s.decay || clamped.density != s.density || clamped.tone != s.tone;

    storeRequest (requested, clamped, needsNewResponse);
    // storedRequest is updated after storing, so the next call compares against this request.
    storedRequest = clamped;

    // When not running, prepare sets the smoothers directly instead of ramping them.
    if (isRunning())
    {
        moveRampTarget (motionSmoother, clamped.motion);
        moveRampTarget (widthSmoother, clamped.width);
    }
}

bool FenzoSignatureConvolution::tryLoadRequestedSnapshot (RequestedSnapshot& result) const noexcept
{
    return loadRequest (requested, result);
}

bool FenzoSignatureConvolution::captureRequest (std::uint64_t& generation) noexcept
{
    // capturedRequest is the copy that buildRequestedKernel reads.
    return captureRequestInto (requested, capturedRequest, generation);
}

std::unique_ptr<FenzoConvolutionKernel> FenzoSignatureConvolution::buildRequestedKernel()
{
    // The build's stop callback follows threadShouldExit. A kernel that finishes after exit was
    // requested is dropped rather than handed on.
    auto kernel = buildKernel (capturedRequest, [this] { return threadShouldExit(); });

    if (threadShouldExit())
        return nullptr;

    return kernel;
}

//==============================================================================
void FenzoSignatureConvolution::processBlock (const float* inputLeft, const float* inputRight,
                                              float* outputLeft, float* outputRight, int numSamples) noexcept
{
    if (numSamples < 1)
        return;

    // A missing left output, a call off the audio thread or an oversized block clears whichever
    // outputs exist and returns. An oversized block would overrun wetBuffer.
    if (outputLeft == nullptr || ! isRunningOnAudioThread() || numSamples > getMaximumBlockSize())
    {
        for (auto* output : { outputLeft, outputRight })
            if (output != nullptr)
                juce::FloatVectorOperations::clear (output, numSamples);

        return;
    }

    handOverBeforeBlock();

    // Exact silence in (+0.0, so the mono sum is +0.0 too) needs neither a mono sum nor history
    // entries, and once everything it would reach rests, no stage at all.
    const auto silentInput = restsInSilence && isExactSilence (inputLeft, numSamples) && isExactSilence (inputRight, numSamples);
    // Resting needs exactly silent input and a silent tail everywhere; otherwise the full path
    // below runs.
    resting = silentInput && restThroughSilentBlock (outputLeft, outputRight, numSamples);

    if (resting)
        return;

    auto& history = getHistory();
    auto* wetL = wetBuffer.getWritePointer (0);
    auto* wetR = wetBuffer.getWritePointer (1);
    auto* fadeL = fadingWetBuffer.getWritePointer (0);
    auto* fadeR = fadingWetBuffer.getWritePointer (1);

    // The mono sum (a lone input counts on both sides); the kernels convolve channel 0 of their
    // buffer into both channels.
    if (silentInput)
        juce::FloatVectorOperations::clear (wetL, numSamples);
    else if (inputLeft != nullptr && inputRight != nullptr)
        for (int i = 0; i < numSamples; ++i)
            wetL[i] = (inputLeft[i] + inputRight[i]) * 0.5f;
    else if (inputLeft != nullptr)
        juce::FloatVectorOperations::copy (wetL, inputLeft, numSamples);
    else if (inputRight != nullptr)
        juce::FloatVectorOperations::copyWithMultiply (wetL, inputRight, 0.5f, numSamples);
    else
        juce::FloatVectorOperations::clear (wetL, numSamples);

    // Silent input advances the history without writing samples.
    if (silentInput)
        history.skipSilentFrames (numSamples);
    else
        history.writeFrames (wetL, wetL, numSamples);

    history.publishHeader();
    auto* fading = static_cast<FenzoStereoConvolutionKernel*> (getFadingKernel());

    // The fading kernel gets its own copy of the mono input, because the active render below
    // overwrites wetL.
    if (fading != nullptr)
        juce::FloatVectorOperations::copy (fadeL, wetL, numSamples);

    catchUpAfterRecording (numSamples);
    auto* active = static_cast<FenzoStereoConvolutionKernel*> (getActiveKernel());

    if (active != nullptr)
        active->render (wetBuffer, numSamples);
    else
        wetBuffer.clear (0, numSamples);

    // A resting kernel gave +0.0, and so does every stage after it: the motion ring takes silence.
    const auto silentWet = active != nullptr && fading == nullptr && active->isResting();
    // This counts consecutive silent-wet samples, capped at the ring length; any sound or
    // crossfade resets it to 0. Worked example: with a 1960-frame ring and 512-sample blocks, four
    // silent blocks give 512, 1024, 1536, then 1960.
    silentMotionSamples = silentWet ? std::min (silentMotionSamples + numSamples, motionRingLength) : 0;

    if (fading != nullptr)
    {
        fading->render (fadingWetBuffer, numSamples);

        // The loop stops once the crossfade ends, and the remaining samples keep the new kernel's
        // output alone. newGain weights the new kernel.
        for (int i = 0; i < numSamples && isCrossfading(); ++i)
        {
            const auto newGain = nextCrossfadeGain();
            wetL[i] = newGain * wetL[i] + (1.0f - newGain) * fadeL[i];
            wetR[i] = newGain * wetR[i] + (1.0f - newGain) * fadeR[i];
        }
    }

    const auto gain = profile.wetGain;
    // Width is scaled so that the authored width gives a side gain of 1 × gain. Worked example: an
    // authored width of 0.5 makes widthScale 2, so width 0.75 gives 1.5 × gain. The 0.001 floor
    // prevents division by zero.
    const auto widthScale = 1.0f / std::max (profile.authoredWidth, 0.001f);

    const auto sideGain = [&] (float width) { return juce::jlimit (0.0f, widthScale, width * widthScale) * gain; };

    if (outputRight == nullptr)
    {
        // Without a right output only the mid is written, and the width smoother is not advanced.
        for (int i = 0; i < numSamples; ++i)
            outputLeft[i] = gain * (wetL[i] + wetR[i]) * 0.5f;
    }
    else if (! widthSmoother.isSmoothing())
    {
        // A settled width needs its side gain computed only once per block.
        const auto settledSideGain = sideGain (widthSmoother.getCurrentValue());

        for (int i = 0; i < numSamples; ++i)
        {
            const auto mid = gain * (wetL[i] + wetR[i]) * 0.5f;
            const auto side = settledSideGain * (wetL[i] - wetR[i]) * 0.5f;
            outputLeft[i] = mid + side;
            outputRight[i] = mid - side;
        }
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto mid = gain * (wetL[i] + wetR[i]) * 0.5f;
            const auto side = sideGain (widthSmoother.getNextValue()) * (wetL[i] - wetR[i]) * 0.5f;
            outputLeft[i] = mid + side;
            outputRight[i] = mid - side;
        }
    }

    // Motion runs last, on the width-processed outputs.
    processMotion (outputLeft, outputRight, numSamples);
}

bool FenzoSignatureConvolution::restThroughSilentBlock (float* outputLeft, float* outputRight, int numSamples) noexcept
{
    // Computing would give exactly +0.0 when the active kernel rests, no older kernel is mixed in
    // and the motion delay holds only silence: the kernel's output is +0.0 and every stage after it
    // (gain and width are never negative, the delay reads and mixes +0.0) keeps it so.
    if (silentMotionSamples < motionRingLength || ! restKernelThroughSilentBlock (numSamples))
        return false;

    juce::FloatVectorOperations::clear (outputLeft, numSamples);

    if (outputRight != nullptr)
    {
        juce::FloatVectorOperations::clear (outputRight, numSamples);
        // Width advances only with a right output, matching processBlock, which uses width only in
        // that case.
        advanceRampStepByStep (widthSmoother, numSamples);
    }

    advanceMotionThroughSilence (numSamples);
    return true;
}

void FenzoSignatureConvolution::advanceMotionThroughSilence (int numSamples) noexcept
{
    // The ring holds only +0.0 and stays so; its write index, the depth ramp and the phase move as
    // processMotion moves them, addition by addition, so motion sounds the same when sound returns.
    const auto twoPi = juce::MathConstants<double>::twoPi;
    // One addition wraps at most once, because the ring is always longer than a maximum block.
    motionWriteIndex = (motionWriteIndex + numSamples) % motionRingLength;

    // Settled zero depth mirrors processMotion's rest path, including the std::fmod of the whole
    // block's phase.
    if (! motionSmoother.isSmoothing() && motionSmoother.getCurrentValue() == 0.0f)
    {
        motionPhase = std::fmod (motionPhase + numSamples * motionPhaseStep (0.0f, hostSampleRate), twoPi);
        return;
    }

    // Settled non-zero depth adds a constant step and wraps by subtraction, as processMotion's
    // loop does.
    if (! motionSmoother.isSmoothing())
    {
        const auto phaseStep = motionPhaseStep (motionSmoother.getTargetValue(), hostSampleRate);

        for (int i = 0; i < numSamples; ++i)
        {
            motionPhase += phaseStep;

            if (motionPhase >= twoPi)
                motionPhase -= twoPi;
        }

        return;
    }

    // While the depth ramps, each sample draws the next smoother value, as processMotion would.
    for (int i = 0; i < numSamples; ++i)
    {
        motionPhase += motionPhaseStep (motionSmoother.getNextValue(), hostSampleRate);

        if (motionPhase >= twoPi)
            motionPhase -= twoPi;
    }
}

void FenzoSignatureConvolution::processMotion (float* left, float* right, int numSamples) noexcept
{
    const auto ringLength = motionRing.getNumSamples();
    auto* ringL = motionRing.getWritePointer (0);
    auto* ringR = motionRing.getWritePointer (1);
    const auto rate = hostSampleRate;
    const auto twoPi = juce::MathConstants<double>::twoPi;
    const auto phaseStepAt = [rate] (float depth) { return motionPhaseStep (depth, rate); };

    // Motion at rest (the default) leaves the signal as it is: only keep the ring and the phase
    // going, so that motion turned up later starts from the recent past and the same phase.
    if (! motionSmoother.isSmoothing() && motionSmoother.getCurrentValue() == 0.0f)
    {
        // first counts the samples that fit before the ring's end; the rest wrap to its start.
        // Worked example: with ring 1960, write index 1800 and a 256-sample block, 160 samples go
        // at the end and 96 at the start, leaving the index at 96.
        const auto first = std::min (numSamples, ringLength - motionWriteIndex);
        const auto keepInRing = [&] (float* ring, const float* source)
        {
            juce::FloatVectorOperations::copy (ring + motionWriteIndex, source, first);
            juce::FloatVectorOperations::copy (ring, source + first, numSamples - first);
        };

        keepInRing (ringL, left);
        // A mono output feeds the left signal into both rings.
        keepInRing (ringR, right != nullptr ? right : left);
        motionWriteIndex = (motionWriteIndex + numSamples) % ringLength;
        motionPhase = std::fmod (motionPhase + numSamples * phaseStepAt (0.0f), twoPi);
        return;
    }

    // This reads a delayed sample by linear interpolation; a delay larger than the write index
    // wraps around the ring. Worked example: with write index 100 and a delay of 264.4, position
    // is 1795.6, giving index 1795 and fraction 0.6.
    const auto readDelayed = [ringLength] (const float* ring, double position)
    {
        while (position < 0.0)
            position += ringLength;

        const auto index = (int) position;
        const auto fraction = (float) (position - index);
        const auto next = index + 1 < ringLength ? index + 1 : 0;
        return ring[index] + fraction * (ring[next] - ring[index]);
    };

    // The modulator starts at motionPhase and advances by the same steps, so the two stay in step
    // across blocks.
    FenzoTurningSine modulator (motionPhase);
    const auto rightShiftSine = std::sin (motionRightPhaseOffset), rightShiftCosine = std::cos (motionRightPhaseOffset);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto depth = motionSmoother.getNextValue();
        const auto dryL = left[i];
        const auto dryR = right != nullptr ? right[i] : dryL;
        // The dry sample is written before the read. The shortest delay, base minus depth (0.0038
        // s, about 182 samples at 48 kHz), never reaches the slot just written.
        ringL[motionWriteIndex] = dryL;
        ringR[motionWriteIndex] = dryR;

        const auto delayL = rate * motionBaseDelaySeconds + rate * motionDepthSeconds * depth * modulator.getSine();
        const auto delayR = rate * motionBaseDelaySeconds
                          + rate * motionDepthSeconds * depth * modulator.getShiftedSine (rightShiftSine, rightShiftCosine);
        const auto delayedL = readDelayed (ringL, motionWriteIndex - delayL);
        const auto delayedR = readDelayed (ringR, motionWriteIndex - delayR);

        // At depth 1 the output is 0.85 of the dry sample plus 0.15 of the delayed one.
        left[i] = dryL + motionMix * depth * (delayedL - dryL);

        if (right != nullptr)
            right[i] = dryR + motionMix * depth * (delayedR - dryR);

        // The phase step follows this sample's depth, so the LFO rate ramps with the depth.
        const auto phaseStep = phaseStepAt (depth);
        motionPhase += phaseStep;
        modulator.advance (phaseStep);

        if (motionPhase >= twoPi)
            motionPhase -= twoPi;

        if (++motionWriteIndex >= ringLength)
            motionWriteIndex = 0;
    }
}

//==============================================================================
void FenzoSignatureConvolution::reset() noexcept
{
    resetLive();
    wetBuffer.clear();
    fadingWetBuffer.clear();
    motionRing.clear();
    motionWriteIndex = 0;
    motionPhase = 0.0;
    // The cleared ring holds only silence, so it counts as fully silent again.
    silentMotionSamples = motionRingLength;
}

void FenzoSignatureConvolution::suspend() noexcept
{
    reset();
    // A suspended renderer keeps no crossfade: the fading kernel is retired after the state is
    // reset.
    endCrossfadeAndRetire();
}

int FenzoSignatureConvolution::getCurrentIrSize() noexcept
{
    // Every kernel this class builds comes from FenzoStereoConvolutionKernel::make, which the cast
    // relies on.
    if (auto* active = getActiveKernel())
        return static_cast<FenzoStereoConvolutionKernel*> (active)->getIrSize();

    return 0;
}

} // namespace rfenzo
