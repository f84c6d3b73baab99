// The release feed parser, fed the body of a fetch as the feed request decodes it. An accepted
// feed keeps every rule the release choice relies on, and is the same feed when the service reads
// it back from the shared state file it stores it in.

#include "library/FenzoUtf8.h"
#include "tests/fuzz/FuzzSupport.h"
#include "updates/ReleaseFeed.h"
#include "updates/UpdateStateFile.h"

#include <set>

namespace
{
using namespace dvn::updates;

const juce::String product ("rfenzo");
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto feedText = rfenzo::FenzoUtf8::decode (data, size).value_or (juce::String());
    const auto releases = parseFeed (feedText, product);

    if (! releases.has_value())
        return 0;

    RFENZO_FUZZ_CHECK ((int) releases->size() <= maximumFeedReleases, "no more releases than the limit");
    std::set<juce::int64> sequences;

    for (const auto& release : *releases)
    {
        RFENZO_FUZZ_CHECK (release.sequence >= 1 && release.sequence <= 2147483647, juce::String (release.sequence));
        RFENZO_FUZZ_CHECK (sequences.insert (release.sequence).second, "sequences are unique");
        RFENZO_FUZZ_CHECK (release.channel == "stable" || release.channel == "beta", release.channel);
        RFENZO_FUZZ_CHECK (release.versionLabel.getNumBytesAsUTF8() >= 1 && release.versionLabel.getNumBytesAsUTF8() <= 80,
                           release.versionLabel);
        RFENZO_FUZZ_CHECK (release.minimumMacOS >= 110000, juce::String (release.minimumMacOS));
        RFENZO_FUZZ_CHECK (! release.architectures.isEmpty() && ! release.formats.isEmpty(), "architectures and formats listed");
    }

    // The service stores the fetched text in the shared state and parses it again later.
    if (! rfenzo::fuzz::isWellFormedUtf8 (data, size))
        return 0;

    const auto stateFile = rfenzo::fuzz::scratchFolder().getChildFile ("rfenzo.json");
    auto* properties = new juce::DynamicObject();
    juce::var state (properties);
    properties->setProperty ("feed", feedText);
    properties->setProperty ("fetchedAt", (juce::int64) 1700000000);

    if (! writeState (stateFile, state) || state["feed"].toString().isEmpty())
        return 0;   // too large to keep: the writer drops the feed, as it should

    const auto stored = readState (stateFile).object["feed"].toString();
    const auto again = parseFeed (stored, product);
    RFENZO_FUZZ_CHECK (again.has_value(), "the stored feed is refused:\n" + stored);
    RFENZO_FUZZ_CHECK (*again == *releases, "the stored feed reads differently:\n" + stored);
    return 0;
}
