/*
 * Tests the text predicates FenzoSpacePackValidator applies to pack content: digest format, space
 * ids, relative paths inside a pack, and plugin version compatibility. It also pins the defaults
 * of the manifest and limits records, the round trip of route labels, and the compiled trusted key
 * list. Most predicates run through expectRule, which walks a table of inputs and expected results
 * and traces each input so a failure names it.
 */
#include "library/FenzoSpacePackValidator.h"
#include "tests/support/TestContentKey.h"

#include <gtest/gtest.h>

namespace rfenzo
{
namespace
{
juce::String repeated (const char* unit, int count)
{
    return juce::String::repeatedString (unit, count);
}

// The array reference lets the compiler work out numCases, so a table of any length can be passed
// without a size. rule must be a plain function pointer, which static member functions are.
template <size_t numCases>
void expectRule (bool (*rule) (const juce::String&), const std::pair<juce::String, bool> (&cases)[numCases])
{
    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE (text);
        EXPECT_EQ (rule (text), expected);
    }
}

// valid is 64 characters from four copies of a 16-character pattern. The other cases change one
// character to upper case, shorten or lengthen the text by one, insert a non-hex "g", or pass an
// empty string.
TEST (SpacePackTextRules, CanonicalDigestIsExactlySixtyFourLowerCaseHexDigits)
{
    const auto valid = repeated ("0123456789abcdef", 4);
    const std::pair<juce::String, bool> cases[] = {
        { valid, true },
        { valid.replaceSection (10, 1, "A"), false },
        { valid.dropLastCharacters (1), false },
        { valid + "0", false },
        { valid.replaceSection (0, 1, "g"), false },
        { {}, false },
    };

    expectRule (&FenzoSpacePackValidator::isCanonicalSha256, cases);
}

// As the table shows, an id is 1 to 128 lower-case letters or digits, with single "." or "-"
// separators that are neither first, last nor next to another separator.
TEST (SpacePackTextRules, SpaceIdsUseLowerCaseWordsJoinedBySingleSeparators)
{
    const std::pair<juce::String, bool> cases[] = {
        { "a", true },
        { "quillory.stone-hall.v2", true },
        { "9", true },
        { repeated ("a", 128), true },
        { repeated ("a", 129), false },
        { {}, false },
        { ".hall", false },
        { "hall.", false },
        { "-hall", false },
        { "hall-", false },
        { "stone..hall", false },
        { "stone.-hall", false },
        { "stone-.hall", false },
        { "stone--hall", false },
        { "Stone", false },
        { "stone_hall", false },
        { "stone hall", false },
        { juce::String::fromUTF8 ("h\xc3\xa4ll"), false },
    };

    expectRule (&FenzoSpacePackValidator::isValidSpaceId, cases);
}

// Segments are limited to 128 characters and whole paths to 256. 128 + 1 + 127 = 256 passes, while
// 128 copies of "a/" minus the last slash, plus "bb", make 257 and fail. Any segment that starts
// with "~" fails, while "~" later inside a segment passes. Non-ASCII text is allowed.
TEST (SpacePackTextRules, SafeRelativePathsStayInsideThePack)
{
    const std::pair<juce::String, bool> cases[] = {
        { "manifest.json", true },
        { "ir/left.wav", true },
        { "a/b/c/d.flac", true },
        { juce::String::fromUTF8 ("ir/r\xc3\xa4um.wav"), true },
        { repeated ("a", 128) + "/" + repeated ("b", 127), true },
        { repeated ("a/", 128).dropLastCharacters (1) + "bb", false },  // 257 characters
        { repeated ("a", 129), false },
        { "ir/" + repeated ("a", 129), false },
        { {}, false },
        { "/etc/passwd", false },
        { "ir/", false },
        { "ir//left.wav", false },
        { "ir\\left.wav", false },
        { "c:left.wav", false },
        { "./left.wav", false },
        { "ir/../left.wav", false },
        { "..", false },
        { ".hidden", false },
        { "ir/.DS_Store", false },
        // The framework reads a leading "~" or "~user" as a home folder.
        { "~", false },
        { "~/left.wav", false },
        { "~root/left.wav", false },
        { "ir/~/left.wav", false },
        { "ir/~backup.wav", false },
        { "ir/left~.wav", true },
        { "ir/a~b/left.wav", true },
    };

    expectRule (&FenzoSpacePackValidator::isSafeRelativePath, cases);
}

// Each side must be exactly three dot-separated decimal numbers with no leading zeros. They are
// compared as numbers, major then minor then patch. The table shows parts up to 4294967295
// accepted and 4294967296 refused on either side, even against itself.
TEST (SpacePackTextRules, PluginVersionsCompareStrictTriplesNumerically)
{
    struct Case { const char* minimum; const char* plugin; bool expected; };

    const Case cases[] = {
        { "1.1.5", "1.1.5", true },
        { "1.1.4", "1.1.5", true },
        { "1.1.6", "1.1.5", false },
        { "1.0.9", "1.1.0", true },      // a higher minor wins over a higher patch
        { "2.0.0", "1.99.99", false },
        { "1.10.0", "1.9.0", false },    // numbers, not text
        { "0.0.0", "0.0.0", true },
        { "4294967295.0.0", "4294967295.0.0", true },
        { "4294967296.0.0", "4294967296.0.0", false },
        { "1.0.0", "4294967296.0.0", false },
        { "01.0.0", "1.1.5", false },
        { "1.00.0", "1.1.5", false },
        { "1.1", "1.1.5", false },
        { "1.1.5.0", "1.1.5", false },
        { "1.1.", "1.1.5", false },
        { "1..5", "1.1.5", false },
        { "1.1.5", "1.1", false },
        { "1.a.5", "1.1.5", false },
        { "-1.1.5", "1.1.5", false },
        { "", "1.1.5", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.minimum) + " <= " + c.plugin);
        EXPECT_EQ (FenzoSpacePackValidator::isPluginVersionCompatible (c.minimum, c.plugin), c.expected);
    }
}

// Pins every default, so a change to these initialisers must be matched here. The byte limits are
// 128 KiB, 512 MiB, 512 MiB, 256 MiB and 16 MiB.
TEST (SpacePackRecords, DefaultsAreTheDocumentedValues)
{
    const FenzoSpacePackManifest manifest;
    EXPECT_EQ (manifest.topology, FenzoSpacePackTopology::monoToStereo);
    EXPECT_EQ (manifest.packVersion, 0u);
    EXPECT_EQ (manifest.framesPerRoute, 0);
    EXPECT_TRUE (manifest.spaceId.isEmpty());
    EXPECT_TRUE (manifest.routes.empty());
    EXPECT_FALSE (manifest.irEditsEnabled);
    EXPECT_EQ (manifest.authoredWidth, 0.75f);

    // The two arrays pair up by position, and std::equal compares the floats exactly, so any
    // change to the order or a value must be made in both.
    const float controls[] = { manifest.timeScale, manifest.onset, manifest.decay, manifest.pulseActivity, manifest.hfDecay,
                               manifest.motion, manifest.width, manifest.mix, manifest.lowCut, manifest.highCut };
    const float expectedControls[] = { 0.5f, 0.35f, 0.5f, 0.6f, 0.5f, 0.0f, 0.75f, 0.35f, 0.0f, 1.0f };
    EXPECT_TRUE (std::equal (std::begin (controls), std::end (controls), std::begin (expectedControls)));

    const FenzoSpacePackLimits limits;
    EXPECT_EQ (limits.maxManifestBytes, 131072);
    EXPECT_EQ (limits.maxArchiveBytes, 536870912);
    EXPECT_EQ (limits.maxExpandedBytes, 536870912);
    EXPECT_EQ (limits.maxDecodedIrBytes, 268435456);
    EXPECT_EQ (limits.maxArtworkBytes, 16777216);
    EXPECT_EQ (limits.maxFiles, 32);
    EXPECT_EQ (limits.maxJsonDepth, 32);
    EXPECT_EQ (limits.maxJsonStringBytes, 8192);
    EXPECT_EQ (limits.maxArtworkPixels, 4096);
    EXPECT_EQ (limits.minSampleRate, 44100.0);
    EXPECT_EQ (limits.maxSampleRate, 192000.0);
    EXPECT_EQ (limits.maxTailSeconds, 60.0);
}

TEST (SpacePackRecords, RouteLabelsMatchExactly)
{
    // Every kind must survive a round trip through its label.
    for (auto kind : { FenzoSpacePackRouteKind::M2S, FenzoSpacePackRouteKind::LL, FenzoSpacePackRouteKind::LR,
                       FenzoSpacePackRouteKind::RL, FenzoSpacePackRouteKind::RR })
        EXPECT_EQ (parseRouteLabel (getRouteLabel (kind)), kind);

    // Parsing refuses each of these strings: other letter case, a bare single letter, an extra
    // letter, an empty string and a trailing space.
    for (auto* label : { "m2s", "ll", "L", "LLL", "", "M2S " })
        EXPECT_FALSE (parseRouteLabel (label).has_value()) << label;
}

// findTrustedContentKey returns a pointer into the list it is given. It matches ids
// case-sensitively and returns nullptr on a miss or an empty list.
TEST (SpacePackRecords, CompiledTrustedKeyListHoldsExactlyThisBuildsKey)
{
    const auto keys = makeCompiledTrustedContentKeys();
    ASSERT_EQ (keys.size(), 1u);
    EXPECT_EQ (keys[0].keyId, "rfenzo-beta-content-v1");
    EXPECT_EQ (juce::String::toHexString (keys[0].publicKey.data(), 32, 0), test::testContentPublicKeyHex);

    EXPECT_EQ (findTrustedContentKey (keys, "rfenzo-beta-content-v1"), &keys[0]);
    EXPECT_EQ (findTrustedContentKey (keys, "RFENZO-BETA-CONTENT-V1"), nullptr);
    EXPECT_EQ (findTrustedContentKey ({}, "rfenzo-beta-content-v1"), nullptr);
}
} // namespace
} // namespace rfenzo
