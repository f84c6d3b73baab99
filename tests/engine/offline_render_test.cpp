/*
 * Tests the offline render path at four levels: the command-line parser, the WAV reader and
 * writer, the OfflineResponseRender library object, and the rfenzo-render tool run as its own
 * process inside a scratch folder. The tool tests read back the WAV the tool wrote and compare it
 * sample for sample with renderDirectly, which drives the library with equivalent settings. A
 * change to defaults or rendering in either the tool or the library therefore fails these tests
 * unless both change together. The helpers build argument lists, synthetic WAV byte images and
 * those reference renders.
 */
#include "engine/OfflineResponseRender.h"
#include "tests/engine/RealtimeCheck.h"
#include "tests/engine/RenderToolRun.h"
#include "tests/engine/ResponseAnalysis.h"
#include "tools/rfenzo-render/RenderCommandLine.h"
#include "tools/rfenzo-render/WavFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

using namespace rfenzo;

namespace
{
namespace fs = std::filesystem;

// Copies the C-string arguments into the vector of strings that parseRenderCommandLine takes, so
// tests can write argument lists inline.
RenderCommandParse parse (std::initializer_list<const char*> arguments)
{
    return parseRenderCommandLine (std::vector<std::string> (arguments.begin(), arguments.end()));
}

using ScratchFolder = rfenzo::test::RenderScratchFolder;

// Forwards to runRenderTool with the scratch folder; the result carries the exit code and
// everything written to standard error.
rfenzo::test::RenderToolRun runTool (const std::vector<std::string>& arguments, const ScratchFolder& scratch)
{
    return rfenzo::test::runRenderTool (arguments, scratch);
}

// Narrows each int to a byte so literals such as 0xE0 need no casts; a value outside 0..255 wraps
// modulo 256.
std::vector<std::uint8_t> bytesOf (std::initializer_list<int> values)
{
    std::vector<std::uint8_t> bytes;

    for (const auto v : values)
        bytes.push_back (static_cast<std::uint8_t> (v));

    return bytes;
}

/** A minimal WAV image: RIFF header, a 16-byte fmt chunk and a data chunk. */
std::vector<std::uint8_t> wavImage (int formatTag, int channels, int rate, int bits, const std::vector<std::uint8_t>& data)
{
    // Bytes per frame, for example 2 channels × 16 bits / 8 = 4, or 3 for mono 24-bit; the byte
    // rate below is rate × blockAlign, so 48000 × 4 = 192000.
    const auto blockAlign = channels * bits / 8;
    // Writes the value little-endian, lowest byte first, by shifting 0, 8, 16 and then 24 bits.
    auto put32 = [] (std::vector<std::uint8_t>& b, std::uint32_t v) { for (int s = 0; s < 32; s += 8) b.push_back (static_cast<std::uint8_t> (v >> s)); };
    auto put16 = [] (std::vector<std::uint8_t>& b, std::uint16_t v) { b.push_back (static_cast<std::uint8_t> (v)); b.push_back (static_cast<std::uint8_t> (v >> 8)); };
    std::vector<std::uint8_t> b { 'R', 'I', 'F', 'F' };
    // The RIFF size counts everything after this field: "WAVE" (4) + fmt header and body (8 + 16 =
    // 24) + data header (8) + data. With 8 data bytes that is 44, and the whole image is 52 bytes.
    put32 (b, static_cast<std::uint32_t> (4 + 24 + 8 + data.size()));
    b.insert (b.end(), { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' });
    // A 16-byte fmt body is the plain layout with no extension; the tests use tag 1 for integer
    // PCM and tag 3 for IEEE float.
    put32 (b, 16);
    put16 (b, static_cast<std::uint16_t> (formatTag));
    put16 (b, static_cast<std::uint16_t> (channels));
    put32 (b, static_cast<std::uint32_t> (rate));
    put32 (b, static_cast<std::uint32_t> (rate * blockAlign));
    put16 (b, static_cast<std::uint16_t> (blockAlign));
    put16 (b, static_cast<std::uint16_t> (bits));
    b.insert (b.end(), { 'd', 'a', 't', 'a' });
    put32 (b, static_cast<std::uint32_t> (data.size()));
    b.insert (b.end(), data.begin(), data.end());
    return b;
}

/** What the library renders for the same settings: the tool must produce exactly this. */
std::pair<std::vector<float>, std::vector<float>> renderDirectly (const OfflineRenderSettings& settings,
                                                                   const std::vector<float>& inLeft, const std::vector<float>* inRight,
                                                                   std::size_t length)
{
    OfflineResponseRender render;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_TRUE (render.prepare (settings).ok);
    // Outputs are sized to the requested length, which may exceed the input; render is given both
    // lengths, so samples past the input hold the tail.
    std::vector<float> left (length), right (length);
    // The library render runs inside the realtime check, so every reference render also checks
    // that render for the conditions rendersRealtimeSafe tests.
    EXPECT_TRUE (test::rendersRealtimeSafe ([&] {
        // A null right input selects the mono-input path, which the tool must mirror when it reads
        // a mono file.
        render.render (inLeft.data(), inRight != nullptr ? inRight->data() : nullptr, inLeft.size(), left.data(), right.data(), length);
    }));
    return { left, right };
}
} // namespace

//==============================================================================
TEST (RenderCommandLine, ReadsEveryOption)
{
    // With only the required options, the rate defaults to 48000 Hz, the block size to 512 and
    // seconds stays unset.
    const auto minimal = parse ({ "--space", "studio-room", "--impulse", "--out", "o.wav" });
    ASSERT_TRUE (minimal.ok) << minimal.message;
    EXPECT_EQ (minimal.command.settings.space, FenzoResponseSpace::studioRoom);
    EXPECT_TRUE (minimal.command.impulse);
    EXPECT_EQ (minimal.command.outputPath, "o.wav");
    EXPECT_EQ (minimal.command.settings.sampleRate, 48000.0);
    EXPECT_EQ (minimal.command.settings.blockSize, 512u);
    EXPECT_FALSE (minimal.command.seconds.has_value());

    // One --macro takes several NAME=VALUE words and may repeat; decay is set to 1 and then to 0.5
    // to show that later assignments override earlier ones.
    const auto full = parse ({ "--space", "chamber", "--in", "a.wav", "--out", "b.wav", "--seconds", "2.5", "--rate", "96000",
                               "--block", "128", "--macro", "decay=1", "tone=0.25", "--macro", "width=0", "decay=0.5" });
    ASSERT_TRUE (full.ok) << full.message;
    const auto& c = full.command;
    EXPECT_EQ (c.settings.space, FenzoResponseSpace::chamber);
    EXPECT_EQ (c.inputPath, "a.wav");
    EXPECT_EQ (c.seconds, 2.5);
    EXPECT_TRUE (c.rateGiven);
    EXPECT_EQ (c.settings.sampleRate, 96000.0);
    EXPECT_EQ (c.settings.blockSize, 128u);
    EXPECT_EQ (c.settings.macros[static_cast<std::size_t> (ResponseMacro::decay)], 0.5f) << "the last assignment wins";
    EXPECT_EQ (c.settings.macros[static_cast<std::size_t> (ResponseMacro::tone)], 0.25f);
    EXPECT_EQ (c.settings.macros[static_cast<std::size_t> (ResponseMacro::width)], 0.0f);
    // Each macro slot is optional: a macro never named has no value, rather than a default number.
    EXPECT_FALSE (c.settings.macros[static_cast<std::size_t> (ResponseMacro::scale)].has_value());

    // --help alone parses without the otherwise required options.
    EXPECT_TRUE (parse ({ "--help" }).command.helpRequested);
}

TEST (RenderCommandLine, RefusesBadInputWithOneClearSentence)
{
    struct Case { std::vector<std::string> arguments; const char* fragment; };
    // Each case pairs a bad argument list with a fragment its message must contain; the loop also
    // requires every message to be one line ending in a period.
    const Case cases[] = {
        { { "--impulse", "--out", "o.wav" }, "--space is required" },
        { { "--space", "hall", "--impulse", "--out", "o.wav" }, "Unknown space \"hall\"" },
        { { "--space", "chamber", "--out", "o.wav" }, "exactly one of --in and --impulse" },
        { { "--space", "chamber", "--impulse", "--in", "a.wav", "--out", "o.wav" }, "exactly one of --in and --impulse" },
        { { "--space", "chamber", "--impulse" }, "--out is required" },
        { { "--space", "chamber", "--impulse", "--out" }, "--out needs a value" },
        { { "--space", "chamber", "--space", "cathedral", "--impulse", "--out", "o.wav" }, "--space was given twice" },
        { { "--space", "chamber", "--impulse", "--out", "o.wav", "--seconds", "0" }, "--seconds must be a number above 0" },
        { { "--space", "chamber", "--impulse", "--out", "o.wav", "--seconds", "nan" }, "--seconds must be a number above 0" },
        { { "--space", "chamber", "--impulse", "--out", "o.wav", "--seconds", "601" }, "at most 600" },
        { { "--space", "chamber", "--impulse", "--out", "o.wav", "--rate", "8000" }, "--rate must be a whole number" },
        { { "--space", "chamber", "--impulse", "--out", "o.wav", "--rate", "48000.5" }, "--rate must be a whole number" },
        { { "--space", "chamber", "--impulse", "--out", "o.wav", "--block", "0" }, "--block must be a whole number from 1" },
        { { "--space", "chamber", "--impulse", "--out", "o.wav", "--macro" }, "--macro needs at least one" },
        { { "--space", "chamber", "--impulse", "--out", "o.wav", "--macro", "size=1" }, "Unknown macro \"size\"" },
        { { "--space", "chamber", "--impulse", "--out", "o.wav", "--macro", "decay" }, "NAME=VALUE" },
        { { "--space", "chamber", "--impulse", "--out", "o.wav", "--macro", "decay=inf" }, "not a finite number" },
        { { "--space", "chamber", "--impulse", "--out", "o.wav", "--loud" }, "Unknown argument \"--loud\"" },
    };

    for (const auto& c : cases)
    {
        const auto result = parseRenderCommandLine (c.arguments);
        // Labels any failure with the fragment, so the failing case can be told apart from the
        // others.
        SCOPED_TRACE (c.fragment);
        EXPECT_FALSE (result.ok);
        EXPECT_NE (result.message.find (c.fragment), std::string::npos) << result.message;
        EXPECT_EQ (result.message.find ('\n'), std::string::npos);
        EXPECT_EQ (result.message.back(), '.');
    }
}

TEST (OfflineResponseRender, RefusesMacrosOutsideTheirRangeAndUnsupportedSettings)
{
    OfflineResponseRender render;
    OfflineRenderSettings settings;
    settings.macros[static_cast<std::size_t> (ResponseMacro::decay)] = 1.5f;
    // prepare checks each macro against 0..1; 1.5 is refused with a message naming the macro.
    auto status = render.prepare (settings);
    EXPECT_FALSE (status.ok);
    EXPECT_EQ (status.message, "The decay macro must lie within 0 and 1.");

    // Resetting to defaults before each bad field ensures only one setting is wrong per prepare.
    settings = {};
    // 9200 Hz itself is refused, so the lower rate bound is exclusive.
    settings.sampleRate = 9200.0;
    EXPECT_FALSE (render.prepare (settings).ok);
    settings = {};
    settings.blockSize = 0;
    EXPECT_FALSE (render.prepare (settings).ok);
    // A run of failed prepares leaves the object unprepared.
    EXPECT_FALSE (render.isPrepared());

    std::vector<float> left (16, 3.0f), right (16, 3.0f);
    // Rendering while unprepared is a no-op: the 3.0 values must survive.
    render.renderInPlace (left.data(), right.data(), left.size());
    EXPECT_EQ (left, std::vector<float> (16, 3.0f)) << "an unprepared render leaves the buffers alone";
}

TEST (OfflineResponseRender, MacrosTakeEffectWithoutARampAndBlockSizeDoesNotChangeTheSound)
{
    OfflineRenderSettings settings;
    settings.space = FenzoResponseSpace::chamber;
    settings.macros[static_cast<std::size_t> (ResponseMacro::decay)] = 1.0f;
    settings.macros[static_cast<std::size_t> (ResponseMacro::distance)] = 1.0f;

    OfflineResponseRender render;
    ASSERT_TRUE (render.prepare (settings).ok);
    // Decay and distance at 1 on the chamber give a mid decay of 4.8 s and an onset delay of 6.5
    // ms on index 0.
    EXPECT_FLOAT_EQ (static_cast<float> (render.getMidDecaySeconds()), 4.8f);
    // No ramp is running right after prepare, so the macros sound at full value from the first
    // sample.
    EXPECT_FALSE (render.getEngine().getLateField().isLoopGainRamping());
    EXPECT_FALSE (render.getEngine().isBlendRamping());
    EXPECT_NEAR (render.getEngine().getOnsetDelayMs (0), 6.5, 1.0e-6);

    // Steady settings, no motion: every block size renders the same samples.
    const auto input = test::seededNoise (9000, 77, 0.5f);
    // The reference uses the default 512-sample block; 9000 input samples rendered to 12000 leave
    // 3000 samples of tail.
    const auto reference = renderDirectly (settings, input, nullptr, 12000);

    // Sizes range from one sample to above the default, and 2048 divides neither 9000 nor 12000,
    // so partial final blocks are covered too.
    for (const std::size_t blockSize : { 1u, 100u, 2048u, 3000u })
    {
        SCOPED_TRACE (blockSize);
        settings.blockSize = blockSize;
        const auto [left, right] = renderDirectly (settings, input, nullptr, 12000);
        double worst = 0.0;

        for (std::size_t n = 0; n < left.size(); ++n)
            worst = std::max (worst, static_cast<double> (std::abs (left[n] - reference.first[n])));

        // Only the left channel is compared, within 1e-4 rather than bit-exact equality.
        EXPECT_LT (worst, 1.0e-4);
    }
}

//==============================================================================
TEST (WavFile, FloatStereoRoundTripsExactly)
{
    const auto left = test::seededNoise (1001, 1, 1.0f);
    const auto right = test::seededNoise (1001, 2, 1.0f);
    // Each frame holds two 4-byte floats, so 1001 frames add 8008 data bytes to the 12 + 26 + 12 +
    // 8 = 58 header bytes, 8066 in all.
    const auto bytes = encodeFloatStereoWav (44100, left, right);
    EXPECT_EQ (bytes.size(), 12u + 26u + 12u + 8u + 1001u * 8u);

    const auto decoded = decodeWav (bytes);
    ASSERT_TRUE (decoded.ok) << decoded.message;
    EXPECT_EQ (decoded.audio.sampleRate, 44100.0);
    EXPECT_TRUE (decoded.audio.stereo);
    // Float samples are stored unconverted, so decoding must return them bit-exact.
    EXPECT_EQ (decoded.audio.left, left);
    EXPECT_EQ (decoded.audio.right, right);
}

TEST (WavFile, DecodesPcmAndDoubleSamples)
{
    // Stereo 16-bit: (0.5, -1) then (-0.25, 0).
    const auto pcm16 = decodeWav (wavImage (1, 2, 48000, 16, bytesOf ({ 0x00, 0x40, 0x00, 0x80, 0x00, 0xE0, 0x00, 0x00 })));
    ASSERT_TRUE (pcm16.ok) << pcm16.message;
    EXPECT_EQ (pcm16.audio.left, (std::vector<float> { 0.5f, -0.25f }));
    EXPECT_EQ (pcm16.audio.right, (std::vector<float> { -1.0f, 0.0f }));

    // Mono 24-bit: 0.5 and the most negative value.
    const auto pcm24 = decodeWav (wavImage (1, 1, 22050, 24, bytesOf ({ 0x00, 0x00, 0x40, 0x00, 0x00, 0x80 })));
    ASSERT_TRUE (pcm24.ok) << pcm24.message;
    EXPECT_FALSE (pcm24.audio.stereo);
    EXPECT_EQ (pcm24.audio.left, (std::vector<float> { 0.5f, -1.0f }));
    // A mono file leaves the right channel empty rather than copying left into it.
    EXPECT_TRUE (pcm24.audio.right.empty());

    std::vector<std::uint8_t> doubles (8);
    const double value = -0.125;
    // -0.125 is exact in both double and float, so conversion loses nothing and exact equality
    // holds.
    std::memcpy (doubles.data(), &value, 8);
    const auto float64 = decodeWav (wavImage (3, 1, 96000, 64, doubles));
    ASSERT_TRUE (float64.ok) << float64.message;
    EXPECT_EQ (float64.audio.left, (std::vector<float> { -0.125f }));
}

TEST (WavFile, RefusesWhatItCannotReadWithAReason)
{
    // The data chunk still declares 8 bytes, but the last 3 are cut off.
    auto truncated = wavImage (1, 2, 48000, 16, bytesOf ({ 0, 0, 0, 0, 0, 0, 0, 0 }));
    truncated.resize (truncated.size() - 3);
    auto noData = wavImage (1, 1, 48000, 16, {});
    // 36 bytes keep the 12-byte RIFF header and the 24-byte fmt chunk, but drop the data chunk
    // entirely.
    noData.resize (36);

    struct Case { std::vector<std::uint8_t> bytes; const char* message; };
    // Each refusal has its own exact message: bad magic, truncation, missing data, channel count,
    // sample format (8-bit PCM and format tag 2) and a zero rate.
    const Case cases[] = {
        { bytesOf ({ 'R', 'I', 'F', 'X' }), "The input is not a RIFF/WAVE file." },
        { truncated, "The WAV file is truncated." },
        { noData, "The WAV file has no data chunk." },
        { wavImage (1, 3, 48000, 16, bytesOf ({ 0, 0, 0, 0, 0, 0 })), "The WAV file must be mono or stereo." },
        { wavImage (1, 1, 48000, 8, bytesOf ({ 0 })), "The WAV file must hold 16, 24 or 32-bit PCM or 32 or 64-bit float samples." },
        { wavImage (2, 1, 48000, 16, bytesOf ({ 0, 0 })), "The WAV file must hold 16, 24 or 32-bit PCM or 32 or 64-bit float samples." },
        { wavImage (1, 1, 0, 16, bytesOf ({ 0, 0 })), "The WAV file's sample rate is 0." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        const auto result = decodeWav (c.bytes);
        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.message, c.message);
    }

    // A missing path is reported through the result's ok flag.
    EXPECT_FALSE (readWavFile ("/nonexistent/rfenzo/input.wav").ok);
}

//==============================================================================
TEST (RfenzoRenderTool, WritesTheSameImpulseResponseTheLibraryRenders)
{
    ScratchFolder scratch;
    const auto out = scratch.file ("cathedral.wav");
    // Half a second at the default 48 kHz is 24000 frames; the block size and macros go into the
    // comparison settings below.
    const auto run = runTool ({ "--space", "cathedral", "--impulse", "--out", out, "--seconds", "0.5", "--block", "256",
                                "--macro", "decay=0.8", "width=0.2" }, scratch);
    ASSERT_EQ (run.exitCode, 0) << run.standardError;
    EXPECT_TRUE (run.standardError.empty());

    const auto written = readWavFile (out);
    ASSERT_TRUE (written.ok) << written.message;
    EXPECT_EQ (written.audio.sampleRate, 48000.0);
    ASSERT_TRUE (written.audio.stereo);
    ASSERT_EQ (written.audio.left.size(), 24000u);

    // settings.space keeps its default, so the comparison holds only while that default is the
    // cathedral the tool was asked for.
    OfflineRenderSettings settings;
    settings.blockSize = 256;
    settings.macros[static_cast<std::size_t> (ResponseMacro::decay)] = 0.8f;
    settings.macros[static_cast<std::size_t> (ResponseMacro::width)] = 0.2f;
    // The impulse is a single 1.0 input sample, rendered to the full output length.
    const auto expected = renderDirectly (settings, { 1.0f }, nullptr, 24000);
    EXPECT_EQ (written.audio.left, expected.first);
    EXPECT_EQ (written.audio.right, expected.second);
    // A nonzero peak keeps the equality checks from passing on two silent files.
    EXPECT_GT (test::peakMagnitude (expected.first, 0, 24000), 0.0f);
}

TEST (RfenzoRenderTool, RendersAStereoInputFileAtItsOwnRateWithATail)
{
    ScratchFolder scratch;
    const auto in = scratch.file ("in.wav");
    const auto out = scratch.file ("out.wav");
    // 4410 samples at 44100 Hz is 0.1 s of input.
    const auto left = test::seededNoise (4410, 3, 0.5f);
    const auto right = test::seededNoise (4410, 4, 0.5f);
    ASSERT_TRUE (writeFloatStereoWavFile (in, 44100, left, right).ok);

    // Without --rate or --seconds, the tool must take the rate from the file and choose its own
    // length.
    const auto run = runTool ({ "--space", "studio-room", "--in", in, "--out", out }, scratch);
    ASSERT_EQ (run.exitCode, 0) << run.standardError;

    const auto written = readWavFile (out);
    ASSERT_TRUE (written.ok) << written.message;
    EXPECT_EQ (written.audio.sampleRate, 44100.0);

    // The input, then 1.5 times the studio room's 0.82 s plus half a second.
    const auto length = static_cast<std::size_t> (std::llround ((0.1 + 1.5 * 0.82 + 0.5) * 44100.0));
    EXPECT_NEAR (static_cast<double> (written.audio.left.size()), static_cast<double> (length), 1.0);

    OfflineRenderSettings settings;
    settings.space = FenzoResponseSpace::studioRoom;
    settings.sampleRate = 44100.0;
    // The reference is rendered to the length actually written, so both cover the same span even
    // within the one-sample allowance.
    const auto expected = renderDirectly (settings, left, &right, written.audio.left.size());
    EXPECT_EQ (written.audio.left, expected.first);
    EXPECT_EQ (written.audio.right, expected.second);
}

TEST (RfenzoRenderTool, FailsWithANonZeroExitAndOneLineOnBadInput)
{
    ScratchFolder scratch;
    const auto garbage = scratch.file ("garbage.wav");
    // A file with a .wav name holding text, to reach the decoder's RIFF check.
    std::ofstream (garbage) << "not audio";
    const auto lowRate = scratch.file ("low.wav");
    // A valid WAV at 8000 Hz: it decodes, and is then refused for its rate.
    ASSERT_TRUE (writeFloatStereoWavFile (lowRate, 8000, { 0.0f }, { 0.0f }).ok);
    const auto out = scratch.file ("never.wav");

    struct Case { std::vector<std::string> arguments; int exitCode; const char* fragment; };
    // Exit code 2 marks command-line errors (an unknown space, no arguments); exit code 1 marks
    // failures after a successful parse.
    const Case cases[] = {
        { { "--space", "attic", "--impulse", "--out", out }, 2, "Unknown space" },
        { { "--space", "chamber", "--in", scratch.file ("missing.wav"), "--out", out }, 1, "could not be opened" },
        { { "--space", "chamber", "--in", garbage, "--out", out }, 1, "not a RIFF/WAVE file" },
        { { "--space", "chamber", "--in", lowRate, "--out", out }, 1, "sample rate must be above 9200 Hz" },
        { { "--space", "chamber", "--impulse", "--out", out, "--macro", "tone=2" }, 1, "tone macro must lie within 0 and 1" },
        { { "--space", "chamber", "--impulse", "--out", scratch.file ("no-such-folder/out.wav") }, 1, "could not be created" },
        { {}, 2, "usage:" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fragment);
        const auto run = runTool (c.arguments, scratch);
        EXPECT_EQ (run.exitCode, c.exitCode);
        EXPECT_NE (run.standardError.find (c.fragment), std::string::npos) << run.standardError;

        // Every case with arguments must print exactly one line with the tool's prefix; the
        // no-argument usage text is exempt from that line count.
        if (c.exitCode == 1 || ! c.arguments.empty())
        {
            EXPECT_EQ (std::count (run.standardError.begin(), run.standardError.end(), '\n'), 1) << run.standardError;
            // rfind with position 0 only matches at the start, so this checks that the message
            // begins with "rfenzo-render: ".
            EXPECT_EQ (run.standardError.rfind ("rfenzo-render: ", 0), 0u);
        }
    }

    // No failing case may leave an output file behind; the unwritable-folder case uses a different
    // path.
    EXPECT_FALSE (fs::exists (out));
}
