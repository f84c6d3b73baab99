#pragma once

#include "processor/FenzoPluginSpaces.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace rfenzo::ui
{

/** The id of a space in the browser: exactly the plug-in space index (0..3 algorithmic, 4 and 5
    captured, 6 and above the installed packs in catalog order), followed in the browser by the
    library cards the editor numbers after them. */
using FenzoSpaceId = std::int32_t;

/** The library state of a card (one byte). */
enum class FenzoLibraryStatus : std::uint8_t
{
    installed           = 0, /**< a built-in space or an installed pack; playable */
    availableToDownload = 1, /**< a catalog pack of which no version is installed */
    downloading         = 2, /**< the content service is working on exactly this pack */
    updateAvailable     = 3, /**< a lower version of the same space is installed */
    unavailable         = 4, /**< the saved installed space is not installed; see repairable */
    notConfigured       = 5, /**< downloads not configured, pack revoked or too new; statusDetail says which */
    needsAttention      = 6, /**< the last operation failed, or the library connection is unavailable */
    comingSoon          = 7  /**< a placeholder card without any action */
};

/** What a library request asks the editor to do (one byte). */
enum class FenzoLibraryContentAction : std::uint8_t
{
    download        = 0, /**< download the pack */
    downloadAndLoad = 1, /**< download the pack and select it once installed */
    cancel          = 2, /**< cancel the running download */
    retry           = 3, /**< retry the last download, or refresh the library without a space id */
    repair          = 4, /**< download the same immutable pack version again */
    refresh         = 5  /**< refresh the library catalog */
};

//==============================================================================
/** One card of the browser. A plain value: the browser copies it into its own list, so the
    editor keeps nothing the browser shows. Message thread only. */
struct FenzoSpacePresentation
{
    FenzoSpaceId id = 0;                 /**< the card's space id */
    juce::String title;                  /**< full title, e.g. "THE UNBUILT CATHEDRAL" */
    juce::String shortTitle;             /**< short title for compact places */
    juce::String descriptors;            /**< descriptor words joined with " / " */
    juce::String form;                   /**< form word used by the form filter */
    juce::String responseLabel;          /**< label of the response display */
    juce::String decayLabel;             /**< label of the decay display */
    juce::String artworkDescription;     /**< ends the card's accessible description */
    juce::Colour accent;                 /**< accent colour of the card (ARGB, 0 by default) */
    bool captured = false;               /**< rendered by convolution */
    juce::String size;                   /**< size word used by the size filter */
    juce::String character;              /**< first character word, used by the character filter */
    juce::Image artwork;                 /**< the card's own artwork; null for built-ins */
    bool selectable = true;              /**< the space can be selected for audio */
    bool missingSavedSpace = false;      /**< stands for a saved installed space that is not installed */
    std::uint32_t packVersion = 0;       /**< pack version of an installed or downloadable pack */
    juce::String description;            /**< acoustic description of the space */
    juce::String spaceId;                /**< the pack's space id (empty for built-ins) */
    juce::String manifestSha256;         /**< the pack's manifest digest, or empty */
    FenzoLibraryStatus libraryStatus = FenzoLibraryStatus::installed;
    float downloadProgress = 0.0f;       /**< 0..1 while this pack downloads */
    juce::String statusDetail;           /**< sentence shown with the library state */
    juce::StringArray characters;        /**< all character words */
    bool repairable = false;             /**< an unavailable card may be repaired */
    bool actionEnabled = true;           /**< the card's action button may be enabled */
    bool actionBusy = false;             /**< the card's action is under way: its button says so and waits */

    /** Two presentations that show and do exactly the same (an artwork is the same when it shares its pixels). */
    bool operator== (const FenzoSpacePresentation&) const = default;
};

/** A library request leaving the browser: the action and the pack it names. */
struct FenzoLibraryContentRequest
{
    FenzoLibraryContentAction action = FenzoLibraryContentAction::download;
    juce::String spaceId;
    std::uint32_t packVersion = 0;
    juce::String manifestSha256;
};

inline bool operator== (const FenzoLibraryContentRequest& a, const FenzoLibraryContentRequest& b)
{
    return a.action == b.action && a.spaceId == b.spaceId
        && a.packVersion == b.packVersion && a.manifestSha256 == b.manifestSha256;
}

/** The plug-in space of a browser id: negative ids become 0, every other id is kept. */
constexpr FenzoPluginSpace toPluginSpace (FenzoSpaceId id) noexcept
{
    return id < 0 ? 0 : id;
}

} // namespace rfenzo::ui
