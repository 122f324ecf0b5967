#pragma once
// The SecurityInfo entry that announces one PACE suite and its standardized
// domain parameters.

#include <optional>
#include <string>
#include <vector>

#include "kyrel/chip/SecurityInfo.h"

namespace kyrel::nfc {

enum class PACEMappingType { GM, IM, CAM };
std::string toString(PACEMappingType type);

class PACEInfo : public SecurityInfo {
  public:
    PACEInfo(std::string oid, int version, std::optional<int> parameterId)
        : oid(std::move(oid)), version(version), parameterId(parameterId) {}

    static const std::vector<std::string>& allowedIdentifiers();

    static constexpr int PARAM_ID_GFP_1024_160 = 0;
    static constexpr int PARAM_ID_GFP_2048_224 = 1;
    static constexpr int PARAM_ID_GFP_2048_256 = 2;
    static constexpr int PARAM_ID_ECP_NIST_P192_R1 = 8;
    static constexpr int PARAM_ID_ECP_BRAINPOOL_P192_R1 = 9;
    static constexpr int PARAM_ID_ECP_NIST_P224_R1 = 10;
    static constexpr int PARAM_ID_ECP_BRAINPOOL_P224_R1 = 11;
    static constexpr int PARAM_ID_ECP_NIST_P256_R1 = 12;
    static constexpr int PARAM_ID_ECP_BRAINPOOL_P256_R1 = 13;
    static constexpr int PARAM_ID_ECP_BRAINPOOL_P320_R1 = 14;
    static constexpr int PARAM_ID_ECP_NIST_P384_R1 = 15;
    static constexpr int PARAM_ID_ECP_BRAINPOOL_P384_R1 = 16;
    static constexpr int PARAM_ID_ECP_BRAINPOOL_P512_R1 = 17;
    static constexpr int PARAM_ID_ECP_NIST_P521_R1 = 18;

    // Lookups by suite identifier; each throws ChipReaderError::InvalidDataPassed for another identifier.
    static PACEMappingType toMappingType(const std::string& oid);
    static std::string toKeyAgreementAlgorithm(const std::string& oid);
    static std::string toCipherAlgorithm(const std::string& oid);
    static std::string toDigestAlgorithm(const std::string& oid);
    static int toKeyLength(const std::string& oid);
    /// 0, 1, 2 select the RFC 5114 DH groups; other results are OpenSSL curve NIDs.
    static int getParameterSpec(int stdDomainParam);

    std::string getObjectIdentifier() const override { return oid; }
    std::string getProtocolOIDString() const override { return toProtocolOIDString(oid); }
    int getVersion() const { return version; }
    std::optional<int> getParameterId() const { return parameterId; }
    int getParameterSpec() const { return getParameterSpec(parameterId.value_or(-1)); }
    PACEMappingType getMappingType() const { return toMappingType(oid); }
    std::string getKeyAgreementAlgorithm() const { return toKeyAgreementAlgorithm(oid); }
    std::string getCipherAlgorithm() const { return toCipherAlgorithm(oid); }
    std::string getDigestAlgorithm() const { return toDigestAlgorithm(oid); }
    int getKeyLength() const { return toKeyLength(oid); }

    /// A fresh key pair on the entry's standardized domain parameters (caller owns it).
    EvpPkey createMappingKey() const;

    /// The suite's name, or the identifier itself for one outside the table.
    static std::string toProtocolOIDString(const std::string& oid);

    const std::string oid;
    const int version;
    const std::optional<int> parameterId;
};

}  // namespace kyrel::nfc
