/*
 * Turns rfenzo-host's arguments into a HostCommand plus a Result, and holds the usage text.
 * parseHostCommandLine walks the options left to right and consumes their values through
 * takeValue. It checks each value with the parseNumber-based helpers and with per-option flags
 * that allow one use. Combination rules come after the walk, in order: the meters return first,
 * then the load cycles; after that come the render-only, editor-only and content-library rules,
 * and finally a check that some action was asked for. Paths are resolved against the given working
 * directory, and the first failure ends parsing with its message.
 */
#include "tools/rfenzo-host/HostCommandLine.h"

#include <charconv>
#include <cmath>
#include <type_traits>

namespace rfenzo::host
{
namespace
{
// Limits of the numeric options; the expectation strings passed to parseRangedOption and the usage
// text spell out the same numbers, so they have to change together.
constexpr double minimumSampleRateHz = 1000.0;
constexpr double maximumSampleRateHz = 768000.0;
constexpr int maximumBlockSizeInSamples = 65536;
constexpr double maximumTailSeconds = 3600.0;
constexpr int maximumEditorSide = 8192;
constexpr int maximumEditorWaitMilliseconds = 600000;
constexpr double maximumIdleMeterSeconds = 600.0;
constexpr int maximumLoadCycles = 1000;

// The whole token must be the number: "48k", "1e" or " 5" are mistakes, not 48, 1 or 5.
template <typename Number>
std::optional<Number> parseNumber (const juce::String& text)
{
    // from_chars reads the UTF-8 bytes as they are: it skips no whitespace and takes no leading
    // '+', so " 5" and "+5" both fail.
    const auto utf8 = text.toStdString();
    Number value {};
    const auto* end = utf8.data() + utf8.size();
    const auto [next, error] = std::from_chars (utf8.data(), end, value);

    // Empty text fails; a number out of the type's range gives result_out_of_range, so
    // "99999999999" fails as an int.
    if (utf8.empty() || error != std::errc() || next != end)
        return std::nullopt;

    // from_chars accepts "inf" and "nan" for floating types; both are refused here, so
    // "--seconds-tail inf" fails.
    if constexpr (std::is_floating_point_v<Number>)
        if (! std::isfinite (value))
            return std::nullopt;

    return value;
}

// "WxH" with two whole numbers of pixels from 1 to 8192.
bool parseEditorSize (const juce::String& text, int& width, int& height)
{
    // The first 'x' splits the text: "1200x800" gives cross 4, width 1200 and height 800. "x800"
    // (cross 0) and "800" (cross -1) fail, and "12x8x4" fails because "8x4" is not a number. An
    // upper-case 'X' is not accepted.
    const auto cross = text.indexOfChar ('x');

    if (cross <= 0)
        return false;

    const auto w = parseNumber<int> (text.substring (0, cross));
    const auto h = parseNumber<int> (text.substring (cross + 1));

    // Zero, negative and sides above 8192 are refused, and width and height stay as they were.
    if (! w.has_value() || ! h.has_value() || *w < 1 || *h < 1 || *w > maximumEditorSide || *h > maximumEditorSide)
        return false;

    width = *w;
    height = *h;
    return true;
}

/** A render option that takes one number in a range and may be given once. */
template <typename Number>
juce::Result parseRangedOption (const juce::String& option, const std::optional<juce::String>& text, bool& seen,
                                Number minimum, Number maximum, const juce::String& expectation, Number& target)
{
    // The flag is set before the value is checked, so a bad value still counts as the one use; the
    // caller returns on that failure anyway.
    if (seen)
        return juce::Result::fail (option + " may be given only once.");

    seen = true;
    // A missing value becomes nullopt, and the message then shows got ''.
    const auto value = text.has_value() ? parseNumber<Number> (*text) : std::nullopt;

    // Both bounds are inclusive: "--block 65536" passes, "--block 0" fails with "needs a whole
    // number of samples from 1 to 65536, got '0'".
    if (! value.has_value() || *value < minimum || *value > maximum)
        return juce::Result::fail (option + " needs " + expectation + ", got '" + text.value_or (juce::String()) + "'.");

    // target is written only on success.
    target = *value;
    return juce::Result::ok();
}

// "ID:VERSION:SHA256": a pack id without a colon, a version from 1 and a manifest digest in hex.
std::optional<ContentPackRequest> parseContentPack (const juce::String& text)
{
    // The version is parsed only when the text splits into exactly three parts, so a colon inside
    // the id or the digest makes it fail.
    const auto parts = juce::StringArray::fromTokens (text, ":", "");
    const auto version = parts.size() == 3 ? parseNumber<std::uint32_t> (parts[1]) : std::nullopt;

    // The version 0 is refused, and a negative one already fails in from_chars for an unsigned
    // type. The digest must be exactly 64 lower-case hex digits, so an upper-case digest is
    // refused.
    if (! version.has_value() || *version < 1 || parts[0].isEmpty() || parts[2].length() != 64
        || ! parts[2].containsOnly ("0123456789abcdef"))
        return std::nullopt;

    return ContentPackRequest { parts[0], *version, parts[2] };
}

juce::Result parseParameterSetting (const juce::String& text, std::vector<ParameterSetting>& settings)
{
    // With no '=' equals is -1, and the check below fails before id or value is used.
    const auto equals = text.indexOfChar ('=');
    const auto id = text.substring (0, equals);
    // The value is everything after the first '=': "gain=0.5" gives id "gain" and 0.5, while
    // "a=b=1" fails on "b=1".
    const auto value = parseNumber<double> (text.substring (equals + 1));

    if (equals <= 0)
        return juce::Result::fail ("--param needs ID=VALUE, got '" + text + "'.");

    // The range is inclusive, so 0 and 1 pass and "1.5" fails.
    if (! value.has_value() || *value < 0.0 || *value > 1.0)
        return juce::Result::fail ("--param " + id + " needs a normalised value from 0 to 1, got '"
                                   + text.substring (equals + 1) + "'.");

    // The value is narrowed to float. A repeated id is appended again in command-line order, not
    // merged.
    settings.push_back ({ id, static_cast<float> (*value) });
    return juce::Result::ok();
}
} // namespace

HostCommandParse parseHostCommandLine (const juce::StringArray& arguments, const juce::File& workingDirectory)
{
    HostCommandParse parse;
    auto& command = parse.command;

    // --help or -h anywhere wins over everything else, even unknown options or a missing bundle.
    if (arguments.contains ("--help") || arguments.contains ("-h"))
    {
        command.showHelp = true;
        return parse;
    }

    // Every error path returns through this lambda, which stores the message and returns a copy of
    // parse.
    const auto fail = [&parse] (const juce::String& message)
    {
        parse.result = juce::Result::fail (message);
        return parse;
    };

    // The bundle must come first; whether it exists is not checked here.
    if (arguments.isEmpty() || arguments[0].startsWith ("-"))
        return fail ("The first argument must be the path of a .vst3 bundle (see --help).");

    command.bundle = workingDirectory.getChildFile (arguments[0]);

    // The seen flags allow each option only once. sawEditorClose also decides where
    // --x-error-neighbour and --second-copy may appear, and sawIdle, sawEditorIdle and
    // sawEditorClose choose the meter path below.
    bool sawRate = false, sawBlock = false, sawPrepared = false, sawTail = false, sawSize = false, sawWait = false,
         sawIdle = false, sawEditorIdle = false, sawEditorClose = false;
    // These collect options that only work with --render or --editor-screenshot, so that the first
    // one misplaced can be named in the error.
    juce::StringArray renderOnlyOptions, editorOnlyOptions;

    for (int i = 1; i < arguments.size(); ++i)
    {
        const auto& option = arguments[i];

        // Returns the option's value, or nothing when the command line ends before it.
        const auto takeValue = [&]() -> std::optional<juce::String>
        {
            if (i + 1 >= arguments.size())
                return std::nullopt;

            return arguments[++i];
        };

        if (option == "--info")
        {
            // Repeating --info is harmless.
            command.printInfo = true;
        }
        else if (option == "--render")
        {
            if (command.render)
                return fail ("--render may be given only once.");

            // When only one file follows, the first call consumes it and the second returns
            // nothing.
            const auto input = takeValue();
            const auto output = takeValue();

            if (! input.has_value() || ! output.has_value())
                return fail ("--render needs an input and an output file.");

            command.render = true;
            command.renderInput = workingDirectory.getChildFile (*input);
            command.renderOutput = workingDirectory.getChildFile (*output);
        }
        else if (option == "--rate" || option == "--block" || option == "--prepared" || option == "--seconds-tail")
        {
            const auto value = takeValue();
            auto result = juce::Result::ok();

            if (option == "--rate")
            {
                // The rate goes through a local double and is stored afterwards; on failure the
                // function returns before the stored 0 matters.
                double rate = 0.0;
                result = parseRangedOption (option, value, sawRate, minimumSampleRateHz, maximumSampleRateHz,
                                            "a sample rate from 1000 to 768000 Hz", rate);
                command.sampleRateHz = rate;
            }
            else if (option == "--block")
            {
                result = parseRangedOption (option, value, sawBlock, 1, maximumBlockSizeInSamples,
                                            "a whole number of samples from 1 to 65536", command.blockSizeInSamples);
            }
            else if (option == "--prepared")
            {
                int prepared = 0;
                result = parseRangedOption (option, value, sawPrepared, 1, maximumBlockSizeInSamples,
                                            "a whole number of samples from 1 to 65536", prepared);
                command.preparedBlockSizeInSamples = prepared;
            }
            else
            {
                // Unlike the other three, the tail may be 0.
                result = parseRangedOption (option, value, sawTail, 0.0, maximumTailSeconds,
                                            "a number of seconds from 0 to 3600", command.tailSeconds);
            }

            if (result.failed())
                return fail (result.getErrorMessage());

            // All four are recorded for the render-only check. The meter and load-cycle paths
            // return before that check, so --rate and --block pass there, while --prepared and
            // --seconds-tail are refused through sawPrepared and sawTail.
            renderOnlyOptions.add (option);
        }
        else if (option == "--param")
        {
            const auto value = takeValue();

            if (! value.has_value())
                return fail ("--param needs ID=VALUE.");

            // --param may repeat; each setting is appended.
            if (auto result = parseParameterSetting (*value, command.parameterSettings); result.failed())
                return fail (result.getErrorMessage());
        }
        else if (option == "--state-in" || option == "--state-out" || option == "--x-error-neighbour" || option == "--second-copy")
        {
            // One branch serves four single-path options; target refers to the field this option
            // fills, and a value already there means the option was given before.
            auto& target = option == "--state-in" ? command.stateIn
                         : option == "--state-out" ? command.stateOut
                         : option == "--x-error-neighbour" ? command.xErrorNeighbour : command.secondCopy;
            const auto value = takeValue();

            if (target.has_value())
                return fail (option + " may be given only once.");

            // An empty value fails, with a message naming what this option expects.
            if (! value.has_value() || value->isEmpty())
                return fail (option + (option == "--second-copy" ? " needs a .vst3 bundle."
                                       : option == "--x-error-neighbour" ? " needs a shared library." : " needs a file."));

            target = workingDirectory.getChildFile (*value);
        }
        else if (option == "--content-library")
        {
            // No separate flag is needed: a valid count is at least 1, so a count above zero means
            // the option was already given.
            auto seen = command.contentLibraryInstances > 0;

            if (auto result = parseRangedOption (option, takeValue(), seen, 1, 8, "a number of instances from 1 to 8",
                                                 command.contentLibraryInstances);
                result.failed())
                return fail (result.getErrorMessage());
        }
        else if (option == "--idle-meter")
        {
            // Seconds are a double here, so fractions such as 2.5 pass.
            if (auto result = parseRangedOption (option, takeValue(), sawIdle, 1.0, maximumIdleMeterSeconds,
                                                 "a number of seconds from 1 to 600", command.idleMeterSeconds);
                result.failed())
                return fail (result.getErrorMessage());
        }
        else if (option == "--editor-idle-meter")
        {
            // Same rule and range as --idle-meter, kept in its own field and flag.
            if (auto result = parseRangedOption (option, takeValue(), sawEditorIdle, 1.0, maximumIdleMeterSeconds,
                                                 "a number of seconds from 1 to 600", command.editorIdleMeterSeconds);
                result.failed())
                return fail (result.getErrorMessage());
        }
        else if (option == "--load-cycles")
        {
            // Same once-only rule as --content-library: a count above zero means already given.
            auto seen = command.loadCycles > 0;

            if (auto result = parseRangedOption (option, takeValue(), seen, 1, maximumLoadCycles,
                                                 "a number of cycles from 1 to 1000", command.loadCycles);
                result.failed())
                return fail (result.getErrorMessage());
        }
        else if (option == "--editor")
        {
            // Valid only together with --load-cycles, checked after the loop.
            command.cycleEditor = true;
        }
        else if (option == "--editor-close-under-focus")
        {
            // The 1 to 1000 rounds are literals here rather than a named limit.
            if (auto result = parseRangedOption (option, takeValue(), sawEditorClose, 1, 1000, "a number of rounds from 1 to 1000",
                                                 command.editorCloseRounds);
                result.failed())
                return fail (result.getErrorMessage());
        }
        else if (option == "--content-requests")
        {
            // Needs --content-library, checked after the loop.
            command.contentRequests = true;
        }
        else if (option == "--content-hold")
        {
            // Needs --content-library, checked after the loop.
            command.contentHold = true;
        }
        else if (option == "--content-pack")
        {
            const auto value = takeValue();

            if (command.contentPack.has_value())
                return fail ("--content-pack may be given only once.");

            // A missing value and a malformed one both leave contentPack empty and fail with the
            // text shown, '' when missing.
            command.contentPack = value.has_value() ? parseContentPack (*value) : std::nullopt;

            if (! command.contentPack.has_value())
                return fail ("--content-pack needs ID:VERSION:SHA256 (a version from 1, 64 lowercase hex digits), got '"
                             + value.value_or (juce::String()) + "'.");
        }
        else if (option == "--editor-screenshot")
        {
            const auto value = takeValue();

            // The check follows takeValue, so a repeat fails even if its value is missing.
            if (command.editorScreenshot.has_value())
                return fail ("--editor-screenshot may be given only once.");

            if (! value.has_value() || value->isEmpty())
                return fail ("--editor-screenshot needs a PNG file.");

            command.editorScreenshot = workingDirectory.getChildFile (*value);
        }
        else if (option == "--size")
        {
            const auto value = takeValue();

            if (sawSize)
                return fail ("--size may be given only once.");

            // As with parseRangedOption, the flag is set before the value is checked.
            sawSize = true;

            if (! value.has_value() || ! parseEditorSize (*value, command.editorWidth, command.editorHeight))
                return fail ("--size needs WIDTHxHEIGHT in pixels (1 to 8192 each), got '" + value.value_or (juce::String()) + "'.");

            // Recorded for the editor-only check.
            editorOnlyOptions.add (option);
        }
        else if (option == "--wait-ms")
        {
            // A wait of 0 is allowed; writeEditorScreenshot still runs the loop for at least 1 ms.
            if (auto result = parseRangedOption (option, takeValue(), sawWait, 0, maximumEditorWaitMilliseconds,
                                                 "a number of milliseconds from 0 to 600000", command.editorWaitMilliseconds);
                result.failed())
                return fail (result.getErrorMessage());

            // Recorded for the editor-only check.
            editorOnlyOptions.add (option);
        }
        else
        {
            // Anything else, including a second positional argument, is an error.
            return fail ("Unknown option '" + option + "' (see --help).");
        }
    }

    // This runs before the meter rules, so with --idle-meter or --editor-idle-meter either of
    // these options fails here first.
    if ((command.xErrorNeighbour.has_value() || command.secondCopy.has_value()) && ! sawEditorClose)
        return fail (juce::String (command.xErrorNeighbour.has_value() ? "--x-error-neighbour" : "--second-copy")
                     + " applies only to --editor-close-under-focus.");

    // The first meter asked for decides: it fails on any option outside its set or on a second
    // meter (the sum counts those asked), and otherwise returns at once. --rate and --block pass,
    // because the render-only check comes later.
    for (const auto& [meter, asked] : { std::pair { "--idle-meter", sawIdle }, std::pair { "--editor-idle-meter", sawEditorIdle },
                                        std::pair { "--editor-close-under-focus", sawEditorClose } })
    {
        if (! asked)
            continue;

        if (command.render || command.printInfo || command.stateOut.has_value() || command.contentLibraryInstances > 0
            || command.editorScreenshot.has_value() || sawTail || sawPrepared || (int) sawIdle + (int) sawEditorIdle + (int) sawEditorClose > 1
            || command.loadCycles > 0 || command.cycleEditor || ! editorOnlyOptions.isEmpty())
            return fail (juce::String (meter) + " combines only with --rate, --block, --param and --state-in"
                         + (juce::String (meter) == "--editor-close-under-focus" ? ", --x-error-neighbour and --second-copy." : "."));

        // The checks further down are skipped for a meter.
        return parse;
    }

    // A meter with --editor has already failed above, so this only catches --editor without any
    // use.
    if (command.cycleEditor && command.loadCycles == 0)
        return fail ("--editor applies only to --load-cycles.");

    if (command.loadCycles > 0)
    {
        // Unlike the meters, load cycles refuse --param.
        if (command.render || command.printInfo || command.stateOut.has_value() || command.contentLibraryInstances > 0
            || command.editorScreenshot.has_value() || ! command.parameterSettings.empty() || sawTail || sawPrepared
            || ! editorOnlyOptions.isEmpty())
            return fail ("--load-cycles combines only with --editor, --rate, --block and --state-in.");

        // As with the meters, the later checks are skipped.
        return parse;
    }

    // For example "--rate 44100 --info" fails with "--rate applies only to --render."
    if (! command.render && ! renderOnlyOptions.isEmpty())
        return fail (renderOnlyOptions[0] + " applies only to --render.");

    // For example "--size 800x600 --info" fails with "--size applies only to --editor-screenshot."
    if (! command.editorScreenshot.has_value() && ! editorOnlyOptions.isEmpty())
        return fail (editorOnlyOptions[0] + " applies only to --editor-screenshot.");

    // Each content flag needs --content-library; the first one found without it is named.
    for (const auto& [option, asked] : { std::pair { "--content-requests", command.contentRequests },
                                         std::pair { "--content-pack", command.contentPack.has_value() },
                                         std::pair { "--content-hold", command.contentHold } })
        if (asked && command.contentLibraryInstances == 0)
            return fail (juce::String (option) + " applies only to --content-library.");

    // A content-library run takes no --state-in and no --param, unlike the meters.
    if (command.contentLibraryInstances > 0
        && (command.printInfo || command.render || command.stateIn.has_value() || command.stateOut.has_value()
            || ! command.parameterSettings.empty() || command.editorScreenshot.has_value()))
        return fail ("--content-library combines only with --content-requests, --content-pack and --content-hold.");

    // Restoring --state-in or setting --param alone is not an action: one of these five outputs
    // must be asked for.
    if (! command.printInfo && ! command.render && ! command.stateOut.has_value() && command.contentLibraryInstances == 0
        && ! command.editorScreenshot.has_value())
        return fail ("Nothing to do: give --info, --render, --state-out, --content-library or --editor-screenshot (see --help).");

    return parse;
}

// The text for --help; its ranges repeat the limits above.
juce::String getHostUsage()
{
    return "Usage:\n"
           "  rfenzo-host BUNDLE --info\n"
           "  rfenzo-host BUNDLE --render IN.wav OUT.wav [--rate R] [--block B] [--prepared P] [--param ID=VALUE ...]\n"
           "                      [--seconds-tail S]\n"
           "  rfenzo-host BUNDLE [--state-in FILE] [--param ID=VALUE ...] [--state-out FILE]\n"
           "  rfenzo-host BUNDLE --content-library N [--content-requests] [--content-pack ID:VERSION:SHA256]\n"
           "                      [--content-hold]\n"
           "  rfenzo-host BUNDLE --editor-screenshot OUT.png [--size WxH] [--state-in FILE] [--wait-ms N]\n"
           "  rfenzo-host BUNDLE --idle-meter S [--rate R] [--block B] [--param ID=VALUE ...] [--state-in FILE]\n"
           "  rfenzo-host BUNDLE --editor-idle-meter S [--rate R] [--block B] [--param ID=VALUE ...] [--state-in FILE]\n"
           "  rfenzo-host BUNDLE --load-cycles N [--editor] [--rate R] [--block B] [--state-in FILE]\n"
           "  rfenzo-host BUNDLE --editor-close-under-focus N [--x-error-neighbour LIB] [--second-copy BUNDLE2]\n"
           "                      [--param ID=VALUE ...] [--state-in FILE]\n"
           "\n"
           "Loads the VST3 bundle BUNDLE (a .vst3 folder) and, in this order: restores --state-in, sets every\n"
           "--param, prints --info, renders, writes --editor-screenshot and saves --state-out. The options\n"
           "combine freely.\n"
           "\n"
           "  --info              Name, vendor, category, version, channels, whether mono in/out is accepted,\n"
           "                      then one line per parameter: 'parameter: ID | name | default | value | text'\n"
           "                      (default and value normalised to 0..1, text as the plug-in writes the value).\n"
           "  --render IN OUT     Processes the audio file IN (mono or stereo) offline and writes OUT as a\n"
           "                      32-bit float WAV: the whole input, then the tail. The plug-in's latency is\n"
           "                      compensated, so OUT lines up with IN. A mono file runs in the mono layout.\n"
           "  --rate R            Processing rate in Hz (default: IN's rate). A rate other than IN's is not a\n"
           "                      conversion: IN's samples are processed as they are at R, and OUT is written at R.\n"
           "  --block B           Block size in samples, 1 to 65536 (default 512); the last block may be shorter.\n"
           "  --prepared P        The largest block the plug-in is told to expect, 1 to 65536 (default B). Below B\n"
           "                      the blocks break that promise, as some hosts do.\n"
           "  --param ID=VALUE    Sets a parameter to a normalised value from 0 to 1 before anything else runs.\n"
           "                      ID is the VST3 parameter id that --info prints, or the plug-in's own string id\n"
           "                      (JUCE-built plug-ins derive their VST3 ids from it).\n"
           "  --seconds-tail S    Processes S seconds of silence after IN and appends them (default 0).\n"
           "  --state-in FILE     Restores the plug-in's state chunk from FILE.\n"
           "  --state-out FILE    Saves the plug-in's state chunk to FILE, byte for byte as the plug-in writes it.\n"
           "  --content-library N Loads N instances (1 to 8) in this one process and prints, per instance, what its\n"
           "                      content library reports once its content service answers (or that none is\n"
           "                      configured), then how many content service programs this process runs, before\n"
           "                      and after every instance is released. Needs a plug-in with a content library.\n"
           "  --content-requests  With --content-library: also makes every library request once per instance and\n"
           "                      prints whether it was accepted. Where a content service program runs, these\n"
           "                      reach its content server.\n"
           "  --content-pack ID:VERSION:SHA256\n"
           "                      With --content-library: through the first instance, refreshes the catalog and\n"
           "                      installs this pack (its manifest's SHA-256), then refreshes and repairs it, each\n"
           "                      waited for, and prints 'pack install|refresh|repair: PHASE MESSAGE'.\n"
           "  --content-hold      With --content-library: once the instances answered and the pack's install was\n"
           "                      asked for, prints 'content service pid: P' and waits for a line on standard\n"
           "                      input. 'release' releases every instance at once; any other line goes on, and\n"
           "                      if the program has ended meanwhile, first waits until the plug-in has seen it\n"
           "                      end and starts it again with a forced refresh ('restarted: 0|1').\n"
           "  --idle-meter S      Measures this process for S seconds (1 to 600) with a host audio thread feeding\n"
           "                      silence in real time, first without the plug-in, then with one prepared\n"
           "                      instance (no editor) once it has idled for 8 s, and prints the wake-ups a second (threads' context\n"
           "                      switches) and CPU (percent of a core, the median of one-second windows) of\n"
           "                      each phase, their difference, the wake-ups of the threads that came with the\n"
           "                      instance, and every thread that woke, by name and id; then S seconds more in\n"
           "                      pairs of windows with and without the instance processing, and the median of\n"
           "                      the pairs' differences. --rate and --block set the stream (default 48000 Hz, 512).\n"
           "  --editor-idle-meter S\n"
           "                      Measures for S seconds (1 to 600) each, with a host audio thread feeding silence\n"
           "                      to a prepared instance, the host's event loop running and the pointer moving\n"
           "                      elsewhere on the screen: an empty window of the editor's size, shown and hidden,\n"
           "                      then the plug-in's editor in it, open and idle, hidden as hosts hide a closed\n"
           "                      plug-in window (the pointer over it, then gone), shown again, closed and opened\n"
           "                      anew the same way, and idle after 2 s of sound once the output has been silent\n"
           "                      for 6 s. Prints each phase's wake-ups a second (all threads but the audio\n"
           "                      thread), CPU outside the audio thread and every thread that woke, then what the\n"
           "                      editor adds over the empty window in each state. Needs an X display with a\n"
           "                      window manager.\n"
           "  --load-cycles N     Loads and unloads the bundle's module N times (1 to 1000) as a host that unloads\n"
           "                      modules does, and in each cycle makes one instance, restores --state-in,\n"
           "                      processes 1 s of a noise burst and its tail at --rate and --block (default\n"
           "                      48000 Hz, 512), starts the content service through the content library and\n"
           "                      waits for its answer, releases the instance and unloads the module. After the\n"
           "                      unload it waits until the process has no more threads than before the load\n"
           "                      (or 30 s passed), and prints per cycle:\n"
           "                      'cycle N: rss-kb R heap-kb H module-threads T threads-left L\n"
           "                      content-service yes|no programs-left P run-loop-left E mapped yes|no peak X'\n"
           "                      (resident size, heap in use, threads the instance brought, threads more than\n"
           "                      before the load, content service programs left, event handlers and timers the\n"
           "                      editor left in the host's run loop, whether the module is still mapped, the\n"
           "                      largest output sample), then 'cycle N threads: NAME, ...'.\n"
           "  --editor            With --load-cycles: also opens the plug-in's editor (its VST3 view) in a desktop\n"
           "                      window while the audio runs, and closes it before the release. Needs a display.\n"
           "  --editor-close-under-focus N\n"
           "                      Installs an X error handler that ends the process (exit code 3), as many hosts\n"
           "                      do, plays the display's settings manager and is replaced while the plug-in reads\n"
           "                      its settings, then closes the plug-in's editor N times (1 to 1000) the way a\n"
           "                      window manager does while the keyboard focus leaves it: the frame around the\n"
           "                      editor's parent window is destroyed while the plug-in asks the display about the\n"
           "                      windows the focus went to; the new settings manager changes its settings\n"
           "                      meanwhile. Then asks about a destroyed window itself, which must reach\n"
           "                      its handler. Prints what the process survived and whether its own error\n"
           "                      reached its handler. Needs an X display with the RECORD extension; takes the\n"
           "                      settings manager's place on it, so give it a display of its own.\n"
           "  --x-error-neighbour LIB\n"
           "                      With --editor-close-under-focus: loads the shared library LIB, another user of\n"
           "                      Xlib in the process, and runs it through the first half of the closes: its\n"
           "                      rfenzo_x_error_neighbour_start() starts a thread that sets its own X error\n"
           "                      handler around a few requests and puts back the one it found, over and over;\n"
           "                      rfenzo_x_error_neighbour_stop() ends it and says how often it swapped.\n"
           "  --second-copy BUNDLE2\n"
           "                      With --editor-close-under-focus: also loads an instance, without an editor, from\n"
           "                      BUNDLE2, a copy of BUNDLE in another folder (a module of its own, with its own\n"
           "                      display connection and message thread), which reads the settings meanwhile.\n"
           "  --editor-screenshot OUT.png\n"
           "                      Opens the plug-in's own editor (its VST3 view) in a desktop window, waits until\n"
           "                      it has drawn and holds still, and writes what the window shows of the editor as\n"
           "                      a PNG. Needs an X display with a window manager (tools/with-display.sh gives a\n"
           "                      virtual one).\n"
           "  --size WxH          With --editor-screenshot: the editor size the host asks for (default 1200x800);\n"
           "                      the plug-in may keep its own limits, and the PNG has the size it settled on.\n"
           "  --wait-ms N         With --editor-screenshot: how long the window shows at least before the\n"
           "                      capture (default 1500).\n"
           "\n"
           "Exits with 0 on success, 2 for a command-line mistake and 1 for any other failure, which it\n"
           "reports in one line on standard error.\n";
}
} // namespace rfenzo::host
