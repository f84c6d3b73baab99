/*
 * Checks the text a library card shows for each status, made by
 * FenzoUiPrototype::libraryStatusText from the card's status, progress, version, detail and repair
 * flag, and the badge text for a space that needs a download. The status is given as a plain int
 * and cast, so a value outside the known ones can be tried too.
 */
#include "editor/FenzoUiPrototype.h"

#include <gtest/gtest.h>

namespace rfenzo::ui
{
namespace
{

// The middle dot U+00B7 as one character; built from its code point, it encodes as two UTF-8
// bytes, the first 0xC2, which the last check confirms.
const auto dot = juce::String::charToString (0x00b7);

TEST (LibraryStatusTexts, EachStatusVersionAndDetail)
{
    struct Case
    {
        int status;
        float progress;
        uint32_t version;
        const char* detail;
        bool repairable;
        juce::String expected;
    };

    // Progress 0.4 reads 40%, 1.3 reads 130% with no clamp, and 0.004 reads 0%. Version 0 drops
    // the version part, and a detail adds a second line. A repairable status 4 reads REPAIR
    // REQUIRED. For status 5, a detail replaces the base text.
    const Case cases[] = {
        { 0, 0.0f,  0, "", false, "INSTALLED" },
        { 1, 0.0f,  4, "", false, "AVAILABLE TO DOWNLOAD  " + dot + "  VERSION 4" },
        { 2, 0.4f,  3, "", false, "DOWNLOADING 40%  " + dot + "  VERSION 3" },
        { 2, 1.3f,  0, "", false, "DOWNLOADING 130%" },
        { 2, 0.004f, 0, "", false, "DOWNLOADING 0%" },
        { 3, 0.0f,  2, "", false, "UPDATE AVAILABLE  " + dot + "  VERSION 2" },
        { 4, 0.0f,  0, "", true,  "REPAIR REQUIRED" },
        { 4, 0.0f,  2, "The saved pack is missing.", false,
          "SPACE UNAVAILABLE  " + dot + "  VERSION 2\nThe saved pack is missing." },
        { 5, 0.0f,  0, "", false, "LIBRARY DOWNLOADS ARE NOT CONFIGURED" },
        { 5, 0.0f,  0, "This pack needs a newer plug-in.", false, "This pack needs a newer plug-in." },
        { 6, 0.0f,  1, "The download did not finish.", false,
          "DOWNLOAD NEEDS ATTENTION  " + dot + "  VERSION 1\nThe download did not finish." },
        { 7, 0.0f,  0, "", false, "Coming soon" },
        // A status this build does not know: no base text, but the suffixes still follow.
        { 9, 0.0f,  5, "Unknown.", false, "  " + dot + "  VERSION 5\nUnknown." },
    };

    for (const auto& c : cases)
    {
        FenzoSpacePresentation p;
        p.libraryStatus = (FenzoLibraryStatus) c.status;
        p.downloadProgress = c.progress;
        p.packVersion = c.version;
        p.statusDetail = c.detail;
        p.repairable = c.repairable;
        EXPECT_EQ (FenzoUiPrototype::libraryStatusText (p), c.expected) << "status " << c.status;
    }
}

// A pack number of 0 or below leaves the PACK part out. These separators have one space on each
// side, not two as in the status texts.
TEST (LibraryStatusTexts, DownloadRequiredBadge)
{
    const auto separator = " " + dot + " ";
    EXPECT_EQ (FenzoUiPrototype::downloadRequiredText (0), "SPACE UNAVAILABLE" + separator + "DRY");
    EXPECT_EQ (FenzoUiPrototype::downloadRequiredText (-1), "SPACE UNAVAILABLE" + separator + "DRY");
    EXPECT_EQ (FenzoUiPrototype::downloadRequiredText (5), "SPACE UNAVAILABLE" + separator + "PACK 5" + separator + "DRY");
    EXPECT_EQ (dot.toRawUTF8()[0], '\xc2') << "U+00B7 as one character, not a raw byte";
}

} // namespace
} // namespace rfenzo::ui
