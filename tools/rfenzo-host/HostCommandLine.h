#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace rfenzo::host
{
/** One `--param ID=VALUE` request: a parameter id as the user typed it and a normalised value. */
struct ParameterSetting
{
    juce::String id;              /**< the VST3 parameter id, or the string id a JUCE plug-in hashes into it */
    float normalisedValue = 0.0f; /**< 0 … 1 */
};

/** One `--content-pack ID:VERSION:SHA256` request: a pack of the content server's catalog. */
struct ContentPackRequest
{
    juce::String spaceId;
    std::uint32_t packVersion = 0;
    juce::String manifestSha256;   /**< 64 lowercase hexadecimal digits */
};

/** Everything one run of rfenzo-host was asked to do, checked for form but not yet against the plug-in. */
struct HostCommand
{
    bool showHelp = false;
    juce::File bundle;

    bool printInfo = false;

    bool render = false;
    juce::File renderInput;
    juce::File renderOutput;
    std::optional<double> sampleRateHz;  /**< empty: the input file's rate */
    int blockSizeInSamples = 512;
    std::optional<int> preparedBlockSizeInSamples;  /**< --prepared: the block size prepared for; empty: the block size */
    double tailSeconds = 0.0;

    std::vector<ParameterSetting> parameterSettings;  /**< applied in the order given */

    std::optional<juce::File> stateIn;
    std::optional<juce::File> stateOut;

    int contentLibraryInstances = 0;     /**< --content-library: instances to load; 0 when not asked */
    bool contentRequests = false;        /**< --content-requests: also make every library request */
    std::optional<ContentPackRequest> contentPack;  /**< --content-pack: install, refresh and repair this pack */
    bool contentHold = false;            /**< --content-hold: print the program's id and wait for a line */

    double idleMeterSeconds = 0.0;       /**< --idle-meter: seconds per measured phase; 0 when not asked */
    double editorIdleMeterSeconds = 0.0; /**< --editor-idle-meter: seconds per measured phase; 0 when not asked */
    int editorCloseRounds = 0;           /**< --editor-close-under-focus: rounds; 0 when not asked */
    std::optional<juce::File> xErrorNeighbour;  /**< --x-error-neighbour: a library to load beside the closes */
    std::optional<juce::File> secondCopy;       /**< --second-copy: another copy of the bundle to load beside them */

    int loadCycles = 0;                  /**< --load-cycles: load, use and unload cycles; 0 when not asked */
    bool cycleEditor = false;            /**< --editor: open the editor in every load cycle */

    std::optional<juce::File> editorScreenshot;  /**< --editor-screenshot: the PNG to write */
    int editorWidth = 1200, editorHeight = 800;  /**< --size WxH */
    int editorWaitMilliseconds = 1500;           /**< --wait-ms N */
};

/** A parsed command line, or the one-line reason it was refused. */
struct HostCommandParse
{
    juce::Result result = juce::Result::ok();
    HostCommand command;
};

/** Parses rfenzo-host's arguments (without the program name). Relative paths resolve against
    workingDirectory. Pure and callable from any thread.
*/
HostCommandParse parseHostCommandLine (const juce::StringArray& arguments, const juce::File& workingDirectory);

/** The text that --help prints. */
juce::String getHostUsage();
} // namespace rfenzo::host
