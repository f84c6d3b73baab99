// The engine's sound pinned against renders of an earlier build, so that work on its speed cannot
// change what a session sounds like: every space at its defaults, and two spaces with Motion at 1
// and with Decay and Tone automated. The fixture holds, per render, a hash of every output bit,
// the energy of each channel and 32 random-sign projections of each channel: the mean squared
// difference of the projections estimates the energy of the difference without storing the audio.
// Time Scale moves are checked against the reference under a sine, and under automation with noise
// for what a sine cannot show: the decay of the high octaves.
//
// RFENZO_WRITE_ENGINE_REFERENCE=1 rewrites the fixture from the current build (only ever from a
// build whose sound is the reference).

#include "engine/FenzoResponseEngine.h"
#include "engine/ScopedFlushToZero.h"
#include "tests/engine/ResponseAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace rfenzo;

namespace
{
constexpr const char* fixturePath = RFENZO_SOURCE_DIR "/tests/engine/fixtures/engine_reference_renders.txt";
constexpr std::size_t projectionCount = 32;

/** A portable generator, so the input is the same on every standard library. */
struct Xorshift
{
    std::uint32_t state;

    std::uint32_t next() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }

    float bipolar() noexcept        { return static_cast<float> (next() >> 8) / 8388608.0f - 1.0f; }
};

struct ChannelSummary
{
    double energy = 0.0;
    std::array<double, projectionCount> projections {};
};

struct RenderSummary
{
    std::uint64_t hash = 0;
    std::array<ChannelSummary, 2> channels;
};

RenderSummary summarise (const std::vector<float>& left, const std::vector<float>& right)
{
    RenderSummary summary;
    std::uint64_t hash = 1469598103934665603ull;
    Xorshift signs { 0x9E3779B9u };

    for (std::size_t n = 0; n < left.size(); ++n)
    {
        const auto signBits = signs.next();

        for (std::size_t c = 0; c < 2; ++c)
        {
            const auto x = c == 0 ? left[n] : right[n];
            std::uint32_t bits = 0;
            std::memcpy (&bits, &x, sizeof (bits));

            for (int byte = 0; byte < 4; ++byte)
                hash = (hash ^ ((bits >> (8 * byte)) & 0xFFu)) * 1099511628211ull;

            auto& channel = summary.channels[c];
            channel.energy += static_cast<double> (x) * x;

            for (std::size_t k = 0; k < projectionCount; ++k)
                channel.projections[k] += ((signBits >> k) & 1u) != 0 ? x : -static_cast<double> (x);
        }
    }

    summary.hash = hash;
    return summary;
}

/** Energy of the difference relative to the reference's energy, in dB (estimated from the projections). */
double differenceDb (const ChannelSummary& rendered, const ChannelSummary& reference)
{
    double squared = 0.0;

    for (std::size_t k = 0; k < projectionCount; ++k)
        squared += std::pow (rendered.projections[k] - reference.projections[k], 2.0);

    const auto differenceEnergy = squared / static_cast<double> (projectionCount);
    return 10.0 * std::log10 (std::max (differenceEnergy, 1.0e-300) / std::max (reference.energy, 1.0e-300));
}

//==============================================================================
struct Fixture
{
    std::map<std::string, RenderSummary> renders;
    std::map<std::string, double> rampSteps;
    std::map<std::string, RenderSummary> rampRenders;
};

Fixture readFixture()
{
    Fixture fixture;
    std::ifstream file (fixturePath);
    std::string line;

    while (std::getline (file, line))
    {
        if (line.empty() || line[0] == '#')
            continue;

        std::istringstream fields (line);
        std::string kind, name;
        fields >> kind >> name;

        if (kind == "render" || kind == "ramp-render")
        {
            RenderSummary summary;
            fields >> std::hex >> summary.hash >> std::dec;

            for (auto& channel : summary.channels)
            {
                fields >> channel.energy;

                for (auto& p : channel.projections)
                    fields >> p;
            }

            if (fields)
                (kind == "render" ? fixture.renders : fixture.rampRenders)[name] = summary;
        }
        else if (kind == "ramp")
        {
            double step = 0.0;

            if (fields >> step)
                fixture.rampSteps[name] = step;
        }
    }

    return fixture;
}

bool writingFixture()
{
    const auto* flag = std::getenv ("RFENZO_WRITE_ENGINE_REFERENCE");
    return flag != nullptr && std::string (flag) == "1";
}

//==============================================================================
const char* spaceName (FenzoResponseSpace space)
{
    switch (space)
    {
        case FenzoResponseSpace::cathedral:     return "cathedral";
        case FenzoResponseSpace::studioRoom:    return "studio-room";
        case FenzoResponseSpace::concreteStair: return "concrete-stair";
        case FenzoResponseSpace::chamber:       return "chamber";
    }

    return "unknown";
}

constexpr std::array allSpaces { FenzoResponseSpace::cathedral, FenzoResponseSpace::studioRoom,
                                 FenzoResponseSpace::concreteStair, FenzoResponseSpace::chamber };

/** What moves while a case renders: nothing (the defaults), Motion at 1, or Decay and Tone set to
    a new value every block. */
enum class Movement { none, motion, decayAndTone };

struct RenderCase
{
    FenzoResponseSpace space;
    double rate;
    std::size_t block;
    bool mono;
    Movement movement = Movement::none;

    std::string name() const
    {
        constexpr const char* movements[] = { "", "/motion", "/decay-tone" };
        return std::string (spaceName (space)) + "/" + std::to_string (static_cast<int> (rate)) + "/"
             + std::to_string (block) + (mono ? "/mono" : "/stereo") + movements[static_cast<int> (movement)];
    }
};

/** 0.75 s of noise, then silence, two seconds in all, rendered at the space's defaults (or with
    the case's movement). */
std::pair<std::vector<float>, std::vector<float>> renderDefaults (const RenderCase& c)
{
    const auto length = static_cast<std::size_t> (2.0 * c.rate);
    const auto burst = static_cast<std::size_t> (0.75 * c.rate);
    Xorshift random { 12345u };
    std::vector<float> left (length, 0.0f), right (length, 0.0f);

    for (std::size_t n = 0; n < burst; ++n)
    {
        left[n] = 0.5f * random.bipolar();
        right[n] = c.mono ? left[n] : 0.5f * random.bipolar();
    }

    FenzoResponseEngine engine;
    EXPECT_TRUE (engine.prepare (c.rate, c.block));
    EXPECT_TRUE (engine.configure (getResponseProfile (c.space)));
    const ScopedFlushToZero flushToZero;

    if (c.movement == Movement::motion)
        engine.setMotion (1.0f);

    for (std::size_t start = 0; start < length; start += c.block)
    {
        const auto count = std::min (c.block, length - start);

        if (c.movement == Movement::decayAndTone)
        {
            const auto phase = static_cast<float> (start / c.block % 90) / 90.0f;
            engine.setDecay (0.5f + 0.5f * std::sin (6.2831853f * phase));
            engine.setTone (0.5f + 0.5f * std::cos (6.2831853f * phase));
        }

        engine.processBlock (left.data() + start, c.mono ? nullptr : right.data() + start, count);
    }

    if (c.mono)
        right = left;

    return { left, right };
}

/** Prepares the engine with the space at its defaults; returns the space's Time Scale range. */
const MacroRange& prepareSpaceAtDefaults (FenzoResponseEngine& engine, FenzoResponseSpace space, double rate, std::size_t block)
{
    EXPECT_TRUE (engine.prepare (rate, block));
    EXPECT_TRUE (engine.configure (getResponseProfile (space)));
    return getResponseProfile (space).getMacro (ResponseMacro::scale);
}

/** What both output channels do while Time Scale moves under a 110 Hz sine: either one jump of
    the macro (the engine's own 100 ms glide) or a host sweep that sets a new value every
    256-sample block. */
struct ScaleMove
{
    double largestStep = 0.0;   // of either channel, sample to sample
    RenderSummary summary;      // of the moving part
};

ScaleMove renderWhileScaleMoves (FenzoResponseSpace space, bool sweep)
{
    constexpr double rate = 48000.0;
    constexpr std::size_t block = 256;
    FenzoResponseEngine engine;
    const auto& range = prepareSpaceAtDefaults (engine, space, rate, block);
    const ScopedFlushToZero flushToZero;

    const auto settleBlocks = static_cast<std::size_t> (rate) / block;
    const auto movingBlocks = static_cast<std::size_t> (0.6 * rate) / block;
    std::vector<float> left (block), right (block), movingLeft, movingRight;
    double phase = 0.0, largest = 0.0;
    float previousLeft = 0.0f, previousRight = 0.0f;

    for (std::size_t b = 0; b < settleBlocks + movingBlocks; ++b)
    {
        for (std::size_t n = 0; n < block; ++n)
        {
            left[n] = right[n] = static_cast<float> (0.5 * std::sin (phase));
            phase += dsp::twoPi * 110.0 / rate;
        }

        if (b >= settleBlocks)
        {
            const auto progress = static_cast<float> (b - settleBlocks + 1) / static_cast<float> (movingBlocks);

            if (sweep)
                engine.setScale (range.defaultValue + (range.maximum - range.defaultValue) * std::min (1.0f, 2.0f * progress)
                                 - (range.maximum - range.minimum) * std::max (0.0f, 2.0f * progress - 1.0f));
            else if (b == settleBlocks)
                engine.setScale (range.maximum);
        }

        engine.processBlock (left.data(), right.data(), block);

        for (std::size_t n = 0; n < block; ++n)
        {
            if (b >= settleBlocks)
            {
                largest = std::max ({ largest, static_cast<double> (std::abs (left[n] - previousLeft)),
                                      static_cast<double> (std::abs (right[n] - previousRight)) });
                movingLeft.push_back (left[n]);
                movingRight.push_back (right[n]);
            }

            previousLeft = left[n];
            previousRight = right[n];
        }
    }

    return { largest, summarise (movingLeft, movingRight) };
}

/** T30 in seconds of the 8 kHz and the 12 kHz octave of a space's tail after a second of noise,
    with Time Scale held at its default or automated around it: a new value every block, to and fro
    by 0.002 of its range (a tenth to a quarter of a percent of the loops' lengths, several samples),
    so that every loop's delay glides without pause across every fraction of a sample. A wider
    sweep would transpose the tail (the loops replay what they hold at the ratio of the scale when
    it was written to the scale now) and move its decay whatever the reads. Nothing for a band
    whose tail never falls 35 dB. */
std::array<std::optional<double>, 2> highBandDecayUnderScale (FenzoResponseSpace space, bool automated)
{
    constexpr double rate = 48000.0;
    constexpr std::size_t block = 512;
    FenzoResponseEngine engine;
    const auto& range = prepareSpaceAtDefaults (engine, space, rate, block);
    const ScopedFlushToZero flushToZero;

    const auto noiseBlocks = static_cast<std::size_t> (rate) / block;
    const auto tailBlocks = static_cast<std::size_t> (6.0 * rate) / block;
    Xorshift random { 4242u };
    std::vector<float> left (block), right (block), tailLeft, tailRight;

    for (std::size_t b = 0; b < noiseBlocks + tailBlocks; ++b)
    {
        for (std::size_t n = 0; n < block; ++n)
        {
            left[n] = b < noiseBlocks ? 0.5f * random.bipolar() : 0.0f;
            right[n] = b < noiseBlocks ? 0.5f * random.bipolar() : 0.0f;
        }

        if (automated)
            engine.setScale (range.defaultValue + 0.002f * (range.maximum - range.minimum)
                                                      * std::sin (6.2831853f * static_cast<float> (b % 200) / 200.0f));

        engine.processBlock (left.data(), right.data(), block);

        if (b >= noiseBlocks)
        {
            tailLeft.insert (tailLeft.end(), left.begin(), left.end());
            tailRight.insert (tailRight.end(), right.begin(), right.end());
        }
    }

    return { test::bandT30 (tailLeft, tailRight, rate, 8000.0), test::bandT30 (tailLeft, tailRight, rate, 12000.0) };
}

std::string scaleMoveName (FenzoResponseSpace space, bool sweep)
{
    return std::string (spaceName (space)) + (sweep ? "/sweep" : "/jump");
}

std::vector<RenderCase> renderCases()
{
    std::vector<RenderCase> cases;

    for (const auto space : allSpaces)
        for (const auto rate : { 48000.0, 96000.0 })
            cases.push_back ({ space, rate, 512, false });

    cases.push_back ({ FenzoResponseSpace::cathedral, 44100.0, 300, true });

    // The chamber rotates its late feedback, the cathedral does not.
    for (const auto space : { FenzoResponseSpace::cathedral, FenzoResponseSpace::chamber })
        for (const auto movement : { Movement::motion, Movement::decayAndTone })
            cases.push_back ({ space, 48000.0, 512, false, movement });

    return cases;
}

void writeSummary (std::ofstream& file, const char* kind, const std::string& name, const RenderSummary& summary)
{
    file << kind << ' ' << name << ' ' << std::hex << summary.hash << std::dec;

    for (const auto& channel : summary.channels)
    {
        file << ' ' << channel.energy;

        for (const auto p : channel.projections)
            file << ' ' << p;
    }

    file << '\n';
}

void writeFixture()
{
    std::ofstream file (fixturePath);
    file << "# Reference renders of the response engine (see response_engine_reference_test.cpp).\n"
         << "# render NAME HASH then per channel: ENERGY and " << projectionCount << " projections\n"
         << "# ramp NAME LARGEST-STEP\n"
         << "# ramp-render NAME: as render, of the part of a ramp case where Time Scale moves\n";
    file.precision (17);

    for (const auto& c : renderCases())
    {
        const auto [left, right] = renderDefaults (c);
        writeSummary (file, "render", c.name(), summarise (left, right));
    }

    for (const auto space : allSpaces)
    {
        for (const auto sweep : { false, true })
        {
            const auto move = renderWhileScaleMoves (space, sweep);
            file << "ramp " << scaleMoveName (space, sweep) << ' ' << move.largestStep << '\n';
            writeSummary (file, "ramp-render", scaleMoveName (space, sweep), move.summary);
        }
    }
}
} // namespace

TEST (FenzoResponseEngineReference, EverySpaceAtItsDefaultsSoundsAsTheReferenceBuild)
{
    if (writingFixture())
    {
        writeFixture();
        GTEST_SKIP() << "wrote " << fixturePath;
    }

    const auto fixture = readFixture();
    ASSERT_EQ (fixture.renders.size(), renderCases().size()) << "unreadable fixture " << fixturePath;

    for (const auto& c : renderCases())
    {
        SCOPED_TRACE (c.name());
        const auto reference = fixture.renders.find (c.name());
        ASSERT_NE (reference, fixture.renders.end());

        const auto [left, right] = renderDefaults (c);
        const auto rendered = summarise (left, right);

        if (rendered.hash == reference->second.hash)
        {
            std::printf ("%-32s bit-identical\n", c.name().c_str());
            continue;
        }

        // A changed order of summation may move the last bits; nothing may come near audibility.
        for (std::size_t channel = 0; channel < 2; ++channel)
        {
            const auto db = differenceDb (rendered.channels[channel], reference->second.channels[channel]);
            std::printf ("%-32s channel %zu differs at %.1f dB\n", c.name().c_str(), channel, db);
            EXPECT_LT (db, -100.0) << "channel " << channel;
            EXPECT_NEAR (rendered.channels[channel].energy, reference->second.channels[channel].energy,
                         1.0e-6 * reference->second.channels[channel].energy);
        }
    }
}

TEST (FenzoResponseEngineReference, TimeScaleMovesCloseToTheReferenceBuildAndStepNoFurther)
{
    if (writingFixture())
        GTEST_SKIP() << "the fixture is written by the render test";

    const auto fixture = readFixture();

    for (const auto space : allSpaces)
    {
        for (const auto sweep : { false, true })
        {
            const auto name = scaleMoveName (space, sweep);
            SCOPED_TRACE (name);
            const auto referenceStep = fixture.rampSteps.find (name);
            const auto referenceRender = fixture.rampRenders.find (name);
            ASSERT_NE (referenceStep, fixture.rampSteps.end());
            ASSERT_NE (referenceRender, fixture.rampRenders.end());

            // A cheaper reading of the gliding delays may step at most 0.1 dB further than the
            // reference's exact one and stay 60 dB below the signal.
            const auto move = renderWhileScaleMoves (space, sweep);
            std::printf ("%-24s largest step %.6g (reference %.6g, ratio %.6f)", name.c_str(), move.largestStep,
                         referenceStep->second, move.largestStep / referenceStep->second);
            EXPECT_LE (move.largestStep, referenceStep->second * 1.0116);

            if (move.summary.hash == referenceRender->second.hash)
            {
                std::printf (", bit-identical\n");
                continue;
            }

            for (std::size_t channel = 0; channel < 2; ++channel)
            {
                const auto db = differenceDb (move.summary.channels[channel], referenceRender->second.channels[channel]);
                std::printf (", channel %zu differs at %.1f dB", channel, db);
                EXPECT_LT (db, -60.0) << "channel " << channel;
            }

            std::printf ("\n");
        }
    }
}

TEST (FenzoResponseEngineReference, TimeScaleAutomationKeepsTheHighOctavesDecayOfTheHeldScale)
{
    // Reads of the late field's loops that lose highs while the scale glides lose them again on
    // every pass: the 8 and 12 kHz octaves would then die away faster under automation than with
    // the scale held. Each decays within 5 % of the held scale's time.
    constexpr std::array<double, 2> centres { 8000.0, 12000.0 };

    for (const auto space : allSpaces)
    {
        SCOPED_TRACE (spaceName (space));
        const auto held = highBandDecayUnderScale (space, false);
        const auto automated = highBandDecayUnderScale (space, true);

        for (std::size_t band = 0; band < centres.size(); ++band)
        {
            SCOPED_TRACE (testing::Message() << centres[band] << " Hz");
            ASSERT_TRUE (held[band].has_value());
            ASSERT_TRUE (automated[band].has_value());
            const auto ratio = *automated[band] / *held[band];
            std::printf ("%-16s %5.0f Hz  T30 held %.3f s, automated %.3f s, ratio %.3f\n", spaceName (space), centres[band],
                         *held[band], *automated[band], ratio);
            EXPECT_NEAR (ratio, 1.0, 0.05);
        }
    }
}
