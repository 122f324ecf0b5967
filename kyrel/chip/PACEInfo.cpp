/*
 * Maps each PACE suite identifier to its mapping type, key agreement, cipher, digest and key
 * length through one static table. It also turns a standardized domain-parameter id into the value
 * used to build key-generation parameters. Every per-identifier lookup scans that table via
 * suite(), while toProtocolOIDString falls back to the identifier itself instead of throwing.
 * createMappingKey ties both parts together: it reads the agreement from the entry's identifier,
 * converts its parameter id, then asks OpenSSLUtils for domain parameters and a fresh key pair.
 */
#include "kyrel/chip/PACEInfo.h"

#include <array>

#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/chip/Log.h"

namespace kyrel::nfc {
namespace {

// One row of the suite table; oid is a reference, so each row points at an identifier string that
// has to outlive the table.
struct Suite {
    const std::string& oid;
    const char* name;
    PACEMappingType mapping;
    const char* agreement;
    const char* cipher;
    const char* digest;
    int keyLength;
};

using S = SecurityInfo;
using M = PACEMappingType;

// Built on first call and kept for the program's life; its row order is the order
// allowedIdentifiers reports. The nineteen rows are DH and ECDH, each with GM and IM across 3DES
// and three AES sizes (2 x 2 x 4 = 16), plus three ECDH CAM rows that use AES only.
const std::array<Suite, 19>& suites() {
    static const std::array<Suite, 19> table{{
        {S::ID_PACE_DH_GM_3DES_CBC_CBC, "id-PACE-DH-GM-3DES-CBC-CBC", M::GM, "DH", "DESede", "SHA-1", 128},
        {S::ID_PACE_DH_GM_AES_CBC_CMAC_128, "id-PACE-DH-GM-AES-CBC-CMAC-128", M::GM, "DH", "AES", "SHA-1",
         128},
        {S::ID_PACE_DH_GM_AES_CBC_CMAC_192, "id-PACE-DH-GM-AES-CBC-CMAC-192", M::GM, "DH", "AES", "SHA-256",
         192},
        {S::ID_PACE_DH_GM_AES_CBC_CMAC_256, "id-PACE-DH-GM-AES-CBC-CMAC-256", M::GM, "DH", "AES", "SHA-256",
         256},
        {S::ID_PACE_DH_IM_3DES_CBC_CBC, "id-PACE-DH-IM-3DES-CBC-CBC", M::IM, "DH", "DESede", "SHA-1", 128},
        {S::ID_PACE_DH_IM_AES_CBC_CMAC_128, "id-PACE-DH-IM-AES-CBC-CMAC-128", M::IM, "DH", "AES", "SHA-1",
         128},
        {S::ID_PACE_DH_IM_AES_CBC_CMAC_192, "id-PACE-DH-IM-AES-CBC-CMAC-192", M::IM, "DH", "AES", "SHA-256",
         192},
        {S::ID_PACE_DH_IM_AES_CBC_CMAC_256, "id-PACE_DH-IM-AES-CBC-CMAC-256", M::IM, "DH", "AES", "SHA-256",
         256},
        {S::ID_PACE_ECDH_GM_3DES_CBC_CBC, "id-PACE-ECDH-GM-3DES-CBC-CBC", M::GM, "ECDH", "DESede", "SHA-1",
         128},
        {S::ID_PACE_ECDH_GM_AES_CBC_CMAC_128, "id-PACE-ECDH-GM-AES-CBC-CMAC-128", M::GM, "ECDH", "AES",
         "SHA-1", 128},
        {S::ID_PACE_ECDH_GM_AES_CBC_CMAC_192, "id-PACE-ECDH-GM-AES-CBC-CMAC-192", M::GM, "ECDH", "AES",
         "SHA-256", 192},
        {S::ID_PACE_ECDH_GM_AES_CBC_CMAC_256, "id-PACE-ECDH-GM-AES-CBC-CMAC-256", M::GM, "ECDH", "AES",
         "SHA-256", 256},
        {S::ID_PACE_ECDH_IM_3DES_CBC_CBC, "id-PACE-ECDH-IM_3DES-CBC-CBC", M::IM, "ECDH", "DESede", "SHA-1",
         128},
        {S::ID_PACE_ECDH_IM_AES_CBC_CMAC_128, "id-PACE-ECDH-IM-AES-CBC-CMAC-128", M::IM, "ECDH", "AES",
         "SHA-1", 128},
        {S::ID_PACE_ECDH_IM_AES_CBC_CMAC_192, "id-PACE-ECDH-IM-AES-CBC-CMAC-192", M::IM, "ECDH", "AES",
         "SHA-256", 192},
        {S::ID_PACE_ECDH_IM_AES_CBC_CMAC_256, "id-PACE-ECDH-IM-AES-CBC-CMAC-256", M::IM, "ECDH", "AES",
         "SHA-256", 256},
        {S::ID_PACE_ECDH_CAM_AES_CBC_CMAC_128, "id-PACE-ECDH-CAM-AES-CBC-CMAC-128", M::CAM, "ECDH", "AES",
         "SHA-1", 128},
        {S::ID_PACE_ECDH_CAM_AES_CBC_CMAC_192, "id-PACE-ECDH-CAM-AES-CBC-CMAC-192", M::CAM, "ECDH", "AES",
         "SHA-256", 192},
        {S::ID_PACE_ECDH_CAM_AES_CBC_CMAC_256, "id-PACE-ECDH-CAM-AES-CBC-CMAC-256", M::CAM, "ECDH", "AES",
         "SHA-256", 256},
    }};
    return table;
}

// Linear scan by exact string equality, where the first matching row wins; each caller passes its
// own failure text so the thrown error names which lookup failed.
const Suite& suite(const std::string& oid, const char* failure) {
    for (const Suite& s : suites())
        if (s.oid == oid) return s;
    throw ChipReaderError::InvalidDataPassed(failure);
}

}  // namespace

// A value outside the three enumerators, such as one cast from an out-of-range integer, reaches
// the trailing return and yields "GM".
std::string toString(PACEMappingType type) {
    switch (type) {
        case PACEMappingType::GM:
            return "GM";
        case PACEMappingType::IM:
            return "IM";
        case PACEMappingType::CAM:
            return "CAM";
    }
    return "GM";
}

const std::vector<std::string>& PACEInfo::allowedIdentifiers() {
    // Copied once from the suite table on first use (static initialisation is thread-safe), so it
    // lists exactly the identifiers the lookups accept, in table order.
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> list;
        for (const Suite& s : suites()) list.push_back(s.oid);
        return list;
    }();
    return ids;
}

// These lookups all go through suite(); e.g. toKeyLength on the ECDH-CAM-AES-192 identifier yields
// 192, and toDigestAlgorithm on the DH-GM-AES-128 identifier yields "SHA-1".
PACEMappingType PACEInfo::toMappingType(const std::string& oid) {
    return suite(oid, "Unable to lookup mapping type - invalid oid").mapping;
}
std::string PACEInfo::toKeyAgreementAlgorithm(const std::string& oid) {
    return suite(oid, "Unable to lookup key agreement algorithm - invalid oid").agreement;
}
std::string PACEInfo::toCipherAlgorithm(const std::string& oid) {
    return suite(oid, "Unable to lookup cipher algorithm - invalid oid").cipher;
}
std::string PACEInfo::toDigestAlgorithm(const std::string& oid) {
    return suite(oid, "Unable to lookup digest algorithm - invalid oid").digest;
}
int PACEInfo::toKeyLength(const std::string& oid) {
    return suite(oid, "Unable to get key length - invalid oid").keyLength;
}

// Unlike the other lookups it never throws, so it can be called on any identifier string.
std::string PACEInfo::toProtocolOIDString(const std::string& oid) {
    for (const Suite& s : suites())
        if (s.oid == oid) return s.name;
    return oid;
}

// Ids 3 to 7 and anything above 18 have no case and throw, as does -1, which the instance overload
// passes when the entry carries no parameter id.
int PACEInfo::getParameterSpec(int stdDomainParam) {
    switch (stdDomainParam) {
        case PARAM_ID_GFP_1024_160:
            return 0;
        case PARAM_ID_GFP_2048_224:
            return 1;
        case PARAM_ID_GFP_2048_256:
            return 2;
        case PARAM_ID_ECP_NIST_P192_R1:
            return 409;
        case PARAM_ID_ECP_BRAINPOOL_P192_R1:
            return 923;
        case PARAM_ID_ECP_NIST_P224_R1:
            return 713;
        case PARAM_ID_ECP_BRAINPOOL_P224_R1:
            return 925;
        case PARAM_ID_ECP_NIST_P256_R1:
            return 415;
        case PARAM_ID_ECP_BRAINPOOL_P256_R1:
            return 927;
        case PARAM_ID_ECP_BRAINPOOL_P320_R1:
            return 929;
        case PARAM_ID_ECP_NIST_P384_R1:
            return 715;
        case PARAM_ID_ECP_BRAINPOOL_P384_R1:
            return 931;
        case PARAM_ID_ECP_BRAINPOOL_P512_R1:
            return 933;
        case PARAM_ID_ECP_NIST_P521_R1:
            return 716;
        default:
            throw ChipReaderError::InvalidDataPassed("Unable to lookup p arameterSpec - invalid oid");
    }
}

// Throws InvalidDataPassed when the agreement is neither DH nor ECDH, when the parameter id does
// not fit the agreement, or when domain parameters or key generation yield nothing; a missing
// parameter id throws earlier, from getParameterSpec.
EvpPkey PACEInfo::createMappingKey() const {
    const std::string agreement = toKeyAgreementAlgorithm(oid);
    if (agreement == "DH") {
        Log::debug([] { return std::string("Generating DH mapping keys"); });
        const int spec = getParameterSpec();
        static const char* const names[] = {"Using DH_get_1024_160", "Using DH_get_2048_224",
                                            "Using DH_get_2048_256"};
        // names is indexed by spec, so the 0 to 2 bounds check has to stay in front of the lookup.
        if (spec >= 0 && spec <= 2) Log::verbose([&] { return std::string(names[spec]); });
        // A spec outside 0 to 2, e.g. 415 from parameter id 12 on a DH suite, gives no domain,
        // hence no key, and ends in the throw below.
        EvpPkey domain = spec >= 0 && spec <= 2 ? OpenSSLUtils::dhDomainParameters(spec) : nullptr;
        EvpPkey key = domain ? OpenSSLUtils::generateKeyPair(domain.get()) : nullptr;
        if (!key) throw ChipReaderError::InvalidDataPassed("Unable to create DH mapping key");
        return key;
    }
    if (agreement == "ECDH") {
        const int spec = getParameterSpec();
        Log::debug(
            [&] { return "Generating ECDH mapping keys from parameterSpec - " + std::to_string(spec); });
        // EC specs are the results above 2, so a DH group id on an ECDH suite (spec 0 to 2) leaves
        // domain null and throws below; e.g. parameter id 13 gives 927, which is handed to
        // ecDomainParameters.
        EvpPkey domain = spec > 2 ? OpenSSLUtils::ecDomainParameters(spec) : nullptr;
        EvpPkey key = domain ? OpenSSLUtils::generateKeyPair(domain.get()) : nullptr;
        if (!key) throw ChipReaderError::InvalidDataPassed("Unable to create EC mapping key");
        return key;
    }
    throw ChipReaderError::InvalidDataPassed("Unsupported agreement algorithm");
}

}  // namespace kyrel::nfc
