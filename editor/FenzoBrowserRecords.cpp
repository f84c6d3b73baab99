/*
 * Compares two browser cards field by field over their identity, text, state and library data,
 * using the string, colour and image equality each field type provides.
 */
#include "editor/FenzoBrowserRecords.h"

namespace rfenzo::ui
{

bool operator== (const FenzoSpacePresentation& a, const FenzoSpacePresentation& b) noexcept
{
    // The texts compare character by character; the artworks match when they refer to the same
    // pixel data, so two separately decoded copies of one picture differ.
    return a.id == b.id && a.title == b.title && a.shortTitle == b.shortTitle && a.descriptors == b.descriptors
        && a.form == b.form && a.responseLabel == b.responseLabel && a.decayLabel == b.decayLabel
        && a.artworkDescription == b.artworkDescription && a.accent == b.accent && a.captured == b.captured
        && a.size == b.size && a.character == b.character && a.artwork == b.artwork && a.selectable == b.selectable
        && a.missingSavedSpace == b.missingSavedSpace && a.packVersion == b.packVersion
        && a.description == b.description && a.spaceId == b.spaceId && a.manifestSha256 == b.manifestSha256
        && a.libraryStatus == b.libraryStatus && a.downloadProgress == b.downloadProgress
        && a.statusDetail == b.statusDetail && a.characters == b.characters && a.repairable == b.repairable
        && a.actionEnabled == b.actionEnabled;
}

} // namespace rfenzo::ui
