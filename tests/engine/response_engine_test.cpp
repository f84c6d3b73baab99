/*
 * Checks the contract of FenzoResponseEngine one behaviour per test: which sample rates and block
 * sizes prepare accepts, that configure starts every space at its profile defaults, how distance
 * moves onset delay, blend, width and low-pass in absolute and relative modes, and how non-finite,
 * out-of-range or unconfigured input is handled. configuredEngine hands each test an engine that
 * has gone through prepare and then configure, the order the engine needs before it renders
 * anything. renderEngine feeds buffers block by block under the real-time guard. Many tests render
 * the same input through two engines and compare sample for sample, so any difference in hidden
 * state shows as unequal vectors.
 */
#include "engine/FenzoResponseEngine.h"
#include "tests/engine/RealtimeCheck.h"
#include "tests/engine/ResponseAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

using namespace rfenzo;

namespace
{
// Shared quiet NaN for the tests that feed non-finite parameters or samples.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// EXPECT rather than ASSERT, so a refused prepare or configure is reported but the engine is still
// returned to the caller.
std::unique_ptr<FenzoResponseEngine> configuredEngine (const ResponseProfileDefinition& profile,
                                                       double rate = 48000.0, std::uint64_t maxBlock = 512)
{
    auto engine = std::make_unique<FenzoResponseEngine>();
    EXPECT_TRUE (engine->prepare (rate, maxBlock));
    EXPECT_TRUE (engine->configure (profile));
    return engine;
}

/** The parameters the processor sends: absolute distance, every macro at the profile default. */
FenzoResponseParameters processorDefaults (const ResponseProfileDefinition& profile)
{
    // Looks up one macro's profile default.
    const auto d = [&profile] (ResponseMacro m) { return profile.getMacro (m).defaultValue; };
    // The braced order follows the parameter fields scale, distance, decay, density, tone, motion,
    // width, then the relative-macros flag, which false sets to absolute distance.
    return { d (ResponseMacro::scale), d (ResponseMacro::distance), d (ResponseMacro::decay), d (ResponseMacro::density),
             d (ResponseMacro::tone), d (ResponseMacro::motion), d (ResponseMacro::width), false };
}

struct EngineStereo
{
    std::vector<float> left, right;
};

/** Renders copies of the inputs in place, in blocks of blockSize, with the real-time guard armed. */
EngineStereo renderEngine (FenzoResponseEngine& engine, const std::vector<float>& left, const std::vector<float>& right, std::size_t blockSize)
{
    // Works on copies, so the caller's inputs stay usable for a second engine; the last block is
    // shorter when the length is not a multiple of blockSize.
    EngineStereo out { left, right };
    EXPECT_TRUE (test::rendersRealtimeSafe ([&] {
        for (std::size_t start = 0; start < left.size(); start += blockSize)
            engine.processBlock (out.left.data() + start, out.right.data() + start, std::min (blockSize, left.size() - start));
    }));
    return out;
}

// The four spaces that every per-space test runs through.
constexpr std::array engineSpaces { FenzoResponseSpace::cathedral, FenzoResponseSpace::studioRoom,
                                 FenzoResponseSpace::concreteStair, FenzoResponseSpace::chamber };
} // namespace

TEST (FenzoResponseEngine, PrepareAcceptsRatesAbove9200UpTo192kAndRefusesTheRest)
{
    struct Case { double rate; std::uint64_t block; bool accepted; };
    // Rates strictly above 9200 and up to 192000 inclusive are accepted, so 9200.0 and 192000.5
    // are refused; a zero block is refused while 1 and 4096 are accepted.
    const Case cases[] = { { 192000.0, 512, true }, { 48000.0, 1, true }, { 9200.5, 64, true }, { 44100.0, 4096, true },
                           { 192000.5, 512, false }, { 0.0, 512, false }, { -48000.0, 512, false },
                           { std::numeric_limits<double>::quiet_NaN(), 512, false },
                           { std::numeric_limits<double>::infinity(), 512, false },
                           { 8000.0, 512, false }, { 9200.0, 512, false }, { 48000.0, 0, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, block " << c.block);
        FenzoResponseEngine engine;
        EXPECT_EQ (engine.prepare (c.rate, c.block), c.accepted);
        // isPrepared must follow the result of the call just made.
        EXPECT_EQ (engine.isPrepared(), c.accepted);
    }
}

TEST (FenzoResponseEngine, EverySpaceReverberatesDownToTheLowestRateItAccepts)
{
    // The profiles' upper crossovers (up to 7200 Hz) lie above Nyquist at these rates.
    const auto midBandT30 = [] (FenzoResponseSpace space, double rate) -> std::optional<double>
    {
        const auto& profile = getResponseProfile (space);
        auto engine = configuredEngine (profile, rate, 512);
        engine->setParameters (processorDefaults (profile));
        engine->reset();
        // Covers 1.6 times the profile's mid-band decay target plus one second; a 4 s target at
        // 9600 Hz would give 9600 * 7.4 = 71,040 samples.
        const auto length = static_cast<std::size_t> (rate * (1.6 * profile.targets.midDecaySeconds + 1.0));
        std::vector<float> input (length, 0.0f);
        // A unit impulse, fed to both channels.
        input[0] = 1.0f;
        const auto out = renderEngine (*engine, input, input, 512);
        EXPECT_EQ (test::countNonFinite (out.left) + test::countNonFinite (out.right), 0u);
        // bandT30 yields no value when it finds no decaying tail, which the caller asserts
        // against.
        return test::bandT30 (out.left, out.right, rate, 1000.0);
    };

    for (const auto space : engineSpaces)
    {
        const auto reference = midBandT30 (space, 48000.0);
        ASSERT_TRUE (reference.has_value());

        for (const auto rate : { 9200.5, 9600.0, 11025.0, 12000.0 })
        {
            SCOPED_TRACE (testing::Message() << "space " << static_cast<int> (space) << " at " << rate << " Hz");
            const auto t30 = midBandT30 (space, rate);
            ASSERT_TRUE (t30.has_value()) << "no decaying tail";
            // The 1 kHz band must decay within 15 percent of its 48 kHz time at every low rate.
            EXPECT_NEAR (*t30, *reference, 0.15 * *reference) << "the mid band decays as at 48 kHz";
        }
    }
}

TEST (FenzoResponseEngine, ARefusedPrepareChangesNothing)
{
    auto engine = configuredEngine (getCathedralProfile());
    auto twin = configuredEngine (getCathedralProfile());
    // Both refused calls must leave the earlier prepare and configuration in place, shown by
    // output bit-identical to a twin that never saw a bad call.
    EXPECT_FALSE (engine->prepare (8000.0, 512));
    EXPECT_FALSE (engine->prepare (48000.0, 0));
    EXPECT_TRUE (engine->isConfigured());

    const auto noise = test::seededNoise (4096, 1, 0.5f);
    EXPECT_EQ (renderEngine (*engine, noise, noise, 512).left, renderEngine (*twin, noise, noise, 512).left);
}

TEST (FenzoResponseEngine, LongBlocksAreRenderedInPiecesOf2048)
{
    for (const auto motion : { 0.0f, 0.4f })
    {
        SCOPED_TRACE (motion);
        auto whole = configuredEngine (getConcreteStairProfile(), 48000.0, 4096);
        auto halves = configuredEngine (getConcreteStairProfile(), 48000.0, 2048);
        // A 4096-sample maximum is worked in 2048-sample pieces, so 4096-sample blocks must render
        // exactly like 2048-sample blocks, with motion both off and on.
        EXPECT_EQ (whole->getWorkBlockSamples(), 2048u);

        for (auto* engine : { whole.get(), halves.get() })
        {
            engine->setMotion (motion);
            engine->setDecay (0.9f);
        }

        const auto left = test::seededNoise (3 * 4096, 2, 0.5f);
        const auto right = test::seededNoise (3 * 4096, 3, 0.5f);
        const auto a = renderEngine (*whole, left, right, 4096);
        const auto b = renderEngine (*halves, left, right, 2048);
        EXPECT_EQ (a.left, b.left);
        EXPECT_EQ (a.right, b.right);
    }
}

TEST (FenzoResponseEngine, ConfigureStartsEverySpaceAtItsAuthoredDefaults)
{
    for (const auto space : engineSpaces)
    {
        SCOPED_TRACE (static_cast<int> (space));
        const auto& profile = getResponseProfile (space);
        auto engine = configuredEngine (profile);

        for (std::size_t m = 0; m < responseMacroCount; ++m)
            EXPECT_EQ (engine->getMacro (static_cast<ResponseMacro> (m)), profile.macros[m].defaultValue);

        EXPECT_TRUE (engine->usesRelativeMacros());
        // The early and late gains are normalised so their squares sum to 2.
        EXPECT_NEAR (engine->getEarlyGain() * engine->getEarlyGain() + engine->getLateGain() * engine->getLateGain(), 2.0f, 1.0e-5f);
        EXPECT_FALSE (engine->isBlendRamping());
        EXPECT_NEAR (engine->getOnsetDelayMs (0), mapResponseOnsetMilliseconds (profile, profile.getMacro (ResponseMacro::distance).defaultValue), 1.0e-4);
        EXPECT_EQ (engine->getOnsetDelayMs (0), engine->getOnsetDelayMs (1));
        EXPECT_EQ (engine->getOnsetDelay (0).getMode(), FenzoOnsetDelay::Mode::steady);
        EXPECT_FALSE (engine->getConditioner (0).isRamping());
        EXPECT_FALSE (engine->getLateField().isLoopGainRamping());
        EXPECT_FALSE (engine->getReflectionField().isScaleRamping());
        // wetGainDb converted to a linear gain; the cathedral's 0.794328 below is the value for -2
        // dB.
        EXPECT_FLOAT_EQ (engine->getWetGain(), std::pow (10.0f, profile.wetGainDb / 20.0f));
    }

    auto cathedral = configuredEngine (getCathedralProfile());
    EXPECT_NEAR (cathedral->getEarlyGain(), 0.047114f, 1.0e-5f);
    EXPECT_NEAR (cathedral->getLateGain(), 1.413429f, 1.0e-5f);
    EXPECT_NEAR (cathedral->getWetGain(), 0.794328f, 1.0e-6f);
    EXPECT_NEAR (cathedral->getOnsetDelayMs (0), 33.4, 1.0e-4);
    EXPECT_EQ (cathedral->getOnsetDelayMs (2), 0.0);
}

TEST (FenzoResponseEngine, AbsoluteDistanceAddsUpTo120MillisecondsWithoutMovingBlendOrWidth)
{
    const auto& profile = getCathedralProfile();
    auto engine = configuredEngine (profile);
    auto parameters = processorDefaults (profile);

    for (const auto distance : { 0.0f, 0.5f, 1.0f })
    {
        SCOPED_TRACE (distance);
        parameters.distance = distance;
        engine->setParameters (parameters);
        engine->reset();

        // In absolute mode distance adds up to 120 ms to the 33.4 ms default, so 0.5 gives 93.4
        // ms, while both gains, the 0.75 width and the 14.5 kHz low-pass keep their default
        // values.
        EXPECT_NEAR (engine->getOnsetDelayMs (0), 33.4 + 120.0 * distance, 1.0e-3);
        EXPECT_NEAR (engine->getEarlyGainTarget(), 0.047114f, 1.0e-5f);
        EXPECT_NEAR (engine->getLateGainTarget(), 1.413429f, 1.0e-5f);
        EXPECT_FLOAT_EQ (engine->getEffectiveWidth(), 0.75f);
        EXPECT_FLOAT_EQ (engine->getConditioner (0).getLowPassCornerHz(), 14500.0f);
    }
}

TEST (FenzoResponseEngine, RelativeDistanceMovesBlendWidthAndLowPass)
{
    const auto& profile = getCathedralProfile();
    auto engine = configuredEngine (profile);
    engine->setWidth (0.95f);
    engine->setDistance (1.0f);

    // Relative distance 1.0 lowers the early gain by 2.5 dB and raises the late gain by 1.5 dB,
    // then rescales both by n so their squares again sum to 2.
    const auto e = profile.earlyGain * std::pow (10.0f, -2.5f / 20.0f);
    const auto l = profile.lateGain * std::pow (10.0f, 1.5f / 20.0f);
    const auto n = std::sqrt (2.0f / (e * e + l * l));
    EXPECT_NEAR (engine->getEarlyGainTarget(), e * n, 1.0e-6f);
    EXPECT_NEAR (engine->getLateGainTarget(), l * n, 1.0e-6f);
    EXPECT_TRUE (engine->isBlendRamping());
    // Width is scaled by 1.12 at distance 1 and by 0.88 at distance 0.
    EXPECT_FLOAT_EQ (engine->getEffectiveWidth(), 1.0f) << "0.95 * 1.12, clamped";
    // The corner drops by 0.55 * 0.65, about 0.36 octave, taking 14.5 kHz to about 11.3 kHz.
    EXPECT_NEAR (engine->getConditioner (1).getLowPassCornerHz(), 14500.0 * std::pow (2.0, -0.55 * 0.65), 0.05);

    const auto noise = test::seededNoise (960, 5, 0.5f);
    // 960 samples in two 480-sample blocks are enough for the blend ramp to finish, after which
    // the current gain equals its target.
    renderEngine (*engine, noise, noise, 480);
    EXPECT_FALSE (engine->isBlendRamping());
    EXPECT_EQ (engine->getEarlyGain(), engine->getEarlyGainTarget());

    engine->setDistance (0.0f);
    EXPECT_FLOAT_EQ (engine->getEffectiveWidth(), 0.95f * 0.88f);
    engine->reset();
    // Relative distance 0 gives an 18 ms onset, shorter than the 33.4 ms default.
    EXPECT_NEAR (engine->getOnsetDelayMs (0), 18.0, 1.0e-4);
}

TEST (FenzoResponseEngine, TogglingTheDistanceReadingAloneMovesEverythingDistanceDrives)
{
    const auto& profile = getCathedralProfile();
    auto engine = configuredEngine (profile);
    FenzoResponseParameters relative = processorDefaults (profile);
    relative.distance = 0.9f;
    relative.authoredRelativeMacros = true;
    engine->setParameters (relative);
    engine->reset();

    // Both onset readings are taken after a reset, so the two modes are compared on the same
    // footing.
    const auto onset = engine->getOnsetDelayMs (0);
    const auto early = engine->getEarlyGainTarget();
    const auto width = engine->getEffectiveWidth();
    const auto lowPass = engine->getConditioner (0).getLowPassCornerHz();

    auto absolute = relative;
    absolute.authoredRelativeMacros = false;
    engine->setParameters (absolute);
    engine->reset();

    EXPECT_FALSE (engine->usesRelativeMacros());
    EXPECT_NE (engine->getOnsetDelayMs (0), onset);
    // Only the flag changed, yet onset, early gain, width and low-pass all differ; the absolute
    // onset is 33.4 + 0.9 * 120 = 141.4 ms.
    EXPECT_NEAR (engine->getOnsetDelayMs (0), 33.4 + 0.9 * 120.0, 1.0e-3);
    EXPECT_NE (engine->getEarlyGainTarget(), early);
    EXPECT_NE (engine->getEffectiveWidth(), width);
    EXPECT_NE (engine->getConditioner (0).getLowPassCornerHz(), lowPass);
}

TEST (FenzoResponseEngine, NonFiniteMacrosLeaveTheirMacroWhereItWas)
{
    const auto& profile = getChamberProfile();

    for (std::size_t field = 0; field < responseMacroCount; ++field)
    {
        SCOPED_TRACE (field);
        auto engine = configuredEngine (profile);
        // A distinct value per macro, so a write that landed on the wrong field would show.
        FenzoResponseParameters parameters { 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, true };
        engine->setParameters (parameters);

        std::array<float*, responseMacroCount> fields { &parameters.scale, &parameters.distance, &parameters.decay, &parameters.density,
                                                        &parameters.tone, &parameters.motion, &parameters.width };
        const auto before = *fields[field];
        *fields[field] = notANumber;
        // A NaN in one field leaves that macro at its previous value, and a 7 in the same field
        // then clamps to 1.
        engine->setParameters (parameters);
        EXPECT_EQ (engine->getMacro (static_cast<ResponseMacro> (field)), before);

        *fields[field] = 7.0f;
        engine->setParameters (parameters);
        EXPECT_EQ (engine->getMacro (static_cast<ResponseMacro> (field)), 1.0f) << "clamped to the range";
    }
}

TEST (FenzoResponseEngine, MonoWritesTheAverageOfBothWetChannelsToTheLeftBufferOnly)
{
    auto mono = configuredEngine (getStudioRoomProfile());
    auto stereo = configuredEngine (getStudioRoomProfile());
    const auto input = test::seededNoise (6000, 8, 0.5f);

    auto monoOut = input;
    EXPECT_TRUE (test::rendersRealtimeSafe ([&] {
        for (std::size_t start = 0; start < input.size(); start += 500)
            mono->processBlock (monoOut.data() + start, nullptr, 500);
    }));
    const auto stereoOut = renderEngine (*stereo, input, input, 500);

    // With a null right buffer the left buffer receives exactly the average of the two wet
    // channels a stereo engine renders from the same input.
    for (std::size_t n = 0; n < input.size(); ++n)
        ASSERT_EQ (monoOut[n], (stereoOut.left[n] + stereoOut.right[n]) * 0.5f) << "sample " << n;
}

TEST (FenzoResponseEngine, AnInfiniteInputSampleIsSilenceAndPoisonsNothing)
{
    auto disturbed = configuredEngine (getCathedralProfile());
    auto clean = configuredEngine (getCathedralProfile());
    auto input = test::seededNoise (9600, 12, 0.5f);
    auto cleaned = input;
    // An infinite first sample must render exactly like a zero there.
    input[0] = std::numeric_limits<float>::infinity();
    cleaned[0] = 0.0f;

    const auto a = renderEngine (*disturbed, input, input, 512);
    const auto b = renderEngine (*clean, cleaned, cleaned, 512);
    EXPECT_EQ (a.left, b.left);

    // Negative infinity and NaN mid-stream must leave every output finite, with the tail still
    // sounding between samples 8000 and 9600.
    input[4000] = -std::numeric_limits<float>::infinity();
    input[4001] = notANumber;
    const auto c = renderEngine (*disturbed, input, input, 512);
    EXPECT_EQ (test::countNonFinite (c.left) + test::countNonFinite (c.right), 0u);
    EXPECT_GT (test::peakMagnitude (c.left, 8000, 9600), 0.0f);

    // processSample must also turn an infinite input into finite output.
    auto [l, r] = disturbed->processSample (std::numeric_limits<float>::infinity(), 0.5f);
    EXPECT_TRUE (std::isfinite (l) && std::isfinite (r));
}

TEST (FenzoResponseEngine, UnconfiguredEnginesRenderSilenceNeverStaleAudio)
{
    auto engine = configuredEngine (getCathedralProfile());
    const auto noise = test::seededNoise (2048, 13, 0.5f);
    renderEngine (*engine, noise, noise, 512);

    auto invalid = getCathedralProfile();
    // A zero deterministicSeed makes configure refuse the profile; the engine then holds no
    // configuration and overwrites both buffers with zeros instead of rendering anything left from
    // before.
    invalid.deterministicSeed = 0;
    EXPECT_FALSE (engine->configure (invalid));
    EXPECT_FALSE (engine->isConfigured());

    const auto afterFailedConfigure = renderEngine (*engine, noise, noise, 512);
    EXPECT_EQ (afterFailedConfigure.left, std::vector<float> (noise.size(), 0.0f));
    EXPECT_EQ (afterFailedConfigure.right, std::vector<float> (noise.size(), 0.0f));
    EXPECT_EQ (engine->processSample (0.5f, 0.5f), std::make_pair (0.0f, 0.0f));

    EXPECT_TRUE (engine->configure (getCathedralProfile()));
    // A successful prepare drops the configuration that came before it.
    EXPECT_TRUE (engine->prepare (44100.0, 256));
    EXPECT_FALSE (engine->isConfigured()) << "a new prepare needs a new configure";
    EXPECT_EQ (renderEngine (*engine, noise, noise, 256).left, std::vector<float> (noise.size(), 0.0f));

    FenzoResponseEngine fresh;
    EXPECT_FALSE (fresh.configure (getCathedralProfile()));
    auto untouched = noise;
    // An engine that was never prepared leaves the buffer untouched, unlike a prepared but
    // unconfigured one, which writes zeros.
    fresh.processBlock (untouched.data(), nullptr, untouched.size());
    EXPECT_EQ (untouched, noise) << "an engine that was never prepared has nothing to render with";
}

TEST (FenzoResponseEngine, AutomatingEveryMacroDuringPlaybackStaysRealtimeSafeAndFinite)
{
    for (const auto space : engineSpaces)
    {
        SCOPED_TRACE (static_cast<int> (space));
        auto engine = configuredEngine (getResponseProfile (space), 96000.0, 256);
        const auto noise = test::seededNoise (256, 14, 0.5f);
        auto left = noise, right = noise;
        bool finite = true;

        EXPECT_TRUE (test::rendersRealtimeSafe ([&] {
            // 400 blocks with every macro moving, motion jumping from 0 to 1 after block 200 and
            // the relative flag flipping every 50 blocks, with processSample and reset between
            // blocks, all under the guard.
            for (int block = 0; block < 400; ++block)
            {
                const auto phase = static_cast<float> (block) / 400.0f;
                // fmod wraps decay from 0 to 1 three times across the run.
                engine->setParameters ({ phase, 1.0f - phase, std::fmod (phase * 3.0f, 1.0f), phase, 1.0f - phase,
                                         block > 200 ? 1.0f : 0.0f, phase, (block / 50) % 2 == 0 });
                left = noise;
                right = noise;
                engine->processBlock (left.data(), right.data(), left.size());

                for (std::size_t n = 0; n < left.size(); ++n)
                    finite = finite && std::isfinite (left[n]) && std::isfinite (right[n]);

                const auto [l, r] = engine->processSample (noise[0], noise[1]);
                finite = finite && std::isfinite (l) && std::isfinite (r);
                engine->reset();
            }
        }));
        EXPECT_TRUE (finite);
    }
}
