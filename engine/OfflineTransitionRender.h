#pragma once

#include "engine/FenzoResponseSlotHandoff.h"
#include "engine/FenzoResponseTransition.h"
#include "engine/OfflineResponseRender.h"
#include "engine/ResponseProfileValidation.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace rfenzo
{

/** A change of space within an offline render: the space to change to, when, and how. */
struct OfflineSpaceChange
{
    FenzoResponseSpace space = FenzoResponseSpace::cathedral;
    double atSeconds = 0.0;     /**< the change begins at the first block boundary at or after this */
    bool natural = false;       /**< let the old space ring out instead of a 500 ms crossfade */
};

/** The macros an offline render hands to a space: the chosen ones, the space's own defaults for
    the unset ones, distance read relative to the profile's onset range. Pure; any thread. */
FenzoResponseParameters offlineResponseParameters (const OfflineRenderSettings& settings,
                                                   FenzoResponseSpace space) noexcept;

/** Renders the wet response of one built-in space that changes to another part-way, without a
    host: the way a change of space sounds in the plug-in, for listening and for tests.

    A crossfade goes through FenzoResponseTransition (staging runs on the rendering thread); a
    natural change goes through FenzoResponseSlotHandoff with natural transitions on, this thread
    playing both the response worker and the audio thread. Each space hears the chosen macros and
    its own defaults for the rest, exactly as OfflineResponseRender would render it alone.

    Threading: one thread at a time. `prepare` allocates; `render` does not allocate, lock or block
    and runs with denormals flushed to zero.
*/
class OfflineTransitionRender
{
public:
    OfflineTransitionRender() = default;
    OfflineTransitionRender (const OfflineTransitionRender&) = delete;
    OfflineTransitionRender& operator= (const OfflineTransitionRender&) = delete;

    /** Checks the settings as OfflineResponseRender does, the macros against both spaces' ranges
        and the change time (finite, 0 or more), then prepares the renderers the change needs. */
    OfflineRenderStatus prepare (const OfflineRenderSettings& newSettings, const OfflineSpaceChange& newChange);

    /** Renders outputLength stereo samples of wet signal from the start, in blocks of the chosen
        size, changing space at getChangeSample (not heard when that lies at or past the end). The
        input is read for its first inputLength samples and silence follows; a null inRight is a
        mono input heard on both sides. False, with the output incomplete, unless prepared or when
        the new space could not be staged. */
    bool render (const float* inLeft, const float* inRight, std::size_t inputLength,
                 float* outLeft, float* outRight, std::size_t outputLength) noexcept;

    /** The sample at which the change begins: round (seconds x rate) moved up to a block boundary. */
    std::uint64_t getChangeSample() const noexcept              { return changeSample; }

    /** The longer of the two spaces' mid-band decays at the chosen decay macro, in seconds. */
    double getLongestMidDecaySeconds() const noexcept;

    const OfflineRenderSettings& getSettings() const noexcept   { return settings; }
    const OfflineSpaceChange& getChange() const noexcept        { return change; }
    bool isPrepared() const noexcept                            { return prepared; }

private:
    bool renderCrossfade (float* left, float* right, std::size_t numSamples) noexcept;
    bool renderNatural (float* left, float* right, std::size_t numSamples) noexcept;

    std::unique_ptr<FenzoResponseTransition> transition;
    std::unique_ptr<FenzoResponseSlotHandoff> handoff;
    std::atomic<std::uint64_t> desiredEpoch { 0 };
    OfflineRenderSettings settings;
    OfflineSpaceChange change;
    FenzoResponseParameters firstParameters, secondParameters;
    std::uint64_t changeSample = 0;
    bool prepared = false;
};

} // namespace rfenzo
