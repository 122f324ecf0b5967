#pragma once
// Basic access control (ICAO 9303-11): document keys from the MRZ key, GET
// CHALLENGE and MUTUAL AUTHENTICATE, 3DES session keys and the send sequence
// counter, then 3DES secure messaging on the TagReader.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "kyrel/base/Bytes.h"
#include "kyrel/chip/TagReader.h"

namespace kyrel::nfc {

class BACHandler {
  public:
    BACHandler() = default;
    explicit BACHandler(std::shared_ptr<TagReader> tagReader) : tagReader(std::move(tagReader)) {}

    /// Runs BAC; on success the TagReader carries a new DES session, on failure none.
    /// A wrong key gives InvalidMRZKey.
    void performBACAndGetSessionKeys(const std::string& mrzKey);
    /// (Kenc, Kmac), 24 bytes each; also kept in `ksenc`/`ksmac`.
    std::pair<Bytes, Bytes> deriveDocumentBasicAccessKeys(const std::string& mrz);
    /// First 16 bytes of SHA-1 of the key text's UTF-8 bytes.
    Bytes generateInitialKseed(const std::string& kmrz);
    /// E.IFD || M.IFD for MUTUAL AUTHENTICATE.
    Bytes authentication(ByteView rndIcc);
    struct SessionKeys {
        Bytes ksenc, ksmac, ssc;
    };
    /// Checks the chip's answer and derives the session.
    SessionKeys sessionKeys(ByteView data);

    std::shared_ptr<TagReader> tagReader;
    /// Where RND.IFD and K.IFD come from (tests inject fixed values).
    std::function<Bytes(std::size_t)> randomSource;

    static constexpr std::uint8_t KENC[4] = {0, 0, 0, 1};
    static constexpr std::uint8_t KMAC[4] = {0, 0, 0, 2};
    SecretBytes ksenc, ksmac;
    Bytes rnd_icc, rnd_ifd;
    SecretBytes kifd;
};

}  // namespace kyrel::nfc
