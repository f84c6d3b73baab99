#pragma once

namespace rfenzo
{
/** The content signing key a build trusts, as raw bytes.

    The definition is chosen at link time: shipped binaries link the key from the build
    setting, test executables link a test key, so no shipped binary ever holds the test key.
    Plain data with no framework types, so either deliverable can link it.
*/
struct CompiledContentKey
{
    const char* keyId;
    unsigned char publicKey[32];
};

/** The trusted key compiled into this executable. Safe from any thread. */
const CompiledContentKey& getCompiledContentKey() noexcept;
} // namespace rfenzo
