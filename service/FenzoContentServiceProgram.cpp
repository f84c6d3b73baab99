/*
 * Turns a command line into an exit code. The arguments are parsed and sorted into exit codes
 * before makeSettings is called, so nothing is built for a bad list. After that a service worker
 * and a pipe connection are built, and the main thread polls until the connection has ended and
 * the worker is idle, then shuts the worker down. The connection holds a reference to the service,
 * so on both paths it is destroyed before the service.
 */
#include "service/FenzoContentServiceProgram.h"

#include "service/FenzoContentServiceConnection.h"
#include "service/ServiceArguments.h"
#include "library/FenzoUtf8.h"

#include <algorithm>
#include <memory>

namespace rfenzo
{
int FenzoContentServiceProgram::run (const juce::StringArray& arguments,
                                     const std::function<FenzoContentServiceProgramSettings()>& makeSettings)
{
    const auto parsed = ServiceArguments::parse (arguments);

    // This outcome is tested before the general validity test so that it gets its own exit code
    // rather than the catch-all one.
    if (parsed.outcome == ServiceArguments::Outcome::missingPipeOrShortToken)
        return serviceExitBadPipeOrToken;

    if (parsed.outcome != ServiceArguments::Outcome::valid)
        return serviceExitBadArguments;

    auto settings = makeSettings();
    auto service = std::make_unique<FenzoSpaceContentService> (settings.contentRoot, std::move (settings.trustedKeys),
                                                               settings.limits, settings.config);
    auto connection = std::make_unique<FenzoContentServiceConnection> (*service, parsed.token);

    if (! connection->createAuthenticatedPipe (juce::File (parsed.pipeDirectory)))
    {
        connection.reset();
        service.reset();
        return serviceExitChannelNotOpened;
    }

    // The connection may end while work is under way; that work runs to its end first.
    for (;;)
    {
        juce::Thread::sleep (waitStepMs);

        // While the channel is open and its thread runs, keep waiting. Once either has ended, the
        // loop leaves only when the phase is not busy, so a download under way finishes first.
        if (connection->isChannelOpen() && connection->isConnectionRunning())
            continue;

        if (! isBusyContentPhase (service->getStatus().phase))
            break;
    }

    service->shutdown();
    connection.reset();
    service.reset();
    return serviceExitNormal;
}

std::optional<juce::StringArray> FenzoContentServiceProgram::makeArgumentList (int argc, const char* const* argv)
{
    juce::StringArray arguments;

    for (int i = 0; i < argc; ++i)
    {
        // One argument that fails UTF-8 decoding discards the whole list, which run turns into
        // serviceExitBadArguments.
        const auto argument = FenzoUtf8::decode (argv[i]);

        if (! argument.has_value())
            return std::nullopt;

        arguments.add (*argument);
    }

    return arguments;
}

int FenzoContentServiceProgram::run (int argc, const char* const* argv,
                                     const std::function<FenzoContentServiceProgramSettings()>& makeSettings)
{
    const auto arguments = makeArgumentList (argc, argv);
    return arguments.has_value() ? run (*arguments, makeSettings) : serviceExitBadArguments;
}

std::vector<FenzoTrustedContentKey> FenzoContentServiceProgram::makeTrustedKeys (const CompiledContentKey& compiledKey)
{
    // A null or empty id gives an empty trusted list rather than one unnamed key.
    if (compiledKey.keyId == nullptr || *compiledKey.keyId == 0)
        return {};

    FenzoTrustedContentKey key;
    key.keyId = juce::String::fromUTF8 (compiledKey.keyId);
    std::copy (std::begin (compiledKey.publicKey), std::end (compiledKey.publicKey), key.publicKey.begin());
    return { key };
}
} // namespace rfenzo
