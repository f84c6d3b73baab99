/*
 * Holds the built-in space table and a small selection state machine for a surface that no
 * processor drives. The table becomes a list of presentations once, each id taken from its
 * position. requestSpace starts a transition or queues one, stepTransition and advanceTransition
 * carry it to completion and start any queued request, and the macro accessors keep values within
 * 0..1. The request, step and macro calls change nothing when given an unknown id, an out-of-range
 * index or a non-finite number.
 */
#include "editor/FenzoUiModel.h"

#include <cmath>

namespace rfenzo::ui
{

namespace
{
    // One row of the built-in table, held as plain C strings so the whole table can be constexpr.
    struct BuiltInSpace
    {
        const char* title;
        const char* shortTitle;
        const char* descriptors;
        const char* form;
        const char* size;
        const char* character;
        const char* responseLabel;
        const char* decayLabel;
        juce::uint32 accent;
        bool captured;
        const char* artworkDescription;
    };

    // Row order defines the ids: row k becomes space id k, so reordering rows changes which id
    // each space gets.
    constexpr BuiltInSpace builtInSpaces[] = {
        { "THE UNBUILT CATHEDRAL", "CATHEDRAL", "STONE / VAST / SLOW BLOOM", "HALL", "VAST", "NATURAL",
          "SPACE RESPONSE", "MID DECAY", 0xffc7ad76, false,
          "A hand-drawn vaulted stone interior with high arches and a distant window." },
        { "THE RECORDING ROOM", "RECORDING ROOM", "WOOD / CONTROLLED / FOCUSED", "ROOM", "ROOM", "NATURAL",
          "SPACE RESPONSE", "MID DECAY", 0xffa9c09a, false,
          "A realistic graphite drawing of a professional recording live room with a timber floor, suspended "
          "ceiling clouds, acoustic wall treatment and an isolation window." },
        { "THE CONCRETE ASCENT", "CONCRETE STAIR", "CONCRETE / TALL / RHYTHMIC", "STAIR", "HALL", "RHYTHMIC",
          "SPACE RESPONSE", "MID DECAY", 0xff9bb6c4, false,
          "A hand-drawn concrete stairwell with landings, rails and a skylight above." },
        { "THE ECHO CHAMBER", "ECHO CHAMBER", "HARD / DENSE / ALIVE", "CHAMBER", "INTIMATE", "EVOLVING",
          "SPACE RESPONSE", "MID DECAY", 0xffc28b7d, false,
          "A hand-drawn purpose-built studio echo chamber with non-parallel hard walls, a horn loudspeaker "
          "and a spaced microphone pair." },
        { "THE ABANDONED BUILDING", "ABANDONED BUILDING", "BRICK / INDUSTRIAL / OPEN", "ROOM", "ROOM", "NATURAL",
          "SPATIAL RESPONSE", "MID DECAY", 0xffd0a268, true,
          "A tall brick stair tower with hard landings, long rises, and rhythmic returns." },
        { "THE SILVER RESONATOR", "SILVER RESONATOR", "METAL / DENSE / STATIC", "PLATE", "HALL", "STATIC",
          "SPATIAL RESPONSE", "TAIL", 0xffb8a4d6, true,
          "A suspended metal resonator with a bright, smooth bloom and a long tail." },
    };

    std::vector<FenzoSpacePresentation> makeBuiltInPresentations()
    {
        std::vector<FenzoSpacePresentation> list;
        list.reserve (std::size (builtInSpaces));

        for (const auto& space : builtInSpaces)
        {
            FenzoSpacePresentation p;
            // The id is the number of entries already added, so the first row gets 0 and the last
            // of the six gets 5.
            p.id = static_cast<FenzoSpaceId> (list.size());
            p.title = space.title;
            p.shortTitle = space.shortTitle;
            p.descriptors = space.descriptors;
            p.form = space.form;
            p.responseLabel = space.responseLabel;
            p.decayLabel = space.decayLabel;
            p.artworkDescription = space.artworkDescription;
            p.accent = juce::Colour (space.accent);
            p.captured = space.captured;
            p.size = space.size;
            p.character = space.character;
            list.push_back (std::move (p));
        }

        return list;
    }
} // namespace

FenzoUiModel::FenzoUiModel()
{
    reset();
}

const std::vector<FenzoSpacePresentation>& FenzoUiModel::spaces()
{
    // Built on the first call and the same vector returned on every later call, shared by all
    // models.
    static const auto list = makeBuiltInPresentations();
    return list;
}

int FenzoUiModel::indexOf (FenzoSpaceId id) noexcept
{
    // Ids equal positions here, so a valid id comes back as its own index; -1 and 6 both give -1.
    return id >= 0 && id < static_cast<FenzoSpaceId> (std::size (builtInSpaces)) ? static_cast<int> (id) : -1;
}

void FenzoUiModel::reset() noexcept
{
    displayedSpace = 0;
    targetSpace = 0;
    queuedSpace = 0;
    transitionState = idle;
    // Macros go back to their parameter defaults, not to zero.
    macroValues = defaultMacroValues;
    transitionProgress = 0.0f;
    hasQueuedRequest = false;
}

bool FenzoUiModel::requestSpace (FenzoSpaceId id) noexcept
{
    if (indexOf (id) < 0)
        return false;

    // During a transition a new id only replaces the queue, so the newest request wins. The
    // running target is refused, but the displayed space is accepted and queued, which leads back
    // to it once the current transition ends.
    if (transitionState != idle)
    {
        if (id == targetSpace)
            return false;

        queuedSpace = id;
        hasQueuedRequest = true;
        transitionState = transitioningWithQueue;
        return true;
    }

    // When idle, asking for the space already shown changes nothing.
    if (id == displayedSpace)
        return false;

    targetSpace = id;
    transitionProgress = 0.0f;
    transitionState = transitioning;
    return true;
}

void FenzoUiModel::advanceTransition (double seconds) noexcept
{
    // Progress advances by 2 per second, so a transition lasts 0.5 s: at 60 calls a second each
    // adds about 0.033, and about 30 calls finish it.
    stepTransition (static_cast<float> (2.0 * seconds));
}

void FenzoUiModel::stepTransition (float progressStep) noexcept
{
    // Calls while idle are ignored, so a timer may call this on every tick; NaN or infinite steps
    // are dropped, not clamped.
    if (transitionState == idle || ! std::isfinite (progressStep))
        return;

    // The clamp also keeps a negative step from taking progress below 0.
    transitionProgress = juce::jlimit (0.0f, 1.0f, transitionProgress + progressStep);

    if (transitionProgress < 1.0f)
        return;

    // Progress returns to 0 so a queued transition begins from the start.
    displayedSpace = targetSpace;
    transitionProgress = 0.0f;

    // The queued request starts in the same call that completes the running one, and the state
    // becomes plain transitioning because the queue is now empty.
    if (hasQueuedRequest)
    {
        targetSpace = queuedSpace;
        hasQueuedRequest = false;
        transitionState = transitioning;
    }
    else
    {
        transitionState = idle;
    }
}

void FenzoUiModel::setMacroValue (int index, float value) noexcept
{
    // A non-finite value is ignored, so NaN leaves the old value in place.
    if (index >= 0 && index < numMacros && std::isfinite (value))
        macroValues[(size_t) index] = juce::jlimit (0.0f, 1.0f, value);
}

float FenzoUiModel::getMacroValue (int index) const noexcept
{
    return index >= 0 && index < numMacros ? macroValues[(size_t) index] : 0.0f;
}

} // namespace rfenzo::ui
