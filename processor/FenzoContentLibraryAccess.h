#pragma once

#include <pluginterfaces/base/funknown.h>

namespace rfenzo
{
class RFenzoAudioProcessor;

/** One plug-in instance's content library operations, for code outside the plug-in's module.

    A host (a tool or a test host) that loaded the bundle asks the instance's audio processor
    component for this interface with queryInterface; the calls are the editor's operations of the
    same names on that instance. The object lives as long as the instance; addRef and release
    count nothing. Message thread only. Texts travel as UTF-8 and are written zero-terminated,
    cut to the given capacity in bytes.
*/
class IFenzoContentLibrary : public Steinberg::FUnknown
{
public:
    /** True while the content service answers. phase is the content phase's number (5 while the
        service cannot be reached); configured is the status's downloadsConfigured. */
    virtual Steinberg::TBool PLUGIN_API getStatus (Steinberg::TBool* configured, Steinberg::int32* phase,
                                                   char* message, Steinberg::int32 messageCapacity) = 0;
    virtual Steinberg::TBool PLUGIN_API refresh (Steinberg::TBool force) = 0;
    virtual Steinberg::TBool PLUGIN_API download (const char* spaceId, Steinberg::uint32 packVersion,
                                                  const char* manifestSha256, Steinberg::TBool loadAfterInstall,
                                                  char* requestId, Steinberg::int32 requestIdCapacity) = 0;
    virtual Steinberg::TBool PLUGIN_API cancel() = 0;
    virtual Steinberg::TBool PLUGIN_API retry() = 0;
    virtual Steinberg::TBool PLUGIN_API repair (const char* spaceId, Steinberg::uint32 packVersion,
                                                const char* manifestSha256) = 0;

    static const Steinberg::FUID iid;
};

DECLARE_CLASS_IID (IFenzoContentLibrary, 0x7d07a39d, 0x70404628, 0x92934a0b, 0x5f283187)

/** The plug-in's side of IFenzoContentLibrary: forwards each call to its processor. */
class FenzoContentLibraryAccess final : public IFenzoContentLibrary
{
public:
    explicit FenzoContentLibraryAccess (RFenzoAudioProcessor& ownerIn) : owner (ownerIn) {}

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queriedIid, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override     { return 1; }
    Steinberg::uint32 PLUGIN_API release() override    { return 1; }

    Steinberg::TBool PLUGIN_API getStatus (Steinberg::TBool* configured, Steinberg::int32* phase,
                                           char* message, Steinberg::int32 messageCapacity) override;
    Steinberg::TBool PLUGIN_API refresh (Steinberg::TBool force) override;
    Steinberg::TBool PLUGIN_API download (const char* spaceId, Steinberg::uint32 packVersion, const char* manifestSha256,
                                          Steinberg::TBool loadAfterInstall, char* requestId,
                                          Steinberg::int32 requestIdCapacity) override;
    Steinberg::TBool PLUGIN_API cancel() override;
    Steinberg::TBool PLUGIN_API retry() override;
    Steinberg::TBool PLUGIN_API repair (const char* spaceId, Steinberg::uint32 packVersion,
                                        const char* manifestSha256) override;

private:
    RFenzoAudioProcessor& owner;
};
} // namespace rfenzo
