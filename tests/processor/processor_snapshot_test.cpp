/*
 * Tests what the processor's UI snapshot reports to the editor: the displayed, pending and target
 * spaces, transition progress, output levels, cut frequencies, response flags and display values.
 * Each test builds a ProcessorRig, sometimes prepares it and drives it with silent blocks through
 * settleOn, then compares getUiSnapshot fields against values resolved independently from the
 * response profiles or an installed pack's manifest. expectDisplay is the shared check of the five
 * display fields. settleOn is the loop that advances audio until a space shows with no change
 * running. The last test checks the update service's configuration and that one service is kept
 * per processor.
 */
#include "convolution/FenzoCapturedResponseEditing.h"
#include "convolution/FenzoInstalledConvolutionProfiles.h"
#include "engine/ResponseProfile.h"
#include "processor/FenzoPluginSpaces.h"
#include "tests/processor/InstalledPackHome.h"
#include "tests/processor/StateChunkFiles.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace rfenzo;
using namespace rfenzo::test;

namespace
{
constexpr double snapshotRate = 48000.0;
// settleOn plays eight blocks of this size per attempt: 2048 samples, about 43 ms at 48 kHz.
constexpr int snapshotBlockSize = 256;

using Snapshot = RFenzoAudioProcessor::UiSnapshot;

// EXPECT_FLOAT_EQ allows only a few units in the last place, so the snapshot must give the
// resolver's own numbers, not an approximation of them.
void expectDisplay (const Snapshot& snapshot, const ResponseDisplayValues& expected)
{
    EXPECT_FLOAT_EQ (snapshot.timeScale, expected.scaleMultiplier);
    EXPECT_FLOAT_EQ (snapshot.preDelayMs, expected.onsetMilliseconds);
    EXPECT_FLOAT_EQ (snapshot.decaySeconds, expected.midDecaySeconds);
    EXPECT_FLOAT_EQ (snapshot.density, expected.density);
    EXPECT_FLOAT_EQ (snapshot.hfDecay, expected.highFrequencyDecayFactor);
}

/** Plays silence until the snapshot shows the space settled: no change running or pending. */
bool settleOn (ProcessorRig& rig, FenzoPluginSpace space)
{
    // Each retry plays more silence, so a change that needs audio to advance, such as a crossfade
    // or a hand-off, gets it. Reading the snapshot alone would never see it finish.
    return eventually ([&]
    {
        rig.processSilence (snapshotBlockSize * 8, snapshotBlockSize);
        const auto snapshot = rig->getUiSnapshot();
        // Requiring neither transitioning nor pending as well means a request queued behind the
        // displayed space must also be finished.
        return snapshot.displayedSpace == space && ! snapshot.transitioning && ! snapshot.pending;
    });
}
} // namespace

TEST (ProcessorUiSnapshot, BeforeTheFirstPreparationShowsTheCathedralAtRest)
{
    ProcessorRig rig;
    // Non-default macros, so the display check below shows the snapshot reads the live parameters
    // even before preparation.
    rig.setParameter ("RFENZO_SCALE", 0.8f);
    rig.setParameter ("RFENZO_DISTANCE", 0.3f);

    const auto snapshot = rig->getUiSnapshot();
    EXPECT_EQ (snapshot.displayedSpace, pluginspace::cathedral);
    EXPECT_EQ (snapshot.pendingSpace, pluginspace::cathedral);
    EXPECT_EQ (snapshot.targetSpace, pluginspace::cathedral);
    EXPECT_EQ (snapshot.transitionProgress, 0.0f);
    EXPECT_EQ (snapshot.outputLevelLeft, 0.0f);
    EXPECT_EQ (snapshot.outputLevelRight, 0.0f);
    EXPECT_FALSE (snapshot.transitioning || snapshot.pending || snapshot.irResponse || snapshot.tailResponse);
    EXPECT_FALSE (snapshot.downloadRequired || snapshot.bypassed || snapshot.canUndo || snapshot.canRedo);
    // The expected values are resolved from the cathedral profile with these parameters, so scale
    // 0.8 and distance 0.3 flow into timeScale and preDelayMs.
    expectDisplay (snapshot, resolveResponseDisplay (getResponseProfile (FenzoResponseSpace::cathedral), rig->readParameters()));
}

TEST (ProcessorUiSnapshot, CutFrequenciesFollowTheControlsAndReadZeroWhenOff)
{
    struct Case { float lowCut, highCut, lowHz, highHz; };
    // Low cut maps to 20 * 50^v Hz and high cut to 1000 * 20^v Hz. Low cut 0 and high cut 1 are
    // off and read 0. Example: 0.5 gives 20 * 7.07 = 141.4 Hz and 1000 * 4.47 = 4472 Hz. Both far
    // ends give 1000 Hz. The 0.001 and 0.999 case shows that off holds only at the exact ends.
    const Case cases[] {
        { 0.0f, 1.0f, 0.0f, 0.0f },                                      // both off
        { 1.0f, 0.0f, 1000.0f, 1000.0f },                                // both at their far end
        { 0.5f, 0.5f, 20.0f * std::sqrt (50.0f), 1000.0f * std::sqrt (20.0f) },
        { 0.001f, 0.999f, 20.0f * std::pow (50.0f, 0.001f), 1000.0f * std::pow (20.0f, 0.999f) },
    };

    ProcessorRig rig;

    for (const auto& c : cases)
    {
        rig.setParameter ("RFENZO_LOW_CUT", c.lowCut);
        rig.setParameter ("RFENZO_HIGH_CUT", c.highCut);
        const auto snapshot = rig->getUiSnapshot();
        // The tolerance is relative (1e-4 of the target), so for an off cut it is zero and the
        // snapshot must read exactly 0.
        EXPECT_NEAR (snapshot.lowCutHz, c.lowHz, c.lowHz * 1.0e-4f) << c.lowCut;
        EXPECT_NEAR (snapshot.highCutHz, c.highHz, c.highHz * 1.0e-4f) << c.highCut;
    }
}

TEST (ProcessorUiSnapshot, ACrossfadeToThePlateShowsTheAlgorithmicSpaceUntilTheCapturedGainHasRisen)
{
    ProcessorRig rig;
    // Requested before preparation, so playback starts on space 3 rather than on a change from the
    // cathedral.
    rig->requestSpace (3);
    rig->prepareToPlay (snapshotRate, snapshotBlockSize);
    ASSERT_TRUE (settleOn (rig, 3));

    // Tails off, so the change is a crossfade that is driven by the captured-kind gain.
    rig->preserveTails = false;
    rig->selectSpaceFromUi (pluginspace::plate);
    // The pending space and the IR flag update at once, before any audio has run.
    EXPECT_EQ (rig->getUiSnapshot().pendingSpace, pluginspace::plate);
    EXPECT_TRUE (rig->getUiSnapshot().irResponse);

    const auto& capturedGain = rig->getKindRouter().getCapturedKindGain();
    int rampBlocks = 0;
    auto lastProgress = 0.0f;

    // The block cap bounds the loop if the gain never stops smoothing.
    for (int block = 0; block < 2000; ++block)
    {
        rig.processSilence (snapshotBlockSize, snapshotBlockSize);
        const auto snapshot = rig->getUiSnapshot();

        // Checked after the block, so the block on which the ramp ends is not counted and its
        // snapshot is not asserted.
        if (! capturedGain.isSmoothing())
            break;

        ++rampBlocks;
        ASSERT_EQ (snapshot.displayedSpace, 3) << block;
        ASSERT_TRUE (snapshot.transitioning) << block;
        // Progress is exactly the captured gain's current value and must rise strictly on every
        // block. Meanwhile the old space stays displayed.
        ASSERT_FLOAT_EQ (snapshot.transitionProgress, capturedGain.getCurrentValue()) << block;
        ASSERT_GT (snapshot.transitionProgress, lastProgress) << block;
        lastProgress = snapshot.transitionProgress;
    }

    // More than ten blocks of 256 means the ramp lasted over 2560 samples. A gain that jumped
    // would fail here.
    EXPECT_GT (rampBlocks, 10) << "a crossfade of about half a second";
    ASSERT_TRUE (settleOn (rig, pluginspace::plate));

    const auto snapshot = rig->getUiSnapshot();
    EXPECT_EQ (snapshot.transitionProgress, 1.0f);
    EXPECT_TRUE (snapshot.tailResponse) << "the plate is a true-stereo space";
    EXPECT_TRUE (snapshot.irResponse && snapshot.irEditsEnabled);
}

TEST (ProcessorUiSnapshot, EachKindOfSpaceShowsItsOwnDisplayValues)
{
    ScopedHome home;
    home.install (hallPack());
    ProcessorRig rig;
    // Waits until the hall pack's space is visible to the rig as the first installed space, at
    // plugin index 6.
    ASSERT_TRUE (waitForInstalledSpaces (rig, 1));
    rig->prepareToPlay (snapshotRate, snapshotBlockSize);

    const auto* hall = rig->installedManifestForPluginIndex (6);
    ASSERT_NE (hall, nullptr);

    struct Case { FenzoPluginSpace space; bool tailResponse, irResponse; };
    // Algorithmic space 2 has neither flag, the abandoned building only the IR flag, and the plate
    // both. The installed hall's tail flag follows its manifest's time-metric label.
    const Case cases[] { { 2, false, false }, { pluginspace::abandonedBuilding, false, true },
                         { pluginspace::plate, true, true }, { 6, hall->timeMetricLabel.equalsIgnoreCase ("TAIL"), true } };

    for (const auto& c : cases)
    {
        rig->selectSpaceFromUi (c.space);
        // Decay is moved after each selection, so the settled snapshot must still give a finite,
        // positive decay for a non-authored value.
        rig.setParameter ("RFENZO_DECAY", 0.3f);
        ASSERT_TRUE (settleOn (rig, c.space)) << c.space;

        const auto snapshot = rig->getUiSnapshot();
        EXPECT_EQ (snapshot.tailResponse, c.tailResponse) << c.space;
        EXPECT_EQ (snapshot.irResponse, c.irResponse) << c.space;

        // An algorithmic space at rest reports its hand-off's progress, 0 while no change runs.
        EXPECT_EQ (snapshot.transitionProgress, pluginspace::isAlgorithmic (c.space) ? 0.0f : 1.0f) << c.space;
        EXPECT_TRUE (snapshot.canUndo) << c.space;
        EXPECT_TRUE (std::isfinite (snapshot.decaySeconds) && snapshot.decaySeconds > 0.0f) << c.space;
    }

    // The installed space's values come from its own pack's profile.
    expectDisplay (rig->getUiSnapshot(), resolveSignatureDisplay (rig->readSignatureParameters(), makeInstalledSignatureProfile (*hall)));
    // The last case left the installed hall displayed, so this and the display values above come
    // from its manifest.
    EXPECT_EQ (rig->getUiSnapshot().irEditsEnabled, hall->irEditsEnabled);
}

TEST (ProcessorUiSnapshot, ARestoredStateWaitingForItsPackShowsOnlyPlainValues)
{
    ProcessorRig rig;
    rig->prepareToPlay (snapshotRate, snapshotBlockSize);
    // The waiting tree names an installed space that this home lacks, so no profile can be
    // resolved.
    restoreState (rig, chunkOfTree (waitingStateTree()));
    ASSERT_TRUE (rig->isDownloadRequired());

    rig.setParameter ("RFENZO_DISTANCE", 0.25f);
    rig.setParameter ("RFENZO_DENSITY", 0.4f);
    rig.processSilence (snapshotBlockSize * 4, snapshotBlockSize);

    const auto snapshot = rig->getUiSnapshot();
    EXPECT_TRUE (snapshot.downloadRequired);
    // With no profile, the values that come from one read 0, while pre-delay and density still
    // follow their controls.
    EXPECT_EQ (snapshot.timeScale, 0.0f);
    EXPECT_EQ (snapshot.decaySeconds, 0.0f);
    EXPECT_EQ (snapshot.hfDecay, 0.0f);
    // Pre-delay is distance times 120 ms: 0.25 gives 30 ms.
    EXPECT_NEAR (snapshot.preDelayMs, rig.getParameter ("RFENZO_DISTANCE") * 120.0f, 1.0e-4f);
    EXPECT_NEAR (snapshot.density, rig.getParameter ("RFENZO_DENSITY"), 1.0e-6f);
    EXPECT_TRUE (snapshot.irResponse && snapshot.irEditsEnabled);
    EXPECT_FALSE (snapshot.tailResponse);
}

TEST (ProcessorUpdateService, IsMadeOnceWithThisBuildsConfigurationAndTheHostWrappersFormat)
{
    // As the VST3 wrapper makes its processor.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    // The wrapper type is read when the processor is made, so it is set just before, and it is
    // reset so the next rig sees no wrapper.
    ProcessorRig vst3;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    auto& service = vst3->getUpdateService();
    // A second call returns the same object, so the service is made once.
    EXPECT_EQ (&vst3->getUpdateService(), &service);

    const auto& config = service.getConfig();
    EXPECT_EQ (config.product, "rfenzo");
    EXPECT_EQ (config.versionLabel, "1.1.5 Beta");
    EXPECT_EQ (config.client.sequence, 1);
    EXPECT_EQ (config.client.architecture, "x86_64");
    EXPECT_EQ (config.client.format, "VST3");
    EXPECT_TRUE (config.includeBetaByDefault && config.checksEnabled && config.isRunnable());
    // Making the service starts no check; hasStarted stays false until something starts it.
    EXPECT_FALSE (service.hasStarted()) << "nothing is checked until an editor shows the indicator";

    // Any wrapper the feed has no name for.
    ProcessorRig unnamed;
    // With the wrapper type undefined, the client format is an empty string.
    EXPECT_EQ (unnamed->getUpdateService().getConfig().client.format, "");
}
