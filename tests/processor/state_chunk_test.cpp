/*
 * Checks the strict readers behind the saved state chunk: unsigned and signed integers, unit
 * values and SHA-256 digests must be in exact canonical form or be refused. It also checks the
 * census that matches a parameter list to a saved layout, the sorting of captured-asset keys
 * against an embedded space's digest, and the bounding of a favourites text. Each test builds
 * small inputs, juce::var values or RFENZO_STATE trees, and compares the reader's result case by
 * case.
 */
#include "convolution/FenzoCapturedSpaceDescriptor.h"
#include "processor/FenzoStateChunk.h"

#include <gtest/gtest.h>


using namespace rfenzo;
using namespace rfenzo::statechunk;


TEST (StateChunkNumbers, Uint32AcceptsOnlyCanonicalDecimalsBelowTwoToThe32)
{
    // Each case gives an input, whether it must be accepted and, when accepted, the number it must
    // yield.
    struct Case { juce::var value; bool accepted; std::uint32_t expected; };

    // Both decimal strings and numeric vars are tried: an int64 just past 4294967295, a negative
    // int, a double even when it holds a whole number, and a void var must all be refused.
    const Case cases[] {
        { "0", true, 0 },             { "7", true, 7 },            { "4294967295", true, 4294967295u },
        { "4294967296", false, 0 },   { "007", false, 0 },         { "", false, 0 },
        { "-1", false, 0 },           { "+1", false, 0 },          { " 1", false, 0 },
        { "1 ", false, 0 },           { "1e3", false, 0 },         { "12345678901", false, 0 },
        { juce::var (42), true, 42 }, { juce::var ((juce::int64) 4294967295LL), true, 4294967295u },
        { juce::var (-3), false, 0 }, { juce::var ((juce::int64) 4294967296LL), false, 0 },
        { juce::var (1.0), false, 0 }, { juce::var(), false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value.toString());
        // The output is seeded with 99 so that a refused read which still wrote to it would show.
        std::uint32_t out = 99;
        EXPECT_EQ (readUint32 (c.value, out), c.accepted);
        EXPECT_EQ (out, c.accepted ? c.expected : 99u) << "a refused value leaves the output alone";
    }
}

TEST (StateChunkNumbers, IntegersAndUnitValuesAreReadStrictly)
{
    EXPECT_EQ (readInteger ("5"), 5);
    EXPECT_EQ (readInteger ("-1"), -1);
    EXPECT_EQ (readInteger (juce::var (3)), 3);

    // "-0" is refused as non-canonical, and "2147483648" is one past the largest 32-bit signed
    // value.
    for (const auto* bad : { "007", "-0", "1.0", "5x", "", "2147483648", " 4" })
        EXPECT_FALSE (readInteger (bad).has_value()) << bad;

    EXPECT_EQ (readUnitValue ("0.25"), 0.25);
    EXPECT_EQ (readUnitValue ("1"), 1.0);
    EXPECT_EQ (readUnitValue (juce::var (0.5)), 0.5);
    // Exponent notation is accepted, so "1e-05" reads as 0.00001.
    EXPECT_EQ (readUnitValue ("1e-05"), 1.0e-5);

    // Refused are values outside 0 to 1, non-finite words, hex floats, junk, empty text and any
    // surrounding whitespace.
    for (const auto* bad : { "1.5", "-0.1", "nan", "inf", "0x0.8p0", "abc", "", " 0.5", "0.5 " })
        EXPECT_FALSE (readUnitValue (bad).has_value()) << bad;

    // A digest must be 64 lowercase hex characters: the uppercase form and the 62-character form
    // are refused.
    EXPECT_TRUE (isCanonicalSha256 (juce::String::repeatedString ("0a", 32)));
    EXPECT_FALSE (isCanonicalSha256 (juce::String::repeatedString ("0A", 32)));
    EXPECT_FALSE (isCanonicalSha256 (juce::String::repeatedString ("0a", 31)));
}

TEST (StateChunkParameters, TheCensusRecognisesEachSavedLayoutAndNothingElse)
{
    const char* ids[] { "RFENZO_SCALE", "RFENZO_DISTANCE", "RFENZO_DECAY", "RFENZO_DENSITY", "RFENZO_TONE",
                        "RFENZO_MOTION", "RFENZO_WIDTH", "RFENZO_MIX", "RFENZO_LOW_CUT", "RFENZO_HIGH_CUT", "RFENZO_BYPASS" };

    // Builds a state tree holding the first count ids of the list above, in that order, each at
    // 0.5.
    const auto withFirst = [&ids] (int count)
    {
        juce::ValueTree tree ("RFENZO_STATE");

        for (int i = 0; i < count; ++i)
            appendDefaultParameter (tree, ids[i], 0.5f);

        return tree;
    };

    // Eight, nine, ten and eleven parameters map to layouts 1 to 4; seven matches none and gives
    // 0.
    EXPECT_EQ (parameterLayout (withFirst (8)), 1);
    EXPECT_EQ (parameterLayout (withFirst (9)), 2);
    EXPECT_EQ (parameterLayout (withFirst (10)), 3);
    EXPECT_EQ (parameterLayout (withFirst (11)), 4);
    EXPECT_EQ (parameterLayout (withFirst (7)), 0);

    // A duplicated id, an unknown id, an out-of-range value or a child that is not a parameter
    // each make the census give 0.
    auto repeated = withFirst (8);
    appendDefaultParameter (repeated, ids[0], 0.5f);
    EXPECT_EQ (parameterLayout (repeated), 0);

    auto unknown = withFirst (8);
    appendDefaultParameter (unknown, "RFENZO_LOUDNESS", 0.5f);
    EXPECT_EQ (parameterLayout (unknown), 0);

    auto outOfRange = withFirst (11);
    // Child 3 is RFENZO_DENSITY, and 1.5 is outside the unit range.
    outOfRange.getChild (3).setProperty ("value", "1.5", nullptr);
    EXPECT_EQ (parameterLayout (outOfRange), 0);

    auto otherChild = withFirst (11);
    otherChild.appendChild (juce::ValueTree ("EXTRA"), nullptr);
    EXPECT_EQ (parameterLayout (otherChild), 0);

    // Eight macros plus bypass but no cuts is no layout that was ever saved.
    auto gap = withFirst (8);
    // ids[10] is RFENZO_BYPASS, appended straight after the eight macros.
    appendDefaultParameter (gap, ids[10], 0.0f);
    EXPECT_EQ (parameterLayout (gap), 0);
}

TEST (StateChunkCapturedAssets, ClassifiesTheKeysAgainstTheEmbeddedAssets)
{
    // The descriptor at plugin index 5 supplies the embedded digest that the matching case uses.
    const auto* plate = findCapturedSpaceByPluginIndex (5);
    ASSERT_NE (plate, nullptr);
    const auto otherDigest = juce::String::repeatedString ("ab", 32);

    struct Case { FenzoPluginSpace space; juce::var version; juce::var digest; int expected; };

    // With space 5, version 1 and the embedded digest give 1, while a well-formed other digest
    // gives 2 under version 1 or 2. A malformed digest or version, or a missing version, gives 0.
    // Space 0 gives 1 only when both keys are absent.
    const Case cases[] {
        { 5, 1, plate->contentSha256, 1 },
        { 5, 1, otherDigest, 2 },
        { 5, 2, otherDigest, 2 },
        { 5, "01", plate->contentSha256, 0 },
        { 5, 1, "not a digest", 0 },
        { 5, 2, "not a digest", 0 },
        { 5, juce::var(), plate->contentSha256, 0 },
        { 0, juce::var(), juce::var(), 1 },
        { 0, 1, plate->contentSha256, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.space);
        juce::ValueTree tree ("RFENZO_STATE");

        // A void version or digest means that key is left out of the tree.
        if (! c.version.isVoid())
            tree.setProperty ("v", c.version, nullptr);

        if (! c.digest.isVoid())
            tree.setProperty ("d", c.digest, nullptr);

        EXPECT_EQ (classifyCapturedAssetSnapshot (tree, c.space, "v", "d"), c.expected);
    }
}

TEST (StateChunkBounds, FavouritesKeepPlausibleIdsOnceAndNoMoreThanTheBound)
{
    // Of these lines only the first and the last are plausible ids. The rest are a duplicate,
    // blank and whitespace lines, text with spaces and capitals, an empty segment and a
    // 129-character id.
    juce::StringArray lines { "captured.qnplate.v1", "", "   ", "captured.qnplate.v1", "Not An Id", "a..b",
                              juce::String::repeatedString ("x", 129), "algorithmic.chamber.v1" };

    for (int i = 0; i < 100; ++i)
        lines.add ("installed.space-" + juce::String (i));

    const auto kept = favouritesFromText (lines.joinIntoString ("\n"));
    // The 102 plausible lines are cut to the bound, keeping first appearances in their original
    // order.
    ASSERT_EQ (kept.size(), maximumFavourites);
    EXPECT_EQ (kept[0], "captured.qnplate.v1");
    EXPECT_EQ (kept[1], "algorithmic.chamber.v1");
    EXPECT_EQ (kept[2], "installed.space-0");
}
