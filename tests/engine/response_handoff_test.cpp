/*
 * Tests FenzoResponseSlotHandoff, which swaps one response space for another while audio plays. A
 * request builds the new engine into a slot that is not in use and publishes it; the audio thread
 * adopts it only at a block boundary, then either crossfades old and new over half a second or, in
 * natural mode, fades the new space in over 20 ms while the old tail rings until it falls silent
 * or is cut short. The slot states seen here go from free through published, active and outgoing
 * to retired, and a retired slot is reclaimed before the worker's next build. Epochs and an
 * expected space decide whether a publication is adopted, dropped or left waiting; HandoffRig
 * bundles the handoff, its parameters and the desired epoch.
 */
#include "engine/FenzoResponseSlotHandoff.h"
#include "tests/engine/handoff_test_rig.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace rfenzo::test
{
namespace
{

using SlotState = FenzoResponseSlotHandoff::SlotState;
using StageResult = FenzoResponseSlotHandoff::StageResult;
// Short aliases for the four spaces the tests switch between.
constexpr auto handoffCathedral = FenzoResponseSpace::cathedral;
constexpr auto handoffStudioRoom = FenzoResponseSpace::studioRoom;
constexpr auto handoffStair = FenzoResponseSpace::concreteStair;
constexpr auto handoffChamber = FenzoResponseSpace::chamber;

//==============================================================================
TEST (ResponseHandoff, PrepareRefusesWhatTheEnginesCannotRender)
{
    struct Case { double rate; std::uint64_t block; bool ok; };
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    // 192,000 Hz is accepted and 192,001 refused, as are zero, negative and NaN rates and a zero
    // block; configureInitial then succeeds exactly when prepare did.
    for (const auto& c : { Case { 48000.0, 512, true },   Case { 192000.0, 64, true },
                           Case { 0.0, 512, false },      Case { -48000.0, 512, false },
                           Case { nan, 512, false },      Case { 192001.0, 512, false },
                           Case { 48000.0, 0, false } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.block << " samples");
        HandoffRig rig;
        rig.rate = c.rate;
        rig.block = c.block;

        EXPECT_EQ (rig.handoff->prepare (c.rate, c.block), c.ok);
        EXPECT_EQ (rig.handoff->configureInitial (handoffCathedral, rig.parameters), c.ok);
        EXPECT_EQ (rig.handoff->isConfigured(), c.ok);
    }
}

TEST (ResponseHandoff, LeavesBuffersAloneUntilConfiguredAndWithoutALeftBuffer)
{
    HandoffRig rig;
    auto input = burstThenSilence (rig.block, rig.block, false);
    auto buffer = input;

    // Before prepare the buffers pass through untouched, unlike a lone engine that writes zeros
    // once prepared.
    rig.handoff->processBlock (buffer.leftAt (0), buffer.rightAt (0), rig.block);
    EXPECT_EQ (buffer.left, input.left);

    ASSERT_TRUE (rig.handoff->prepare (rig.rate, rig.block));
    rig.handoff->processBlock (buffer.leftAt (0), buffer.rightAt (0), rig.block);
    EXPECT_EQ (buffer.left, input.left) << "prepared but not configured";
    // Requests are refused until configureInitial has succeeded.
    EXPECT_EQ (rig.request (handoffChamber), StageResult::notAccepting);

    ASSERT_TRUE (rig.handoff->configureInitial (handoffCathedral, rig.parameters));
    // With a null left buffer the right buffer is also left as it was.
    rig.handoff->processBlock (nullptr, buffer.rightAt (0), rig.block);
    EXPECT_EQ (buffer.right, input.right) << "null left buffer";

    rig.handoff->stopPublication();
    // Once publication has stopped, configureInitial and new requests are both refused.
    EXPECT_FALSE (rig.handoff->configureInitial (handoffCathedral, rig.parameters)) << "publication stopped";
    EXPECT_EQ (rig.request (handoffChamber), StageResult::notAccepting);
}

//==============================================================================
struct CrossfadeCase
{
    double rate;
    // The crossfade length in samples, half the rate: 24,000 at 48 kHz and 22,050 at 44.1 kHz.
    std::uint64_t expectedLength;
};

// Names each parameter by its rate in test output.
void PrintTo (const CrossfadeCase& c, std::ostream* os)  { *os << c.rate << " Hz"; }

class HandoffCrossfadeTiming : public ::testing::TestWithParam<CrossfadeCase> {};

TEST_P (HandoffCrossfadeTiming, LastsHalfASecondToTheSample)
{
    HandoffRig rig;
    rig.rate = GetParam().rate;
    rig.block = 500;
    const auto length = GetParam().expectedLength;
    ASSERT_TRUE (rig.start (handoffCathedral));
    EXPECT_EQ (rig.handoff->getCrossfadeSamples(), length);

    auto audio = burstThenSilence (length + 1000, 2000, false);
    ASSERT_EQ (rig.request (handoffChamber), StageResult::published);
    // Publishing alone starts nothing; progress stays at 0 until a block boundary adopts the new
    // space.
    EXPECT_EQ (rig.handoff->getTransitionProgress(), 0.0f);

    // The change starts at the block boundary; half of it is a whole number of samples here.
    rig.render (audio, 0, length / 2);
    EXPECT_TRUE (rig.handoff->isTransitioning());
    // After length / 2 samples, 12,000 at 48 kHz, progress is exactly one half.
    EXPECT_FLOAT_EQ (rig.handoff->getTransitionProgress(), 0.5f);

    // Stops one sample short of the end, so the single-sample block below is the one that closes
    // the crossfade and returns progress to 0.
    rig.render (audio, length / 2, length / 2 - 1);
    EXPECT_TRUE (rig.handoff->isTransitioning()) << "one sample short of the end";

    rig.handoff->processBlock (audio.leftAt (length - 1), audio.rightAt (length - 1), 1, std::nullopt, &rig.desiredEpoch);
    EXPECT_FALSE (rig.handoff->isTransitioning());
    EXPECT_EQ (rig.handoff->getTransitionProgress(), 0.0f);
    EXPECT_EQ (rig.handoff->getActiveSpace(), handoffChamber);
    // Closing the crossfade retires slot 0 but does not free it.
    EXPECT_EQ (rig.handoff->getSlotState (0), SlotState::retired) << "the cathedral's slot waits for the worker";
}

INSTANTIATE_TEST_SUITE_P (Rates, HandoffCrossfadeTiming,
                          ::testing::Values (CrossfadeCase { 48000.0, 24000 }, CrossfadeCase { 44100.0, 22050 }));

//==============================================================================
TEST (ResponseHandoff, CrossfadeMixesOldTailAndNewSpaceWithEqualPower)
{
    for (const auto mono : { false, true })
    {
        SCOPED_TRACE (mono ? "mono" : "stereo");
        HandoffRig rig;
        rig.block = 256;
        // 1024 is four 256-sample blocks, so the change lands on a block boundary.
        const std::size_t changeAt = 1024;
        ASSERT_TRUE (rig.start (handoffCathedral));

        // The burst spans the change, so both engines sound during the crossfade.
        const auto input = burstThenSilence (30000, 6000, mono);
        auto heard = input;
        rig.render (heard, 0, changeAt);
        ASSERT_EQ (rig.request (handoffChamber), StageResult::published);
        rig.render (heard, changeAt, heard.left.size() - changeAt);

        // referenceCrossfade builds the expected mix on its own, against which the heard output
        // must agree within 2e-6.
        const auto expected = referenceCrossfade (input, rig.rate, rig.block, changeAt, handoffCathedral, handoffChamber);
        // Guards against a pass on silence: the crossfade window must actually carry sound.
        ASSERT_GT (peakMagnitude (expected.left, changeAt, changeAt + 24000), 1.0e-3f);
        EXPECT_LT (maxAbsDifference (heard.left, expected.left, 0, heard.left.size()), 2.0e-6f);

        // In mono only the left buffer carries output, so only it is compared.
        if (! mono)
        {
            EXPECT_LT (maxAbsDifference (heard.right, expected.right, 0, heard.right.size()), 2.0e-6f);
        }
    }
}

//==============================================================================
TEST (ResponseHandoff, NaturalChangeFadesTheNewSpaceInOver20msAndEndsASilentTailAfterOneSecond)
{
    HandoffRig rig;
    rig.block = 480;
    // The chamber at its nearest distance answers within 3 ms, well inside the 20 ms fade-in.
    rig.parameters.distance = 0.0f;
    rig.parameters.authoredRelativeMacros = true;
    ASSERT_TRUE (rig.start (handoffCathedral));   // never fed anything: its tail is silent throughout
    // Set after start, so natural mode applies to the next change.
    rig.handoff->setNaturalTransition (true);

    const std::size_t length = 52000;
    const auto input = burstThenSilence (length, 3000, false);
    auto heard = input;

    ASSERT_EQ (rig.request (handoffChamber), StageResult::published);
    rig.render (heard, 0, rig.block);
    EXPECT_TRUE (rig.handoff->isTransitionNatural());
    // One 480-sample block is half of the 960-sample, 20 ms fade-in.
    EXPECT_FLOAT_EQ (rig.handoff->getTransitionProgress(), 0.5f);
    // The tail envelope allows at most 1,440,000 samples, 30 s at 48 kHz, and watches for silence.
    EXPECT_EQ (rig.handoff->getTailEnvelope().getMaxSamples(), 1'440'000u) << "30 s at most";
    EXPECT_TRUE (rig.handoff->getTailEnvelope().detectsSilence());

    // 49,920 samples are 104 blocks of 480; progress stays at 1 while the old tail is still open.
    rig.render (heard, rig.block, 49920 - rig.block);
    EXPECT_TRUE (rig.handoff->isTransitioning()) << "fade of the silent tail starts on sample 48000";
    EXPECT_EQ (rig.handoff->getTransitionProgress(), 1.0f);

    // The fade ends inside the block that holds sample 50,399, and the transition with it.
    rig.render (heard, 49920, rig.block);
    EXPECT_FALSE (rig.handoff->isTransitioning());
    EXPECT_EQ (rig.handoff->getSlotState (0), SlotState::retired);
    rig.render (heard, 50400, length - 50400);

    // The old engine only ever rendered zeros, so what is heard is the new space under its fade-in.
    auto expected = input;
    // The reference is a lone chamber engine with the same parameters, rendered in the same blocks
    // under flush-to-zero.
    auto engine = builtEngine (handoffChamber, rig.rate, rig.block, rig.parameters);
    {
        const ScopedFlushToZero noDenormals;
        for (std::size_t start = 0; start < length; start += rig.block)
            engine->processBlock (expected.leftAt (start), expected.rightAt (start), std::min<std::size_t> (rig.block, length - start));
    }

    // The reference must already sound within the first 960 samples, so the fade-in check cannot
    // pass on zeros alone.
    ASSERT_GT (peakMagnitude (expected.left, 0, 960), 1.0e-4f);
    for (std::size_t i = 0; i < length; ++i)
    {
        // A linear ramp of i / 960, so sample 240 is heard at a quarter of the reference.
        const auto fadeIn = std::min (static_cast<float> (i) / 960.0f, 1.0f);
        ASSERT_NEAR (heard.left[i], fadeIn * expected.left[i], 1.0e-6f) << "sample " << i;
        ASSERT_NEAR (heard.right[i], fadeIn * expected.right[i], 1.0e-6f) << "sample " << i;
    }
}

TEST (ResponseHandoff, RingingTailIsShortenedByANewerSpaceOrBySwitchingNaturalOff)
{
    // fadeLimit is the most samples the ringing tail may still take to close.
    struct Case { const char* name; bool newerSpace; std::uint64_t fadeLimit; };

    for (const auto& c : { Case { "newer space", true, 960 }, Case { "natural switched off", false, 2400 } })
    {
        SCOPED_TRACE (c.name);
        HandoffRig rig;
        rig.block = 480;
        ASSERT_TRUE (rig.start (handoffCathedral));
        rig.handoff->setNaturalTransition (true);

        auto audio = burstThenSilence (48000, 9600, false);
        rig.render (audio, 0, 9600);   // the cathedral rings for seconds after this
        ASSERT_EQ (rig.request (handoffChamber), StageResult::published);
        rig.render (audio, 9600, 4800);
        // After 4,800 more samples the cathedral still rings and has not begun to fade.
        ASSERT_TRUE (rig.handoff->isTailActive());
        ASSERT_FALSE (rig.handoff->getTailEnvelope().isFading());

        if (c.newerSpace)
        {
            // A newer request cuts the tail to 960 samples, so one 480-sample block later 480
            // remain; switching natural off instead starts a 2,400-sample fade at once.
            ASSERT_EQ (rig.request (handoffStair), StageResult::published);
            EXPECT_TRUE (rig.handoff->hasPendingSpace());
            rig.render (audio, 14400, rig.block);
            EXPECT_EQ (rig.handoff->getTailEnvelope().getFadeSamplesRemaining(), c.fadeLimit - rig.block);
        }
        else
        {
            rig.handoff->setNaturalTransition (false);
            EXPECT_EQ (rig.handoff->getTailEnvelope().getFadeSamplesRemaining(), c.fadeLimit);
        }

        // The tail must close within fadeLimit samples of rendering.
        const auto closedAfter = rig.renderUntilIdle (48000);
        EXPECT_LE (closedAfter, c.fadeLimit);
        EXPECT_EQ (rig.handoff->getActiveSpace(), handoffChamber);

        AudioBuffer oneBlock { std::vector<float> (rig.block), std::vector<float> (rig.block) };
        rig.render (oneBlock, 0, rig.block);
        // A waiting newer space is adopted at the first block boundary after the tail closes.
        EXPECT_EQ (rig.handoff->getActiveSpace(), c.newerSpace ? handoffStair : handoffChamber);
        EXPECT_EQ (rig.handoff->isTransitioning(), c.newerSpace) << "the newer space follows at the next boundary";
    }
}

TEST (ResponseHandoff, PublicationDuringACrossfadeWaitsForItToClose)
{
    HandoffRig rig;
    rig.block = 500;
    ASSERT_TRUE (rig.start (handoffCathedral));
    auto audio = burstThenSilence (26000, 1000, false);

    ASSERT_EQ (rig.request (handoffChamber), StageResult::published);
    rig.render (audio, 0, 1000);
    ASSERT_EQ (rig.request (handoffStair), StageResult::published);

    // 24,000 samples close the crossfade inside the last block; the stair waits for the next one.
    rig.render (audio, 1000, 23000);
    EXPECT_FALSE (rig.handoff->isTransitioning());
    EXPECT_EQ (rig.handoff->getActiveSpace(), handoffChamber);
    EXPECT_TRUE (rig.handoff->hasPendingSpace());
    EXPECT_EQ (rig.handoff->getPendingSpace(), handoffStair);

    // The next block boundary adopts the stair and starts its crossfade.
    rig.render (audio, 24000, 500);
    EXPECT_TRUE (rig.handoff->isTransitioning());
    EXPECT_EQ (rig.handoff->getActiveSpace(), handoffStair);
    EXPECT_FALSE (rig.handoff->hasPendingSpace());
}

//==============================================================================
TEST (ResponseHandoff, LatestRequestRebuildsTheUnadoptedSlot)
{
    HandoffRig rig;
    ASSERT_TRUE (rig.start (handoffCathedral));

    ASSERT_EQ (rig.request (handoffChamber), StageResult::published);   // slot 0 is heard, so 1 is built
    EXPECT_EQ (rig.handoff->getSlotState (1), SlotState::published);
    const auto firstGeneration = rig.handoff->getSlotGeneration (1);

    ASSERT_EQ (rig.request (handoffStudioRoom), StageResult::published);
    EXPECT_EQ (rig.handoff->getSlotState (1), SlotState::published);
    // A second request while slot 1 is unadopted rebuilds that same slot, raising its generation
    // by one and leaving slot 2 free.
    EXPECT_EQ (rig.handoff->getSlotGeneration (1), firstGeneration + 1);
    EXPECT_EQ (rig.handoff->getSlotState (2), SlotState::free) << "no second slot was used";
    EXPECT_EQ (rig.handoff->getPendingSpace(), handoffStudioRoom);

    auto audio = burstThenSilence (rig.block, 0, false);
    rig.render (audio, 0, rig.block);
    EXPECT_EQ (rig.handoff->getActiveSlot(), 1u);
    EXPECT_EQ (rig.handoff->getActiveSpace(), handoffStudioRoom);
}

struct AdoptionCase
{
    const char* name;
    // Whether adoption checks the desired epoch at all.
    bool withEpoch;
    std::int64_t desiredMinusStaged;            // desired epoch relative to the publication's
    // The space the caller expects to adopt, or none for any space.
    std::optional<FenzoResponseSpace> expected;
    const char* outcome;                        // "adopted", "dropped" or "waits"
};

void PrintTo (const AdoptionCase& c, std::ostream* os)  { *os << c.name; }

class HandoffAdoption : public ::testing::TestWithParam<AdoptionCase> {};

TEST_P (HandoffAdoption, FollowsTheEpochThenTheExpectedSpace)
{
    const auto& c = GetParam();
    HandoffRig rig;
    ASSERT_TRUE (rig.start (handoffCathedral));
    ASSERT_EQ (rig.request (handoffChamber), StageResult::published);
    const auto slot = std::size_t { 1 };

    // Sets the desired epoch relative to the publication's; a difference of 1 makes the desired
    // epoch newer, so the staged build is stale and dropped.
    rig.desiredEpoch.store (static_cast<std::uint64_t> (static_cast<std::int64_t> (rig.lastEpoch) + c.desiredMinusStaged));
    // Calls the block-boundary step directly, without rendering.
    const auto adopted = rig.handoff->consumePublishedAtBlockBoundary (c.expected, c.withEpoch ? &rig.desiredEpoch : nullptr);
    const std::string outcome = c.outcome;

    EXPECT_EQ (adopted, outcome == "adopted");
    EXPECT_EQ (rig.handoff->getActiveSpace(), adopted ? handoffChamber : handoffCathedral);
    EXPECT_EQ (rig.handoff->hasPendingSpace(), outcome == "waits");
    // A dropped publication gives its slot back as free; a waiting one stays published.
    EXPECT_EQ (rig.handoff->getSlotState (slot), outcome == "adopted" ? SlotState::active
                                                : outcome == "waits"  ? SlotState::published
                                                                      : SlotState::free);
}

// With an epoch, equal epochs adopt, a newer desired epoch drops and an older one waits, and a
// space mismatch waits even at the current epoch; without one, a matching or absent expectation
// adopts and a mismatch drops.
INSTANTIATE_TEST_SUITE_P (Cases, HandoffAdoption, ::testing::Values (
    AdoptionCase { "currentEpoch",             true,  0,  std::nullopt, "adopted" },
    AdoptionCase { "olderThanDesired",         true,  1,  std::nullopt, "dropped" },
    AdoptionCase { "newerThanDesired",         true,  -1, std::nullopt, "waits" },
    AdoptionCase { "currentEpochOtherSpace",   true,  0,  handoffStair,        "waits" },
    AdoptionCase { "noEpochExpectedSpace",     false, 5,  handoffChamber,      "adopted" },
    AdoptionCase { "noEpochOtherSpace",        false, 0,  handoffStair,        "dropped" },
    AdoptionCase { "noEpochNoExpectation",     false, 5,  std::nullopt, "adopted" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (ResponseHandoff, BuildOvertakenOrStoppedPublishesNothing)
{
    HandoffRig rig;
    ASSERT_TRUE (rig.start (handoffCathedral));

    rig.desiredEpoch.store (9);
    // A build staged for epoch 8 while 9 is desired is overtaken, and no slot is touched.
    EXPECT_EQ (rig.handoff->workerStageSpace (handoffChamber, rig.parameters, 8, &rig.desiredEpoch), StageResult::overtaken);
    EXPECT_FALSE (rig.handoff->hasPendingSpace());
    for (std::size_t slot = 1; slot < 3; ++slot)
        EXPECT_EQ (rig.handoff->getSlotState (slot), SlotState::free);

    ASSERT_EQ (rig.request (handoffChamber), StageResult::published);
    rig.handoff->stopPublication();
    EXPECT_FALSE (rig.handoff->hasPendingSpace()) << "stopping withdraws the offer";
    // Stopping withdraws the published chamber and refuses further requests, and reclaiming
    // reports false.
    EXPECT_EQ (rig.request (handoffStair), StageResult::notAccepting);
    EXPECT_FALSE (rig.handoff->workerReclaimRetired());

    auto audio = burstThenSilence (rig.block, 0, false);
    rig.render (audio, 0, rig.block);
    // With the chamber withdrawn, the cathedral keeps playing and no transition starts.
    EXPECT_EQ (rig.handoff->getActiveSpace(), handoffCathedral);
    EXPECT_FALSE (rig.handoff->isTransitioning());
}

TEST (ResponseHandoff, RetiredSlotsReturnToTheWorkerBeforeItsNextBuild)
{
    HandoffRig rig;
    rig.block = 500;
    ASSERT_TRUE (rig.start (handoffCathedral));
    AudioBuffer audio { std::vector<float> (25000), std::vector<float> (25000) };

    ASSERT_EQ (rig.request (handoffChamber), StageResult::published);   // slot 1
    rig.render (audio, 0, 500);
    ASSERT_EQ (rig.request (handoffStair), StageResult::published);     // slot 2, waits for the crossfade
    rig.render (audio, 500, 24000);                               // closes: slot 0 retired
    rig.render (audio, 24500, 500);                               // adopts slot 2: slot 1 outgoing

    EXPECT_EQ (rig.handoff->getSlotState (0), SlotState::retired);
    EXPECT_EQ (rig.handoff->getSlotState (1), SlotState::outgoing);
    EXPECT_EQ (rig.handoff->getSlotState (2), SlotState::active);
    // With the slots retired, outgoing and active, findWorkerSlot has no slot to offer.
    EXPECT_EQ (rig.handoff->findWorkerSlot(), FenzoResponseSlotHandoff::noSlot) << "every slot is owned";

    // The request reclaims retired slot 0 and builds into it, leaving nothing for a later reclaim.
    ASSERT_EQ (rig.request (handoffStudioRoom), StageResult::published) << "the build frees the retired slot first";
    EXPECT_EQ (rig.handoff->getSlotState (0), SlotState::published);
    EXPECT_FALSE (rig.handoff->workerReclaimRetired());
}

TEST (ResponseHandoff, DiscardAndResetWithdrawPendingWorkAndEndTheTransition)
{
    HandoffRig rig;
    ASSERT_TRUE (rig.start (handoffCathedral));
    auto audio = burstThenSilence (4 * rig.block, 2 * rig.block, false);

    ASSERT_EQ (rig.request (handoffChamber), StageResult::published);
    // Discarding returns the published slot to free.
    rig.handoff->discardPendingPublication();
    EXPECT_FALSE (rig.handoff->hasPendingSpace());
    EXPECT_EQ (rig.handoff->getSlotState (1), SlotState::free);

    ASSERT_EQ (rig.request (handoffChamber), StageResult::published);
    rig.render (audio, 0, 2 * rig.block);
    ASSERT_TRUE (rig.handoff->isTransitioning());
    ASSERT_EQ (rig.request (handoffStair), StageResult::published);

    // Reset ends the crossfade at once: the chamber stays active, the cathedral's slot is retired
    // and the waiting stair's slot is freed.
    rig.handoff->reset();
    EXPECT_FALSE (rig.handoff->isTransitioning());
    EXPECT_EQ (rig.handoff->getTransitionProgress(), 0.0f);
    EXPECT_FALSE (rig.handoff->hasPendingSpace()) << "the stair was withdrawn";
    EXPECT_EQ (rig.handoff->getActiveSpace(), handoffChamber);
    EXPECT_EQ (rig.handoff->getSlotState (0), SlotState::retired);
    EXPECT_EQ (rig.handoff->getSlotState (2), SlotState::free);

    // Silence in, silence out: the reset cleared the chamber's ringing.
    AudioBuffer silence { std::vector<float> (rig.block), std::vector<float> (rig.block) };
    rig.render (silence, 0, rig.block);
    EXPECT_EQ (peakMagnitude (silence.left, 0, rig.block), 0.0f);
}

TEST (ResponseHandoff, StoredParametersWaitForTheNextAdoption)
{
    HandoffRig rig;
    ASSERT_TRUE (rig.start (handoffCathedral));
    // The engine in slot 0, the one heard now.
    const auto* heard = rig.handoff->getRendererAddress (0);
    const auto decayBefore = heard->getMacro (ResponseMacro::decay);

    auto changed = rig.parameters;
    changed.decay = 0.95f;
    // Stored values do not reach the playing engine; the chamber below is built with the rig's
    // parameters, yet once adopted its decay matches an engine built with the changed values.
    rig.handoff->storeParameters (changed);
    EXPECT_EQ (heard->getMacro (ResponseMacro::decay), decayBefore);

    ASSERT_EQ (rig.request (handoffChamber), StageResult::published);   // built with the rig's own macros
    auto audio = burstThenSilence (rig.block, 0, false);
    rig.render (audio, 0, rig.block);
    const auto* adopted = rig.handoff->getRendererAddress (rig.handoff->getActiveSlot());
    EXPECT_EQ (adopted->getMacro (ResponseMacro::decay), builtEngine (handoffChamber, rig.rate, rig.block, changed)->getMacro (ResponseMacro::decay));
    EXPECT_NE (adopted->getMacro (ResponseMacro::decay), builtEngine (handoffChamber, rig.rate, rig.block)->getMacro (ResponseMacro::decay));

    rig.handoff->setParameters (rig.parameters);
    // setParameters after the change leaves the outgoing cathedral's decay as it was.
    EXPECT_EQ (heard->getMacro (ResponseMacro::decay), decayBefore) << "the outgoing engine keeps its values";
}

//==============================================================================
TEST (ResponseHandoff, AudioThreadNeverAllocatesLocksOrSleeps)
{
    // Without the guard compiled in, nothing could be counted.
    if (! RealtimeGuard::isActive())
        GTEST_SKIP() << "real-time guard not built in";

    for (const auto mono : { false, true })
    {
        SCOPED_TRACE (mono ? "mono" : "stereo");
        HandoffRig rig;
        rig.block = 256;
        ASSERT_TRUE (rig.start (handoffCathedral));
        auto audio = burstThenSilence (rig.block, rig.block, mono);
        RealtimeGuard::Counts seen;

        // Each call runs under a fresh guard whose counts are added up, so only audio-thread calls
        // are counted while requests build outside the guard.
        const auto guarded = [&] (auto&& audioThreadCall)
        {
            RealtimeGuard guard;
            audioThreadCall();
            guard.disarm();
            seen.allocations += guard.allocations();
            seen.frees += guard.frees();
            seen.locks += guard.locks();
            seen.waits += guard.waits();
            seen.sleeps += guard.sleeps();
        };

        const auto renderGuarded = [&] (int blocks)
        {
            guarded ([&]
            {
                for (int i = 0; i < blocks; ++i)
                    rig.handoff->processBlock (audio.leftAt (0), audio.rightAt (0), rig.block, std::nullopt, &rig.desiredEpoch);
            });
        };

        // Adoption and a whole crossfade.
        ASSERT_EQ (rig.request (handoffChamber), StageResult::published);
        // 100 blocks of 256 samples, enough for the crossfade to close, as the next assertion
        // requires.
        renderGuarded (100);
        ASSERT_FALSE (rig.handoff->isTransitioning());

        // A natural change, shortened by a newer space, which is then adopted.
        guarded ([&] { rig.handoff->setNaturalTransition (true); });
        ASSERT_EQ (rig.request (handoffStair), StageResult::published);
        renderGuarded (4);
        ASSERT_EQ (rig.request (handoffStudioRoom), StageResult::published);
        renderGuarded (10);
        EXPECT_EQ (rig.handoff->getActiveSpace(), handoffStudioRoom);

        // Natural switched off mid-tail, parameters, a discarded publication and a reset.
        guarded ([&] { rig.handoff->setNaturalTransition (false); rig.handoff->setParameters (rig.parameters); });
        renderGuarded (12);
        ASSERT_EQ (rig.request (handoffCathedral), StageResult::published);
        guarded ([&] { rig.handoff->discardPendingPublication(); });
        ASSERT_EQ (rig.request (handoffChamber), StageResult::published);
        renderGuarded (3);
        guarded ([&] { rig.handoff->reset(); });
        renderGuarded (2);

        // Every counter must stay at zero across all audio-thread calls.
        EXPECT_EQ (seen, RealtimeGuard::Counts {})
            << seen.allocations << " allocations, " << seen.frees << " frees, " << seen.locks << " locks, "
            << seen.waits << " waits, " << seen.sleeps << " sleeps";
    }
}

} // namespace
} // namespace rfenzo::test
