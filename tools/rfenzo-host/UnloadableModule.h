#pragma once

#include <juce_core/juce_core.h>

#include <pluginterfaces/base/ipluginbase.h>

#include <memory>
#include <string>

namespace rfenzo::host
{
/** A VST3 bundle's module opened the way a host that unloads modules opens it: dlopen, ModuleEntry
    and GetPluginFactory on load; the factory's release, ModuleExit and dlclose on destruction.

    The framework's own hosting keeps every module it opened loaded until the process ends, so a
    tool that must see what an unload leaves behind opens the module itself.

    Threading: message thread only. Every object made by the factory must be released before the
    module is destroyed.
*/
class UnloadableModule
{
public:
    /** Opens the module of bundle (Contents/<machine>-linux/<name>.so). On failure returns null
        and sets errorMessage. */
    static std::unique_ptr<UnloadableModule> open (const juce::File& bundle, juce::String& errorMessage);

    ~UnloadableModule();

    Steinberg::IPluginFactory& getFactory() const noexcept     { return *factory; }

    /** The module's file, as the dynamic loader maps it. */
    const std::string& getLibraryPath() const noexcept          { return libraryPath; }

private:
    UnloadableModule (void* handleIn, std::string libraryPathIn, Steinberg::IPluginFactory* factoryIn);

    void* handle = nullptr;
    std::string libraryPath;
    Steinberg::IPluginFactory* factory = nullptr;

    JUCE_DECLARE_NON_COPYABLE (UnloadableModule)
};

/** True while a file of this path is mapped into the process (/proc/self/maps). */
bool isLibraryMapped (const std::string& libraryPath);
} // namespace rfenzo::host
