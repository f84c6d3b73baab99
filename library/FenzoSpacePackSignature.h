#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rfenzo
{
/** True when the signature is a valid Ed25519 signature of exactly these message bytes under
    the 32-byte public key. Any signature length but 64 fails at once. The message is verified as
    stored: no hashing, canonical form or text conversion comes first.

    Internal to the space-pack code and the system's only use of the crypto library.
    Stateless; any thread, several at once.
*/
bool verifyEd25519 (const void* message, size_t messageBytes,
                    const void* signature, size_t signatureBytes,
                    const std::array<std::uint8_t, 32>& publicKey) noexcept;
} // namespace rfenzo
