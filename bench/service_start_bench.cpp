#include "service/FenzoSpaceContentService.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

namespace
{
using rfenzo::FenzoSpaceContentService;

juce::File makeScratchRoot()
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("rfenzo-service-start-bench-XXXXXX").getFullPathName().toStdString();
    return ::mkdtemp (pattern.data()) != nullptr ? juce::File (pattern) : juce::File();
}

void leaveImportFolders (const juce::File& root, int count)
{
    const auto staging = root.getChildFile ("Staging");
    staging.createDirectory();

    for (int i = 0; i < count; ++i)
        staging.getChildFile ("import-" + juce::Uuid().toString()).getChildFile ("ir").createDirectory();
}

std::unique_ptr<FenzoSpaceContentService> makeService (const juce::File& root)
{
    rfenzo::FenzoContentServiceConfig config;
    config.catalogUrl = "https://127.0.0.1/rfenzo-content/beta/v1/catalog.json";
    return std::make_unique<FenzoSpaceContentService> (root, std::vector<rfenzo::FenzoTrustedContentKey> {},
                                                       rfenzo::FenzoSpacePackLimits {}, config);
}

// Starts a service on a root with state.range (0) leftover import folders, timing either until it
// can answer (the constructor has returned and a status can be read: what the program waits for
// before it opens its channel) or until the clean-up, which runs on the worker, has ended.
void startWithLeftovers (benchmark::State& state, bool untilCleanedUp)
{
    const auto root = makeScratchRoot();

    if (root == juce::File())
    {
        state.SkipWithError ("no temporary directory");
        return;
    }

    for (auto _ : state)
    {
        state.PauseTiming();
        leaveImportFolders (root, (int) state.range (0));
        state.ResumeTiming();

        auto service = makeService (root);
        benchmark::DoNotOptimize (service->getStatus());

        if (untilCleanedUp)
            service->waitForStartUpCleanUp (600000);

        state.PauseTiming();
        service->waitForStartUpCleanUp (600000);
        service.reset();
        state.ResumeTiming();
    }

    root.deleteRecursively (false);
}

void startUntilItCanAnswer (benchmark::State& state)          { startWithLeftovers (state, false); }
void startUntilTheCleanUpHasEnded (benchmark::State& state)   { startWithLeftovers (state, true); }
} // namespace

BENCHMARK (startUntilItCanAnswer)->Arg (20000)->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (startUntilTheCleanUpHasEnded)->Arg (20000)->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime();
