/*
 * Tests Ed25519 signature checks and the signed-JSON validator built on them. Small helpers turn
 * hex text into byte blocks and 32-byte keys, flip single bits, and adapt blocks to
 * verifyEd25519's pointer-and-size form. A parameterised suite checks that each vector verifies,
 * and that changing the message, signature, key or signature length makes it fail.
 * SignedJsonFixture registers two signers as trusted keys and feeds documents to
 * validateSignedJson. A table of bad inputs pins the result code and message for each failure,
 * which fixes the order in which the validator runs its checks.
 */
#include "library/FenzoSpacePackSignature.h"
#include "library/FenzoSpacePackValidator.h"
#include "tests/support/TestContentKey.h"
#include "tests/support/fixtures/FixtureSigningKey.h"

#include <gtest/gtest.h>

namespace rfenzo
{
namespace
{
using test::FixtureSigningKey;

juce::MemoryBlock fromHex (const char* hex)
{
    juce::MemoryBlock block;
    block.loadFromHexString (hex);
    return block;
}

// Precondition: the hex must decode to at least 32 bytes, because memcpy reads key.size() bytes
// without checking the block's size. Each publicKey in the table has 64 hex digits.
std::array<std::uint8_t, 32> keyFromHex (const char* hex)
{
    const auto block = fromHex (hex);
    std::array<std::uint8_t, 32> key {};
    std::memcpy (key.data(), block.getData(), key.size());
    return key;
}

// Neither index is checked, so byteIndex must lie inside the block and bit must be 0 to 7.
// Flipping the same bit twice restores the byte.
void flipBit (juce::MemoryBlock& block, size_t byteIndex, int bit)
{
    static_cast<std::uint8_t*> (block.getData())[byteIndex] ^= (std::uint8_t) (1u << bit);
}

// Taking whole blocks lets the tests pass signatures of 63, 65 or 0 bytes, not just well-formed
// 64-byte ones.
bool verify (const juce::MemoryBlock& message, const juce::MemoryBlock& signature, const std::array<std::uint8_t, 32>& key)
{
    return verifyEd25519 (message.getData(), message.getSize(), signature.getData(), signature.getSize(), key);
}

//==============================================================================
struct Rfc8032Vector
{
    // Every field except name holds hex text; name becomes the suffix of the generated test name.
    const char* name;
    const char* publicKey;
    const char* message;
    const char* signature;
};

// The Ed25519 test vectors of RFC 8032, section 7.1.
const Rfc8032Vector rfc8032Vectors[] = {
    { "EmptyMessage",
      "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
      "",
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b" },
    { "OneByte",
      "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
      "72",
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00" },
    { "TwoBytes",
      "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025",
      "af82",
      "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a" },
    { "Sha512OfAbc",
      "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
      "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
      "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704" },
};

class Ed25519VectorTest : public ::testing::TestWithParam<Rfc8032Vector> {};

TEST_P (Ed25519VectorTest, VerifiesAndRefusesEveryAlteration)
{
    const auto key = keyFromHex (GetParam().publicKey);
    const auto message = fromHex (GetParam().message);
    const auto signature = fromHex (GetParam().signature);

    // Uses ASSERT so a malformed vector stops here, before later steps flip byte 63 of the
    // signature.
    ASSERT_EQ (signature.getSize(), 64u);
    EXPECT_TRUE (verify (message, signature, key));

    // The flipped bit cycles with the index: byte 9 flips bit 1, so long messages exercise every
    // bit position. For the empty message this loop does not run.
    for (size_t i = 0; i < message.getSize(); ++i)
    {
        auto altered = message;
        flipBit (altered, i, (int) (i % 8));
        EXPECT_FALSE (verify (altered, signature, key)) << "message byte " << i;
    }

    // Appending one zero byte changes only the length, so this shows verification covers the whole
    // message and not just a prefix that still matches.
    auto longer = message;
    longer.append ("\0", 1);
    EXPECT_FALSE (verify (longer, signature, key)) << "one byte appended";

    // Ed25519 signatures are two 32-byte halves, and these indices are the first and last byte of
    // each half.
    for (size_t i : { (size_t) 0, (size_t) 31, (size_t) 32, (size_t) 63 })
    {
        auto altered = signature;
        flipBit (altered, i, 3);
        EXPECT_FALSE (verify (message, altered, key)) << "signature byte " << i;
    }

    // These are the first, a middle and the last byte of the key. XOR with 0x04 flips bit 2.
    for (size_t i : { (size_t) 0, (size_t) 17, (size_t) 31 })
    {
        auto altered = key;
        altered[i] ^= 0x04;
        EXPECT_FALSE (verify (message, signature, altered)) << "key byte " << i;
    }

    // Wrong-length signatures must be refused outright, not truncated or padded to 64 bytes; the
    // empty block on the last check has size zero.
    auto shorter = signature;
    shorter.setSize (63);
    auto padded = signature;
    padded.append ("\0", 1);
    EXPECT_FALSE (verify (message, shorter, key)) << "63-byte signature";
    EXPECT_FALSE (verify (message, padded, key)) << "65-byte signature";
    EXPECT_FALSE (verify (message, {}, key)) << "no signature";
}

// Returning the vector's name makes a failure report the vector it came from, for example
// .../EmptyMessage.
INSTANTIATE_TEST_SUITE_P (Rfc8032, Ed25519VectorTest, ::testing::ValuesIn (rfc8032Vectors),
                          [] (const auto& info) { return std::string (info.param.name); });

// Ties the fixture key to the public key hex that test support says the build trusts. It also
// checks that a signature from a key derived from "other" fails under that public key.
TEST (Ed25519, FixtureKeysSignWhatTheTestBuildTrusts)
{
    const auto key = FixtureSigningKey::testContentKey();
    EXPECT_EQ (key.getPublicKeyHex(), test::testContentPublicKeyHex);

    const juce::MemoryBlock message ("{}", 2);
    EXPECT_TRUE (verify (message, key.sign (message), key.getPublicKey()));
    EXPECT_TRUE (verify ({}, key.sign ({}), key.getPublicKey())) << "an empty message signs and verifies";
    EXPECT_FALSE (verify (message, FixtureSigningKey::derived ("other").sign (message), key.getPublicKey()));
}

//==============================================================================
struct SignedJsonFixture
{
    FixtureSigningKey trustedSigner = FixtureSigningKey::testContentKey();
    FixtureSigningKey otherSigner = FixtureSigningKey::derived ("other signer");
    // The other key comes first, so a passing test shows lookup matches by key id and does not
    // just take the first entry.
    std::vector<FenzoTrustedContentKey> keys { otherSigner.asTrustedKey ("other-key"), trustedSigner.asTrustedKey() };
    // Default-constructed; a test may change a field before calling check, as
    // ReportsTheFirstFailingStep does.
    FenzoSpacePackLimits limits;

    // The explicit size keeps embedded NUL bytes, which the NulByte case needs.
    static juce::MemoryBlock bytes (const std::string& text)   { return { text.data(), text.size() }; }

    FenzoSignedJsonResult check (const juce::MemoryBlock& document, const juce::MemoryBlock& signature) const
    {
        return FenzoSpacePackValidator::validateSignedJson (document, signature, keys, limits);
    }

    FenzoSignedJsonResult checkSigned (const std::string& text) const
    {
        const auto document = bytes (text);
        return check (document, trustedSigner.sign (document));
    }
};

// Its signingKeyId must match the id under which trustedSigner.asTrustedKey() is registered, or
// the acceptance test would fail with untrustedKey.
constexpr const char* validDocument = "{\"signingKeyId\":\"rfenzo-beta-content-v1\",\"catalogVersion\":3}";

TEST (SignedJson, AcceptsATrustedSignatureOverTheExactBytes)
{
    SignedJsonFixture f;
    const auto result = f.checkSigned (validDocument);

    ASSERT_TRUE (result.isOk()) << result.message;
    EXPECT_TRUE (result.message.isEmpty());
    EXPECT_EQ ((int) result.document.getProperty ("catalogVersion", {}), 3);
}

TEST (SignedJson, ReportsTheFirstFailingStep)
{
    using Code = FenzoSpacePackResultCode;
    SignedJsonFixture f;
    // Lowered so the oversized document fails while the others fit. The oversized document is 48
    // bytes of prefix, 220 pad bytes and 2 closing bytes, 270 in all, over 256; validDocument is
    // 60 bytes.
    f.limits.maxManifestBytes = 256;

    const auto valid = SignedJsonFixture::bytes (validDocument);
    const auto validSignature = f.trustedSigner.sign (valid);
    auto shortSignature = validSignature;
    shortSignature.setSize (63);
    auto longSignature = validSignature;
    longSignature.append ("\0", 1);
    auto flippedSignature = validSignature;
    // Byte 40 lies in the signature's second 32-byte half.
    flipBit (flippedSignature, 40, 0);
    auto changedDocument = valid;
    // In the 60-byte document, index 58 holds the digit 3, just before the closing brace. Changing
    // it to 4 keeps the JSON valid and the key id unchanged, so only the signature check can catch
    // it.
    static_cast<char*> (changedDocument.getData())[valid.getSize() - 2] = '4';
    // One space after the opening brace gives the same parsed value but different bytes, so the
    // signature must cover the exact bytes rather than the parsed content.
    const auto reencoded = SignedJsonFixture::bytes ("{ \"signingKeyId\":\"rfenzo-beta-content-v1\",\"catalogVersion\":3}");
    // This names the other trusted key but is signed by trustedSigner, so lookup succeeds and only
    // verification against the other key's public key fails.
    const auto namesOtherKey = SignedJsonFixture::bytes ("{\"signingKeyId\":\"other-key\"}");
    const auto oversized = SignedJsonFixture::bytes ("{\"signingKeyId\":\"rfenzo-beta-content-v1\",\"pad\":\""
                                                     + std::string (220, 'x') + "\"}");

    struct Case
    {
        const char* name;
        juce::MemoryBlock document;
        juce::MemoryBlock signature;
        Code code;
        juce::String message;
    };

    // The table fixes the order of checks. An empty document with a short signature reports the
    // JSON error first. A duplicate key is reported even though the signature does not match that
    // document. An unknown key id is reported as untrustedKey before any signature check. A
    // 129-character key id counts as invalid.
    const Case cases[] = {
        { "EmptyBeforeSignatureLength", {}, shortSignature, Code::invalidJson, "Signed JSON is empty, oversized, or contains a NUL byte." },
        { "NulByte", SignedJsonFixture::bytes (std::string ("{}\0", 3)), validSignature, Code::invalidJson, "Signed JSON is empty, oversized, or contains a NUL byte." },
        { "Oversized", oversized, f.trustedSigner.sign (oversized), Code::invalidJson, "Signed JSON is empty, oversized, or contains a NUL byte." },
        { "ShortSignature", valid, shortSignature, Code::invalidSignature, "Signed JSON requires a 64-byte Ed25519 signature." },
        { "LongSignature", valid, longSignature, Code::invalidSignature, "Signed JSON requires a 64-byte Ed25519 signature." },
        { "DuplicateKeyBeforeSignature", SignedJsonFixture::bytes ("{\"signingKeyId\":\"a\",\"signingKeyId\":\"rfenzo-beta-content-v1\"}"),
          validSignature, Code::invalidJson, "Manifest contains a duplicate JSON key: signingKeyId" },
        { "ArrayRoot", SignedJsonFixture::bytes ("[{\"signingKeyId\":\"rfenzo-beta-content-v1\"}]"), validSignature, Code::invalidJson, "Signed JSON root must be an object." },
        { "ScalarRoot", SignedJsonFixture::bytes ("17"), validSignature, Code::invalidJson, "Signed JSON root must be an object." },
        { "KeyIdMissing", SignedJsonFixture::bytes ("{\"catalogVersion\":3}"), validSignature, Code::invalidDocument, "Signed JSON signingKeyId is missing or invalid." },
        { "KeyIdNumber", SignedJsonFixture::bytes ("{\"signingKeyId\":1}"), validSignature, Code::invalidDocument, "Signed JSON signingKeyId is missing or invalid." },
        { "KeyIdEmpty", SignedJsonFixture::bytes ("{\"signingKeyId\":\"\"}"), validSignature, Code::invalidDocument, "Signed JSON signingKeyId is missing or invalid." },
        { "KeyIdTooLong", SignedJsonFixture::bytes ("{\"signingKeyId\":\"" + std::string (129, 'k') + "\"}"), validSignature, Code::invalidDocument, "Signed JSON signingKeyId is missing or invalid." },
        { "KeyIdUnknown", SignedJsonFixture::bytes ("{\"signingKeyId\":\"rfenzo-beta-content-v2\"}"), validSignature, Code::untrustedKey, "Signed JSON key is not trusted." },
        { "KeyIdOfAnotherKey", namesOtherKey, f.trustedSigner.sign (namesOtherKey), Code::invalidSignature, "Signed JSON signature is invalid." },
        { "OneDocumentByteChanged", changedDocument, validSignature, Code::invalidSignature, "Signed JSON signature is invalid." },
        { "OneSignatureBitFlipped", valid, flippedSignature, Code::invalidSignature, "Signed JSON signature is invalid." },
        { "ReencodedWhitespace", reencoded, validSignature, Code::invalidSignature, "Signed JSON signature is invalid." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = f.check (c.document, c.signature);
        EXPECT_EQ (result.code, c.code);
        EXPECT_EQ (result.message, c.message);
        // No failure returns a parsed document, even when parsing itself succeeded.
        EXPECT_TRUE (result.document.isVoid());
    }
}

// Passes an empty key list and default limits. The document is otherwise valid, so lookup is the
// only step that can fail.
TEST (SignedJson, AnEmptyKeyListTrustsNothing)
{
    const auto signer = FixtureSigningKey::testContentKey();
    const auto document = SignedJsonFixture::bytes (validDocument);
    const auto result = FenzoSpacePackValidator::validateSignedJson (document, signer.sign (document), {}, {});

    EXPECT_EQ (result.code, FenzoSpacePackResultCode::untrustedKey);
    EXPECT_EQ (result.message, "Signed JSON key is not trusted.");
}
} // namespace
} // namespace rfenzo
