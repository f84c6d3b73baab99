/*
 * Gives each update test its own HOME and a maker web server address on a closed loopback port,
 * and puts both back in the destructor. The class reads and writes the product's state file in
 * that home. The free functions build the configuration, feed texts and state texts that the tests
 * share.
 */
#include "tests/updates/UpdateTestHome.h"

#include "library/FenzoJsonPrescan.h"
#include "tests/service/LoopbackContentServer.h"
#include "updates/MakerWebServerTesting.h"

#include <cstdlib>

namespace dvn::updates::test
{
UpdateTestHome::UpdateTestHome()
    : folder (juce::File::createTempFile ("rfenzo-updates-home")),
      previousHome (juce::SystemStats::getEnvironmentVariable ("HOME", {}))
{
    folder.createDirectory();
    ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    rfenzo::test::removeProxySettings();

    // Port 9 (discard) on the loopback address: refused at once wherever nothing listens.
    setMakerWebServer ("127.0.0.1:9");
}

UpdateTestHome::~UpdateTestHome()
{
    // Undoes the constructor's steps in reverse order, then deletes the folder with everything the
    // tests wrote.
    setMakerWebServer ({});
    ::setenv ("HOME", previousHome.toRawUTF8(), 1);
    folder.deleteRecursively();
}

StateFiles UpdateTestHome::getFiles() const
{
    return StateFiles::forProduct (folder.getChildFile (".config/DVN/Updates/v1"), "rfenzo");
}

juce::var UpdateTestHome::readStateObject() const
{
    const auto text = getFiles().state.loadFileAsString();

    // The framework's parser would overflow the stack on the deeply nested files some tests write.
    if (! rfenzo::FenzoJsonPrescan::isWithinBounds (text))
        return {};

    const auto parsed = juce::JSON::parse (text);
    // A parse that fails, or that yields an array or a number, also becomes void, so callers can
    // test for an object alone.
    return parsed.getDynamicObject() != nullptr ? parsed : juce::var();
}

void UpdateTestHome::writeStateText (const juce::String& text) const
{
    const auto state = getFiles().state;
    state.getParentDirectory().createDirectory();
    state.replaceWithText (text, false, false, "\n");
}

Config testConfig (bool checksEnabled)
{
    Config config;
    config.product = "rfenzo";
    config.versionLabel = "1.1.5 Beta";
    config.client = { 1, 140000, "x86_64", "VST3" };
    config.checksEnabled = checksEnabled;
    return config;
}

juce::int64 secondsNow()
{
    return juce::Time::currentTimeMillis() / 1000;
}

juce::String feedWithRelease (juce::int64 sequence)
{
    return R"({"schemaVersion": 1, "product": "rfenzo", "releases": [{"sequence": )" + juce::String (sequence)
         + R"(, "published": true, "versionLabel": "1.2.0", "channel": "stable", "minimumMacOS": "11",
              "architectures": ["arm64", "x86_64"], "formats": ["VST3", "AU"]}]})";
}

juce::String feedOfBytes (juce::int64 sequence, int totalBytes)
{
    const auto feed = feedWithRelease (sequence);
    const auto head = feed.dropLastCharacters (1) + ", \"notes\": \"";
    // The 2 leaves room for the closing quote and brace. For example, with a 300-byte head and
    // 65537 bytes wanted, remaining is 65235, which gives 32617 repeats counted as two bytes each
    // and one "x" for the odd byte.
    const auto remaining = totalBytes - (int) head.getNumBytesAsUTF8() - 2;
    const auto notes = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), remaining / 2)
                     + juce::String::repeatedString ("x", remaining % 2);
    return head + notes + "\"}";
}

juce::String stateWithFreshFeed (juce::int64 sequence, const juce::String& extraMembers)
{
    // JSON::toString of a string var quotes and escapes the feed, so it is stored as a string
    // member. fetchedAt is set 10 seconds ago so that the feed counts as fresh.
    return "{\"feed\": " + juce::JSON::toString (feedWithRelease (sequence)) + ", \"fetchedAt\": " + juce::String (secondsNow() - 10)
         + (extraMembers.isNotEmpty() ? ", " + extraMembers : juce::String()) + "}";
}
} // namespace dvn::updates::test
