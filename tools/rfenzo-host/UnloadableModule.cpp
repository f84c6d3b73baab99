/*
 * Opens a VST3 bundle's shared object itself so it can be closed again: open() finds the file
 * under the bundle, loads it, looks up the three entry points, calls ModuleEntry and takes the
 * factory, undoing its steps in reverse on each failure. The destructor reverses a successful
 * open, and isLibraryMapped lets a caller see whether the file is still mapped afterwards.
 */
#include "tools/rfenzo-host/UnloadableModule.h"
#include "tools/rfenzo-host/ProcFiles.h"

#include <dlfcn.h>
#include <sys/utsname.h>

#include <filesystem>
#include <sstream>

namespace rfenzo::host
{
namespace
{
using ModuleEntryFunction = bool (*) (void*);
using ModuleExitFunction = bool (*)();
using GetFactoryFunction = Steinberg::IPluginFactory* (*)();

// Example: Foo.vst3 on an x86_64 machine gives Foo.vst3/Contents/x86_64-linux/Foo.so; when uname
// fails the machine name falls back to x86_64.
juce::File moduleFileOf (const juce::File& bundle)
{
    utsname machine {};
    const juce::String machineName = ::uname (&machine) == 0 ? juce::String (machine.machine) : juce::String ("x86_64");
    return bundle.getChildFile ("Contents").getChildFile (machineName + "-linux")
                 .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}

juce::String lastLoaderError()
{
    // dlerror returns null when no loader error is pending since its last call.
    const auto* text = ::dlerror();
    return text != nullptr ? juce::String::fromUTF8 (text) : juce::String ("unknown error");
}
} // namespace

std::unique_ptr<UnloadableModule> UnloadableModule::open (const juce::File& bundle, juce::String& errorMessage)
{
    if (! bundle.isDirectory() || ! bundle.hasFileExtension ("vst3"))
    {
        errorMessage = "'" + bundle.getFullPathName() + "' is not a .vst3 bundle folder.";
        return nullptr;
    }

    const auto file = moduleFileOf (bundle);
    // The module's own symbols stay its own, as in any host that loads several plug-ins.
    auto* handle = ::dlopen (file.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

    // RTLD_NOW binds every symbol during dlopen, so a module with an unresolved one fails here
    // instead of at its first call.
    if (handle == nullptr)
    {
        errorMessage = "The module '" + file.getFullPathName() + "' could not be loaded: " + lastLoaderError() + ".";
        return nullptr;
    }

    const auto entry = reinterpret_cast<ModuleEntryFunction> (::dlsym (handle, "ModuleEntry"));
    const auto exit = reinterpret_cast<ModuleExitFunction> (::dlsym (handle, "ModuleExit"));
    const auto getFactory = reinterpret_cast<GetFactoryFunction> (::dlsym (handle, "GetPluginFactory"));

    if (entry == nullptr || exit == nullptr || getFactory == nullptr)
    {
        ::dlclose (handle);
        errorMessage = "The module '" + file.getFullPathName() + "' lacks a VST3 entry point.";
        return nullptr;
    }

    // From here on ModuleEntry has run, so a later failure calls ModuleExit before dlclose to pair
    // with it.
    if (! entry (handle))
    {
        ::dlclose (handle);
        errorMessage = "The module '" + file.getFullPathName() + "' refused ModuleEntry.";
        return nullptr;
    }

    auto* factory = getFactory();

    if (factory == nullptr)
    {
        exit();
        ::dlclose (handle);
        errorMessage = "The module '" + file.getFullPathName() + "' gave no plug-in factory.";
        return nullptr;
    }

    // The path the kernel shows in the process's maps: links resolved.
    std::error_code error;
    // The error_code overload does not throw; when the path cannot be resolved it returns an empty
    // path.
    auto mappedPath = std::filesystem::canonical (file.getFullPathName().toStdString(), error).string();
    return std::unique_ptr<UnloadableModule> (new UnloadableModule (handle, std::move (mappedPath), factory));
}

UnloadableModule::UnloadableModule (void* handleIn, std::string libraryPathIn, Steinberg::IPluginFactory* factoryIn)
    : handle (handleIn), libraryPath (std::move (libraryPathIn)), factory (factoryIn)
{
}

UnloadableModule::~UnloadableModule()
{
    // The order every VST3 host on Linux follows: the factory goes, then ModuleExit, then the file.
    factory->release();

    // ModuleExit is looked up again rather than stored; open() already confirmed the symbol
    // exists.
    if (const auto exit = reinterpret_cast<ModuleExitFunction> (::dlsym (handle, "ModuleExit")))
        exit();

    ::dlclose (handle);
}

bool isLibraryMapped (const std::string& libraryPath)
{
    std::istringstream maps (readProcFile ("/proc/self/maps"));

    // A file-backed line in maps ends with the mapped file's path, so a suffix match finds it;
    // lines of anonymous mappings carry no path.
    for (std::string line; std::getline (maps, line);)
        if (line.size() >= libraryPath.size()
            && line.compare (line.size() - libraryPath.size(), libraryPath.size(), libraryPath) == 0)
            return true;

    return false;
}
} // namespace rfenzo::host
