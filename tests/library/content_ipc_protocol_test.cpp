/*
 * Tests the JSON messages exchanged between the plug-in and the content service. Snapshot messages
 * carry install status and an optional catalog to the plug-in. Command messages carry a command
 * and a token to the service. Helpers build example values with awkward contents (wide numbers,
 * quotes, newlines, non-ASCII text) and put the real token and digest into hand-written JSON. The
 * tests pin key order, single-line output and byte-exact round trips, and check which fields never
 * travel. They also cover lenient field conversion, refusals that leave the output untouched, and
 * a pre-scan that rejects oversized, deeply nested, numerically extreme or non-UTF-8 input before
 * any parsing.
 */
#include "library/FenzoContentIpcProtocol.h"
#include "library/FenzoJsonPrescan.h"

#include "tests/support/InvalidUtf8.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace juce
{
// Readable failure output for key lists.
inline void PrintTo (const StringArray& strings, std::ostream* stream)
{
    *stream << "[" << strings.joinIntoString (", ") << "]";
}
} // namespace juce

namespace rfenzo
{
namespace
{
// Compared exactly by the parser: the refusal cases below change one character, change the letter
// case or append a space, and each is refused.
const juce::String protocolToken = "5f0c1d2e3a4b5c6d7e8f9a0b1c2d3e4f-connection";
// 64 lowercase hexadecimal characters, the digest shape the parser accepts; the same length with
// upper-case letters is refused further down.
const juce::String protocolDigest = juce::String::repeatedString ("0123456789abcdef", 4);

// Copies only the UTF-8 bytes, with no terminator, so the block holds exactly the message text.
juce::MemoryBlock protocolBlockOf (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

juce::String textOf (const juce::MemoryBlock& block)
{
    // Decodes with the explicit byte count, so the block needs no terminating NUL.
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()), (int) block.getSize());
}

// Message texts name the token as TOKEN and a valid digest as DIGEST.
juce::String messageText (const juce::String& jsonWithPlaceholders)
{
    return jsonWithPlaceholders.replace ("TOKEN", protocolToken).replace ("DIGEST", protocolDigest);
}

// Returns property names in stored order, which for a parsed JSON object is the order in the text,
// so the key-order tests compare it directly; a value that is not an object gives an empty list.
juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;

    if (auto* dynamicObject = object.getDynamicObject())
        for (const auto& property : dynamicObject->getProperties())
            keys.add (property.name.toString());

    return keys;
}

juce::var parsedJson (const juce::MemoryBlock& message)
{
    return juce::JSON::parse (textOf (message));
}

// Fills every pack field, including downloadUrl, which must never travel. The title holds
// non-ASCII text and embedded quotes, archiveBytes exceeds 32 bits, and revoked is true so a
// dropped flag would show.
FenzoRemoteSpacePack examplePack (const juce::String& spaceId, std::uint32_t packVersion)
{
    FenzoRemoteSpacePack pack;
    pack.spaceId = spaceId;
    pack.packVersion = packVersion;
    pack.title = juce::String::fromUTF8 ("Salle d\xc3\xa9" "cor\xc3\xa9" "e \"nord\"");
    pack.shortTitle = "Salle";
    pack.descriptors = { "stone", "long" };
    pack.minimumPluginVersion = "1.1.0";
    pack.engine = "convolution.true-stereo.v1";
    pack.controlModel = "captured-ir-edit.v1";
    pack.archiveBytes = 6000000000;
    pack.archiveSha256 = juce::String::repeatedString ("ab", 32);
    pack.manifestSha256 = protocolDigest;
    pack.downloadUrl = "https://content.example.invalid/pack.rfenzopack";
    pack.revoked = true;
    pack.requiresNewerPlugin = false;
    return pack;
}

// The versions 4000000000 and 3000000000 lie above 2^31 − 1, so they only survive if carried
// unsigned or wider. signingKeyId must stay out of the message.
FenzoRemoteCatalogSnapshot exampleCatalog()
{
    FenzoRemoteCatalogSnapshot catalog;
    catalog.catalogVersion = 4000000000u;
    catalog.publishedAt = "2024-05-01T10:00:00Z";
    catalog.signingKeyId = "rfenzo-beta-content-v1";
    catalog.catalogSha256 = juce::String::repeatedString ("cd", 32);
    catalog.packs.add (examplePack ("quarry.hall", 3000000000u));
    // The second pack uses a one-character id and version 1, the smallest accepted values.
    catalog.packs.add (examplePack ("a", 1));
    // getReference edits the stored pack, so this pack goes out with an empty descriptors array.
    catalog.packs.getReference (1).descriptors.clear();
    return catalog;
}

// downloadsConfigured is false so the round trip can show it is not read back. The message holds a
// quote and a trailing newline, which must be escaped for the output to stay on one line.
FenzoSpaceContentStatus exampleStatus()
{
    FenzoSpaceContentStatus status;
    status.phase = FenzoSpaceContentPhase::verifying;
    status.progress = 0.1f;
    status.message = "Verifying \"quarry.hall\"\n";
    status.spaceId = "quarry.hall";
    status.packVersion = 3000000000u;
    status.manifestSha256 = protocolDigest;
    status.downloadsConfigured = false;
    status.requestId = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
    status.loadAfterInstall = true;
    return status;
}

//==============================================================================
TEST (ContentSnapshotMessage, IsOneLineWithKeysInTheAgreedOrder)
{
    // A default status with no catalog pins the exact text: separators, progress written as 0.0,
    // and an empty packs array even without a catalog.
    const auto message = makeFenzoContentSnapshotMessage (FenzoSpaceContentStatus(), std::nullopt, "tok");

    EXPECT_EQ (textOf (message),
               R"({"token": "tok", "phase": 0, "progress": 0.0, "message": "", "spaceId": "", "packVersion": 0, )"
               R"("manifestSha256": "", "requestId": "", "loadAfterInstall": false, "packs": []})");

    const auto withCatalog = makeFenzoContentSnapshotMessage (exampleStatus(), exampleCatalog(), protocolToken);
    // The example message ends in a newline, so this proves it is escaped rather than written raw.
    EXPECT_FALSE (textOf (withCatalog).containsAnyOf ("\r\n"));

    const auto root = parsedJson (withCatalog);
    // Catalog keys sit between the status keys and packs; signingKeyId and downloadsConfigured are
    // absent.
    EXPECT_EQ (keysOf (root), juce::StringArray ({ "token", "phase", "progress", "message", "spaceId", "packVersion",
                                                   "manifestSha256", "requestId", "loadAfterInstall", "catalogVersion",
                                                   "publishedAt", "catalogSha256", "packs" }));

    const auto* packs = root["packs"].getArray();
    ASSERT_NE (packs, nullptr);
    ASSERT_EQ (packs->size(), 2);

    for (const auto& pack : *packs)
        EXPECT_EQ (keysOf (pack), juce::StringArray ({ "spaceId", "packVersion", "title", "shortTitle", "descriptors",
                                                       "minimumPluginVersion", "engine", "controlModel", "archiveBytes",
                                                       "archiveSha256", "manifestSha256", "revoked",
                                                       "requiresNewerPlugin" }));

    // What stays with the service never travels.
    for (const auto* secret : { "downloadsConfigured", "signingKeyId", "downloadUrl", "content.example" })
        EXPECT_FALSE (textOf (withCatalog).contains (secret)) << secret;
}

TEST (ContentSnapshotMessage, MakeThenParseReproducesTheSameBytes)
{
    struct Case
    {
        const char* name;
        std::optional<FenzoRemoteCatalogSnapshot> catalog;
    };

    // A catalog with a version but no packs must parse back as present, unlike no catalog at all.
    FenzoRemoteCatalogSnapshot emptyCatalog;
    emptyCatalog.catalogVersion = 7;

    for (const auto& c : { Case { "full catalog", exampleCatalog() },
                           Case { "catalog without packs", emptyCatalog },
                           Case { "no catalog", std::nullopt } })
    {
        SCOPED_TRACE (c.name);
        const auto status = exampleStatus();
        const auto message = makeFenzoContentSnapshotMessage (status, c.catalog, protocolToken);

        FenzoContentClientSnapshot snapshot;
        ASSERT_TRUE (parseFenzoContentSnapshotMessage (message, snapshot, protocolToken));
        EXPECT_TRUE (snapshot.available);
        // True although exampleStatus set it false: the field is not written, and the parser
        // reports it as true.
        EXPECT_TRUE (snapshot.status.downloadsConfigured);
        EXPECT_EQ (snapshot.status.phase, status.phase);
        EXPECT_EQ (snapshot.status.progress, status.progress);
        EXPECT_EQ (snapshot.status.message, status.message);
        EXPECT_EQ (snapshot.status.packVersion, status.packVersion);
        EXPECT_EQ (snapshot.status.requestId, status.requestId);
        EXPECT_TRUE (snapshot.status.loadAfterInstall);

        // Without a catalog the message still lists "packs": [], yet names no catalog version:
        // it reads as no catalog, never as a present, empty one.
        ASSERT_EQ (snapshot.catalog.has_value(), c.catalog.has_value());

        if (! c.catalog.has_value())
        {
            // Checked before any catalog field is read, since there is none to compare.
            EXPECT_EQ (textOf (makeFenzoContentSnapshotMessage (snapshot.status, snapshot.catalog, protocolToken)), textOf (message));
            continue;
        }

        const auto expected = *c.catalog;
        EXPECT_EQ (snapshot.catalog->catalogVersion, expected.catalogVersion);
        EXPECT_EQ (snapshot.catalog->catalogSha256, expected.catalogSha256);
        // Not sent, so it parses back empty, like downloadUrl below.
        EXPECT_TRUE (snapshot.catalog->signingKeyId.isEmpty());
        ASSERT_EQ (snapshot.catalog->packs.size(), expected.packs.size());

        for (int i = 0; i < expected.packs.size(); ++i)
        {
            const auto& got = snapshot.catalog->packs.getReference (i);
            const auto& want = expected.packs.getReference (i);
            EXPECT_EQ (got.title, want.title);
            EXPECT_EQ (got.descriptors, want.descriptors);
            EXPECT_EQ (got.packVersion, want.packVersion);
            EXPECT_EQ (got.archiveBytes, want.archiveBytes);
            EXPECT_EQ (got.revoked, want.revoked);
            EXPECT_TRUE (got.downloadUrl.isEmpty());
        }

        // Re-encoding the parsed values gives the same bytes, so nothing that travels is lost or
        // reformatted, progress 0.1f included.
        const auto remade = makeFenzoContentSnapshotMessage (snapshot.status, snapshot.catalog, protocolToken);
        EXPECT_EQ (textOf (remade), textOf (message));
    }
}

// Found by fuzzing: the framework writes a character outside the basic plane as two escaped UTF-16
// halves, which its parser reads back as two separate characters, so such text changed on the way.
TEST (ContentSnapshotMessage, TextOutsideTheBasicPlaneArrivesUnchanged)
{
    // Mixes characters outside the basic plane with two-byte ones. escapeLookalike holds
    // backslash-u sequences as literal text, which must come back as typed rather than decoded.
    const auto astral = juce::String::fromUTF8 ("Hall \xf0\x9f\x98\x80 \xc3\xa9 \xf4\x8f\xbf\xbf end");
    const juce::String escapeLookalike ("C:\\ud83d\\ude00 and \\u0041");

    auto status = exampleStatus();
    status.message = astral;
    status.requestId = escapeLookalike;
    auto catalog = exampleCatalog();
    catalog.publishedAt = astral;
    catalog.packs.getReference (0).title = astral;
    catalog.packs.getReference (0).descriptors = { astral, escapeLookalike };

    FenzoContentClientSnapshot snapshot;
    ASSERT_TRUE (parseFenzoContentSnapshotMessage (makeFenzoContentSnapshotMessage (status, catalog, protocolToken), snapshot, protocolToken));
    EXPECT_EQ (snapshot.status.message, astral);
    EXPECT_EQ (snapshot.status.requestId, escapeLookalike);
    ASSERT_TRUE (snapshot.catalog.has_value());
    EXPECT_EQ (snapshot.catalog->publishedAt, astral);
    EXPECT_EQ (snapshot.catalog->packs.getReference (0).title, astral);
    // The descriptor order survives along with the text.
    EXPECT_EQ (snapshot.catalog->packs.getReference (0).descriptors, juce::StringArray (astral, escapeLookalike));

    FenzoContentCommand command;
    // The same text must survive the command direction, both in the command name and in the token.
    ASSERT_TRUE (parseFenzoContentCommandMessage (encodeFenzoContentCommand (makeFenzoContentCommand (astral), escapeLookalike), command));
    EXPECT_EQ (command.command, astral);
    EXPECT_EQ (command.token, escapeLookalike);
}

//==============================================================================
struct ParseCase
{
    const char* name;
    const char* json;
    bool accepted;
    // Runs only for cases the parser accepts.
    std::function<void (const FenzoContentClientSnapshot&)> check;
};

TEST (ContentSnapshotMessage, ParseAcceptsOrRefusesAsAgreed)
{
    // Accepted phases run from 0 to 7. Phases 8, −1 and 4294967297 are refused, although
    // packVersion 4294967297 is converted. Progress is clamped into 0 to 1, with NaN becoming 0.
    // One bad pack refuses the whole message.
    const std::vector<ParseCase> cases {
        { "token alone", R"({"token": "TOKEN"})", true, [] (const auto& s)
          {
              // The token alone is enough: every other field keeps its default and no catalog is
              // created.
              EXPECT_TRUE (s.available);
              EXPECT_TRUE (s.status.downloadsConfigured);
              EXPECT_EQ (s.status.phase, FenzoSpaceContentPhase::idle);
              EXPECT_FALSE (s.catalog.has_value());
          } },
        { "token differs in one character", R"({"token": "TOKEn"})", false, {} },
        { "token differs in letter case", R"({"token": "5F0C1D2E3A4B5C6D7E8F9A0B1C2D3E4F-CONNECTION"})", false, {} },
        { "token missing", R"({"phase": 1})", false, {} },
        { "token longer", R"({"token": "TOKEN "})", false, {} },
        { "phase 7", R"({"token": "TOKEN", "phase": 7})", true,
          [] (const auto& s) { EXPECT_EQ (s.status.phase, FenzoSpaceContentPhase::cancelled); } },
        { "phase 8", R"({"token": "TOKEN", "phase": 8})", false, {} },
        { "phase -1", R"({"token": "TOKEN", "phase": -1})", false, {} },
        { "phase that wraps to 1 in 32 bits", R"({"token": "TOKEN", "phase": 4294967297})", false, {} },
        { "progress above 1", R"({"token": "TOKEN", "progress": 1.7})", true,
          [] (const auto& s) { EXPECT_EQ (s.status.progress, 1.0f); } },
        { "progress below 0", R"({"token": "TOKEN", "progress": -0.2})", true,
          [] (const auto& s) { EXPECT_EQ (s.status.progress, 0.0f); } },
        { "progress text that converts to NaN", R"({"token": "TOKEN", "progress": "nan"})", true,
          [] (const auto& s) { EXPECT_EQ (s.status.progress, 0.0f); } },
        { "fields converted, not refused", R"({"token": "TOKEN", "phase": "3", "message": 12, "spaceId": "x",)"
                                           R"( "packVersion": 4294967297, "loadAfterInstall": true, "requestId": "r"})", true,
          [] (const auto& s)
          {
              // The string "3" converts to phase 3 and the number 12 to the text "12". 4294967297
              // is 2^32 + 1, and its low 32 bits give 1.
              EXPECT_EQ (s.status.phase, FenzoSpaceContentPhase::installing);
              EXPECT_EQ (s.status.message, "12");
              EXPECT_EQ (s.status.packVersion, 1u);
              EXPECT_TRUE (s.status.loadAfterInstall);
              EXPECT_EQ (s.status.requestId, "r");
          } },
        { "empty packs without a catalog version", R"({"token": "TOKEN", "packs": []})", true,
          [] (const auto& s) { EXPECT_FALSE (s.catalog.has_value()) << "what a service without a verified catalog sends"; } },
        { "empty packs of catalog version 4", R"({"token": "TOKEN", "catalogVersion": 4, "packs": []})", true, [] (const auto& s)
          {
              // A catalog version makes even an empty packs array a present catalog.
              ASSERT_TRUE (s.catalog.has_value());
              EXPECT_EQ (s.catalog->catalogVersion, 4u);
              EXPECT_TRUE (s.catalog->packs.isEmpty());
          } },
        { "packs that are not an array", R"({"token": "TOKEN", "catalogVersion": 3, "packs": {}})", true,
          [] (const auto& s) { EXPECT_FALSE (s.catalog.has_value()); } },
        { "pack read leniently", R"({"token": "TOKEN", "catalogVersion": 9, "packs": [{"spaceId": "quarry.hall",)"
                                 R"( "packVersion": 2, "manifestSha256": "DIGEST", "descriptors": ["warm", 3, "dark"],)"
                                 R"( "archiveBytes": 5000000000, "revoked": 1, "downloadUrl": "https://x"}]})", true,
          [] (const auto& s)
          {
              ASSERT_TRUE (s.catalog.has_value());
              EXPECT_EQ (s.catalog->catalogVersion, 9u);
              ASSERT_EQ (s.catalog->packs.size(), 1);
              const auto& pack = s.catalog->packs.getReference (0);
              // The non-string descriptor 3 is dropped while its neighbours keep their order.
              // revoked 1 reads as true, archiveBytes 5000000000 keeps all its bits, and
              // downloadUrl is ignored.
              EXPECT_EQ (pack.descriptors, juce::StringArray ({ "warm", "dark" }));
              EXPECT_EQ (pack.archiveBytes, 5000000000);
              EXPECT_TRUE (pack.revoked);
              EXPECT_TRUE (pack.downloadUrl.isEmpty());
          } },
        { "descriptors that are not an array", R"({"token": "TOKEN", "catalogVersion": 1, "packs": [{"spaceId": "a", "packVersion": 1,)"
                                               R"( "manifestSha256": "DIGEST", "descriptors": "warm"}]})", true,
          [] (const auto& s) { EXPECT_TRUE (s.catalog->packs.getReference (0).descriptors.isEmpty()); } },
        { "pack version 0", R"({"token": "TOKEN", "packs": [{"spaceId": "a", "packVersion": 0, "manifestSha256": "DIGEST"}]})",
          false, {} },
        { "pack without a version", R"({"token": "TOKEN", "packs": [{"spaceId": "a", "manifestSha256": "DIGEST"}]})",
          false, {} },
        { "pack with an invalid space id", R"({"token": "TOKEN", "packs": [{"spaceId": "quarry..hall", "packVersion": 1,)"
                                           R"( "manifestSha256": "DIGEST"}]})", false, {} },
        { "pack with an upper-case digest", R"({"token": "TOKEN", "packs": [{"spaceId": "a", "packVersion": 1,)"
                                            R"( "manifestSha256": "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"}]})",
          false, {} },
        { "pack that is not an object", R"({"token": "TOKEN", "packs": ["a"]})", false, {} },
        { "array root", R"([{"token": "TOKEN"}])", false, {} },
        { "not JSON", R"({"token": "TOKEN",)", false, {} },
        { "empty", "", false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FenzoContentClientSnapshot snapshot;
        // A sentinel value: a refused message must leave the snapshot exactly as it was.
        snapshot.status.message = "before";

        // messageText substitutes TOKEN and DIGEST before parsing, so only the case's own flaw
        // decides the verdict.
        const bool accepted = parseFenzoContentSnapshotMessage (protocolBlockOf (messageText (c.json)), snapshot, protocolToken);
        ASSERT_EQ (accepted, c.accepted);

        if (accepted)
            c.check (snapshot);
        else
            EXPECT_EQ (snapshot.status.message, "before") << "a refused message changes nothing";
    }
}

TEST (ContentSnapshotMessage, MessageWithoutPacksKeepsTheCallersCatalog)
{
    // If the message has no packs key at all, the caller's catalog is kept and only status fields
    // change; here phase 4 becomes installed.
    FenzoContentClientSnapshot snapshot;
    snapshot.catalog = exampleCatalog();

    ASSERT_TRUE (parseFenzoContentSnapshotMessage (protocolBlockOf (messageText (R"({"token": "TOKEN", "phase": 4})")),
                                                   snapshot, protocolToken));
    ASSERT_TRUE (snapshot.catalog.has_value());
    EXPECT_EQ (snapshot.catalog->packs.size(), 2);
    EXPECT_EQ (snapshot.status.phase, FenzoSpaceContentPhase::installed);
}

TEST (ContentSnapshotMessage, PackCountIsBounded)
{
    // 4096 packs are accepted and one more is refused.
    for (const auto& [count, accepted] : std::vector<std::pair<int, bool>> { { 4096, true }, { 4097, false } })
    {
        SCOPED_TRACE (count);
        juce::StringArray entries;

        for (int i = 0; i < count; ++i)
            entries.add (messageText (R"({"spaceId": "s)" + juce::String (i) + R"(", "packVersion": 1, "manifestSha256": "DIGEST"})"));

        const auto message = protocolBlockOf (messageText (R"({"token": "TOKEN", "catalogVersion": 1, "packs": [)") + entries.joinIntoString (",") + "]}");
        // Keeps the 4097 case under the byte limit, so its refusal comes from the pack count
        // alone.
        ASSERT_LE (message.getSize(), maxFenzoContentMessageBytes);

        FenzoContentClientSnapshot snapshot;
        ASSERT_EQ (parseFenzoContentSnapshotMessage (message, snapshot, protocolToken), accepted);

        if (accepted)
            EXPECT_EQ (snapshot.catalog->packs.size(), count);
    }
}

//==============================================================================
TEST (ContentMessagePrescan, HostileMessagesAreRefusedBeforeParsing)
{
    // Builds the given number of opening brackets followed by as many closing ones.
    const auto deep = [] (int levels)
    {
        return juce::String::repeatedString ("[", levels) + juce::String::repeatedString ("]", levels);
    };

    struct Case
    {
        const char* name;
        juce::String json;
        bool accepted;
    };

    // Within the object, 31 bracket pairs pass and 32 fail. 9223372036854775807 is the largest
    // signed 64-bit integer and one more is refused. 1e19 exceeds it as well, and 1e-4294967295
    // carries an exponent of 2^32 − 1. An exponent of 999999999 with leading zeros still fits.
    const std::vector<Case> cases {
        { "nesting far beyond any stack", R"({"token": "TOKEN", "message": )" + deep (200000) + "}", false },
        { "unterminated nesting", R"({"token": "TOKEN", "message": )" + juce::String::repeatedString ("[", 100000), false },
        { "nesting at the limit", R"({"token": "TOKEN", "message": )" + deep (31) + "}", true },
        { "nesting one past the limit", R"({"token": "TOKEN", "message": )" + deep (32) + "}", false },
        { "brackets inside a string", R"({"token": "TOKEN", "message": ")" + deep (500) + R"("})", true },
        { "escaped quote inside a string", R"({"token": "TOKEN", "message": "\")" + deep (500) + R"("})", true },
        { "single-quoted string hiding a quote", R"({"token": "TOKEN", "message": 'a"b', "spaceId": )" + deep (40) + "}", false },
        { "largest 64-bit integer", R"({"token": "TOKEN", "packVersion": 9223372036854775807})", true },
        { "integer one past 64 bits", R"({"token": "TOKEN", "packVersion": 9223372036854775808})", false },
        { "negative integer past 64 bits", R"({"token": "TOKEN", "packVersion": -9223372036854775809})", false },
        { "huge integer", R"({"token": "TOKEN", "phase": 99999999999999999999999999999999})", false },
        { "huge integer before a fraction", R"({"token": "TOKEN", "progress": 99999999999999999999.5})", false },
        { "exponent beyond 64 bits", R"({"token": "TOKEN", "progress": 1e19})", false },
        { "exponent beyond a double", R"({"token": "TOKEN", "progress": 1e999})", false },
        { "ordinary exponent", R"({"token": "TOKEN", "progress": 2.5e-1})", true },
        // Found by fuzzing: the parser reads the exponent into an int, which this one overflowed.
        { "zero with an exponent past an int", R"({"token": "TOKEN", "progress": 0E342949672950330})", false },
        { "tiny value whose exponent wraps an int", R"({"token": "TOKEN", "progress": 1e-4294967295})", false },
        { "zero with the longest exponent that fits", R"({"token": "TOKEN", "progress": 0e-000999999999})", true },
        { "minus sign then whitespace then digits", R"({"token": "TOKEN", "progress": - 0.5})", true },
        { "minus sign at the end", R"({"token": "TOKEN", "phase": -)", false },
        { "minus sign before a letter", R"({"token": "TOKEN", "phase": -x})", false },
        { "digits inside a string", R"({"token": "TOKEN", "message": "99999999999999999999999"})", true },
    };

    for (const auto& c : cases)
    {
        // If a double quote inside the single-quoted value were counted as a string start, it
        // would pair with later quotes and leave the 40 levels after spaceId looking like string
        // content; the expected refusal rules that reading out.
        SCOPED_TRACE (c.name);
        const auto text = messageText (c.json);
        // The pre-scan alone must reach the same verdict as both parsers.
        EXPECT_EQ (FenzoJsonPrescan::isWithinBounds (text), c.accepted);

        FenzoContentClientSnapshot snapshot;
        FenzoContentCommand command;
        EXPECT_EQ (parseFenzoContentSnapshotMessage (protocolBlockOf (text), snapshot, protocolToken), c.accepted);
        // The command parser gives the same verdict; accepted cases have no command key and are
        // still taken.
        EXPECT_EQ (parseFenzoContentCommandMessage (protocolBlockOf (text), command), c.accepted);
    }
}

TEST (ContentMessagePrescan, OversizedAndMalformedBytesAreRefusedSafely)
{
    // The padding alone is maxFenzoContentMessageBytes long, so the full message is over the limit
    // whatever the rest adds.
    const auto padding = juce::String::repeatedString ("x", (int) maxFenzoContentMessageBytes);
    const auto oversized = protocolBlockOf (messageText (R"({"token": "TOKEN", "message": ")") + padding + "\"}");

    FenzoContentClientSnapshot snapshot;
    FenzoContentCommand command;
    EXPECT_FALSE (parseFenzoContentSnapshotMessage (oversized, snapshot, protocolToken));
    EXPECT_FALSE (parseFenzoContentCommandMessage (oversized, command));

    // Kept as raw bytes, so malformed sequences reach the block unchanged.
    const auto start = std::string ("{\"token\": \"") + protocolToken.toStdString() + "\"";

    // Cut inside a multi-byte sequence: the decoder must stop at the end of the bytes.
    const auto cut = start + ", \"message\": \"\xe2\x82";
    EXPECT_FALSE (parseFenzoContentSnapshotMessage (juce::MemoryBlock (cut.data(), cut.size()), snapshot, protocolToken));

    // A NUL byte makes the whole message no text, so nesting behind it never reaches the pre-scan or the parser.
    const auto hidden = start + "}" + std::string (1, '\0') + std::string (100000, '[');
    EXPECT_FALSE (parseFenzoContentSnapshotMessage (juce::MemoryBlock (hidden.data(), hidden.size()), snapshot, protocolToken));
}

TEST (ContentMessagePrescan, MessagesThatAreNotUtf8AreRefusedWhole)
{
    // Either direction: a snapshot the plug-in reads, a command the service reads.
    const auto snapshotStart = std::string ("{\"token\": \"") + protocolToken.toStdString() + "\", \"phase\": 4, \"message\": \"";
    // The invalid bytes sit in the requestId value, with a valid token after them, so only the
    // encoding can cause the refusal.
    const auto commandStart = std::string (R"({"command": "refresh", "requestId": ")");

    // Each sample is a named byte sequence that is not valid UTF-8.
    for (const auto& sample : test::invalidUtf8Samples())
    {
        SCOPED_TRACE (sample.name);
        FenzoContentClientSnapshot snapshot;
        FenzoContentCommand command;

        // Three placements: inside a string value, after the closing brace, and alone; each must
        // be refused.
        for (const auto& text : { snapshotStart + sample.bytes + "\"}", snapshotStart + "\"}" + sample.bytes, sample.bytes })
        {
            EXPECT_FALSE (parseFenzoContentSnapshotMessage (juce::MemoryBlock (text.data(), text.size()), snapshot, protocolToken));
            // The snapshot started empty, so an empty message shows that none of the refused text
            // reached it.
            EXPECT_EQ (snapshot.status.message, juce::String()) << "nothing of a refused message is kept";
        }

        const auto commandText = commandStart + sample.bytes + "\", \"token\": \"" + protocolToken.toStdString() + "\"}";
        EXPECT_FALSE (parseFenzoContentCommandMessage (juce::MemoryBlock (commandText.data(), commandText.size()), command));
    }
}

//==============================================================================
TEST (ContentCommandMessage, CommandsCarryTheirKeysInOrderWithTheTokenLast)
{
    struct Case
    {
        const char* name;
        juce::var command;
        juce::StringArray keys;
    };

    // Download writes loadAfterInstall before requestId, while repair writes it after; in each
    // case the token comes last.
    const std::vector<Case> cases {
        { "refresh", makeFenzoContentCommand ("refresh"), { "command", "token" } },
        { "shutdown", makeFenzoContentCommand ("shutdown"), { "command", "token" } },
        { "download", makeFenzoContentDownloadCommand ("quarry.hall", 3, protocolDigest, true, "req-1"),
          { "command", "spaceId", "packVersion", "manifestSha256", "loadAfterInstall", "requestId", "token" } },
        { "repair", makeFenzoContentRepairCommand ("quarry.hall", 3, protocolDigest, "req-2"),
          { "command", "spaceId", "packVersion", "manifestSha256", "requestId", "loadAfterInstall", "token" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto message = encodeFenzoContentCommand (c.command, protocolToken);
        EXPECT_FALSE (textOf (message).containsAnyOf ("\r\n"));
        EXPECT_EQ (keysOf (parsedJson (message)), c.keys);
        // The token appears only in the encoded message, never in the caller's object.
        EXPECT_FALSE (c.command.hasProperty ("token")) << "the caller's object stays as it was";

        FenzoContentCommand parsed;
        ASSERT_TRUE (parseFenzoContentCommandMessage (message, parsed));
        // Case names double as the expected command strings.
        EXPECT_EQ (parsed.command, c.name);
        EXPECT_EQ (parsed.token, protocolToken);
    }

    FenzoContentCommand repair;
    // cases[3] is the repair command; its maker takes no loadAfterInstall argument, and the parsed
    // value is false.
    ASSERT_TRUE (parseFenzoContentCommandMessage (encodeFenzoContentCommand (cases[3].command, protocolToken), repair));
    EXPECT_EQ (repair.spaceId, "quarry.hall");
    EXPECT_EQ (repair.packVersion, 3u);
    EXPECT_EQ (repair.manifestSha256, protocolDigest);
    EXPECT_EQ (repair.requestId, "req-2");
    EXPECT_FALSE (repair.loadAfterInstall);

    // A token already in the object moves to the end with the connection's value.
    auto withToken = makeFenzoContentCommand ("retry");
    // A stale token and an extra key show that encoding replaces the token value, moves it last
    // and keeps the other keys in order.
    withToken.getDynamicObject()->setProperty ("token", "stale");
    withToken.getDynamicObject()->setProperty ("extra", 1);
    const auto retry = parsedJson (encodeFenzoContentCommand (withToken, protocolToken));
    EXPECT_EQ (keysOf (retry), juce::StringArray ({ "command", "extra", "token" }));
    EXPECT_EQ (retry["token"].toString(), protocolToken);
}

TEST (ContentCommandMessage, EmptyRequestIdBecomesAFreshUuid)
{
    // An empty requestId argument makes each maker generate one.
    const auto first = makeFenzoContentDownloadCommand ("a", 1, protocolDigest, false, {})["requestId"].toString();
    const auto second = makeFenzoContentRepairCommand ("a", 1, protocolDigest, {})["requestId"].toString();

    for (const auto& id : { first, second })
    {
        // Each generated id is 32 lowercase hexadecimal characters with no dashes.
        EXPECT_EQ (id.length(), 32) << id;
        EXPECT_TRUE (id.containsOnly ("0123456789abcdef")) << id;
    }

    EXPECT_NE (first, second);
}

TEST (ContentCommandMessage, ServiceReadsCommandsWithTheFrameworksConversions)
{
    FenzoContentCommand command;
    // The command parser converts rather than refuses: 4294967297 keeps its low 32 bits, 1, and
    // absent strings stay empty.
    ASSERT_TRUE (parseFenzoContentCommandMessage (
        protocolBlockOf (R"({"command": "download", "token": "t", "packVersion": 4294967297, "loadAfterInstall": true})"), command));
    EXPECT_EQ (command.packVersion, 1u) << "the low 32 bits are kept";
    EXPECT_TRUE (command.loadAfterInstall);
    EXPECT_TRUE (command.spaceId.isEmpty());
    EXPECT_TRUE (command.requestId.isEmpty());

    // Missing fields read as zero or empty, and a missing token does not make this parser refuse.
    ASSERT_TRUE (parseFenzoContentCommandMessage (protocolBlockOf (R"({"command": "download"})"), command));
    EXPECT_EQ (command.packVersion, 0u);
    EXPECT_TRUE (command.token.isEmpty());

    // Refused inputs: empty text, an array root, a string root and a cut-off object.
    for (const auto* refused : { "", "[1, 2]", "\"download\"", "{\"command\": " })
        EXPECT_FALSE (parseFenzoContentCommandMessage (protocolBlockOf (refused), command)) << refused;
}
} // namespace
} // namespace rfenzo
