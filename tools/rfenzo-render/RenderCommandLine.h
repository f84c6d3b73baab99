#pragma once

#include "engine/OfflineResponseRender.h"
#include "engine/OfflineTransitionRender.h"

#include <optional>
#include <string>
#include <vector>

namespace rfenzo
{

/** One rfenzo-render invocation, as parsed from its arguments. */
struct RenderCommand
{
    OfflineRenderSettings settings;
    bool rateGiven = false;
    bool impulse = false;
    std::string inputPath;
    std::string outputPath;
    std::optional<double> seconds;
    std::optional<OfflineSpaceChange> change;   /**< set by --change-to with --change-at */
    bool helpRequested = false;
};

/** Outcome of parsing; message is one sentence when ok is false. */
struct RenderCommandParse
{
    bool ok = false;
    std::string message;
    RenderCommand command;
};

/** Outcome of running a command: the process exit code and, on failure, one sentence. */
struct RenderRunResult
{
    int exitCode = 0;
    std::string message;
};

/** Exit codes of rfenzo-render. */
enum RenderExitCode : int
{
    renderSucceeded = 0,
    renderFailed = 1,
    renderUsageError = 2
};

/** The usage text printed for --help and for an empty argument list. */
const char* renderUsageText() noexcept;

/** Parses the arguments after the program name:
    --space NAME (--in IN.wav | --impulse) --out OUT.wav [--seconds S] [--rate R] [--block B]
    [--macro NAME=VALUE ...] [--change-to NAME --change-at S [--natural]].
    Every option but --macro may appear once. */
RenderCommandParse parseRenderCommandLine (const std::vector<std::string>& arguments);

/** Reads the input (or makes the impulse), renders the wet response and writes a 32-bit float
    stereo WAV. Without --seconds the output runs for the input plus 1.5 times the space's mid
    decay plus half a second. With a change of space it lasts until the input ends or the change
    begins, whichever is later, plus 1.5 times the longer mid decay of the two spaces plus half a
    second; a change that would begin at or after the end of the output is refused. */
RenderRunResult runRenderCommand (const RenderCommand& command);

} // namespace rfenzo
