#pragma once

#include "updates/UpdateService.h"
#include "updates/UpdateStateFile.h"

#include <juce_core/juce_core.h>

namespace dvn::updates::test
{
/** A temporary home folder for one test: HOME points at it while the object lives, so the update
    checker's files land in its .config/DVN/Updates/v1; the maker's web server is moved to a closed
    loopback port, so nothing a test starts ever leaves the machine. Deleted at the end.
*/
class UpdateTestHome
{
public:
    UpdateTestHome();
    ~UpdateTestHome();

    const juce::File& getFolder() const noexcept    { return folder; }

    /** The product "rfenzo"'s files in this home. */
    StateFiles getFiles() const;

    /** The state file's object, or a void var when it is missing or not a JSON object. */
    juce::var readStateObject() const;

    /** Writes the state file as given (creating the folders). */
    void writeStateText (const juce::String& text) const;

private:
    juce::File folder;
    juce::String previousHome;
};

/** The plug-in's configuration with a client every test feed's release suits (macOS 14, x86_64,
    VST3); checks (fetches) only when asked for.
*/
Config testConfig (bool checksEnabled = false);

/** Whole seconds since the epoch. */
juce::int64 secondsNow();

/** A feed for "rfenzo" with one published stable release of the given sequence for x86_64 and
    arm64, VST3 and AU, macOS 11 or later.
*/
juce::String feedWithRelease (juce::int64 sequence);

/** The same feed grown to exactly totalBytes by a "notes" member of accented letters, each of
    which takes six bytes once escaped inside a JSON string.
*/
juce::String feedOfBytes (juce::int64 sequence, int totalBytes);

/** A state object holding that feed as fetched just now, with the given extra keys (JSON members). */
juce::String stateWithFreshFeed (juce::int64 sequence, const juce::String& extraMembers = {});
} // namespace dvn::updates::test
