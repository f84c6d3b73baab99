/*
 * Checks how plugin space numbers map to catalog positions, response spaces, kinds and stable ids.
 * The numbers 0 to 5 name the built-in spaces, and each installed space takes the next number from
 * 6 on. The last valid number is therefore 5 plus the installed count, and each conversion is
 * tried inside that range and past either end.
 */
#include "processor/FenzoPluginSpaces.h"

#include <gtest/gtest.h>

#include <string>

using namespace rfenzo;

TEST (PluginSpaceIndex, ReducesValuesThatNameNoSpaceToTheCathedral)
{
    // indexFrom turns any value outside 0 to 5 + installed into 0, while fromIndex clamps it. With
    // two installed, 8 reads as 0 through the first and as 7 through the second.
    struct Case { FenzoPluginSpace value; int installed; FenzoPluginSpace indexFrom; FenzoPluginSpace fromIndex; };

    const Case cases[] {
        { 100, 2, 0, 7 },   // beyond the catalog: dropped, or clamped to its last entry
        { 100, 0, 0, 5 },
        { -3,  0, 0, 0 },
        { 3,   0, 3, 3 },
        { 4,   0, 4, 4 },
        { 5,   1, 5, 5 },
        { 6,   0, 0, 5 },
        { 6,   1, 6, 6 },
        { 7,   2, 7, 7 },
        { 8,   2, 0, 7 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.value) + " with " + std::to_string (c.installed) + " installed");
        EXPECT_EQ (pluginspace::indexFrom (c.value, c.installed), c.indexFrom);
        EXPECT_EQ (pluginspace::fromIndex (c.value, c.installed), c.fromIndex);
    }
}

TEST (PluginSpaceIndex, ConvertsBetweenCatalogAndPluginIndices)
{
    // A catalog index counts installed spaces only, so it is the number minus 6: with two
    // installed, 7 gives 1, while 5 or 8 give -1. Catalog index 2 or -1 falls back to space 0.
    EXPECT_EQ (pluginspace::catalogIndexOf (6, 2), 0);
    EXPECT_EQ (pluginspace::catalogIndexOf (7, 2), 1);
    EXPECT_EQ (pluginspace::catalogIndexOf (8, 2), -1);
    EXPECT_EQ (pluginspace::catalogIndexOf (5, 2), -1);
    EXPECT_EQ (pluginspace::fromCatalogIndex (1, 2), 7);
    EXPECT_EQ (pluginspace::fromCatalogIndex (2, 2), 0);
    EXPECT_EQ (pluginspace::fromCatalogIndex (-1, 2), 0);

    // Numbers without an algorithmic response, such as 4 or -1, come back as the cathedral, and an
    // unknown response space comes back as 0.
    EXPECT_EQ (pluginspace::toResponseSpace (2), FenzoResponseSpace::concreteStair);
    EXPECT_EQ (pluginspace::toResponseSpace (4), FenzoResponseSpace::cathedral);
    EXPECT_EQ (pluginspace::toResponseSpace (-1), FenzoResponseSpace::cathedral);
    EXPECT_EQ (pluginspace::fromResponseSpace (FenzoResponseSpace::chamber), 3);
    EXPECT_EQ (pluginspace::fromResponseSpace (static_cast<FenzoResponseSpace> (9)), 0);

    EXPECT_EQ (pluginspace::kindOf (-1), FenzoSpaceKind::algorithmic);
    EXPECT_EQ (pluginspace::kindOf (5), FenzoSpaceKind::captured);
    EXPECT_EQ (pluginspace::kindOf (6), FenzoSpaceKind::installed);
}

TEST (PluginSpaceIndex, StableIdsOfTheBuiltInSpacesNeverChange)
{
    const char* expected[] { "algorithmic.cathedral.v1", "algorithmic.studio-room.v1", "algorithmic.concrete-stair.v1",
                             "algorithmic.chamber.v1", "captured.abandoned-building.v1", "captured.qnplate.v1" };

    for (FenzoPluginSpace space = 0; space < 6; ++space)
        EXPECT_STREQ (pluginspace::builtInStableId (space), expected[space]) << space;

    // A number outside the six built-in spaces, even one that names an installed space, yields the
    // cathedral id.
    EXPECT_STREQ (pluginspace::builtInStableId (-3), "algorithmic.cathedral.v1");
    EXPECT_STREQ (pluginspace::builtInStableId (6), "algorithmic.cathedral.v1");
}
