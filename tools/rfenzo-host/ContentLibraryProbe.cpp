#include "tools/rfenzo-host/ContentLibraryProbe.h"
#include "tools/rfenzo-host/ContentServicePrograms.h"
#include "tools/rfenzo-host/HostedPlugin.h"

#include "library/FenzoContentIpcProtocol.h"
#include "processor/FenzoContentLibraryAccess.h"

#include <pluginterfaces/vst/ivstcomponent.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

namespace rfenzo
{
DEF_CLASS_IID (IFenzoContentLibrary)
}

namespace rfenzo::host
{
namespace
{
constexpr int answerTimeoutMs = 20000;

void printLine (const juce::String& key, const juce::String& value)
{
    std::cout << key << ": " << value.replaceCharacters ("\r\n", "  ") << "\n";
}

struct Status
{
    bool available = false, configured = false;
    int phase = 0;
    juce::String message;
};

Status readStatus (IFenzoContentLibrary& library)
{
    Steinberg::TBool configured = 0;
    Steinberg::int32 phase = 0;
    char message[512] {};
    Status status;
    status.available = library.getStatus (&configured, &phase, message, (Steinberg::int32) sizeof (message)) != 0;
    status.configured = configured != 0;
    status.phase = phase;
    status.message = juce::String::fromUTF8 (message);
    return status;
}

/** The status once it satisfies settled, or as it stands after answerTimeoutMs. The library only
    has a status to read, no notice of changes. */
template <typename Settled>
Status waitForStatus (IFenzoContentLibrary& library, Settled settled)
{
    auto status = readStatus (library);

    for (int waited = 0; ! settled (status) && waited < answerTimeoutMs; waited += 20)
    {
        juce::Thread::sleep (20);
        status = readStatus (library);
    }

    return status;
}

/** The status once the content service answers, or as it stands when it will not. */
Status waitForAnswer (IFenzoContentLibrary& library)
{
    // The plug-in's own answer when it has no content service program: nothing will start.
    return waitForStatus (library, [] (const Status& status)
    {
        return status.available || status.message == "Library downloads are not configured.";
    });
}

/** The status once an operation asked for after "before" has ended in one of these phases. */
Status waitForOutcome (IFenzoContentLibrary& library, const Status& before, std::initializer_list<FenzoSpaceContentPhase> ends)
{
    return waitForStatus (library, [&] (const Status& status)
    {
        const auto ended = std::find (ends.begin(), ends.end(), (FenzoSpaceContentPhase) status.phase) != ends.end();
        return ! status.available || (ended && status.message != before.message);
    });
}

void printOutcome (const juce::String& step, const Status& status)
{
    printLine ("pack " + step, juce::String (status.phase) + " " + status.message);
}

/** The VST3 component behind a hosted instance, or null for any other kind of plug-in. */
Steinberg::FUnknown* findComponent (juce::AudioPluginInstance& instance)
{
    struct Visitor final : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override   { component = client.getIComponentPtr(); }
        Steinberg::FUnknown* component = nullptr;
    };

    Visitor visitor;
    instance.getExtensions (visitor);
    return visitor.component;
}

juce::String flag (bool value)
{
    return value ? "1" : "0";
}

void tryEveryRequest (IFenzoContentLibrary& library, int instance)
{
    const auto prefix = "instance " + juce::String (instance) + " ";
    const auto digest = juce::String::repeatedString ("ab", 32);
    char requestId[64] {};

    printLine (prefix + "refresh", flag (library.refresh (false) != 0));
    printLine (prefix + "forced refresh", flag (library.refresh (true) != 0));
    printLine (prefix + "download", flag (library.download ("probe.space", 1, digest.toRawUTF8(), true,
                                                            requestId, (Steinberg::int32) sizeof (requestId)) != 0));
    printLine (prefix + "download request id", juce::String::fromUTF8 (requestId));
    printLine (prefix + "cancel", flag (library.cancel() != 0));
    printLine (prefix + "retry", flag (library.retry() != 0));
    printLine (prefix + "repair", flag (library.repair ("probe.space", 1, digest.toRawUTF8()) != 0));
}

/** Prints the content service program's id and waits for a line on standard input. False when
    that line asks to release every instance at once. A program that ended meanwhile is first seen
    to end by the plug-in, which then starts it again. */
bool holdUntilTold (IFenzoContentLibrary& library)
{
    const auto program = findLivingContentServiceProgram();
    printLine ("content service pid", juce::String (program));
    std::cout << std::flush;

    std::string line;
    std::getline (std::cin, line);

    if (line == "release")
        return false;

    if (program > 0 && ! isLivingChild (program))
    {
        // The plug-in collects the program's end itself and then reports its library unavailable.
        const auto ended = waitForStatus (library, [] (const Status& status) { return ! status.available; });
        printLine ("content service end seen", flag (! ended.available));
        library.refresh (true);
        printLine ("restarted", flag (waitForAnswer (library).available));
    }

    return true;
}

/** The pack's install (asked for before the hold), then a refresh and a repair, each waited for. */
void finishPack (IFenzoContentLibrary& library, const ContentPackRequest& pack, const Status& beforeInstall)
{
    using Phase = FenzoSpaceContentPhase;
    const auto installed = waitForOutcome (library, beforeInstall, { Phase::installed, Phase::failed, Phase::cancelled });
    printOutcome ("install", installed);

    library.refresh (true);
    const auto refreshed = waitForOutcome (library, installed, { Phase::idle, Phase::failed });
    printOutcome ("refresh", refreshed);

    library.repair (pack.spaceId.toRawUTF8(), pack.packVersion, pack.manifestSha256.toRawUTF8());
    printOutcome ("repair", waitForOutcome (library, refreshed, { Phase::installed, Phase::failed, Phase::cancelled }));
}
} // namespace

int runContentLibraryProbe (const HostCommand& command)
{
    const auto instanceCount = command.contentLibraryInstances;
    std::vector<std::unique_ptr<HostedPlugin>> plugins;
    std::vector<IFenzoContentLibrary*> libraries;

    for (int i = 0; i < instanceCount; ++i)
    {
        juce::String error;
        auto plugin = HostedPlugin::load (command.bundle, 48000.0, 512, error);

        if (plugin == nullptr)
        {
            std::cerr << "rfenzo-host: " << error << std::endl;
            return 1;
        }

        auto* component = findComponent (plugin->getInstance());
        void* library = nullptr;

        if (component == nullptr || component->queryInterface (IFenzoContentLibrary::iid, &library) != Steinberg::kResultOk
            || library == nullptr)
        {
            std::cerr << "rfenzo-host: The plug-in offers no content library." << std::endl;
            return 1;
        }

        libraries.push_back (static_cast<IFenzoContentLibrary*> (library));
        plugins.push_back (std::move (plugin));
    }

    for (std::size_t i = 0; i < libraries.size(); ++i)
    {
        const auto instance = (int) i + 1;
        const auto status = waitForAnswer (*libraries[i]);
        const auto prefix = "instance " + juce::String (instance) + " ";
        printLine (prefix + "available", flag (status.available));
        printLine (prefix + "configured", flag (status.configured));
        printLine (prefix + "phase", juce::String (status.phase));
        printLine (prefix + "message", status.message);

        if (command.contentRequests)
            tryEveryRequest (*libraries[i], instance);
    }

    printLine ("content service programs", juce::String (countContentServicePrograms()));

    auto& first = *libraries.front();
    const auto beforeInstall = readStatus (first);

    // The download is kept behind the refresh, which brings the catalog that lists the pack.
    if (command.contentPack.has_value())
    {
        const auto& pack = *command.contentPack;
        char requestId[64] {};
        first.refresh (true);
        printLine ("pack download", flag (first.download (pack.spaceId.toRawUTF8(), pack.packVersion, pack.manifestSha256.toRawUTF8(),
                                                          true, requestId, (Steinberg::int32) sizeof (requestId)) != 0));
    }

    if ((! command.contentHold || holdUntilTold (first)) && command.contentPack.has_value())
        finishPack (first, *command.contentPack, beforeInstall);

    libraries.clear();
    plugins.clear();
    printLine ("content service programs at release", juce::String (countContentServicePrograms()));
    std::cout << std::flush;

    // The program ends by itself once the last instance has closed its channel.
    auto remaining = countContentServicePrograms();

    for (int waited = 0; remaining > 0 && waited < answerTimeoutMs; waited += 20)
    {
        juce::Thread::sleep (20);
        remaining = countContentServicePrograms();
    }

    printLine ("content service programs after release", juce::String (remaining));
    std::cout << std::flush;
    return 0;
}
} // namespace rfenzo::host
