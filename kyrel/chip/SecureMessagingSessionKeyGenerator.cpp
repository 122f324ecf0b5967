/*
 * Derives session keys by hashing the key seed, an optional nonce and a 4-byte counter, then
 * cutting the digest to the key size. deriveKey picks the digest from the cipher name and key
 * length, builds the input blocks in that order, hashes them through getHash, and shapes the
 * result. A 3DES key takes the first 16 digest bytes and repeats the first 8 to make 24. An AES
 * key takes the digest's first 16, 24 or 32 bytes.
 */
#include "kyrel/chip/SecureMessagingSessionKeyGenerator.h"

#include <cctype>

#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/chip/Utils.h"

namespace kyrel::nfc {

std::string SecureMessagingSessionKeyGenerator::inferDigestAlgorithmFromCipherAlgorithmForKeyDerivation(
    std::string_view cipherAlg, int keyLength) const {
    // Names are compared exactly: "AES-128" selects SHA1 whatever keyLength says, while plain
    // "AES" needs 128, 192 or 256.
    if (cipherAlg == "DESede" || cipherAlg == "AES-128") return "SHA1";
    if (cipherAlg == "AES" && keyLength == 128) return "SHA1";
    if (cipherAlg == "AES-256" || cipherAlg == "AES-192") return "SHA256";
    if (cipherAlg == "AES" && (keyLength == 192 || keyLength == 256)) return "SHA256";
    throw ChipReaderError::InvalidDataPassed("Unsupported cipher algorithm or key length");
}

Bytes SecureMessagingSessionKeyGenerator::getHash(std::string_view algo,
                                                  const std::vector<ByteView>& dataElements) const {
    std::string name(algo);
    // Names are lower-cased first, so "SHA256" and "sha256" both pass.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != "sha1" && name != "sha256" && name != "sha384" && name != "sha512")
        throw ChipReaderError(ChipReaderError::Case::InvalidHashAlgorithmSpecified);
    Bytes all;
    for (ByteView block : dataElements) all.insert(all.end(), block.begin(), block.end());
    SecretBytes input(std::move(all));
    return calcHash(input.view(), name);
}

Bytes SecureMessagingSessionKeyGenerator::deriveKey(ByteView keySeed, std::string_view cipherAlgName,
                                                    int keyLength, const std::optional<Bytes>& nonce,
                                                    SMSMode mode, std::uint8_t /*paceKeyReference*/) const {
    const std::string digestName =
        inferDigestAlgorithmFromCipherAlgorithmForKeyDerivation(cipherAlgName, keyLength);
    // The counter is 00 00 00 followed by the mode, big-endian: ENC gives 00000001, MAC 00000002,
    // PACE 00000003.
    const std::uint8_t counter[4] = {0, 0, 0, static_cast<std::uint8_t>(mode)};
    std::vector<ByteView> blocks{keySeed};
    if (nonce) blocks.emplace_back(*nonce);
    blocks.emplace_back(counter, 4);
    SecretBytes digest(getHash(digestName, blocks));
    const Bytes& d = digest.bytes();
    if (cipherAlgName == "DESede") {
        if (keyLength != 112 && keyLength != 128)
            throw ChipReaderError::InvalidDataPassed("Can only use DESede with 128-but key length");
        // K1 K2 K1: digest bytes 0 to 15, then bytes 0 to 7 again.
        Bytes key(d.begin(), d.begin() + 16);
        key.insert(key.end(), d.begin(), d.begin() + 8);
        return key;
    }
    std::size_t size = 0;
    // keyLength alone picks the size, whatever the name says: "AES-256" with 128 yields the first
    // 16 bytes of a SHA-256 digest.
    if (keyLength == 128)
        size = 16;
    else if (keyLength == 192)
        size = 24;
    else if (keyLength == 256)
        size = 32;
    else
        throw ChipReaderError::InvalidDataPassed(
            "Can only use AES with 128-bit, 192-bit key or 256-bit length");
    // "AES-128" with a longer key would need more than SHA-1's 20 bytes.
    if (size > d.size())
        throw ChipReaderError::InvalidDataPassed(
            "Can only use AES with 128-bit, 192-bit key or 256-bit length");
    return Bytes(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(size));
}

}  // namespace kyrel::nfc
