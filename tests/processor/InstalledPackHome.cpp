/*
 * Points HOME at a fixture directory for as long as a ScopedHome lives, and lays out installed
 * packs under its config Spaces folder as <space id>/<version>. The destructor restores the
 * previous HOME, or unsets it when there was none before.
 */
#include "tests/processor/InstalledPackHome.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace rfenzo::test
{

ScopedHome::ScopedHome()
{
    // The old value must be captured before setenv overwrites it, or the destructor would have
    // nothing to restore.
    if (const auto* current = std::getenv ("HOME"))
        previous = current;

    ::setenv ("HOME", directory.getDirectory().getFullPathName().toRawUTF8(), 1);
}

ScopedHome::~ScopedHome()
{
    if (previous.has_value())
        ::setenv ("HOME", previous->c_str(), 1);
    else
        ::unsetenv ("HOME");
}

namespace
{
juce::File spacesFolder (const FixtureDirectory& home)
{
    return home.getDirectory().getChildFile (".config/Quillory/R-Fenzo/Spaces");
}
} // namespace

void ScopedHome::install (const PackSpec& spec) const
{
    writePackDirectory (spec, spacesFolder (directory).getChildFile (spec.spaceId).getChildFile (juce::String (spec.packVersion)));
}

void ScopedHome::addEmptyVersionFolders (const juce::String& spaceId, int count) const
{
    const auto space = std::filesystem::path (spacesFolder (directory).getChildFile (spaceId).getFullPathName().toStdString());

    // Versions start at 1, so a count of 3 creates folders 1, 2 and 3. create_directories also
    // makes the space folder itself.
    for (int version = 1; version <= count; ++version)
        std::filesystem::create_directories (space / std::to_string (version));
}

PackSpec hallPack()
{
    PackSpec spec;
    spec.spaceId = "fixture.hall";
    spec.framesPerRoute = 9600;
    return spec;
}

bool waitForInstalledSpaces (ProcessorRig& rig, int count)
{
    return eventually ([&]
    {
        rig->pollInstalledSpaceCatalog();
        // Each try polls the catalog first. The target is 6 + count because pluginSpaceCount
        // includes six spaces besides the installed ones, so one installed pack means seven.
        return rig->pluginSpaceCount() == 6 + count;
    });
}

} // namespace rfenzo::test
