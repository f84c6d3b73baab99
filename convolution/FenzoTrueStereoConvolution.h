#pragma once

#include "convolution/FenzoCapturedResponseEditing.h"
#include "convolution/FenzoLiveConvolution.h"
#include "convolution/FenzoRouteConvolutionKernel.h"
#include "convolution/FenzoSequenceLockedRecord.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <optional>

namespace rfenzo
{

/** The four routes of a true-stereo response. */
enum class FenzoTrueStereoRoute
{
    leftToLeft = 0,    /**< LL */
    leftToRight = 1,   /**< LR */
    rightToLeft = 2,   /**< RL */
    rightToRight = 3   /**< RR */
};

/** The encoded bytes of one route (not owned). */
struct FenzoTrueStereoEncodedIr
{
    const void* data = nullptr;
    size_t size = 0;
};

/** The encoded routes in route order LL, LR, RL, RR. */
using FenzoTrueStereoEncodedIrSet = std::array<FenzoTrueStereoEncodedIr, 4>;

//==============================================================================
/** Renders a true-stereo space from four mono responses: left input to left and right output
    (LL, LR) and right input to left and right output (RL, RR); the summed sides are then given the
    wet gain, the width ratio and a slow motion of the side level.

    The routes are edited live like the signature renderer's response (see
    FenzoSignatureConvolution and FenzoLiveConvolution): the editor thread "Fenzo ts editor"
    rebuilds all four with buildEditedIrSet at most once per 100 ms and hands them over as
    one kernel set. Wet gain, width and motion never rebuild; they follow 20 ms ramps.

    Threading: processBlock, setParameters, reset and suspend belong to the audio thread (or run
    before it starts); prepare and shutdown run while the audio thread does not render this object.
    The audio thread never allocates, frees, locks or waits.
*/
class FenzoTrueStereoConvolution  : public FenzoLiveConvolution
{
public:
    /** One decoded route: a mono buffer at its own rate. */
    struct DecodedIr
    {
        juce::AudioBuffer<float> samples;
        double sampleRate = 0.0;
    };

    /** Four route convolutions, made, handed over and freed as one unit. */
    using KernelSet = FenzoRouteConvolutionKernel;

    /** A consistent copy of the requested macros and their generation. */
    using RequestedSnapshot = FenzoRequestedSnapshot<FenzoTrueStereoParameters>;

    FenzoTrueStereoConvolution();
    ~FenzoTrueStereoConvolution() override;

    //==============================================================================
    /** Decodes the four routes, checks that they share one length and one rate, builds the first
        kernel set and starts the editor thread. A decay centre of 0 or below in the profile becomes
        the routes' length in seconds.

        Fails, leaving the renderer shut down and silent, for a rate below 8000 Hz or not finite, a
        block size below 1, an invalid profile, a route that is missing, not mono or undecodable,
        routes of different lengths or rates, a longest decay below the decay centre, a history
        that cannot be sized or allocated, or an editor thread that does not start.
    */
    bool prepare (double hostSampleRate, int maximumBlockSize, const FenzoTrueStereoEncodedIrSet& routes,
                  const FenzoTrueStereoParameters& macros, const FenzoTrueStereoProfile& newProfile);

    /** prepare with the default true-stereo profile. */
    bool prepare (double hostSampleRate, int maximumBlockSize, const FenzoTrueStereoEncodedIrSet& routes,
                  const FenzoTrueStereoParameters& macros);

    /** Stops the editor thread and frees every kernel set, the routes and the history. */
    void shutdown();

    //==============================================================================
    /** Stores the macros: wet gain 0..8, width ratio 0..2, the rest 0..1 (non-finite ones take
        their defaults). A change of a response macro asks the editor thread for new routes; the
        ramps of wet gain, width and motion pick up their targets at the next block. */
    void setParameters (const FenzoTrueStereoParameters& macros) noexcept;

    /** Renders one block. With both inputs, left feeds LL and LR and right feeds RL and RR; with
        only a left input it feeds all four routes; with only a right input LL and LR get silence.
        Without a right output the left output carries the mid signal.

        Once the input has been exactly silent for longer than the routes reach, the renderer
        rests: the output is +0.0, as computing gives, and only the ramps, the motion phase and the
        history's end move on, exactly as they would sample by sample, so sound returning (mid-block
        too) finds the state it would have found. */
    void processBlock (const float* inputLeft, const float* inputRight,
                       float* outputLeft, float* outputRight, int numSamples) noexcept;

    /** On by default; off makes the renderer compute its own stages through silence (its
        convolution still rests), for comparisons. Audio thread. */
    void setRestsInSilence (bool shouldRest) noexcept      { restsInSilence = shouldRest; }

    /** Whether the last block was rested through. Audio thread. */
    bool isResting() const noexcept                        { return resting; }

    /** Clears the audio state; the ramps jump to their targets. */
    void reset() noexcept;

    /** reset, end any crossfade and retire the fading kernel set. */
    void suspend() noexcept;

    //==============================================================================
    bool tryLoadRequestedSnapshot (RequestedSnapshot& result) const noexcept;

    /** Length of the active set's response for a route at the host rate; 0 for a route above 3 or
        without an active set. Audio thread. */
    int getCurrentIrSize (int route) noexcept;

    const FenzoTrueStereoProfile& getProfile() const noexcept    { return profile; }
    double getResponseSampleRate() const noexcept                { return responseSampleRate; }
    int getRouteLength() const noexcept                          { return decodedRoutes[0].getNumSamples(); }

    //==============================================================================
    /** Non-finite gives 1; then clamped to 0..8. */
    static float finiteWetGain (float value) noexcept;
    /** Non-finite gives 1; then clamped to 0..2. */
    static float finiteWidth (float value) noexcept;
    /** Non-finite gives the fallback; then clamped to 0..1. */
    static float finiteUnit (float value, float fallback) noexcept;

    /** Decodes one route; nothing unless it is mono, at a finite rate of at least 8000 Hz, with
        1 ... 2^31 - 1 samples. The whole stream is kept. */
    static std::optional<DecodedIr> decodeMonoIr (const void* data, size_t size);

    /** History sizing for routes of routeLength samples; the profile's decay centre must already be
        filled in. */
    static std::optional<FenzoHistorySizing> historySizing (int routeLength, double responseRate, double hostRate,
                                                            int maximumBlockSize, const FenzoTrueStereoProfile& profile) noexcept;

private:
    bool prepareDecoded (double hostSampleRate, int maximumBlockSize, std::array<DecodedIr, 4> routes,
                         const FenzoTrueStereoParameters& macros, const FenzoTrueStereoProfile& newProfile);
    bool captureRequest (std::uint64_t& generation) noexcept override;
    std::unique_ptr<FenzoConvolutionKernel> buildRequestedKernel() override;
    std::unique_ptr<FenzoConvolutionKernel> buildKernel (const FenzoTrueStereoParameters& macros,
                                                         const FenzoBuildShouldStop& shouldStop) const;
    std::unique_ptr<FenzoConvolutionKernel> prepareKernelSet (FenzoTrueStereoRouteBuffers editedRoutes,
                                                              const FenzoBuildShouldStop& shouldStop) const;
    FenzoTrueStereoParameters clampToProfile (const FenzoTrueStereoParameters& macros) const noexcept;
    void updateSmootherTargets() noexcept;
    bool restThroughSilentBlock (float* outputLeft, float* outputRight, int numSamples) noexcept;
    bool outputStageIsSettled() noexcept;

    //==============================================================================
    FenzoTrueStereoProfile profile = defaultTrueStereoProfile();
    FenzoTrueStereoRouteBuffers decodedRoutes;
    double responseSampleRate = 0.0;

    FenzoSequenceLockedRecord<FenzoTrueStereoParameters> requested;
    FenzoTrueStereoParameters storedRequest;          // the writer's own copy
    FenzoTrueStereoParameters capturedRequest;        // the editor thread's copy for its build

    juce::AudioBuffer<float> activeRouteBuffers, fadingRouteBuffers;   // the route sums, left and right

    // What a resting block reads and moves, together on as few cache lines as they fill.
    alignas (64) juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> wetGainSmoother, widthSmoother, motionSmoother;
    float appliedWetGain = 1.0f, appliedWidthRatio = 1.0f, appliedMotion = 0.0f;
    double hostSampleRate = 0.0;
    double motionPhase = 0.0;
    bool restsInSilence = true;
    bool resting = false;

    JUCE_DECLARE_NON_COPYABLE (FenzoTrueStereoConvolution)
};

} // namespace rfenzo
