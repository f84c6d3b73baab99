// The processor's edit history, A/B comparison slots and favourites.

#include "processor/PluginProcessor.h"

#include <cmath>

namespace rfenzo
{
namespace
{
// Position of the Bypass parameter among parameterIds, after the eight macros at 0 to 7 and the
// two cuts at 8 and 9, matching the order createParameters adds them.
constexpr std::size_t historyBypassIndex = 10;

// A NaN or infinite stored value becomes 0 instead of being clamped, so a captured state holds
// only numbers in 0..1 that compare sensibly.
float historyUnitOrZero (float value) noexcept
{
    return std::isfinite (value) ? juce::jlimit (0.0f, 1.0f, value) : 0.0f;
}
} // namespace

//==============================================================================
RFenzoAudioProcessor::UiState RFenzoAudioProcessor::captureUiState() const
{
    UiState state;

    for (std::size_t i = 0; i < state.parameters.size(); ++i)
    {
        const auto* value = parameterValues[i];
        // A slot with no value pointer is recorded as 0 rather than being skipped, so every
        // captured state has all parameters filled.
        state.parameters[i] = value != nullptr ? historyUnitOrZero (value->load()) : 0.0f;
    }

    state.space = juce::jlimit (0, pluginSpaceCount() - 1, selectedSpace.load());
    // Any positive slot number is treated as slot B (1), so the state only ever holds 0 or 1.
    state.comparisonSlot = activeComparisonSlot.load() > 0 ? 1 : 0;
    state.bypassed = readParameter ((int) historyBypassIndex, 0.0f) >= 0.5f;
    // While a pack must be downloaded, the state is marked not restorable, and commitUiEdit then
    // refuses to record it as an undo step.
    state.restorable = ! downloadRequired.load();
    return state;
}

bool RFenzoAudioProcessor::uiStatesDiffer (const UiState& a, const UiState& b) noexcept
{
    // Space, slot and bypass must match exactly; parameters may differ by up to 1e-6, so rounding
    // noise from a host round trip is not taken for an edit.
    if (a.space != b.space || a.comparisonSlot != b.comparisonSlot || a.bypassed != b.bypassed)
        return true;

    for (std::size_t i = 0; i < a.parameters.size(); ++i)
        if (std::abs (a.parameters[i] - b.parameters[i]) > 1.0e-6f)
            return true;

    return false;
}

void RFenzoAudioProcessor::setParameterAsGesture (std::size_t parameterIndex, float value)
{
    if (auto* parameter = parameters.getParameter (parameterIds[parameterIndex]))
    {
        // Each value is set inside its own begin/end gesture pair, so the host records a complete
        // automation gesture for every parameter that is applied.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (value);
        parameter->endChangeGesture();
    }
}

void RFenzoAudioProcessor::applyComparisonState (const ComparisonState& state)
{
    for (std::size_t i = 0; i < state.parameters.size(); ++i)
        setParameterAsGesture (i, juce::jlimit (0.0f, 1.0f, state.parameters[i]));

    // Only the parameters and the space are applied; bypass and the active slot are left as they
    // are, unlike applyUiState.
    requestSpaceInternal (indexFromPluginSpace (juce::jlimit (0, pluginSpaceCount() - 1, state.space)), false);
}

void RFenzoAudioProcessor::applyUiState (const UiState& state)
{
    for (std::size_t i = 0; i < state.parameters.size(); ++i)
        setParameterAsGesture (i, juce::jlimit (0.0f, 1.0f, state.parameters[i]));

    setParameterAsGesture (historyBypassIndex, state.bypassed ? 1.0f : 0.0f);
    activeComparisonSlot = state.comparisonSlot > 0 ? 1 : 0;
    requestSpaceInternal (indexFromPluginSpace (juce::jlimit (0, pluginSpaceCount() - 1, state.space)), false);
}

//==============================================================================
void RFenzoAudioProcessor::commitUiEdit (const UiState& before)
{
    // Nothing is recorded unless the state before the edit was restorable and the present state
    // actually differs from it.
    if (! before.restorable || ! uiStatesDiffer (before, captureUiState()))
        return;

    const std::lock_guard lock (historyLock);

    // At the bound, the oldest step is dropped first, so the stack never grows past
    // maximumUndoSteps.
    if (undoStack.size() >= maximumUndoSteps)
        undoStack.erase (undoStack.begin());

    undoStack.push_back (before);
    // A new edit ends any redo branch.
    redoStack.clear();
    undoAvailable = true;
    redoAvailable = false;
}

void RFenzoAudioProcessor::beginUiParameterEdit()
{
    const auto present = captureUiState();
    const std::lock_guard lock (historyLock);
    gestureStart = present;
}

void RFenzoAudioProcessor::endUiParameterEdit()
{
    std::optional<UiState> start;

    {
        const std::lock_guard lock (historyLock);
        // Taking the start out clears it, so an end without a matching begin commits nothing; the
        // commit runs after the lock is released because commitUiEdit takes historyLock itself.
        start = std::exchange (gestureStart, std::nullopt);
    }

    if (start.has_value())
        commitUiEdit (*start);
}

bool RFenzoAudioProcessor::stepThroughHistory (bool backwards)
{
    const auto present = captureUiState();
    UiState target;

    {
        const std::lock_guard lock (historyLock);
        auto& from = backwards ? undoStack : redoStack;
        auto& to = backwards ? redoStack : undoStack;

        if (from.empty())
            return false;

        target = from.back();
        from.pop_back();
        // The present state goes onto the opposite stack, so an undo followed by a redo returns to
        // where it started.
        to.push_back (present);
        undoAvailable = ! undoStack.empty();
        redoAvailable = ! redoStack.empty();
        // A gesture that was in progress loses its start, so its end does not commit an edit
        // against a state that no longer applies.
        gestureStart.reset();
    }

    // Applied outside the lock; applyUiState goes through host notifications and the space
    // request.
    applyUiState (target);
    return true;
}

bool RFenzoAudioProcessor::undoUiEdit()
{
    return stepThroughHistory (true);
}

bool RFenzoAudioProcessor::redoUiEdit()
{
    return stepThroughHistory (false);
}

//==============================================================================
void RFenzoAudioProcessor::selectComparisonSlotFromUi (int slot)
{
    const auto requested = slot > 0 ? 1 : 0;
    const auto present = captureUiState();
    std::optional<ComparisonState> target;
    auto recordsEdit = false;

    {
        const std::lock_guard lock (historyLock);
        const auto active = activeComparisonSlot.load();

        // Choosing the slot that is already active does nothing.
        if (requested == active)
            return;

        auto& requestedSlot = comparisonSlots[(std::size_t) requested];
        auto& activeSlot = comparisonSlots[(std::size_t) active];

        if (restoredTree.has_value())
        {
            // A state waiting for its pack leaves only for a slot that holds a real setting.
            if (! requestedSlot.valid)
                return;

            restoredTree.reset();
            target = requestedSlot;
        }
        else if (requestedSlot.valid && slotReceiptTrees[(std::size_t) active].has_value())
        {
            target = requestedSlot;
        }
        else if (! requestedSlot.valid && (slotReceiptTrees[0].has_value() || slotReceiptTrees[1].has_value()))
        {
            return;
        }
        else
        {
            // Normal switch: the present state is saved into the slot being left, and an empty
            // target receives a copy, so the first switch from A to B makes B equal A.
            activeSlot = { present.parameters, present.space, true };

            if (! requestedSlot.valid)
                requestedSlot = activeSlot;

            target = requestedSlot;
            recordsEdit = true;
        }

        activeComparisonSlot = requested;
    }

    applyComparisonState (*target);

    // Only the normal switch is recorded; the present state differs from the newly applied one at
    // least by its slot number, so the step is kept.
    if (recordsEdit)
        commitUiEdit (present);
}

void RFenzoAudioProcessor::setBypassedFromUi (bool shouldBeBypassed)
{
    const auto before = captureUiState();
    setParameterAsGesture (historyBypassIndex, shouldBeBypassed ? 1.0f : 0.0f);
    commitUiEdit (before);
}

void RFenzoAudioProcessor::resetSpaceFromUi()
{
    // The authored parameters cannot be applied while the space's pack is missing.
    if (downloadRequired.load())
        return;

    const auto before = captureUiState();
    applyAuthoredParameters();
    commitUiEdit (before);
}

void RFenzoAudioProcessor::resetComparisonAndHistoryFromCurrentState()
{
    const auto present = captureUiState();
    const std::lock_guard lock (historyLock);

    // Both slots become copies of the present state, and every pending receipt, undo step, redo
    // step and gesture start is discarded.
    for (auto& slot : comparisonSlots)
        slot = { present.parameters, present.space, true };

    for (auto& tree : slotReceiptTrees)
        tree.reset();

    undoStack.clear();
    redoStack.clear();
    gestureStart.reset();
    activeComparisonSlot = 0;
    undoAvailable = false;
    redoAvailable = false;
}

//==============================================================================
void RFenzoAudioProcessor::setSpaceFavorite (FenzoPluginSpace space, bool favourite)
{
    // Favourites are stored by stable space id, not by index, so they survive changes in space
    // order.
    const auto id = stableSpaceIdForIndex (indexFromPluginSpace (space));
    auto changed = false;

    {
        const std::lock_guard lock (historyLock);

        if (! favourite)
        {
            changed = favourites.contains (id);
            favourites.removeString (id);
        }
        else if (! favourites.contains (id))
        {
            // At the bound, the oldest favourite of a space that is not here makes room.
            if (favourites.size() >= statechunk::maximumFavourites)
            {
                // Favourites are appended in order, so the first one whose id matches no current
                // space index is the oldest absent one.
                for (int i = 0; i < favourites.size(); ++i)
                {
                    auto present = false;

                    for (FenzoPluginSpace index = 0; index < pluginSpaceCount() && ! present; ++index)
                        present = stableSpaceIdForIndex (index) == favourites[i];

                    if (! present)
                    {
                        favourites.remove (i);
                        break;
                    }
                }
            }

            // When every stored favourite belongs to a present space, nothing was removed and the
            // new favourite is not added.
            if (favourites.size() < statechunk::maximumFavourites)
            {
                favourites.add (id);
                changed = true;
            }
        }
    }

    if (changed)
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

std::vector<FenzoPluginSpace> RFenzoAudioProcessor::getFavoriteSpaces() const
{
    std::vector<FenzoPluginSpace> spaces;
    const std::lock_guard lock (historyLock);

    // Spaces come back in index order, not in the order they were favourited; ids of spaces not
    // present are left out.
    for (FenzoPluginSpace index = 0; index < pluginSpaceCount(); ++index)
        if (favourites.contains (stableSpaceIdForIndex (index)))
            spaces.push_back (pluginSpaceFromIndex (index));

    return spaces;
}

} // namespace rfenzo
