#pragma once

#include "convolution/FenzoCapturedResponseProfiles.h"
#include "library/FenzoSpacePack.h"

#include <cstdint>

namespace rfenzo
{

/** The processor's side of the installed spaces: how many there are for the audio thread, and
    the requests, adoption and rendering calls the routing and the start hold make.

    The installed-space catalog and the runtime that builds pack renderers are not attached here
    yet, so no installed space exists: the count is 0, every catalog index is refused, nothing
    becomes active and the output is silence. The routing calls it exactly as it will call the
    runtime, so installed spaces slot in behind these calls.

    Threading: prepare, shutdown and requestCatalogIndex on the message thread; getInstalledCount
    on any thread; everything else on the audio thread (reset also on the host thread while
    processing is stopped). Never allocates, locks or waits.
*/
class InstalledSpaceFamily
{
public:
    /** Number of installed spaces the audio thread sees (plug-in spaces 6 and above). */
    int getInstalledCount() const noexcept                    { return 0; }

    /** The manifest at a catalog index, or null for an index the catalog does not hold. */
    const FenzoSpacePackManifest* getManifest (int) const noexcept   { return nullptr; }

    /** False for a block below 1 or a rate below 8000 Hz or not finite; an invalid catalog index
        is no request. */
    bool prepare (double newSampleRate, int newMaximumBlock, int catalogIndex) noexcept;
    void shutdown() noexcept                                  { running = false; }

    void setParameters (const FenzoSignatureParameters& newParameters) noexcept   { parameters = newParameters; }
    void setNaturalTransition (bool shouldPreserveTails) noexcept                 { naturalTransition = shouldPreserveTails; }

    /** Asks for the renderer of a catalog index; false for an index the catalog does not hold. */
    bool requestCatalogIndex (int catalogIndex) noexcept;

    /** Makes the requested renderer active at once when it is built; never waits. */
    bool tryAdoptRequestedForStart() noexcept                 { return false; }

    /** Offline rendering only: waits up to the given time for the requested renderer. */
    bool adoptRequestedForOfflineStart (int) noexcept         { return false; }

    /** Renders n samples into both outputs. */
    void processBlock (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n) noexcept;

    void reset() noexcept                                     {}
    void suspendAll() noexcept                                {}

    //==============================================================================
    bool isRunning() const noexcept                           { return running; }
    int getActiveCatalogIndex() const noexcept                { return -1; }
    int getRequestedIndex() const noexcept                    { return -1; }
    bool hasActiveRenderer() const noexcept                   { return false; }
    bool hasRequestFailed() const noexcept                    { return false; }
    bool isLatestRequestBuilt() const noexcept                { return false; }
    bool isTransitioning() const noexcept                     { return false; }
    float getTransitionProgress() const noexcept              { return 1.0f; }
    int getTransitionSourceCatalogIndex() const noexcept      { return -1; }

private:
    FenzoSignatureParameters parameters;
    bool naturalTransition = false;
    bool running = false;
};

} // namespace rfenzo
