#include "tools/rfenzo-host/ContentLibraryProbe.h"
#include "tools/rfenzo-host/ContentServicePrograms.h"
#include "tools/rfenzo-host/HostedPlugin.h"

#include "processor/FenzoContentLibraryAccess.h"

#include <pluginterfaces/vst/ivstcomponent.h>

#include <unistd.h>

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

/** The status once the content service answers, or as it stands when it will not. */
Status waitForAnswer (IFenzoContentLibrary& library)
{
    auto status = readStatus (library);

    // The plug-in's own answer when it has no content service program: nothing will start.
    const auto unconfigured = [&status] { return status.message == "Library downloads are not configured."; };

    for (int waited = 0; ! status.available && ! unconfigured() && waited < answerTimeoutMs; waited += 20)
    {
        juce::Thread::sleep (20);
        status = readStatus (library);
    }

    return status;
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

void printLine (const juce::String& key, const juce::String& value)
{
    std::cout << key << ": " << value.replaceCharacters ("\r\n", "  ") << "\n";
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
} // namespace

int runContentLibraryProbe (const juce::File& bundle, int instanceCount, bool tryRequests)
{
    std::vector<std::unique_ptr<HostedPlugin>> plugins;
    std::vector<IFenzoContentLibrary*> libraries;

    for (int i = 0; i < instanceCount; ++i)
    {
        juce::String error;
        auto plugin = HostedPlugin::load (bundle, 48000.0, 512, error);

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

        if (tryRequests)
            tryEveryRequest (*libraries[i], instance);
    }

    printLine ("content service programs", juce::String (countContentServicePrograms()));

    libraries.clear();
    plugins.clear();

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
