/*
 * Entry point of rfenzo-host: each argument is decoded as UTF-8 and parsed into a HostCommand, and
 * help or a usage error ends the run before JUCE is initialised. run then picks one mode by the
 * first matching field in a fixed order: content library probe, module load cycles, idle meter,
 * editor idle meter or editor close rounds. Otherwise it loads the plug-in once, applies the saved
 * state and parameter settings, then prints info, renders, takes a screenshot and saves state, in
 * that order, each only when asked. Every failure goes to stderr as one prefixed line.
 */
#include "library/FenzoUtf8.h"
#include "tools/rfenzo-host/ContentLibraryProbe.h"
#include "tools/rfenzo-host/EditorCloseUnderFocus.h"
#include "tools/rfenzo-host/EditorIdleMeter.h"
#include "tools/rfenzo-host/EditorScreenshot.h"
#include "tools/rfenzo-host/HostCommandLine.h"
#include "tools/rfenzo-host/HostedPlugin.h"
#include "tools/rfenzo-host/IdleMeter.h"
#include "tools/rfenzo-host/ModuleCycles.h"
#include "tools/rfenzo-host/OfflineRenderer.h"

#include <filesystem>
#include <iostream>

namespace rfenzo::host
{
namespace
{
// 1 for a failed run, 2 for an unusable command line; success returns 0 directly.
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

int reportFailure (const juce::String& message, int exitCode)
{
    // Each CR and each LF becomes a space, so a message always stays on one stderr line.
    std::cerr << "rfenzo-host: " << message.replaceCharacters ("\r\n", "  ") << std::endl;
    return exitCode;
}

std::unique_ptr<juce::AudioFormatReader> openInput (const juce::File& file, juce::String& errorMessage)
{
    // A FIFO or a device would block or never end.
    std::error_code error;

    // The error_code overload does not throw: a missing path, or one that cannot be inspected, is
    // reported as not existing.
    if (! std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error))
    {
        errorMessage = "The input file '" + file.getFullPathName() + "' does not exist.";
        return nullptr;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // Null when no registered format recognises the file.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        errorMessage = "'" + file.getFullPathName() + "' is not an audio file this host can read.";

    return reader;
}

int run (const HostCommand& command)
{
    // The order of these checks decides which mode wins when several are requested.
    if (command.contentLibraryInstances > 0)
        return runContentLibraryProbe (command);

    if (command.loadCycles > 0)
        return runModuleCycles ({ command.bundle, command.loadCycles, command.cycleEditor, command.stateIn,
                                  command.sampleRateHz.value_or (48000.0), command.blockSizeInSamples });

    // State is restored before parameters are set, so explicit settings override values from the
    // chunk; the first failure is returned and the rest are skipped.
    const auto configure = [&command] (HostedPlugin& plugin)
    {
        if (command.stateIn.has_value())
            if (auto result = plugin.restoreState (*command.stateIn); result.failed())
                return result;

        for (const auto& setting : command.parameterSettings)
            if (auto result = plugin.setParameter (setting.id, setting.normalisedValue); result.failed())
                return result;

        return juce::Result::ok();
    };

    if (command.idleMeterSeconds > 0.0)
        return runIdleMeter (command.bundle, command.idleMeterSeconds, command.sampleRateHz.value_or (48000.0),
                             command.blockSizeInSamples, configure);

    if (command.editorIdleMeterSeconds > 0.0)
        return runEditorIdleMeter (command.bundle, command.editorIdleMeterSeconds, command.sampleRateHz.value_or (48000.0),
                                   command.blockSizeInSamples, configure);

    if (command.editorCloseRounds > 0)
        return runEditorCloseUnderFocus (command.bundle, command.editorCloseRounds,
                                         { command.xErrorNeighbour, command.secondCopy }, configure);

    std::unique_ptr<juce::AudioFormatReader> input;
    juce::String error;

    if (command.render)
    {
        input = openInput (command.renderInput, error);

        if (input == nullptr)
            return reportFailure (error, exitFailure);
    }

    // An explicit rate wins, then the input file's own rate, else 48000; rendering a 44100 Hz file
    // without a rate runs at 44100.
    const auto sampleRateHz = command.sampleRateHz.value_or (input != nullptr ? input->sampleRate : 48000.0);
    // The block size the plug-in is prepared with may differ from the size of the rendered blocks
    // and defaults to it.
    const auto preparedBlockSize = command.preparedBlockSizeInSamples.value_or (command.blockSizeInSamples);
    auto plugin = HostedPlugin::load (command.bundle, sampleRateHz, preparedBlockSize, error);

    if (plugin == nullptr)
        return reportFailure (error, exitFailure);

    if (auto result = configure (*plugin); result.failed())
        return reportFailure (result.getErrorMessage(), exitFailure);

    // Printed after configuration, so the parameters show their configured values.
    if (command.printInfo)
        std::cout << plugin->describe() << std::flush;

    if (command.render)
    {
        OfflineRenderer renderer (*plugin, *input, { command.renderOutput, sampleRateHz, command.blockSizeInSamples,
                                                     preparedBlockSize, command.tailSeconds });

        if (auto result = renderer.render(); result.failed())
            return reportFailure (result.getErrorMessage(), exitFailure);
    }

    if (command.editorScreenshot.has_value())
        if (auto result = writeEditorScreenshot (*plugin, { *command.editorScreenshot, command.editorWidth,
                                                            command.editorHeight, command.editorWaitMilliseconds });
            result.failed())
            return reportFailure (result.getErrorMessage(), exitFailure);

    // Saved last, so the file holds the state rendering and the editor left behind.
    if (command.stateOut.has_value())
        if (auto result = plugin->saveState (*command.stateOut); result.failed())
            return reportFailure (result.getErrorMessage(), exitFailure);

    return 0;
}
} // namespace
} // namespace rfenzo::host

int main (int argc, char* argv[])
{
    using namespace rfenzo::host;

    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
    {
        // argv[0] is skipped; the number in the error below is the argument's position in argv.
        const auto argument = rfenzo::FenzoUtf8::decode (argv[i]);

        if (! argument.has_value())
            return reportFailure ("Argument " + juce::String (i) + " is not valid UTF-8 text.", exitUsage);

        arguments.add (*argument);
    }

    const auto parse = parseHostCommandLine (arguments, juce::File::getCurrentWorkingDirectory());

    // Help is checked before the parse result, so it is shown even when other arguments failed to
    // parse.
    if (parse.command.showHelp)
    {
        std::cout << getHostUsage() << std::flush;
        return 0;
    }

    if (parse.result.failed())
        return reportFailure (parse.result.getErrorMessage(), exitUsage);

    // The main thread is the message thread: VST3 plug-ins are made, queried and saved there.
    juce::ScopedJuceInitialiser_GUI juce;

    // An exception escaping any mode becomes a prefixed failure line and exit code 1.
    try
    {
        return run (parse.command);
    }
    catch (const std::exception& e)
    {
        return reportFailure ("Stopped: " + juce::String (e.what()) + ".", exitFailure);
    }
}
