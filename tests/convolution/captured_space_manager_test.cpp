/*
 * Tests the catalog of embedded captured spaces and the manager that prepares one convolution slot
 * per space, switches between them, lets an old space ring out and suspends them. TestSpaces
 * encodes synthetic responses as WAV bytes and builds descriptors that point at those bytes.
 * ReferenceRenderer runs the same convolution outside the manager, so its output gives exact
 * expected samples. ManagerRun feeds a manager one mono signal on both sides, block by block, and
 * keeps the whole output history for the power, phase and error checks.
 */
#include "convolution/FenzoCapturedSpaceAssets.h"
#include "convolution/FenzoCapturedSpaceManager.h"
#include "library/FenzoSpacePack.h"
#include "tests/convolution/ConvolutionTestSupport.h"
#include "tests/support/RealtimeGuard.h"

#include <RFenzoUiPrototypeArtData.h>

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <thread>

namespace rfenzo
{
namespace
{
using test::Signal;

// Every synthetic response is encoded at this rate, and every manager is prepared at it except in
// the sample-rate edge cases.
constexpr double managerRate = 48000.0;
// With a 48-sample tone period, the 24,000-sample crossfade spans exactly 50 blocks, and the
// 48-sample windows below each cover one whole period.
constexpr int block = 480;   // ten periods of the 1 kHz test tone

// A response with one nonzero sample delays the input by position samples and scales it by
// amplitude; position must be below length, since nothing checks it.
Signal impulseAt (int length, int position, float amplitude = 1.0f)
{
    Signal s ((size_t) length, 0.0f);
    s[(size_t) position] = amplitude;
    return s;
}

/** Descriptors over synthetic responses, with the encoded files they point at. */
struct TestSpaces
{
    // A deque keeps references to existing elements valid on push_back. Each route holds a raw
    // pointer into one of these blocks, so they must outlive any use of the descriptors.
    std::deque<juce::MemoryBlock> files;
    std::vector<FenzoCapturedSpaceDescriptor> descriptors;

    // Stores the bytes and returns a route over the stored copy, with an empty digest string.
    FenzoCapturedSpaceRoute keep (juce::MemoryBlock bytes)
    {
        files.push_back (std::move (bytes));
        return { files.back().getData(), files.back().getSize(), "" };
    }

    // A mono-to-stereo descriptor has one route: a single two-channel WAV holding the left and
    // right responses. It returns *this so that adds can be chained.
    TestSpaces& addSignature (std::int32_t pluginIndex, const Signal& left, const Signal& right)
    {
        FenzoCapturedSpaceDescriptor d;
        d.pluginIndex = pluginIndex;
        d.kind = FenzoCapturedSpaceDescriptor::monoToStereoKind;
        d.routes[0] = keep (test::encodeFloatWav ({ left, right }, managerRate));
        d.routeCount = 1;
        descriptors.push_back (d);
        return *this;
    }

    // A true-stereo descriptor has four routes, each a one-channel WAV, and carries the
    // descriptor's own wetGain.
    TestSpaces& addTrueStereo (std::int32_t pluginIndex, const std::array<Signal, 4>& routes, float wetGain)
    {
        FenzoCapturedSpaceDescriptor d;
        d.pluginIndex = pluginIndex;
        d.kind = FenzoCapturedSpaceDescriptor::trueStereoKind;
        d.wetGain = wetGain;

        for (size_t r = 0; r < 4; ++r)
            d.routes[r] = keep (test::encodeFloatWav ({ routes[r] }, managerRate));

        d.routeCount = 4;
        descriptors.push_back (d);
        return *this;
    }
};

/** Space 4: a signature response decaying over ringSeconds; space 5: a short true-stereo one on
    its direct routes only. */
TestSpaces ringingAndShortSpaces (double ringSeconds, float shortWetGain, std::uint64_t seed)
{
    // Truncates toward zero: 0.3 s gives 14,400 samples and 1.0 s gives 48,000.
    const auto ringLength = (int) (ringSeconds * managerRate);
    const auto ringing = test::makeDecayingResponse (ringLength, managerRate, 0, ringSeconds, seed);
    // A different seed decorrelates the right channel from the left.
    const auto ringingRight = test::makeDecayingResponse (ringLength, managerRate, 0, ringSeconds, seed + 1);
    const auto shortOne = test::makeDecayingResponse (2400, managerRate, 0, 0.05, seed + 2);
    // Silent cross routes leave only the two direct routes of the short space audible.
    const Signal silent (2400, 0.0f);

    TestSpaces spaces;
    spaces.addSignature (4, ringing, ringingRight).addTrueStereo (5, { shortOne, silent, silent, shortOne }, shortWetGain);
    return spaces;
}

/** A renderer run by hand: what one slot of the manager should produce at full gain. */
struct ReferenceRenderer
{
    FenzoSignatureConvolution signature;
    FenzoTrueStereoConvolution trueStereo;
    bool isTrueStereo = false;
    juce::AudioBuffer<float> out { 2, block };

    // Chooses the convolution that matches the descriptor kind. A signature uses route 0 only. A
    // true-stereo space scales the default wetGain by the descriptor's wetGain, and the tests
    // expect the manager's slot to do the same.
    bool prepare (const FenzoCapturedSpaceDescriptor& d)
    {
        isTrueStereo = d.kind == FenzoCapturedSpaceDescriptor::trueStereoKind;

        if (! isTrueStereo)
            return signature.prepare (managerRate, block, d.routes[0].bytes, d.routes[0].size, {});

        FenzoTrueStereoEncodedIrSet routes;

        for (size_t r = 0; r < 4; ++r)
            routes[r] = { d.routes[r].bytes, d.routes[r].size };

        FenzoTrueStereoParameters macros;
        macros.wetGain *= d.wetGain;
        return trueStereo.prepare (managerRate, block, routes, macros);
    }

    // Writes into out, which holds block samples, so n must not exceed block.
    void process (const float* inL, const float* inR, int n)
    {
        if (isTrueStereo)
            trueStereo.processBlock (inL, inR, out.getWritePointer (0), out.getWritePointer (1), n);
        else
            signature.processBlock (inL, inR, out.getWritePointer (0), out.getWritePointer (1), n);
    }
};

/** Runs a manager block by block over one input channel fed to both sides, keeping the output. */
struct ManagerRun
{
    FenzoCapturedSpaceManager& manager;
    std::vector<float> left, right;
    juce::AudioBuffer<float> out { 2, block };

    // The input function receives the absolute sample index, left.size() + i, so a tone keeps its
    // phase across separate calls. The same buffer is passed as both inputs.
    void blocks (const std::function<float (std::int64_t)>& input, int count)
    {
        std::vector<float> in ((size_t) block);

        for (int b = 0; b < count; ++b)
        {
            for (int i = 0; i < block; ++i)
                in[(size_t) i] = input ((std::int64_t) left.size() + i);

            manager.processBlock (in.data(), in.data(), out.getWritePointer (0), out.getWritePointer (1), block);
            left.insert (left.end(), out.getReadPointer (0), out.getReadPointer (0) + block);
            right.insert (right.end(), out.getReadPointer (1), out.getReadPointer (1) + block);
        }
    }
};

// A 1 kHz sine at amplitude 0.5, computed in double from the sample index so that no phase error
// builds up.
float tone (std::int64_t n)   { return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * (double) n / managerRate); }

// Nothing checks bounds, and a length of 0 would divide by zero.
double meanSquare (const std::vector<float>& x, size_t begin, size_t length)
{
    double sum = 0.0;

    for (auto i = begin; i < begin + length; ++i)
        sum += (double) x[i] * x[i];

    return sum / (double) length;
}

//==============================================================================
TEST (CapturedSpaceCatalog, DescribesTheTwoEmbeddedSpaces)
{
    // Pins the two embedded spaces' identities, kinds, route counts, sizes and gains against the
    // catalog.
    const auto catalog = capturedSpaceCatalog();
    ASSERT_EQ (catalog.size(), 2u);

    const auto& building = catalog[0];
    EXPECT_EQ (building.pluginIndex, 4);
    EXPECT_STREQ (building.stateId, "captured.abandoned-building.v1");
    EXPECT_EQ (building.kind, FenzoCapturedSpaceDescriptor::monoToStereoKind);
    EXPECT_EQ (building.routeCount, 1u);
    EXPECT_EQ (building.routes[0].size, 6144114u);
    // The building has only one route, so its content digest is the same string as that route's
    // digest.
    EXPECT_STREQ (building.contentSha256, building.routes[0].sha256) << "the building is named by its one response";
    EXPECT_FLOAT_EQ (building.wetGain, 0.0132f);
    // Packs the asset version into the high byte and the profile version into the low byte, so
    // asset 1 with profile 1 must equal 257.
    EXPECT_EQ ((building.assetVersion << 8) | building.profileVersion, (1u << 8) | 1u);

    const auto& plate = catalog[1];
    EXPECT_EQ (plate.pluginIndex, 5);
    EXPECT_STREQ (plate.stateId, "captured.qnplate.v1");
    EXPECT_EQ (plate.kind, FenzoCapturedSpaceDescriptor::trueStereoKind);
    EXPECT_EQ (plate.routeCount, 4u);
    EXPECT_EQ ((plate.assetVersion << 8) | plate.profileVersion, (1u << 8) | 2u);
    EXPECT_FLOAT_EQ (plate.wetGain, 2.25f);
    EXPECT_FLOAT_EQ (plate.nominalTailSeconds, 1.08f);

    for (const auto& descriptor : catalog)
    {
        SCOPED_TRACE (descriptor.stateId);
        // profileHash must equal the first 16 hex digits of the content digest, read as a 64-bit
        // number.
        EXPECT_EQ (descriptor.profileHash, std::stoull (std::string (descriptor.contentSha256, 16), nullptr, 16));

        for (size_t r = 0; r < 4; ++r)
        {
            const auto& route = descriptor.routes[r];

            // Route slots beyond routeCount must be fully empty: a null pointer, size 0 and an
            // empty digest.
            if (r >= descriptor.routeCount)
            {
                EXPECT_TRUE (route.bytes == nullptr && route.size == 0 && std::string (route.sha256).empty());
                continue;
            }

            // Each used route's bytes must hash to the digest stored beside them.
            EXPECT_EQ (calculateSha256Hex (route.bytes, route.size), juce::String (route.sha256)) << "route " << r;
            // This runs for every used route of both spaces, so the plate's content digest must
            // differ from each route digest in the catalog.
            EXPECT_STRNE (plate.contentSha256, route.sha256) << "the plate's content digest is its own";
        }
    }
}

TEST (CapturedSpaceCatalog, LooksSpacesUpExactly)
{
    const auto* plate = &capturedSpaceCatalog()[1];
    const auto* building = &capturedSpaceCatalog()[0];

    // Lookup is exact: a changed letter case, a trailing space, an empty string or null all find
    // nothing.
    const std::vector<std::pair<const char*, const FenzoCapturedSpaceDescriptor*>> byStateId {
        { "captured.qnplate.v1", plate },
        { "captured.abandoned-building.v1", building },
        { "Captured.qnplate.v1", nullptr },
        { "captured.qnplate.v1 ", nullptr },
        { "", nullptr },
        { nullptr, nullptr } };

    for (const auto& [text, expected] : byStateId)
    {
        SCOPED_TRACE (text == nullptr ? "null" : text);
        EXPECT_EQ (findCapturedSpaceByStateId (text), expected);

        // The juce::String overload gets the same cases, except null, which it cannot be given.
        if (text != nullptr)
        {
            EXPECT_EQ (findCapturedSpaceByStateId (juce::String (text)), expected);
        }
    }

    // Only indices 4 and 5 exist, so the neighbours on both sides, and a negative index, must find
    // nothing.
    const std::vector<std::pair<std::int32_t, const FenzoCapturedSpaceDescriptor*>> byIndex {
        { 4, building }, { 5, plate }, { 3, nullptr }, { 6, nullptr }, { -1, nullptr } };

    for (const auto& [index, expected] : byIndex)
        EXPECT_EQ (findCapturedSpaceByPluginIndex (index), expected) << index;
}

//==============================================================================
TEST (CapturedSpaceManager, RefusesBadPreparationsAndStaysSilent)
{
    // An impulse at 0 is an identity response, so every decoding and shape in good is valid.
    const auto response = impulseAt (480, 0);
    TestSpaces good;
    good.addSignature (4, response, response).addTrueStereo (5, { response, response, response, response }, 1.0f);

    // Copies the valid descriptors and applies one change, so each failing case differs from a
    // good set in exactly one way.
    const auto variant = [&] (const std::function<void (std::vector<FenzoCapturedSpaceDescriptor>&)>& change)
    {
        auto descriptors = good.descriptors;
        change (descriptors);
        return descriptors;
    };

    const juce::MemoryBlock garbage ("not audio at all", 16);

    struct Case
    {
        const char* name;
        double sampleRate;
        int maximumBlock;
        std::vector<FenzoCapturedSpaceDescriptor> descriptors;
    };

    // 7999 sits just below the 8000 Hz accepted at the end of this test, and the other cases each
    // break one rule of the descriptor set.
    const std::vector<Case> cases {
        { "block size 0", managerRate, 0, good.descriptors },
        { "rate 7999", 7999.0, block, good.descriptors },
        { "rate not finite", std::numeric_limits<double>::quiet_NaN(), block, good.descriptors },
        { "rate infinite", std::numeric_limits<double>::infinity(), block, good.descriptors },
        { "no descriptors", managerRate, block, {} },
        { "duplicate plug-in index", managerRate, block, variant ([] (auto& d) { d[1].pluginIndex = 4; }) },
        { "second mono-to-stereo space", managerRate, block, variant ([] (auto& d) { d.push_back (d[0]); d.back().pluginIndex = 7; }) },
        { "no mono-to-stereo space", managerRate, block, variant ([] (auto& d) { d.erase (d.begin()); }) },
        { "unknown kind", managerRate, block, variant ([] (auto& d) { d[1].kind = 2; }) },
        { "signature route without bytes", managerRate, block, variant ([] (auto& d) { d[0].routes[0].bytes = nullptr; }) },
        { "signature with two routes", managerRate, block, variant ([] (auto& d) { d[0].routeCount = 2; }) },
        { "true stereo with three routes", managerRate, block, variant ([] (auto& d) { d[1].routeCount = 3; }) },
        { "true-stereo route of size 0", managerRate, block, variant ([] (auto& d) { d[1].routes[2].size = 0; }) },
        { "undecodable response", managerRate, block,
          variant ([&] (auto& d) { d[0].routes[0] = { garbage.getData(), garbage.getSize(), "" }; }) } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FenzoCapturedSpaceManager manager;
        EXPECT_FALSE (manager.prepare (c.sampleRate, c.maximumBlock, c.descriptors, 4, {}));
        EXPECT_FALSE (manager.isPrepared());
        EXPECT_EQ (manager.getNumSlots(), 0);

        // The outputs start at 9, so a maximum of 0 proves that the refused manager overwrote them
        // instead of leaving them untouched.
        std::vector<float> in (64, 0.5f), left (64, 9.0f), right (64, 9.0f);
        manager.processBlock (in.data(), in.data(), left.data(), right.data(), 64);
        EXPECT_EQ (*std::max_element (left.begin(), left.end()), 0.0f);
        EXPECT_EQ (*std::max_element (right.begin(), right.end()), 0.0f);
    }

    FenzoCapturedSpaceManager manager;
    // The minimum rate and block size are accepted. Selecting space 5 yields slot 1, the position
    // of its descriptor.
    EXPECT_TRUE (manager.prepare (8000.0, 1, good.descriptors, 5, {})) << "the lowest rate and block are accepted";
    EXPECT_EQ (manager.getSelectedSlot(), 1);
}

TEST (CapturedSpaceManager, CrossfadeKeepsThePowerOfTwoUncorrelatedSpaces)
{
    // The outgoing space hears silence from the change on, so it answers the 1 kHz tone only
    // 30,000 samples late: through the whole crossfade it replays the tone it heard before. The
    // incoming one answers a quarter period late. The two outputs are orthogonal over every
    // period, so the mix's power per period is the sum of the two weights' squares.
    const auto late = impulseAt (30048, 30000);
    // A delay of 12 samples is a quarter of the 48-sample period, so this space answers sin with
    // -cos.
    const auto quarterLate = impulseAt (2400, 12);
    const Signal silent (2400, 0.0f);
    // 80 blocks are 38,400 samples, past the 30,000-sample delay, so the late space is already
    // steady when it is measured.
    constexpr int warmUpBlocks = 80;

    // Measures the power of the last 4,800 samples, which are 100 whole periods.
    const auto steadyPower = [&] (const TestSpaces& spaces, std::int32_t space)
    {
        FenzoCapturedSpaceManager manager;
        EXPECT_TRUE (manager.prepare (managerRate, block, spaces.descriptors, space, {}));
        ManagerRun run { manager, {}, {} };
        run.blocks (tone, warmUpBlocks);
        return meanSquare (run.left, run.left.size() - 4800, 4800);
    };

    TestSpaces unit;
    unit.addSignature (4, late, late).addTrueStereo (5, { quarterLate, silent, silent, quarterLate }, 1.0f);
    // Power scales with the square of the gain, so scaling the plate's wetGain by the square root
    // of the power ratio gives both spaces equal steady power.
    const auto matchedGain = (float) std::sqrt (steadyPower (unit, 4) / steadyPower (unit, 5));

    TestSpaces spaces;
    spaces.addSignature (4, late, late).addTrueStereo (5, { quarterLate, silent, silent, quarterLate }, matchedGain);

    FenzoCapturedSpaceManager manager;
    ASSERT_TRUE (manager.prepare (managerRate, block, spaces.descriptors, 4, {}));
    ManagerRun run { manager, {}, {} };
    run.blocks (tone, warmUpBlocks);

    // The index of the first sample produced after the change.
    const auto before = run.left.size();
    const auto reference = meanSquare (run.left, before - 4800, 4800);
    ASSERT_GT (reference, 1.0e-6);

    manager.selectPluginSpace (5, true);
    run.blocks (tone, 1);
    EXPECT_TRUE (manager.isTransitioning());
    EXPECT_EQ (manager.getTransitionSourcePluginSpace(), 4);
    // One block plus 49 more makes 50 blocks, which is 24,000 samples.
    run.blocks (tone, 24000 / block - 1);
    EXPECT_FALSE (manager.isTransitioning()) << "the crossfade lasts 24,000 samples";
    EXPECT_FLOAT_EQ (manager.getTransitionProgress(), 1.0f);
    run.blocks (tone, 10);

    auto worstDb = 0.0;

    // Steps through every 48-sample period from the change to 10 blocks after the fade. Each
    // period's power must stay within 0.1 dB of the power before the change.
    for (auto start = before; start + 48 <= run.left.size(); start += 48)
    {
        const auto db = 10.0 * std::log10 (meanSquare (run.left, start, 48) / reference);
        worstDb = std::max (worstDb, std::abs (db));
    }

    EXPECT_LT (worstDb, 0.1) << "summed power across the crossfade";

    // Halfway both spaces are heard equally: the tone's two phases carry equal energy.
    const auto phaseEnergy = [&] (size_t start)
    {
        double inPhase = 0.0, quadrature = 0.0;

        for (size_t i = 0; i < 48; ++i)
        {
            const auto phase = juce::MathConstants<double>::twoPi * 1000.0 * (double) (start + i) / managerRate;
            inPhase += run.left[start + i] * std::sin (phase);
            quadrature += run.left[start + i] * std::cos (phase);
        }

        return std::pair { inPhase * inPhase, quadrature * quadrature };
    };

    const auto [startIn, startQuad] = phaseEnergy (before);
    // A 48-sample window centred on sample 12,000, halfway through the 24,000-sample fade.
    const auto [midIn, midQuad] = phaseEnergy (before + 12000 - 24);
    const auto [endIn, endQuad] = phaseEnergy (run.left.size() - 48);
    // A factor of 1000 is 30 dB: at the start only the old space is heard, and at the end only the
    // new one.
    EXPECT_GT (startIn, 1000.0 * startQuad);
    EXPECT_NEAR (midIn / (midIn + midQuad), 0.5, 0.01);
    EXPECT_GT (endQuad, 1000.0 * endIn);

    const auto* outgoing = manager.getSlotForPluginSpace (4);
    EXPECT_FALSE (outgoing->audible);
    EXPECT_TRUE (outgoing->suspended);
}

TEST (CapturedSpaceManager, NaturalChangeRingsTheOldSpaceOutUnderItsEnvelope)
{
    // A 0.3 s ringing space, a short space with wetGain 3, and seed 11.
    const auto spaces = ringingAndShortSpaces (0.3, 3.0f, 11);

    FenzoCapturedSpaceManager manager;
    ASSERT_TRUE (manager.prepare (managerRate, block, spaces.descriptors, 4, {}));
    ReferenceRenderer oldSpace, newSpace;
    ASSERT_TRUE (oldSpace.prepare (spaces.descriptors[0]));
    ASSERT_TRUE (newSpace.prepare (spaces.descriptors[1]));

    const auto noise = test::makeNoise (48000, 5);
    juce::AudioBuffer<float> out (2, block);
    std::vector<float> in ((size_t) block);
    manager.setNaturalTransition (true);

    // The reference old space gets the same 50 blocks of noise, so its internal state matches the
    // manager's slot at the change.
    for (int b = 0; b < 50; ++b)
    {
        std::copy_n (noise.begin() + b * block, block, in.begin());
        manager.processBlock (in.data(), in.data(), out.getWritePointer (0), out.getWritePointer (1), block);
        oldSpace.process (in.data(), in.data(), block);
    }

    // After the change the new space is fed a constant, the old one silence.
    manager.selectPluginSpace (5, true);
    // A constant input makes the new space's fade-in easy to see under the old space's tail.
    std::fill (in.begin(), in.end(), 0.25f);
    const auto tailSlot = manager.findSlotForPluginSpace (4);
    // Twelve seconds at 48 kHz is 576,000 samples, the full length the assertions below expect the
    // tail to ring.
    const auto ringSamples = std::int64_t (12 * 48000);
    std::int64_t elapsed = 0, fadeBegan = -1, tailEnded = -1;
    auto worstError = 0.0f;
    auto peak = 0.0f;

    while (elapsed < ringSamples + 10 * block)
    {
        manager.processBlock (in.data(), in.data(), out.getWritePointer (0), out.getWritePointer (1), block);

        // Only the first two seconds are compared sample by sample against the reference
        // renderers.
        if (elapsed < 2 * 48000)
        {
            oldSpace.process (nullptr, nullptr, block);
            newSpace.process (in.data(), in.data(), block);

            for (int i = 0; i < block; ++i)
            {
                // A linear ramp over 960 samples: the first sample after the change gets 1/960 and
                // sample 959 gets 1. The old space is expected at full gain throughout.
                const auto fadeIn = std::min ((float) (elapsed + i + 1) / 960.0f, 1.0f);

                for (int c = 0; c < 2; ++c)
                {
                    const auto expected = oldSpace.out.getSample (c, i) + fadeIn * newSpace.out.getSample (c, i);
                    worstError = std::max (worstError, std::abs (out.getSample (c, i) - expected));
                    peak = std::max (peak, std::abs (expected));
                }
            }
        }

        elapsed += block;

        // Records the end of the first block in which the tail envelope reports a fade.
        if (fadeBegan < 0 && manager.getTailEnvelope().isFading())
            fadeBegan = elapsed;

        // When the tail slot clears, one extra block is processed. The old slot's block count must
        // not change, which shows that it is no longer rendered; elapsed then covers that extra
        // block as well.
        if (tailEnded < 0 && manager.getTailSlot() < 0)
        {
            tailEnded = elapsed;
            const auto blocksSoFar = manager.getProcessBlockCountForSlot (tailSlot);
            manager.processBlock (in.data(), in.data(), out.getWritePointer (0), out.getWritePointer (1), block);
            EXPECT_EQ (manager.getProcessBlockCountForSlot (tailSlot), blocksSoFar) << "no longer rendered";
            elapsed += block;
        }
    }

    EXPECT_LT (worstError, 1.0e-4f * peak) << "old space rings on, new one fades in over 960 samples";
    EXPECT_GT (fadeBegan, ringSamples - block) << "no silence detection: the tail rings the full 12 s";
    EXPECT_LE (fadeBegan, ringSamples + block);
    // The tail must end at least 2,400 samples after the 12 s ring, and within one block after
    // that.
    EXPECT_GE (tailEnded, ringSamples + 2400);
    EXPECT_LT (tailEnded, ringSamples + 2400 + block) << "a 2,400-sample fade";

    const auto* slot = manager.getSlot (tailSlot);
    EXPECT_FALSE (slot->audible);
    EXPECT_TRUE (slot->suspended);
    // After the ring-out, the old slot's gain must rest at exactly 0.
    EXPECT_FLOAT_EQ (slot->gain.getCurrentValue(), 0.0f);
    EXPECT_FALSE (manager.isTransitioning());
}

TEST (CapturedSpaceManager, SelectionDuringATailWaitsForItsShortenedFade)
{
    const auto response = test::makeDecayingResponse (4800, managerRate, 0, 0.1, 21);
    TestSpaces spaces;
    spaces.addSignature (4, response, response)
          .addTrueStereo (5, { response, response, response, response }, 1.0f)
          .addTrueStereo (6, { response, response, response, response }, 1.0f);

    FenzoCapturedSpaceManager manager;
    ASSERT_TRUE (manager.prepare (managerRate, block, spaces.descriptors, 4, {}));
    manager.setNaturalTransition (true);
    ManagerRun run { manager, {}, {} };
    const auto noise = [] (std::int64_t n) { return 0.3f * (float) std::sin (0.37 * (double) n) * (float) std::cos (0.011 * (double) n); };
    // Ten blocks of deterministic input before the first change.
    run.blocks (noise, 10);

    manager.selectPluginSpace (5, true);
    // Even after 100 blocks, which is 48,000 samples, slot 0 is still the tail, because a natural
    // tail rings far longer than the 0.1 s response.
    run.blocks (noise, 100);
    ASSERT_EQ (manager.getTailSlot(), 0);

    manager.selectPluginSpace (6, true);
    run.blocks (noise, 1);
    EXPECT_EQ (manager.getSelectedSlot(), 1) << "the new selection waits for the tail";
    EXPECT_TRUE (manager.getTailEnvelope().isFading());
    // A new selection shortens the running tail fade to at most 960 samples.
    EXPECT_LE (manager.getTailEnvelope().getFadeSamplesRemaining(), 960u);

    auto blocks = 1;

    // The count stops at 10 blocks, so a tail that never ends fails the checks below instead of
    // looping forever.
    while (manager.getTailSlot() == 0 && blocks < 10)
    {
        run.blocks (noise, 1);
        ++blocks;
    }

    EXPECT_EQ (manager.getTailSlot(), -1);
    // At a block size of 480 this allows at most 3 blocks, covering the 960-sample fade and one
    // block of rounding.
    EXPECT_LE (blocks * block, 960 + block);

    // Only the block after the tail ends starts the change: the old selection becomes the tail and
    // space 6 takes slot 2.
    run.blocks (noise, 1);
    EXPECT_EQ (manager.getTailSlot(), 1) << "the next block starts the change to the third space";
    EXPECT_EQ (manager.getSelectedSlot(), 2);
    EXPECT_EQ (manager.getTransitionSourcePluginSpace(), 5);
}

TEST (CapturedSpaceManager, SwitchingNaturalTransitionsOffEndsARingingTailWithin50Milliseconds)
{
    // Ringing lasts 1 s, and the short space is at wetGain 1.
    const auto spaces = ringingAndShortSpaces (1.0, 1.0f, 51);

    FenzoCapturedSpaceManager manager;
    ASSERT_TRUE (manager.prepare (managerRate, block, spaces.descriptors, 4, {}));
    manager.setNaturalTransition (true);

    constexpr int blocksBefore = 20, ringingBlocks = 10, blocksAfter = 20;
    const auto noise = test::makeNoise ((blocksBefore + ringingBlocks + blocksAfter) * block, 55);
    const auto changeAt = blocksBefore * block;
    const auto offAt = changeAt + ringingBlocks * block;
    std::vector<float> outLeft (noise.size()), outRight (noise.size());
    int tailEndedAt = -1;

    const auto processBlocks = [&] (int first, int count)
    {
        for (int b = first; b < first + count; ++b)
        {
            const auto* in = noise.data() + b * block;
            manager.processBlock (in, in, outLeft.data() + b * block, outRight.data() + b * block, block);

            // Records the end of the first block after the change in which no tail slot remains.
            if (tailEndedAt < 0 && b * block >= changeAt && manager.getTailSlot() < 0)
                tailEndedAt = (b + 1) * block;
        }
    };

    processBlocks (0, blocksBefore);
    manager.selectPluginSpace (5, true);
    processBlocks (blocksBefore, ringingBlocks);
    ASSERT_EQ (manager.getTailSlot(), 0) << "the old space still rings";

    // The setter runs on its own thread while the guard is suspended. The blocks processed after
    // it run under the armed guard, which must record no violations.
    test::RealtimeGuard guard;
    {
        test::RealtimeGuard::Suspend theMessageThread;
        std::thread ([&] { manager.setNaturalTransition (false); }).join();
    }
    processBlocks (blocksBefore + ringingBlocks, blocksAfter);
    guard.disarm();
    EXPECT_EQ (guard.violations(), 0u) << guard.describe();

    // The new space alone, fed from the change on.
    ReferenceRenderer newSpace;
    ASSERT_TRUE (newSpace.prepare (spaces.descriptors[1]));
    // Before the change the expected output stays zero, but it is only compared from offAt onward.
    std::vector<float> expectedLeft (noise.size(), 0.0f);

    for (auto start = changeAt; start < (int) noise.size(); start += block)
    {
        newSpace.process (noise.data() + start, noise.data() + start, block);
        std::copy_n (newSpace.out.getReadPointer (0), block, expectedLeft.begin() + start);
    }

    // The largest difference from the new-space-only output, which is exactly what the tail still
    // contributes.
    const auto tailHeard = [&] (int begin, int end)
    {
        auto most = 0.0f;

        for (auto i = begin; i < end; ++i)
            most = std::max (most, std::abs (outLeft[(size_t) i] - expectedLeft[(size_t) i]));

        return most;
    };

    const auto fadeSamples = (int) (FenzoCapturedSpaceManager::tailsOffFadeSeconds * managerRate);
    // The first block after switching off still carries more than 0.01 of the tail, so the tail
    // fades out and is not cut.
    EXPECT_GT (tailHeard (offAt, offAt + block), 1.0e-2f) << "the tail fades rather than stopping dead";
    // One block after the fade, the output must match the new space alone to within 1e-5.
    EXPECT_LT (tailHeard (offAt + fadeSamples + block, (int) noise.size()), 1.0e-5f) << "then only the new space sounds";
    EXPECT_GT (tailEndedAt, offAt);
    EXPECT_LE (tailEndedAt, offAt + fadeSamples + block);
    EXPECT_TRUE (manager.getSlotForPluginSpace (4)->suspended);
    EXPECT_FALSE (manager.isTransitioning());
}

TEST (CapturedSpaceManager, ReturningFromSuspensionSwitchesAtOnce)
{
    const auto response = test::makeDecayingResponse (4800, managerRate, 0, 0.1, 31);
    TestSpaces spaces;
    spaces.addSignature (4, response, response).addTrueStereo (5, { response, response, response, response }, 1.0f);

    // Two routes back from suspension: selecting while audible, or selecting silently and then
    // making the family audible.
    const std::vector<std::pair<const char*, std::function<void (FenzoCapturedSpaceManager&)>>> returns {
        { "selected while audible", [] (auto& m) { m.selectPluginSpace (5, true); } },
        { "selected silently, then made audible", [] (auto& m) { m.selectPluginSpace (5, false); m.setCapturedFamilyAudible (true); } } };

    for (const auto& [name, comeBack] : returns)
    {
        SCOPED_TRACE (name);
        FenzoCapturedSpaceManager manager;
        ASSERT_TRUE (manager.prepare (managerRate, block, spaces.descriptors, 4, {}));
        manager.setNaturalTransition (true);
        ManagerRun run { manager, {}, {} };
        run.blocks (tone, 5);

        manager.suspendAll();
        run.blocks (tone, 3);
        EXPECT_TRUE (manager.isFamilySuspended());
        EXPECT_EQ (*std::max_element (run.left.end() - 3 * block, run.left.end()), 0.0f);
        // Only the 5 blocks from before suspension were rendered, so a suspended slot is not
        // processed at all.
        EXPECT_EQ (manager.getProcessBlockCountForPluginSpace (4), 5u);

        // This renderer has never been fed, so matching it proves that the new slot starts from a
        // clean state at full gain, with no crossfade or tail, even though natural transitions are
        // on.
        ReferenceRenderer fresh;
        ASSERT_TRUE (fresh.prepare (spaces.descriptors[1]));
        std::vector<float> in ((size_t) block);

        // Builds exactly the input the next run.blocks call will generate, because the tone index
        // comes from left.size().
        for (int i = 0; i < block; ++i)
            in[(size_t) i] = tone ((std::int64_t) run.left.size() + i);

        comeBack (manager);
        run.blocks (tone, 1);
        fresh.process (in.data(), in.data(), block);

        EXPECT_FALSE (manager.isTransitioning());
        EXPECT_EQ (manager.getTailSlot(), -1);
        EXPECT_FLOAT_EQ (manager.getTransitionProgress(), 1.0f);
        EXPECT_FALSE (manager.getSlotForPluginSpace (4)->audible);

        for (int i = 0; i < block; ++i)
            ASSERT_NEAR (run.left[run.left.size() - (size_t) block + (size_t) i], fresh.out.getSample (0, i), 1.0e-6f)
                << "full gain from the first sample, at " << i;
    }
}

TEST (CapturedSpaceManager, MonoOutputCarriesTheMeanOfTheMix)
{
    const auto left = test::makeDecayingResponse (4800, managerRate, 0, 0.1, 41);
    // A different seed and a different third argument make the right response differ from the
    // left.
    const auto right = test::makeDecayingResponse (4800, managerRate, 100, 0.1, 42);
    TestSpaces spaces;
    // The cross routes swap left and right, so the true-stereo output also differs between its two
    // channels.
    spaces.addSignature (4, left, right).addTrueStereo (5, { left, right, right, left }, 1.0f);

    FenzoCapturedSpaceManager stereo, mono;
    ASSERT_TRUE (stereo.prepare (managerRate, block, spaces.descriptors, 4, {}));
    ASSERT_TRUE (mono.prepare (managerRate, block, spaces.descriptors, 4, {}));

    const auto noise = test::makeNoise (40 * block, 9);
    juce::AudioBuffer<float> out (2, block);
    std::vector<float> monoOut ((size_t) block);
    auto worst = 0.0f;
    auto sideEnergy = 0.0;

    for (int b = 0; b < 40; ++b)
    {
        // Both managers switch at block 10, so the mono check also covers the crossfade.
        if (b == 10)
            for (auto* m : { &stereo, &mono })
                m->selectPluginSpace (5, true);

        const auto* in = noise.data() + b * block;
        stereo.processBlock (in, in, out.getWritePointer (0), out.getWritePointer (1), block);
        // With a null right pointer, the test expects the left output to carry (L + R) / 2 of the
        // stereo mix.
        mono.processBlock (in, in, monoOut.data(), nullptr, block);

        for (int i = 0; i < block; ++i)
        {
            const auto mean = 0.5f * (out.getSample (0, i) + out.getSample (1, i));
            worst = std::max (worst, std::abs (monoOut[(size_t) i] - mean));
            // Side energy proves that the channels differ, so matching the mean could not pass by
            // chance.
            sideEnergy += std::pow (out.getSample (0, i) - out.getSample (1, i), 2.0f);
        }
    }

    EXPECT_GT (sideEnergy, 1.0e-3) << "left and right differ, so the mean is a real check";
    EXPECT_LT (worst, 1.0e-6f);
}

TEST (CapturedSpaceManager, EmbeddedSpacesChangeWithoutTouchingTheAllocatorOrLocks)
{
    FenzoCapturedSpaceManager manager;
    // This prepare overload is given no descriptors and selects the embedded space 4.
    ASSERT_TRUE (manager.prepare (48000.0, 512, 4, {}));

    const auto noise = test::makeNoise (512, 77);
    juce::AudioBuffer<float> out (2, 512);
    FenzoCapturedSpaceParameters macros;
    auto heard = 0.0;

    // Every block pushes the parameters before processing, so the parameter path runs under the
    // guard too.
    const auto blocks = [&] (int count)
    {
        for (int b = 0; b < count; ++b)
        {
            manager.setParameters (macros);
            manager.processBlock (noise.data(), noise.data(), out.getWritePointer (0), out.getWritePointer (1), 512);
            heard += (double) out.getMagnitude (0, 512);
        }
    };

    blocks (20);
    // The guard is armed only after 20 warm-up blocks, and it then covers selection, a parameter
    // edit, a natural change, a selection during the tail, suspension, return and reset.
    test::RealtimeGuard guard;

    manager.selectPluginSpace (5, true);                      // crossfade to the plate
    blocks (60);
    macros.trueStereo.decay = 0.8f;                           // the plate edits its routes meanwhile
    blocks (20);
    manager.setNaturalTransition (true);
    manager.selectPluginSpace (4, true);                      // natural change back
    blocks (40);
    manager.selectPluginSpace (5, true);                      // arrives during the tail
    blocks (60);
    manager.suspendAll();
    blocks (5);
    manager.setCapturedFamilyAudible (true);
    blocks (5);
    manager.reset();
    blocks (5);

    guard.disarm();
    EXPECT_EQ (guard.violations(), 0u) << guard.describe();
    EXPECT_GT (heard, 0.0);
    // The run has 215 blocks in all, so counts above 100 show that both spaces were rendered for
    // much of it.
    EXPECT_GT (manager.getProcessBlockCountForPluginSpace (4), 100u);
    EXPECT_GT (manager.getProcessBlockCountForPluginSpace (5), 100u);
}

} // namespace
} // namespace rfenzo
