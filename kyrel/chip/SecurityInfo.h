#pragma once
// SecurityInfos of EF.CardAccess and DG14 (BSI TR-03110, ICAO Doc 9303 parts
// 10 and 11): one class per kind of entry and the factory that reads an entry
// of the ASN.1 dump tree.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/base/Bytes.h"
#include "kyrel/chip/OpenSSLUtils.h"
#include "kyrel/chip/SimpleASN1DumpParser.h"

namespace kyrel::nfc {

class ASN1Item;

class SecurityInfo {
  public:
    virtual ~SecurityInfo() = default;
    virtual std::string getObjectIdentifier() const = 0;
    virtual std::string getProtocolOIDString() const = 0;

    static inline const std::string ID_AA_OID = "2.23.136.1.1.5";
    static inline const std::string ID_BSI = "0.4.0.127.0.7";
    static inline const std::string ID_PACE = "0.4.0.127.0.7.2.2.4";
    static inline const std::string ID_PACE_DH_GM = ID_PACE + ".1";
    static inline const std::string ID_PACE_ECDH_GM = ID_PACE + ".2";
    static inline const std::string ID_PACE_DH_IM = ID_PACE + ".3";
    static inline const std::string ID_PACE_ECDH_IM = ID_PACE + ".4";
    static inline const std::string ID_PACE_ECDH_CAM = ID_PACE + ".6";

    static inline const std::string ID_PACE_DH_GM_3DES_CBC_CBC = ID_PACE_DH_GM + ".1";
    static inline const std::string ID_PACE_DH_GM_AES_CBC_CMAC_128 = ID_PACE_DH_GM + ".2";
    static inline const std::string ID_PACE_DH_GM_AES_CBC_CMAC_192 = ID_PACE_DH_GM + ".3";
    static inline const std::string ID_PACE_DH_GM_AES_CBC_CMAC_256 = ID_PACE_DH_GM + ".4";
    static inline const std::string ID_PACE_ECDH_GM_3DES_CBC_CBC = ID_PACE_ECDH_GM + ".1";
    static inline const std::string ID_PACE_ECDH_GM_AES_CBC_CMAC_128 = ID_PACE_ECDH_GM + ".2";
    static inline const std::string ID_PACE_ECDH_GM_AES_CBC_CMAC_192 = ID_PACE_ECDH_GM + ".3";
    static inline const std::string ID_PACE_ECDH_GM_AES_CBC_CMAC_256 = ID_PACE_ECDH_GM + ".4";
    static inline const std::string ID_PACE_DH_IM_3DES_CBC_CBC = ID_PACE_DH_IM + ".1";
    static inline const std::string ID_PACE_DH_IM_AES_CBC_CMAC_128 = ID_PACE_DH_IM + ".2";
    static inline const std::string ID_PACE_DH_IM_AES_CBC_CMAC_192 = ID_PACE_DH_IM + ".3";
    static inline const std::string ID_PACE_DH_IM_AES_CBC_CMAC_256 = ID_PACE_DH_IM + ".4";
    static inline const std::string ID_PACE_ECDH_IM_3DES_CBC_CBC = ID_PACE_ECDH_IM + ".1";
    static inline const std::string ID_PACE_ECDH_IM_AES_CBC_CMAC_128 = ID_PACE_ECDH_IM + ".2";
    static inline const std::string ID_PACE_ECDH_IM_AES_CBC_CMAC_192 = ID_PACE_ECDH_IM + ".3";
    static inline const std::string ID_PACE_ECDH_IM_AES_CBC_CMAC_256 = ID_PACE_ECDH_IM + ".4";
    static inline const std::string ID_PACE_ECDH_CAM_AES_CBC_CMAC_128 = ID_PACE_ECDH_CAM + ".2";
    static inline const std::string ID_PACE_ECDH_CAM_AES_CBC_CMAC_192 = ID_PACE_ECDH_CAM + ".3";
    static inline const std::string ID_PACE_ECDH_CAM_AES_CBC_CMAC_256 = ID_PACE_ECDH_CAM + ".4";

    /// The security info of one entry of the dump tree; `body` is the dumped byte
    /// sequence (positions of the items index into it). None for an entry that is
    /// unknown, too short or whose key cannot be read.
    static std::shared_ptr<SecurityInfo> getInstance(const ASN1Item& object, ByteView body);

    /// The known entries of a DER SET OF SecurityInfo (the content of EF.CardAccess,
    /// or of DG14 without its 6E template), in file order; the dump tree goes to
    /// `asn1` when given. Throws OpenSSLError::UnableToParseASN1 for bytes that
    /// cannot be dumped.
    static std::vector<std::shared_ptr<SecurityInfo>> listFrom(ByteView set,
                                                               std::shared_ptr<ASN1Item>* asn1 = nullptr);
};

class ChipAuthenticationInfo : public SecurityInfo {
  public:
    ChipAuthenticationInfo(std::string oid, int version, std::optional<int> keyId)
        : oid(std::move(oid)), version(version), keyId(keyId) {}

    std::string getObjectIdentifier() const override { return oid; }
    std::string getProtocolOIDString() const override { return toProtocolOIDString(oid); }
    int getKeyId() const { return keyId.value_or(0); }

    static bool checkRequiredIdentifier(const std::string& oid);
    static std::string toKeyAgreementAlgorithm(const std::string& oid);
    static std::string toCipherAlgorithm(const std::string& oid);
    static int toKeyLength(const std::string& oid);

    const std::string oid;
    const int version;
    const std::optional<int> keyId;

  private:
    static std::string toProtocolOIDString(const std::string& oid);
};

class ChipAuthenticationPublicKeyInfo : public SecurityInfo {
  public:
    ChipAuthenticationPublicKeyInfo(std::string oid, EvpPkey pubKey, std::optional<int> keyId)
        : oid(std::move(oid)), pubKey(std::move(pubKey)), keyId(keyId) {}

    std::string getObjectIdentifier() const override { return oid; }
    std::string getProtocolOIDString() const override;
    int getKeyId() const { return keyId.value_or(0); }

    const std::string oid;
    const EvpPkey pubKey;  // the chip's static key with its domain parameters
    const std::optional<int> keyId;
};

class ActiveAuthenticationInfo : public SecurityInfo {
  public:
    ActiveAuthenticationInfo(std::string oid, int version, std::optional<std::string> signatureAlgorithmOID)
        : oid(std::move(oid)), version(version), signatureAlgorithmOID(std::move(signatureAlgorithmOID)) {}

    std::string getObjectIdentifier() const override { return oid; }
    std::string getProtocolOIDString() const override;
    std::optional<std::string> getSignatureAlgorithmOIDString() const;
    static std::optional<std::string> toSignatureAlgorithmOIDString(const std::optional<std::string>& oid);

    const std::string oid;
    const int version;
    const std::optional<std::string> signatureAlgorithmOID;
};

}  // namespace kyrel::nfc
