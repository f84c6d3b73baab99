#pragma once

#include "convolution/FenzoCapturedSpaceManager.h"
#include "convolution/FenzoInstalledSpaceRuntime.h"
#include "engine/FenzoResponseSlotHandoff.h"
#include "engine/FenzoResponseSpaceWorker.h"
#include "engine/FenzoTailEnvelope.h"
#include "processor/FenzoPluginSpaces.h"
#include "processor/FenzoRamp.h"

#include <array>

namespace rfenzo
{

/** Decides, block by block, which of the three renderer families (algorithmic hand-off, captured
    spaces, installed spaces) render, what input each gets, and sums their outputs into one wet
    signal; carries the level trim of the algorithmic spaces and the changes between kinds.

    A change between kinds is either an equal-power crossfade over 500 ms driven by two kind gains
    (captured share, installed share), in which the kind on stage keeps its input until the
    selected kind, fed from the start, is ready to take over (an installed pack being left keeps it
    for as long as its share lasts); or, with preserved tails, a natural change: the kind that
    loses the input rings out under a tail envelope (30 s with silence detection for the algorithmic
    kind, 12 s for the others) while the new kind fades in over 20 ms once its renderer is ready.
    Switching the option off shortens every sounding tail to at most 50 ms.

    Per block the processor calls beginBlock, then renderPiece and sumPiece for each piece of at
    most the prepared block size, then endBlock.

    Threading: prepare, prepareKindState, armInstalledStart and reset run on the message or host
    thread while the audio thread is not processing; the block calls run on the audio thread and
    never allocate, lock or wait. Only prepare allocates.
*/
class FenzoKindRouter
{
public:
    /** The captured space being faded in or heard; -1 when the manager is not prepared. */
    static std::int32_t currentCapturedSpace (const FenzoCapturedSpaceManager& manager) noexcept
    {
        return manager.getSlotPluginSpaceIndex (manager.getSelectedSlot());
    }

    /** What one block is routed by. */
    struct BlockContext
    {
        FenzoPluginSpace selectedSpace = 0;
        int installedCount = 0;
        bool preserveTails = false;
        bool installedHeld = false;                     /**< the start hold keeps the installed kind silent */
        FenzoResponseParameters response;
        FenzoSignatureParameters signature;
        FenzoTrueStereoParameters trueStereo;           /**< of the selected space when it is captured */
    };

    static constexpr double kindCrossfadeSeconds = 0.5;
    static constexpr double trimSeconds = 0.5;
    static constexpr double kindFadeInSeconds = 0.02;
    static constexpr double tailLimitSeconds = 0.05;
    static constexpr double algorithmicRingSeconds = 30.0;
    static constexpr double convolutionRingSeconds = 12.0;

    FenzoKindRouter (FenzoResponseSlotHandoff& handoffToRoute, FenzoResponseSpaceWorker& responseWorker,
                     FenzoCapturedSpaceManager& capturedSpaces, FenzoInstalledSpaceRuntime& installedSpaces);

    //==============================================================================
    /** Sizes the captured and installed scratch buffers and every ramp for the rate; the trim
        jumps to the trim of the space. */
    void prepare (double newSampleRate, int maximumBlock, FenzoPluginSpace space);

    /** Crossfade mode with the kind of the space at full level; selects or suspends the captured
        and installed families to match. */
    void prepareKindState (FenzoPluginSpace space, int installedCount);

    /** The start hold: the installed kind at full level at once, no change running. */
    void armInstalledStart() noexcept;

    /** Ends any change at once and snaps the kind gains to the selected space; re-selects the
        captured space or re-requests the installed renderer (without waking the loader, since
        hosts may call this on the audio thread). */
    void reset (FenzoPluginSpace space, int installedCount, const FenzoSignatureParameters& signature) noexcept;

    /** Stops every change (release): tails silenced, crossfade mode. */
    void endTransitions() noexcept;

    //==============================================================================
    /** The per-block routing decisions. Returns true when the installed runtime reports that the
        requested renderer failed to build. */
    bool beginBlock (const BlockContext& context) noexcept;

    /** Runs the renderers for one piece: installed and captured into their buffers, the hand-off in
        place in out (which holds the dry piece on entry). outRight is null for one output channel. */
    void renderPiece (const float* dryLeft, const float* dryRight, float* outLeft, float* outRight, int numSamples) noexcept;

    /** Replaces the algorithmic output in out by the wet kind sum of the piece. */
    void sumPiece (float* outLeft, float* outRight, int numSamples) noexcept;

    /** The end-of-block housekeeping: resets and suspensions of kinds that fell silent, and the end
        of natural mode once the option is off and no tail sounds. */
    void endBlock (const BlockContext& context) noexcept;

    //==============================================================================
    bool isNaturalKindChange() const noexcept                   { return naturalKindChange; }
    FenzoSpaceKind getCurrentKind() const noexcept              { return currentKind; }
    const FenzoRamp& getCapturedKindGain() const noexcept       { return capturedKindGain; }
    const FenzoRamp& getInstalledKindGain() const noexcept      { return installedKindGain; }
    const FenzoRamp& getTrim() const noexcept                   { return trimRamp; }
    const FenzoRamp& getKindFadeIn (FenzoSpaceKind kind) const noexcept          { return kindFadeIns[index (kind)]; }
    const FenzoTailEnvelope& getKindTail (FenzoSpaceKind kind) const noexcept    { return kindTails[index (kind)]; }
    bool isHandoffRendering() const noexcept                    { return handoffRenders; }
    bool isCapturedAudible() const noexcept                     { return capturedAudible; }
    bool isInstalledRendering() const noexcept                  { return installedRenders; }

    /** True when the last block left the algorithmic kind alone in play with every gain, fade-in
        and tail at rest and the captured and installed families silent and suspended: a block
        routed the same way again changes none of this. */
    bool isRestingOnAlgorithmic() const noexcept;

    /** True when the last block left the selected captured or installed space alone in play with
        every gain, fade-in and tail at rest, its family playing it alone with no change running,
        and its renderer resting: a silent block routed the same way again gives +0 throughout. */
    bool isRestingOnConvolution (FenzoPluginSpace space, int installedCount) const noexcept;

    /** After renderPiece: whether the captured and installed outputs of the piece are all zero,
        so that the wet kind sum is silent whatever the gains. */
    bool isWetPieceSilent (int numSamples, bool stereo) const noexcept;

private:
    static constexpr std::size_t index (FenzoSpaceKind kind) noexcept   { return static_cast<std::size_t> (kind); }

    bool isAlgorithmicReady (FenzoPluginSpace space) const noexcept;
    bool isKindReady (FenzoSpaceKind kind, FenzoPluginSpace space) const noexcept;
    void setKindTargets (const BlockContext& context) noexcept;
    void advanceNaturalMode (const BlockContext& context) noexcept;
    void chooseRenderers (const BlockContext& context) noexcept;
    void enterNaturalMode() noexcept;
    void startKindTail (FenzoSpaceKind kind) noexcept;
    void sumCrossfade (float* outLeft, float* outRight, int numSamples) noexcept;
    void sumNatural (float* outLeft, float* outRight, int numSamples) noexcept;
    /** Whether the trim or a kind gain still moves. */
    bool kindGainsMoving() const noexcept;
    /** In natural mode: whether `kind` sounds alone, no tail ringing and no fade-in moving. */
    bool naturalChangeSettledOn (FenzoSpaceKind kind) const noexcept;

    FenzoResponseSlotHandoff& handoff;
    FenzoResponseSpaceWorker& worker;
    FenzoCapturedSpaceManager& captured;
    FenzoInstalledSpaceRuntime& installed;

    juce::AudioBuffer<float> capturedBuffer, installedBuffer;
    bool capturedBufferClear = true, installedBufferClear = true;   // every sample +0
    double sampleRate = 48000.0;

    FenzoRamp trimRamp { 1.0f }, capturedKindGain { 0.0f }, installedKindGain { 0.0f };
    std::array<FenzoRamp, 3> kindFadeIns;
    std::array<FenzoTailEnvelope, 3> kindTails;
    std::array<float, 3> kindTailStartGains { 1.0f, 1.0f, 1.0f };
    float heldTrim = 1.0f;

    bool naturalKindChange = false;
    FenzoSpaceKind currentKind = FenzoSpaceKind::algorithmic;
    bool handoffResetDone = false;
    bool runtimeSuspended = true;
    bool installedFullyIn = false;

    // Decisions of the current block, read by the piece calls.
    bool blockAlgorithmic = true;
    bool capturedAudible = false;
    bool handoffRenders = true;
    bool installedRenders = false;
    bool capturedGetsInput = false;
    bool installedGetsInput = false;
    bool clearBeforeHandoff = false;
};

} // namespace rfenzo
