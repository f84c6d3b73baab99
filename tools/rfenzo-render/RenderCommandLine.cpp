/*
 * Parses rfenzo-render's arguments into a RenderCommand and carries one out.
 * parseRenderCommandLine walks the arguments once, rejecting repeats of any option but --macro,
 * hands each valued option to applyOption and each macro assignment to applyMacro, then checks the
 * options that need each other. runRenderCommand copies the settings, lets readInput load the WAV
 * or build an impulse and settle the sample rate, then renders with OfflineResponseRender or, when
 * a change of space was asked for, OfflineTransitionRender, sizes the output with outputLength and
 * writes it as float stereo WAV.
 */
#include "tools/rfenzo-render/RenderCommandLine.h"

#include "tools/rfenzo-render/WavFile.h"

#include <charconv>
#include <cmath>
#include <set>

namespace rfenzo
{

namespace
{
    // Upper limits shared by --seconds, --change-at and the computed output length, and by
    // --block.
    constexpr double maximumSeconds = 600.0;
    constexpr unsigned long maximumBlock = 65536;

    // from_chars takes no leading whitespace or '+', and the whole string must be used: "1.5x"
    // fails because next stops before the x; "inf" and "nan" parse but are refused as not finite.
    std::optional<double> parseNumber (const std::string& text) noexcept
    {
        double value = 0.0;
        const auto* end = text.data() + text.size();
        const auto [next, error] = std::from_chars (text.data(), end, value);

        if (text.empty() || error != std::errc() || next != end || ! std::isfinite (value))
            return std::nullopt;

        return value;
    }

    // For an unsigned type from_chars refuses a minus sign, and a value too large for unsigned
    // long fails with result_out_of_range, so both give nothing.
    std::optional<unsigned long> parseWhole (const std::string& text) noexcept
    {
        unsigned long value = 0;
        const auto* end = text.data() + text.size();
        const auto [next, error] = std::from_chars (text.data(), end, value);

        if (text.empty() || error != std::errc() || next != end)
            return std::nullopt;

        return value;
    }

    // A result holding only the message; its other fields keep their defaults.
    RenderCommandParse parseFailure (std::string message)
    {
        RenderCommandParse result;
        result.message = std::move (message);
        return result;
    }

    // Splits at the first '=': "decay=0.7" stores 0.7f in the decay slot of settings.macros,
    // indexed by the macro's enum value. Returns the error text, or nothing on success; the value
    // is not limited to a range here.
    std::optional<std::string> applyMacro (RenderCommand& command, const std::string& assignment)
    {
        const auto equals = assignment.find ('=');

        if (equals == std::string::npos)
            return "A --macro value must look like NAME=VALUE.";

        const auto name = assignment.substr (0, equals);
        const auto macro = parseResponseMacroName (name);

        if (! macro.has_value())
            return "Unknown macro \"" + name + "\"; use scale, distance, decay, density, tone, motion or width.";

        const auto value = parseNumber (assignment.substr (equals + 1));

        if (! value.has_value())
            return "The value of the " + name + " macro is not a finite number.";

        command.settings.macros[static_cast<std::size_t> (*macro)] = static_cast<float> (*value);
        return std::nullopt;
    }

    // Creates the change on first use, so --change-to, --change-at and --natural fill the same one
    // in whatever order they come.
    OfflineSpaceChange& changeOf (RenderCommand& command)
    {
        if (! command.change.has_value())
            command.change.emplace();

        return *command.change;
    }

    // Called only for the valued options, each at most once, with a value that does not start with
    // "--"; returns the error text or nothing.
    std::optional<std::string> applyOption (RenderCommand& command, const std::string& option, const std::string& value)
    {
        if (option == "--space" || option == "--change-to")
        {
            const auto space = parseResponseSpaceName (value);

            if (! space.has_value())
                return "Unknown space \"" + value + "\"; use cathedral, studio-room, concrete-stair or chamber.";

            if (option == "--space")
                command.settings.space = *space;
            else
                changeOf (command).space = *space;
        }
        else if (option == "--in")
        {
            command.inputPath = value;
        }
        else if (option == "--out")
        {
            command.outputPath = value;
        }
        else if (option == "--seconds")
        {
            const auto seconds = parseNumber (value);

            if (! seconds.has_value() || *seconds <= 0.0 || *seconds > maximumSeconds)
                return "--seconds must be a number above 0 and at most 600.";

            command.seconds = *seconds;
        }
        else if (option == "--change-at")
        {
            const auto seconds = parseNumber (value);

            // Unlike --seconds, zero is allowed here: a change at the very start.
            if (! seconds.has_value() || *seconds < 0.0 || *seconds > maximumSeconds)
                return "--change-at must be a number of seconds from 0 to 600.";

            changeOf (command).atSeconds = *seconds;
        }
        else if (option == "--rate")
        {
            const auto rate = parseWhole (value);

            if (! rate.has_value() || ! dsp::isSupportedResponseSampleRate (static_cast<double> (*rate)))
                return "--rate must be a whole number of hertz above 9200 and at most 192000.";

            command.settings.sampleRate = static_cast<double> (*rate);
            // Recorded so readInput can refuse an input whose own rate differs, since nothing is
            // resampled.
            command.rateGiven = true;
        }
        else if (option == "--block")
        {
            const auto block = parseWhole (value);

            if (! block.has_value() || *block == 0 || *block > maximumBlock)
                return "--block must be a whole number from 1 to 65536.";

            command.settings.blockSize = static_cast<std::size_t> (*block);
        }

        return std::nullopt;
    }

    bool isOption (const std::string& argument)
    {
        // True only for text starting with "--"; a value such as -1 is not taken for an option.
        return argument.rfind ("--", 0) == 0;
    }

    /** Reads the input file, or makes the impulse, and settles the render's sample rate. */
    std::optional<std::string> readInput (const RenderCommand& command, OfflineRenderSettings& settings, WavAudio& input)
    {
        // The impulse is a single left sample of 1 at whatever rate the settings hold.
        if (command.impulse)
        {
            input.sampleRate = settings.sampleRate;
            input.left = { 1.0f };
            return std::nullopt;
        }

        auto read = readWavFile (command.inputPath);

        if (! read.ok)
            return read.message;

        input = std::move (read.audio);

        if (command.rateGiven && input.sampleRate != settings.sampleRate)
            return "The input's sample rate differs from --rate; rfenzo-render does not resample.";

        if (! dsp::isSupportedResponseSampleRate (input.sampleRate))
            return "The input's sample rate must be above 9200 Hz and at most 192000 Hz.";

        // Without --rate the file's rate becomes the render's rate; with it the two are already
        // equal here.
        settings.sampleRate = input.sampleRate;
        return std::nullopt;
    }

    constexpr const char* tooLongMessage = "The output would be longer than 600 seconds; pass a shorter --seconds.";

    /** The output's length in samples: --seconds, else the default; nothing when above the limit. */
    std::optional<std::size_t> outputLength (const RenderCommand& command, double defaultSeconds, double rate)
    {
        // Only the default can pass the limit, since --seconds is already at most 600. Example: a
        // 2 s input and a 4 s mid decay give 2 + 6 + 0.5 = 8.5 s, which at 48000 Hz is 408000
        // samples.
        const auto seconds = command.seconds.value_or (defaultSeconds);

        if (seconds > maximumSeconds)
            return std::nullopt;

        return static_cast<std::size_t> (std::llround (seconds * rate));
    }
}

const char* renderUsageText() noexcept
{
    return "usage: rfenzo-render --space cathedral|studio-room|concrete-stair|chamber (--in IN.wav | --impulse)\n"
           "                     --out OUT.wav [--seconds S] [--rate R] [--block B] [--macro NAME=VALUE ...]\n"
           "                     [--change-to SPACE --change-at SECONDS [--natural]]\n"
           "Writes the wet response of a built-in space as a 32-bit float stereo WAV file.\n"
           "Macros: scale, distance, decay, density, tone, motion, width (each 0..1; distance is read\n"
           "relative to the space's authored onset range). Without --seconds the output runs for the\n"
           "input plus 1.5 times the space's mid decay plus half a second.\n"
           "--change-to changes to another space at the first block boundary at or after --change-at:\n"
           "a 500 ms equal-power crossfade, or with --natural the old space rings out (until silent,\n"
           "at most 30 s) while the new one fades in over 20 ms. Each space hears the chosen macros and\n"
           "its own defaults for the rest. Without --seconds the output then lasts until the input ends\n"
           "or the change begins, whichever is later, plus 1.5 times the longer mid decay of the two\n"
           "spaces plus half a second.\n";
}

RenderCommandParse parseRenderCommandLine (const std::vector<std::string>& arguments)
{
    // Options in these two sets may appear once each; --macro is in neither and may repeat.
    static const std::set<std::string> valued { "--space", "--in", "--out", "--seconds", "--rate", "--block",
                                                "--change-to", "--change-at" };
    static const std::set<std::string> flags { "--impulse", "--natural" };

    RenderCommandParse result;
    auto& command = result.command;
    std::set<std::string> seen;
    bool spaceGiven = false;

    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        // Help wins over any argument after it, but an error met earlier in the list is still
        // reported.
        if (argument == "--help" || argument == "-h")
        {
            command.helpRequested = true;
            result.ok = true;
            return result;
        }

        if (flags.count (argument) > 0 || valued.count (argument) > 0)
        {
            if (! seen.insert (argument).second)
                return parseFailure (argument + " was given twice.");
        }

        if (argument == "--impulse")
        {
            command.impulse = true;
            continue;
        }

        if (argument == "--natural")
        {
            changeOf (command).natural = true;
            continue;
        }

        if (argument == "--macro")
        {
            std::size_t assignments = 0;

            // Takes every following argument up to the next one starting with "--", so --macro
            // decay=0.7 width=1 sets two macros.
            while (i + 1 < arguments.size() && ! isOption (arguments[i + 1]))
            {
                if (auto error = applyMacro (command, arguments[++i]))
                    return parseFailure (std::move (*error));

                ++assignments;
            }

            if (assignments == 0)
                return parseFailure ("--macro needs at least one NAME=VALUE.");

            continue;
        }

        if (valued.count (argument) == 0)
            return parseFailure ("Unknown argument \"" + argument + "\".");

        if (i + 1 >= arguments.size() || isOption (arguments[i + 1]))
            return parseFailure (argument + " needs a value.");

        // i is advanced past the value here, so the loop's own increment moves on to the next
        // option.
        if (auto error = applyOption (command, argument, arguments[++i]))
            return parseFailure (std::move (*error));

        spaceGiven = spaceGiven || argument == "--space";
    }

    if (! spaceGiven)
        return parseFailure ("--space is required.");

    // True when both or neither were given.
    if (command.impulse == ! command.inputPath.empty())
        return parseFailure ("Give exactly one of --in and --impulse.");

    if (command.outputPath.empty())
        return parseFailure ("--out is required.");

    // seen records the flags too, so these checks hold however --change-to, --change-at and
    // --natural were ordered.
    const auto changeTo = seen.count ("--change-to") > 0;

    if (! changeTo && seen.count ("--change-at") > 0)
        return parseFailure ("--change-at needs --change-to.");

    if (! changeTo && seen.count ("--natural") > 0)
        return parseFailure ("--natural needs --change-to.");

    if (changeTo && seen.count ("--change-at") == 0)
        return parseFailure ("--change-to needs --change-at.");

    result.ok = true;
    return result;
}

RenderRunResult runRenderCommand (const RenderCommand& command)
{
    // A copy, since readInput may replace its sample rate with the file's.
    auto settings = command.settings;
    WavAudio input;

    if (auto error = readInput (command, settings, input))
        return { renderFailed, std::move (*error) };

    const auto rate = settings.sampleRate;
    const auto inputSeconds = static_cast<double> (input.left.size()) / rate;
    // A mono input passes a null right pointer.
    const auto* inRight = input.stereo ? input.right.data() : nullptr;
    std::vector<float> left, right;

    if (! command.change.has_value())
    {
        OfflineResponseRender render;
        const auto status = render.prepare (settings);

        if (! status.ok)
            return { renderFailed, status.message };

        const auto length = outputLength (command, inputSeconds + 1.5 * render.getMidDecaySeconds() + 0.5, rate);

        if (! length.has_value())
            return { renderFailed, tooLongMessage };

        left.resize (*length);
        right.resize (*length);
        render.render (input.left.data(), inRight, input.left.size(), left.data(), right.data(), *length);
    }
    else
    {
        OfflineTransitionRender render;
        const auto status = render.prepare (settings, *command.change);

        if (! status.ok)
            return { renderFailed, status.message };

        // Example: a change at sample 96000 at 48000 Hz is 2 s; with a 1 s input and a longest mid
        // decay of 4 s the default length is max(1, 2) + 6 + 0.5 = 8.5 s.
        const auto changeSeconds = static_cast<double> (render.getChangeSample()) / rate;
        const auto length = outputLength (command, std::max (inputSeconds, changeSeconds)
                                                       + 1.5 * render.getLongestMidDecaySeconds() + 0.5, rate);

        if (! length.has_value())
            return { renderFailed, tooLongMessage };

        // Refused when the change would begin at or past the output's last sample.
        if (render.getChangeSample() >= *length)
            return { renderFailed, "The change of space would begin at or after the end of the output; "
                                   "pass an earlier --change-at or a longer --seconds." };

        left.resize (*length);
        right.resize (*length);

        if (! render.render (input.left.data(), inRight, input.left.size(), left.data(), right.data(), *length))
            return { renderFailed, "The change of space could not be rendered." };
    }

    const auto written = writeFloatStereoWavFile (command.outputPath, static_cast<std::uint32_t> (rate), left, right);

    if (! written.ok)
        return { renderFailed, written.message };

    return { renderSucceeded, {} };
}

} // namespace rfenzo
