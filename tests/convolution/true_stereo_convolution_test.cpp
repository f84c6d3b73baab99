/*
 * Tests a four-route true-stereo convolver by checking its output against a double-precision
 * reference. RouteFixture builds four mono routes, encodes each as a float WAV, and passes views
 * of those bytes to prepare. For the reference it rebuilds the edited routes with buildEditedIrSet
 * and the same macros, then convolves the left input with routes 0 and 1 and the right input with
 * routes 2 and 3. The tests drive the renderer through RendererRun with varied host block sizes,
 * macro changes, width and motion settings, resting silences, a null right input and refused
 * prepares. Outputs must match the reference or a second renderer within -80 dB, or bit for bit.
 */
#include "convolution/FenzoCapturedSpaceAssets.h"
#include "convolution/FenzoTrueStereoConvolution.h"
#include "tests/convolution/ConvolutionTestSupport.h"

#include <RFenzoUiPrototypeArtData.h>

#include <gtest/gtest.h>

#include <random>

namespace rfenzo
{
namespace
{
// The host rate for every prepare and, by default, for every encoded route, so only the deliberate
// 44.1 kHz case gives a route a different rate.
constexpr double trueStereoRate = 48000.0;
constexpr int trueStereoBlockSize = 256;
// Relative error of rendered output against the reference, in dB, must fall below this.
constexpr double trueStereoAgreementDb = -80.0;

/** Four mono routes at the host rate, each encoded as its own file. */
struct RouteFixture
{
    // Each route is written to its own WAV at its own rate; the prepare-refusal test passes one
    // rate of 44100 to make the set inconsistent.
    explicit RouteFixture (std::array<test::Signal, 4> newRoutes, std::array<double, 4> rates = { trueStereoRate, trueStereoRate, trueStereoRate, trueStereoRate })
        : routes (std::move (newRoutes))
    {
        for (size_t r = 0; r < 4; ++r)
            files[r] = test::encodeFloatWav ({ routes[r] }, rates[r]);
    }

    // Four 4800-sample responses, 0.1 s at 48 kHz, with the same decay and differing only in their
    // last argument.
    static RouteFixture decaying()
    {
        return RouteFixture ({ test::makeDecayingResponse (4800, trueStereoRate, 0, 0.08, 31), test::makeDecayingResponse (4800, trueStereoRate, 0, 0.08, 32),
                               test::makeDecayingResponse (4800, trueStereoRate, 0, 0.08, 33), test::makeDecayingResponse (4800, trueStereoRate, 0, 0.08, 34) });
    }

    // The set holds pointers into the fixture's MemoryBlocks rather than copies, so the fixture
    // must outlive any use of the set.
    FenzoTrueStereoEncodedIrSet encoded() const
    {
        FenzoTrueStereoEncodedIrSet set;

        for (size_t r = 0; r < 4; ++r)
            set[r] = { files[r].getData(), files[r].getSize() };

        return set;
    }

    // Leaves out the profile argument that the refusal test passes, so the renderer uses its own.
    bool prepare (FenzoTrueStereoConvolution& renderer, const FenzoTrueStereoParameters& macros = {}, int maximumBlock = trueStereoBlockSize) const
    {
        return renderer.prepare (trueStereoRate, maximumBlock, encoded(), macros);
    }

    /** The routes the renderer builds for the macros, with the profile it fills in when prepared. */
    FenzoTrueStereoRouteBuffers edited (const FenzoTrueStereoParameters& macros) const
    {
        // Rebuilds the renderer's edited routes on the test side so the reference uses the same
        // editing as the renderer.
        FenzoTrueStereoRouteBuffers buffers;

        for (size_t r = 0; r < 4; ++r)
        {
            buffers[r].setSize (1, (int) routes[r].size());
            buffers[r].copyFrom (0, 0, routes[r].data(), (int) routes[r].size());
        }

        auto profile = defaultTrueStereoProfile();
        // The decay centre is the route length in seconds, for example 4800 / 48000 = 0.1 s for
        // the decaying fixture.
        profile.decayCentreSeconds = (float) (routes[0].size() / trueStereoRate);
        return buildEditedIrSet (buffers, trueStereoRate, profile, macros);
    }

    /** Output at width ratio 1 and no motion: left = LL * l + RL * r, right = LR * l + RR * r. */
    static std::array<std::vector<double>, 2> reference (const test::RendererRun<FenzoTrueStereoConvolution>& run,
                                                         const FenzoTrueStereoRouteBuffers& ir, double wetGain = 1.0)
    {
        // Copies one single-channel route buffer into a Signal so test::convolve can use it.
        const auto route = [&ir] (size_t r) { return test::Signal (ir[r].getReadPointer (0), ir[r].getReadPointer (0) + ir[r].getNumSamples()); };
        std::array<std::vector<double>, 2> output;

        // Side 0 sums left input through route 0 and right input through route 2, and side 1 uses
        // routes 1 and 3, so the routes are indexed LL, LR, RL, RR.
        for (size_t side = 0; side < 2; ++side)
        {
            const auto fromLeft = test::convolve (run.inputLeft, route (side));
            const auto fromRight = test::convolve (run.inputRight, route (side + 2));
            // fromRight is read at the same indices, which relies on both inputs sharing a length
            // and on all routes sharing a length, as prepare requires.
            output[side].resize (fromLeft.size());

            for (size_t i = 0; i < fromLeft.size(); ++i)
                output[side][i] = wetGain * (fromLeft[i] + fromRight[i]);
        }

        return output;
    }

    // The mono routes as given, used by edited() to build the reference.
    std::array<test::Signal, 4> routes;
    // Encoded WAV bytes that the sets from encoded() point into.
    std::array<juce::MemoryBlock, 4> files;
};

//==============================================================================
TEST (TrueStereoConvolution, OutputEqualsADoublePrecisionReferenceForAnyBlockSizes)
{
    const auto fixture = RouteFixture::decaying();
    FenzoTrueStereoConvolution renderer;
    FenzoTrueStereoParameters macros;
    macros.wetGain = 1.5f;
    ASSERT_TRUE (fixture.prepare (renderer, macros, 512));

    test::RendererRun run (renderer, 20000, 41);
    // A fixed seed gives a repeatable mix of block sizes from 1 to 512, the prepared maximum.
    std::mt19937 sizes (6);

    while (run.position < 20000)
        run.process (std::min (20000 - run.position, std::uniform_int_distribution<int> (1, 512) (sizes)));

    // The renderer was prepared with wetGain 1.5, so the reference is scaled by 1.5 too.
    const auto expected = RouteFixture::reference (run, fixture.edited (macros), 1.5);
    EXPECT_LT (test::relativeErrorDb (run.outputLeft.data(), expected[0], 0, 20000), trueStereoAgreementDb);
    EXPECT_LT (test::relativeErrorDb (run.outputRight.data(), expected[1], 0, 20000), trueStereoAgreementDb);
}

TEST (TrueStereoConvolution, OutputEqualsADoublePrecisionReferenceForHostBlocksFrom1To4096)
{
    struct Case { int maximumBlock; int responseLength; bool changingRuns; };

    // The cases cover one block longer than the response (4096 against 4800) and responses far
    // longer than the block (70000 with 64, 160000 with 128).
    for (const auto& [maximumBlock, responseLength, changingRuns] : { Case { 4096, 4800, true }, Case { 64, 70000, false },
                                                                       Case { 128, 160000, true } })
    {
        SCOPED_TRACE (testing::Message() << "maximum block " << maximumBlock << ", response " << responseLength
                                         << (changingRuns ? ", changing runs" : ", random sizes"));
        // The decay lasts a third of the response, for example 70000 / 48000 / 3 ≈ 0.49 s.
        const auto decay = responseLength / trueStereoRate / 3.0;
        const RouteFixture fixture ({ test::makeDecayingResponse (responseLength, trueStereoRate, 0, decay, 35),
                                      test::makeDecayingResponse (responseLength, trueStereoRate, 0, decay, 36),
                                      test::makeDecayingResponse (responseLength, trueStereoRate, 0, decay, 37),
                                      test::makeDecayingResponse (responseLength, trueStereoRate, 0, decay, 38) });
        FenzoTrueStereoConvolution renderer;
        ASSERT_TRUE (fixture.prepare (renderer, {}, maximumBlock));
        // The run goes 20000 samples past one response length, so the whole response is heard
        // against the input.
        const auto total = responseLength + 20000;
        test::RendererRun run (renderer, total, 43);

        // The last argument to hostBlockSizes differs for each case.
        for (const auto size : test::hostBlockSizes (total, maximumBlock, changingRuns, (std::uint64_t) maximumBlock + 1))
            run.process (size);

        const auto expected = RouteFixture::reference (run, fixture.edited ({}));
        EXPECT_LT (test::relativeErrorDb (run.outputLeft.data(), expected[0], 0, total), trueStereoAgreementDb);
        EXPECT_LT (test::relativeErrorDb (run.outputRight.data(), expected[1], 0, total), trueStereoAgreementDb);
    }
}

TEST (TrueStereoConvolution, AMacroChangeHandsOverTheWholeRouteSetOnceThenMatchesTheNewRoutes)
{
    const auto fixture = RouteFixture::decaying();
    FenzoTrueStereoConvolution renderer;
    ASSERT_TRUE (fixture.prepare (renderer));
    test::RendererRun run (renderer, 40 * trueStereoBlockSize, 42);
    // Twelve blocks with the default macros come before the change.
    run.processBlocks (12, trueStereoBlockSize);

    FenzoTrueStereoParameters changed;
    // onset and hfDecay change the routes themselves, so this needs a rebuild; both are set in one
    // call and lead to exactly one build and one handover.
    changed.onset = 1.0f;
    changed.hfDecay = 0.2f;
    renderer.setParameters (changed);
    // Lets the new route set be published before the remaining blocks are processed.
    ASSERT_TRUE (test::waitForPublication (renderer));
    run.processBlocks (28, trueStereoBlockSize);

    EXPECT_EQ (renderer.getHandoverCount(), 1u);
    EXPECT_EQ (renderer.getBuildCount(), 1u);

    // Two full-length references, one for the old macros and one for the new, between which
    // expectHandover checks the crossover.
    const auto before = RouteFixture::reference (run, fixture.edited ({}));
    const auto after = RouteFixture::reference (run, fixture.edited (changed));

    for (size_t side = 0; side < 2; ++side)
    {
        SCOPED_TRACE (side == 0 ? "left" : "right");
        // The handover is checked around sample 13 * 256 = 3328, one block after the 12 processed
        // before the change; 2400 is passed as a further span.
        test::expectHandover (side == 0 ? run.outputLeft : run.outputRight, run.position, before[side], after[side],
                              13 * trueStereoBlockSize, 2400, trueStereoAgreementDb);
    }
}

TEST (TrueStereoConvolution, SilentCrossRoutesLeakNothing)
{
    const auto direct = test::makeDecayingResponse (4800, trueStereoRate, 0, 0.08, 43);
    const test::Signal silent (4800, 0.0f);
    // Routes 1 and 2 (LR and RL) are silent. With the right input also silent, right output = LR *
    // l + RR * 0 must be exactly zero.
    const RouteFixture fixture ({ direct, silent, silent, direct });
    FenzoTrueStereoConvolution renderer;
    ASSERT_TRUE (fixture.prepare (renderer));

    const auto left = test::makeNoise (20 * trueStereoBlockSize, 44);
    const test::Signal right (left.size(), 0.0f);
    // outRight starts at 1.0, so the equality below shows the renderer wrote zeros rather than
    // leaving the buffer untouched.
    test::Signal outLeft (left.size()), outRight (left.size(), 1.0f);

    for (int start = 0; start < (int) left.size(); start += trueStereoBlockSize)
        renderer.processBlock (left.data() + start, right.data() + start, outLeft.data() + start, outRight.data() + start, trueStereoBlockSize);

    EXPECT_EQ (outRight, test::Signal (left.size(), 0.0f));
    // Shows that the left input still reaches the left output through LL.
    EXPECT_GT (*std::max_element (outLeft.begin(), outLeft.end()), 0.01f);
}

TEST (TrueStereoConvolution, WidthScalesTheSideAndMotionSwingsItByTwentyPercent)
{
    const auto fixture = RouteFixture::decaying();

    struct Setting { float widthRatio; float motion; };
    // Each setting gets a fresh renderer prepared with its macros, so no ramp from the defaults is
    // involved.
    const auto render = [&fixture] (Setting setting)
    {
        FenzoTrueStereoParameters macros;
        macros.widthRatio = setting.widthRatio;
        macros.motion = setting.motion;
        FenzoTrueStereoConvolution renderer;
        EXPECT_TRUE (fixture.prepare (renderer, macros));
        test::RendererRun run (renderer, 190 * trueStereoBlockSize, 45);
        run.processBlocks (190, trueStereoBlockSize);
        return std::pair { run.outputLeft, run.outputRight };
    };

    const auto normal = render ({ 1.0f, 0.0f });
    const auto mono = render ({ 0.0f, 0.0f });
    const auto doubled = render ({ 2.0f, 0.0f });
    const auto moving = render ({ 1.0f, 1.0f });
    // Width 0 must give left and right outputs that are equal bit for bit.
    EXPECT_EQ (mono.first, mono.second) << "width 0 leaves the mid signal only";

    // Samples every 997 from 1000 on; points where the unscaled side is below 1e-3 are skipped to
    // avoid dividing by near zero.
    for (int i = 1000; i < 190 * trueStereoBlockSize; i += 997)
    {
        const auto side = normal.first[(size_t) i] - normal.second[(size_t) i];

        if (std::abs (side) < 1e-3f)
            continue;

        SCOPED_TRACE (i);
        EXPECT_NEAR ((doubled.first[(size_t) i] - doubled.second[(size_t) i]) / side, 2.0f, 1e-3f);
        // Motion 1 swings the side by ±20% at 0.17 Hz. The run is 190 * 256 = 48640 samples, about
        // 1.01 s, so near the end the factor is 1 + 0.2 * sin(2π * 0.17 * 1.01) ≈ 1.18.
        const auto swing = 1.0 + 0.2 * std::sin (juce::MathConstants<double>::twoPi * 0.17 * i / trueStereoRate);
        EXPECT_NEAR ((moving.first[(size_t) i] - moving.second[(size_t) i]) / side, swing, 1e-3);
    }
}

// With the macros settled and motion at rest the output stage skips its ramps and sine but keeps the
// phase going: motion turned up again swings the side as it would had it kept running all along
// (here, at a depth too small to hear), whatever the block sizes that went before.
TEST (TrueStereoConvolution, MotionTurnedUpAfterRestingSwingsAsIfItHadKeptRunning)
{
    const auto fixture = RouteFixture::decaying();
    const test::RestingAndRunningMotion<FenzoTrueStereoConvolution, FenzoTrueStereoParameters> motion (fixture, 1.0f, 200, trueStereoBlockSize, 12);
    ASSERT_TRUE (motion.prepared);
    const auto& restingRun = motion.restingRun;
    const auto& runningRun = motion.runningRun;

    float largestDifference = 0.0f, largestSide = 0.0f;

    // Compares the side signal (left minus right) of the resting run with that of the running run
    // over the whole resting run.
    for (size_t i = 0; i < (size_t) restingRun.position; ++i)
    {
        const auto side = runningRun.outputLeft[i] - runningRun.outputRight[i];
        largestDifference = std::max (largestDifference, std::abs (restingRun.outputLeft[i] - restingRun.outputRight[i] - side));
        largestSide = std::max (largestSide, std::abs (side));
    }

    // A nonzero largest side keeps the ratio below meaningful.
    ASSERT_GT (largestSide, 0.0f);
    // The 1e-30 keeps log10 finite when the two runs agree exactly.
    EXPECT_LT (20.0 * std::log10 (largestDifference / largestSide + 1.0e-30), -80.0);
}

// Long silences let the renderer rest; gain, width, motion and a route change meet it resting,
// sound returns in the middle of blocks (once after -0.0, which is no silence to rest through): it
// gives, bit for bit, what computing its stages through the silence gives.
TEST (TrueStereoConvolution, RestingThroughSilenceGivesTheOutputOfComputingThroughIt)
{
    using Case = test::RestComparisonCase<FenzoTrueStereoParameters>;
    // Builds default parameters, applies one change and wraps the result in an optional for the
    // case's timed events.
    const auto with = [] (auto change) { FenzoTrueStereoParameters m; change (m); return std::optional { m }; };
    // Starting macros with motion at 0.6, used by the second and fourth cases.
    const auto moving = with ([] (auto& m) { m.motion = 0.6f; });
    const auto fixture = RouteFixture::decaying();

    // Each case lists timed parameter events at sample positions, a maximum block size and three
    // flags. The last case's events carry empty optionals and its name describes resets.
    test::expectRestingGivesTheComputedOutput<FenzoTrueStereoConvolution> (std::vector<Case> {
        { "gain and width ramp while resting, one still ramping as sound returns", {},
          { { 30000, with ([] (auto& m) { m.wetGain = 0.5f; m.widthRatio = 1.5f; }) },
            { 48500, with ([] (auto& m) { m.wetGain = 2.0f; }) }, { 120000, with ([] (auto& m) { m.widthRatio = 0.3f; }) } },
          256, false, true, true },
        { "motion moving, its depth ramping while resting", *moving,
          { { 30000, with ([] (auto& m) { m.motion = 0.3f; }) }, { 47000, with ([] (auto& m) { m.motion = 0.0f; }) },
            { 115000, with ([] (auto& m) { m.motion = 0.8f; }) }, { 130500, with ([] (auto& m) { m.motion = 0.5f; }) } },
          512, true, true, true },
        { "routes change while resting", {},
          { { 30000, with ([] (auto& m) { m.decay = 0.8f; }) }, { 120000, with ([] (auto& m) { m.decay = 0.2f; m.motion = 0.4f; }) } },
          64, false, true, true },
        { "resets while resting, left input only, mono output", *moving, { { 35000, {} }, { 125000, {} } }, 256, true, false, false } },
        [&fixture] (auto& renderer, const auto& start, int maximumBlock) { return fixture.prepare (renderer, start, maximumBlock); }, 17);
}

TEST (TrueStereoConvolution, ALoneLeftInputDrivesAllFourRoutes)
{
    const auto fixture = RouteFixture::decaying();
    // withNull gets a null right input and withCopy gets the left input again as its right input;
    // their outputs must match bit for bit.
    FenzoTrueStereoConvolution withNull, withCopy;
    ASSERT_TRUE (fixture.prepare (withNull));
    ASSERT_TRUE (fixture.prepare (withCopy));

    const auto left = test::makeNoise (10 * trueStereoBlockSize, 46);
    test::Signal a (left.size()), b (left.size()), c (left.size()), d (left.size());

    for (int start = 0; start < (int) left.size(); start += trueStereoBlockSize)
    {
        withNull.processBlock (left.data() + start, nullptr, a.data() + start, b.data() + start, trueStereoBlockSize);
        withCopy.processBlock (left.data() + start, left.data() + start, c.data() + start, d.data() + start, trueStereoBlockSize);
    }

    EXPECT_EQ (a, c);
    EXPECT_EQ (b, d);
}

TEST (TrueStereoConvolution, OutputMacrosRampWithoutRebuildingAndResetJumpsToThem)
{
    const auto fixture = RouteFixture::decaying();
    // ramped starts at the default macros and is moved to target, while direct is prepared at
    // target from the start.
    FenzoTrueStereoConvolution ramped, direct;
    FenzoTrueStereoParameters target;
    target.wetGain = 3.0f;
    target.widthRatio = 0.5f;
    target.motion = 0.7f;
    ASSERT_TRUE (fixture.prepare (ramped));
    ASSERT_TRUE (fixture.prepare (direct, target));

    test::RendererRun rampedRun (ramped, 40 * trueStereoBlockSize, 47);
    test::RendererRun directRun (direct, 40 * trueStereoBlockSize, 47);
    ramped.setParameters (target);

    for (int i = 0; i < 20; ++i)
    {
        rampedRun.process (trueStereoBlockSize);
        directRun.process (trueStereoBlockSize);
        // The sleep gives any background build time to begin, so the zero counts below show that
        // gain, width and motion ramp in the output stage with nothing requested or built.
        juce::Thread::sleep (2);
    }

    EXPECT_EQ (ramped.getRequestedGeneration(), 0u);
    EXPECT_EQ (ramped.getBuildCount(), 0u);

    // After reset both renderers must match bit for bit from sample 20 * 256 = 5120 on, so reset
    // jumps to the targets instead of ramping; only the left output is compared.
    ramped.reset();
    direct.reset();
    rampedRun.processBlocks (20, trueStereoBlockSize);
    directRun.processBlocks (20, trueStereoBlockSize);
    EXPECT_TRUE (std::equal (rampedRun.outputLeft.begin() + 20 * trueStereoBlockSize, rampedRun.outputLeft.end(),
                             directRun.outputLeft.begin() + 20 * trueStereoBlockSize));
}

//==============================================================================
TEST (TrueStereoConvolution, PrepareRefusesMismatchedOrUnusableRoutes)
{
    const auto route = test::makeDecayingResponse (4800, trueStereoRate, 0, 0.08, 48);
    // 100 samples shorter than route, for the mismatched-length case.
    const auto shorter = test::makeDecayingResponse (4700, trueStereoRate, 0, 0.08, 49);
    // A two-channel WAV, which counts as unusable as a single route.
    const auto stereo = test::encodeFloatWav ({ route, route }, trueStereoRate);
    const char garbage[] = "not an impulse response";

    struct Case
    {
        const char* name;
        RouteFixture fixture;
        std::function<void (FenzoTrueStereoEncodedIrSet&)> change;
        FenzoTrueStereoProfile profile;
    };

    auto tooShortDecay = defaultTrueStereoProfile();
    tooShortDecay.maxDecaySeconds = 0.05f;   // below the 0.1 s decay centre
    auto invalid = defaultTrueStereoProfile();
    // A negative authored onset makes the profile invalid.
    invalid.authoredOnsetMilliseconds = -1.0f;
    const auto none = [] (FenzoTrueStereoEncodedIrSet&) {};

    const std::vector<Case> cases {
        { "different lengths", RouteFixture ({ route, route, shorter, route }), none, defaultTrueStereoProfile() },
        { "one route at 44.1 kHz", RouteFixture ({ route, route, route, route }, { trueStereoRate, 44100.0, trueStereoRate, trueStereoRate }), none, defaultTrueStereoProfile() },
        { "a stereo route", RouteFixture::decaying(),
          [&stereo] (auto& set) { set[1] = { stereo.getData(), stereo.getSize() }; }, defaultTrueStereoProfile() },
        { "a missing route", RouteFixture::decaying(), [] (auto& set) { set[3] = {}; }, defaultTrueStereoProfile() },
        { "an undecodable route", RouteFixture::decaying(),
          [&garbage] (auto& set) { set[0] = { garbage, sizeof (garbage) }; }, defaultTrueStereoProfile() },
        { "longest decay below the centre", RouteFixture::decaying(), none, tooShortDecay },
        { "invalid profile", RouteFixture::decaying(), none, invalid },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The change is applied to a fresh set from each case's own fixture.
        auto set = c.fixture.encoded();
        c.change (set);
        FenzoTrueStereoConvolution renderer;
        // Every case must fail to prepare, leave the renderer not running and report route 0 as
        // empty.
        EXPECT_FALSE (renderer.prepare (trueStereoRate, trueStereoBlockSize, set, {}, c.profile));
        EXPECT_FALSE (renderer.isRunning());
        EXPECT_EQ (renderer.getCurrentIrSize (0), 0);
    }
}

TEST (TrueStereoConvolution, EmbeddedPlateEditsAroundItsOwnLength)
{
    FenzoTrueStereoEncodedIrSet plate;

    for (size_t r = 0; r < 4; ++r)
    {
        int size = 0;
        // getNamedResource reports the resource length through size, which is copied into the set.
        plate[r].data = RFenzoUiPrototypeArtData::getNamedResource (plateRouteAssets[r].resourceName, size);
        plate[r].size = (size_t) size;
    }

    FenzoTrueStereoConvolution renderer;
    ASSERT_TRUE (renderer.prepare (trueStereoRate, 512, plate, {}));
    // 51840 samples at 48 kHz is 1.08 s, so the plate's decay centre equals its route length in
    // seconds, as with the fixture's routes.
    EXPECT_NEAR (renderer.getProfile().decayCentreSeconds, 1.08f, 1e-6f);
    EXPECT_EQ (renderer.getRouteLength(), 51840);

    for (int r = 0; r < 4; ++r)
        EXPECT_EQ (renderer.getCurrentIrSize (r), 51840) << "route " << r;

    // Index 4 is past the four routes and reports size 0.
    EXPECT_EQ (renderer.getCurrentIrSize (4), 0);
}

TEST (TrueStereoConvolution, AudioThreadNeverAllocatesLocksOrWaitsThroughAMacroSweep)
{
    // Without the guard (sanitizer builds) the counts stay 0 and the sweep still exercises every hand-over.
    ::testing::Test::RecordProperty ("realtimeGuard", test::RealtimeGuard::isActive() ? "active" : "not built in");

    const auto fixture = RouteFixture::decaying();
    FenzoTrueStereoConvolution renderer;
    ASSERT_TRUE (fixture.prepare (renderer));
    test::RendererRun run (renderer, 400 * trueStereoBlockSize, 50);
    test::RealtimeGuard::Counts seen;
    // Only the work passed to guarded is counted; waitForPublication runs outside it.
    const auto guarded = [&seen] (auto&& audioWork) { test::runGuarded (seen, audioWork); };

    FenzoTrueStereoParameters macros;

    for (int step = 0; step < 8; ++step)
    {
        // decay and pulseActivity change the routes and call for rebuilds, while wetGain,
        // widthRatio and motion change the output stage, all in the same call.
        macros.decay = 0.3f + 0.08f * step;
        macros.pulseActivity = 0.2f + 0.1f * step;
        macros.wetGain = 0.5f + 0.2f * step;
        macros.widthRatio = 0.25f * step;
        macros.motion = 0.1f * step;
        guarded ([&] { renderer.setParameters (macros); run.process (trueStereoBlockSize); });
        ASSERT_TRUE (test::waitForPublication (renderer));
        guarded ([&] { run.processBlocks (14, trueStereoBlockSize); });

        // Reset and suspend happen midway, also under the guard.
        if (step == 4)
            guarded ([&] { renderer.reset(); renderer.suspend(); });
    }

    // At least seven of the eight changes must end in a handover, so the guarded blocks cover
    // route swaps.
    EXPECT_GE (renderer.getHandoverCount(), 7u);
    EXPECT_EQ (seen, test::RealtimeGuard::Counts {}) << test::describeCounts (seen);
}

} // namespace
} // namespace rfenzo
