#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace rfenzo
{
/** Where the content service stands in its work. Values travel as integers; keep them stable. */
enum class FenzoSpaceContentPhase : std::uint8_t
{
    idle = 0,         /**< no work in progress */
    downloading = 1,  /**< a request was accepted; catalog refresh or archive download running */
    verifying = 2,    /**< receipts are being verified */
    installing = 3,   /**< a pack import is running */
    installed = 4,    /**< a pack was installed */
    unavailable = 5,  /**< the service is not reachable; set only by the plug-in, never sent */
    failed = 6,       /**< the last operation failed; the message says why */
    cancelled = 7     /**< the last operation was cancelled */
};

/** True while the service works on a request: downloading, verifying or installing. */
constexpr bool isBusyContentPhase (FenzoSpaceContentPhase phase) noexcept
{
    return phase == FenzoSpaceContentPhase::downloading || phase == FenzoSpaceContentPhase::verifying
        || phase == FenzoSpaceContentPhase::installing;
}

/** The content service's status as the snapshot messages carry it. A plain value. */
struct FenzoSpaceContentStatus
{
    FenzoSpaceContentPhase phase = FenzoSpaceContentPhase::idle;
    float progress = 0.0f;              /**< 0 to 1 */
    juce::String message;               /**< status sentence for the user */
    juce::String spaceId;               /**< the pack the work is about */
    std::uint32_t packVersion = 0;
    juce::String manifestSha256;
    bool downloadsConfigured = true;    /**< false only in the plug-in's unavailable placeholders; never sent */
    juce::String requestId;             /**< id of the request the work belongs to */
    bool loadAfterInstall = false;      /**< whether the plug-in should select the pack once installed */
};

/** One downloadable pack of the verified remote catalog. A plain value. */
struct FenzoRemoteSpacePack
{
    juce::String spaceId;
    std::uint32_t packVersion = 0;
    juce::String title;
    juce::String shortTitle;
    juce::StringArray descriptors;
    juce::String minimumPluginVersion;
    juce::String engine;
    juce::String controlModel;
    std::int64_t archiveBytes = 0;
    juce::String archiveSha256;
    juce::String manifestSha256;
    juce::String downloadUrl;           /**< used by the service only; never sent to the plug-in */
    bool revoked = false;
    bool requiresNewerPlugin = false;   /**< the running plug-in is older than minimumPluginVersion */
};

/** The verified remote catalog. A plain value. */
struct FenzoRemoteCatalogSnapshot
{
    std::uint32_t catalogVersion = 0;
    juce::String publishedAt;
    juce::String signingKeyId;          /**< never sent to the plug-in */
    juce::String catalogSha256;         /**< SHA-256 of the signed catalog bytes */
    juce::Array<FenzoRemoteSpacePack> packs;
};

/** What the plug-in knows of the content service. A plain value. */
struct FenzoContentClientSnapshot
{
    bool available = false;             /**< true only while the last accepted snapshot stands */
    FenzoSpaceContentStatus status;
    std::optional<FenzoRemoteCatalogSnapshot> catalog;
};

/** A command message as the service reads it: the framework's conversions, so a missing key
    reads as empty text, 0 or false. packVersion keeps the low 32 bits of the 64-bit value.
*/
struct FenzoContentCommand
{
    juce::String command;
    juce::String token;
    juce::String spaceId;
    std::uint32_t packVersion = 0;
    juce::String manifestSha256;
    juce::String requestId;
    bool loadAfterInstall = false;
};

/** Largest message either side sends or accepts: the channel's frame bound. */
constexpr size_t maxFenzoContentMessageBytes = 1048576;

/** Most packs a snapshot may list. */
constexpr int maxFenzoContentSnapshotPacks = 4096;

//==============================================================================
/** The status snapshot message the service sends: one JSON object on a single line, keys in a
    fixed order, "packs" always present, without downloadsConfigured, signingKeyId or downloadUrl.
    It checks nothing; the channel refuses a message over the frame bound.

    Threading: a pure function; call from any thread.
*/
juce::MemoryBlock makeFenzoContentSnapshotMessage (const FenzoSpaceContentStatus& status,
                                                   const std::optional<FenzoRemoteCatalogSnapshot>& catalog,
                                                   const juce::String& token);

/** Reads a status snapshot message sent with this token.

    On true, out holds the message's status with available and downloadsConfigured true, and its
    catalog when the message lists "packs" (otherwise out's catalog is kept as passed). On false
    out is unchanged. Refuses an empty or oversized message, excessive nesting or a number that
    does not fit 64 bits, a root that is not an object, another token, a phase outside 0 to 7,
    more than 4096 packs, or a pack with an invalid space id, pack version 0 or a malformed
    manifest digest.

    Threading: a pure function; call from any thread.
*/
bool parseFenzoContentSnapshotMessage (const juce::MemoryBlock& message,
                                       FenzoContentClientSnapshot& out,
                                       const juce::String& token);

//==============================================================================
/** A command object holding only "command"; the plug-in sends "refresh", "snapshot", "cancel",
    "retry" and "shutdown" this way. Threading: any thread.
*/
juce::var makeFenzoContentCommand (const juce::String& command);

/** The "download" command object. An empty request id is replaced by a fresh UUID text
    (32 lower-case hexadecimal digits). Threading: any thread.
*/
juce::var makeFenzoContentDownloadCommand (const juce::String& spaceId,
                                           std::uint32_t packVersion,
                                           const juce::String& manifestSha256,
                                           bool loadAfterInstall,
                                           const juce::String& requestId);

/** The "repair" command object; it always asks not to load the pack. An empty request id is
    replaced by a fresh UUID text. Threading: any thread.
*/
juce::var makeFenzoContentRepairCommand (const juce::String& spaceId,
                                         std::uint32_t packVersion,
                                         const juce::String& manifestSha256,
                                         const juce::String& requestId);

/** Encodes a command object with "token" added as its last key, as the channel sends it.
    The caller's object is left as it was. Threading: any thread.
*/
juce::MemoryBlock encodeFenzoContentCommand (const juce::var& command, const juce::String& token);

/** Reads a command message. False for an empty or oversized message, one that fails the bounded
    pre-scan or the JSON parser, or a root that is not an object; the token is not judged here.
    Threading: a pure function; call from any thread.
*/
bool parseFenzoContentCommandMessage (const juce::MemoryBlock& message, FenzoContentCommand& out);
} // namespace rfenzo
