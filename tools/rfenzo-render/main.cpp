/*
 * Entry point of rfenzo-render: parses the arguments, prints usage or errors, runs the command and
 * returns its exit code.
 */
#include "tools/rfenzo-render/RenderCommandLine.h"

#include <cstdio>

int main (int argc, char** argv)
{
    const std::vector<std::string> arguments (argv + 1, argv + argc);

    // With no arguments, usage goes to stderr as a usage error, whereas --help prints it to stdout
    // and succeeds.
    if (arguments.empty())
    {
        std::fputs (rfenzo::renderUsageText(), stderr);
        return rfenzo::renderUsageError;
    }

    const auto parsed = rfenzo::parseRenderCommandLine (arguments);

    if (! parsed.ok)
    {
        std::fprintf (stderr, "rfenzo-render: %s\n", parsed.message.c_str());
        return rfenzo::renderUsageError;
    }

    if (parsed.command.helpRequested)
    {
        std::fputs (rfenzo::renderUsageText(), stdout);
        return rfenzo::renderSucceeded;
    }

    const auto result = rfenzo::runRenderCommand (parsed.command);

    if (result.exitCode != rfenzo::renderSucceeded)
        std::fprintf (stderr, "rfenzo-render: %s\n", result.message.c_str());

    return result.exitCode;
}
