#pragma once

#include "library/FenzoSpacePack.h"
#include "processor/FenzoPluginSpaces.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace rfenzo
{

/*  The pieces of the host state chunk that need no processor: strict readers of its numbers and
    digests, the installed-space receipt, the captured-asset keys, the parameter census and the
    bounds that keep every chunk the processor writes readable by it. Pure functions of their
    arguments; they allocate, so they never run on the audio thread.
*/
namespace statechunk
{
    constexpr int currentVersion = 7;
    constexpr int controlSemantics = 2;
    constexpr int maximumBytes = 65536;

    /** Deepest element nesting a state has: the state element and its PARAM children. */
    constexpr int maximumXmlDepth = 2;

    //==============================================================================
    /** The XML of a chunk in the framework's binary container, read strictly: at most
        maximumBytes; the magic number, the text's byte count, exactly that many bytes of
        well-formed UTF-8 and one terminating zero, nothing after it (so a chunk cut short or
        lengthened by a host or a damaged trailer is refused); no element deeper than
        maximumXmlDepth, checked before the framework's parser runs. Null for anything else.
    */
    std::unique_ptr<juce::XmlElement> readXmlChunk (const void* data, int sizeInBytes);

    /** Favourites kept, and the longest id kept among them: enough for every space a user marks,
        small enough that the largest state stays far below maximumBytes. */
    constexpr int maximumFavourites = 64;
    constexpr int maximumFavouriteIdLength = 128;

    /** Longest receipt texts kept: the manifest's own limits (title 128, short title 64, six
        descriptors of 64 joined by " / "). */
    constexpr int maximumTitleLength = 128;
    constexpr int maximumShortTitleLength = 64;
    constexpr int maximumDescriptorsLength = 6 * 64 + 5 * 3;

    //==============================================================================
    /** An int or int64 in 0 .. 2^32 - 1, or its canonical decimal text (1 to 10 digits, no leading
        zero unless it is "0"). Anything else fails. */
    bool readUint32 (const juce::var& value, std::uint32_t& out);

    /** A string of exactly 64 characters from "0123456789abcdef". */
    bool isCanonicalSha256 (const juce::var& value);

    /** An int or int64 within 32 bits, or its canonical decimal text with an optional "-";
        nothing for anything else ("007", "1.0", "7 ", "x"). */
    std::optional<int> readInteger (const juce::var& value);

    /** A finite number within 0..1, or a text that is one entirely; nothing otherwise. */
    std::optional<double> readUnitValue (const juce::var& value);

    //==============================================================================
    /** The receipt that pins an installed pack, read from the properties with a prefix. */
    struct InstalledSpaceReceipt
    {
        std::uint32_t packVersion = 0, assetVersion = 0, profileVersion = 0;
        juce::String manifestSha256, responseSetSha256;
        bool valid = false;     /**< the three numbers read strictly and both digests canonical */

        bool matches (const FenzoSpacePackManifest& manifest) const;
    };

    InstalledSpaceReceipt readInstalledSpaceReceipt (const juce::ValueTree& tree, const juce::String& prefix);

    /** Removes the eight receipt properties with the prefix. */
    void clearInstalledSpaceReceipt (juce::ValueTree& tree, const juce::String& prefix);

    /** Clears the receipt, then writes it for the manifest (nothing more when it is null). */
    void writeInstalledSpaceReceipt (juce::ValueTree& tree, const juce::String& prefix,
                                     const FenzoSpacePackManifest* manifest);

    /** Whether the captured-asset keys fit the space: for a captured space 1 when they name its
        assets exactly, 2 when they name another version of them, 0 when missing or malformed; for
        any other space 1 when neither key is present, else 0. */
    int classifyCapturedAssetSnapshot (const juce::ValueTree& tree, FenzoPluginSpace space,
                                       const juce::Identifier& versionKey, const juce::Identifier& digestKey);

    /** Writes the captured-asset keys of a captured space, or removes them for any other. */
    void writeCapturedAssetSnapshot (juce::ValueTree& tree, FenzoPluginSpace space,
                                     const juce::Identifier& versionKey, const juce::Identifier& digestKey);

    //==============================================================================
    /** Which parameter set the PARAM children hold: 1 the eight macros, 2 with low cut, 3 with both
        cuts, 4 all eleven; 0 for anything else (another child, an unknown or repeated id, a value
        that is not a number within 0..1). */
    int parameterLayout (const juce::ValueTree& tree);

    /** Appends a PARAM child with the id and value. */
    void appendDefaultParameter (juce::ValueTree& tree, const juce::String& id, float value);

    /** The favourites kept from a saved list: lines that could be a space's id, each once, at most
        maximumFavourites of them, in their order. */
    juce::StringArray favouritesFromText (const juce::String& text);

    /** A copy of a checked state that carries only what this version reads and writes, with the
        receipt texts cut to the manifest's limits: whatever a host gives back, the next chunk
        written from it stays within maximumBytes. */
    juce::ValueTree boundedCopy (const juce::ValueTree& tree);
} // namespace statechunk

} // namespace rfenzo
