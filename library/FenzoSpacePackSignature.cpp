/*
 * Checks signed JSON documents with Ed25519 through OpenSSL. validateSignedJson screens the bytes
 * and parses them to find signingKeyId. It looks that id up among the trusted keys, and only then
 * verifies the signature over the exact raw bytes with verifyEd25519. A failure at any step
 * returns a result carrying a result code and a message.
 */
#include "library/FenzoSpacePackSignature.h"

#include "library/FenzoSpacePackManifestParser.h"
#include "library/FenzoSpacePackStrictJson.h"
#include "library/FenzoUtf8.h"
#include "library/FenzoSpacePackValidator.h"

#include <openssl/evp.h>

#include <memory>

namespace rfenzo
{
namespace
{
// These deleters let unique_ptr free the OpenSSL key and context on every return path.
struct PublicKeyDeleter   { void operator() (EVP_PKEY* key) const noexcept      { EVP_PKEY_free (key); } };
struct DigestContextDeleter { void operator() (EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free (context); } };

FenzoSignedJsonResult signedJsonFailure (FenzoSpacePackResultCode code, const juce::String& message)
{
    FenzoSignedJsonResult result;
    result.code = code;
    result.message = message;
    return result;
}
} // namespace

bool verifyEd25519 (const void* message, size_t messageBytes,
                    const void* signature, size_t signatureBytes,
                    const std::array<std::uint8_t, 32>& publicKey) noexcept
{
    // Ed25519 signatures are 64 bytes; a null message is allowed only when it is empty.
    if (signatureBytes != 64 || signature == nullptr || (message == nullptr && messageBytes > 0))
        return false;

    std::unique_ptr<EVP_PKEY, PublicKeyDeleter> key (
        EVP_PKEY_new_raw_public_key (EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));

    if (key == nullptr)
        return false;

    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context (EVP_MD_CTX_new());

    if (context == nullptr)
        return false;

    // Ed25519 is verified in one shot with no separate digest, so the digest type is null and
    // EVP_DigestVerify gets the whole message.
    if (EVP_DigestVerifyInit (context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;

    // Gives EVP_DigestVerify a real pointer for an empty message instead of the null one a caller
    // may pass.
    static const unsigned char emptyMessage = 0;

    return EVP_DigestVerify (context.get(),
                             static_cast<const unsigned char*> (signature), signatureBytes,
                             messageBytes > 0 ? static_cast<const unsigned char*> (message) : &emptyMessage,
                             messageBytes) == 1;
}

FenzoSignedJsonResult FenzoSpacePackValidator::validateSignedJson (const juce::MemoryBlock& document,
                                                                   const juce::MemoryBlock& signature,
                                                                   std::span<const FenzoTrustedContentKey> trustedKeys,
                                                                   const FenzoSpacePackLimits& limits)
{
    using Code = FenzoSpacePackResultCode;

    // Any signed document is held to limits.maxManifestBytes, and this check comes before the
    // signature-length check, so malformed input fails as invalidJson.
    if (! isNonEmptyWithoutNul (document) || (std::int64_t) document.getSize() > limits.maxManifestBytes)
        return signedJsonFailure (Code::invalidJson, "Signed JSON is empty, oversized, or contains a NUL byte.");

    if (signature.getSize() != 64)
        return signedJsonFailure (Code::invalidSignature, "Signed JSON requires a 64-byte Ed25519 signature.");

    juce::String preflightMessage;
    StrictJsonPreflight preflight (document.getData(), document.getSize(), limits.maxJsonDepth, limits.maxJsonStringBytes);

    if (! preflight.validate (preflightMessage))
        return signedJsonFailure (Code::invalidJson, preflightMessage);

    const auto text = FenzoUtf8::decode (document);
    juce::var root;

    if (! text.has_value() || juce::JSON::parse (*text, root).failed() || ! root.isObject() || root.getDynamicObject() == nullptr)
        return signedJsonFailure (Code::invalidJson, "Signed JSON root must be an object.");

    // getProperty gives a void var for a missing key, whose text is empty, so a missing id fails
    // here like a non-string one.
    const auto& keyIdValue = root.getDynamicObject()->getProperty ("signingKeyId");
    const auto keyId = keyIdValue.toString();

    if (! keyIdValue.isString() || keyId.isEmpty() || keyId.length() > 128)
        return signedJsonFailure (Code::invalidDocument, "Signed JSON signingKeyId is missing or invalid.");

    // The key id is read before the signature is checked only to pick which trusted key to verify
    // with; the signature then covers the raw bytes, not the parsed object.
    const auto* key = findTrustedContentKey (trustedKeys, keyId);

    if (key == nullptr)
        return signedJsonFailure (Code::untrustedKey, "Signed JSON key is not trusted.");

    if (! verifyEd25519 (document.getData(), document.getSize(), signature.getData(), signature.getSize(), key->publicKey))
        return signedJsonFailure (Code::invalidSignature, "Signed JSON signature is invalid.");

    FenzoSignedJsonResult result;
    // Only the parsed root is set on success; code and message keep their defaults.
    result.document = root;
    return result;
}
} // namespace rfenzo
