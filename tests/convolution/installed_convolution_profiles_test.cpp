/*
 * Checks how an installed pack's manifest becomes convolution profiles and macros, and how
 * FenzoInstalledSpaceRenderer builds, rests and refuses packs. distinctManifest gives every field
 * its own value, so a field copied into the wrong slot shows. InstalledPack writes a fixture pack
 * to a temporary folder and validates its metadata before a renderer is prepared from it.
 * InstalledRendererUnderTest lets the shared rest comparison drive either topology's convolution
 * through the renderer.
 */
#include "convolution/FenzoInstalledConvolutionProfiles.h"
#include "convolution/FenzoInstalledSpaceRenderer.h"
#include "library/FenzoSpacePackValidator.h"
#include "tests/convolution/ConvolutionTestSupport.h"
#include "tests/support/fixtures/FixtureDirectory.h"
#include "tests/support/fixtures/PackSpec.h"

#include <gtest/gtest.h>

namespace rfenzo
{
namespace
{
/** A manifest whose every value differs from the others, so a swapped field shows. */
FenzoSpacePackManifest distinctManifest()
{
    FenzoSpacePackManifest m;
    m.authoredOnsetMilliseconds = 14.0f;
    m.authoredMidDecaySeconds = 2.0f;
    m.nominalTailSeconds = 4.5f;
    m.wetGainDb = -6.0f;
    m.authoredWidth = 0.8f;
    m.timeScale = 0.11f;
    m.onset = 0.22f;
    m.decay = 0.33f;
    m.pulseActivity = 0.44f;
    m.hfDecay = 0.55f;
    m.motion = 0.66f;
    m.width = 0.4f;
    return m;
}

TEST (InstalledConvolutionProfiles, SignatureProfileCarriesThePacksAuthoredValues)
{
    const auto p = makeInstalledSignatureProfile (distinctManifest());

    EXPECT_FLOAT_EQ (p.authoredOnsetMilliseconds, 14.0f);
    // 120 ms and 60 s are the range floors; the late manifest below raises both.
    EXPECT_FLOAT_EQ (p.maxOnsetMilliseconds, 120.0f);
    EXPECT_FLOAT_EQ (p.maxTailSeconds, 60.0f);
    EXPECT_FLOAT_EQ (p.authoredWidth, 0.8f);
    // -6 dB as linear gain: 10^(-6/20) ≈ 0.501187.
    EXPECT_NEAR (p.wetGain, 0.501187f, 1.0e-5f);
    EXPECT_FLOAT_EQ (p.defaultScale, 0.11f);
    EXPECT_FLOAT_EQ (p.defaultDistance, 0.22f);
    EXPECT_FLOAT_EQ (p.defaultDecay, 0.33f);
    EXPECT_FLOAT_EQ (p.defaultDensity, 0.44f);
    EXPECT_FLOAT_EQ (p.defaultTone, 0.55f);
    EXPECT_FLOAT_EQ (p.defaultMotion, 0.66f);
    EXPECT_FLOAT_EQ (p.defaultWidth, 0.4f);
    EXPECT_TRUE (p.defaultAuthoredRelativeMacros);
    EXPECT_TRUE (isValidSignatureProfile (p));

    auto late = distinctManifest();
    late.authoredOnsetMilliseconds = 150.0f;
    late.nominalTailSeconds = 75.0f;
    const auto q = makeInstalledSignatureProfile (late);
    // An authored onset of 150 ms exceeds the 120 ms floor, so the maximum becomes 150 ms.
    // Likewise, a 75 s nominal tail lifts the 60 s tail maximum.
    EXPECT_FLOAT_EQ (q.maxOnsetMilliseconds, 150.0f) << "the onset range always holds the authored onset";
    EXPECT_FLOAT_EQ (q.maxTailSeconds, 75.0f);
}

TEST (InstalledConvolutionProfiles, DecayRangeFollowsTheMidDecay)
{
    struct Case { float midDecay, minimum, maximum; };
    // The expected ranges are 0.35 and 3 times the mid decay. The maximum is capped at 60 s, so 30
    // s gives 10.5 and 60. The minimum is floored at 0.001 s, so 0.002 s gives 0.001 rather than
    // 0.0007.
    const Case cases[] { { 2.0f, 0.7f, 6.0f }, { 30.0f, 10.5f, 60.0f }, { 0.001f, 0.001f, 0.003f }, { 0.002f, 0.001f, 0.006f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.midDecay);
        auto m = distinctManifest();
        m.authoredMidDecaySeconds = c.midDecay;
        const auto p = makeInstalledSignatureProfile (m);
        EXPECT_FLOAT_EQ (p.minDecaySeconds, c.minimum);
        EXPECT_FLOAT_EQ (p.authoredMidDecaySeconds, c.midDecay);
        EXPECT_FLOAT_EQ (p.maxDecaySeconds, c.maximum);
    }
}

TEST (InstalledConvolutionProfiles, WetGainIsLinearAndSilentFromMinus100Decibels)
{
    struct Case { float decibels, gain; };
    // From -100 dB down, the gain is exactly 0. Above that it is 10^(dB/20), so -99 dB gives about
    // 1.122e-5.
    const Case cases[] { { -100.0f, 0.0f }, { -140.0f, 0.0f }, { -99.0f, 1.1220185e-5f }, { -6.0f, 0.5011872f },
                         { 0.0f, 1.0f }, { 6.0f, 1.9952623f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.decibels);
        auto m = distinctManifest();
        m.wetGainDb = c.decibels;
        // The tolerance scales with the expected gain, so the zero cases must match exactly.
        EXPECT_NEAR (installedPackWetGain (m), c.gain, c.gain * 1.0e-5f);
        EXPECT_EQ (makeInstalledSignatureProfile (m).wetGain, installedPackWetGain (m));
        EXPECT_EQ (makeInstalledTrueStereoProfile (m).wetGain, installedPackWetGain (m));
    }

    auto silent = distinctManifest();
    silent.wetGainDb = -100.0f;
    EXPECT_EQ (installedPackWetGain (silent), 0.0f) << "exactly zero";
}

TEST (InstalledConvolutionProfiles, TrueStereoProfileAndMacrosMeasureWidthAgainstTheAuthoredWidth)
{
    const auto m = distinctManifest();
    const auto p = makeInstalledTrueStereoProfile (m);

    EXPECT_FLOAT_EQ (p.authoredOnsetMilliseconds, 14.0f);
    EXPECT_FLOAT_EQ (p.decayCentreSeconds, 4.5f);
    EXPECT_FLOAT_EQ (p.maxDecaySeconds, 60.0f);
    // The manifest width 0.4 over the authored width 0.8.
    EXPECT_FLOAT_EQ (p.defaultWidthRatio, 0.5f);
    EXPECT_FLOAT_EQ (p.defaultMotion, 0.66f);
    EXPECT_FLOAT_EQ (p.defaultTimeScale, 0.11f);
    EXPECT_FLOAT_EQ (p.defaultOnset, 0.22f);
    EXPECT_FLOAT_EQ (p.defaultDecay, 0.33f);
    EXPECT_FLOAT_EQ (p.defaultPulseActivity, 0.44f);
    EXPECT_FLOAT_EQ (p.defaultHfDecay, 0.55f);
    EXPECT_TRUE (p.defaultAuthoredRelativeMacros);
    EXPECT_TRUE (isValidTrueStereoProfile (p));

    FenzoSignatureParameters macros;
    macros.scale = 0.1f;
    macros.distance = 0.2f;
    macros.decay = 0.3f;
    macros.density = 0.4f;
    macros.tone = 0.5f;
    macros.motion = 0.6f;
    macros.width = 0.2f;
    macros.authoredRelativeMacros = false;
    const auto t = makeInstalledTrueStereoParameters (m, macros);

    EXPECT_NEAR (t.wetGain, 0.501187f, 1.0e-5f) << "the pack's wet gain travels in the macros";
    // The macro width 0.2 over the authored width 0.8.
    EXPECT_FLOAT_EQ (t.widthRatio, 0.25f);
    EXPECT_FLOAT_EQ (t.motion, 0.6f);
    EXPECT_FLOAT_EQ (t.timeScale, 0.1f);
    EXPECT_FLOAT_EQ (t.onset, 0.2f);
    EXPECT_FLOAT_EQ (t.decay, 0.3f);
    EXPECT_FLOAT_EQ (t.pulseActivity, 0.4f);
    EXPECT_FLOAT_EQ (t.hfDecay, 0.5f);
    EXPECT_FALSE (t.authoredRelativeMacros);

    struct Case { float width, authoredWidth, ratio; };
    // The ratio is width over authored width, capped at 2: 1.0 / 0.25 = 4 becomes 2. A zero
    // authored width still gives 2 for a nonzero width and 0 for a zero width.
    const Case ratios[] { { 0.75f, 0.0f, 2.0f }, { 0.0f, 0.0f, 0.0f }, { 1.0f, 0.25f, 2.0f }, { 0.3f, 0.6f, 0.5f } };

    for (const auto& c : ratios)
    {
        SCOPED_TRACE (juce::String (c.width) + " over " + juce::String (c.authoredWidth));
        auto w = m;
        w.width = c.width;
        w.authoredWidth = c.authoredWidth;
        EXPECT_FLOAT_EQ (makeInstalledTrueStereoProfile (w).defaultWidthRatio, c.ratio);
        EXPECT_FLOAT_EQ (installedWidthRatio (c.width, c.authoredWidth), c.ratio);
    }

    auto zeroWidth = m;
    zeroWidth.authoredWidth = 0.0f;
    // A zero authored width is stored in the signature profile as 0.001.
    EXPECT_FLOAT_EQ (makeInstalledSignatureProfile (zeroWidth).authoredWidth, 0.001f);
}

//==============================================================================
/** One installed pack in a temporary folder, validated the way the catalog lists it. */
struct InstalledPack
{
    // Holds the temporary folder for the pack's lifetime, so the files outlive the tests that read
    // them.
    test::FixtureDirectory folder;
    juce::File directory;
    FenzoSpacePackManifest manifest;

    explicit InstalledPack (const test::PackSpec& spec)
    {
        // Packs are laid out under the space id, then the version folder 1.
        directory = test::writePackDirectory (spec, folder.getChildFile (spec.spaceId + "/1"));
        // Checks only the metadata, against the compiled content keys and default limits. Route
        // files are not decoded here; the renderer's prepare reads them.
        const auto result = FenzoSpacePackValidator::validateInstalledDirectory (directory, makeCompiledTrustedContentKeys(),
                                                                                 FenzoSpacePackLimits(),
                                                                                 FenzoSpacePackValidationDepth::metadataOnly);
        EXPECT_TRUE (result.isOk()) << result.message;

        // On a failed validation, the manifest stays default-constructed, and the EXPECT above
        // reports why.
        if (result.manifest.has_value())
            manifest = *result.manifest;
    }
};

TEST (InstalledSpaceRenderer, BuildsTheConvolutionOfEachTopology)
{
    for (const auto topology : { FenzoSpacePackTopology::monoToStereo, FenzoSpacePackTopology::trueStereo })
    {
        SCOPED_TRACE ((int) topology);
        test::PackSpec spec;
        spec.topology = topology;
        InstalledPack pack (spec);

        FenzoInstalledSpaceRenderer renderer;
        ASSERT_TRUE (renderer.prepare (48000.0, 256, pack.manifest, {}));
        // Exactly one convolution is built: a signature convolution for mono to stereo, or a
        // true-stereo one otherwise.
        EXPECT_EQ (renderer.getSignatureConvolution() != nullptr, topology == FenzoSpacePackTopology::monoToStereo);
        EXPECT_EQ (renderer.getTrueStereoConvolution() != nullptr, topology == FenzoSpacePackTopology::trueStereo);
        EXPECT_EQ (renderer.getManifest().manifestSha256, pack.manifest.manifestSha256);

        if (auto* trueStereo = renderer.getTrueStereoConvolution())
        {
            EXPECT_FLOAT_EQ (trueStereo->getProfile().decayCentreSeconds, pack.manifest.nominalTailSeconds);
            EXPECT_FLOAT_EQ (trueStereo->getProfile().wetGain, installedPackWetGain (pack.manifest));
        }
        else
        {
            EXPECT_FLOAT_EQ (renderer.getSignatureConvolution()->getProfile().authoredMidDecaySeconds,
                             pack.manifest.authoredMidDecaySeconds);
        }
    }
}

/** An installed renderer as the rest comparison plays it; its convolution rests or computes. */
struct InstalledRendererUnderTest
{
    // Borrowed, not owned: the renderer must outlive this adapter and must have been prepared
    // successfully, since the accessors below dereference one of the two convolutions.
    FenzoInstalledSpaceRenderer& renderer;

    // Prefers the signature convolution; true stereo is used only when none was built.
    FenzoLiveConvolution& convolution() const
    {
        if (auto* signature = renderer.getSignatureConvolution())
            return *signature;

        return *renderer.getTrueStereoConvolution();
    }

    // Lets the rest comparison read the convolution state wherever it takes a const
    // FenzoLiveConvolution&.
    operator const FenzoLiveConvolution&() const     { return convolution(); }

    void setRestsInSilence (bool shouldRest) const
    {
        if (auto* signature = renderer.getSignatureConvolution())
            signature->setRestsInSilence (shouldRest);
        else
            renderer.getTrueStereoConvolution()->setRestsInSilence (shouldRest);
    }

    bool isResting() const
    {
        if (auto* signature = renderer.getSignatureConvolution())
            return signature->isResting();

        return renderer.getTrueStereoConvolution()->isResting();
    }

    void setParameters (const FenzoSignatureParameters& macros) const   { renderer.setParameters (macros); }
    void reset() const                                                  { renderer.reset(); }

    void processBlock (const float* inL, const float* inR, float* outL, float* outR, int n) const
    {
        renderer.processBlock (inL, inR, outL, outR, n);
    }
};

// A pack of each topology rests in silence through the installed renderer, its macros moving and
// its response changing meanwhile, and gives bit for bit what computing through the silence gives.
TEST (InstalledSpaceRenderer, RestingThroughSilenceGivesTheOutputOfComputingThroughIt)
{
    using test::Stretch;
    // Builds macros from defaults with one change applied, wrapped for an event that sets
    // parameters.
    const auto with = [] (auto change) { FenzoSignatureParameters m; change (m); return std::optional { m }; };
    // Each pair is a length in samples and whether it carries sound or silence. The three silent
    // stretches give the resting renderer room to stop.
    const std::vector<std::pair<int, Stretch>> stretches { { 6000, Stretch::sound }, { 30000, Stretch::silence },
                                                           { 4001, Stretch::sound }, { 30000, Stretch::silence },
                                                           { 2000, Stretch::sound }, { 20000, Stretch::silence } };
    // Macro changes at samples 20000 and 50000 fall within silent stretches, so parameters move
    // while the convolution may be resting. The event at 80000 carries no macros.
    const std::vector<test::RestComparisonEvent<FenzoSignatureParameters>> events {
        { 20000, with ([] (auto& m) { m.width = 0.3f; m.motion = 0.5f; }) },
        { 50000, with ([] (auto& m) { m.decay = 0.8f; m.width = 0.6f; }) }, { 80000, {} } };

    for (const auto topology : { FenzoSpacePackTopology::monoToStereo, FenzoSpacePackTopology::trueStereo })
    {
        SCOPED_TRACE ((int) topology);
        test::PackSpec spec;
        spec.topology = topology;
        InstalledPack pack (spec);

        FenzoInstalledSpaceRenderer resting, computing;
        ASSERT_TRUE (resting.prepare (48000.0, 256, pack.manifest, {}));
        ASSERT_TRUE (computing.prepare (48000.0, 256, pack.manifest, {}));
        InstalledRendererUnderTest restingUnderTest { resting }, computingUnderTest { computing };

        const auto seen = test::compareRestingWithComputing (restingUnderTest, computingUnderTest, stretches, true, true,
                                                             256, true, events, 19);
        EXPECT_TRUE (seen.published);
        EXPECT_GT (seen.restedBlocks, 0);
        // The computing renderer must never rest, or the comparison would compare resting with
        // resting.
        EXPECT_EQ (seen.computingRestedBlocks, 0);
        EXPECT_EQ (seen.differingSamples, 0) << "first at sample " << seen.firstDiffering;
    }
}

TEST (InstalledSpaceRenderer, RefusesPacksThatNoLongerHold)
{
    struct Case
    {
        const char* name;
        FenzoSpacePackTopology topology;
        std::function<void (InstalledPack&)> damage;
    };

    // Each case builds a valid pack, then breaks one thing the renderer must notice at prepare.
    // These are a changed route file, a missing one, and a route count that does not match the
    // topology.
    const std::vector<Case> cases {
        { "route file modified after installation", FenzoSpacePackTopology::monoToStereo, [] (InstalledPack& p)
          {
              const auto file = p.directory.getChildFile (p.manifest.routes[0].path);
              juce::MemoryBlock bytes;
              file.loadFileAsData (bytes);
              // XOR with 0x55 always changes the last byte, so the file no longer matches its
              // recorded digest.
              static_cast<char*> (bytes.getData())[bytes.getSize() - 1] ^= 0x55;
              test::writeFixtureFile (file, bytes);
          } },
        { "route file missing", FenzoSpacePackTopology::trueStereo, [] (InstalledPack& p)
          { p.directory.getChildFile (p.manifest.routes[2].path).deleteFile(); } },
        { "true stereo with three routes", FenzoSpacePackTopology::trueStereo, [] (InstalledPack& p)
          { p.manifest.routes.pop_back(); } },
        { "mono to stereo with two routes", FenzoSpacePackTopology::monoToStereo, [] (InstalledPack& p)
          { p.manifest.routes.push_back (p.manifest.routes[0]); } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        test::PackSpec spec;
        spec.topology = c.topology;
        InstalledPack pack (spec);
        c.damage (pack);

        FenzoInstalledSpaceRenderer renderer;
        // A refused pack leaves the renderer with no convolution.
        EXPECT_FALSE (renderer.prepare (48000.0, 256, pack.manifest, {}));
        EXPECT_FALSE (renderer.hasConvolution());

        // The outputs start at 9.0, so a sample left unwritten by processBlock would fail the
        // checks below.
        std::vector<float> in (64, 0.5f), left (64, 9.0f), right (64, 9.0f);
        renderer.processBlock (in.data(), in.data(), left.data(), right.data(), 64);
        EXPECT_EQ (*std::max_element (left.begin(), left.end()), 0.0f);
        EXPECT_EQ (*std::max_element (right.begin(), right.end()), 0.0f);
    }
}

} // namespace
} // namespace rfenzo
