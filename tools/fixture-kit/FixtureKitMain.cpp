// rfenzo-fixtures: writes space-pack fixtures with the test content key.
//
//   rfenzo-fixtures public-key
//   rfenzo-fixtures sign <file> <signature-file>
//   rfenzo-fixtures pack <directory> [--space-id ID] [--pack-version N] [--asset-version N]
//                        [--topology mono|true] [--media wav16|wav24|wavf32|flac16|flac24]
//                        [--sample-rate HZ] [--frames N] [--seed N] [--jpeg]
//   rfenzo-fixtures archive <file.rfenzopack> [the pack options] [--stored]
//
// Exit codes: 0 done, 1 the fixture could not be written, 2 usage error.

#include "tests/support/fixtures/FixtureZip.h"

#include <iostream>
#include <optional>

namespace
{
using rfenzo::test::FixtureIrMedia;
using rfenzo::test::PackSpec;

// main returns run's result, so these are the process exit codes: 1 when writing fails and 2 for
// usage errors. Success returns a literal 0.
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

// Prints the problem and the whole synopsis to stderr and returns exitUsage, so a caller can
// report and exit in one return statement.
int usage (const char* problem)
{
    std::cerr << "rfenzo-fixtures: " << problem << "\n"
                 "usage: rfenzo-fixtures public-key\n"
                 "       rfenzo-fixtures sign <file> <signature-file>\n"
                 "       rfenzo-fixtures pack <directory> [--space-id ID] [--pack-version N] [--asset-version N]\n"
                 "                            [--topology mono|true] [--media wav16|wav24|wavf32|flac16|flac24]\n"
                 "                            [--sample-rate HZ] [--frames N] [--seed N] [--jpeg]\n"
                 "       rfenzo-fixtures archive <file.rfenzopack> [the pack options] [--stored]\n";
    return exitUsage;
}

juce::File absoluteFile (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// Accepts only plain decimal digits, at most 12 of them, so the value stays far below int64
// overflow. Signs, spaces and empty text give nullopt, and "0" passes the digit check but fails
// the > 0 test. For example, "48000" gives 48000 and "-1" gives nullopt.
std::optional<juce::int64> parsePositive (const juce::String& text)
{
    if (text.isEmpty() || text.length() > 12 || ! text.containsOnly ("0123456789"))
        return std::nullopt;

    const auto value = text.getLargeIntValue();
    return value > 0 ? std::optional (value) : std::nullopt;
}

// Unknown names give nullopt, which readPackOptions reports as an option that does not take that
// value.
std::optional<FixtureIrMedia> parseMedia (const juce::String& text)
{
    if (text == "wav16")  return FixtureIrMedia::wav16;
    if (text == "wav24")  return FixtureIrMedia::wav24;
    if (text == "wavf32") return FixtureIrMedia::wavFloat;
    if (text == "flac16") return FixtureIrMedia::flac16;
    if (text == "flac24") return FixtureIrMedia::flac24;
    return std::nullopt;
}

/** Reads the pack options into spec; returns an error text, empty when all were understood. */
juce::String readPackOptions (const juce::StringArray& args, int start, PackSpec& spec, bool* stored = nullptr)
{
    // Value-less flags (--jpeg, and --stored when allowed) use one argument; every other option
    // also uses the next one through the ++i below.
    for (int i = start; i < args.size(); ++i)
    {
        const auto& option = args[i];

        if (option == "--jpeg")
        {
            spec.jpegArtwork = true;
            continue;
        }

        // --stored counts only when a stored pointer is passed, as archive does; under pack it
        // falls through and is rejected as needing a value or not taking the next argument.
        if (option == "--stored" && stored != nullptr)
        {
            *stored = true;
            continue;
        }

        // An option in last place is reported as missing its value instead of being read past the
        // end of args.
        if (i + 1 >= args.size())
            return "option " + option + " needs a value";

        const auto value = args[++i];
        const auto number = parsePositive (value);

        // Each branch checks both the option name and its value, so an unknown option and a bad
        // value both reach the final else. The version and seed options are capped at 0xffffffff
        // so the uint32 cast keeps the number; --seed 4294967296, for example, is rejected.
        if (option == "--space-id")
            spec.spaceId = value;
        else if (option == "--topology" && (value == "mono" || value == "true"))
            spec.topology = value == "mono" ? rfenzo::FenzoSpacePackTopology::monoToStereo : rfenzo::FenzoSpacePackTopology::trueStereo;
        else if (option == "--media" && parseMedia (value))
            spec.media = *parseMedia (value);
        else if (option == "--pack-version" && number && *number <= 0xffffffffll)
            spec.packVersion = (juce::uint32) *number;
        else if (option == "--asset-version" && number && *number <= 0xffffffffll)
            spec.assetVersion = (juce::uint32) *number;
        else if (option == "--sample-rate" && number)
            spec.sampleRate = (double) *number;
        else if (option == "--frames" && number)
            spec.framesPerRoute = *number;
        else if (option == "--seed" && number && *number <= 0xffffffffll)
            spec.irSeed = (juce::uint32) *number;
        else
            return "option " + option + " does not take " + value.quoted();
    }

    // An empty string means every option was understood; callers test isNotEmpty.
    return {};
}

// Dispatches on the command name together with its argument count; a known command with the wrong
// count falls through to the final usage message.
int run (const juce::StringArray& args)
{
    if (args.isEmpty())
        return usage ("a command is required");

    // Every command uses the same test content key, whether it prints its public half or signs
    // with it.
    const auto signer = rfenzo::test::FixtureSigningKey::testContentKey();

    if (args[0] == "public-key" && args.size() == 1)
    {
        std::cout << signer.getPublicKeyHex() << "\n";
        return 0;
    }

    if (args[0] == "sign" && args.size() == 3)
    {
        juce::MemoryBlock document;

        // The || short-circuits, so nothing is signed when the input cannot be read; a read
        // failure and a write failure give the same message.
        if (! absoluteFile (args[1]).loadFileAsData (document)
            || ! rfenzo::test::writeFixtureFile (absoluteFile (args[2]), signer.sign (document)))
        {
            std::cerr << "rfenzo-fixtures: the signature could not be written\n";
            return exitFailure;
        }

        return 0;
    }

    if (args[0] == "pack" && args.size() >= 2)
    {
        PackSpec spec;
        // Options start at index 2, after the command and the directory; no stored pointer is
        // passed, so --stored is rejected here.
        const auto problem = readPackOptions (args, 2, spec);

        if (problem.isNotEmpty())
            return usage (problem.toRawUTF8());

        // A std::exception thrown while writing the pack becomes exitFailure with its message; on
        // success the directory path that is returned is printed.
        try
        {
            const auto directory = rfenzo::test::writePackDirectory (spec, absoluteFile (args[1]));
            std::cout << directory.getFullPathName() << "\n";
            return 0;
        }
        catch (const std::exception& failure)
        {
            std::cerr << "rfenzo-fixtures: " << failure.what() << "\n";
            return exitFailure;
        }
    }

    if (args[0] == "archive" && args.size() >= 2)
    {
        PackSpec spec;
        bool stored = false;
        const auto problem = readPackOptions (args, 2, spec, &stored);

        if (problem.isNotEmpty())
            return usage (problem.toRawUTF8());

        try
        {
            const auto archive = absoluteFile (args[1]);

            // makePackArchive's second argument is the inverse of --stored. A failed write is
            // thrown so it shares the catch block's message and exit code.
            if (! rfenzo::test::writeFixtureFile (archive, rfenzo::test::makePackArchive (spec, ! stored)))
                throw std::runtime_error ("the archive could not be written");

            std::cout << archive.getFullPathName() << "\n";
            return 0;
        }
        catch (const std::exception& failure)
        {
            std::cerr << "rfenzo-fixtures: " << failure.what() << "\n";
            return exitFailure;
        }
    }

    return usage ("unknown command or wrong number of arguments");
}
} // namespace

// Skips argv[0] and decodes each argument as UTF-8 before run sees it.
int main (int argc, char* argv[])
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    return run (args);
}
