// Message-thread cost of one frame of the editor's 30 Hz poll while a download runs: a real
// processor with five installed packs whose pictures are 1536 x 1536 pixels, the real editor, and
// a content service status whose progress moves by the finest step (0.001) every frame. The frame
// is pollProcessorState, measured as the message thread's CPU time; the counter worst_ms is the
// slowest frame.

#include "bench/ThreadCpuTime.h"
#include "editor/PluginEditor.h"
#include "tests/processor/InstalledPackHome.h"

#include <benchmark/benchmark.h>

namespace
{
    using namespace rfenzo;

    FenzoContentClientSnapshot downloadingOnePack()
    {
        FenzoRemoteSpacePack pack;
        pack.spaceId = "remote.coming";
        pack.packVersion = 1;
        pack.manifestSha256 = juce::String::repeatedString ("c", 64);
        pack.title = "THE COMING HALL";
        pack.shortTitle = "COMING HALL";

        FenzoContentClientSnapshot client;
        client.available = true;
        client.catalog = FenzoRemoteCatalogSnapshot {};
        client.catalog->catalogVersion = 1;
        client.catalog->packs.add (pack);
        client.status.phase = FenzoSpaceContentPhase::downloading;
        client.status.spaceId = pack.spaceId;
        client.status.packVersion = pack.packVersion;
        client.status.manifestSha256 = pack.manifestSha256;
        client.status.message = "Downloading Space Pack.";
        return client;
    }

    void pollFrameDuringDownload (benchmark::State& state)
    {
        test::ScopedHome home;

        for (auto* id : { "bench.a", "bench.b", "bench.c", "bench.d", "bench.e" })
        {
            auto spec = test::hallPack();
            spec.spaceId = id;
            spec.artworkPixels = 1536;
            home.install (spec);
        }

        test::ProcessorRig rig;
        rig->prepareToPlay (48000.0, 512);

        if (! test::waitForInstalledSpaces (rig, 5))
        {
            state.SkipWithError ("the five packs were not listed");
            return;
        }

        std::unique_ptr<RFenzoAudioProcessorEditor> editor (dynamic_cast<RFenzoAudioProcessorEditor*> (rig->createEditor()));
        auto client = downloadingOnePack();
        editor->setContentSnapshotSource ([&client] { return client; });
        editor->pollProcessorState();

        double worstSeconds = 0.0;
        int step = 0;

        for (auto _ : state)
        {
            client.status.progress = (float) (++step % 1000) * 0.001f;
            const auto seconds = bench::threadCpuSecondsOf ([&] { editor->pollProcessorState(); });
            worstSeconds = std::max (worstSeconds, seconds);
            state.SetIterationTime (seconds);
        }

        state.counters["worst_ms"] = worstSeconds * 1000.0;
        editor.reset();
    }

    // An open editor with nothing moving: the frame every idle second repeats 30 times.
    void pollFrameWhileIdle (benchmark::State& state)
    {
        test::ScopedHome home;
        test::ProcessorRig rig;
        rig->prepareToPlay (48000.0, 512);

        std::unique_ptr<RFenzoAudioProcessorEditor> editor (dynamic_cast<RFenzoAudioProcessorEditor*> (rig->createEditor()));
        editor->pollProcessorState();

        // Between ticks of an idle editor the host runs other work: with `cold`, the caches hold
        // none of the editor's data when a frame starts, as after 100 ms of a host's other work.
        const auto cold = state.range (0) != 0;
        std::vector<char> otherWork (cold ? 64 << 20 : 0);

        for (auto _ : state)
        {
            for (size_t i = 0; i < otherWork.size(); i += 64)
                otherWork[i] = (char) (otherWork[i] + 1);

            state.SetIterationTime (bench::threadCpuSecondsOf ([&] { editor->pollProcessorState(); }));
        }

        editor.reset();
    }
}

BENCHMARK (pollFrameWhileIdle)->ArgName ("cold")->Arg (0)->Arg (1)->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (300);
BENCHMARK (pollFrameDuringDownload)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (60);
