// The shared update state file, as another instance or a damaged disk may leave it. Whatever the
// bytes, a read gives an object; what is written back from it reads back as the same object and
// the same preferences, so one instance never changes what another stored by merely rewriting it.

#include "tests/fuzz/FuzzSupport.h"
#include "updates/UpdateStateFile.h"

namespace
{
using namespace dvn::updates;

bool samePreferences (const Preferences& a, const Preferences& b)
{
    return a.automatic == b.automatic && a.beta == b.beta && a.lastAttempt == b.lastAttempt && a.fetchedAt == b.fetchedAt
        && a.shownAt == b.shownAt && a.snoozeUntil == b.snoozeUntil && a.skipped == b.skipped;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto stateFile = rfenzo::fuzz::scratchFolder().getChildFile ("rfenzo.json");
    {
        // replaceWithData would delete the file for an empty input; an empty file is a case of its own.
        stateFile.deleteFile();
        juce::FileOutputStream out (stateFile);
        out.write (data, size);
    }

    const auto first = readState (stateFile);
    RFENZO_FUZZ_CHECK (first.object.getDynamicObject() != nullptr, "a read always gives an object");
    RFENZO_FUZZ_CHECK (first.existed, "the file was there");

    const auto preferences = readPreferences (first.object, true);

    if (! rfenzo::fuzz::isWellFormedUtf8 (data, size))
        return 0;

    auto object = first.object;

    if (! writeState (stateFile, object))
        return 0;

    const auto second = readState (stateFile);
    RFENZO_FUZZ_CHECK (second.jsonText == toStateText (object),
                       "the written state reads differently:\n" + toStateText (object) + "\n---- read as ----\n" + second.jsonText);

    if (first.jsonText == toStateText (object))
        RFENZO_FUZZ_CHECK (samePreferences (readPreferences (second.object, true), preferences), "the preferences changed");

    return 0;
}
