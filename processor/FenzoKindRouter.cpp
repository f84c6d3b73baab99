/*
 * Routes each audio piece among three families of spaces (the algorithmic response hand-off, the
 * captured spaces and the installed packs) and mixes what they render. A block runs beginBlock
 * first: it sets each family's targets, may enter or advance natural mode, and decides which
 * families render and which get the dry input. Then renderPiece and sumPiece run for each piece,
 * and endBlock runs last; it suspends families whose share has settled at zero and resets the
 * hand-off once another kind is fully heard. Two mixing modes share the same ramps: an equal-power
 * crossfade driven by the captured and installed kind gains, and a natural mode in which the kind
 * on stage fades in while the others ring out through their tails. The algorithmic output is
 * rendered in place in the output buffers, and the other two families render into this router's
 * own buffers.
 */
#include "processor/FenzoKindRouter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace rfenzo
{
namespace
{
// A kind gain from 0 to 1 is turned into an angle from 0 to pi/2, so the cosine and sine shares
// keep the summed power constant. audibleGain and fullGain are the levels below which a kind
// counts as silent and above which it counts as fully in. silentLevel is the smallest level that
// still starts a tail.
constexpr float quarterTurn = static_cast<float> (std::numbers::pi / 2.0);
constexpr float audibleGain = 0.001f;
constexpr float fullGain = 0.999f;
constexpr float silentLevel = 1.0e-6f;
} // namespace

FenzoKindRouter::FenzoKindRouter (FenzoResponseSlotHandoff& handoffToRoute, FenzoResponseSpaceWorker& responseWorker,
                                  FenzoCapturedSpaceManager& capturedSpaces, FenzoInstalledSpaceRuntime& installedSpaces)
    : handoff (handoffToRoute), worker (responseWorker), captured (capturedSpaces), installed (installedSpaces)
{
}

//==============================================================================
void FenzoKindRouter::prepare (double newSampleRate, int maximumBlock, FenzoPluginSpace space)
{
    // Each buffer has two channels even for mono output, because sumNatural and sumCrossfade read
    // channel 1 in every case. The clear flags promise that every sample is +0; renderPiece and
    // sumCrossfade rely on that promise to skip work.
    sampleRate = newSampleRate;
    capturedBuffer.setSize (2, maximumBlock);
    installedBuffer.setSize (2, maximumBlock);
    capturedBuffer.clear();
    installedBuffer.clear();
    capturedBufferClear = installedBufferClear = true;

    // Ramp lengths are set before any jump or target so that later ramps use this sample rate.
    setRampLength (trimRamp, rampSamples (sampleRate, trimSeconds));
    setRampLength (capturedKindGain, rampSamples (sampleRate, kindCrossfadeSeconds));
    setRampLength (installedKindGain, rampSamples (sampleRate, kindCrossfadeSeconds));

    for (auto& fadeIn : kindFadeIns)
        setRampLength (fadeIn, rampSamples (sampleRate, kindFadeInSeconds));

    // The trim starts at the prepared space's value without a ramp, so the first block does not
    // fade.
    jumpRamp (trimRamp, pluginspace::algorithmicTrimGain (space));
}

void FenzoKindRouter::prepareKindState (FenzoPluginSpace space, int installedCount)
{
    // Places the router directly on the kind of space, with no fade. Only that kind's fade-in is
    // at 1, no tail runs, and each kind gain is 0 or 1.
    const auto kind = pluginspace::kindOf (space);
    const auto isCaptured = pluginspace::isCaptured (space);

    naturalKindChange = false;
    currentKind = kind;

    for (auto& tail : kindTails)
        tail.cancel();

    for (std::size_t k = 0; k < kindFadeIns.size(); ++k)
        jumpRamp (kindFadeIns[k], k == index (kind) ? 1.0f : 0.0f);

    jumpRamp (capturedKindGain, isCaptured ? 1.0f : 0.0f);
    // Starting on a captured space counts as a hand-off reset already done, so endBlock does not
    // reset the hand-off again for it.
    handoffResetDone = isCaptured;

    if (isCaptured)
        captured.selectPluginSpace (space, true);
    else
        captured.suspendAll();

    installedFullyIn = false;

    // Spaces below firstInstalled are algorithmic or captured. The installed runtime is then
    // silenced and suspended right away.
    if (space < pluginspace::firstInstalled)
    {
        jumpRamp (installedKindGain, 0.0f);
        runtimeSuspended = true;
        installed.suspendAll();
        return;
    }

    // An installed index at or beyond installedCount gets gain 0 and a suspended runtime, so
    // nothing of it is heard.
    const auto valid = pluginspace::isInstalled (space, installedCount);
    jumpRamp (installedKindGain, valid ? 1.0f : 0.0f);
    runtimeSuspended = ! valid;

    if (! valid)
        installed.suspendAll();
}

void FenzoKindRouter::armInstalledStart() noexcept
{
    // Puts the installed kind on stage at full gain and leaves the captured gain and the trim as
    // they are. Its share sin(pi/2) = 1 gives the other two kinds a kept share of cos(pi/2), which
    // is about 0.
    jumpRamp (installedKindGain, 1.0f);
    currentKind = FenzoSpaceKind::installed;
    naturalKindChange = false;

    for (auto& tail : kindTails)
        tail.cancel();

    jumpRamp (kindFadeIns[index (FenzoSpaceKind::algorithmic)], 0.0f);
    jumpRamp (kindFadeIns[index (FenzoSpaceKind::captured)], 0.0f);
    jumpRamp (kindFadeIns[index (FenzoSpaceKind::installed)], 1.0f);
}

void FenzoKindRouter::reset (FenzoPluginSpace space, int installedCount, const FenzoSignatureParameters& signature) noexcept
{
    naturalKindChange = false;

    for (auto& tail : kindTails)
        tail.cancel();

    const auto isCaptured = pluginspace::isCaptured (space);
    jumpRamp (capturedKindGain, isCaptured ? 1.0f : 0.0f);
    handoffResetDone = isCaptured;

    // The trim is only reset to the space's value when the space is not captured. A captured space
    // keeps the trim it had.
    if (! isCaptured)
        jumpRamp (trimRamp, pluginspace::algorithmicTrimGain (space));

    if (isCaptured)
    {
        captured.selectPluginSpace (space, true);
        captured.reset();
    }
    else
    {
        captured.suspendAll();
    }

    installedFullyIn = false;

    if (pluginspace::isInstalled (space, installedCount))
    {
        const auto catalogIndex = space - pluginspace::firstInstalled;
        // The installed gain is 1 only when a renderer is already active. Otherwise it stays at 0
        // until setKindTargets sees the selected pack active and raises it.
        jumpRamp (installedKindGain, installed.hasActiveRenderer() ? 1.0f : 0.0f);
        runtimeSuspended = false;
        installed.setParameters (signature);

        // A new request is made only when the pack is not already active, requested and built, so
        // a reset does not restart a finished build.
        if (installed.getActiveCatalogIndex() != catalogIndex || installed.getRequestedIndex() != catalogIndex
            || ! installed.isLatestRequestBuilt())
            installed.requestCatalogIndex (catalogIndex);

        installed.reset();
        return;
    }

    jumpRamp (installedKindGain, 0.0f);
    runtimeSuspended = true;
    installed.suspendAll();
}

void FenzoKindRouter::endTransitions() noexcept
{
    naturalKindChange = false;

    for (auto& tail : kindTails)
        tail.cancel();
}

//==============================================================================
bool FenzoKindRouter::isAlgorithmicReady (FenzoPluginSpace space) const noexcept
{
    const auto state = handoff.getTransitionState();
    // A transition at 0.999 progress or more counts as settled, so a crossfade in its last samples
    // does not hold back the kind change.
    const auto settled = state == FenzoResponseSlotHandoff::TransitionState::idle
                      || (state == FenzoResponseSlotHandoff::TransitionState::transitioning
                          && handoff.getTransitionProgress() >= fullGain);

    return settled && handoff.getActiveSpace() == pluginspace::toResponseSpace (space) && ! handoff.hasPendingSpace();
}

bool FenzoKindRouter::isKindReady (FenzoSpaceKind kind, FenzoPluginSpace space) const noexcept
{
    switch (kind)
    {
        case FenzoSpaceKind::algorithmic: return isAlgorithmicReady (space);
        // An installed space is ready once the runtime's active catalog entry is the selected one.
        // Captured spaces are always ready, and the captured family handles the change between its
        // own spaces.
        case FenzoSpaceKind::installed:   return installed.getActiveCatalogIndex() == space - pluginspace::firstInstalled;
        case FenzoSpaceKind::captured:    return true;
    }

    return true;
}

void FenzoKindRouter::startKindTail (FenzoSpaceKind kind) noexcept
{
    // The algorithmic tail rings for algorithmicRingSeconds and the convolution kinds ring for
    // convolutionRingSeconds; each kind has its own tail slot.
    if (kind == FenzoSpaceKind::algorithmic)
        kindTails[index (kind)].start (sampleRate, algorithmicRingSeconds, true);
    else
        kindTails[index (kind)].start (sampleRate, convolutionRingSeconds, false);
}

void FenzoKindRouter::enterNaturalMode() noexcept
{
    naturalKindChange = true;

    // The levels each kind has in the crossfade sum right now, so entering changes nothing audible.
    const auto c = capturedKindGain.getCurrentValue() * quarterTurn;
    const auto i = installedKindGain.getCurrentValue() * quarterTurn;
    const std::array<float, 3> levels { std::cos (c) * std::cos (i), std::sin (c) * std::cos (i), std::sin (i) };

    const auto algorithmicLevel = levels[index (FenzoSpaceKind::algorithmic)];
    const auto capturedLevel = levels[index (FenzoSpaceKind::captured)];
    const auto installedLevel = levels[index (FenzoSpaceKind::installed)];

    // Installed is chosen only when it beats both others strictly. On a tie between captured and
    // algorithmic the result is algorithmic.
    currentKind = (installedLevel > capturedLevel && installedLevel > algorithmicLevel) ? FenzoSpaceKind::installed
                : capturedLevel > algorithmicLevel                                     ? FenzoSpaceKind::captured
                                                                                        : FenzoSpaceKind::algorithmic;

    for (std::size_t k = 0; k < levels.size(); ++k)
    {
        jumpRamp (kindFadeIns[k], levels[k]);
        kindTailStartGains[k] = levels[k];

        // In the example above, algorithmic becomes the current kind. Captured, at 0.383, starts a
        // tail from that gain. Installed, at 0, starts none.
        if (k != index (currentKind) && levels[k] > silentLevel)
            startKindTail (static_cast<FenzoSpaceKind> (k));
    }

    // The trim is held here because sumNatural uses heldTrim instead of the moving ramp while
    // another kind is current.
    heldTrim = trimRamp.getCurrentValue();
    setRampTarget (kindFadeIns[index (currentKind)], 1.0f);
}

bool FenzoKindRouter::beginBlock (const BlockContext& context) noexcept
{
    // The order matters. Targets are set first, natural mode may then switch currentKind, and
    // chooseRenderers reads the result. The return value is true when the selected installed
    // pack's build has failed.
    const auto s = context.selectedSpace;
    const auto kind = pluginspace::kindOf (s);
    auto buildFailed = false;

    blockAlgorithmic = kind == FenzoSpaceKind::algorithmic;

    // Each family's own change between two of its spaces follows the same option.
    handoff.setNaturalTransition (context.preserveTails);
    captured.setNaturalTransition (context.preserveTails);
    installed.setNaturalTransition (context.preserveTails);

    if (pluginspace::isInstalled (s, context.installedCount))
    {
        runtimeSuspended = false;
        installed.setParameters (context.signature);
        buildFailed = installed.hasRequestFailed();
    }
    else
    {
        installedFullyIn = false;
    }

    // With a non-algorithmic kind selected, a space published for the hand-off is dropped rather
    // than adopted later.
    if (! blockAlgorithmic && handoff.hasPendingSpace())
        handoff.discardPendingPublication();

    if (blockAlgorithmic)
        setRampTarget (trimRamp, pluginspace::algorithmicTrimGain (s));

    setKindTargets (context);

    // Natural mode starts when tails are preserved. Once started, it keeps advancing after that
    // option is turned off, until endBlock finds no tail left.
    if (context.preserveTails || naturalKindChange)
        advanceNaturalMode (context);

    chooseRenderers (context);
    return buildFailed;
}

void FenzoKindRouter::setKindTargets (const BlockContext& context) noexcept
{
    const auto s = context.selectedSpace;

    switch (pluginspace::kindOf (s))
    {
        case FenzoSpaceKind::captured:
        {
            // Inside natural mode, the captured family counts as audible while it is on stage or
            // its tail rings. In crossfade mode it counts as audible while its gain moves or is
            // above audibleGain.
            const auto audible = (naturalKindChange && (currentKind == FenzoSpaceKind::captured
                                                        || kindTails[index (FenzoSpaceKind::captured)].isActive()))
                              || capturedKindGain.isSmoothing() || capturedKindGain.getCurrentValue() > audibleGain;
            captured.selectPluginSpace (s, audible);
            captured.setParameters (context.signature, context.trueStereo);
            setRampTarget (capturedKindGain, 1.0f);

            // The installed share falls only once the captured family is on the selected space, so
            // an installed pack keeps sounding while the captured change is pending.
            if (currentCapturedSpace (captured) == s)
                setRampTarget (installedKindGain, 0.0f);

            break;
        }

        case FenzoSpaceKind::installed:
            // The installed gain rises only once the selected pack is active, or if it is already
            // audible. This way a pack that is still building is not faded in as silence.
            if (installed.getActiveCatalogIndex() == s - pluginspace::firstInstalled
                || installedKindGain.getCurrentValue() > audibleGain)
                setRampTarget (installedKindGain, 1.0f);

            break;

        case FenzoSpaceKind::algorithmic:
            // The other kinds give way only once the algorithmic space itself is heard.
            if (handoff.getTransitionState() == FenzoResponseSlotHandoff::TransitionState::idle
                && handoff.getActiveSpace() == pluginspace::toResponseSpace (s) && ! handoff.hasPendingSpace())
            {
                setRampTarget (capturedKindGain, 0.0f);
                setRampTarget (installedKindGain, 0.0f);
            }

            break;
    }
}

void FenzoKindRouter::advanceNaturalMode (const BlockContext& context) noexcept
{
    const auto s = context.selectedSpace;
    const auto kind = pluginspace::kindOf (s);

    if (! naturalKindChange)
        enterNaturalMode();

    // The kind that loses the input rings out while the new one fades in, once that one is ready.
    if (kind != currentKind && isKindReady (kind, s))
    {
        const auto from = currentKind;
        startKindTail (from);

        if (from == FenzoSpaceKind::algorithmic)
            heldTrim = trimRamp.getCurrentValue();

        // The outgoing kind's tail is scaled by the level its fade-in had reached, so the tail
        // starts where that kind was.
        kindTailStartGains[index (from)] = kindFadeIns[index (from)].getCurrentValue();

        auto& incomingTail = kindTails[index (kind)];
        // Example: an incoming tail that started at 0.6 and has decayed to gain 0.5 restarts the
        // fade-in from 0.3, which then ramps up to 1. If no tail is active, the fade-in starts
        // from 0.
        const auto restartLevel = incomingTail.isActive() ? kindTailStartGains[index (kind)] * incomingTail.getGain() : 0.0f;
        jumpRamp (kindFadeIns[index (kind)], restartLevel);
        incomingTail.cancel();
        setRampTarget (kindFadeIns[index (kind)], 1.0f);
        currentKind = kind;
    }

    // Once tails are no longer preserved, any remaining tail is shortened to tailLimitSeconds so
    // that natural mode can end soon.
    if (! context.preserveTails)
        for (auto& tail : kindTails)
            if (tail.isActive())
                tail.limitFadeSeconds (tailLimitSeconds);
}

void FenzoKindRouter::chooseRenderers (const BlockContext& context) noexcept
{
    const auto s = context.selectedSpace;
    const auto isCaptured = pluginspace::isCaptured (s);
    const auto isInstalled = pluginspace::isInstalled (s, context.installedCount);
    const auto& algorithmicTail = kindTails[index (FenzoSpaceKind::algorithmic)];
    const auto& capturedTail = kindTails[index (FenzoSpaceKind::captured)];
    const auto& installedTail = kindTails[index (FenzoSpaceKind::installed)];
    const auto handoffIdle = handoff.getTransitionState() == FenzoResponseSlotHandoff::TransitionState::idle
                          && ! handoff.hasPendingSpace();

    if (naturalKindChange)
    {
        // In natural mode a family renders while it is current, selected or ringing. The hand-off
        // stops only when algorithmic is neither current, ringing nor selected.
        capturedAudible = currentKind == FenzoSpaceKind::captured || isCaptured || capturedTail.isActive();
        handoffRenders = ! (currentKind != FenzoSpaceKind::algorithmic && ! algorithmicTail.isActive() && ! blockAlgorithmic);
    }
    else if (installedFullyIn)
    {
        // With the installed pack fully in, the captured family and the hand-off add nothing, so
        // neither is rendered.
        capturedAudible = false;
        handoffRenders = false;
    }
    else if (! capturedKindGain.isSmoothing())
    {
        capturedAudible = isCaptured || capturedKindGain.getCurrentValue() > audibleGain;
        // The hand-off is skipped only when a captured space is selected and the hand-off is idle
        // with nothing pending.
        handoffRenders = ! (isCaptured && handoffIdle);
    }
    else
    {
        capturedAudible = true;
        handoffRenders = true;
    }

    captured.setCapturedFamilyAudible (capturedAudible);

    if (handoffRenders)
    {
        handoffResetDone = false;

        // During natural mode the algorithmic parameters are passed only while an algorithmic
        // space is selected; otherwise they are left untouched.
        if (! naturalKindChange)
            handoff.setParameters (context.response);
        else if (blockAlgorithmic)
        {
            // Until the new algorithmic space is the one heard, its macros wait for the adoption.
            if (currentKind != FenzoSpaceKind::algorithmic || handoff.getActiveSpace() != pluginspace::toResponseSpace (s))
                handoff.storeParameters (context.response);
            else
                handoff.setParameters (context.response);
        }
    }

    if (context.installedHeld)
        installedRenders = false;
    else if (naturalKindChange)
        installedRenders = currentKind == FenzoSpaceKind::installed || isInstalled || installedTail.isActive();
    else if (isInstalled)
        installedRenders = ! runtimeSuspended;
    else
        installedRenders = ! runtimeSuspended
                        && (installedKindGain.isSmoothing() || installedKindGain.getCurrentValue() > audibleGain
                            || installed.isTransitioning());

    if (naturalKindChange)
    {
        capturedGetsInput = currentKind == FenzoSpaceKind::captured;
        installedGetsInput = currentKind == FenzoSpaceKind::installed;
        clearBeforeHandoff = currentKind != FenzoSpaceKind::algorithmic;
        return;
    }

    // A kind's target falls only once the selected kind is heard, so until then the kind on stage
    // keeps its input and the selected one is fed as it gets ready: no side goes without input.
    // An installed pack being left keeps it for as long as its share lasts: a short one would
    // otherwise fall silent at once while the selected kind is still fading in.
    const auto installedHolds = installedKindGain.getTargetValue() >= 0.5f || installedKindGain.getCurrentValue() > 0.0f;
    const auto capturedHolds = capturedKindGain.getTargetValue() >= 0.5f && ! installedHolds;

    capturedGetsInput = isCaptured || capturedHolds;
    installedGetsInput = isInstalled || installedHolds;
    // The hand-off's input in the output buffers is cleared once a captured target is at least 0.5
    // and no algorithmic space is selected.
    clearBeforeHandoff = ! blockAlgorithmic && capturedKindGain.getTargetValue() >= 0.5f;
}

//==============================================================================
void FenzoKindRouter::renderPiece (const float* dryLeft, const float* dryRight, float* outLeft, float* outRight,
                                   int numSamples) noexcept
{
    // A family that does not render leaves its buffer at +0, cleared once, not every piece.
    if (installedRenders)
    {
        auto* installedLeft = installedBuffer.getWritePointer (0);
        auto* installedRight = installedBuffer.getWritePointer (1);
        installedBufferClear = false;
        installed.processBlock (installedGetsInput ? dryLeft : nullptr, installedGetsInput ? dryRight : nullptr,
                                installedLeft, installedRight, numSamples);

        // In mono only the left channels are summed, so the installed left channel is replaced by
        // the average of both channels.
        if (outRight == nullptr)
            for (int i = 0; i < numSamples; ++i)
                installedLeft[i] = 0.5f * (installedLeft[i] + installedRight[i]);
    }
    else if (! installedBufferClear)
    {
        installedBuffer.clear();
        installedBufferClear = true;
    }

    if (capturedAudible)
    {
        capturedBufferClear = false;
        // In mono the right output is null, which the captured family treats as its mono case.
        captured.processBlock (capturedGetsInput ? dryLeft : nullptr, capturedGetsInput ? dryRight : nullptr,
                               capturedBuffer.getWritePointer (0),
                               outRight != nullptr ? capturedBuffer.getWritePointer (1) : nullptr, numSamples);
    }
    else if (! capturedBufferClear)
    {
        capturedBuffer.clear();
        capturedBufferClear = true;
    }

    const auto clearOutput = [&]
    {
        juce::FloatVectorOperations::clear (outLeft, numSamples);

        if (outRight != nullptr)
            juce::FloatVectorOperations::clear (outRight, numSamples);
    };

    if (! handoffRenders)
    {
        // With the hand-off not rendering, the output is +0, so the algorithmic share adds nothing
        // to the sum.
        clearOutput();
        return;
    }

    // The outgoing algorithmic space gets no new input once another kind takes the stage.
    if (clearBeforeHandoff)
        clearOutput();

    // The worker's epoch is given only while an algorithmic space is selected.
    handoff.processBlock (outLeft, outRight, static_cast<std::uint64_t> (numSamples), std::nullopt,
                          blockAlgorithmic ? worker.desiredEpochAtomicForAudio() : nullptr);
}

void FenzoKindRouter::sumPiece (float* outLeft, float* outRight, int numSamples) noexcept
{
    if (naturalKindChange)
        sumNatural (outLeft, outRight, numSamples);
    else
        sumCrossfade (outLeft, outRight, numSamples);
}

void FenzoKindRouter::sumCrossfade (float* outLeft, float* outRight, int numSamples) noexcept
{
    const auto* capturedLeft = capturedBuffer.getReadPointer (0);
    const auto* capturedRight = capturedBuffer.getReadPointer (1);
    const auto* installedLeft = installedBuffer.getReadPointer (0);
    const auto* installedRight = installedBuffer.getReadPointer (1);

    // With every gain at rest the shares are the same for the whole piece.
    if (! kindGainsMoving())
    {
        // While the gains are at rest, their targets equal their current values. Example: a
        // captured gain of 0.5 and an installed gain of 0 give algorithmic and captured shares of
        // about 0.707 each, with the algorithmic share times the trim, so the squared shares sum
        // to 1.
        const auto c = capturedKindGain.getTargetValue() * quarterTurn;
        const auto in = installedKindGain.getTargetValue() * quarterTurn;
        const auto keptShare = std::cos (in);
        const auto algorithmicShare = keptShare * std::cos (c) * trimRamp.getTargetValue();
        const auto capturedShare = keptShare * std::sin (c);
        const auto installedShare = std::sin (in);

        // Both other kinds then add +0 to every sample, which turns a -0 into +0 and changes
        // nothing else: their buffers need not be read.
        if (capturedShare == 0.0f && installedShare == 0.0f && capturedBufferClear && installedBufferClear)
        {
            // The added +0.0f keeps the same sign handling as the full sum, so both paths give
            // identical bits.
            for (int i = 0; i < numSamples; ++i)
                outLeft[i] = algorithmicShare * outLeft[i] + 0.0f;

            if (outRight != nullptr)
                for (int i = 0; i < numSamples; ++i)
                    outRight[i] = algorithmicShare * outRight[i] + 0.0f;

            return;
        }

        for (int i = 0; i < numSamples; ++i)
        {
            outLeft[i] = algorithmicShare * outLeft[i] + capturedShare * capturedLeft[i] + installedShare * installedLeft[i];

            if (outRight != nullptr)
                outRight[i] = algorithmicShare * outRight[i] + capturedShare * capturedRight[i] + installedShare * installedRight[i];
        }

        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        // Each ramp advances once per sample here, keeping the three in step with sumNatural,
        // which advances them too.
        const auto trim = trimRamp.getNextValue();
        const auto c = capturedKindGain.getNextValue() * quarterTurn;
        const auto in = installedKindGain.getNextValue() * quarterTurn;
        const auto algorithmicShare = std::cos (c) * trim;
        const auto capturedShare = std::sin (c);
        const auto keptShare = std::cos (in);
        const auto installedShare = std::sin (in);

        // The installed share scales the sum of the other two, matching the static path's
        // factoring of keptShare.
        const auto left = algorithmicShare * outLeft[i] + capturedShare * capturedLeft[i];
        outLeft[i] = keptShare * left + installedShare * installedLeft[i];

        if (outRight != nullptr)
        {
            const auto right = algorithmicShare * outRight[i] + capturedShare * capturedRight[i];
            outRight[i] = keptShare * right + installedShare * installedRight[i];
        }
    }
}

void FenzoKindRouter::sumNatural (float* outLeft, float* outRight, int numSamples) noexcept
{
    // rights[0] is null in mono, so each kind's right sample is its left sample. The right sums
    // are then not written.
    const std::array<const float*, 3> lefts { outLeft, capturedBuffer.getReadPointer (0), installedBuffer.getReadPointer (0) };
    const std::array<const float*, 3> rights { outRight, capturedBuffer.getReadPointer (1), installedBuffer.getReadPointer (1) };

    for (int i = 0; i < numSamples; ++i)
    {
        auto trim = trimRamp.getNextValue();

        // The trim ramp keeps advancing even when held, so it is in place when algorithmic
        // returns.
        if (currentKind != FenzoSpaceKind::algorithmic)
            trim = heldTrim;

        // Both kind gains keep moving, so leaving natural mode finds them where they would be.
        capturedKindGain.getNextValue();
        installedKindGain.getNextValue();

        auto sumLeft = 0.0f, sumRight = 0.0f;

        for (std::size_t k = 0; k < lefts.size(); ++k)
        {
            const auto gain = k == index (FenzoSpaceKind::algorithmic) ? trim : 1.0f;
            const auto left = gain * lefts[k][i];
            const auto right = rights[k] != nullptr ? gain * rights[k][i] : left;
            float level = 0.0f;

            // The current kind follows its fade-in, and a ringing kind follows its tail scaled by
            // its start gain. Any other kind has its fade-in dropped to 0, so a later return
            // starts from silence.
            if (k == index (currentKind))
                level = kindFadeIns[k].getNextValue();
            else if (kindTails[k].isActive())
                level = kindTailStartGains[k] * kindTails[k].nextGain (left, right);
            else
                jumpRamp (kindFadeIns[k], 0.0f);

            sumLeft += level * left;
            sumRight += level * right;
        }

        outLeft[i] = sumLeft;

        if (outRight != nullptr)
            outRight[i] = sumRight;
    }
}

bool FenzoKindRouter::kindGainsMoving() const noexcept
{
    return trimRamp.isSmoothing() || capturedKindGain.isSmoothing() || installedKindGain.isSmoothing();
}

bool FenzoKindRouter::naturalChangeSettledOn (FenzoSpaceKind kind) const noexcept
{
    // Natural mode has settled on a kind when it is current, no tail rings and no fade-in moves.
    return currentKind == kind
        && std::none_of (kindTails.begin(), kindTails.end(), [] (const auto& tail) { return tail.isActive(); })
        && std::none_of (kindFadeIns.begin(), kindFadeIns.end(), [] (const auto& fadeIn) { return fadeIn.isSmoothing(); });
}

bool FenzoKindRouter::isRestingOnAlgorithmic() const noexcept
{
    // The router rests on algorithmic only when the hand-off renders its own input alone, the
    // installed runtime is suspended and no gain moves.
    if (! blockAlgorithmic || ! handoffRenders || clearBeforeHandoff || capturedAudible || installedRenders || ! runtimeSuspended
        || kindGainsMoving())
        return false;

    // With preserved tails only the fade-ins and the tails weigh the kinds; endBlock keeps the
    // other two families suspended while neither rings.
    if (naturalKindChange)
        return naturalChangeSettledOn (FenzoSpaceKind::algorithmic);

    // endBlock suspends both other families once their gains rest at zero.
    return capturedKindGain.getCurrentValue() == 0.0f && installedKindGain.getCurrentValue() == 0.0f;
}

bool FenzoKindRouter::isRestingOnConvolution (FenzoPluginSpace space, int installedCount) const noexcept
{
    const auto kind = pluginspace::kindOf (space);
    const auto isCaptured = kind == FenzoSpaceKind::captured;

    // The rendering flags must match the kind exactly. Captured needs capturedAudible without
    // installedRenders, and installed needs the reverse.
    if (kind == FenzoSpaceKind::algorithmic || (! isCaptured && ! pluginspace::isInstalled (space, installedCount))
        || handoffRenders || capturedAudible != isCaptured || installedRenders == isCaptured || kindGainsMoving())
        return false;

    if (naturalKindChange)
    {
        if (! naturalChangeSettledOn (kind))
            return false;
    }
    else if (isCaptured ? ! runtimeSuspended : ! installedFullyIn)
    {
        return false;
    }

    if (! isCaptured)
        return installed.getActiveCatalogIndex() == space - pluginspace::firstInstalled && installed.isActiveRendererResting();

    const auto* slot = captured.getSlot (captured.getSelectedSlot());

    return slot != nullptr && slot->isResting() && currentCapturedSpace (captured) == space && captured.getRequestedSpace() == space
        && ! captured.isTransitioning() && captured.getTailSlot() < 0 && captured.isFamilyAudible() && ! captured.isFamilySuspended();
}

bool FenzoKindRouter::isWetPieceSilent (int numSamples, bool stereo) const noexcept
{
    // Zero of either sign: any gain keeps it zero, and the sum of zeros is zero. With one output
    // channel the sum reads the left channels only.
    const auto allZero = [numSamples, channels = stereo ? 2 : 1] (const juce::AudioBuffer<float>& buffer)
    {
        for (int channel = 0; channel < channels; ++channel)
        {
            const auto* samples = buffer.getReadPointer (channel);

            for (int i = 0; i < numSamples; ++i)
                if (samples[i] != 0.0f)
                    return false;
        }

        return true;
    };

    // Only the captured and installed buffers are checked. Since the hand-off must not render, the
    // algorithmic output in the output buffers is +0.
    return ! handoffRenders && (capturedBufferClear || allZero (capturedBuffer)) && (installedBufferClear || allZero (installedBuffer));
}

//==============================================================================
void FenzoKindRouter::endBlock (const BlockContext& context) noexcept
{
    const auto s = context.selectedSpace;
    const auto kind = pluginspace::kindOf (s);
    const auto isInstalled = pluginspace::isInstalled (s, context.installedCount);

    if (! naturalKindChange)
    {
        // Outside natural mode, a family is only acted on once its gain is at rest.
        if (! capturedKindGain.isSmoothing())
        {
            const auto gain = capturedKindGain.getCurrentValue();

            // Not while an algorithmic space is selected: the hand-off then waits for that space,
            // and a reset would withdraw a publication that arrived during this block.
            if (gain >= fullGain && ! handoffResetDone && kind != FenzoSpaceKind::algorithmic)
            {
                handoff.reset();
                handoffResetDone = true;
            }

            if (gain <= audibleGain)
                captured.suspendAll();
        }

        if (! installedKindGain.isSmoothing())
        {
            const auto gain = installedKindGain.getCurrentValue();

            // The hand-off reset and the captured suspension happen once, on the block where the
            // installed pack becomes fully in. installedFullyIn then blocks a repeat.
            if (gain >= fullGain && isInstalled && ! installedFullyIn)
            {
                handoff.reset();
                handoffResetDone = true;
                captured.suspendAll();
                installedFullyIn = true;
            }

            // The installed runtime is suspended only when its share is silent and no valid
            // installed space is selected.
            if (gain <= audibleGain && ! isInstalled && ! runtimeSuspended)
            {
                installed.suspendAll();
                runtimeSuspended = true;
            }
        }

        return;
    }

    // In natural mode, the hand-off is reset when algorithmic is neither current, selected nor
    // ringing; handoffResetDone limits this to once until the hand-off renders again.
    if (currentKind != FenzoSpaceKind::algorithmic && kind != FenzoSpaceKind::algorithmic
        && ! kindTails[index (FenzoSpaceKind::algorithmic)].isActive() && ! handoffResetDone)
    {
        handoff.reset();
        handoffResetDone = true;
    }

    if (currentKind != FenzoSpaceKind::captured && kind != FenzoSpaceKind::captured
        && ! kindTails[index (FenzoSpaceKind::captured)].isActive())
        captured.suspendAll();

    if (currentKind != FenzoSpaceKind::installed && ! isInstalled
        && ! kindTails[index (FenzoSpaceKind::installed)].isActive())
    {
        installed.suspendAll();
        runtimeSuspended = true;
    }

    const auto anyTail = kindTails[0].isActive() || kindTails[1].isActive() || kindTails[2].isActive();

    if (! context.preserveTails && ! anyTail)
    {
        // Leaving natural mode, the gains jump to match the current kind so the crossfade gives
        // the same mix. For example, current captured gives a captured gain of 1 and an installed
        // gain of 0, so the captured share is sin(pi/2) = 1.
        jumpRamp (capturedKindGain, currentKind == FenzoSpaceKind::captured ? 1.0f : 0.0f);
        jumpRamp (installedKindGain, currentKind == FenzoSpaceKind::installed ? 1.0f : 0.0f);
        installedFullyIn = currentKind == FenzoSpaceKind::installed;
        naturalKindChange = false;
    }
}

} // namespace rfenzo
