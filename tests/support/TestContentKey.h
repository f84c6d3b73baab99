#pragma once

#include "library/CompiledContentKey.h"

namespace rfenzo::test
{
/** Seed of the Ed25519 key that signs test fixtures. Its public half is what
    getCompiledContentKey() returns in test executables. Never linked into a shipped binary. */
inline constexpr char testContentSigningSeed[] = "rfenzo-test-content-signing-seed";  // 32 bytes + terminator

/** Hex of the test public key, for tests that look for it in built binaries. */
inline constexpr char testContentPublicKeyHex[] = "b4a2c5d6cfd74e24a02a02226d8edb1b9eec5658566126dfe9c1cd8fd75a283b";
} // namespace rfenzo::test
