// The download-previews index of the plug-in bundle, read as strictly as outside data. The bundle's
// own artwork files lie beside the fuzzed "previews.json", so entries can name real files. Whatever
// the index holds, the previews read are few, well formed and carry bounded, decoded artwork.

#include "editor/FenzoDownloadPreviews.h"
#include "library/FenzoSpacePackValidator.h"
#include "tests/fuzz/FuzzSupport.h"

namespace
{
using namespace rfenzo;

/** A bundle "Contents" folder holding a copy of the shipped previews folder. */
juce::File makeContents()
{
    const auto contents = fuzz::scratchFolder().getChildFile ("Contents");
    const auto folder = contents.getChildFile ("Resources").getChildFile (downloadPreviews::folderName);
    folder.createDirectory();

    const juce::File shipped (juce::String (RFENZO_SOURCE_DIR) + "/resources/" + downloadPreviews::folderName);

    for (const auto& png : shipped.findChildFiles (juce::File::findFiles, false, "*.png"))
        png.copyFileTo (folder.getChildFile (png.getFileName()));

    return contents;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static const auto contents = makeContents();
    const auto index = contents.getChildFile ("Resources").getChildFile (downloadPreviews::folderName).getChildFile ("previews.json");
    index.deleteFile();
    juce::FileOutputStream (index).write (data, size);

    const auto previews = readDownloadPreviews (contents);
    RFENZO_FUZZ_CHECK ((int) previews.size() <= downloadPreviews::maximumEntries, "no more previews than the limit");

    for (const auto& preview : previews)
    {
        RFENZO_FUZZ_CHECK (FenzoSpacePackValidator::isValidSpaceId (preview.spaceId), preview.spaceId);
        RFENZO_FUZZ_CHECK (FenzoSpacePackValidator::isCanonicalSha256 (preview.manifestSha256), preview.spaceId);
        RFENZO_FUZZ_CHECK (preview.packVersion >= 1, preview.spaceId);
        RFENZO_FUZZ_CHECK (preview.character.size() >= 1 && preview.character.size() <= 16, preview.spaceId);
        RFENZO_FUZZ_CHECK (preview.artwork.isValid() && preview.artwork.getWidth() <= downloadPreviews::maximumImageSide
                               && preview.artwork.getHeight() <= downloadPreviews::maximumImageSide,
                           "artwork decoded within bounds: " + preview.spaceId);
    }

    return 0;
}
