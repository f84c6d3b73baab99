/*
 * Tests FenzoInstalledSpaceRuntime by acting as its host. A ContentFolder writes impulse or
 * fixture packs into a temporary directory and scans them into a catalog snapshot, and the runtime
 * is prepared on that snapshot. RuntimeRun then feeds blocks of a test signal through processBlock
 * and keeps every output sample. Catalog requests go to a background loader; the helpers wait
 * until the latest request is built, and the next processBlock adopts it by a crossfade, a natural
 * ring-out or a pending wait. The checks cover output against convolution references, refused
 * input, the timing of changes, the freeing of slots, and audio-thread calls that RealtimeGuard
 * must see free of allocation, locks and sleeps.
 */
#include "convolution/FenzoInstalledConvolutionProfiles.h"
#include "convolution/FenzoInstalledSpaceRuntime.h"
#include "library/FenzoInstalledSpaceCatalog.h"
#include "tests/convolution/ConvolutionTestSupport.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/support/fixtures/FixtureDirectory.h"
#include "tests/support/fixtures/PackSpec.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <set>
#include <thread>

namespace rfenzo
{
namespace
{
using test::PackSpec;
using test::Signal;
using SlotState = FenzoInstalledSpaceRuntime::SlotState;

// Used both to encode the fixture responses and to prepare the runtime, so impulse delays in
// samples mean the same time on both sides. At this rate the 48-sample period of runtimeTone is
// exactly 1 kHz.
constexpr double runtimeRate = 48000.0;

/** A content folder with a catalog over it whose thread is not started: each scan is one direct
    refresh, so snapshots appear exactly when the test asks. The first scan lists packs in
    space-id order. */
class ContentFolder
{
public:
    // Writes the pack under content/Spaces/<spaceId>/<packVersion>, the layout the catalog looks
    // at, and returns that directory. The pack only reaches a snapshot once scan is called
    // afterwards.
    juce::File install (const PackSpec& spec)
    {
        return test::writePackDirectory (spec, temporary.getChildFile ("content/Spaces").getChildFile (spec.spaceId)
                                                                                        .getChildFile (juce::String (spec.packVersion)));
    }

    // Each call runs one refresh on this thread and returns the snapshot it produced. Packs
    // installed after a scan need another scan before any runtime can see them.
    FenzoInstalledSpaceRuntime::SnapshotPointer scan()   { return catalog.refresh(); }

private:
    // Declared before catalog on purpose: members are built in declaration order and catalog's
    // initializer reads this directory's path. The directory is also destroyed only after the
    // catalog is gone.
    test::FixtureDirectory temporary;
    // Rooted at the content subfolder with default pack limits and an empty last argument. Only
    // scan ever refreshes it.
    FenzoInstalledSpaceCatalog catalog { temporary.getChildFile ("content"), makeCompiledTrustedContentKeys(), "1.1.5",
                                         FenzoSpacePackLimits(), {} };
};

/** A mono-to-stereo pack whose response (both channels) is one unit impulse delaySamples late. */
PackSpec impulsePack (const juce::String& spaceId, int delaySamples, int lengthInSamples)
{
    // The unset fields keep PackSpec's defaults; only the id, the media and the route length are
    // chosen here.
    PackSpec spec;
    spec.spaceId = spaceId;
    spec.media = test::FixtureIrMedia::wavFloat;
    spec.framesPerRoute = lengthInSamples;
    // Ignores the route index and name, so every route file gets the same bytes: a stereo float
    // WAV with the impulse in both channels. delaySamples must stay below lengthInSamples. For
    // example, ("pack.b", 12, 2400) gives 2400 samples with 1.0 at index 12, a quarter of the
    // tone's 48-sample period.
    spec.editRouteFile = [delaySamples, lengthInSamples] (int, const juce::String&, juce::MemoryBlock& bytes)
    {
        Signal impulse ((size_t) lengthInSamples, 0.0f);
        impulse[(size_t) delaySamples] = 1.0f;
        bytes = test::encodeFloatWav ({ impulse, impulse }, runtimeRate);
    };
    return spec;
}

/** Flips one byte near the end of an installed pack's first route file: same size, so only a
    complete check sees it. */
void damageFirstRoute (const FenzoSpacePackManifest& manifest)
{
    // Only the first route is touched, so the rest of the pack still looks whole.
    const auto file = manifest.installedDirectory.getChildFile (manifest.routes[0].path);
    juce::MemoryBlock bytes;
    // An ASSERT in a void helper returns from the helper only; the calling test carries on, with
    // its own fatal-failure flag set.
    ASSERT_TRUE (file.loadFileAsData (bytes));
    // XOR with a nonzero constant always changes the byte and leaves the size alone. Choosing the
    // second-to-last byte keeps the damage in the file's body rather than in its header.
    static_cast<char*> (bytes.getData())[bytes.getSize() - 2] ^= 0x5a;
    ASSERT_TRUE (test::writeFixtureFile (file, bytes));
}

bool waitUntil (const std::function<bool()>& done)
{
    // The step does nothing, so this only polls done. The tests treat the result of keepStepping
    // as "done became true before the wait gave up".
    return test::keepStepping ([] {}, done);
}

/** Slots that hold a renderer or are being built. */
int busySlots (const FenzoInstalledSpaceRuntime& runtime)
{
    // Tests expect this to settle at 1 once a change has ended, meaning only the active renderer
    // is left.
    auto busy = 0;

    // Walks every slot index up to numSlots and counts each slot whose state is not free, so a
    // slot still building counts too.
    for (int s = 0; s < FenzoInstalledSpaceRuntime::numSlots; ++s)
        busy += runtime.getSlotState (s) != SlotState::free ? 1 : 0;

    return busy;
}

/** Requests a catalog index and waits until the loader has built it (not yet adopted). */
bool requestAndAwaitBuild (FenzoInstalledSpaceRuntime& runtime, int catalogIndex)
{
    // Short-circuits: a refused request returns false at once without waiting. A true result means
    // built but not yet adopted; the next processBlock is what adopts it.
    return runtime.requestCatalogIndex (catalogIndex) && waitUntil ([&] { return runtime.isLatestRequestBuilt(); });
}

/** 1 kHz at 48 kHz: 48 samples a period. */
float runtimeTone (std::int64_t sample, int)
{
    // sample % 48 keeps the phase within one period however long the run grows. The channel is
    // ignored, so both inputs carry the same tone. For example, sample 12 gives 0.5 * sin(pi/2) =
    // 0.5, and every multiple of 48 gives 0.
    return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * (double) (sample % 48) / 48.0);
}

/** Plays the audio thread: steps blocks of a runtime over a function of (sample, channel).
    Its buffers are sized up front, so stepping allocates only when the kept output outgrows
    what was reserved. */
struct RuntimeRun
{
    // Only left and right grow. Tests that arm a RealtimeGuard pass enough reservedBlocks to cover
    // their whole run (200 and 400 blocks against runs of about 110 and 120), so the inserts never
    // reallocate under the guard.
    RuntimeRun (FenzoInstalledSpaceRuntime& runtimeIn, int blockSizeIn, int reservedBlocks = 0)
        : runtime (runtimeIn), blockSize (blockSizeIn),
          inL ((size_t) blockSizeIn), inR ((size_t) blockSizeIn), outL ((size_t) blockSizeIn), outR ((size_t) blockSizeIn)
    {
        left.reserve ((size_t) (reservedBlocks * blockSize));
        right.reserve ((size_t) (reservedBlocks * blockSize));
    }

    // Calls input(sample, channel) for each frame of each block. count blocks are processed back
    // to back, each through a single processBlock call.
    template <typename Input>
    void blocks (Input&& input, int count = 1)
    {
        for (int b = 0; b < count; ++b)
        {
            // The kept length doubles as the running sample index, so the input sees one
            // continuous timeline across calls. Clearing left resets it to 0.
            const auto start = (std::int64_t) left.size();

            for (int i = 0; i < blockSize; ++i)
            {
                inL[(size_t) i] = input (start + i, 0);
                inR[(size_t) i] = input (start + i, 1);
            }

            // The block size is the one passed to prepare elsewhere (256, 480 or 512), never more,
            // so the runtime's maximum block holds.
            runtime.processBlock (inL.data(), inR.data(), outL.data(), outR.data(), blockSize);
            // Appending keeps left[n] aligned with the input at sample n. The delay arithmetic in
            // the tests relies on this alignment.
            left.insert (left.end(), outL.begin(), outL.end());
            right.insert (right.end(), outR.begin(), outR.end());
        }
    }

    FenzoInstalledSpaceRuntime& runtime;
    int blockSize;
    std::vector<float> inL, inR, outL, outR;
    std::vector<float> left, right;
};

// Mean of squares over [begin, begin + length). The caller keeps the range inside x and length
// above zero.
double runtimeMeanSquare (const std::vector<float>& x, size_t begin, size_t length)
{
    double sum = 0.0;

    for (auto i = begin; i < begin + length; ++i)
        sum += (double) x[i] * x[i];

    return sum / (double) length;
}

juce::AudioBuffer<float> decode (const juce::File& file)
{
    // Basic formats are enough to read the WAV and FLAC route files the fixtures write.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    juce::AudioBuffer<float> samples;

    // An unreadable file returns an empty buffer with no channels and no samples.
    if (reader != nullptr)
    {
        samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&samples, 0, samples.getNumSamples(), 0, true, true);
    }

    return samples;
}

Signal channelOf (const juce::AudioBuffer<float>& buffer, int channel)
{
    // Copies one channel by pointer range; the buffer must have that channel.
    return Signal (buffer.getReadPointer (channel), buffer.getReadPointer (channel) + buffer.getNumSamples());
}

/** Three impulse packs in one folder: "pack.a" answers 30,000 samples late, so when fed silence
    it keeps replaying what it heard; "pack.b" and "pack.c" answer a quarter period of the tone late. */
struct ThreePacks
{
    // Its directory lives as long as the struct, so the pack files stay on disk while the snapshot
    // refers to them.
    ContentFolder folder;
    FenzoInstalledSpaceRuntime::SnapshotPointer snapshot;

    // The scan lists packs in space-id order, so pack.a, pack.b and pack.c are catalog indices 0,
    // 1 and 2. pack.a's length of 30048 is its delay plus one tone period. Its delay 30000 = 625 x
    // 48 is a whole number of periods, so its replay comes back in phase with the tone.
    ThreePacks()
    {
        folder.install (impulsePack ("pack.a", 30000, 30048));
        folder.install (impulsePack ("pack.b", 12, 2400));
        folder.install (impulsePack ("pack.c", 12, 2400));
        snapshot = folder.scan();
    }
};

//==============================================================================
TEST (InstalledSpaceRuntime, FixturePacksSoundLikeTheirResponses)
{
    // One case per topology and media pair; the fixture writes its own responses for each.
    struct Case
    {
        const char* name;
        FenzoSpacePackTopology topology;
        test::FixtureIrMedia media;
    };

    // Together the four cases cover both topologies, both containers and both 16- and 24-bit
    // samples.
    const Case cases[] { { "mono to stereo, 24-bit WAV", FenzoSpacePackTopology::monoToStereo, test::FixtureIrMedia::wav24 },
                         { "mono to stereo, 16-bit FLAC", FenzoSpacePackTopology::monoToStereo, test::FixtureIrMedia::flac16 },
                         { "true stereo, 24-bit FLAC", FenzoSpacePackTopology::trueStereo, test::FixtureIrMedia::flac24 },
                         { "true stereo, 16-bit WAV", FenzoSpacePackTopology::trueStereo, test::FixtureIrMedia::wav16 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ContentFolder folder;
        PackSpec spec;
        spec.topology = c.topology;
        spec.media = c.media;
        // 4800 frames is 0.1 s at 48 kHz, enough response for the 40-block run to exercise the
        // convolution.
        spec.framesPerRoute = 4800;
        folder.install (spec);
        const auto snapshot = folder.scan();
        // A single pack, so the snapshot's index 0 is that pack.
        ASSERT_EQ (snapshot->manifests.size(), 1u);
        const auto& manifest = snapshot->manifests[0];

        // Width at the pack's authored width leaves the two channels as the responses make them.
        FenzoInstalledSpaceRuntime runtime;
        // Setting width to the authored value is meant to leave the channel mix alone. Without it
        // the expected signals below would need a width stage.
        FenzoSignatureParameters macros;
        macros.width = manifest.authoredWidth;
        runtime.setParameters (macros);
        // Prepare with a valid index builds that renderer before it returns, so the first block
        // already sounds with no transition.
        ASSERT_TRUE (runtime.prepare (runtimeRate, 256, snapshot, 0));
        EXPECT_EQ (runtime.getActiveCatalogIndex(), 0) << "built during prepare";
        EXPECT_FALSE (runtime.isTransitioning());

        // 40 blocks of 256 gives 10240 samples. Seeds 3 and 4 give the two channels different
        // noise, so a cross-route mix-up would show as error.
        const auto noiseLeft = test::makeNoise (40 * 256, 3);
        const auto noiseRight = test::makeNoise (40 * 256, 4);
        RuntimeRun run (runtime, 256);
        // Looks up the noise by absolute sample index, which RuntimeRun keeps continuous across
        // its 40 blocks.
        run.blocks ([&] (std::int64_t n, int channel) { return (channel == 0 ? noiseLeft : noiseRight)[(size_t) n]; }, 40);

        std::vector<juce::AudioBuffer<float>> routes;

        // The references use the route files decoded from the installed directory, the same data
        // on disk the runtime loaded.
        for (const auto& route : manifest.routes)
            routes.push_back (decode (manifest.installedDirectory.getChildFile (route.path)));

        const auto w = installedPackWetGain (manifest);
        std::vector<double> expectedLeft, expectedRight;

        // Mono-to-stereo: the input is averaged to mono, and that mono signal is convolved with
        // channel 0 of the single route for the left output and channel 1 for the right.
        if (c.topology == FenzoSpacePackTopology::monoToStereo)
        {
            Signal mono (noiseLeft.size());

            for (size_t i = 0; i < mono.size(); ++i)
                mono[i] = 0.5f * (noiseLeft[i] + noiseRight[i]);

            expectedLeft = test::convolve (mono, channelOf (routes[0], 0));
            expectedRight = test::convolve (mono, channelOf (routes[0], 1));

            // Only the first mono.size() samples are scaled; later convolution samples are never
            // compared.
            for (size_t i = 0; i < mono.size(); ++i)
            {
                expectedLeft[i] *= w;
                expectedRight[i] *= w;
            }
        }
        else
        {
            // True stereo uses channel 0 of four routes. The sums show the order: route 0 is left
            // to left, route 1 left to right, route 2 right to left and route 3 right to left's
            // counterpart, right to right.
            const auto ll = test::convolve (noiseLeft, channelOf (routes[0], 0));
            const auto lr = test::convolve (noiseLeft, channelOf (routes[1], 0));
            const auto rl = test::convolve (noiseRight, channelOf (routes[2], 0));
            const auto rr = test::convolve (noiseRight, channelOf (routes[3], 0));
            expectedLeft.resize (ll.size());
            expectedRight.resize (ll.size());

            for (size_t i = 0; i < ll.size(); ++i)
            {
                expectedLeft[i] = w * (ll[i] + rl[i]);
                expectedRight[i] = w * (lr[i] + rr[i]);
            }
        }

        // The comparison covers the run's length only; the tail of the full convolution past it is
        // ignored.
        const auto length = (int) run.left.size();
        EXPECT_LT (test::relativeErrorDb (run.left.data(), expectedLeft, 0, length), -80.0);
        EXPECT_LT (test::relativeErrorDb (run.right.data(), expectedRight, 0, length), -80.0);
    }
}

TEST (InstalledSpaceRuntime, RefusesBadPreparationsAndRequests)
{
    ContentFolder folder;
    folder.install (impulsePack ("pack.a", 0, 480));
    folder.install (impulsePack ("pack.b", 0, 480));
    const auto snapshot = folder.scan();
    ASSERT_EQ (snapshot->manifests.size(), 2u);

    struct Preparation
    {
        const char* name;
        double sampleRate;
        int maximumBlock;
        FenzoInstalledSpaceRuntime::SnapshotPointer snapshot;
    };

    // Each refused preparation changes exactly one thing from the accepted one: block size, rate,
    // a NaN rate or a null snapshot.
    const Preparation refused[] { { "block size 0", runtimeRate, 0, snapshot },
                                  { "rate 7999", 7999.0, 256, snapshot },
                                  { "rate not finite", std::numeric_limits<double>::quiet_NaN(), 256, snapshot },
                                  { "no snapshot", runtimeRate, 256, nullptr } };

    for (const auto& p : refused)
    {
        SCOPED_TRACE (p.name);
        FenzoInstalledSpaceRuntime runtime;
        // A refused prepare leaves the runtime stopped: it refuses requests and its request
        // generation never moves.
        EXPECT_FALSE (runtime.prepare (p.sampleRate, p.maximumBlock, p.snapshot, 0));
        EXPECT_FALSE (runtime.isRunning());
        EXPECT_FALSE (runtime.requestCatalogIndex (0));
        EXPECT_EQ (runtime.getRequestGeneration(), 0u);
    }

    FenzoInstalledSpaceRuntime runtime;
    // The snapshot holds two manifests, so index 2 is past the end; prepare still succeeds, with
    // nothing active.
    ASSERT_TRUE (runtime.prepare (runtimeRate, 256, snapshot, 2)) << "an index outside the snapshot only means no request";
    EXPECT_EQ (runtime.getActiveCatalogIndex(), -1);
    EXPECT_EQ (runtime.getRequestGeneration(), 0u);

    // Each bad index is tried twice to show that refusals neither bump the generation nor record a
    // requested index. The list includes INT_MIN to catch sign or overflow handling.
    for (const auto index : { -1, 2, 17, std::numeric_limits<int>::min() })
    {
        SCOPED_TRACE (index);
        EXPECT_FALSE (runtime.requestCatalogIndex (index));
        EXPECT_FALSE (runtime.requestCatalogIndex (index));
        EXPECT_EQ (runtime.getRequestGeneration(), 0u);
        EXPECT_EQ (runtime.getRequestedIndex(), -1);
    }

    // The outputs are prefilled with 9, so a maximum of 0 proves every sample was overwritten and
    // none is positive.
    std::vector<float> in (256, 0.5f), left (256, 9.0f), right (256, 9.0f);
    runtime.processBlock (in.data(), in.data(), left.data(), right.data(), 256);
    EXPECT_EQ (*std::max_element (left.begin(), left.end()), 0.0f) << "nothing active: silence";

    // With nothing active, the block after the build adopts index 1 directly; the active index is
    // 1 right after that one block.
    ASSERT_TRUE (requestAndAwaitBuild (runtime, 1));
    runtime.processBlock (in.data(), in.data(), left.data(), right.data(), 256);
    EXPECT_EQ (runtime.getActiveCatalogIndex(), 1);
    // pack.b answers at delay 0, so a constant 0.5 input gives positive output in the very same
    // block.
    EXPECT_GT (*std::max_element (left.begin(), left.end()), 0.0f);

    std::fill (left.begin(), left.end(), 9.0f);
    // With the right output pointer null, the left buffer is still written, with zeros.
    runtime.processBlock (in.data(), in.data(), left.data(), nullptr, 256);
    EXPECT_EQ (*std::max_element (left.begin(), left.end()), 0.0f) << "a missing right output silences the left too";

    // After shutdown, requests are refused and nothing is active, as if the runtime had never been
    // prepared.
    runtime.shutdown();
    EXPECT_FALSE (runtime.requestCatalogIndex (0));
    EXPECT_EQ (runtime.getActiveCatalogIndex(), -1);
}

TEST (InstalledSpaceRuntime, CrossfadeKeepsThePowerOfTwoUncorrelatedPacks)
{
    // The outgoing pack, fed silence from the change on, replays the tone it heard 30,000 samples
    // earlier (in phase); the incoming one answers a quarter period late. Over every period the
    // two are orthogonal, so the power per period is cos^2 + sin^2 of the crossfade's angle.
    ThreePacks packs;
    FenzoInstalledSpaceRuntime runtime;
    // Starts on pack.a (index 0), whose 30000-sample delay supplies the outgoing replay.
    ASSERT_TRUE (runtime.prepare (runtimeRate, 480, packs.snapshot, 0));
    RuntimeRun run (runtime, 480);
    // 80 blocks of 480 is 38400 samples, past the 30000-sample delay, so the last 4800 samples
    // hold the steady delayed tone.
    run.blocks (runtimeTone, 80);

    const auto before = run.left.size();
    // 4800 samples is 100 whole periods of the tone, so the reference is the steady-state power
    // per period.
    const auto reference = runtimeMeanSquare (run.left, before - 4800, 4800);
    ASSERT_GT (reference, 1.0e-3);

    ASSERT_TRUE (requestAndAwaitBuild (runtime, 1));
    // This block adopts pack.b and starts the crossfade; one block gives progress 480 / 24000 =
    // 0.02.
    run.blocks (runtimeTone, 1);
    EXPECT_TRUE (runtime.isTransitioning());
    EXPECT_EQ (runtime.getOutgoingCatalogIndex(), 0);
    EXPECT_EQ (runtime.getActiveCatalogIndex(), 1);
    EXPECT_NEAR (runtime.getTransitionProgress(), 480.0f / 24000.0f, 1.0e-6f);

    // 1 + 48 blocks make 23520 samples, still short of 24000, so the next block is the one that
    // ends the crossfade.
    run.blocks (runtimeTone, 48);
    EXPECT_TRUE (runtime.isTransitioning());
    run.blocks (runtimeTone, 1);
    EXPECT_FALSE (runtime.isTransitioning()) << "the crossfade lasts 24,000 samples";
    EXPECT_EQ (runtime.getOutgoingCatalogIndex(), -1);
    EXPECT_FLOAT_EQ (runtime.getTransitionProgress(), 1.0f);
    run.blocks (runtimeTone, 10);

    auto worstDb = 0.0;

    // before = 38400 = 800 x 48, so each 48-sample window is one whole period, starting at phase
    // 0.
    for (auto start = before; start + 48 <= run.left.size(); start += 48)
        worstDb = std::max (worstDb, std::abs (10.0 * std::log10 (runtimeMeanSquare (run.left, start, 48) / reference)));

    EXPECT_LT (worstDb, 0.1) << "summed power across the crossfade";

    // Projects one period onto sin and cos of the tone's phase and returns the share of the energy
    // in phase: 1 for the replayed tone, 0 for one lagging a quarter period.
    const auto phases = [&] (size_t start)
    {
        double inPhase = 0.0, quadrature = 0.0;

        for (size_t i = 0; i < 48; ++i)
        {
            const auto angle = juce::MathConstants<double>::twoPi * (double) ((start + i) % 48) / 48.0;
            inPhase += run.left[start + i] * std::sin (angle);
            quadrature += run.left[start + i] * std::cos (angle);
        }

        return inPhase * inPhase / (inPhase * inPhase + quadrature * quadrature);
    };

    EXPECT_GT (phases (before), 0.999);
    // This window is centred on sample 12000, half of the 24000-sample crossfade, where cos^2 and
    // sin^2 of an eighth turn are both 0.5.
    EXPECT_NEAR (phases (before + 12000 - 24), 0.5, 0.01) << "cos and sin of an eighth turn halfway";
    // In the last period only pack.b sounds; its 12-sample delay turns sin into -cos, which is all
    // quadrature.
    EXPECT_LT (phases (run.left.size() - 48), 0.001);

    // Slot 0 held pack.a; only the loader frees it, so the test polls for that.
    EXPECT_TRUE (waitUntil ([&] { return runtime.getSlotState (0) == SlotState::free; }))
        << "the loader frees the outgoing renderer";
}

TEST (InstalledSpaceRuntime, NaturalChangeRingsOutAndANewArrivalShortensTheTail)
{
    ThreePacks packs;
    FenzoInstalledSpaceRuntime runtime;
    ASSERT_TRUE (runtime.prepare (runtimeRate, 480, packs.snapshot, 0));
    // From here on, changes ring out the outgoing renderer instead of crossfading.
    runtime.setNaturalTransition (true);
    RuntimeRun run (runtime, 480);
    run.blocks (runtimeTone, 80);

    ASSERT_TRUE (requestAndAwaitBuild (runtime, 1));

    // From the change on the input is a constant: the outgoing pack keeps replaying the tone at
    // full level while the incoming one's constant answer fades in over 960 samples.
    const auto changeStart = (std::int64_t) run.left.size();
    // Constant input separates the two packs: pack.b turns it into a constant after its 12-sample
    // delay, while pack.a's replay stays the tone it heard before the change.
    const auto constant = [] (std::int64_t, int) { return 0.25f; };
    run.blocks (constant, 100);
    EXPECT_TRUE (runtime.isTransitioning());
    EXPECT_EQ (runtime.getOutgoingCatalogIndex(), 0);
    EXPECT_TRUE (runtime.getTailEnvelope().isActive());
    EXPECT_FALSE (runtime.getTailEnvelope().isFading()) << "no silence detection";

    const auto w = installedPackWetGain (packs.snapshot->manifests[0]);
    auto worst = 0.0f;

    // This reference treats pack.a as fed silence after the change: its replay stops at n = 30000.
    // pack.b's answer starts at n = 12 and fades in linearly over 960 samples. For example, at n =
    // 480 the expected value is w * tone + 0.5 * w * 0.25.
    for (std::int64_t n = 0; n < 100 * 480; ++n)
    {
        const auto fadeIn = std::min ((float) n / 960.0f, 1.0f);
        // At n = 0 this reads tone sample changeStart - 30000 = 8400, the input pack.a heard 30000
        // samples earlier.
        const auto replayed = n < 30000 ? runtimeTone (changeStart + n - 30000, 0) : 0.0f;
        const auto expected = w * replayed + (n >= 12 ? fadeIn * w * 0.25f : 0.0f);
        worst = std::max (worst, std::abs (run.left[(size_t) (changeStart + n)] - expected));
    }

    EXPECT_LT (worst, 1.0e-5f);

    // The request arrives while pack.a still rings, which exercises both the pending path and the
    // tail shortening.
    ASSERT_TRUE (requestAndAwaitBuild (runtime, 2));
    run.blocks (constant, 1);
    EXPECT_EQ (runtime.getPendingCatalogIndex(), 2) << "waits for the running change";
    EXPECT_TRUE (runtime.getTailEnvelope().isFading());
    // The 960-sample fade began in the block the arrival was seen, so after that 480-sample block
    // at most 480 remain.
    EXPECT_LE (runtime.getTailEnvelope().getFadeSamplesRemaining() + 480, 960u) << "a 960-sample fade from the arrival";

    // Once the shortened tail has faded, the pending renderer is adopted in the same block and
    // pack.b becomes the outgoing renderer.
    run.blocks (constant, 1);
    EXPECT_EQ (runtime.getPendingCatalogIndex(), -1);
    EXPECT_EQ (runtime.getOutgoingCatalogIndex(), 1) << "the pending renderer starts its own change at once";
    EXPECT_EQ (runtime.getActiveCatalogIndex(), 2);

    // That change rings the full 12 s and then fades over 2,400 samples.
    std::int64_t rung = 0;

    // Capped at 13 s so a change that never ends fails the checks below instead of hanging.
    while (runtime.isTransitioning() && rung < 13 * 48000)
    {
        run.blocks (constant, 1);
        rung += 480;
    }

    // Counted in whole blocks, the ring-out must last at least 12 s plus the 2400-sample fade and
    // end within one more block.
    EXPECT_GE (rung, 12 * 48000 + 2400);
    EXPECT_LT (rung, 12 * 48000 + 2400 + 480);
    EXPECT_EQ (runtime.getOutgoingCatalogIndex(), -1);
}

TEST (InstalledSpaceRuntime, SwitchingNaturalTransitionsOffEndsARingingTailWithin50Milliseconds)
{
    ThreePacks packs;
    FenzoInstalledSpaceRuntime runtime;
    ASSERT_TRUE (runtime.prepare (runtimeRate, 480, packs.snapshot, 0));
    runtime.setNaturalTransition (true);
    // 200 reserved blocks cover the 110 blocks this test runs, so growing the kept output never
    // allocates under the guard.
    RuntimeRun run (runtime, 480, 200);
    run.blocks (runtimeTone, 80);
    ASSERT_TRUE (requestAndAwaitBuild (runtime, 1));

    // The outgoing pack replays the tone at full level for 30,000 samples; the incoming one answers
    // the constant input with a constant once faded in.
    const auto constant = [] (std::int64_t, int) { return 0.25f; };
    // 10 blocks give pack.b time to fade in while pack.a's replay is still at full level, well
    // inside its 30000 samples.
    run.blocks (constant, 10);
    ASSERT_TRUE (runtime.getTailEnvelope().isActive());
    ASSERT_FALSE (runtime.getTailEnvelope().isFading());

    const auto offAt = (std::int64_t) run.left.size();
    auto blocksUntilEnded = 0;
    // From here on, the guard counts allocations, locks and sleeps outside Suspend scopes.
    test::RealtimeGuard guard;
    {
        test::RealtimeGuard::Suspend theMessageThread;
        // The setting changes from another thread, as a host's message thread would change it, and
        // the thread is joined before audio resumes. The Suspend scope keeps the thread's creation
        // and the call out of the guard's count.
        std::thread ([&] { runtime.setNaturalTransition (false); }).join();
    }

    // 20 blocks, 9600 samples. blocksUntilEnded records the first block after which the change is
    // over, and stays 0 if it never ends.
    for (int b = 0; b < 20; ++b)
    {
        run.blocks (constant, 1);

        if (blocksUntilEnded == 0 && ! runtime.isTransitioning())
            blocksUntilEnded = b + 1;
    }

    guard.disarm();
    EXPECT_EQ (guard.violations(), 0u) << guard.describe();

    const auto w = installedPackWetGain (packs.snapshot->manifests[0]);
    // The fade length in samples at the test rate, the bound within which the tail must be gone.
    const auto fadeSamples = (std::int64_t) (FenzoInstalledSpaceRuntime::tailsOffFadeSeconds * runtimeRate);
    // Largest distance from pack.b's steady answer w * 0.25. Anything above zero is what is left
    // of pack.a's tail.
    const auto tailHeard = [&] (std::int64_t begin, std::int64_t end)
    {
        auto most = 0.0f;

        for (auto n = begin; n < end; ++n)
            most = std::max (most, std::abs (run.left[(size_t) n] - w * 0.25f));

        return most;
    };

    // Just after the switch, the tail is still clearly audible, so it is faded rather than cut.
    EXPECT_GT (tailHeard (offAt, offAt + 480), 0.1f * w) << "the tail fades rather than stopping dead";
    // One block of slack after the fade allows for the switch being seen at a block boundary.
    EXPECT_LT (tailHeard (offAt + fadeSamples + 480, (std::int64_t) run.left.size()), 1.0e-5f)
        << "then only the new pack sounds";
    EXPECT_GT (blocksUntilEnded, 0);
    // The change ends within the fade plus one block.
    EXPECT_LE (blocksUntilEnded * 480, fadeSamples + 480);
    EXPECT_EQ (runtime.getOutgoingCatalogIndex(), -1);
    EXPECT_EQ (runtime.getActiveCatalogIndex(), 1);
}

TEST (InstalledSpaceRuntime, ARequestDuringACrossfadeWaitsAsPending)
{
    ThreePacks packs;
    FenzoInstalledSpaceRuntime runtime;
    ASSERT_TRUE (runtime.prepare (runtimeRate, 480, packs.snapshot, 0));
    RuntimeRun run (runtime, 480);
    // No long delay is needed here: the test is only about ordering, not about the replay.
    run.blocks (runtimeTone, 5);

    ASSERT_TRUE (requestAndAwaitBuild (runtime, 1));
    // The adoption block starts the 24000-sample crossfade from pack.a to pack.b.
    run.blocks (runtimeTone, 1);
    ASSERT_TRUE (runtime.isTransitioning());

    ASSERT_TRUE (requestAndAwaitBuild (runtime, 2));
    // A request built during a crossfade is held as pending, and the running crossfade keeps its
    // two renderers.
    run.blocks (runtimeTone, 1);
    EXPECT_EQ (runtime.getPendingCatalogIndex(), 2);
    EXPECT_EQ (runtime.getActiveCatalogIndex(), 1);
    EXPECT_EQ (runtime.getOutgoingCatalogIndex(), 0);

    // The adoption block, one more and these 48 make 50 x 480 = 24000 samples, so the first
    // crossfade ends in the last of them. The pending pack.c starts its own crossfade at once,
    // hence progress under 0.01.
    run.blocks (runtimeTone, 48);
    EXPECT_EQ (runtime.getActiveCatalogIndex(), 2) << "the first crossfade ended in this block";
    EXPECT_EQ (runtime.getOutgoingCatalogIndex(), 1);
    EXPECT_TRUE (runtime.isTransitioning());
    EXPECT_LT (runtime.getTransitionProgress(), 0.01f);

    // 50 more blocks cover the second 24000-sample crossfade.
    run.blocks (runtimeTone, 50);
    EXPECT_FALSE (runtime.isTransitioning());
    EXPECT_EQ (runtime.getActiveCatalogIndex(), 2);

    // pack.a and pack.b's renderers must both be freed, which the loader does in its own time.
    EXPECT_TRUE (waitUntil ([&] { return busySlots (runtime) == 1; })) << "only the active renderer stays";
}

TEST (InstalledSpaceRuntime, ASecondRequestSupersedesTheBuildUnderWay)
{
    // Long true-stereo responses make a build take a while: the second request lands while the
    // loader is building the first. Should a build ever finish before the test thread gets to
    // ask again, that attempt proves nothing and is repeated.
    ContentFolder folder;

    for (const auto* id : { "pack.a", "pack.b", "pack.c" })
    {
        PackSpec spec;
        spec.spaceId = id;
        spec.topology = FenzoSpacePackTopology::trueStereo;
        spec.media = test::FixtureIrMedia::flac24;
        // 96000 frames is 2 s per route at 48 kHz, over four routes of 24-bit FLAC, which makes
        // each build slow enough to overlap the second request.
        spec.framesPerRoute = 96000;
        folder.install (spec);
    }

    const auto snapshot = folder.scan();
    auto supersededDuringBuild = false;

    for (int attempt = 0; attempt < 3 && ! supersededDuringBuild; ++attempt)
    {
        FenzoInstalledSpaceRuntime runtime;
        ASSERT_TRUE (runtime.prepare (runtimeRate, 512, snapshot, 0));

        ASSERT_TRUE (runtime.requestCatalogIndex (1));
        // Slot 1 reporting building shows the loader has started on the first request before the
        // second one lands.
        ASSERT_TRUE (waitUntil ([&] { return runtime.getSlotState (1) == SlotState::building; }));
        ASSERT_TRUE (requestAndAwaitBuild (runtime, 2));
        // A superseded build does not count as a failure.
        EXPECT_EQ (runtime.getFailedGeneration(), 0u);

        // One offered renderer means only the second build was handed over. A count other than 1
        // means the first build was offered too, so this attempt shows nothing and is repeated.
        if (runtime.getOfferedRendererCount() != 1)
            continue;

        supersededDuringBuild = true;
        RuntimeRun run (runtime, 512);
        std::set<int> heard;

        // 60 blocks of 512 is 30720 samples, past the 24000-sample crossfade to pack.c.
        for (int b = 0; b < 60; ++b)
        {
            run.blocks (runtimeTone, 1);
            heard.insert (runtime.getActiveCatalogIndex());
            heard.insert (runtime.getOutgoingCatalogIndex());
        }

        // -1 comes from the blocks with no outgoing renderer. Index 1 must never appear as active
        // or outgoing.
        EXPECT_EQ (heard, (std::set<int> { -1, 0, 2 })) << "the first request never sounds";
        EXPECT_EQ (runtime.getActiveCatalogIndex(), 2);
    }

    EXPECT_TRUE (supersededDuringBuild) << "every attempt offered the superseded build";
}

TEST (InstalledSpaceRuntime, OfflineStartWaitsForTheBuildAndGivesUpOnADamagedPack)
{
    ThreePacks packs;
    // manifests[2] is pack.c; its damage is only found when the runtime builds it.
    damageFirstRoute (packs.snapshot->manifests[2]);

    FenzoInstalledSpaceRuntime runtime;
    ASSERT_TRUE (runtime.prepare (runtimeRate, 480, packs.snapshot, 0));
    runtime.setNaturalTransition (true);
    RuntimeRun run (runtime, 480);
    run.blocks (runtimeTone, 5);

    ASSERT_TRUE (runtime.requestCatalogIndex (1));
    // Waits up to the hang limit for the build and adopts it in the same call, bypassing the
    // natural ring-out.
    EXPECT_TRUE (runtime.adoptRequestedForOfflineStart (test::hangLimitMilliseconds));
    EXPECT_EQ (runtime.getActiveCatalogIndex(), 1);
    EXPECT_FALSE (runtime.isTransitioning()) << "adopted at once, even with natural transitions";
    // Returns true when the requested index is already the active one.
    EXPECT_TRUE (runtime.tryAdoptRequestedForStart()) << "already active";

    ASSERT_TRUE (runtime.requestCatalogIndex (2));
    // A wait that ran to its time-out took all of it: one that ends sooner ended on the failed build.
    const auto started = std::chrono::steady_clock::now();
    // The build of the damaged pack.c fails, and the wait returns false as soon as it does.
    EXPECT_FALSE (runtime.adoptRequestedForOfflineStart (test::hangLimitMilliseconds));
    EXPECT_LT (std::chrono::steady_clock::now() - started, test::hangLimit) << "gives up when the build fails, not at its time-out";
    EXPECT_TRUE (runtime.hasRequestFailed());

    // A failed request leaves the runtime as it was: pack.b keeps sounding.
    run.blocks (runtimeTone, 5);
    EXPECT_EQ (runtime.getActiveCatalogIndex(), 1) << "the previous renderer keeps sounding";
    EXPECT_GT (runtimeMeanSquare (run.left, run.left.size() - 480, 480), 0.0);

    // Even a negative time-out returns false at once, since the current request has already
    // failed.
    EXPECT_FALSE (runtime.adoptRequestedForOfflineStart (-5)) << "a failed request is not waited for";

    FenzoInstalledSpaceRuntime damagedAtStart;
    // Prepare still succeeds when the pack it builds is damaged: the failure shows up as a failed
    // request with no active renderer, not as a refused preparation.
    ASSERT_TRUE (damagedAtStart.prepare (runtimeRate, 480, packs.snapshot, 2));
    EXPECT_TRUE (damagedAtStart.hasRequestFailed());
    EXPECT_FALSE (damagedAtStart.hasActiveRenderer());
    // With the request already failed, the offline wait returns false instead of waiting out its
    // 30000 ms.
    EXPECT_FALSE (damagedAtStart.adoptRequestedForOfflineStart (30000));
}

TEST (InstalledSpaceRuntime, ResetEndsANaturalChangeButNotACrossfade)
{
    for (const auto natural : { true, false })
    {
        SCOPED_TRACE (natural ? "natural change" : "crossfade");
        ThreePacks packs;
        FenzoInstalledSpaceRuntime runtime;
        ASSERT_TRUE (runtime.prepare (runtimeRate, 480, packs.snapshot, 0));
        // The same steps run in both modes; only reset's effect differs.
        runtime.setNaturalTransition (natural);
        RuntimeRun run (runtime, 480);
        run.blocks (runtimeTone, 5);

        ASSERT_TRUE (requestAndAwaitBuild (runtime, 1));
        // The adoption block plus one more leave the change from pack.a to pack.b in progress when
        // pack.c is requested.
        run.blocks (runtimeTone, 2);
        ASSERT_TRUE (requestAndAwaitBuild (runtime, 2));

        // The arrival becomes pending (and shortens a natural change's tail, still fading here).
        run.blocks (runtimeTone, 1);
        // Both modes must reach the same starting point, pack.c pending, before reset.
        ASSERT_EQ (runtime.getPendingCatalogIndex(), 2);

        // Called from the test thread here, which plays both host roles.
        runtime.reset();

        if (natural)
        {
            // In the natural mode, reset drops the ringing tail and pack.c is adopted straight
            // away, leaving no change running.
            EXPECT_FALSE (runtime.isTransitioning());
            EXPECT_EQ (runtime.getActiveCatalogIndex(), 2) << "the pending renderer takes over at once";
            EXPECT_EQ (runtime.getOutgoingCatalogIndex(), -1);
            EXPECT_EQ (runtime.getPendingCatalogIndex(), -1);
        }
        else
        {
            // A crossfade survives the reset, with pack.c still waiting behind it.
            EXPECT_TRUE (runtime.isTransitioning());
            EXPECT_EQ (runtime.getActiveCatalogIndex(), 1);
            EXPECT_EQ (runtime.getPendingCatalogIndex(), 2);
        }
    }
}

TEST (InstalledSpaceRuntime, AudioThreadNeverAllocatesLocksOrSleeps)
{
    ThreePacks packs;
    FenzoInstalledSpaceRuntime runtime;
    ASSERT_TRUE (runtime.prepare (runtimeRate, 480, packs.snapshot, 0));
    RuntimeRun run (runtime, 480, 400);
    run.blocks (runtimeTone, 5);

    // Polling the loader is not audio work, so it runs inside Suspend and out of the guard's
    // count.
    const auto awaitBuild = [&]
    {
        test::RealtimeGuard::Suspend notTheAudioThread;
        EXPECT_TRUE (waitUntil ([&] { return runtime.isLatestRequestBuilt(); }));
    };

    // Requests stand for the message thread here and are kept out of the count; the request made
    // after the natural change is deliberately left under the guard.
    const auto request = [&] (int index)
    {
        test::RealtimeGuard::Suspend theMessageThread;
        EXPECT_TRUE (runtime.requestCatalogIndex (index));
    };

    FenzoSignatureParameters macros;
    // Every call below made outside a Suspend scope is treated as audio-thread work.
    test::RealtimeGuard guard;

    request (1);
    awaitBuild();
    // 60 blocks of 480 is 28800 samples, past the 24000-sample crossfade.
    run.blocks (runtimeTone, 60);                           // adoption and a whole crossfade

    runtime.setNaturalTransition (true);
    request (2);
    awaitBuild();
    run.blocks (runtimeTone, 20);                           // a natural change rings

    // A host's reset on the audio thread asks again without waking the loader.
    const auto requestedFromReset = runtime.requestCatalogIndex (0);
    // This request was made under the guard, so it must not allocate, lock or sleep; the loader
    // still builds it, as awaitBuild shows.
    runtime.reset();
    awaitBuild();
    run.blocks (runtimeTone, 5);                            // pending, shortened tail, its own change

    // Changing decay makes the active renderer edit its response inside the block calls that
    // follow.
    macros.decay = 0.8f;                             // the active renderer edits its response
    runtime.setParameters (macros);
    run.blocks (runtimeTone, 20);
    // suspendAll is also made under the guard, and audio continues afterwards.
    runtime.suspendAll();
    run.blocks (runtimeTone, 5);

    request (1);
    awaitBuild();
    // Adopting for a start is the audio-side call, checked by the guard like processBlock.
    EXPECT_TRUE (runtime.tryAdoptRequestedForStart());
    run.blocks (runtimeTone, 5);

    guard.disarm();
    EXPECT_EQ (guard.violations(), 0u) << guard.describe();
    // The request made from the audio side was accepted, not silently dropped.
    EXPECT_TRUE (requestedFromReset);
    EXPECT_EQ (runtime.getActiveCatalogIndex(), 1);
    // No build failed across all these changes, so every generation was built.
    EXPECT_EQ (runtime.getFailedGeneration(), 0u);
}

TEST (InstalledSpaceRuntime, StaysConsistentUnderAStormOfRequests)
{
    ThreePacks packs;
    FenzoInstalledSpaceRuntime runtime;
    // Prepared once; everything after this runs concurrently on two threads.
    ASSERT_TRUE (runtime.prepare (runtimeRate, 256, packs.snapshot, 0));

    std::atomic<bool> messagesDone { false };
    // Plays the message thread: 400 random requests, parameter changes and snapshot updates, with
    // sleeps between them.
    std::thread messageThread ([&]
    {
        std::mt19937 random (1234);

        for (int i = 0; i < 400; ++i)
        {
            // (random() % 5) - 1 ranges over -1 to 3. Only 0 to 2 are valid, so refused requests
            // are mixed in with valid ones.
            runtime.requestCatalogIndex ((int) (random() % 5) - 1);

            // Every 50th step hands the same snapshot over again.
            if (i % 50 == 0)
                runtime.updateCatalogSnapshot (packs.snapshot);

            FenzoSignatureParameters macros;
            macros.decay = (float) (random() % 100) / 100.0f;
            macros.width = (float) (random() % 100) / 100.0f;
            runtime.setParameters (macros);
            // Sleeps of 0 to 2999 microseconds vary how requests line up against audio blocks.
            std::this_thread::sleep_for (std::chrono::microseconds (random() % 3000));
        }

        messagesDone = true;
    });

    std::mt19937 random (99);
    RuntimeRun run (runtime, 256);
    auto blocks = 0;

    // Keeps going until the message thread is done and at least 200 blocks have run.
    while (! messagesDone.load() || blocks < 200)
    {
        // Of 100 equally likely values, 0 to 2 reset, 3 to 4 suspend, 5 to 7 try to adopt, and 8
        // to 9 request index choice % 3 (2 for 8, 0 for 9). The natural mode flips with the parity
        // of every block.
        const auto choice = random() % 100;
        runtime.setNaturalTransition (choice % 2 == 0);

        if (choice < 3)
            runtime.reset();
        else if (choice < 5)
            runtime.suspendAll();
        else if (choice < 8)
            runtime.tryAdoptRequestedForStart();
        else if (choice < 10)
            runtime.requestCatalogIndex ((int) (choice % 3));

        FenzoSignatureParameters macros;
        macros.tone = (float) (random() % 100) / 100.0f;
        runtime.setParameters (macros);
        run.blocks (runtimeTone, 1);
        // Clearing keeps memory flat over the storm, but it also resets the sample index to 0, so
        // the tone restarts at phase 0 in every block.
        run.left.clear();
        run.right.clear();
        ++blocks;
    }

    messageThread.join();

    // The storm can end inside a change whose three slots are all taken: only the audio
    // thread, stepping on, frees one for the last request, so keep it running while waiting.
    // A block may then adopt it with an ordinary change, which the test lets run out.
    const auto stepBlock = [&]
    {
        // Also clears after each block, so afterwards left holds only the blocks run after the
        // last stepBlock.
        run.blocks (runtimeTone, 1);
        run.left.clear();
        run.right.clear();
    };
    // The last word goes to index 2, so the final state is known whatever the storm left behind.
    ASSERT_TRUE (runtime.requestCatalogIndex (2));
    // Stepping while waiting lets the audio side finish changes and free the slot the loader
    // needs.
    ASSERT_TRUE (test::keepStepping (stepBlock, [&] { return runtime.isLatestRequestBuilt(); }));
    // Succeeds whether the block steps already adopted index 2 or this call adopts it now.
    EXPECT_TRUE (runtime.tryAdoptRequestedForStart()) << "the last request is there to be taken";
    ASSERT_TRUE (test::keepStepping (stepBlock, [&] { return ! runtime.isTransitioning(); }));
    // These 10 blocks are not cleared, so left ends up with 2560 samples for the finite check
    // below.
    run.blocks (runtimeTone, 10);
    EXPECT_EQ (runtime.getActiveCatalogIndex(), 2);
    EXPECT_FALSE (runtime.isTransitioning());
    EXPECT_EQ (runtime.getPendingCatalogIndex(), -1);

    // After all the renderers the storm created, only the active one is left.
    EXPECT_TRUE (waitUntil ([&] { return busySlots (runtime) == 1; })) << "every other renderer was freed";

    // Checks only the last 10 blocks' left channel, since earlier output was cleared.
    for (const auto sample : run.left)
        ASSERT_TRUE (std::isfinite (sample));
}

} // namespace
} // namespace rfenzo
