/*
 * These are the shared fuzz helpers. failProperty prints the broken property and aborts, so the
 * fuzzer treats it as a crash. scratchFolder creates, on its first call, a per-process folder
 * under /dev/shm or the temporary folder, points HOME into it, and deletes it through a static
 * destructor when the process exits. everythingBelow walks a folder with opendir, readdir and
 * lstat, listing links without descending into them.
 */
#include "tests/fuzz/FuzzSupport.h"

#include "library/FenzoUtf8.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rfenzo::fuzz
{
void failProperty (const char* condition, const juce::String& what, const char* file, int line)
{
    // The flush comes before abort, so the message is written out before the process dies.
    std::fprintf (stderr, "\nFuzz property failed at %s:%d: %s\n  %s\n", file, line, condition, what.toRawUTF8());
    std::fflush (stderr);
    std::abort();
}

namespace
{
/** Removes the folder when the process ends. */
struct ScratchFolder
{
    juce::File folder;
    ~ScratchFolder()   { folder.deleteRecursively (false); }
};

juce::File makeScratchFolder()
{
    // Memory-backed when the machine has it: extraction flushes every file it writes.
    const juce::File shared ("/dev/shm");
    const auto parent = shared.isDirectory() && shared.hasWriteAccess() ? shared
                                                                        : juce::File::getSpecialLocation (juce::File::tempDirectory);
    // The process id in the name keeps concurrent fuzz processes apart.
    const auto base = parent.getChildFile ("rfenzo-fuzz-" + juce::String ((int) ::getpid()));
    // This clears anything left by an earlier process that had the same id.
    base.deleteRecursively();
    base.getChildFile ("home").createDirectory();
    ::setenv ("HOME", base.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
    return base;
}

void collect (const juce::String& path, juce::Array<juce::File>& found)
{
    auto* directory = ::opendir (path.toRawUTF8());

    if (directory == nullptr)
        return;

    while (auto* entry = ::readdir (directory))
    {
        const auto name = juce::String::fromUTF8 (entry->d_name, (int) std::strlen (entry->d_name));

        // Skipping . and .. keeps the walk from revisiting the same folder forever.
        if (name == "." || name == "..")
            continue;

        const auto childPath = path + "/" + name;
        found.add (juce::File (childPath));
        struct stat info {};

        // lstat rather than stat, so a link to a folder is listed but never entered.
        if (::lstat (childPath.toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode))
            collect (childPath, found);
    }

    ::closedir (directory);
}
} // namespace

const juce::File& scratchFolder()
{
    // As a function-local static, the folder is made on the first call and removed at process
    // exit.
    static const ScratchFolder scratch { makeScratchFolder() };
    return scratch.folder;
}

juce::MemoryBlock toBlock (const std::uint8_t* data, size_t size)
{
    // An empty input yields an empty block without touching data.
    return size > 0 ? juce::MemoryBlock (data, size) : juce::MemoryBlock();
}

bool isWellFormedUtf8 (const std::uint8_t* data, size_t size)
{
    return rfenzo::FenzoUtf8::isWellFormed (data, size);
}

bool holdsSurrogates (std::initializer_list<juce::String> texts)
{
    for (const auto& text : texts)
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            if (const auto c = p.getAndAdvance(); c >= 0xd800 && c <= 0xdfff)
                return true;

    return false;
}

juce::Array<juce::File> everythingBelow (const juce::File& folder)
{
    juce::Array<juce::File> found;
    collect (folder.getFullPathName(), found);
    return found;
}
} // namespace rfenzo::fuzz
