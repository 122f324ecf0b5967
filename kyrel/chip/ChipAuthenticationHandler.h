#pragma once
// Chip authentication (ICAO Doc 9303-11, BSI TR-03110): the reader sends an
// ephemeral key made on the domain of the chip's static DG14 key, both sides
// derive new session keys from the shared secret, and the reader switches its
// secure messaging to them. The chip counts as authenticated only once it has
// answered a command under the new keys.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/base/Bytes.h"
#include "kyrel/chip/OpenSSLUtils.h"
#include "kyrel/chip/SecurityInfo.h"

namespace kyrel::nfc {

class TagReader;

class ChipAuthenticationHandler {
  public:
    /// `securityInfos`: the chip's DG14 entries (SecurityInfo::listFrom).
    ChipAuthenticationHandler(const std::vector<std::shared_ptr<SecurityInfo>>& securityInfos,
                              std::shared_ptr<TagReader> tagReader);

    /// Tries the DG14 public keys in order until one succeeds. Throws
    /// NotYetSupported("ChipAuthentication not supported") without a key and
    /// ChipAuthenticationFailed when no key succeeds; the TagReader then keeps
    /// the session it had.
    void doChipAuthentication();

    /// Makes the reader's ephemeral key pair on the chip key's domain; by default
    /// a fresh random key. Tests inject known keys. A DH key shorter than the
    /// prime is passed over and the generator asked again.
    std::function<EvpPkey(const EVP_PKEY* domain)> keyPairGenerator;

    std::shared_ptr<TagReader> tagReader;
    std::vector<Bytes> gaSegments;
    std::map<int, std::shared_ptr<ChipAuthenticationInfo>> chipAuthInfos;
    std::vector<std::shared_ptr<ChipAuthenticationPublicKeyInfo>> chipAuthPublicKeyInfos;
    bool isChipAuthenticationSupported = false;

    /// The consecutive pieces of `data` of at most `segmentSize` bytes.
    static std::vector<Bytes> chunk(ByteView data, std::size_t segmentSize);

  private:
    void doCA(std::optional<int> keyId, const std::string& encryptionDetailsOID, const EVP_PKEY* publicKey);
    std::optional<std::string> inferOID(const std::string& publicKeyOID);
    void sendPublicKey(const std::string& oid, std::optional<int> keyId, const EVP_PKEY* pcdPublicKey);
    void handleGeneralAuthentication();
    void restartSecureMessaging(const std::string& oid, const SecretBytes& sharedSecret);
    void confirmChipAuthenticated();
};

}  // namespace kyrel::nfc
