/*
 * Drives FenzoResponseTransition through prepare, setParameters and configureInitial, then
 * stageSpace and requestStagedTransition, to crossfade from the active space to a staged one.
 * Audio always passes through render in fixed blocks. Results are compared with the rig's
 * referenceCrossfade, the crossfade length and progress, and the queue that holds a space staged
 * during a crossfade. Further tests check that parameters reach only the staged renderer and that
 * reset clears everything without allocating.
 */
#include "engine/FenzoResponseTransition.h"
#include "tests/engine/handoff_test_rig.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <memory>

namespace rfenzo::test
{
namespace
{

constexpr auto cathedral = FenzoResponseSpace::cathedral;
constexpr auto studioRoom = FenzoResponseSpace::studioRoom;
constexpr auto stair = FenzoResponseSpace::concreteStair;
constexpr auto chamber = FenzoResponseSpace::chamber;
using State = FenzoResponseTransition::State;

// Returns null if either prepare or configureInitial refuses, so every caller asserts a non-null
// result first.
std::unique_ptr<FenzoResponseTransition> configuredTransition (double rate, std::uint64_t block, FenzoResponseSpace space)
{
    auto transition = std::make_unique<FenzoResponseTransition>();

    if (! transition->prepare (rate, block))
        return nullptr;

    transition->setParameters (processorParameters());

    if (! transition->configureInitial (space))
        return nullptr;

    return transition;
}

void render (FenzoResponseTransition& transition, AudioBuffer& buffer, std::size_t begin, std::size_t count, std::size_t block)
{
    // Flush-to-zero covers the whole render, so decaying tails do not turn denormal.
    const ScopedFlushToZero noDenormals;

    // Splits count into block-sized calls with a shorter final call. For example, 11999 samples in
    // blocks of 512 make 23 full calls and one call of 223.
    for (std::size_t done = 0; done < count; done += block)
        transition.processBlock (buffer.leftAt (begin + done), buffer.rightAt (begin + done), std::min (block, count - done));
}

//==============================================================================
TEST (ResponseTransition, RefusesBadPreparationAndDoesNothingUntilConfigured)
{
    FenzoResponseTransition transition;
    EXPECT_FALSE (transition.configureInitial (cathedral)) << "unprepared";
    EXPECT_FALSE (transition.prepare (0.0, 512));
    EXPECT_FALSE (transition.prepare (48000.0, 0));
    // A zero rate, a zero block and a 250 kHz rate are all refused, and the state stays
    // unprepared.
    EXPECT_FALSE (transition.prepare (250000.0, 512));
    EXPECT_EQ (transition.getState(), State::unprepared);

    ASSERT_TRUE (transition.prepare (48000.0, 512));
    // Before configuration, staging returns false but still queues the space, and no transition
    // can be requested.
    EXPECT_FALSE (transition.stageSpace (chamber)) << "queued while unconfigured";
    EXPECT_TRUE (transition.hasQueuedSpace());
    EXPECT_FALSE (transition.requestStagedTransition());

    auto audio = burstThenSilence (512, 512, false);
    const auto untouched = audio;
    transition.processBlock (audio.leftAt (0), audio.rightAt (0), 512);
    // Until configured, processing leaves the audio untouched.
    EXPECT_EQ (audio.left, untouched.left);
}

TEST (ResponseTransition, CrossfadeMatchesTheHandoffsToTheSample)
{
    for (const auto mono : { false, true })
    {
        SCOPED_TRACE (mono ? "mono" : "stereo");
        // The change falls on sample 512, a block boundary.
        const std::size_t block = 256, changeAt = 512;
        auto transition = configuredTransition (48000.0, block, cathedral);
        ASSERT_NE (transition, nullptr);

        const auto input = burstThenSilence (26000, 5000, mono);
        auto heard = input;
        render (*transition, heard, 0, changeAt, block);
        ASSERT_TRUE (transition->stageSpace (chamber));
        EXPECT_EQ (transition->getState(), State::staged);
        ASSERT_TRUE (transition->requestStagedTransition());
        render (*transition, heard, changeAt, heard.left.size() - changeAt, block);

        const auto expected = referenceCrossfade (input, 48000.0, block, changeAt, cathedral, chamber);
        // The output must match the reference sample by sample, within 2e-6.
        EXPECT_LT (maxAbsDifference (heard.left, expected.left, 0, heard.left.size()), 2.0e-6f);

        // In mono the right channel is not compared.
        if (! mono)
        {
            EXPECT_LT (maxAbsDifference (heard.right, expected.right, 0, heard.right.size()), 2.0e-6f);
        }
    }
}

TEST (ResponseTransition, CrossfadeLengthAndProgress)
{
    // The crossfade lasts half a second: 24000 samples at 48 kHz and 22050 at 44.1 kHz.
    for (const auto& [rate, length] : { std::pair { 48000.0, std::uint64_t { 24000 } }, std::pair { 44100.0, std::uint64_t { 22050 } } })
    {
        SCOPED_TRACE (rate);
        auto transition = configuredTransition (rate, 512, cathedral);
        ASSERT_NE (transition, nullptr);
        EXPECT_EQ (transition->getCrossfadeSamples(), length);
        AudioBuffer audio { std::vector<float> (length + 512), std::vector<float> (length + 512) };

        ASSERT_TRUE (transition->stageSpace (stair));
        ASSERT_TRUE (transition->requestStagedTransition());
        EXPECT_EQ (transition->getTransitionProgress(), 0.0f);

        // Every render writes from sample 0 of the same buffer; only the sample counts matter
        // here.
        render (*transition, audio, 0, length / 2, 512);
        EXPECT_FLOAT_EQ (transition->getTransitionProgress(), 0.5f);
        // One sample short of the end, the transition is still running; the last sample makes the
        // staged space active and resets progress.
        render (*transition, audio, 0, length / 2 - 1, 512);
        EXPECT_EQ (transition->getState(), State::transitioning);
        render (*transition, audio, 0, 1, 512);
        EXPECT_EQ (transition->getState(), State::idle);
        EXPECT_EQ (transition->getTransitionProgress(), 0.0f);
        EXPECT_EQ (transition->getActiveSpace(), stair);
    }
}

TEST (ResponseTransition, SpaceStagedDuringACrossfadeIsQueuedUntilItEnds)
{
    auto transition = configuredTransition (48000.0, 500, cathedral);
    ASSERT_NE (transition, nullptr);
    AudioBuffer audio { std::vector<float> (24000), std::vector<float> (24000) };

    ASSERT_TRUE (transition->stageSpace (chamber));
    ASSERT_TRUE (transition->requestStagedTransition());
    // One 500-sample block into the 24000-sample crossfade.
    render (*transition, audio, 0, 500, 500);

    EXPECT_FALSE (transition->stageSpace (studioRoom));
    // Staging during a crossfade returns false, and each call replaces the queued space.
    EXPECT_FALSE (transition->stageSpace (stair)) << "the latest queued space replaces the earlier one";
    EXPECT_EQ (transition->getQueuedSpace(), stair);
    EXPECT_FALSE (transition->stagePendingSpace()) << "still crossfading";

    // 500 + 23500 = 24000 samples completes the crossfade.
    render (*transition, audio, 0, 23500, 500);
    ASSERT_EQ (transition->getState(), State::idle);
    // The queued stair moves to staged, while the chamber, adopted by the crossfade, stays active.
    ASSERT_TRUE (transition->stagePendingSpace());
    EXPECT_FALSE (transition->hasQueuedSpace());
    EXPECT_EQ (transition->getStagedSpace(), stair);
    EXPECT_EQ (transition->getActiveSpace(), chamber);
}

TEST (ResponseTransition, RestagingBeforeTheRequestLeavesOnlyTheLastSpaceAudible)
{
    const std::size_t block = 512;
    auto restaged = configuredTransition (48000.0, block, cathedral);
    auto direct = configuredTransition (48000.0, block, cathedral);
    ASSERT_NE (restaged, nullptr);
    ASSERT_NE (direct, nullptr);

    // Staging the chamber then the studio room must sound exactly like staging the studio room
    // alone.
    ASSERT_TRUE (restaged->stageSpace (chamber));
    ASSERT_TRUE (restaged->stageSpace (studioRoom));
    ASSERT_TRUE (direct->stageSpace (studioRoom));

    auto a = burstThenSilence (30000, 3000, false);
    auto b = a;

    for (auto* transition : { restaged.get(), direct.get() })
        ASSERT_TRUE (transition->requestStagedTransition());

    render (*restaged, a, 0, a.left.size(), block);
    render (*direct, b, 0, b.left.size(), block);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
    // The output must actually carry sound, so matching silence cannot pass.
    ASSERT_GT (peakMagnitude (a.left, 0, a.left.size()), 1.0e-3f);
}

TEST (ResponseTransition, ParametersReachTheStagedRendererOnly)
{
    auto transition = configuredTransition (48000.0, 512, cathedral);
    ASSERT_NE (transition, nullptr);
    ASSERT_TRUE (transition->stageSpace (chamber));

    const auto* heard = transition->getRendererAddress (transition->getActiveIndex());
    // There are two renderers, so 1 − active picks the staged one.
    const auto* staged = transition->getRendererAddress (1 - transition->getActiveIndex());
    const auto heardWidth = heard->getMacro (ResponseMacro::width);
    const auto stagedWidth = staged->getMacro (ResponseMacro::width);

    auto changed = processorParameters();
    changed.width = 0.05f;
    transition->setParameters (changed);

    EXPECT_EQ (heard->getMacro (ResponseMacro::width), heardWidth);
    EXPECT_NE (staged->getMacro (ResponseMacro::width), stagedWidth);
    // Index 2 is out of range and gives null.
    EXPECT_EQ (transition->getRendererAddress (2), nullptr);
    EXPECT_EQ (transition->getOnsetStorageAddress (2, 0), nullptr);
}

TEST (ResponseTransition, ResetDropsStagingAndTheCrossfadeWithoutAllocating)
{
    auto transition = configuredTransition (48000.0, 256, cathedral);
    ASSERT_NE (transition, nullptr);
    auto audio = burstThenSilence (2048, 1024, false);

    ASSERT_TRUE (transition->stageSpace (chamber));
    ASSERT_TRUE (transition->requestStagedTransition());

    // Rendering, queuing, reset and a further render all run under the guard.
    RealtimeGuard guard;
    render (*transition, audio, 0, 2048, 256);
    transition->queueLatestSpace (stair);
    transition->reset();
    // Zero input means any output after reset could only be leftover ringing.
    std::fill (audio.left.begin(), audio.left.end(), 0.0f);
    std::fill (audio.right.begin(), audio.right.end(), 0.0f);
    render (*transition, audio, 0, 256, 256);
    guard.disarm();

    EXPECT_EQ (guard.violations(), 0u) << guard.describe();
    EXPECT_EQ (transition->getState(), State::idle);
    EXPECT_FALSE (transition->hasQueuedSpace());
    // Only 2048 of the 24000 crossfade samples were rendered, yet after reset the chamber is
    // active and the queued stair is gone.
    EXPECT_EQ (transition->getActiveSpace(), chamber);
    EXPECT_EQ (peakMagnitude (audio.left, 0, 256), 0.0f) << "reset cleared the ringing";
}

} // namespace
} // namespace rfenzo::test
