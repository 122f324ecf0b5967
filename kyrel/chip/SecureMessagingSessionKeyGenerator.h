#pragma once
// The key derivation of ICAO Doc 9303 part 11 (and BSI TR-03110): a key is the
// leading part of a digest over the key seed, an optional nonce and a 32-bit
// counter naming the key's purpose.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyrel/base/Bytes.h"

namespace kyrel::nfc {

class SecureMessagingSessionKeyGenerator {
  public:
    enum class SMSMode { ENC = 1, MAC = 2, PACE = 3 };

    /// `cipherAlgName`: "DESede", "AES", "AES-128", "AES-192", "AES-256" (exact).
    /// `keyLength` in bits. A 3DES key is 24 bytes, K1 K2 K1. Throws ChipReaderError.
    Bytes deriveKey(ByteView keySeed, std::string_view cipherAlgName, int keyLength,
                    const std::optional<Bytes>& nonce, SMSMode mode, std::uint8_t paceKeyReference = 0) const;
    /// "SHA1" or "SHA256"; throws InvalidDataPassed("Unsupported cipher algorithm or key length").
    std::string inferDigestAlgorithmFromCipherAlgorithmForKeyDerivation(std::string_view cipherAlg,
                                                                        int keyLength) const;
    /// Digest of the blocks in order: "sha1", "sha256", "sha384", "sha512" in any case.
    Bytes getHash(std::string_view algo, const std::vector<ByteView>& dataElements) const;
};

using SMSMode = SecureMessagingSessionKeyGenerator::SMSMode;

}  // namespace kyrel::nfc
