#pragma once

#include <juce_core/juce_core.h>

namespace rfenzo
{
/** The files of the remote catalog cache in one "Catalog" folder: the current pair
    "remote-v1.json"/"remote-v1.sig", the previous good pair with ".previous" and the pair being
    written with ".tmp". Each file holds exact bytes fetched from the content server.

    It only moves bytes; verifying them is the caller's business. Every write goes through the
    writer lock of the content root, which the caller holds.

    Threading: stateless apart from the folder; call from one thread at a time per folder.
*/
class FenzoRemoteCatalogCache
{
public:
    explicit FenzoRemoteCatalogCache (const juce::File& catalogFolderIn);

    enum class Pair
    {
        current,
        previous,
        pending     /**< ".tmp": written by a commit, never read */
    };

    juce::File getCatalogFile (Pair pair) const;
    juce::File getSignatureFile (Pair pair) const;
    const juce::File& getFolder() const noexcept   { return folder; }

    /** False when something other than a real directory (a link included) stands at the folder:
        then nothing is read from it or written into it. */
    bool isFolderUsable() const;

    /** True when any of the six files exists (as anything, links included) in a usable folder. */
    bool anyFileExists() const;

    /** Copies the previous pair's bytes over the current pair, catalog first. Only the given bytes
        are written: the caller passes the previous pair it has just verified.
    */
    bool restorePrevious (const juce::MemoryBlock& catalogBytes, const juce::MemoryBlock& signatureBytes) const;

    enum class CommitOutcome
    {
        committed,     /**< the new pair is current, the old one is ".previous" */
        notCached,     /**< the ".tmp" pair could not be written; nothing else changed */
        notReplaced    /**< a move failed; the pair that was current is back in place */
    };

    /** Replaces the current pair by a new one: writes the ".tmp" pair, keeps the current pair as
        ".previous" and moves the ".tmp" pair into place, signature first; on failure restores
        what was current and removes the ".tmp" pair.
    */
    CommitOutcome commit (const juce::MemoryBlock& catalogBytes, const juce::MemoryBlock& signatureBytes) const;

private:
    juce::File folder;
};
} // namespace rfenzo
