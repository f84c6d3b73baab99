/*
 * Tests OfflineTransitionRender, which renders one space and switches to another at a requested
 * time, moved to a block boundary. The reference for that switch is rebuilt by hand: each space is
 * rendered alone through OfflineResponseRender, and the two are mixed by referenceChange with
 * either an equal-power crossfade or a tail envelope plus a short fade-in. The parameterised test
 * requires exact equality before the change, closeness to that mix after it, and, at the end, only
 * the new space. Further tests cover parsing the change options, prepare refusals, and the tool
 * writing the same samples the library renders.
 */
#include "engine/FenzoTailEnvelope.h"
#include "engine/OfflineResponseRender.h"
#include "engine/OfflineTransitionRender.h"
#include "tests/engine/RealtimeCheck.h"
#include "tests/engine/RenderToolRun.h"
#include "tests/engine/ResponseAnalysis.h"
#include "tools/rfenzo-render/RenderCommandLine.h"
#include "tools/rfenzo-render/WavFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace rfenzo;

namespace
{
// Two equal-length channel buffers for one render.
struct Stereo
{
    std::vector<float> left, right;
};

// Converts a macro enum into its slot in the settings' macros array.
constexpr std::size_t macroIndex (ResponseMacro macro)
{
    return static_cast<std::size_t> (macro);
}

/** One space alone, the way the tool renders it without a change. */
Stereo renderAlone (OfflineRenderSettings settings, FenzoResponseSpace space,
                    const std::vector<float>& inLeft, const std::vector<float>* inRight,
                    std::size_t inputBegin, std::size_t inputEnd, std::size_t length)
{
    // settings is taken by value, so overriding the space leaves the caller's copy unchanged.
    settings.space = space;
    OfflineResponseRender render;
    EXPECT_TRUE (render.prepare (settings).ok);
    Stereo out { std::vector<float> (length), std::vector<float> (length) };
    // Clamps the input range to [inputBegin, input size]; with inputBegin 5000 and 4800 input
    // samples it becomes empty, so the space renders silence.
    inputEnd = std::max (inputBegin, std::min (inputEnd, inLeft.size()));
    // Offsetting both input pointers makes the renderer treat inputBegin as its own sample 0.
    render.render (inLeft.data() + inputBegin, inRight != nullptr ? inRight->data() + inputBegin : nullptr,
                   inputEnd - inputBegin, out.left.data(), out.right.data(), length);
    return out;
}

Stereo renderChange (const OfflineRenderSettings& settings, const OfflineSpaceChange& change,
                     const std::vector<float>& inLeft, const std::vector<float>* inRight, std::size_t length)
{
    OfflineTransitionRender render;
    const auto status = render.prepare (settings, change);
    EXPECT_TRUE (status.ok) << status.message;
    Stereo out { std::vector<float> (length), std::vector<float> (length) };
    // render's bool result is captured from inside the lambda and checked after the realtime
    // check.
    bool rendered = false;
    EXPECT_TRUE (test::rendersRealtimeSafe ([&] {
        rendered = render.render (inLeft.data(), inRight != nullptr ? inRight->data() : nullptr, inLeft.size(),
                                  out.left.data(), out.right.data(), length);
    }));
    EXPECT_TRUE (rendered);
    return out;
}

/** The change rebuilt from two spaces rendered alone: the old one hears the input up to the
    change and silence after, the new one the input from the change. A crossfade mixes them with
    exact equal-power gains over 500 ms; a natural change puts the old one under a tail envelope
    fed its own output and fades the new one in linearly over 20 ms. */
Stereo referenceChange (const OfflineRenderSettings& settings, const OfflineSpaceChange& change, std::size_t changeAt,
                        const std::vector<float>& inLeft, const std::vector<float>* inRight, std::size_t length)
{
    // The old space hears input only up to changeAt but renders the full length, so after the
    // change it rings out on silence.
    const auto old = renderAlone (settings, settings.space, inLeft, inRight, 0, changeAt, length);
    // The new space starts fresh at changeAt and renders length − changeAt samples, read below at
    // index i − changeAt.
    const auto fresh = renderAlone (settings, change.space, inLeft, inRight, changeAt, inLeft.size(), length - changeAt);
    const auto rate = settings.sampleRate;
    // 500 ms in samples, for example 24000 at 48 kHz.
    const auto crossfadeLength = std::round (rate * 0.5);
    FenzoTailEnvelope tail;
    // One envelope is advanced once per sample, in order, on the old space's own output, so its
    // state evolves as the output does.
    tail.start (rate, 30.0, true);
    auto out = old;

    for (auto i = changeAt; i < length; ++i)
    {
        const auto position = static_cast<double> (i - changeAt);
        double oldGain = 0.0, newGain = 0.0;

        if (change.natural)
        {
            oldGain = tail.nextGain (old.left[i], old.right[i]);
            // Linear fade-in over 20 ms: 882 samples at 44100 Hz, so the gain reaches 0.5 at
            // position 441.
            newGain = std::min (position / (rate * 0.02), 1.0);
        }
        else
        {
            // Equal-power gains satisfy cos² + sin² = 1; halfway both are about 0.7071, and past
            // the fade the old gain is 0.
            const auto t = std::min (position / crossfadeLength, 1.0);
            oldGain = std::cos (t * std::numbers::pi / 2.0);
            newGain = std::sin (t * std::numbers::pi / 2.0);
        }

        // Gains are applied in double and the sum is rounded to float once.
        out.left[i] = static_cast<float> (oldGain * old.left[i] + newGain * fresh.left[i - changeAt]);
        out.right[i] = static_cast<float> (oldGain * old.right[i] + newGain * fresh.right[i - changeAt]);
    }

    return out;
}

// The largest absolute difference over [begin, end) across both channels.
float worstDifference (const Stereo& a, const Stereo& b, std::size_t begin, std::size_t end)
{
    float worst = 0.0f;

    for (auto i = begin; i < end; ++i)
        worst = std::max ({ worst, std::abs (a.left[i] - b.left[i]), std::abs (a.right[i] - b.right[i]) });

    return worst;
}

// Exact sample equality with ==, both channels, over [begin, end).
bool samplesEqual (const Stereo& a, const Stereo& b, std::size_t begin, std::size_t end)
{
    return std::equal (a.left.begin() + begin, a.left.begin() + end, b.left.begin() + begin)
        && std::equal (a.right.begin() + begin, a.right.begin() + end, b.right.begin() + begin);
}
} // namespace

//==============================================================================
TEST (RenderCommandLine, ReadsAChangeOfSpaceAndRefusesIncompleteOnes)
{
    const auto plain = parseRenderCommandLine ({ "--space", "chamber", "--impulse", "--out", "o.wav" });
    ASSERT_TRUE (plain.ok) << plain.message;
    // Without the change options, the command holds no change.
    EXPECT_FALSE (plain.command.change.has_value()) << "without the options nothing changes";

    struct Accepted { std::vector<std::string> extra; FenzoResponseSpace space; double atSeconds; bool natural; };
    // The options may come in any order, and both 0 and 600 are accepted, so the range is
    // inclusive at each end.
    const Accepted accepted[] = {
        { { "--change-to", "cathedral", "--change-at", "1.25" }, FenzoResponseSpace::cathedral, 1.25, false },
        { { "--natural", "--change-at", "0", "--change-to", "studio-room" }, FenzoResponseSpace::studioRoom, 0.0, true },
        { { "--change-to", "chamber", "--change-at", "600", "--natural" }, FenzoResponseSpace::chamber, 600.0, true },
    };

    for (const auto& a : accepted)
    {
        SCOPED_TRACE (a.extra[1]);
        // --block 64 checks that the change options leave the other settings as parsed.
        std::vector<std::string> arguments { "--space", "concrete-stair", "--impulse", "--out", "o.wav", "--block", "64" };
        arguments.insert (arguments.end(), a.extra.begin(), a.extra.end());
        const auto parsed = parseRenderCommandLine (arguments);
        ASSERT_TRUE (parsed.ok) << parsed.message;
        ASSERT_TRUE (parsed.command.change.has_value());
        EXPECT_EQ (parsed.command.change->space, a.space);
        EXPECT_EQ (parsed.command.change->atSeconds, a.atSeconds);
        EXPECT_EQ (parsed.command.change->natural, a.natural);
        EXPECT_EQ (parsed.command.settings.space, FenzoResponseSpace::concreteStair);
        EXPECT_EQ (parsed.command.settings.blockSize, 64u);
    }

    struct Refused { std::vector<std::string> extra; const char* fragment; };
    // Each option is checked for its companion (--change-at and --natural need --change-to, and
    // the reverse), for repeats, and for a finite time within 0..600.
    const Refused refused[] = {
        { { "--change-at", "1" }, "--change-at needs --change-to." },
        { { "--natural" }, "--natural needs --change-to." },
        { { "--change-to", "chamber" }, "--change-to needs --change-at." },
        { { "--change-to", "chamber", "--change-at" }, "--change-at needs a value." },
        { { "--change-to", "attic", "--change-at", "1" }, "Unknown space \"attic\"" },
        { { "--change-to", "chamber", "--change-at", "-0.5" }, "--change-at must be a number of seconds from 0 to 600." },
        { { "--change-to", "chamber", "--change-at", "nan" }, "--change-at must be a number of seconds from 0 to 600." },
        { { "--change-to", "chamber", "--change-at", "600.5" }, "--change-at must be a number of seconds from 0 to 600." },
        { { "--change-to", "chamber", "--change-at", "1", "--natural", "--natural" }, "--natural was given twice." },
        { { "--change-to", "chamber", "--change-to", "cathedral", "--change-at", "1" }, "--change-to was given twice." },
    };

    for (const auto& r : refused)
    {
        SCOPED_TRACE (r.fragment);
        std::vector<std::string> arguments { "--space", "concrete-stair", "--impulse", "--out", "o.wav" };
        arguments.insert (arguments.end(), r.extra.begin(), r.extra.end());
        const auto parsed = parseRenderCommandLine (arguments);
        EXPECT_FALSE (parsed.ok);
        EXPECT_NE (parsed.message.find (r.fragment), std::string::npos) << parsed.message;
        EXPECT_EQ (parsed.message.find ('\n'), std::string::npos);
    }
}

//==============================================================================
struct ChangeCase
{
    // Labels the case in test names and printed output.
    const char* name;
    FenzoResponseSpace from, to;
    bool natural;
    double rate;
    std::size_t block;
    double atSeconds;
    // The sample at which the change begins after being moved up to a block boundary.
    std::size_t expectedChangeSample;
    bool mono;
    // Output length in seconds; the input noise runs for the same length.
    double renderSeconds;
};

// gtest prints a parameter through PrintTo, so failures show the case name rather than raw bytes.
void PrintTo (const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class OfflineTransitionRenderChange : public testing::TestWithParam<ChangeCase> {};

TEST_P (OfflineTransitionRenderChange, SoundsLikeTheTwoSpacesAloneJoinedAtTheBlockBoundary)
{
    const auto& c = GetParam();
    OfflineRenderSettings settings;
    settings.space = c.from;
    settings.sampleRate = c.rate;
    settings.blockSize = c.block;
    // A decay of 0.3 keeps both spaces' tails short enough to fit the render lengths.
    settings.macros[macroIndex (ResponseMacro::decay)] = 0.3f;
    const OfflineSpaceChange change { c.to, c.atSeconds, c.natural };

    // Noise throughout, so the new space keeps sounding while the old one rings out on silence.
    const auto length = static_cast<std::size_t> (c.renderSeconds * c.rate);
    const auto inputLength = length;
    const auto inLeft = test::seededNoise (inputLength, 11, 0.25f);
    const auto inRight = test::seededNoise (inputLength, 12, 0.25f);
    const auto* right = c.mono ? nullptr : &inRight;

    OfflineTransitionRender probe;
    ASSERT_TRUE (probe.prepare (settings, change).ok);
    // The change lands on the block boundary at or after round(seconds × rate), checked before any
    // rendering.
    EXPECT_EQ (probe.getChangeSample(), c.expectedChangeSample) << "round (seconds x rate), up to a block boundary";

    const auto out = renderChange (settings, change, inLeft, right, length);
    // The from-space alone with the full input; up to the change the transition must match it
    // exactly.
    const auto first = renderAlone (settings, c.from, inLeft, right, 0, inputLength, length);
    const auto second = renderAlone (settings, c.to, inLeft, right, c.expectedChangeSample, inputLength,
                                     length - c.expectedChangeSample);
    const auto reference = referenceChange (settings, change, c.expectedChangeSample, inLeft, right, length);

    EXPECT_TRUE (samplesEqual (out, first, 0, c.expectedChangeSample)) << "before the change only the first space sounds";

    const auto peak = std::max (test::peakMagnitude (reference.left, 0, length), test::peakMagnitude (reference.right, 0, length));
    // The tolerance scales with the reference's peak; the 0.01 floor keeps a near-silent reference
    // from making it meaningless.
    const auto tolerance = 1.0e-5f * peak;
    ASSERT_GT (peak, 0.01f);
    EXPECT_LT (worstDifference (out, reference, c.expectedChangeSample, length), tolerance);

    // Long after the change the old space has gone: only the second space, as it renders alone.
    const auto lastStretch = static_cast<std::size_t> (0.1 * c.rate);
    Stereo secondAligned { std::vector<float> (length), std::vector<float> (length) };
    // Shifts the new space alone to start at the change sample in a full-length buffer, zero
    // before it.
    std::copy (second.left.begin(), second.left.end(), secondAligned.left.begin() + static_cast<std::ptrdiff_t> (c.expectedChangeSample));
    std::copy (second.right.begin(), second.right.end(), secondAligned.right.begin() + static_cast<std::ptrdiff_t> (c.expectedChangeSample));
    // The new space must be clearly audible at the end, so agreement there proves more than two
    // silences matching.
    EXPECT_GT (test::peakMagnitude (secondAligned.left, length - lastStretch, length), 0.1f * peak);
    EXPECT_LT (worstDifference (out, secondAligned, length - lastStretch, length), tolerance);

    if (c.natural)
    {
        // The old tail rings on past where a crossfade would have ended.
        const auto afterCrossfade = c.expectedChangeSample + static_cast<std::size_t> (0.6 * c.rate);
        EXPECT_GT (worstDifference (out, secondAligned, afterCrossfade, afterCrossfade + lastStretch), 10.0f * tolerance);
    }

    // renderChange builds a new OfflineTransitionRender each call, so two independent renders must
    // agree exactly.
    EXPECT_EQ (renderChange (settings, change, inLeft, right, length).left, out.left) << "every render starts afresh";
}

// naturalTail: 0.25 × 44100 = 11025, and 11025 / 256 = 43.07, so the change moves to 44 × 256 =
// 11264; monoAtTheStart: 0 is already a boundary.
INSTANTIATE_TEST_SUITE_P (Changes, OfflineTransitionRenderChange, testing::Values (
    // 0.3 s at 48 kHz is sample 14400, inside the block that starts at 28 x 512 = 14336.
    ChangeCase { "crossfade", FenzoResponseSpace::cathedral, FenzoResponseSpace::chamber, false, 48000.0, 512, 0.3, 14848, false, 1.8 },
    ChangeCase { "naturalTail", FenzoResponseSpace::studioRoom, FenzoResponseSpace::cathedral, true, 44100.0, 256, 0.25, 11264, false, 4.0 },
    ChangeCase { "monoAtTheStart", FenzoResponseSpace::chamber, FenzoResponseSpace::cathedral, false, 44100.0, 300, 0.0, 0, true, 1.5 }),
    [] (const testing::TestParamInfo<ChangeCase>& info) { return std::string (info.param.name); });

TEST (OfflineTransitionRender, RefusesWhatCannotBeRendered)
{
    struct Case { OfflineRenderSettings settings; OfflineSpaceChange change; const char* message; };
    OfflineRenderSettings wideWidth;
    // Each setting holds one fault: width out of range, a rate at the excluded 9200 Hz bound, or a
    // zero block size.
    wideWidth.macros[macroIndex (ResponseMacro::width)] = 1.5f;
    OfflineRenderSettings lowRate;
    lowRate.sampleRate = 9200.0;
    OfflineRenderSettings noBlock;
    noBlock.blockSize = 0;

    const Case cases[] = {
        { {}, { FenzoResponseSpace::chamber, -1.0, false }, "The change of space must come at a finite time of 0 seconds or later." },
        { {}, { FenzoResponseSpace::chamber, std::nan (""), true }, "The change of space must come at a finite time of 0 seconds or later." },
        { wideWidth, { FenzoResponseSpace::chamber, 1.0, false }, "The width macro must lie within 0 and 1." },
        { lowRate, { FenzoResponseSpace::chamber, 1.0, false }, "The sample rate must be above 9200 Hz and at most 192000 Hz." },
        { noBlock, { FenzoResponseSpace::chamber, 1.0, true }, "The block size must be at least 1 sample." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        OfflineTransitionRender render;
        const auto status = render.prepare (c.settings, c.change);
        EXPECT_FALSE (status.ok);
        EXPECT_EQ (status.message, c.message);
        EXPECT_FALSE (render.isPrepared());

        // After a failed prepare, render returns false and leaves the buffers alone, even with
        // null inputs and zero input length.
        std::vector<float> left (8, 2.0f), right (8, 2.0f);
        EXPECT_FALSE (render.render (nullptr, nullptr, 0, left.data(), right.data(), left.size()));
        EXPECT_EQ (left, std::vector<float> (8, 2.0f)) << "an unprepared render leaves the buffers alone";
    }
}

//==============================================================================
TEST (RfenzoRenderTool, WritesTheSameChangeOfSpaceTheLibraryRenders)
{
    test::RenderScratchFolder scratch;
    const auto in = scratch.file ("in.wav");
    // 4800 samples at 48 kHz is 0.1 s of input.
    const auto inLeft = test::seededNoise (4800, 21, 0.5f);
    const auto inRight = test::seededNoise (4800, 22, 0.5f);
    ASSERT_TRUE (writeFloatStereoWavFile (in, 48000, inLeft, inRight).ok);

    // An expectedSeconds below 0 means the default length, derived below from the two spaces' mid
    // decays.
    struct Case { std::vector<std::string> arguments; OfflineSpaceChange change; double expectedSeconds; };
    const Case cases[] = {
        // Default length: the change at 0.8 s (block 256: 38400 is a boundary) outlasts the 0.1 s input,
        // then 1.5 times the longer mid decay of the studio room (0.82 s) and the chamber, plus half a second.
        { { "--space", "studio-room", "--in", in, "--block", "256", "--change-to", "chamber", "--change-at", "0.8" },
          { FenzoResponseSpace::chamber, 0.8, false }, -1.0 },
        { { "--space", "cathedral", "--in", in, "--seconds", "2", "--change-to", "studio-room", "--change-at", "0.05",
            "--natural", "--macro", "tone=0.2" },
          { FenzoResponseSpace::studioRoom, 0.05, true }, 2.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments[1]);
        // Each case writes to the same output path, replacing the previous file.
        const auto out = scratch.file ("out.wav");
        auto arguments = c.arguments;
        arguments.push_back ("--out");
        arguments.push_back (out);
        const auto run = test::runRenderTool (arguments, scratch);
        ASSERT_EQ (run.exitCode, 0) << run.standardError;
        EXPECT_TRUE (run.standardError.empty());

        // Re-parsing the tool's own arguments recovers the exact settings it rendered with.
        const auto parsed = parseRenderCommandLine (arguments);
        ASSERT_TRUE (parsed.ok);
        auto expectedSeconds = c.expectedSeconds;

        if (expectedSeconds < 0.0)
        {
            OfflineResponseRender before, after;
            auto settings = parsed.command.settings;
            ASSERT_TRUE (before.prepare (settings).ok);
            settings.space = c.change.space;
            ASSERT_TRUE (after.prepare (settings).ok);
            // The default length: change time plus 1.5 times the longer mid decay of the two
            // spaces, plus 0.5 s.
            expectedSeconds = 0.8 + 1.5 * std::max (before.getMidDecaySeconds(), after.getMidDecaySeconds()) + 0.5;
        }

        const auto written = readWavFile (out);
        ASSERT_TRUE (written.ok) << written.message;
        // The second case asks for 2 s, which is 96000 samples at the file's 48 kHz.
        ASSERT_EQ (written.audio.left.size(), static_cast<std::size_t> (std::llround (expectedSeconds * 48000.0)));

        // c.change repeats the change named in the arguments, so the library render here matches
        // what the tool was asked for.
        const auto expected = renderChange (parsed.command.settings, c.change, inLeft, &inRight, written.audio.left.size());
        EXPECT_EQ (written.audio.left, expected.left);
        EXPECT_EQ (written.audio.right, expected.right);
    }

    // A change the output would never reach is refused rather than silently left out.
    const auto never = scratch.file ("never.wav");
    // 0.999 × 48000 = 47952 lies inside the block starting at 93 × 512 = 47616, so the change
    // moves to 48128, beyond the 48000-sample output.
    const auto late = test::runRenderTool ({ "--space", "chamber", "--impulse", "--out", never, "--seconds", "1",
                                             "--change-to", "cathedral", "--change-at", "0.999" }, scratch);
    // The command parses, so the refusal is a run-time failure with exit code 1, and no output
    // file may be created.
    EXPECT_EQ (late.exitCode, 1);
    EXPECT_EQ (late.standardError.rfind ("rfenzo-render: The change of space would begin at or after the end", 0), 0u) << late.standardError;
    EXPECT_EQ (std::count (late.standardError.begin(), late.standardError.end(), '\n'), 1);
    EXPECT_FALSE (std::filesystem::exists (never));
}
