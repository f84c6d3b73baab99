// Another process for the update checker's tests. Always: --home DIR (its HOME, so its files live
// in DIR/.config/DVN/Updates/v1). Then one of:
//   --service [--server HOST] [--product ID] [--sequence N] [--os-version N] [--format F] [--checks 0|1]
//       runs one update service; prints "READY <instance id>", then answers lines on stdin:
//       "visible 0|1", "action <n> <value>", "snapshot" (prints "SNAPSHOT <sequence or -> <automatic>
//       <beta> <status>"), "quit" (destroys the service, prints "BYE <milliseconds it took>").
//   --hold FILE      takes the file lock, prints "HELD" (or "BUSY"), keeps it until stdin ends
//   --write-storm    rewrites the product's state file under its lock as fast as it can, with a
//                    large feed, until killed; prints "WRITING" once the first write is done
#include "updates/FileLock.h"
#include "updates/MakerWebServerTesting.h"
#include "updates/ReleaseFeed.h"
#include "updates/UpdateService.h"
#include "updates/UpdateStateFile.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace
{
using namespace dvn::updates;

juce::String option (const juce::StringArray& arguments, const juce::String& name, const juce::String& fallback = {})
{
    const auto index = arguments.indexOf (name);
    return index >= 0 && index + 1 < arguments.size() ? arguments[index + 1] : fallback;
}

void say (const juce::String& line)
{
    std::printf ("%s\n", line.toRawUTF8());
    std::fflush (stdout);
}

int runService (const juce::StringArray& arguments)
{
    test::setMakerWebServer (option (arguments, "--server"));

    Config config;
    config.product = option (arguments, "--product", "rfenzo");
    config.versionLabel = "1.1.5 Beta";
    config.client.sequence = option (arguments, "--sequence", "1").getLargeIntValue();
    config.client.osVersion = arguments.contains ("--os-version") ? option (arguments, "--os-version").getIntValue()
                                                                  : runningOsVersion();
    config.client.architecture = "x86_64";
    config.client.format = option (arguments, "--format", "VST3");
    config.checksEnabled = option (arguments, "--checks", "1") == "1";

    auto service = std::make_unique<Service> (config);
    say ("READY " + service->getInstanceId());

    for (std::string line; std::getline (std::cin, line);)
    {
        juce::StringArray words;
        words.addTokens (juce::String (line), " ", {});

        if (words[0] == "visible")
        {
            service->setVisible (words[1] == "1");
        }
        else if (words[0] == "action")
        {
            service->action ((Action) words[1].getIntValue(), words[2].getLargeIntValue());
        }
        else if (words[0] == "snapshot")
        {
            const auto snapshot = service->getSnapshot();
            say ("SNAPSHOT " + (snapshot.release ? juce::String (snapshot.release->sequence) : juce::String ("-"))
                 + " " + juce::String ((int) snapshot.automatic) + " " + juce::String ((int) snapshot.beta)
                 + " " + snapshot.status);
        }
        else if (words[0] == "quit")
        {
            const auto started = juce::Time::getMillisecondCounterHiRes();
            service.reset();
            say ("BYE " + juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - started)));
            return 0;
        }
    }

    return 0;
}

int holdLock (const juce::File& lockFile)
{
    FileLock lock (lockFile);
    say (lock.isLocked() ? "HELD" : "BUSY");

    for (std::string line; std::getline (std::cin, line);)
    {
    }

    return 0;
}

int writeStorm()
{
    const auto folder = getUpdatesFolder();

    if (! folder.createDirectory())
        return 1;

    const auto files = StateFiles::forProduct (folder, "rfenzo");
    const auto feed = juce::String::repeatedString ("x", 60000);

    for (juce::int64 round = 1;; ++round)
    {
        FileLock lock (files.lock);

        if (! lock.isLocked())
            continue;

        auto state = readState (files.state).object;
        state.getDynamicObject()->setProperty ("feed", feed + juce::String (round));
        state.getDynamicObject()->setProperty ("fetchedAt", round);

        if (! writeState (files.state, state))
            return 1;

        if (round == 1)
            say ("WRITING");
    }
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto home = option (arguments, "--home");

    if (home.isEmpty())
        return 2;

    ::setenv ("HOME", home.toRawUTF8(), 1);

    if (arguments.contains ("--service"))
        return runService (arguments);

    if (arguments.contains ("--hold"))
        return holdLock (juce::File (option (arguments, "--hold")));

    if (arguments.contains ("--write-storm"))
        return writeStorm();

    return 2;
}
