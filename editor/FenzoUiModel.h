#pragma once

#include "editor/FenzoBrowserRecords.h"

#include <array>
#include <vector>

namespace rfenzo::ui
{

/** The six spaces that ship with the plug-in, and a small stand-alone selection model with a
    timed transition and ten macro values for the surface when no processor drives it.

    spaces() is the fixed head of every list of presentations the browser shows; its ids equal
    the plug-in space indices 0..5. A transition lasts 0.5 s; a request made while one runs is
    queued (the newest queued request wins) and starts as soon as the running one ends.
    Message thread only.
*/
class FenzoUiModel
{
public:
    static constexpr int numMacros = 10;

    /** Transition states. */
    static constexpr int idle = 0, transitioning = 1, transitioningWithQueue = 2;

    FenzoUiModel();

    /** The six built-in presentations in id order, built on first use and never changed. */
    static const std::vector<FenzoSpacePresentation>& spaces();

    /** The position 0..5 of the built-in entry with this id, or -1. */
    static int indexOf (FenzoSpaceId id) noexcept;

    /** Sets every field to its default. */
    void reset() noexcept;

    /** Asks for a space; returns whether the request changed the state. Ids other than the six
        built-in ones, the space already displayed (when idle) and the running target (during a
        transition) are refused. */
    bool requestSpace (FenzoSpaceId id) noexcept;

    /** Advances a running transition by the elapsed time (a whole transition is 0.5 s). */
    void advanceTransition (double seconds) noexcept;

    /** Advances a running transition by a fraction of its length (clamped to 0..1 in all); at 1 the
        target becomes displayed and a queued request, if any, starts at once. */
    void stepTransition (float progressStep) noexcept;

    /** Stores the value clamped to 0..1 for index 0..9; other indices are ignored. */
    void setMacroValue (int index, float value) noexcept;

    /** The stored value for index 0..9, otherwise 0. */
    float getMacroValue (int index) const noexcept;

    bool isIdle() const noexcept  { return transitionState == idle; }

    //==============================================================================
    FenzoSpaceId displayedSpace = 0;     /**< the space shown as heard */
    FenzoSpaceId targetSpace = 0;        /**< the space the running transition leads to */
    FenzoSpaceId queuedSpace = 0;        /**< a space requested while a transition was running */
    int transitionState = idle;          /**< idle, transitioning or transitioningWithQueue */
    std::array<float, numMacros> macroValues {}; /**< Time Scale .. High Cut, each 0..1 */
    float transitionProgress = 0.0f;     /**< 0..1 within the running transition */
    bool hasQueuedRequest = false;       /**< queuedSpace is waiting */

    /** The macro defaults in parameter order. */
    static constexpr std::array<float, numMacros> defaultMacroValues { 0.5f, 0.0f, 0.5f, 0.6f, 0.5f,
                                                                        0.0f, 0.75f, 1.0f, 0.0f, 1.0f };
};

} // namespace rfenzo::ui
