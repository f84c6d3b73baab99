// The host state chunk: writing, the checks of reading, migration of older versions and the
// waiting state for a restored installed space that is not installed here.

#include "processor/PluginProcessor.h"

#include "engine/ResponseProfileValidation.h"

namespace rfenzo
{
namespace
{
using namespace statechunk;

// A restored tree of any other type is rejected after the version checks.
const juce::Identifier stateType ("RFENZO_STATE");
// Index 0 is slot A and 1 is slot B; slot B's space is stored as "abBSpace", and its parameters as
// "abB0", "abB1" and so on.
const juce::StringArray slotPrefixes { "abA", "abB" };
// Stands for an absent selection or slot space, and is what findSavedSpace returns when no space
// matches.
constexpr int missingValue = -1;

/** Version and hash of the built-in profile behind a built-in space. */
struct Fingerprint
{
    std::uint32_t version = 0;
    std::uint64_t hash = 0;
};

// Captured spaces carry their version and hash in their descriptor; every other built-in space
// hashes its response profile canonically.
Fingerprint builtInFingerprint (FenzoPluginSpace space)
{
    if (const auto* descriptor = findCapturedSpaceByPluginIndex (space))
        return { descriptor->profileVersion, descriptor->profileHash };

    const auto& profile = getResponseProfile (pluginspace::toResponseSpace (space));
    return { profile.profileVersion, cathedralProfileCanonicalHash (profile) };
}

void writeFingerprint (juce::ValueTree& tree, FenzoPluginSpace space)
{
    const auto fingerprint = builtInFingerprint (space);
    tree.setProperty ("profileVersion", static_cast<juce::int64> (fingerprint.version), nullptr);
    // The 64-bit hash is split into two 32-bit halves; hash 0x0000000500000007 is stored as Lo 7
    // and Hi 5.
    tree.setProperty ("profileHashLo", static_cast<juce::int64> (fingerprint.hash & 0xffffffffu), nullptr);
    tree.setProperty ("profileHashHi", static_cast<juce::int64> (fingerprint.hash >> 32), nullptr);
}

// Used for installed spaces, which are identified by their receipt instead, so a fingerprint left
// from an earlier selection does not linger.
void removeFingerprint (juce::ValueTree& tree)
{
    for (const auto* key : { "profileVersion", "profileHashLo", "profileHashHi" })
        tree.removeProperty (key, nullptr);
}

/** 0 missing or unreadable, 1 the same profile, 2 another version or hash of it. */
int classifyFingerprint (const juce::ValueTree& tree, FenzoPluginSpace space)
{
    std::uint32_t version = 0, low = 0, high = 0;

    // Any of the three properties being absent or not a 32-bit unsigned value makes the result 0.
    if (! readUint32 (tree.getProperty ("profileVersion"), version) || ! readUint32 (tree.getProperty ("profileHashLo"), low)
        || ! readUint32 (tree.getProperty ("profileHashHi"), high))
        return 0;

    const auto expected = builtInFingerprint (space);
    // Reverses the split made by writeFingerprint.
    const auto hash = static_cast<std::uint64_t> (low) | (static_cast<std::uint64_t> (high) << 32);
    return version == expected.version && hash == expected.hash ? 1 : 2;
}

/** A property that must be an integer when present: its value, the default when absent, nothing
    when present but malformed. */
std::optional<int> readIntegerOr (const juce::ValueTree& tree, const juce::Identifier& key, int defaultValue)
{
    // Keeps "absent" apart from "malformed", so an older chunk without the key is accepted while a
    // broken value rejects the chunk.
    return tree.hasProperty (key) ? readInteger (tree.getProperty (key)) : std::optional<int> (defaultValue);
}

// Compares the text form, so both the integer 1 and the string "1" pass and every other value
// fails.
bool isControlSemantics (const juce::var& value)
{
    const auto text = value.toString();
    return text == "1" || text == "2";
}

/** The A/B slots as read and checked from a chunk. */
struct CheckedSlots
{
    std::array<RFenzoAudioProcessor::ComparisonState, 2> slots;
    // Set only for a slot whose installed pack is not installed here; it holds a copy of the whole
    // chunk, so the slot's saved properties can be written back unchanged.
    std::array<std::optional<juce::ValueTree>, 2> receiptTrees;
    int active = 0;
    // True when the chunk has "abActive"; without it the slots are left unused.
    bool present = false;
};
} // namespace

//==============================================================================
void RFenzoAudioProcessor::writeExperienceState (juce::ValueTree& tree) const
{
    tree.setProperty ("stateVersion", currentVersion, nullptr);
    tree.setProperty ("fenzoControlSemantics", controlSemantics, nullptr);
    tree.setProperty ("fenzoMixLocked", mixLocked.load(), nullptr);
    tree.setProperty ("fenzoReduceMotion", reduceMotion.load(), nullptr);
    tree.setProperty ("fenzoPreserveTails", preserveTails.load(), nullptr);

    // The favourites list is guarded by historyLock; the options above are atomics written without
    // it.
    const std::lock_guard lock (historyLock);
    tree.setProperty ("fenzoFavorites", favourites.joinIntoString ("\n"), nullptr);
}

void RFenzoAudioProcessor::restoreExperienceState (const juce::ValueTree& tree)
{
    // Absent options restore as false.
    mixLocked = static_cast<bool> (tree.getProperty ("fenzoMixLocked", false));
    reduceMotion = static_cast<bool> (tree.getProperty ("fenzoReduceMotion", false));
    preserveTails = static_cast<bool> (tree.getProperty ("fenzoPreserveTails", false));

    // Parsed before the lock is taken, so the lock covers only the move.
    auto restored = favouritesFromText (tree.getProperty ("fenzoFavorites").toString());
    const std::lock_guard lock (historyLock);
    favourites = std::move (restored);
}

void RFenzoAudioProcessor::writeSelectedSpace (juce::ValueTree& tree, FenzoPluginSpace space) const
{
    tree.setProperty ("selectedSpace", space, nullptr);
    tree.setProperty ("selectedSpaceId", stableSpaceIdForIndex (space), nullptr);
    tree.setProperty ("stateVersion", currentVersion, nullptr);
    writeInstalledSpaceReceipt (tree, "selected", installedManifestForPluginIndex (space));

    // Non-installed spaces get a version and hash that restore classifies; installed ones rely on
    // the receipt written above.
    if (isInstalledSpaceIndex (space))
        removeFingerprint (tree);
    else
        writeFingerprint (tree, space);

    writeCapturedAssetSnapshot (tree, space, "capturedAssetVersion", "capturedContentSha256");
}

void RFenzoAudioProcessor::writeComparisonSpaceSnapshot (juce::ValueTree& tree, const juce::String& prefix,
                                                         FenzoPluginSpace space) const
{
    // Also clears any installed receipt under this prefix, so a slot now on a built-in space does
    // not keep an installed pack's receipt.
    tree.setProperty (prefix + "SpaceId", stableSpaceIdForIndex (space), nullptr);
    writeCapturedAssetSnapshot (tree, space, prefix + "AssetVersion", prefix + "ContentSha256");
    clearInstalledSpaceReceipt (tree, prefix);
}

void RFenzoAudioProcessor::writeComparisonSlots (juce::ValueTree& tree) const
{
    // Restore treats the presence of this property as the presence of slot data.
    tree.setProperty ("abActive", activeComparisonSlot.load(), nullptr);

    for (int i = 0; i < 2; ++i)
    {
        const auto& prefix = slotPrefixes[i];
        const auto& slot = comparisonSlots[(std::size_t) i];
        tree.setProperty (prefix + "Valid", slot.valid, nullptr);
        tree.setProperty (prefix + "ControlSemantics", controlSemantics, nullptr);
        tree.setProperty (prefix + "Space", slot.space, nullptr);

        if (const auto* manifest = installedManifestForPluginIndex (slot.space))
        {
            tree.setProperty (prefix + "SpaceId", manifest->spaceId, nullptr);
            writeInstalledSpaceReceipt (tree, prefix, manifest);
            // Asset snapshots belong only to non-installed spaces, so any left from a previous
            // slot space are removed.
            tree.removeProperty (prefix + "AssetVersion", nullptr);
            tree.removeProperty (prefix + "ContentSha256", nullptr);
        }
        else
        {
            writeComparisonSpaceSnapshot (tree, prefix, pluginSpaceFromIndex (slot.space));
        }

        // Values are stored as doubles under the prefix plus the parameter index, for example
        // "abA3".
        for (std::size_t v = 0; v < slot.parameters.size(); ++v)
            tree.setProperty (prefix + juce::String ((int) v), (double) slot.parameters[v], nullptr);

        // A slot whose pack is missing here is saved again the way it came.
        if (const auto& stored = slotReceiptTrees[(std::size_t) i]; ! slot.valid && stored.has_value())
            for (int p = 0; p < stored->getNumProperties(); ++p)
                if (const auto name = stored->getPropertyName (p); name.toString().startsWith (prefix) && name != juce::Identifier ("abActive"))
                    tree.setProperty (name, stored->getProperty (name), nullptr);

        // Written again after the copied properties, so a control-semantics value copied from the
        // stored chunk is replaced by the current one.
        tree.setProperty (prefix + "ControlSemantics", controlSemantics, nullptr);
    }
}

//==============================================================================
void RFenzoAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Serialises saving with restoreStateInformation, which takes the same lock.
    const std::lock_guard lock (stateLock);

    // The current parameter values form the base of the chunk.
    auto tree = parameters.copyState();
    writeExperienceState (tree);

    // True only while a restored chunk waits for its missing installed pack; the chunk is then
    // echoed back rather than rebuilt.
    const auto waiting = [&]
    {
        const std::lock_guard history (historyLock);

        if (! downloadRequired.load() || ! restoredTree.has_value())
            return false;

        // The saved selection, receipts and slots go out again unchanged, with today's values and options.
        for (int p = 0; p < restoredTree->getNumProperties(); ++p)
        {
            const auto name = restoredTree->getPropertyName (p);

            // Options named "fenzo…" and the state version were already written from current
            // values, so only the saved selection, receipts and slots are copied.
            if (! name.toString().startsWith ("fenzo") && name != juce::Identifier ("stateVersion"))
                tree.setProperty (name, restoredTree->getProperty (name), nullptr);
        }

        tree.setProperty ("abAControlSemantics", controlSemantics, nullptr);
        tree.setProperty ("abBControlSemantics", controlSemantics, nullptr);
        return true;
    }();

    // The normal path: selection and slots are written from the live state.
    if (! waiting)
    {
        writeSelectedSpace (tree, pluginSpaceFromIndex (selectedSpace.load()));
        const auto present = captureUiState();

        const std::lock_guard history (historyLock);
        const auto active = (std::size_t) activeComparisonSlot.load();

        // The active slot takes the present values unless it is held for a missing pack, which
        // keeps its stored contents.
        if (! slotReceiptTrees[active].has_value())
            comparisonSlots[active] = { present.parameters, present.space, true };

        writeComparisonSlots (tree);
    }

    // If no XML is produced, destData is left untouched.
    if (auto xml = tree.createXml())
        copyXmlToBinary (*xml, destData);
}

void RFenzoAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A host restore also resets undo and redo history.
    restoreStateInformation (data, sizeInBytes, true);
}

// Looks for a space whose stable id matches the saved one. An installed candidate must match the
// saved receipt, and a non-installed candidate is accepted only when no valid receipt was saved.
// The first match wins; with none the result is -1.
FenzoPluginSpace RFenzoAudioProcessor::findSavedSpace (const juce::ValueTree& tree, const juce::String& idKey,
                                                       const juce::String& receiptPrefix) const
{
    const auto id = tree.getProperty (idKey).toString();
    const auto receipt = readInstalledSpaceReceipt (tree, receiptPrefix);

    for (FenzoPluginSpace n = 0; n < pluginSpaceCount(); ++n)
    {
        if (stableSpaceIdForIndex (n) != id)
            continue;

        if (const auto* manifest = installedManifestForPluginIndex (n))
        {
            // A receipt mismatch moves on to the next candidate with the same id.
            if (receipt.matches (*manifest))
                return n;
        }
        else if (! receipt.valid)
        {
            return n;
        }
    }

    return missingValue;
}

void RFenzoAudioProcessor::restoreStateInformation (const void* data, int sizeInBytes, bool fromHost)
{
    const std::lock_guard lock (stateLock);

    // Every rejection in this function returns before any state is touched, leaving the current
    // state as it was.
    if (data == nullptr || sizeInBytes < 1 || sizeInBytes > maximumBytes)
        return;

    const auto xml = readXmlChunk (data, sizeInBytes);

    if (xml == nullptr)
        return;

    const auto tree = juce::ValueTree::fromXml (*xml);

    if (! tree.isValid())
        return;

    // Control semantics, parameter census and version.
    if (! isControlSemantics (tree.getProperty ("fenzoControlSemantics", 1)))
        return;

    // Slot control semantics are checked only where present; a present but invalid value rejects
    // the chunk.
    for (const auto& prefix : slotPrefixes)
        if (tree.hasProperty (prefix + "ControlSemantics") && ! isControlSemantics (tree.getProperty (prefix + "ControlSemantics")))
            return;

    const auto layout = parameterLayout (tree);
    // A chunk without "stateVersion" counts as version 1.
    const auto versionRead = readIntegerOr (tree, "stateVersion", 1);

    // A layout result of 0 rejects the chunk, as does a malformed version.
    if (layout == 0 || ! versionRead.has_value())
        return;

    const auto version = *versionRead;
    // Versions 1 to 3 must carry the layout of the same number, and versions 4 up to
    // currentVersion must carry layout 4; version 2 with layout 3 is rejected.
    const auto versionFits = (version >= 1 && version <= 3 && layout == version) || (version >= 4 && version <= currentVersion && layout == 4);

    if (! versionFits || tree.getType() != stateType)
        return;

    // Versions up to 3 may select spaces 0 to 3, version 4 spaces 0 to 4, and later versions any
    // index below pluginSpaceCount().
    const auto highestSelectable = version <= 3 ? 3 : (version == 4 ? 4 : pluginSpaceCount() - 1);
    const auto isSelectable = [highestSelectable] (int space) { return space >= 0 && space <= highestSelectable; };

    // Selection.
    const auto savedSelection = readIntegerOr (tree, "selectedSpace", missingValue);

    // A malformed index rejects the chunk; an absent one becomes -1, which only the waiting path
    // below accepts.
    if (! savedSelection.has_value())
        return;

    auto selection = *savedSelection;

    // From version 6 the stable id and receipt decide the selection, overriding the saved index;
    // with no match the selection becomes -1.
    if (version >= 6 && tree.hasProperty ("selectedSpaceId"))
        selection = findSavedSpace (tree, "selectedSpaceId", "selected");

    const auto normalised = pluginSpaceFromIndex (selection);
    const auto selectedIsInstalled = isInstalledSpaceIndex (selection);

    // Slots.
    CheckedSlots checked;
    checked.present = tree.hasProperty ("abActive");

    if (checked.present)
    {
        const auto active = readInteger (tree.getProperty ("abActive"));

        // The active slot must be exactly 0 or 1.
        if (! active.has_value() || (*active != 0 && *active != 1))
            return;

        checked.active = *active;

        for (std::size_t i = 0; i < 2; ++i)
        {
            const auto& prefix = slotPrefixes[(int) i];
            auto& slot = checked.slots[i];
            // An absent space reads as -1, which passes here but fails isSelectable later if the
            // slot is valid.
            const auto space = readIntegerOr (tree, prefix + "Space", missingValue);

            if (! space.has_value())
                return;

            // A slot without "Valid" is treated as invalid.
            slot.valid = static_cast<bool> (tree.getProperty (prefix + "Valid", false));
            slot.space = *space;

            if (version >= 6 && slot.valid && tree.hasProperty (prefix + "SpaceId"))
            {
                const auto found = findSavedSpace (tree, prefix + "SpaceId", prefix);

                if (found >= 0)
                {
                    slot.space = found;
                }
                else if (readInstalledSpaceReceipt (tree, prefix).valid)
                {
                    slot.valid = false;
                    // The slot is parked on an index inside the selectable range; a selection of
                    // -1 clamps to 0.
                    slot.space = juce::jlimit (0, highestSelectable, selection);
                    checked.receiptTrees[i] = boundedCopy (tree);
                }
            }

            // Invalid slots skip every identity check, keeping whatever index they had.
            if (slot.valid)
            {
                if (! isSelectable (slot.space))
                    return;

                if (version >= 5)
                {
                    // From version 5 the saved id must name the same space as the index.
                    if (tree.getProperty (prefix + "SpaceId").toString() != stableSpaceIdForIndex (slot.space))
                        return;

                    // A non-installed slot space also needs an asset snapshot that does not
                    // classify as 0.
                    if (! isInstalledSpaceIndex (slot.space)
                        && classifyCapturedAssetSnapshot (tree, slot.space, prefix + "AssetVersion", prefix + "ContentSha256") == 0)
                        return;
                }
            }

            for (std::size_t v = 0; v < slot.parameters.size(); ++v)
            {
                // Every parameter of every slot must be present and read as a unit value; an
                // absent one is read as -1.
                const auto value = readUnitValue (tree.getProperty (prefix + juce::String ((int) v), missingValue));

                if (! value.has_value())
                    return;

                slot.parameters[v] = static_cast<float> (*value);
            }
        }
    }

    const auto bounded = boundedCopy (tree);

    // A selected installed pack that is not installed here: keep the state aside and wait for it.
    if (version >= 6 && selection == missingValue && readInstalledSpaceReceipt (tree, "selected").valid
        && tree.hasProperty ("selectedSpaceId"))
    {
        // Waiting path: options and parameter values are applied, but the selection is left as it
        // was until the pack arrives.
        restoreExperienceState (bounded);
        // Separate copies, so the parameter state and the kept chunk share no data.
        parameters.replaceState (bounded.createCopy());

        {
            const std::lock_guard history (historyLock);
            restoredTree = bounded.createCopy();

            // A restore with fromHost false keeps the undo and redo history.
            if (fromHost)
            {
                undoStack.clear();
                redoStack.clear();
                gestureStart.reset();
                undoAvailable = false;
                redoAvailable = false;
            }

            comparisonSlots = checked.slots;
            slotReceiptTrees = checked.receiptTrees;

            // With no slot data in the chunk, both slots are marked invalid.
            if (! checked.present)
                for (auto& slot : comparisonSlots)
                    slot.valid = false;

            activeComparisonSlot = checked.active == 1 ? 1 : 0;
        }

        // While set, getStateInformation echoes the kept chunk and the UI snapshot shows only
        // plain values.
        downloadRequired = true;
        jumpRamps = true;

        // Restored into an instance that already renders offline: no block goes out dry for want
        // of a scan the message thread has not read yet.
        if (prepared.load())
            readFirstCatalogScanBeforeOfflineRender();

        return;
    }

    // Identity and fingerprints of the selection.
    if (! isSelectable (selection) || ! tree.hasProperty ("selectedSpace"))
        return;

    // From version 5 the saved id must match the selected index.
    if (version >= 5 && tree.getProperty ("selectedSpaceId").toString() != stableSpaceIdForIndex (selection))
        return;

    // A non-installed selection needs a fingerprint: the same profile is always accepted, another
    // version or hash only from version 5, and a missing or unreadable one never.
    if (! selectedIsInstalled)
    {
        const auto fingerprint = classifyFingerprint (tree, normalised);

        if (! (fingerprint == 1 || (fingerprint == 2 && version >= 5)))
            return;

        if (version >= 5 && classifyCapturedAssetSnapshot (tree, normalised, "capturedAssetVersion", "capturedContentSha256") == 0)
            return;
    }

    // Accepted: migrate, rewrite for this machine, and take it over.
    auto restored = bounded;

    // Older layouts lack the later parameters; their defaults leave the low cut and the high cut
    // off and the plug-in not bypassed.
    if (layout <= 1)
        appendDefaultParameter (restored, parameterIds[8], 0.0f);

    if (layout <= 2)
        appendDefaultParameter (restored, parameterIds[9], 1.0f);

    if (layout <= 3)
        appendDefaultParameter (restored, parameterIds[10], 0.0f);

    if (checked.present)
    {
        for (std::size_t i = 0; i < 2; ++i)
        {
            // Slots held for a missing pack stay as copied from the chunk.
            if (checked.receiptTrees[i].has_value())
                continue;

            const auto& prefix = slotPrefixes[(int) i];
            const auto space = checked.slots[i].space;
            // Other slots are rewritten with the identity and receipt or asset snapshot of the
            // spaces on this machine.
            restored.setProperty (prefix + "Space", space, nullptr);

            if (const auto* manifest = installedManifestForPluginIndex (space))
            {
                restored.setProperty (prefix + "SpaceId", manifest->spaceId, nullptr);
                writeInstalledSpaceReceipt (restored, prefix, manifest);
            }
            else
            {
                writeComparisonSpaceSnapshot (restored, prefix, pluginSpaceFromIndex (space));
            }
        }
    }

    // The selection is rewritten with this machine's fingerprint or receipt.
    writeSelectedSpace (restored, selection);
    restoreExperienceState (restored);
    parameters.replaceState (restored);

    auto hold = false;

    {
        const std::lock_guard history (historyLock);
        // The download flag is kept only for an internal restore of an installed selection into a
        // prepared instance that was waiting on a kept chunk; hold is also passed to
        // requestSpaceInternal.
        hold = selectedIsInstalled && ! fromHost && restoredTree.has_value() && prepared.load();
        // The kept chunk is dropped on every accepted restore, whether or not hold is set.
        restoredTree.reset();
    }

    if (! hold)
        downloadRequired = false;

    selectedSpace = selection;
    pendingSpace = selection;
    requestSpaceInternal (normalised, hold);
    jumpRamps = true;

    // The reset comes before the slot restore below, so the checked slots replace whatever it set.
    if (fromHost)
        resetComparisonAndHistoryFromCurrentState();

    if (checked.present)
    {
        const std::lock_guard history (historyLock);
        comparisonSlots = checked.slots;
        slotReceiptTrees = checked.receiptTrees;

        const auto saved = checked.active;
        const auto other = 1 - saved;
        // The saved active slot is used if valid, otherwise the other slot if valid, otherwise the
        // saved one; saved 1 invalid with 0 valid gives 0.
        activeComparisonSlot = comparisonSlots[(std::size_t) saved].valid ? saved
                             : (comparisonSlots[(std::size_t) other].valid ? other : saved);
    }
}

//==============================================================================
std::optional<RFenzoAudioProcessor::MissingInstalledSpaceInfo> RFenzoAudioProcessor::getMissingInstalledSpaceInfo() const
{
    // Information exists only while a restored chunk is waiting for its pack.
    if (! downloadRequired.load())
        return std::nullopt;

    const std::lock_guard lock (historyLock);

    if (! restoredTree.has_value())
        return std::nullopt;

    const auto& tree = *restoredTree;
    MissingInstalledSpaceInfo info;
    info.spaceId = tree.getProperty ("selectedSpaceId").toString();

    // The id, the pack version and both hashes must be present and well formed, or no information
    // is returned.
    if (info.spaceId.isEmpty() || ! readUint32 (tree.getProperty ("selectedPackVersion"), info.packVersion)
        || ! isCanonicalSha256 (tree.getProperty ("selectedManifestSha256"))
        || ! isCanonicalSha256 (tree.getProperty ("selectedResponseSetSha256")))
        return std::nullopt;

    info.manifestSha256 = tree.getProperty ("selectedManifestSha256").toString();
    info.responseSetSha256 = tree.getProperty ("selectedResponseSetSha256").toString();
    info.title = tree.getProperty ("selectedTitle").toString();

    // Display fallbacks run in sequence: the title falls back to the id and the short title to the
    // title.
    if (info.title.isEmpty())
        info.title = info.spaceId;

    info.shortTitle = tree.getProperty ("selectedShortTitle").toString();

    if (info.shortTitle.isEmpty())
        info.shortTitle = info.title;

    info.descriptors = tree.getProperty ("selectedDescriptors").toString();

    // For pack version 3 with no descriptors this gives "PACK 3 / DOWNLOAD REQUIRED".
    if (info.descriptors.isEmpty())
        info.descriptors = "PACK " + juce::String (info.packVersion) + " / DOWNLOAD REQUIRED";

    return info;
}

} // namespace rfenzo
