/*
 * Checks the update feed's rules with table-driven cases. osVersion is tested against
 * text-to-number encodings, parseFeed against accepted and refused feeds built from one valid
 * release entry, and select against which release is offered under each combination of
 * preferences, client and forcing. The helper functions build JSON text so that each case changes
 * only the key it is about.
 */
#include "updates/ReleaseChoice.h"
#include "updates/ReleaseFeed.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

namespace dvn::updates
{
namespace
{
//==============================================================================
TEST (OsVersion, ReadsOneToThreeShortNumbersAndNothingElse)
{
    // Each part is worth major × 10000 + minor × 100 + patch, so "10.15" gives 101500 and
    // "09.05.07" gives 90507. Leading zeros are accepted, but a three-digit part, as in "100" or
    // "14.2.100", is refused, and so is any sign, space or empty part.
    const struct { const char* text; int expected; } cases[] = {
        { "14", 140000 }, { "14.2", 140200 }, { "14.2.1", 140201 }, { "11", 110000 }, { "10.15", 101500 },
        { "09.05.07", 90507 }, { "", -1 }, { "14.", -1 }, { ".14", -1 }, { "14..2", -1 }, { "1.2.3.4", -1 },
        { "100", -1 }, { "14.a", -1 }, { "+14", -1 }, { " 14", -1 }, { "14.2.100", -1 }, { "Linux", -1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (osVersion (c.text), c.expected) << "\"" << c.text << "\"";
}

TEST (OsVersion, TheRunningLinuxBuildHasNoMacOSVersion)
{
    // On Linux, the running system has no macOS version, which is shown as -1.
    EXPECT_EQ (runningOsVersion(), -1) << juce::SystemStats::getOperatingSystemName();
}

//==============================================================================
// A release entry: a valid published one with the given keys replaced (a null value removes the key).
juce::var entry (const juce::String& changes = "{}")
{
    // The base entry is a valid published stable release with sequence 2, which is why accepted
    // single-entry feeds expect { 2 }.
    auto result = juce::JSON::parse (R"({"sequence": 2, "published": true, "versionLabel": "1.2.0", "channel": "stable",
                                         "minimumMacOS": "11", "architectures": ["arm64", "x86_64"],
                                         "formats": ["VST3", "AU"]})");

    const auto changed = juce::JSON::parse (changes);

    // changes must parse to a JSON object, since its properties are read through getDynamicObject.
    for (const auto& change : changed.getDynamicObject()->getProperties())
    {
        if (change.value.isVoid())
            result.getDynamicObject()->removeProperty (change.name);
        else
            result.getDynamicObject()->setProperty (change.name, change.value);
    }

    return result;
}

// The default head is a valid header. The cases pass another head to break only the schema version
// or the product.
juce::String feed (const std::vector<juce::var>& entries, const juce::String& head = R"("schemaVersion": 1, "product": "rfenzo")")
{
    juce::StringArray texts;

    for (const auto& e : entries)
        texts.add (juce::JSON::toString (e, true));

    return "{" + head + ", \"releases\": [" + texts.joinIntoString (", ") + "]}";
}

// The feed padded with spaces to exactly the given size in bytes.
juce::String padded (const juce::String& text, int totalBytes)
{
    // text must not be longer than totalBytes. Size is measured in UTF-8 bytes, not characters.
    return text + juce::String::repeatedString (" ", totalBytes - (int) text.getNumBytesAsUTF8());
}

std::vector<juce::var> numbered (int count)
{
    std::vector<juce::var> entries;

    for (int i = 1; i <= count; ++i)
        entries.push_back (entry ("{\"sequence\": " + juce::String (i) + "}"));

    return entries;
}

TEST (ParseFeed, RefusesTheWholeFeedWhenAnyRuleFails)
{
    using Sequences = std::vector<juce::int64>;
    // { -1 } marks a feed that must be refused. It stays distinct from an empty vector, which
    // means the feed is accepted but offers no published release.
    const Sequences refused { -1 };
    Sequences oneTo64;

    for (juce::int64 i = 1; i <= 64; ++i)
        oneTo64.push_back (i);

    // The cases mark the bounds: a feed of up to 65536 bytes and 64 entries, sequences from 1 to
    // 2147483647, labels of 1 to 80 bytes without a tab, and minimumMacOS given as the text or
    // number 11 but not 10.15. A sequence repeated even between unpublished entries refuses the
    // whole feed, and so does nesting of 60000 brackets.
    const struct { const char* name; juce::String text; Sequences expected; } cases[] = {
        { "one valid entry", feed ({ entry() }), { 2 } },
        { "published entries in feed order", feed ({ entry (R"({"sequence": 3})"), entry (R"({"published": false})"),
                                                     entry (R"({"sequence": 5, "channel": "beta"})") }), { 3, 5 } },
        { "only an unpublished entry", feed ({ entry (R"({"published": false})") }), {} },
        { "no entries", feed ({}), {} },
        { "channel with a capital S", feed ({ entry (R"({"channel": "Stable"})") }), refused },
        { "a repeated sequence, both unpublished", feed ({ entry (R"({"published": false})"), entry (R"({"published": false})") }), refused },
        { "minimumMacOS 10.15 as text", feed ({ entry (R"({"minimumMacOS": "10.15"})") }), refused },
        { "minimumMacOS 10.15 as a number", feed ({ entry (R"({"minimumMacOS": 10.15})") }), refused },
        { "minimumMacOS 11 as a number", feed ({ entry (R"({"minimumMacOS": 11})") }), { 2 } },
        { "minimumMacOS not a version", feed ({ entry (R"({"minimumMacOS": "eleven"})") }), refused },
        { "minimumMacOS missing", feed ({ entry (R"({"minimumMacOS": null})") }), refused },
        { "65536 bytes", padded (feed ({ entry() }), 65536), { 2 } },
        { "65537 bytes", padded (feed ({ entry() }), 65537), refused },
        { "64 entries", feed (numbered (64)), oneTo64 },
        { "65 entries", feed (numbered (65)), refused },
        { "schemaVersion 2", feed ({ entry() }, R"("schemaVersion": 2, "product": "rfenzo")"), refused },
        { "schemaVersion as text", feed ({ entry() }, R"("schemaVersion": "1", "product": "rfenzo")"), refused },
        { "schemaVersion 1.0", feed ({ entry() }, R"("schemaVersion": 1.0, "product": "rfenzo")"), refused },
        { "schemaVersion missing", feed ({ entry() }, R"("product": "rfenzo")"), refused },
        { "another product's case", feed ({ entry() }, R"("schemaVersion": 1, "product": "RFenzo")"), refused },
        { "releases not an array", R"({"schemaVersion": 1, "product": "rfenzo", "releases": {}})", refused },
        { "an entry that is no object", feed ({ juce::var (5) }), refused },
        { "sequence 0", feed ({ entry (R"({"sequence": 0})") }), refused },
        { "sequence 2147483647", feed ({ entry (R"({"sequence": 2147483647})") }), { 2147483647 } },
        { "sequence 2147483648", feed ({ entry (R"({"sequence": 2147483648})") }), refused },
        { "sequence as text", feed ({ entry (R"({"sequence": "2"})") }), refused },
        { "sequence beyond 64 bits", R"({"schemaVersion": 1, "product": "rfenzo", "releases": [{"sequence": 18446744073709551618}]})", refused },
        { "published as text", feed ({ entry (R"({"published": "true"})") }), refused },
        { "published missing", feed ({ entry (R"({"published": null})") }), refused },
        { "empty label", feed ({ entry (R"({"versionLabel": ""})") }), refused },
        { "80-byte label", feed ({ entry ("{\"versionLabel\": \"" + juce::String::repeatedString ("9", 80) + "\"}") }), { 2 } },
        { "81-byte label", feed ({ entry ("{\"versionLabel\": \"" + juce::String::repeatedString ("9", 81) + "\"}") }), refused },
        { "label with a tab", feed ({ entry (R"({"versionLabel": "1.2\t0"})") }), refused },
        { "label that is an object", feed ({ entry (R"({"versionLabel": {}})") }), refused },
        { "architecture in capitals", feed ({ entry (R"({"architectures": ["ARM64"]})") }), refused },
        { "no architectures", feed ({ entry (R"({"architectures": []})") }), refused },
        { "formats not an array", feed ({ entry (R"({"formats": "VST3"})") }), refused },
        { "an unknown format", feed ({ entry (R"({"formats": ["VST3", "CLAP"]})") }), refused },
        { "an array, not an object", "[1, 2]", refused },
        { "not JSON", "release 2", refused },
        { "nesting far too deep", juce::String::repeatedString ("[", 60000), refused },
    };

    for (const auto& c : cases)
    {
        const auto parsed = parseFeed (c.text, "rfenzo");

        // A refused case only checks that nothing came back. An accepted one compares the
        // published sequences in feed order.
        if (c.expected == refused)
        {
            EXPECT_FALSE (parsed.has_value()) << c.name;
            continue;
        }

        // ASSERT stops the test at the first case that is refused unexpectedly, so the dereference
        // below never meets an empty result.
        ASSERT_TRUE (parsed.has_value()) << c.name;
        Sequences sequences;

        for (const auto& release : *parsed)
            sequences.push_back (release.sequence);

        EXPECT_EQ (sequences, c.expected) << c.name;
    }
}

TEST (ParseFeed, ReadsEveryFieldOfAnEntry)
{
    // A numeric minimumMacOS of 11 is read as 110000, the same encoding as osVersion.
    const auto parsed = parseFeed (feed ({ entry (R"({"minimumMacOS": 11, "channel": "beta", "versionLabel": "1.2.0 Beta"})") }), "rfenzo");

    ASSERT_TRUE (parsed.has_value());
    ASSERT_EQ (parsed->size(), 1u);
    const auto& release = parsed->front();
    EXPECT_EQ (release.sequence, 2);
    EXPECT_EQ (release.versionLabel, "1.2.0 Beta");
    EXPECT_EQ (release.channel, "beta");
    EXPECT_EQ (release.minimumMacOS, 110000);
    EXPECT_EQ (release.architectures, juce::StringArray ({ "arm64", "x86_64" }));
    EXPECT_EQ (release.formats, juce::StringArray ({ "VST3", "AU" }));
}

//==============================================================================
constexpr juce::int64 now = 1800000000;

Release release (juce::int64 sequence, const char* channel = "stable", int minimumMacOS = 110000,
                 juce::StringArray architectures = { "arm64", "x86_64" })
{
    // The label "1.<sequence>" and the formats VST3 and AU are fixed. Only the channel, minimum OS
    // and architectures vary between cases.
    return { sequence, "1." + juce::String (sequence), channel, minimumMacOS, architectures, { "VST3", "AU" } };
}

TEST (SelectRelease, OffersTheNewestCompatibleReleaseOnlyWhenFreshAndDue)
{
    const Client client { 1, 140000, "x86_64", "VST3" };
    Preferences fresh;
    fresh.beta = false;
    // A feed fetched 100 seconds before now counts as fresh, so each case has to change a
    // preference to take the offer away.
    fresh.fetchedAt = now - 100;

    const std::vector<Release> stableAndBeta { release (4), release (5, "beta") };

    struct Case
    {
        const char* name;
        std::vector<Release> releases;
        Client client;
        std::function<void (Preferences&)> change;
        bool forced;
        juce::int64 expected;   // 0: nothing
    };

    const auto keep = [] (Preferences&) {};

    // Freshness lasts 259200 seconds: a feed fetched exactly that long ago, never fetched (0), or
    // fetched in the future is not offered even when forced. Having been shown blocks an offer for
    // the same span, but only when it is not forced, and a shownAt in the future also blocks it. A
    // snooze ending exactly at now is over. Automatic off and skipped releases hold only when not
    // forced, and when skipped, sequence 2 is offered in place of 3. Beta releases need beta on,
    // and an unknown channel is never offered.
    const Case cases[] = {
        { "a fresh feed", { release (2), release (3) }, client, keep, false, 3 },
        { "the highest sequence, not the last", { release (3), release (2) }, client, keep, false, 3 },
        { "fetched exactly three days ago, forced", { release (2) }, client, [] (auto& p) { p.fetchedAt = now - 259200; }, true, 0 },
        { "fetched a second less than three days ago, forced", { release (2) }, client, [] (auto& p) { p.fetchedAt = now - 259199; }, true, 2 },
        { "never fetched, forced", { release (2) }, client, [] (auto& p) { p.fetchedAt = 0; }, true, 0 },
        { "fetched in the future, forced", { release (2) }, client, [] (auto& p) { p.fetchedAt = now + 1; }, true, 0 },
        { "shown a second less than three days ago", { release (2) }, client, [] (auto& p) { p.shownAt = now - 259199; }, false, 0 },
        { "shown three days ago", { release (2) }, client, [] (auto& p) { p.shownAt = now - 259200; }, false, 2 },
        { "shown just now, forced", { release (2) }, client, [] (auto& p) { p.shownAt = now; }, true, 2 },
        { "shown in the future", { release (2) }, client, [] (auto& p) { p.shownAt = now + 10; }, false, 0 },
        { "shown at the earliest time there is", { release (2) }, client, [] (auto& p) { p.shownAt = std::numeric_limits<juce::int64>::min(); }, false, 2 },
        { "snoozed a second more", { release (2) }, client, [] (auto& p) { p.snoozeUntil = now + 1; }, false, 0 },
        { "snoozed until now", { release (2) }, client, [] (auto& p) { p.snoozeUntil = now; }, false, 2 },
        { "automatic off", { release (2) }, client, [] (auto& p) { p.automatic = false; }, false, 0 },
        { "automatic off, forced", { release (2) }, client, [] (auto& p) { p.automatic = false; }, true, 2 },
        { "skipped", { release (2), release (3) }, client, [] (auto& p) { p.skipped = { 3 }; }, false, 2 },
        { "skipped, forced", { release (2), release (3) }, client, [] (auto& p) { p.skipped = { 3 }; }, true, 3 },
        { "beta off", stableAndBeta, client, keep, false, 4 },
        { "beta on", stableAndBeta, client, [] (auto& p) { p.beta = true; }, false, 5 },
        { "an unknown channel", { release (2, "nightly") }, client, [] (auto& p) { p.beta = true; }, true, 0 },
        { "no newer release", { release (1) }, client, keep, true, 0 },
        { "a sequence beyond the feed's range", { release (2147483648LL) }, client, keep, true, 0 },
        { "an empty client format", { release (2) }, Client { 1, 140000, "x86_64", "" }, keep, true, 0 },
        { "another format", { release (2) }, Client { 1, 140000, "x86_64", "AAX" }, keep, true, 0 },
        { "an unknown OS version", { release (2) }, Client { 1, -1, "x86_64", "VST3" }, keep, true, 0 },
        { "an OS just too old", { release (2, "stable", 140201) }, Client { 1, 140200, "x86_64", "VST3" }, keep, true, 0 },
        { "the OS exactly", { release (2, "stable", 140200) }, Client { 1, 140200, "x86_64", "VST3" }, keep, true, 2 },
        { "another architecture", { release (2, "stable", 110000, { "arm64" }) }, client, keep, true, 0 },
    };

    for (const auto& c : cases)
    {
        // Each case starts from its own copy of the fresh preferences, so changes do not carry
        // over to later cases.
        auto preferences = fresh;
        c.change (preferences);
        const auto chosen = select (c.releases, c.client, preferences, now, c.forced);
        // 0 stands for no offer. Every expected sequence is positive, so the two cannot be
        // confused.
        EXPECT_EQ (chosen.has_value() ? chosen->sequence : 0, c.expected) << c.name;
    }
}
} // namespace
} // namespace dvn::updates
