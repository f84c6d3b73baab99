#pragma once

#include "tests/processor/ProcessorRig.h"
#include "tests/support/Eventually.h"
#include "tests/support/fixtures/FixtureDirectory.h"
#include "tests/support/fixtures/PackSpec.h"

#include <functional>
#include <optional>
#include <string>

namespace rfenzo::test
{

/** Points the content folder at a fresh home (HOME) for as long as it lives; processors made
    meanwhile scan that home's installed packs. */
class ScopedHome
{
public:
    ScopedHome();
    ~ScopedHome();

    /** Installs a pack the way the content service leaves it: Spaces/<space id>/<version>. */
    void install (const PackSpec& spec) const;

    /** Adds empty version folders 1..count of a space id, which make every catalog scan slow. */
    void addEmptyVersionFolders (const juce::String& spaceId, int count) const;

private:
    FixtureDirectory directory;
    std::optional<std::string> previous;
};

/** A small valid mono-to-stereo pack, "fixture.hall" version 1. */
PackSpec hallPack();

/** Polls the processor's catalog until it lists this many installed spaces. */
bool waitForInstalledSpaces (ProcessorRig& rig, int count);

} // namespace rfenzo::test
