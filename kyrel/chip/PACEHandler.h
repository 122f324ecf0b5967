#pragma once
// Password Authenticated Connection Establishment (BSI TR-03110 as profiled by
// ICAO Doc 9303-11) with the MRZ key as the password: generic mapping with DH
// or ECDH, 3DES or AES-128/192/256. On success the TagReader carries a fresh
// secure-messaging session under the PACE keys; on failure it is left as it was.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kyrel/base/Bytes.h"
#include "kyrel/chip/CardAccess.h"
#include "kyrel/chip/OpenSSLUtils.h"

namespace kyrel::nfc {

class TagReader;

/// Failure of a generic-mapping computation; its description is the reason text.
class PACEHandlerError : public std::exception {
  public:
    enum class Case { DHKeyAgreementError, ECDHKeyAgreementError };
    PACEHandlerError(Case c, std::string reason) : case_(c), reason_(std::move(reason)) {}
    Case errorCase() const { return case_; }
    const std::string& reason() const { return reason_; }
    std::string errorDescription() const { return reason_; }
    const char* what() const noexcept override { return reason_.c_str(); }

  private:
    Case case_;
    std::string reason_;
};

class PACEHandler {
  public:
    /// Throws ChipReaderError::NotYetSupported("PACE not supported") without a PACEInfo.
    PACEHandler(const CardAccess& cardAccess, std::shared_ptr<TagReader> tagReader);

    /// Runs the whole protocol. Throws ChipReaderError, PACEHandlerError or the transport's error.
    void doPACE(const std::string& mrzKey);

    Bytes doStep1();
    /// The mapped domain parameters.
    AgreementKey doStep2(ByteView passportNonce);
    AgreementKey doPACEStep2GM(ByteView passportNonce);
    /// The reader's ephemeral key pair and the chip's ephemeral public key (validated).
    std::pair<AgreementKey, AgreementKey> doStep3KeyExchange(AgreementKey ephemeralParams);
    /// KSenc and KSmac, once the chip's token has been verified.
    std::pair<SecretBytes, SecretBytes> doStep4KeyAgreement(const AgreementKey& pcdKeyPair,
                                                            const AgreementKey& passportPublicKey);
    void paceCompleted(const SecretBytes& ksEnc, const SecretBytes& ksMac);

    /// Makes the reader's mapping and ephemeral key pairs on a domain; by
    /// default fresh random keys. Tests inject known keys to replay a transcript.
    /// A DH key whose public value is shorter than the prime is passed over and
    /// the generator asked again (OpenSSLUtils::generateFullLengthKeyPair).
    std::function<AgreementKey(const AgreementKey& domain)> keyPairGenerator;

    std::shared_ptr<TagReader> tagReader;
    std::shared_ptr<PACEInfo> paceInfo;
    bool isPACESupported = false;
    SecretBytes paceKey;
    std::uint8_t paceKeyType = 0;
    std::string paceOID;
    int parameterSpec = -1;
    std::optional<PACEMappingType> mappingType;
    std::string agreementAlg;
    std::string cipherAlg;
    std::string digestAlg;
    int keyLength = -1;

  private:
    AgreementKey readerKeyPair(const AgreementKey& domain);
    AgreementKey doDHMappingAgreement(const AgreementKey& mappingKey, ByteView passportPublicKeyData,
                                      ByteView nonce);
    AgreementKey doECDHMappingAgreement(const AgreementKey& mappingKey, ByteView passportPublicKeyData,
                                        ByteView nonce);
    /// The token over `publicKey`; `sentValue` is its public value as it went over
    /// the wire (empty: encoded from the key).
    Bytes generateAuthenticationToken(const AgreementKey& publicKey, ByteView sentValue,
                                      const SecretBytes& macKey);
    Bytes encodePublicKey(const std::string& oid, const AgreementKey& key, ByteView sentValue);

    // Step 3's public values as exchanged, for the tokens of step 4.
    Bytes pcdPublicKeyData_;
    Bytes passportPublicKeyData_;
};

}  // namespace kyrel::nfc
