#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace rfenzo
{
/** One preview of a pack offered for download, shipped in the plug-in bundle. A plain value. */
struct DownloadPreview
{
    juce::String spaceId;
    juce::String manifestSha256;
    juce::uint32 packVersion = 0;
    juce::String form;
    juce::String size;
    juce::StringArray character;        /**< 1 to 16 words, in order */
    juce::String acousticDescription;
    juce::String artworkDescription;
    juce::Image artwork;                /**< decoded, at most 4096 x 4096 */
};

/** The download previews shipped in the bundle: "Contents/Resources/RFenzoDownloadPreviews",
    an index "previews.json" and one PNG per previewed pack version.

    Everything is read as strictly as data from outside: a missing or invalid index gives no
    previews, an invalid entry or artwork is left out, links are never followed, and no image is
    decoded before its header has shown it to be at most 4096 x 4096 pixels.
*/
namespace downloadPreviews
{
    constexpr juce::int64 maximumIndexBytes = 65536;
    constexpr juce::int64 maximumArtworkBytes = 8388608;
    constexpr int maximumEntries = 5;
    constexpr int maximumImageSide = 4096;
    inline constexpr const char* folderName = "RFenzoDownloadPreviews";
}

/** Fills the process-wide list from this module's bundle, once per process however often it is
    called: previews are part of the shipped bundle and never change while the host runs.
    Safe from any thread; the editor calls it on the message thread.
*/
void loadDownloadPreviews();

/** The process-wide list, loaded first when it was not yet. */
const std::vector<DownloadPreview>& getDownloadPreviews();

/** Reads the previews of a bundle's "Contents" folder. Stateless; any thread. */
std::vector<DownloadPreview> readDownloadPreviews (const juce::File& contentsFolder);

/** The "Contents" folder of the bundle this code was loaded from: two folders up from the loaded
    module (on Linux "Contents/x86_64-linux/R-Fenzo.so"), found through the address of one of its
    own functions. Nothing when the module's path cannot be found.
*/
juce::File findOwnBundleContents();

/** Reads a whole file of 1 to maximumBytes bytes into destination; false for a link, anything
    but a regular file, an empty or larger file, or a short read.
*/
bool readPreviewFile (const juce::File& file, juce::int64 maximumBytes, juce::MemoryBlock& destination);

/** True when the bytes begin with a PNG signature and an image header chunk of length 13 whose
    width and height are each 1 to 4096.
*/
bool boundedPngHeader (const juce::MemoryBlock& bytes);
} // namespace rfenzo
