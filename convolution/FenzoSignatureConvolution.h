#pragma once

#include "convolution/FenzoCapturedResponseEditing.h"
#include "convolution/FenzoLiveConvolution.h"
#include "convolution/FenzoSequenceLockedRecord.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

namespace rfenzo
{

/** Renders a mono-to-stereo captured or installed space: the mono sum of the input convolved with
    a two-channel response, scaled by the profile's wet gain, widened around the authored width and
    given motion by a slowly modulated short delay.

    The response is edited live: when a response macro changes (scale, distance, decay, density,
    tone or the relative mode), the editor thread "Fenzo ir editor" builds the
    edited response (buildEditedIr), makes a new convolution from it, feeds it the recent input and
    publishes it; the audio thread catches it up, swaps it in at a block boundary and crossfades
    over 50 ms (see FenzoLiveConvolution). Motion and width never rebuild; they follow 50 ms ramps.

    @code
    FenzoSignatureConvolution renderer;
    if (renderer.prepare (48000.0, 512, wavBytes, wavSize, macros))
        renderer.processBlock (inL, inR, outL, outR, numSamples);   // audio thread
    @endcode

    Threading: processBlock, setParameters, reset and suspend belong to the audio thread (or run
    before it starts); prepare and shutdown run while the audio thread does not render this object.
    The audio thread never allocates, frees, locks or waits.
*/
class FenzoSignatureConvolution  : public FenzoLiveConvolution
{
public:
    /** A consistent copy of the requested macros and their generation. */
    using RequestedSnapshot = FenzoRequestedSnapshot<FenzoSignatureParameters>;

    FenzoSignatureConvolution();
    ~FenzoSignatureConvolution() override;

    //==============================================================================
    /** Decodes the encoded response (WAV, FLAC, ...; read in place from the bytes), keeps at most
        maxTailSeconds of it, builds the first edited response and starts the editor thread.

        Fails, leaving the renderer shut down and silent, for a rate below 8000 Hz or not finite, a
        block size below 1, no bytes, an invalid profile, an undecodable or empty response, a
        history that cannot be sized or allocated, or an editor thread that does not start.
    */
    bool prepare (double hostSampleRate, int maximumBlockSize,
                  const void* encodedResponse, size_t encodedSizeInBytes,
                  const FenzoSignatureParameters& macros, const FenzoSignatureProfile& newProfile);

    /** prepare with the built-in abandoned-building profile. */
    bool prepare (double hostSampleRate, int maximumBlockSize,
                  const void* encodedResponse, size_t encodedSizeInBytes,
                  const FenzoSignatureParameters& macros);

    /** Stops the editor thread and frees every convolution and the history. */
    void shutdown();

    //==============================================================================
    /** Stores the macros (clamped to 0..1; non-finite ones take the profile's defaults). A change
        of a response macro asks the editor thread for a new response; motion and width only move
        their ramps. */
    void setParameters (const FenzoSignatureParameters& macros) noexcept;

    /** Renders one block. Missing left input counts as silence, a missing right input as the left
        one; without a right output the left output carries the mid signal. A block longer than the
        prepared maximum, or an unprepared renderer, gives silence.

        Once the input has been exactly silent for longer than the response and the motion delay
        reach, the renderer rests: the output is +0.0, as computing gives, and only the ramps, the
        motion phase and the history's end move on, exactly as they would sample by sample, so
        sound returning (mid-block too) finds the state it would have found. */
    void processBlock (const float* inputLeft, const float* inputRight,
                       float* outputLeft, float* outputRight, int numSamples) noexcept;

    /** On by default; off makes the renderer compute its own stages through silence (its
        convolution still rests), for comparisons. Audio thread. */
    void setRestsInSilence (bool shouldRest) noexcept      { restsInSilence = shouldRest; }

    /** Whether the last block was rested through. Audio thread. */
    bool isResting() const noexcept                        { return resting; }

    /** Clears the audio state: starts a new history epoch, resets the convolutions, clears the work
        buffers and the motion delay. */
    void reset() noexcept;

    /** reset, end any crossfade and retire the fading convolution. */
    void suspend() noexcept;

    //==============================================================================
    bool tryLoadRequestedSnapshot (RequestedSnapshot& result) const noexcept;

    const FenzoSignatureProfile& getProfile() const noexcept     { return profile; }
    /** The shape of the decoded response at its own rate. Its samples are not kept: edits start
        from the response at the host rate. */
    struct DecodedShape
    {
        int numChannels = 0;
        int numSamples = 0;
        int getNumChannels() const noexcept     { return numChannels; }
        int getNumSamples() const noexcept      { return numSamples; }
    };

    const DecodedShape& getDecodedResponse() const noexcept     { return decodedShape; }
    double getResponseSampleRate() const noexcept                { return responseSampleRate; }
    double getHostSampleRate() const noexcept                    { return hostSampleRate; }

    /** Length of the active convolution's response at the host rate, 0 without one. Audio thread. */
    int getCurrentIrSize() noexcept;

    /** History sizing for a kept response of keptLength samples at the response rate; nothing
        when the figures are unusable or too large. */
    static std::optional<FenzoHistorySizing> historySizing (int keptLength, double responseRate, double hostRate,
                                                            int maximumBlockSize, const FenzoSignatureProfile& profile) noexcept;

private:
    bool captureRequest (std::uint64_t& generation) noexcept override;
    std::unique_ptr<FenzoConvolutionKernel> buildRequestedKernel() override;
    std::unique_ptr<FenzoConvolutionKernel> buildKernel (const FenzoSignatureParameters& macros,
                                                         const FenzoBuildShouldStop& shouldStop) const;
    std::unique_ptr<FenzoConvolutionKernel> prepareConvolution (juce::AudioBuffer<float> editedResponse) const;
    bool decodeAtHostRate (const void* data, size_t size);
    bool restThroughSilentBlock (float* outputLeft, float* outputRight, int numSamples) noexcept;
    void processMotion (float* left, float* right, int numSamples) noexcept;
    void advanceMotionThroughSilence (int numSamples) noexcept;
    FenzoSignatureParameters clampToProfile (const FenzoSignatureParameters& macros) const noexcept;

    //==============================================================================
    FenzoSignatureProfile profile = abandonedBuildingSignatureProfile();
    DecodedShape decodedShape;
    double responseSampleRate = 0.0;
    /** The decoded response resampled once to the host rate, which every edit starts from. */
    juce::AudioBuffer<float> hostRateResponse;

    FenzoSequenceLockedRecord<FenzoSignatureParameters> requested;
    FenzoSignatureParameters storedRequest;           // the writer's own copy
    FenzoSignatureParameters capturedRequest;         // the editor thread's copy for its build

    juce::AudioBuffer<float> wetBuffer, fadingWetBuffer;
    juce::AudioBuffer<float> motionRing;

    // What a resting block reads and moves, together on as few cache lines as they fill.
    alignas (64) juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> motionSmoother, widthSmoother;
    double hostSampleRate = 0.0;
    double motionPhase = 0.0;
    int motionRingLength = 0;      // motionRing's samples
    int motionWriteIndex = 0;
    int silentMotionSamples = 0;   // samples of +0.0 fed to the motion ring since it last heard sound, up to its length
    bool restsInSilence = true;
    bool resting = false;

    JUCE_DECLARE_NON_COPYABLE (FenzoSignatureConvolution)
};

} // namespace rfenzo
