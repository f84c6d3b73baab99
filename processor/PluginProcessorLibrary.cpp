// The editor's door to the content library: one content client and one content service program
// per host process, found beside the plug-in's own binary inside its bundle.

#include "processor/PluginProcessor.h"

#include "library/FenzoSecureRandom.h"
#include "updates/ReleaseFeed.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>

namespace rfenzo
{
namespace
{
// Every instance of the process shares the client; it lives while any instance holds it.
std::mutex& contentClientMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::weak_ptr<FenzoContentClient>& sharedContentClient()
{
    static std::weak_ptr<FenzoContentClient> client;
    return client;
}

// Only its address matters: dladdr names the binary that holds this code.
void contentClientModuleAnchor() {}

/** The binary this code was loaded from: the plug-in's shared object inside its bundle (or, for
    code linked into a program, that program). Empty when it cannot be told. */
juce::File findOwnModuleFile()
{
    Dl_info info {};

    if (::dladdr (reinterpret_cast<void*> (&contentClientModuleAnchor), &info) == 0 || info.dli_fname == nullptr
        || *info.dli_fname == '\0')
        return {};

    const auto name = juce::String::fromUTF8 (info.dli_fname);

    if (juce::File::isAbsolutePath (name))
        return juce::File (name);

    // The main program is reported by the name it was started with, which may be relative.
    char executable[PATH_MAX] {};
    const auto length = ::readlink ("/proc/self/exe", executable, sizeof (executable) - 1);
    return length > 0 ? juce::File (juce::String::fromUTF8 (executable, (int) length)) : juce::File();
}

/** The process's content client, started on first use; empty when the bundle carries no content
    service program or it cannot be started. */
std::shared_ptr<FenzoContentClient> configuredContentClient()
{
    const std::lock_guard lock (contentClientMutex());
    auto& shared = sharedContentClient();

    if (auto existing = shared.lock())
        return existing;

    const auto module = findOwnModuleFile();

    if (module == juce::File())
        return {};

    // The client refuses a program that is missing, not a regular file, or a symbolic link.
    const auto program = FenzoContentClient::findServiceInBundle (module);

    // The channel's name and token come from the secure generator: another local process must
    // neither find the channel in advance nor speak on it.
    const auto channelId = makeSecureUuidText();
    const auto token = makeSecureRandomHex (32);

    if (channelId.isEmpty() || token.isEmpty())
        return {};

    auto client = std::make_shared<FenzoContentClient> (program, "com.quillory.rfenzo.content." + channelId, token);

    if (! client->startService())
        return {};

    shared = client;
    return client;
}

FenzoContentClientSnapshot unavailableContentSnapshot()
{
    FenzoContentClientSnapshot snapshot;
    snapshot.available = false;
    snapshot.status.phase = FenzoSpaceContentPhase::unavailable;
    snapshot.status.downloadsConfigured = false;
    snapshot.status.message = "Library downloads are not configured.";
    return snapshot;
}
} // namespace

//==============================================================================
FenzoContentClient* RFenzoAudioProcessor::useContentClient()
{
    if (contentClient == nullptr)
        contentClient = configuredContentClient();

    return contentClient.get();
}

FenzoContentClientSnapshot RFenzoAudioProcessor::getContentClientSnapshot()
{
    auto* client = useContentClient();
    return client != nullptr ? client->getStatusSnapshot() : unavailableContentSnapshot();
}

bool RFenzoAudioProcessor::refreshContentLibrary (bool force)
{
    auto* client = useContentClient();

    if (client == nullptr)
        return false;

    const auto available = client->getStatusSnapshot().available;

    if (force)
        return available ? client->refreshCatalog() : client->startService();

    // The editor's automatic poll asks for one refresh per instance, once the program answers.
    if (catalogRefreshSent.load())
        return true;

    if (! available)
    {
        client->requestSnapshot();
        return false;
    }

    const auto queued = client->refreshCatalog();

    if (queued)
        catalogRefreshSent = true;

    return queued;
}

bool RFenzoAudioProcessor::downloadContentSpace (const juce::String& spaceId, std::uint32_t packVersion,
                                                 const juce::String& manifestSha256, bool loadAfterInstall,
                                                 juce::String* requestId)
{
    auto* client = useContentClient();
    const auto newRequestId = makeSecureUuidText();

    if (client == nullptr || newRequestId.isEmpty())
        return false;

    const auto queued = client->download (spaceId, packVersion, manifestSha256, loadAfterInstall, newRequestId);

    if (queued && requestId != nullptr)
        *requestId = newRequestId;

    return queued;
}

bool RFenzoAudioProcessor::repairContentSpace (const juce::String& spaceId, std::uint32_t packVersion,
                                               const juce::String& manifestSha256)
{
    auto* client = useContentClient();
    const auto newRequestId = makeSecureUuidText();
    return client != nullptr && newRequestId.isNotEmpty() && client->repair (spaceId, packVersion, manifestSha256, newRequestId);
}

bool RFenzoAudioProcessor::cancelContentDownload()
{
    auto* client = useContentClient();
    return client != nullptr && client->cancel();
}

bool RFenzoAudioProcessor::retryContentDownload()
{
    auto* client = useContentClient();

    if (client == nullptr)
        return false;

    return client->getStatusSnapshot().available ? client->retry() : client->startService();
}

//==============================================================================
namespace
{
/** The processor architecture this binary was built for, as the release feed names it. */
juce::String buildArchitecture()
{
   #if defined (__aarch64__) || defined (__arm64__)
    return "arm64";
   #elif defined (__x86_64__) || defined (_M_X64)
    return "x86_64";
   #else
    return {};
   #endif
}

/** The plug-in format of the wrapper that made the processor, as the release feed names it. */
juce::String formatOfWrapper (juce::AudioProcessor::WrapperType wrapper)
{
    switch (wrapper)
    {
        case juce::AudioProcessor::wrapperType_VST3:        return "VST3";
        case juce::AudioProcessor::wrapperType_AudioUnit:   return "AU";
        case juce::AudioProcessor::wrapperType_AAX:         return "AAX";
        case juce::AudioProcessor::wrapperType_Standalone:  return "Standalone";
        default:                                            return {};
    }
}
} // namespace

dvn::updates::Service& RFenzoAudioProcessor::getUpdateService()
{
    if (updateService == nullptr)
    {
        dvn::updates::Config config;
        config.product = "rfenzo";
        config.versionLabel = "1.1.5 Beta";
        config.client.sequence = 1;
        config.client.osVersion = dvn::updates::runningOsVersion();
        config.client.architecture = buildArchitecture();
        config.client.format = formatOfWrapper (wrapperType);
        config.includeBetaByDefault = true;
        config.checksEnabled = true;
        updateService = std::make_unique<dvn::updates::Service> (std::move (config));
    }

    return *updateService;
}

} // namespace rfenzo

//==============================================================================
namespace rfenzo
{
DEF_CLASS_IID (IFenzoContentLibrary)

namespace
{
void copyText (const juce::String& text, char* destination, Steinberg::int32 capacity)
{
    if (destination != nullptr && capacity > 0)
        text.copyToUTF8 (destination, (size_t) capacity);
}

juce::String textOf (const char* utf8)
{
    return utf8 != nullptr ? juce::String::fromUTF8 (utf8) : juce::String();
}
} // namespace

int32_t RFenzoAudioProcessor::queryIAudioProcessor (const Steinberg::TUID queriedIid, void** object)
{
    return contentLibraryAccess.queryInterface (queriedIid, object);
}

Steinberg::tresult PLUGIN_API FenzoContentLibraryAccess::queryInterface (const Steinberg::TUID queriedIid, void** object)
{
    if (Steinberg::FUnknownPrivate::iidEqual (queriedIid, IFenzoContentLibrary::iid))
    {
        *object = static_cast<IFenzoContentLibrary*> (this);
        return Steinberg::kResultOk;
    }

    *object = nullptr;
    return Steinberg::kNoInterface;
}

Steinberg::TBool PLUGIN_API FenzoContentLibraryAccess::getStatus (Steinberg::TBool* configured, Steinberg::int32* phase,
                                                                  char* message, Steinberg::int32 messageCapacity)
{
    const auto snapshot = owner.getContentClientSnapshot();

    if (configured != nullptr)
        *configured = snapshot.status.downloadsConfigured;

    if (phase != nullptr)
        *phase = (Steinberg::int32) snapshot.status.phase;

    copyText (snapshot.status.message, message, messageCapacity);
    return snapshot.available;
}

Steinberg::TBool PLUGIN_API FenzoContentLibraryAccess::refresh (Steinberg::TBool force)
{
    return owner.refreshContentLibrary (force != 0);
}

Steinberg::TBool PLUGIN_API FenzoContentLibraryAccess::download (const char* spaceId, Steinberg::uint32 packVersion,
                                                                 const char* manifestSha256, Steinberg::TBool loadAfterInstall,
                                                                 char* requestId, Steinberg::int32 requestIdCapacity)
{
    juce::String id;
    const auto queued = owner.downloadContentSpace (textOf (spaceId), packVersion, textOf (manifestSha256),
                                                    loadAfterInstall != 0, &id);
    copyText (id, requestId, requestIdCapacity);
    return queued;
}

Steinberg::TBool PLUGIN_API FenzoContentLibraryAccess::cancel()   { return owner.cancelContentDownload(); }
Steinberg::TBool PLUGIN_API FenzoContentLibraryAccess::retry()    { return owner.retryContentDownload(); }

Steinberg::TBool PLUGIN_API FenzoContentLibraryAccess::repair (const char* spaceId, Steinberg::uint32 packVersion,
                                                               const char* manifestSha256)
{
    return owner.repairContentSpace (textOf (spaceId), packVersion, textOf (manifestSha256));
}
} // namespace rfenzo
