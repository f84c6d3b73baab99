/*
 * Tests the real plug-in bundle end to end, running rfenzo-host as a separate process for each
 * render or --info query. HostProcessorTest::render writes an input WAV, runs the host with
 * --render and any extra arguments, keeps what it printed in lastOutput and reads the float result
 * back. The tests then judge that audio with rms, finiteOrZero, largestDifference or exact
 * comparison. Each render overwrites lastOutput, so a check of --info text must read it before the
 * next render, as expectPlateSettings does.
 */
#include "tests/host/HostToolTest.h"
#include "tests/host/InfoReport.h"
#include "tests/host/RenderSignals.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace rfenzo::test
{
namespace
{
namespace fs = std::filesystem;

// strtod with no end pointer turns text without a leading number into 0.0 rather than an error, so
// a malformed value surfaces as a mismatch in the EXPECT_NEAR that uses it.
double parseNumber (const std::string& text)
{
    return std::strtod (text.c_str(), nullptr);
}

// Two channels, silent except for 1.0 in the first sample; front() needs numSamples of at least 1.
// For example, makeImpulse (48000, 4800) is 0.1 s long.
WavContents makeImpulse (int sampleRateHz, size_t numSamples)
{
    WavContents impulse;
    impulse.sampleRateHz = sampleRateHz;
    impulse.channels.assign (2, std::vector<float> (numSamples, 0.0f));

    for (auto& channel : impulse.channels)
        channel.front() = 1.0f;

    return impulse;
}

// Non-finite samples count as the silence the plug-in turns them into.
double finiteOrZero (float sample)
{
    return std::isfinite (sample) ? (double) sample : 0.0;
}

/** The RMS level of audio over [begin, end), or of its difference from minus when given. */
double rms (const WavContents& audio, size_t begin, size_t end, const WavContents* minus = nullptr)
{
    double sum = 0.0;
    size_t count = 0;

    // count runs over every channel, so the result is one RMS across all channels together, not a
    // per-channel mean.
    for (size_t c = 0; c < audio.channels.size(); ++c)
        for (size_t i = begin; i < end; ++i, ++count)
        {
            // Past the end of minus, the reference is taken as zero, so over an output's tail the
            // difference is the output itself; minus needs at least as many channels as audio.
            const auto reference = minus != nullptr && i < minus->getNumSamples() ? minus->channels[c][i] : 0.0f;
            const auto difference = finiteOrZero (audio.channels[c][i]) - finiteOrZero (reference);
            sum += difference * difference;
        }

    // An empty range or no channels gives 0.0 instead of dividing by zero.
    return count == 0 ? 0.0 : std::sqrt (sum / (double) count);
}

//==============================================================================
/** Renders through the real bundle, each render a real rfenzo-host process. */
class HostProcessorTest : public HostToolTest
{
protected:
    /** Writes input, renders it with the extra arguments and reads the result; nothing on failure. */
    std::optional<WavContents> render (const std::string& name, const WavContents& input,
                                       const std::vector<std::string>& extraArguments)
    {
        // Files are named after name, so a second render under the same name overwrites the
        // first's input and output.
        const auto in = path (name + ".in.wav"), out = path (name + ".out.wav");

        if (! input.write (in))
        {
            ADD_FAILURE() << "could not write " << in;
            return std::nullopt;
        }

        std::vector<std::string> arguments { bundle(), "--render", in.string(), out.string() };
        arguments.insert (arguments.end(), extraArguments.begin(), extraArguments.end());

        const auto result = run (arguments);
        // Saved before any check, so even a failed run's printout is available to the caller.
        lastOutput = result.output;
        EXPECT_EQ (result.exitCode, 0) << name << ": " << result.errors;
        // Any text on the error stream fails the test even when the host exits with 0, but the
        // audio is still returned.
        EXPECT_EQ (result.errors, "") << name;

        std::string error;
        auto output = WavContents::readFloat (out, error);
        EXPECT_TRUE (output.has_value()) << name << ": " << error;
        // A nonzero exit yields nothing even if an output file exists; an exit of 0 with an
        // unreadable file yields the empty optional readFloat gave.
        return result.exitCode == 0 ? output : std::nullopt;
    }

    std::string lastOutput;  // what the last render printed, such as its --info
};

//==============================================================================
struct ParameterExpectation
{
    const char* id;
    const char* name;
    // Compared within 1e-6 against the number --info prints as the default.
    double defaultValue;
    const char* textAtDefault;
    const char* otherValue;
    const char* textAtOtherValue;  // empty where the text is resolved from the space's profile
};

TEST_F (HostProcessorTest, InfoListsTheElevenParametersInOrderWithDefaultsAndValueTexts)
{
    // Rows must follow the order in which --info lists the parameters, since row i is checked
    // against the i-th parameter listed. Every otherValue differs from its row's default.
    const ParameterExpectation expected[] {
        { "RFENZO_SCALE", "Time Scale", 0.5, "1.00 x", "0.1", "" },
        { "RFENZO_DISTANCE", "Pre-delay", 0.0, "0.0 ms", "0.5", "60.0 ms" },
        { "RFENZO_DECAY", "Decay", 0.5, "4.80 s", "0.3", "" },
        { "RFENZO_DENSITY", "Density", 0.6, "60 %", "0.45", "45 %" },
        { "RFENZO_TONE", "HF Decay", 0.5, "1.00 x", "0.55", "" },
        { "RFENZO_MOTION", "Motion", 0.0, "0 %", "0.65", "65 %" },
        { "RFENZO_WIDTH", "Width", 0.75, "75 %", "0.25", "25 %" },
        { "RFENZO_MIX", "Mix", 1.0, "100 %", "0.15", "15 %" },
        { "RFENZO_LOW_CUT", "Low Cut", 0.0, "Off", "0.5", "141 Hz" },
        { "RFENZO_HIGH_CUT", "High Cut", 1.0, "Off", "0.5", "4472 Hz" },
        { "RFENZO_BYPASS", "Bypass", 0.0, "Off", "1", "On" },
    };
    constexpr auto count = std::size (expected);

    // --info shows the numeric VST3 ids; setting every parameter by its string id to a value of its
    // own shows which line each id drives, so the second run proves the ids and their order.
    std::vector<std::string> setEach { bundle(), "--info" };

    // Each parameter gets its own --param id=value pair on the one command line.
    for (const auto& parameter : expected)
        setEach.insert (setEach.end(), { "--param", std::string (parameter.id) + "=" + parameter.otherValue });

    // Two processes: one fresh at its defaults, one with every parameter set by string id.
    const auto atDefaults = run ({ bundle(), "--info" });
    const auto changed = run (setEach);
    ASSERT_EQ (atDefaults.exitCode, 0) << atDefaults.errors;
    ASSERT_EQ (changed.exitCode, 0) << changed.errors;

    const auto before = InfoReport::parse (atDefaults.output).parameters;
    const auto after = InfoReport::parse (changed.output).parameters;
    ASSERT_EQ (before.size(), count);
    ASSERT_EQ (after.size(), count);

    for (size_t i = 0; i < count; ++i)
    {
        const auto& parameter = expected[i];
        SCOPED_TRACE (std::string (parameter.id) + " at position " + std::to_string (i));

        EXPECT_EQ (before[i].name, parameter.name);
        EXPECT_NEAR (parseNumber (before[i].defaultValue), parameter.defaultValue, 1.0e-6);
        // Compared as printed text, so value and default must be formatted identically.
        EXPECT_EQ (before[i].value, before[i].defaultValue) << "a fresh instance stands at its defaults";
        EXPECT_EQ (before[i].text, parameter.textAtDefault);

        // The numeric id at each position stays the same, and the next check shows that position
        // took the value given for row i's string id; together they tie each string id to its
        // listed line.
        EXPECT_EQ (after[i].id, before[i].id);
        EXPECT_NEAR (parseNumber (after[i].value), parseNumber (parameter.otherValue), 1.0e-6);

        // The first character being 0 means the string is empty: the exact text is then unknown,
        // and it only has to differ from the default's.
        if (*parameter.textAtOtherValue != 0)
            EXPECT_EQ (after[i].text, parameter.textAtOtherValue);
        else
            EXPECT_NE (after[i].text, parameter.textAtDefault) << "the text follows the value";
    }
}

//==============================================================================
struct UntouchedCase
{
    const char* name;
    int fileRateHz;
    std::optional<int> processingRateHz;  // --rate; the file's rate when empty
    int numChannels;
    std::vector<std::string> settings;
};

void PrintTo (const UntouchedCase& untouchedCase, std::ostream* stream) { *stream << untouchedCase.name; }

class HostUntouchedRenderTest : public HostProcessorTest, public ::testing::WithParamInterface<UntouchedCase>
{
};

// Outside the rates the processor prepares at, and with bypass on from the start, the audio must
// come out as it went in: a wet default that leaked through would change every sample.
TEST_P (HostUntouchedRenderTest, AudioLeavesAsItCameWithNonFiniteSamplesCleared)
{
    const auto& untouchedCase = GetParam();
    // The host renders at this rate, and the output file must carry it too.
    const auto rateHz = untouchedCase.processingRateHz.value_or (untouchedCase.fileRateHz);
    // fileRateHz / 10 + 3 samples, so with 37-sample blocks the last block is partial at every
    // rate used; for example, 8000 gives 803 = 21 × 37 + 26.
    const auto input = makeInput (untouchedCase.fileRateHz, untouchedCase.numChannels, WavContents::Encoding::float32,
                                  (size_t) untouchedCase.fileRateHz / 10 + 3);

    std::vector<std::string> arguments { "--block", "37", "--seconds-tail", "0.05" };

    if (untouchedCase.processingRateHz.has_value())
        arguments.insert (arguments.end(), { "--rate", std::to_string (*untouchedCase.processingRateHz) });

    arguments.insert (arguments.end(), untouchedCase.settings.begin(), untouchedCase.settings.end());

    const auto output = render ("untouched", input, arguments);
    ASSERT_TRUE (output.has_value());
    EXPECT_EQ (output->sampleRateHz, rateHz);
    // Passes the tail length in samples, for example 0.05 × 9200 = 460, or 9600 for 192001 after
    // rounding.
    expectDryOutput (input, *output, (size_t) std::llround (0.05 * rateHz));
}

// The 9200 and 192001 cases keep a 48000 file and set --rate, so the output rate differs from the
// file's; the bypass cases run at ordinary rates with bypass set from the first block.
INSTANTIATE_TEST_SUITE_P (RatesAndBypass, HostUntouchedRenderTest,
    ::testing::Values (
        UntouchedCase { "not_prepared_at_8k", 8000, {}, 2, {} },
        UntouchedCase { "not_prepared_at_8k_mono", 8000, {}, 1, {} },
        UntouchedCase { "not_prepared_at_9200", 48000, 9200, 2, {} },
        UntouchedCase { "not_prepared_above_192k", 48000, 192001, 2, {} },
        UntouchedCase { "bypass_on_44k1", 44100, {}, 2, { "--param", "RFENZO_BYPASS=1" } },
        UntouchedCase { "bypass_on_96k_mono", 96000, {}, 1, { "--param", "RFENZO_BYPASS=1" } }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct ReverbCase
{
    const char* name;
    int sampleRateHz;
    int numChannels;
    int blockSize;
};

void PrintTo (const ReverbCase& reverbCase, std::ostream* stream) { *stream << reverbCase.name; }

class HostReverbRenderTest : public HostProcessorTest, public ::testing::WithParamInterface<ReverbCase>
{
};

// At its defaults the plug-in is fully wet in the cathedral: the output is not the input, stays
// finite through the planted NaN and infinities, and keeps ringing after the input has ended.
TEST_P (HostReverbRenderTest, DefaultSettingsRenderAFiniteReverbWithATail)
{
    const auto& reverbCase = GetParam();
    const auto rateHz = reverbCase.sampleRateHz;
    // For example, at 48000: 9603 input samples, a 24000-sample tail, and 33603 samples expected
    // out.
    const auto input = makeInput (rateHz, reverbCase.numChannels, WavContents::Encoding::float32,
                                  (size_t) rateHz / 5 + 3);
    const auto tailSamples = (size_t) rateHz / 2;

    const auto output = render ("reverb", input, { "--block", std::to_string (reverbCase.blockSize),
                                                   "--seconds-tail", "0.5" });
    ASSERT_TRUE (output.has_value());
    ASSERT_EQ (output->getNumChannels(), reverbCase.numChannels);
    ASSERT_EQ (output->getNumSamples(), input.getNumSamples() + tailSamples);

    // Counts channels holding at least one non-finite sample, not the samples themselves.
    const auto nonFinite = std::count_if (output->channels.begin(), output->channels.end(), [] (const auto& channel)
    {
        return std::any_of (channel.begin(), channel.end(), [] (float sample) { return ! std::isfinite (sample); });
    });
    EXPECT_EQ (nonFinite, 0) << "channels holding NaN or infinities";

    const auto inputLevel = rms (input, 0, input.getNumSamples());
    // Over the input's span, the RMS of output minus input measures how far the wet signal strays
    // from the dry; the tail is measured on its own.
    const auto changeLevel = rms (*output, 0, input.getNumSamples(), &input);
    const auto tailLevel = rms (*output, input.getNumSamples(), output->getNumSamples());

    EXPECT_GT (changeLevel, 0.1 * inputLevel) << "the wet output must not be the input";
    EXPECT_GT (tailLevel, 0.01 * inputLevel) << "a 4.8 s cathedral still rings half a second later";
}

// Block sizes run from 1 to 4096, covering both sample-by-sample and large-block processing.
INSTANTIATE_TEST_SUITE_P (Rates, HostReverbRenderTest,
    ::testing::Values (
        ReverbCase { "stereo_44k1_block_1", 44100, 2, 1 },
        ReverbCase { "stereo_48k_block_37", 48000, 2, 37 },
        ReverbCase { "mono_48k_block_512", 48000, 1, 512 },
        ReverbCase { "stereo_96k_block_4096", 96000, 2, 4096 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (HostProcessorTest, RestoredPlateRoundTripsThroughTheHostAndSoundsTheSame)
{
    // An older session that selected the plate (plug-in space 5) with its own settings.
    const auto savedXml = readBytes (fs::path (RFENZO_SOURCE_DIR) / "tests/processor/fixtures/state_v5.xml");
    // If the fixture no longer selected the plate, the checks below would compare the cathedral
    // with itself.
    ASSERT_NE (savedXml.find ("selectedSpace=\"5\""), std::string::npos);
    writeBytes (path ("plate.state"), wrapXmlState (savedXml));

    // A 0.1 s impulse; with a 1 s tail, each render below has the same length, which the later
    // checks assert.
    const auto impulse = makeImpulse (48000, 4800);
    const std::vector<std::string> renderSettings { "--block", "256", "--seconds-tail", "1" };

    // Takes its arguments by value and appends the shared block and tail settings, so every render
    // here is processed the same way.
    auto withRenderSettings = [&renderSettings] (std::vector<std::string> arguments)
    {
        arguments.insert (arguments.end(), renderSettings.begin(), renderSettings.end());
        return arguments;
    };

    // A captured space shows Decay as a percentage where the cathedral shows seconds.
    const auto expectPlateSettings = [this]
    {
        // Index 2 is Decay and 7 is Mix, following the listed order; a failed ASSERT here returns
        // only from the lambda.
        const auto parameters = InfoReport::parse (lastOutput).parameters;
        ASSERT_EQ (parameters.size(), 11u);
        EXPECT_EQ (parameters[2].text, "70 %");
        EXPECT_EQ (parameters[7].text, "80 %");
    };

    // The first render restores the fixture and saves the host's state; the second starts from
    // that saved state alone.
    const auto restored = render ("restored", impulse,
                                  withRenderSettings ({ "--state-in", path ("plate.state").string(),
                                                        "--state-out", path ("resaved.state").string(), "--info" }));
    expectPlateSettings();
    const auto reopened = render ("reopened", impulse,
                                  withRenderSettings ({ "--state-in", path ("resaved.state").string(), "--info" }));
    expectPlateSettings();
    ASSERT_TRUE (restored.has_value() && reopened.has_value());

    const auto resaved = readBytes (path ("resaved.state"));
    // Searches the raw bytes of the saved state, so the selection must appear there as readable
    // XML text.
    EXPECT_NE (resaved.find ("selectedSpace=\"5\""), std::string::npos) << "the host's copy keeps the plate";

    const auto length = restored->getNumSamples();
    ASSERT_EQ (reopened->getNumSamples(), length);
    const auto restoredLevel = rms (*restored, 0, length);
    EXPECT_GT (restoredLevel, 1.0e-4) << "the impulse must ring in the plate";
    EXPECT_LT (largestDifference (*restored, *reopened), 1.0e-4f)
        << "the state the host saved sounds like the session it came from";

    // The plate must be what sounds, not only its settings: the cathedral differs at its own
    // settings and at the plate's.
    const std::vector<std::string> plateSettings { "--param", "RFENZO_SCALE=0.3", "--param", "RFENZO_DISTANCE=0.2",
                                                   "--param", "RFENZO_DECAY=0.7", "--param", "RFENZO_DENSITY=0.4",
                                                   "--param", "RFENZO_TONE=0.65", "--param", "RFENZO_MOTION=0.1",
                                                   "--param", "RFENZO_WIDTH=0.5", "--param", "RFENZO_MIX=0.8",
                                                   "--param", "RFENZO_LOW_CUT=0.25", "--param", "RFENZO_HIGH_CUT=0.6" };

    // The cathedral at its defaults and at the plate's parameter values must each differ from the
    // plate by more than half the plate's own level.
    for (const auto& [name, settings] : { std::pair { "cathedral_defaults", std::vector<std::string>() },
                                          std::pair { "cathedral_plate_settings", plateSettings } })
    {
        SCOPED_TRACE (name);
        const auto cathedral = render (name, impulse, withRenderSettings (settings));
        ASSERT_TRUE (cathedral.has_value());
        ASSERT_EQ (cathedral->getNumSamples(), length);
        EXPECT_GT (rms (*cathedral, 0, length, &*restored), 0.5 * restoredLevel);
    }
}

//==============================================================================
// A host that sends blocks longer than the largest it prepared the plug-in for (some do around
// offline renders) must hear what the same audio in prepared blocks gives, bit for bit: the
// plug-in works such a block through in pieces of the prepared size, and nothing writes past a
// buffer sized for it.
TEST_F (HostProcessorTest, BlocksLongerThanPreparedSoundAsPreparedBlocksDo)
{
    // No space check here: this test only compares renders of the same settings with each other.
    const auto savedXml = readBytes (fs::path (RFENZO_SOURCE_DIR) / "tests/processor/fixtures/state_v5.xml");
    writeBytes (path ("plate.state"), wrapXmlState (savedXml));

    constexpr int prepared = 512;
    const std::vector<std::string> tail { "--seconds-tail", "0.25" };

    struct Case { const char* name; int numChannels; std::vector<std::string> settings; };

    for (const auto& c : { Case { "cathedral", 2, {} },
                           Case { "cathedral_mono", 1, {} },
                           Case { "plate", 2, { "--state-in", path ("plate.state").string() } } })
    {
        SCOPED_TRACE (c.name);
        // Half a second plus 3 samples: 24003 is not a multiple of any block size used.
        const auto input = makeInput (48000, c.numChannels, WavContents::Encoding::float32, 24000 + 3);

        auto arguments = c.settings;
        arguments.insert (arguments.end(), tail.begin(), tail.end());
        // The reference uses blocks of exactly the prepared size.
        arguments.insert (arguments.end(), { "--block", std::to_string (prepared) });
        const auto reference = render (std::string (c.name) + "_prepared", input, arguments);
        ASSERT_TRUE (reference.has_value());
        ASSERT_GT (rms (*reference, 0, reference->getNumSamples(), &input), 1.0e-3) << "the space must be heard";

        for (const auto factor : { 2, 7 })
        {
            SCOPED_TRACE (factor);
            auto longer = c.settings;
            longer.insert (longer.end(), tail.begin(), tail.end());
            // Blocks of 1024 and 3584 samples while the instance is prepared for 512.
            longer.insert (longer.end(), { "--block", std::to_string (factor * prepared), "--prepared", std::to_string (prepared) });

            const auto output = render (std::string (c.name) + "_x" + std::to_string (factor), input, longer);
            ASSERT_TRUE (output.has_value());
            // Exact equality of every float: any difference from the prepared-block render fails.
            EXPECT_EQ (output->channels, reference->channels);
        }
    }
}
} // namespace
} // namespace rfenzo::test
