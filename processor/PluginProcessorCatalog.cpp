// Adoption of the installed-space catalog's snapshots.

#include "processor/PluginProcessor.h"

namespace rfenzo
{

void RFenzoAudioProcessor::handleAsyncUpdate()
{
    pollInstalledSpaceCatalog();
}

std::shared_ptr<const FenzoInstalledSpaceCatalogSnapshot> RFenzoAudioProcessor::getInstalledSpaceCatalogSnapshot() const
{
    return publishedCatalog.load();
}

void RFenzoAudioProcessor::requestInstalledSpaceCatalogRefresh()
{
    catalog->requestRefresh();
}

void RFenzoAudioProcessor::readFirstCatalogScanBeforeOfflineRender()
{
    if (! isNonRealtime() || publishedCatalog.load()->snapshotId != 0)
        return;

    {
        const std::lock_guard history (historyLock);

        if (! restoredTree.has_value())
            return;
    }

    waitingForFirstScan = true;
    catalogScanned.wait (offlineStartWaitMilliseconds);
    waitingForFirstScan = false;
    pollInstalledSpaceCatalog();
}

bool RFenzoAudioProcessor::pollInstalledSpaceCatalog()
{
    const std::lock_guard lock (stateLock);

    auto snapshot = catalog->getSnapshot();

    if (snapshot == nullptr)
        return false;

    if (const auto current = publishedCatalog.load(); current != nullptr && current->snapshotId == snapshot->snapshotId)
        return false;

    // Kept for the processor's whole life: the audio thread reads it through the plain pointer.
    keptCatalogSnapshots.push_back (snapshot);
    publishedCatalog.store (snapshot);
    audioCatalog.store (snapshot.get(), std::memory_order_seq_cst);

    if (prepared.load())
        installedSpaces.updateCatalogSnapshot (snapshot);

    // A state that waits for a missing pack, or a slot that does, is read again against the new list.
    auto rereadState = false;

    {
        const std::lock_guard history (historyLock);
        rereadState = restoredTree.has_value() || slotReceiptTrees[0].has_value() || slotReceiptTrees[1].has_value();
    }

    if (rereadState)
    {
        juce::MemoryBlock chunk;
        getStateInformation (chunk);
        restoreStateInformation (chunk.getData(), (int) chunk.getSize(), false);
    }

    return true;
}

} // namespace rfenzo
