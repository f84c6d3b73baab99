/*
 * Runs the rfenzo-host tool on the built bundle through the HostToolTest fixture and checks what
 * it prints, writes and returns. InfoReport parses each --info report into identity items and a
 * parameter list, and the tests compare those lists across runs: a fresh instance, changed
 * parameters and restored or tampered states. Render cases run --render with the mix at 0 and pass
 * the input and output WAVs to expectDryOutput. Error cases replace "{bundle}" and "{dir}" in
 * their command lines, then check the exit code, the single stderr line and that an earlier
 * out.wav is left as it was.
 */
#include "tests/host/HostToolTest.h"
#include "tests/host/InfoReport.h"
#include "tests/host/RenderSignals.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

namespace rfenzo::test
{
namespace
{
namespace fs = std::filesystem;

// Counts newline characters, so a message ending in one newline is one line and text with no
// newline counts as zero.
size_t countLines (const std::string& text)
{
    return (size_t) std::count (text.begin(), text.end(), '\n');
}

// Mix at 0 from the start: the plug-in's ramps jump to their values when it is prepared,
// so the whole render is the dry signal.
std::vector<std::string> dryRenderArguments()
{
    return { "--param", "RFENZO_MIX=0" };
}

//==============================================================================
TEST_F (HostToolTest, InfoReportsIdentityChannelsAndEveryParameter)
{
    const auto result = run ({ bundle(), "--info" });
    ASSERT_EQ (result.exitCode, 0) << result.errors;
    EXPECT_EQ (result.errors, "");

    const auto info = InfoReport::parse (result.output);
    // The streamed message is evaluated only when the expectation fails, which is exactly when
    // malformedLines has an element, so front() is never called on an empty vector.
    EXPECT_TRUE (info.malformedLines.empty()) << "first malformed line: " << info.malformedLines.front();

    const std::map<std::string, std::string> identity {
        { "name", "R-Fenzo" },
        { "vendor", "Drevonics" },
        { "category", "Fx|Reverb" },
        { "version", "1.1.5" },
        { "inputs", "2" },
        { "outputs", "2" },
        { "mono", "accepted" },
    };

    // Values are compared as exact strings; a key the report lacks shows as "<missing>" in the
    // failure instead of making at() throw.
    for (const auto& [key, expected] : identity)
        EXPECT_EQ (info.items.count (key) ? info.items.at (key) : "<missing>", expected) << key;

    for (const auto& parameter : info.parameters)
    {
        SCOPED_TRACE (parameter.id + " " + parameter.name);
        EXPECT_FALSE (parameter.name.empty());
        // Passes only when no character is outside the decimal digits; an empty id also passes
        // this check.
        EXPECT_EQ (parameter.id.find_first_not_of ("0123456789"), std::string::npos) << "VST3 ids are numbers";

        // Both the default and the current value are printed as normalised numbers, and each must
        // parse into the closed range 0 to 1.
        for (const auto& normalised : { parameter.defaultValue, parameter.value })
        {
            const auto value = std::strtod (normalised.c_str(), nullptr);
            EXPECT_TRUE (value >= 0.0 && value <= 1.0) << normalised;
        }

        // Compared as printed text, so the two must be formatted the same way, not merely be equal
        // in value.
        EXPECT_EQ (parameter.value, parameter.defaultValue) << "a fresh instance stands at its defaults";
    }
}

//==============================================================================
struct RenderCase
{
    const char* name;
    int fileRateHz;
    std::optional<int> processingRateHz;  // --rate; the file's rate when empty
    int numChannels;
    WavContents::Encoding encoding;
    std::optional<int> blockSize;  // --block; the default when empty
    // Seconds of silence expected after the input; 0 means no --seconds-tail argument is passed.
    double tailSeconds;
};

// gtest prints a case with this overload in failure messages, showing its name instead of the
// struct's raw bytes.
void PrintTo (const RenderCase& renderCase, std::ostream* stream) { *stream << renderCase.name; }

class HostToolRenderTest : public HostToolTest, public ::testing::WithParamInterface<RenderCase>
{
};

TEST_P (HostToolRenderTest, DryRenderReturnsInputWithNonFiniteSamplesClearedAndSilentTail)
{
    const auto& renderCase = GetParam();
    // The rate the output file must carry: the --rate value when one is given, e.g. 96000 for the
    // 44.1 kHz file, otherwise the file's own rate.
    const auto rateHz = renderCase.processingRateHz.value_or (renderCase.fileRateHz);

    // Not a multiple of any block size in the table, so the last block comes short.
    const auto input = makeInput (renderCase.fileRateHz, renderCase.numChannels, renderCase.encoding,
                                  (size_t) renderCase.fileRateHz / 5 + 3);
    // The input holds fileRate / 5 + 3 frames: at 48000 Hz that is 9603 frames, which block 37
    // splits into 259 full blocks and a last one of 20.
    ASSERT_TRUE (input.write (path ("in.wav")));

    // The options follow the two file paths, and each optional one is appended only when the case
    // sets it.
    std::vector<std::string> arguments { bundle(), "--render", path ("in.wav").string(), path ("out.wav").string() };

    if (renderCase.processingRateHz.has_value())
        arguments.insert (arguments.end(), { "--rate", std::to_string (*renderCase.processingRateHz) });

    if (renderCase.blockSize.has_value())
        arguments.insert (arguments.end(), { "--block", std::to_string (*renderCase.blockSize) });

    // std::to_string prints six decimals, so 0.1 is passed as "0.100000".
    if (renderCase.tailSeconds > 0.0)
        arguments.insert (arguments.end(), { "--seconds-tail", std::to_string (renderCase.tailSeconds) });

    // The mix setting goes last, after any rate, block and tail options.
    const auto dry = dryRenderArguments();
    arguments.insert (arguments.end(), dry.begin(), dry.end());

    const auto result = run (arguments);
    ASSERT_EQ (result.exitCode, 0) << result.errors;
    EXPECT_EQ (result.errors, "");

    std::string error;
    const auto output = WavContents::readFloat (path ("out.wav"), error);
    // readFloat returns no value for anything but a 32-bit float WAV and leaves the reason in
    // error.
    ASSERT_TRUE (output.has_value()) << "the output must be a 32-bit float WAV: " << error;
    EXPECT_EQ (output->sampleRateHz, rateHz);

    // The tail length in frames is seconds times the processing rate, rounded: 0.1 s at 48000 Hz
    // is 4800 frames, and 0.05 s at 96000 Hz is also 4800.
    expectDryOutput (input, *output, (size_t) std::llround (renderCase.tailSeconds * rateHz));
}

// Each instance is named after its case, and the names use only letters, digits and underscores as
// gtest requires. An empty optional means the file's rate or the tool's default block.
INSTANTIATE_TEST_SUITE_P (RatesBlocksAndFiles, HostToolRenderTest,
    ::testing::Values (
        RenderCase { "stereo_44k1_block_1", 44100, {}, 2, WavContents::Encoding::float32, 1, 0.0 },
        RenderCase { "stereo_48k_block_37_tail", 48000, {}, 2, WavContents::Encoding::float32, 37, 0.1 },
        RenderCase { "stereo_96k_block_511_tail", 96000, {}, 2, WavContents::Encoding::float32, 511, 0.05 },
        RenderCase { "mono_48k_block_37_tail", 48000, {}, 1, WavContents::Encoding::float32, 37, 0.02 },
        RenderCase { "file_44k1_processed_at_96k", 44100, 96000, 2, WavContents::Encoding::float32, 511, 0.0 },
        RenderCase { "pcm16_48k_default_block_tail", 48000, {}, 2, WavContents::Encoding::pcm16, {}, 0.01 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (HostToolTest, StateWithChangedParametersRestoresIntoFreshInstance)
{
    // A fresh instance's report supplies every parameter id and default. Only its output is parsed
    // here; its exit code is not checked.
    const auto defaults = InfoReport::parse (run ({ bundle(), "--info" }).output);

    // Every parameter moves to the end farthest from its default, so a restore that loses any shows.
    std::vector<std::string> changeAll { bundle() };
    std::map<std::string, std::string> changedValues;

    for (const auto& parameter : defaults.parameters)
    {
        // A default below 0.5 moves to 1 and any other moves to 0: a default of 0.25 becomes "1",
        // and one of 0.5 becomes "0".
        const auto changed = std::strtod (parameter.defaultValue.c_str(), nullptr) < 0.5 ? "1" : "0";
        changedValues[parameter.id] = changed;
        changeAll.insert (changeAll.end(), { "--param", parameter.id + "=" + changed });
    }

    // These options come once, after all the --param pairs. --info reports the values once they
    // are set, and --state-out saves the instance in that state.
    changeAll.insert (changeAll.end(), { "--info", "--state-out", path ("saved.state").string() });
    const auto saved = run (changeAll);
    ASSERT_EQ (saved.exitCode, 0) << saved.errors;

    // The second run starts from a fresh instance and changes nothing itself, so every value it
    // reports comes from the loaded state.
    const auto restored = run ({ bundle(), "--state-in", path ("saved.state").string(),
                                 "--info", "--state-out", path ("resaved.state").string() });
    ASSERT_EQ (restored.exitCode, 0) << restored.errors;

    const auto chunk = readBytes (path ("saved.state"));
    EXPECT_FALSE (chunk.empty());
    // Saving the restored instance must give the same bytes, so nothing is lost or reordered on
    // the way through.
    EXPECT_EQ (readBytes (path ("resaved.state")), chunk) << "a restored state saves back unchanged";

    const auto before = InfoReport::parse (saved.output).parameters;
    const auto after = InfoReport::parse (restored.output).parameters;
    ASSERT_EQ (after.size(), before.size());

    // Parameters are paired by position, so both reports must list them in the same order.
    for (size_t i = 0; i < after.size(); ++i)
    {
        SCOPED_TRACE (before[i].id + " " + before[i].name);
        // The report must echo the value exactly as it was passed, "0" or "1", not as a
        // reformatted number.
        EXPECT_EQ (before[i].value, changedValues[before[i].id]) << "--param sets the normalised value";
        EXPECT_EQ (after[i].value, before[i].value);
        // The display text is compared too, so a value restored without its text being updated
        // shows up here.
        EXPECT_EQ (after[i].text, before[i].text);
    }
}

//==============================================================================
TEST_F (HostToolTest, StateWhosePrivateDataTrailerClaimsTooMuchIsRefusedAndChangesNothing)
{
    // The defaults of a fresh instance are what every refused restore must leave in place.
    const auto defaults = InfoReport::parse (run ({ bundle(), "--info" }).output).parameters;
    // Setting Decay to 0 makes the saved chunk differ from a fresh instance, which the final
    // restore of the true chunk relies on.
    const auto saved = run ({ bundle(), "--param", "RFENZO_DECAY=0", "--state-out", path ("saved.state").string() });
    ASSERT_EQ (saved.exitCode, 0) << saved.errors;

    // The wrapper's trailer: a zero word, the private data, its size as a 64-bit word, "JUCEPrivateData".
    const std::string identifier = "JUCEPrivateData";
    const auto chunk = readBytes (path ("saved.state"));
    // More than 16 bytes beyond the identifier leave room for the size word and the zero word, so
    // the offsets below stay inside the chunk and do not wrap.
    ASSERT_GT (chunk.size(), identifier.size() + 16);
    ASSERT_EQ (chunk.substr (chunk.size() - identifier.size()), identifier);
    // Offset of the 64-bit size, just before the identifier: for a 100-byte chunk it is 100 - 15 -
    // 8 = 77.
    const auto sizeField = chunk.size() - identifier.size() - 8;
    // The size is read in the machine's byte order, the same order used to write each false claim
    // back.
    const auto declaredNow = [&] { uint64_t v = 0; std::memcpy (&v, chunk.data() + sizeField, 8); return v; }();
    // Offset where the zero word starts, which is the number of bytes before the whole trailer:
    // with the size at 77 and a claim of 20, it is 77 - 8 - 20 = 49.
    const auto bytesBeforeTrailer = (uint64_t) sizeField - 8 - declaredNow;

    // The claims lie just above the true size, around and past everything before the trailer,
    // beyond the size field itself, and at large values up to all ones that wrap when added to an
    // offset.
    const uint64_t claims[] { declaredNow + 1, declaredNow + 8, bytesBeforeTrailer, bytesBeforeTrailer + 1,
                              bytesBeforeTrailer + 8, bytesBeforeTrailer + 9, (uint64_t) sizeField + 1, 65536, 0x7fffffffu,
                              0x80000000u, 0x100000000u, 1ull << 62, 1ull << 63, ~0ull };

    for (const auto claim : claims)
    {
        SCOPED_TRACE (claim);
        // Each claim starts from an untouched copy, so only the size word differs from the saved
        // chunk.
        auto lying = chunk;
        std::memcpy (lying.data() + sizeField, &claim, 8);
        writeBytes (path ("lying.state"), lying);

        const auto restored = run ({ bundle(), "--state-in", path ("lying.state").string(), "--info" });
        // A refused state is not a failed run: the tool still exits with 0 and prints the report.
        ASSERT_EQ (restored.exitCode, 0) << restored.errors;
        const auto parameters = InfoReport::parse (restored.output).parameters;
        ASSERT_EQ (parameters.size(), defaults.size());

        for (size_t i = 0; i < parameters.size(); ++i)
            EXPECT_EQ (parameters[i].value, defaults[i].value) << parameters[i].id << ": the state stays as it was";
    }

    // The unchanged chunk must restore, which shows that the refusals come from the claims and not
    // from the chunk.
    const auto honest = InfoReport::parse (run ({ bundle(), "--state-in", path ("saved.state").string(), "--info" }).output);
    EXPECT_TRUE (std::any_of (honest.parameters.begin(), honest.parameters.end(),
                              [] (const auto& p) { return p.name == "Decay" && p.value == "0"; }))
        << "the same chunk with its true trailer restores";
}

TEST_F (HostToolTest, AStateFileLargerThanAnyStateIsRefusedUnread)
{
    // Sparse: the sizes are real, the disk stays empty.
    for (const auto bytes : { (std::uintmax_t) 60 * 1024 * 1024, (std::uintmax_t) 65536 + 1024 + 1 })
    {
        SCOPED_TRACE (bytes);
        // The sizes are 60 MiB and 65536 + 1024 + 1 = 66561 bytes, and each pass rewrites the file
        // as empty before resizing it.
        writeBytes (path ("huge.state"), "");
        fs::resize_file (path ("huge.state"), bytes);

        const auto result = run ({ bundle(), "--state-in", path ("huge.state").string(), "--info" });
        // The file is refused with exit code 1 and a message about its size, and nothing is
        // printed on stdout.
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_NE (result.errors.find ("is too large to be a state"), std::string::npos) << result.errors;
        EXPECT_EQ (result.output, "");
    }
}

// An idle instance (prepared, fed silence, no editor) must let its process sleep: its threads
// wait for work instead of looking for it (a thread polling every 20 ms wakes 50 times a second,
// one sleeping a millisecond between looks a thousand times, the framework's timer thread ten
// times while any timer exists). What is left are safety-net looks a second or more apart; waits
// on events do not multiply with the machine's load, so the limits keep a wide margin all the same.
TEST_F (HostToolTest, IdleInstanceAddsFewWakeUpsToItsProcess)
{
    // The argument is the number of seconds each measurement runs, and the report carries the
    // results as items.
    const auto result = run ({ bundle(), "--idle-meter", "2" });
    ASSERT_EQ (result.exitCode, 0) << result.errors;

    const auto info = InfoReport::parse (result.output);

    // Each key must appear exactly once. A missing key stops the test here, before at() could
    // throw or stoi or stod could fail on it.
    for (const auto* key : { "bare threads", "instance threads", "bare wake-ups per second", "instance wake-ups per second", "added wake-ups per second",
                             "instance audio thread wake-ups per second", "instance threads wake-ups per second",
                             "busiest instance thread wake-ups per second",
                             "added cpu percent of a core", "alternating pairs", "alternating processing cpu percent of a core",
                             "added cpu percent of a core by alternation" })
        ASSERT_EQ (info.items.count (key), 1u) << key << "\n" << result.output;

    // The instance's own threads showed up, so the second phase really hosted it.
    EXPECT_GT (std::stoi (info.items.at ("instance threads")), std::stoi (info.items.at ("bare threads"))) << result.output;
    // The limits are per second: under 5 for the busiest instance thread and under 10 for all the
    // instance's threads together.
    EXPECT_LT (std::stod (info.items.at ("busiest instance thread wake-ups per second")), 5.0) << result.output;
    EXPECT_LT (std::stod (info.items.at ("instance threads wake-ups per second")), 10.0) << result.output;

    // The alternating windows came in pairs, each order at least once.
    EXPECT_GE (std::stoi (info.items.at ("alternating pairs")), 3) << result.output;
}

//==============================================================================
struct ErrorCase
{
    const char* name;
    std::vector<std::string> arguments;  // "{bundle}" and "{dir}" are replaced
    int exitCode;                        // 2 for a command-line mistake, 1 for any other failure
    const char* mentions;                // what the one-line message must name
};

// Prints only the case name in failure messages.
void PrintTo (const ErrorCase& errorCase, std::ostream* stream) { *stream << errorCase.name; }

class HostToolErrorTest : public HostToolTest, public ::testing::WithParamInterface<ErrorCase>
{
protected:
    // Every case gets the same files: a valid 2-channel input, a 3-channel one, a file of text, an
    // empty state, an out.wav holding known text, and a bundle folder with nothing inside
    // Contents.
    void SetUp() override
    {
        HostToolTest::SetUp();
        ASSERT_TRUE (makeInput (48000, 2, WavContents::Encoding::float32, 480).write (path ("in.wav")));
        ASSERT_TRUE (makeInput (48000, 3, WavContents::Encoding::float32, 480).write (path ("three.wav")));
        writeBytes (path ("garbage.wav"), "these bytes are not audio in any format");
        writeBytes (path ("empty.state"), "");
        // Filled in advance so that a failing run which opened, truncated or replaced out.wav is
        // caught by the test's last check.
        writeBytes (path ("out.wav"), previousOutput);
        fs::create_directories (path ("Empty.vst3/Contents"));
    }

    // Only the first occurrence of each placeholder in an argument is replaced, and "{bundle}" is
    // tried before "{dir}".
    std::vector<std::string> resolve (const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> resolved;

        // Each argument is taken by value so it can be edited in place.
        for (auto argument : arguments)
        {
            for (const auto& [token, value] : { std::pair<std::string, std::string> { "{bundle}", bundle() },
                                                std::pair<std::string, std::string> { "{dir}", directory.string() } })
                if (const auto at = argument.find (token); at != std::string::npos)
                    argument.replace (at, token.size(), value);

            resolved.push_back (argument);
        }

        return resolved;
    }

    // The text that every case must still find in out.wav after its run.
    const std::string previousOutput = "an earlier render that a failed one must leave alone";
};

TEST_P (HostToolErrorTest, FailsWithOneLineNamingTheProblemAndKeepsEarlierOutput)
{
    const auto& errorCase = GetParam();
    const auto result = run (resolve (errorCase.arguments));

    EXPECT_EQ (result.exitCode, errorCase.exitCode) << result.errors;
    // A failing run prints nothing on stdout; everything it says goes to stderr.
    EXPECT_EQ (result.output, "");
    // Exactly one newline, so the message is a single line ending in a newline.
    EXPECT_EQ (countLines (result.errors), 1u) << result.errors;
    // rfind from position 0 can only match at the start, which makes this a starts-with check for
    // the tool's prefix.
    EXPECT_EQ (result.errors.rfind ("rfenzo-host: ", 0), 0u) << result.errors;
    EXPECT_NE (result.errors.find (errorCase.mentions), std::string::npos) << result.errors;
    EXPECT_EQ (readBytes (path ("out.wav")), previousOutput);
}

// The shortest working render. renderWith appends the option under test after it, so such a case
// differs from a working command only by its extra arguments.
const std::vector<std::string> renderInToOut { "{bundle}", "--render", "{dir}/in.wav", "{dir}/out.wav" };

std::vector<std::string> renderWith (std::vector<std::string> extra)
{
    auto arguments = renderInToOut;
    arguments.insert (arguments.end(), extra.begin(), extra.end());
    return arguments;
}

// Exit code 2 marks a command-line mistake and 1 any other failure, and mentions is a substring
// the message must contain. The last cases pass bytes that are not valid UTF-8: a lone
// continuation byte, a sequence cut short, an overlong sequence, and a run of 300 0xc0 bytes.
INSTANTIATE_TEST_SUITE_P (CommandLinesAndFiles, HostToolErrorTest,
    ::testing::Values (
        ErrorCase { "no_arguments", {}, 2, "bundle" },
        ErrorCase { "unknown_option", renderWith ({ "--frobnicate" }), 2, "--frobnicate" },
        ErrorCase { "nothing_to_do", { "{bundle}" }, 2, "--render" },
        ErrorCase { "render_without_output", { "{bundle}", "--render", "{dir}/in.wav" }, 2, "--render" },
        ErrorCase { "parameter_above_one", renderWith ({ "--param", "X=1.5" }), 2, "1.5" },
        ErrorCase { "parameter_not_a_number", renderWith ({ "--param", "X=loud" }), 2, "loud" },
        ErrorCase { "parameter_nan", renderWith ({ "--param", "X=nan" }), 2, "nan" },
        ErrorCase { "parameter_without_value", renderWith ({ "--param", "X" }), 2, "--param" },
        ErrorCase { "rate_zero", renderWith ({ "--rate", "0" }), 2, "--rate" },
        ErrorCase { "rate_with_unit", renderWith ({ "--rate", "48k" }), 2, "48k" },
        ErrorCase { "block_zero", renderWith ({ "--block", "0" }), 2, "--block" },
        ErrorCase { "block_fraction", renderWith ({ "--block", "1.5" }), 2, "1.5" },
        ErrorCase { "tail_negative", renderWith ({ "--seconds-tail", "-1" }), 2, "-1" },
        ErrorCase { "rate_without_render", { "{bundle}", "--info", "--rate", "48000" }, 2, "--rate" },
        ErrorCase { "state_out_without_file", { "{bundle}", "--state-out", "" }, 2, "--state-out" },
        ErrorCase { "missing_bundle", { "{dir}/Missing.vst3", "--info" }, 1, "Missing.vst3" },
        ErrorCase { "bundle_is_a_file", { "{dir}/in.wav", "--info" }, 1, "in.wav" },
        ErrorCase { "bundle_without_plugin", { "{dir}/Empty.vst3", "--info" }, 1, "Empty.vst3" },
        ErrorCase { "missing_input", { "{bundle}", "--render", "{dir}/absent.wav", "{dir}/out.wav" }, 1, "absent.wav" },
        ErrorCase { "input_not_audio", { "{bundle}", "--render", "{dir}/garbage.wav", "{dir}/out.wav" }, 1, "garbage.wav" },
        ErrorCase { "input_three_channels", { "{bundle}", "--render", "{dir}/three.wav", "{dir}/out.wav" }, 1, "3 channel" },
        ErrorCase { "output_folder_missing", { "{bundle}", "--render", "{dir}/in.wav", "{dir}/no/such/out.wav" }, 1, "no/such/out.wav" },
        ErrorCase { "unknown_parameter", renderWith ({ "--param", "NOPE=0.5" }), 1, "NOPE" },
        ErrorCase { "state_in_missing", { "{bundle}", "--state-in", "{dir}/absent.state", "--info" }, 1, "absent.state" },
        ErrorCase { "state_in_empty", { "{bundle}", "--state-in", "{dir}/empty.state", "--info" }, 1, "empty.state" },
        ErrorCase { "argument_lone_continuation_byte", { "{bundle}", "--info", "\x80" }, 2, "UTF-8" },
        ErrorCase { "argument_cut_inside_a_character", { "{bundle}", "--state-in", "{dir}/\xe2\x82" }, 2, "UTF-8" },
        ErrorCase { "argument_overlong_slash", { "{bundle}", "--render", "{dir}/in.wav", "{dir}\xc0\xafout.wav" }, 2, "UTF-8" },
        ErrorCase { "idle_meter_zero_seconds", { "{bundle}", "--idle-meter", "0" }, 2, "--idle-meter" },
        ErrorCase { "idle_meter_with_render", renderWith ({ "--idle-meter", "1" }), 2, "--idle-meter" },
        ErrorCase { "argument_of_300_c0_bytes", { "{bundle}", "--info", std::string (300, (char) 0xc0) }, 2, "UTF-8" }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace rfenzo::test
