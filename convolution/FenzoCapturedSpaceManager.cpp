/*
 * Hosts one convolution renderer per captured-space descriptor and mixes them into one stereo
 * output. A switch between spaces runs either as an equal-power crossfade or as a natural
 * hand-off, where the outgoing space rings out under a tail envelope. prepare builds every slot up
 * front. The setters only store the requested space, macros and audibility, many of them in
 * atomics, and processBlock reads them once per block: updateSelection sets gain targets,
 * updateRenderingFlags decides which slots render, renderSlots fills each slot's scratch buffer,
 * and a mix step combines them. Slots that fall silent have their renderer suspended.
 */
#include "convolution/FenzoCapturedSpaceManager.h"

#include <cmath>
#include <new>

namespace rfenzo
{
namespace
{
// At 48 kHz these give a 24000-sample crossfade ramp and a 960-sample short ramp.
constexpr double crossfadeSeconds = 0.5;
constexpr double shortRampSeconds = 0.02;
constexpr double naturalRingSeconds = 12.0;
// The gain below which a slot counts as silent.
constexpr float audibleThreshold = 1.0e-5f;

bool hasBytes (const FenzoCapturedSpaceRoute& route) noexcept
{
    return route.bytes != nullptr && route.size > 0;
}

// A true-stereo space needs exactly four routes, each with bytes. Every other kind needs exactly
// one route with bytes.
bool hasRoutesForKind (const FenzoCapturedSpaceDescriptor& descriptor) noexcept
{
    if (descriptor.kind == FenzoCapturedSpaceDescriptor::trueStereoKind)
        return descriptor.routeCount == 4
            && hasBytes (descriptor.routes[0]) && hasBytes (descriptor.routes[1])
            && hasBytes (descriptor.routes[2]) && hasBytes (descriptor.routes[3]);

    return descriptor.routeCount == 1 && hasBytes (descriptor.routes[0]);
}

// Folds the descriptor's wet gain into the macro gain. For example, a macro gain of 1.0 on the
// plate (2.25) gives 2.25. A non-finite or negative descriptor gain, or a non-finite macro gain,
// leaves the macros unchanged.
FenzoTrueStereoParameters withDescriptorWetGain (const FenzoCapturedSpaceDescriptor& descriptor,
                                                FenzoTrueStereoParameters macros) noexcept
{
    if (std::isfinite (descriptor.wetGain) && descriptor.wetGain >= 0.0f && std::isfinite (macros.wetGain))
        macros.wetGain *= descriptor.wetGain;

    return macros;
}

// Descriptor-level checks, done before any renderer is built so a bad table costs nothing.
bool isUsableDescriptorSet (std::span<const FenzoCapturedSpaceDescriptor> descriptors) noexcept
{
    // The set is accepted only with exactly one mono-to-stereo descriptor; zero or two fail.
    int monoToStereoCount = 0;

    for (size_t i = 0; i < descriptors.size(); ++i)
    {
        const auto& descriptor = descriptors[i];

        // Each entry is compared with every earlier one, so a duplicated plug-in index fails on
        // its second occurrence.
        for (size_t j = 0; j < i; ++j)
            if (descriptors[j].pluginIndex == descriptor.pluginIndex)
                return false;

        if (descriptor.kind != FenzoCapturedSpaceDescriptor::monoToStereoKind
            && descriptor.kind != FenzoCapturedSpaceDescriptor::trueStereoKind)
            return false;

        if (! hasRoutesForKind (descriptor))
            return false;

        if (descriptor.kind == FenzoCapturedSpaceDescriptor::monoToStereoKind && ++monoToStereoCount > 1)
            return false;
    }

    return monoToStereoCount == 1;
}
} // namespace

FenzoCapturedSpaceManager::FenzoCapturedSpaceManager() = default;

// Releases every slot and renderer before the members go.
FenzoCapturedSpaceManager::~FenzoCapturedSpaceManager()
{
    shutdown();
}

//==============================================================================
bool FenzoCapturedSpaceManager::prepare (double newSampleRate, int newMaximumBlockSize, std::int32_t selectedSpace,
                                         const FenzoCapturedSpaceParameters& macros)
{
    // The overload for the built-in catalog.
    return prepare (newSampleRate, newMaximumBlockSize, capturedSpaceCatalog(), selectedSpace, macros);
}

bool FenzoCapturedSpaceManager::prepare (double newSampleRate, int newMaximumBlockSize,
                                         std::span<const FenzoCapturedSpaceDescriptor> descriptors,
                                         std::int32_t selectedSpace, const FenzoCapturedSpaceParameters& macros)
{
    // Starts from the unprepared state, so any failure below leaves the manager unprepared, with
    // no slots.
    shutdown();

    // Blocks of zero samples, rates below 8000 Hz or NaN rates, and empty tables are refused
    // before anything is allocated.
    if (newMaximumBlockSize < 1 || ! std::isfinite (newSampleRate) || newSampleRate < 8000.0 || descriptors.empty())
        return false;

    sampleRate = newSampleRate;
    maximumBlockSize = newMaximumBlockSize;
    // Ramp lengths are floored to whole samples. For example, at 44.1 kHz these are 22050 and 882
    // samples.
    crossfadeRampSamples = (int) std::floor (crossfadeSeconds * sampleRate);
    shortRampSamples = (int) std::floor (shortRampSeconds * sampleRate);

    // Allocation failures while building slots or the mix buffer are caught here and end in
    // shutdown and false.
    try
    {
        if (! prepareSlots (descriptors, macros))
        {
            shutdown();
            return false;
        }

        mixBuffer.setSize (2, maximumBlockSize);
        mixBuffer.clear();
    }
    catch (const std::bad_alloc&)
    {
        shutdown();
        return false;
    }

    // Applied only after every slot exists, because the selection indexes into slots.
    applyInitialSelection (selectedSpace);
    requestedMacros = macros;
    // Set last; processBlock does nothing until this is true.
    prepared = true;
    return true;
}

// Each slot is pushed before it is prepared. A renderer that fails to prepare therefore still sits
// in slots, and the caller's shutdown clears it.
bool FenzoCapturedSpaceManager::prepareSlots (std::span<const FenzoCapturedSpaceDescriptor> descriptors,
                                              const FenzoCapturedSpaceParameters& macros)
{
    if (! isUsableDescriptorSet (descriptors))
        return false;

    // Reserving keeps push_back from reallocating while earlier slots are held by unique_ptr.
    slots.reserve (descriptors.size());

    for (const auto& descriptor : descriptors)
    {
        auto slot = std::make_unique<Slot>();
        slot->descriptor = descriptor;
        slots.push_back (std::move (slot));

        if (! prepareSlot (*slots.back(), macros))
            return false;
    }

    return true;
}

// Every slot starts silent, suspended and on the long crossfade ramp. applyInitialSelection raises
// the chosen slot afterwards.
bool FenzoCapturedSpaceManager::prepareSlot (Slot& slot, const FenzoCapturedSpaceParameters& macros)
{
    slot.scratch.setSize (2, maximumBlockSize);
    slot.scratch.clear();
    slot.gain.reset (crossfadeRampSamples);
    slot.gain.setCurrentAndTargetValue (0.0f);
    slot.mixGain = 0.0f;
    slot.shortRamp = false;
    slot.audible = false;
    slot.suspended = true;

    const auto& descriptor = slot.descriptor;

    if (descriptor.kind == FenzoCapturedSpaceDescriptor::trueStereoKind)
    {
        // Non-owning views of the descriptor's route bytes, in route order.
        FenzoTrueStereoEncodedIrSet routes;

        for (size_t r = 0; r < routes.size(); ++r)
            routes[r] = { descriptor.routes[r].bytes, descriptor.routes[r].size };

        slot.trueStereo = std::make_unique<FenzoTrueStereoConvolution>();
        // The true-stereo renderer receives macros with the descriptor's wet gain folded in. The
        // signature renderer below receives its macros unchanged.
        return slot.trueStereo->prepare (sampleRate, maximumBlockSize, routes, withDescriptorWetGain (descriptor, macros.trueStereo));
    }

    slot.signature = std::make_unique<FenzoSignatureConvolution>();
    return slot.signature->prepare (sampleRate, maximumBlockSize, descriptor.routes[0].bytes, descriptor.routes[0].size,
                                    macros.signature);
}

// Sets a start state with no fades: the chosen slot sounds at full gain and all others are silent.
// A plug-in index that matches no slot falls back to slot 0.
void FenzoCapturedSpaceManager::applyInitialSelection (std::int32_t selectedSpace)
{
    const auto found = findSlotForPluginSpace (selectedSpace);
    selectedSlot = found >= 0 ? found : 0;

    for (int i = 0; i < (int) slots.size(); ++i)
    {
        auto& slot = *slots[(size_t) i];

        if (i == selectedSlot)
            soundAtFullGain (slot);
        else
            silenceSlot (slot);
    }

    // Stores the index actually chosen, so resolveSelectedSlot agrees with selectedSlot from the
    // first block on.
    requestedSpace = slots[(size_t) selectedSlot]->descriptor.pluginIndex;
    familyAudible = true;
    // Nothing is pending, because the gains are already final.
    immediatePending = false;
    familySuspended = false;
    wasAudible = true;
}

// Also called by prepare and the destructor. prepared is cleared before slots go, and
// immediatePending and familySuspended are left true, so the next selection after a prepare starts
// without fades.
void FenzoCapturedSpaceManager::shutdown()
{
    tailSlot = -1;
    tailEnvelope.cancel();
    prepared = false;
    slots.clear();
    mixBuffer.setSize (0, 0);
    selectedSlot = -1;
    sampleRate = 0.0;
    maximumBlockSize = 0;
    requestedSpace = -1;
    familyAudible = false;
    immediatePending = true;
    familySuspended = true;
    wasAudible = false;
}

//==============================================================================
void FenzoCapturedSpaceManager::setParameters (const FenzoCapturedSpaceParameters& macros) noexcept
{
    // Only stored. processBlock hands these to the selected slot's renderer at the start of its
    // next block.
    requestedMacros = macros;
}

void FenzoCapturedSpaceManager::setParameters (const FenzoSignatureParameters& signature,
                                               const FenzoTrueStereoParameters& trueStereo) noexcept
{
    requestedMacros.signature = signature;
    requestedMacros.trueStereo = trueStereo;
}

// A plug-in index with no slot is ignored, leaving the previous request in place.
void FenzoCapturedSpaceManager::selectPluginSpace (std::int32_t space, bool audible) noexcept
{
    if (findSlotForPluginSpace (space) < 0)
        return;

    requestedSpace = space;
    familyAudible = audible;

    // An audible request lifts the family suspension. An inaudible one marks the switch as
    // immediate, so updateSelection applies it without a fade.
    if (audible)
        familySuspended = false;
    else
        immediatePending = true;
}

void FenzoCapturedSpaceManager::selectSlot (int slotIndex, bool audible) noexcept
{
    if (isValidSlot (slotIndex))
        selectPluginSpace (slots[(size_t) slotIndex]->descriptor.pluginIndex, audible);
}

// exchange reveals the off-to-on edge. Turning the family on from off makes the next block jump
// the selected slot straight to full gain, and turning it off makes any pending switch immediate.
void FenzoCapturedSpaceManager::setCapturedFamilyAudible (bool audible) noexcept
{
    const auto wasFamilyAudible = familyAudible.exchange (audible);

    if (audible && ! wasFamilyAudible)
    {
        familySuspended = false;
        immediatePending = true;
    }
    else if (! audible)
    {
        immediatePending = true;
    }
}

//==============================================================================
int FenzoCapturedSpaceManager::resolveSelectedSlot() const noexcept
{
    // Precedence: the requested space if a slot has it, then the current selection if valid, then
    // slot 0. The result is -1 only when there are no slots.
    if (slots.empty())
        return -1;

    const auto requested = findSlotForPluginSpace (requestedSpace.load());

    if (requested >= 0)
        return requested;

    return isValidSlot (selectedSlot) ? selectedSlot : 0;
}

// Runs once per block at the start of processBlock and turns the requested state into gain
// targets.
void FenzoCapturedSpaceManager::updateSelection() noexcept
{
    const auto target = resolveSelectedSlot();
    const auto audible = familyAudible.load();

    // With the family off and suspended, the selection is only recorded and every slot stays
    // silent. The pending flag is dropped, since setCapturedFamilyAudible raises it again on
    // resume.
    if (! audible && familySuspended.load())
    {
        selectedSlot = target;

        for (auto& slot : slots)
            silenceSlot (*slot);

        wasAudible = false;
        immediatePending = false;
        return;
    }

    // Consumes the flag, so each request for an immediate switch acts in one block only.
    const auto immediate = immediatePending.exchange (false);

    // The switch is immediate while inaudible, on request, or before anything is selected.
    // Otherwise a change of target fades, and a return from inaudible (wasAudible false) jumps.
    if (! audible || immediate || selectedSlot < 0)
        setSlotTargets (target, immediate);
    else if (! wasAudible || target != selectedSlot)
        setSlotTargets (target, ! wasAudible);

    if (audible)
        familySuspended = false;

    wasAudible = audible;
}

// Takes one of four paths. An immediate switch sets gains outright. A ringing tail is shortened
// and the switch waits. Natural mode hands over to a tail. Otherwise a crossfade runs. An invalid
// target does nothing.
void FenzoCapturedSpaceManager::setSlotTargets (int target, bool immediate) noexcept
{
    if (! isValidSlot (target))
        return;

    if (immediate)
    {
        // Any ringing tail is dropped first, so its slot does not linger after the switch.
        endTail();
        selectedSlot = target;

        for (int i = 0; i < (int) slots.size(); ++i)
        {
            auto& slot = *slots[(size_t) i];
            // Restores the long ramp, so the next non-immediate switch fades over the full
            // crossfade.
            setRampLength (slot, false);

            if (i == target)
                soundAtFullGain (slot);
            else
                silenceSlot (slot);
        }

        return;
    }

    // A ringing tail finishes first (shortened); a later block applies the new target.
    if (tailSlot >= 0)
    {
        tailEnvelope.limitFadeSeconds (shortRampSeconds);
        return;
    }

    // The natural hand-off runs only when the option is on for this block and the target differs
    // from a valid current selection.
    if (blockNatural && isValidSlot (selectedSlot) && selectedSlot != target)
    {
        // Every other audible slot is first faded over the short ramp. The hand-off waits until
        // they are inaudible, and updateSelection calls back here each block while the target
        // still differs.
        auto othersStillSounding = false;

        for (int i = 0; i < (int) slots.size(); ++i)
        {
            auto& slot = *slots[(size_t) i];

            if (i == selectedSlot || ! slot.audible)
                continue;

            // A fade to 0 already running on the short ramp is left alone, so it is not restarted.
            const auto alreadyFading = slot.shortRamp && slot.gain.getTargetValue() <= 0.0f;

            if (! alreadyFading)
            {
                setRampLength (slot, true);
                slot.gain.setTargetValue (0.0f);
            }

            othersStillSounding = true;
        }

        if (othersStillSounding)
            return;

        auto& outgoing = *slots[(size_t) selectedSlot];
        tailSlot = selectedSlot;
        // The square root turns a gain into an amplitude, as the crossfade weights do. A gain of
        // 0.64 starts the tail at 0.8, and a gain of 1 starts it at 1.
        tailScale = std::sqrt (std::max (outgoing.gain.getCurrentValue(), 0.0f));
        // mixNatural drives the envelope per sample and ends the tail once the envelope is no
        // longer active.
        tailEnvelope.start (sampleRate, naturalRingSeconds, false);

        selectedSlot = target;
        auto& incoming = *slots[(size_t) target];
        // The incoming slot rises from 0 over the short ramp while the tail rings, for example
        // over 960 samples at 48 kHz.
        incoming.gain.setCurrentAndTargetValue (0.0f);
        setRampLength (incoming, true);
        incoming.gain.setTargetValue (1.0f);
        incoming.audible = true;
        incoming.suspended = false;
        return;
    }

    // Any slot left on the short ramp by an earlier hand-off goes back to the long one first, so
    // this crossfade takes the full 0.5 s.
    selectedSlot = target;

    for (auto& slot : slots)
        if (slot->shortRamp)
            setRampLength (*slot, false);

    for (int i = 0; i < (int) slots.size(); ++i)
    {
        auto& slot = *slots[(size_t) i];
        const auto newTarget = i == target ? 1.0f : 0.0f;

        // The new selection aims at 1 and every other slot at 0. A slot whose target is already
        // right keeps its running ramp.
        if (! juce::approximatelyEqual (slot.gain.getTargetValue(), newTarget))
            slot.gain.setTargetValue (newTarget);
    }

    // Marked audible and awake now, so renderSlots renders it this block although its gain is
    // still at its starting value.
    auto& incoming = *slots[(size_t) target];
    incoming.audible = true;
    incoming.suspended = false;
}

// Runs before and after mixing. A suspended family silences every slot. A slot that is moving or
// above the threshold renders and is woken. A slot whose target alone is above the threshold
// renders, with its suspended flag left as it is. Anything else is suspended.
void FenzoCapturedSpaceManager::updateRenderingFlags() noexcept
{
    const auto suspendedFamily = familySuspended.load();

    for (auto& slotPointer : slots)
    {
        auto& slot = *slotPointer;

        if (suspendedFamily)
        {
            slot.audible = false;
            suspendRenderer (slot);
        }
        else if (slot.gain.isSmoothing() || slot.gain.getCurrentValue() > audibleThreshold)
        {
            slot.audible = true;
            slot.suspended = false;
        }
        else if (slot.gain.getTargetValue() > audibleThreshold)
        {
            slot.audible = true;
        }
        else
        {
            slot.audible = false;
            suspendRenderer (slot);
        }
    }
}

//==============================================================================
void FenzoCapturedSpaceManager::processBlock (const float* inputLeft, const float* inputRight,
                                              float* outputLeft, float* outputRight, int numSamples) noexcept
{
    // Both outputs are cleared first, so every early return below leaves silence.
    const auto clearOutputs = [&]
    {
        if (numSamples < 1)
            return;

        for (auto* output : { outputLeft, outputRight })
            if (output != nullptr)
                juce::FloatVectorOperations::clear (output, numSamples);
    };

    clearOutputs();

    // The right output may be null (mono output), but the left may not. A block longer than the
    // prepared maximum is left silent.
    if (outputLeft == nullptr || numSamples < 1 || ! prepared.load() || numSamples > maximumBlockSize)
        return;

    // Read once, so every step in this block sees the same transition mode.
    blockNatural = naturalTransition.load (std::memory_order_relaxed);

    // The option may have gone off while a tail rings: that tail gets at most 50 ms more.
    if (! blockNatural && tailSlot >= 0)
        tailEnvelope.limitFadeSeconds (tailsOffFadeSeconds);

    // Selection comes before flags, so a slot newly targeted this block is marked to render in
    // this same block.
    updateSelection();
    updateRenderingFlags();

    if (familySuspended.load())
        return;

    // Only the selected slot gets new macros; slots fading out keep the ones they last had.
    if (isValidSlot (selectedSlot))
    {
        auto& selected = *slots[(size_t) selectedSlot];

        if (selected.signature != nullptr)
            selected.signature->setParameters (requestedMacros.signature);
        else if (selected.trueStereo != nullptr)
            selected.trueStereo->setParameters (trueStereoParametersFor (selectedSlot, requestedMacros.trueStereo));
    }

    // Rendering happens before the shortcut test, so every audible slot advances its renderer even
    // when the mix is skipped.
    renderSlots (inputLeft, inputRight, numSamples);

    // Slots that all rested wrote +0.0, which the mix at steady gains passes on as the +0.0 the
    // outputs already hold: a captured space resting in silence costs no mix.
    if (tailSlot < 0 && audibleSlotsRestAtSteadyGains())
    {
        // mixGain is updated even though no mix runs, so it still reflects each slot's steady
        // gain.
        for (auto& slot : slots)
            slot->mixGain = slot->audible ? std::max (slot->gain.getCurrentValue(), 0.0f) : 0.0f;

        updateRenderingFlags();
        return;
    }

    // Only the first numSamples of the mix buffer are cleared and used.
    mixBuffer.clear (0, numSamples);

    if (tailSlot >= 0)
        mixNatural (numSamples);
    else
        mixCrossfade (numSamples);

    const auto* mixLeft = mixBuffer.getReadPointer (0);
    const auto* mixRight = mixBuffer.getReadPointer (1);

    // With no right output, the left output gets the mono fold 0.5 × (L + R).
    if (outputRight != nullptr)
    {
        juce::FloatVectorOperations::copy (outputLeft, mixLeft, numSamples);
        juce::FloatVectorOperations::copy (outputRight, mixRight, numSamples);
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
            outputLeft[i] = 0.5f * (mixLeft[i] + mixRight[i]);
    }

    updateRenderingFlags();
}

// Fills each audible slot's scratch buffer. Only the selected slot is given the input; every other
// audible slot is passed null inputs.
void FenzoCapturedSpaceManager::renderSlots (const float* inputLeft, const float* inputRight, int numSamples) noexcept
{
    for (int i = 0; i < (int) slots.size(); ++i)
    {
        auto& slot = *slots[(size_t) i];

        if (! slot.audible)
            continue;

        const auto fed = i == selectedSlot;
        const auto* left = fed ? inputLeft : nullptr;
        const auto* right = fed ? inputRight : nullptr;
        // Kernel swaps are held on the slots that are not fed, whenever the block runs in natural
        // mode or a tail is ringing.
        const auto hold = ! fed && (blockNatural || tailSlot >= 0);
        auto* outLeft = slot.scratch.getWritePointer (0);
        auto* outRight = slot.scratch.getWritePointer (1);

        if (slot.signature != nullptr)
        {
            slot.signature->setHoldKernelSwaps (hold);
            slot.signature->setRealTimeRendering (realTimeRendering);
            slot.signature->processBlock (left, right, outLeft, outRight, numSamples);
        }
        else if (slot.trueStereo != nullptr)
        {
            slot.trueStereo->setHoldKernelSwaps (hold);
            slot.trueStereo->setRealTimeRendering (realTimeRendering);
            slot.trueStereo->processBlock (left, right, outLeft, outRight, numSamples);
        }
        else
        {
            slot.scratch.clear (0, numSamples);
        }

        // Counts the blocks each slot actually rendered; getProcessBlockCountForSlot reads this.
        slot.processedBlocks.fetch_add (1, std::memory_order_relaxed);
    }
}

// True when every audible slot reports isResting and none of their gains is smoothing. Inaudible
// slots are not checked.
bool FenzoCapturedSpaceManager::audibleSlotsRestAtSteadyGains() const noexcept
{
    for (const auto& slot : slots)
    {
        if (slot->audible && (! slot->isResting() || slot->gain.isSmoothing()))
            return false;
    }

    return true;
}

// Each sample advances the gain of every audible slot; inaudible slots keep gain 0 and their ramps
// do not move.
void FenzoCapturedSpaceManager::mixCrossfade (int numSamples) noexcept
{
    auto* mixLeft = mixBuffer.getWritePointer (0);
    auto* mixRight = mixBuffer.getWritePointer (1);

    for (int i = 0; i < numSamples; ++i)
    {
        auto gainSum = 0.0f;

        for (auto& slot : slots)
        {
            slot->mixGain = slot->audible ? std::max (slot->gain.getNextValue(), 0.0f) : 0.0f;
            gainSum += slot->mixGain;
        }

        // The mix stays at the zero it was cleared to when all gains together are below the
        // threshold.
        if (std::sqrt (gainSum) <= audibleThreshold)
            continue;

        for (auto& slot : slots)
        {
            if (slot->mixGain <= 0.0f)
                continue;

            // Weights whose squares sum to 1: equal power whatever the gains' sum.
            const auto weight = std::sqrt (slot->mixGain / gainSum);
            mixLeft[i] += weight * slot->scratch.getSample (0, i);
            mixRight[i] += weight * slot->scratch.getSample (1, i);
        }
    }
}

// Mixes the ringing tail with the incoming selection. The tail is scaled by tailScale and by an
// envelope fed with the tail's own samples. The incoming slot adds with its plain ramp gain, not
// normalised. No other slot is mixed.
void FenzoCapturedSpaceManager::mixNatural (int numSamples) noexcept
{
    auto* mixLeft = mixBuffer.getWritePointer (0);
    auto* mixRight = mixBuffer.getWritePointer (1);
    auto& tail = *slots[(size_t) tailSlot];
    const auto* tailLeft = tail.scratch.getReadPointer (0);
    const auto* tailRight = tail.scratch.getReadPointer (1);
    // No incoming slot is mixed when the selection is invalid, is the tail itself, or is not yet
    // audible.
    auto* selected = isValidSlot (selectedSlot) && selectedSlot != tailSlot && slots[(size_t) selectedSlot]->audible
                         ? slots[(size_t) selectedSlot].get() : nullptr;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto tailGain = tail.audible ? tailScale * tailEnvelope.nextGain (tailLeft[i], tailRight[i]) : 0.0f;
        mixLeft[i] = tailGain * tailLeft[i];
        mixRight[i] = tailGain * tailRight[i];

        if (selected != nullptr)
        {
            const auto gain = selected->gain.getNextValue();
            selected->mixGain = gain;
            mixLeft[i] += gain * selected->scratch.getSample (0, i);
            mixRight[i] += gain * selected->scratch.getSample (1, i);
        }
    }

    // Checked once per block, after the samples, so a finished tail is silenced before the next
    // block.
    endTailIfFinished();
}

void FenzoCapturedSpaceManager::endTailIfFinished() noexcept
{
    if (tailSlot >= 0 && ! tailEnvelope.isActive())
        endTail();
}

// Silences the tail slot and suspends its renderer, then clears the tail state; safe to call with
// no tail.
void FenzoCapturedSpaceManager::endTail() noexcept
{
    if (isValidSlot (tailSlot))
        silenceSlot (*slots[(size_t) tailSlot]);

    tailSlot = -1;
    tailEnvelope.cancel();
}

//==============================================================================
void FenzoCapturedSpaceManager::suspendAll() noexcept
{
    // Any tail is dropped even when the manager is not prepared.
    tailSlot = -1;
    tailEnvelope.cancel();

    if (! prepared.load())
        return;

    // If already suspended, only the audible flag is lowered; the slots are already silent.
    if (familySuspended.load())
    {
        familyAudible = false;
        return;
    }

    for (auto& slot : slots)
        silenceSlot (*slot);

    familySuspended = true;
    familyAudible = false;
    // The pending immediate switch makes the next audible selection start at full gain, with no
    // fade in.
    immediatePending = true;
    wasAudible = false;
}

void FenzoCapturedSpaceManager::reset() noexcept
{
    // Clears the renderers' history and restarts the gains without fades. A ringing tail is
    // dropped first.
    tailSlot = -1;
    tailEnvelope.cancel();

    if (! prepared.load())
        return;

    // Jumps straight to the requested space, so a pending crossfade is skipped.
    selectedSlot = resolveSelectedSlot();
    const auto suspendedFamily = familySuspended.load();

    for (int i = 0; i < (int) slots.size(); ++i)
    {
        auto& slot = *slots[(size_t) i];

        if (slot.signature != nullptr)
            slot.signature->reset();
        else if (slot.trueStereo != nullptr)
            slot.trueStereo->reset();

        setRampLength (slot, false);

        if (i == selectedSlot && ! suspendedFamily)
        {
            soundAtFullGain (slot);
        }
        else
        {
            // The suspended flag is cleared before silenceSlot, so suspendRenderer really suspends
            // each renderer that was just reset.
            slot.suspended = false;
            silenceSlot (slot);
        }
    }
}

//==============================================================================
void FenzoCapturedSpaceManager::soundAtFullGain (Slot& slot) noexcept
{
    // The gain is set at once with no ramp, and the slot is marked to render and awake.
    slot.gain.setCurrentAndTargetValue (1.0f);
    slot.mixGain = 1.0f;
    slot.audible = true;
    slot.suspended = false;
}

// The gain goes to zero with no ramp, and the renderer is suspended unless it already is.
void FenzoCapturedSpaceManager::silenceSlot (Slot& slot) noexcept
{
    slot.gain.setCurrentAndTargetValue (0.0f);
    slot.mixGain = 0.0f;
    slot.audible = false;
    suspendRenderer (slot);
}

void FenzoCapturedSpaceManager::suspendRenderer (Slot& slot) noexcept
{
    // The flag keeps suspend from being called twice on the same renderer.
    if (slot.suspended)
        return;

    if (slot.signature != nullptr)
        slot.signature->suspend();
    else if (slot.trueStereo != nullptr)
        slot.trueStereo->suspend();

    slot.suspended = true;
}

void FenzoCapturedSpaceManager::setRampLength (Slot& slot, bool shortRampWanted) noexcept
{
    // SmoothedValue::reset snaps to the target; keep the present gain instead, with no steps left.
    const auto current = slot.gain.getCurrentValue();
    // The length is picked by the caller's wish: 0.02 s for the natural hand-off and 0.5 s for
    // crossfades.
    slot.gain.reset (shortRampWanted ? shortRampSamples : crossfadeRampSamples);
    slot.gain.setCurrentAndTargetValue (current);
    slot.shortRamp = shortRampWanted;
}

//==============================================================================
bool FenzoCapturedSpaceManager::isTransitioning() const noexcept
{
    // A ringing tail, or any gain still moving, counts as a transition.
    if (tailSlot >= 0)
        return true;

    for (const auto& slot : slots)
        if (slot->gain.isSmoothing())
            return true;

    return false;
}

float FenzoCapturedSpaceManager::getTransitionProgress() const noexcept
{
    if (! isValidSlot (selectedSlot))
        return 0.0f;

    // The selected slot's gain, clamped to 0..1. It reads 1 once a crossfade to that slot
    // completes.
    return juce::jlimit (0.0f, 1.0f, slots[(size_t) selectedSlot]->gain.getCurrentValue());
}

std::int32_t FenzoCapturedSpaceManager::getTransitionSourcePluginSpace() const noexcept
{
    if (slots.empty())
        return -1;

    // During a natural hand-off, the source is the tail slot.
    if (isValidSlot (tailSlot))
        return slots[(size_t) tailSlot]->descriptor.pluginIndex;

    // Otherwise the source is the loudest slot other than the target and above the threshold. With
    // none, the target itself is returned.
    const auto target = isValidSlot (selectedSlot) ? selectedSlot : resolveSelectedSlot();
    auto loudest = -1;
    auto loudestGain = audibleThreshold;

    for (int i = 0; i < (int) slots.size(); ++i)
    {
        const auto current = slots[(size_t) i]->gain.getCurrentValue();

        if (i != target && current > loudestGain)
        {
            loudest = i;
            loudestGain = current;
        }
    }

    return slots[(size_t) (loudest >= 0 ? loudest : target)]->descriptor.pluginIndex;
}

//==============================================================================
int FenzoCapturedSpaceManager::findSlotForPluginSpace (std::int32_t space) const noexcept
{
    // Returns the first slot with this plug-in index; the descriptor-set check makes indices
    // unique.
    for (int i = 0; i < (int) slots.size(); ++i)
        if (slots[(size_t) i]->descriptor.pluginIndex == space)
            return i;

    return -1;
}

const FenzoCapturedSpaceManager::Slot* FenzoCapturedSpaceManager::getSlotForPluginSpace (std::int32_t space) const noexcept
{
    return getSlot (findSlotForPluginSpace (space));
}

std::int32_t FenzoCapturedSpaceManager::getSlotPluginSpaceIndex (int slotIndex) const noexcept
{
    return isValidSlot (slotIndex) ? slots[(size_t) slotIndex]->descriptor.pluginIndex : -1;
}

const FenzoCapturedSpaceManager::Slot* FenzoCapturedSpaceManager::getSlot (int slotIndex) const noexcept
{
    return isValidSlot (slotIndex) ? slots[(size_t) slotIndex].get() : nullptr;
}

FenzoTrueStereoParameters FenzoCapturedSpaceManager::trueStereoParametersFor (int slotIndex,
                                                                              const FenzoTrueStereoParameters& macros) const noexcept
{
    // The same wet-gain fold that prepareSlot used, applied to the live macros; an invalid slot
    // index gets the macros unchanged.
    return isValidSlot (slotIndex) ? withDescriptorWetGain (slots[(size_t) slotIndex]->descriptor, macros) : macros;
}

std::uint64_t FenzoCapturedSpaceManager::getProcessBlockCountForSlot (int slotIndex) const noexcept
{
    // Returns 0 for an invalid slot index, as it does for a slot that has never rendered.
    return isValidSlot (slotIndex) ? slots[(size_t) slotIndex]->processedBlocks.load() : 0;
}

std::uint64_t FenzoCapturedSpaceManager::getProcessBlockCountForPluginSpace (std::int32_t space) const noexcept
{
    return getProcessBlockCountForSlot (findSlotForPluginSpace (space));
}

} // namespace rfenzo
