// The signed-document reader: size, strict JSON, an object root, a trusted key id and the Ed25519
// signature over the exact bytes. Each input is signed with the test content key so the fuzzer
// reaches every check; the same bytes under a signature with one bit flipped must always be refused.

#include "library/FenzoSpacePackValidator.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/fixtures/FixtureSigningKey.h"

namespace
{
using namespace rfenzo;

const test::FixtureSigningKey& signingKey()
{
    static const auto key = test::FixtureSigningKey::testContentKey();
    return key;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static const auto trustedKeys = makeCompiledTrustedContentKeys();
    const FenzoSpacePackLimits limits;
    const auto document = fuzz::toBlock (data, size);
    auto signature = signingKey().sign (data, size);

    const auto result = FenzoSpacePackValidator::validateSignedJson (document, signature, trustedKeys, limits);
    RFENZO_FUZZ_CHECK (result.isOk() == result.message.isEmpty(), "a refusal carries a message, an acceptance none: " + result.message);

    if (result.isOk())
    {
        const auto* root = result.document.getDynamicObject();
        RFENZO_FUZZ_CHECK (root != nullptr, "an accepted document is an object");
        RFENZO_FUZZ_CHECK (findTrustedContentKey (trustedKeys, root->getProperty ("signingKeyId").toString()) != nullptr,
                           "an accepted document names a trusted key");
    }

    static_cast<std::uint8_t*> (signature.getData())[size % 64] ^= (std::uint8_t) (1u << (size % 8));
    RFENZO_FUZZ_CHECK (! FenzoSpacePackValidator::validateSignedJson (document, signature, trustedKeys, limits).isOk(),
                       "a document is accepted under a signature that is not its own");
    return 0;
}
