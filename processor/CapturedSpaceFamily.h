#pragma once

#include "convolution/FenzoCapturedResponseProfiles.h"
#include "processor/FenzoPluginSpaces.h"

#include <atomic>
#include <cstdint>

namespace rfenzo
{

/** What the processor reads about one built-in captured space: its identity and fingerprints for
    saved states, and the authored values its texts and width are measured against. Static data,
    readable from any thread. */
struct CapturedSpaceFacts
{
    FenzoPluginSpace pluginIndex;
    const char* stateId;
    bool trueStereo;                    /**< four routes (the plate) rather than one signature response */
    std::uint32_t assetVersion;
    std::uint32_t profileVersion;
    std::uint64_t profileHash;          /**< the first 16 hexadecimal digits of contentSha256 */
    const char* contentSha256;          /**< identifies the embedded impulse responses */
    float nominalTailSeconds;
    float authoredOnsetMilliseconds;
    float authoredWidth;
};

/** The facts of plug-in space 4 or 5, or null for any other value. Any thread. */
const CapturedSpaceFacts* findCapturedSpaceFacts (FenzoPluginSpace value) noexcept;

//==============================================================================
/** The processor's side of the captured spaces: the one place the routing talks to them.

    It keeps the selection, audibility, suspension and macros that the routing hands to the
    captured family, with the operations and meanings of the captured-space manager, and renders
    the family's output for each piece. The convolution renderers of the two spaces are not
    attached here yet, so the family's output is silence; everything around it (kind gains,
    natural changes, suspension) runs as it will with sound.

    Threading: prepare and shutdown on the message thread while the audio thread is not
    processing; everything else on the audio thread (reset also on the host thread while
    processing is stopped). Never allocates, locks or waits after prepare.
*/
class CapturedSpaceFamily
{
public:
    /** False (and shut down) for a block below 1 or a rate below 8000 Hz or not finite. */
    bool prepare (double newSampleRate, int newMaximumBlock, FenzoPluginSpace selectedSpace,
                  const FenzoSignatureParameters& signature, const FenzoTrueStereoParameters& trueStereo) noexcept;

    void shutdown() noexcept;

    /** The macros for the next processBlock. */
    void setParameters (const FenzoSignatureParameters& signature, const FenzoTrueStereoParameters& trueStereo) noexcept;

    /** Requests a captured space; a value that names none is ignored. */
    void selectPluginSpace (FenzoPluginSpace space, bool audible) noexcept;

    void setCapturedFamilyAudible (bool audible) noexcept;
    void setNaturalTransition (bool shouldPreserveTails) noexcept   { naturalTransition = shouldPreserveTails; }

    /** Renders n samples (n within the prepared block); a null right output is the mono case. */
    void processBlock (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n) noexcept;

    void suspendAll() noexcept;
    void reset() noexcept;

    //==============================================================================
    bool isPrepared() const noexcept                              { return prepared; }
    bool isSuspended() const noexcept                             { return familySuspended; }
    bool isFamilyAudible() const noexcept                         { return familyAudible; }

    /** The space being faded in or heard; -1 when not prepared. */
    FenzoPluginSpace getCurrentPluginSpace() const noexcept       { return prepared ? currentSpace : -1; }

    bool isTransitioning() const noexcept                         { return false; }
    float getTransitionProgress() const noexcept                  { return prepared ? 1.0f : 0.0f; }
    FenzoPluginSpace getTransitionSourcePluginSpace() const noexcept { return getCurrentPluginSpace(); }

    /** Blocks rendered since prepare: lets tests see when the family was given the stage. */
    std::uint64_t getProcessedBlockCount() const noexcept         { return processedBlocks.load(); }

private:
    bool prepared = false;
    bool familyAudible = false;
    bool familySuspended = true;
    bool naturalTransition = false;
    FenzoPluginSpace requestedSpace = -1;
    FenzoPluginSpace currentSpace = -1;
    int maximumBlock = 0;
    FenzoSignatureParameters signatureParameters;
    FenzoTrueStereoParameters trueStereoParameters;
    std::atomic<std::uint64_t> processedBlocks { 0 };
};

} // namespace rfenzo
