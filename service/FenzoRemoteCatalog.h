#pragma once

#include "library/FenzoContentIpcProtocol.h"
#include "library/FenzoSpacePack.h"

#include <optional>
#include <span>

namespace rfenzo
{
/** The outcome of reading a signed remote catalog: the snapshot exactly when the code is ok,
    otherwise one message sentence.
*/
struct FenzoRemoteCatalogResult
{
    FenzoSpacePackResultCode code = FenzoSpacePackResultCode::ok;
    juce::String message;
    std::optional<FenzoRemoteCatalogSnapshot> snapshot;

    bool isOk() const noexcept   { return code == FenzoSpacePackResultCode::ok; }
};

/** The exact bytes of a signed catalog pair as read from the cache. */
struct FenzoSignedCatalogBytes
{
    juce::MemoryBlock catalog;
    juce::MemoryBlock signature;
};

/** Reader of the signed remote catalog: "catalog.json" with its detached 64-byte Ed25519
    signature, as fetched from the content server or kept in the service's cache.

    The whole catalog is refused at the first failing check; nothing is half accepted. Every pack's
    "downloadUrl" must pass the URL policy (isPermittedContentUrl) with the two flags given.

    Stateless: every operation may be called from any thread, several at once.
*/
class FenzoRemoteCatalog
{
public:
    FenzoRemoteCatalog() = delete;

    static constexpr const char* schemaName = "com.quillory.rfenzo.remote-catalog";
    static constexpr int maxPacks = 4096;
    static constexpr int signatureBytes = 64;

    /** Verifies a catalog's bytes against its signature and parses it into a snapshot whose
        catalogSha256 is the SHA-256 of the exact catalog bytes.
    */
    static FenzoRemoteCatalogResult parseSignedData (const juce::MemoryBlock& catalogBytes,
                                                     const juce::MemoryBlock& signatureBytes,
                                                     std::span<const FenzoTrustedContentKey> trustedKeys,
                                                     const juce::String& pluginVersion,
                                                     bool allowFileUrls,
                                                     const FenzoSpacePackLimits& limits,
                                                     bool allowLoopbackServer);

    /** Reads a cached pair and parses it. Refuses, without opening it, a file that is missing, a
        symbolic link or anything but a regular file; reads are bounded, so an oversized file is
        reported as oversized without being read whole. When bytesRead is given and the pair
        verifies, it receives the exact bytes that were verified.
    */
    static FenzoRemoteCatalogResult loadSignedFiles (const juce::File& catalogFile,
                                                     const juce::File& signatureFile,
                                                     std::span<const FenzoTrustedContentKey> trustedKeys,
                                                     const juce::String& pluginVersion,
                                                     bool allowFileUrls,
                                                     const FenzoSpacePackLimits& limits,
                                                     bool allowLoopbackServer,
                                                     FenzoSignedCatalogBytes* bytesRead = nullptr);

    /** Reads at most maxBytes + 1 bytes of a regular file that is not a symbolic link, so a
        caller can tell an oversized file from one at the bound. False when the file is missing,
        not a regular file or cannot be read.
    */
    static bool readBoundedRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& destination);
};
} // namespace rfenzo
