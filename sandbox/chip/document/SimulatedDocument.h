#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "kyrel/base/Bytes.h"
#include "sandbox/chip/document/ActiveAuthSigner.h"
#include "sandbox/chip/document/FaceImage.h"
#include "sandbox/chip/document/TestPki.h"

namespace kyrel::simchip {

// File identifiers of the LDS files (ICAO 9303 part 10).
namespace documentFile {
constexpr std::uint16_t kCardAccess = 0x011C;
constexpr std::uint16_t kCom = 0x011E;
constexpr std::uint16_t kSod = 0x011D;
constexpr std::uint16_t dataGroup(int n) {
    return static_cast<std::uint16_t>(0x0100 + n);
}
}  // namespace documentFile

// The ICAO 9303 specimen passport MRZ (TD3, two lines of 44 characters, joined).
extern const char* const kSpecimenMrz;

enum class AaKeyKind { None, Rsa, Ec };

// How EF.SOD is made. The defaults give a genuine SOD; the other settings make
// the broken variants that passive authentication must refuse.
struct SodOptions {
    AaDigest digest = AaDigest::SHA256;  // LDSSecurityObject hashes and the signature's digest
    bool includeCertificates = true;     // false: a SignedData without certificates
    bool rogueSigner = false;       // signed by a self-made key; the genuine signer certificate comes first
    bool corruptSignature = false;  // one signature byte flipped (hashes still match)
    std::set<int> groupsLeftOut;    // data-group numbers not listed in the SOD
    // DG1 changed after signing and the hash list rewritten to match it: the signed attributes
    // and the signature stay those of the genuine list (only the messageDigest check sees it).
    bool dg1ReplacedAfterSigning = false;
};

struct DocumentOptions {
    std::string mrz = kSpecimenMrz;
    FaceFormat faceFormat = FaceFormat::Jpeg;
    AaKeyKind activeAuthenticationKey = AaKeyKind::Rsa;
    bool withDG7 = true;
    bool withDG11 = true;
    bool withDG12 = true;
    // Whole files made by the security-info generator; DG14 is listed in EF.COM
    // and hashed into EF.SOD, EF.CardAccess is only stored.
    std::optional<Bytes> dg14;
    std::optional<Bytes> cardAccess;
    SodOptions sod;
    const TestPki* pki = nullptr;  // TestPki::shared() when null
};

// An eMRTD's contents for the simulated chip and for tests.
struct SimulatedDocument {
    std::string mrz;
    // Whole files (tag, length, value) by file identifier.
    std::map<std::uint16_t, Bytes> files;
    // The CSCA certificate(s) the SOD chains to, as PEM.
    std::string trustAnchorsPem;
    // The active-authentication private key; null without DG15.
    KeyHandle activeAuthenticationKey;

    const Bytes* file(std::uint16_t fileId) const;
    const Bytes& dataGroup(int n) const;  // throws when absent

    // The answer to INTERNAL AUTHENTICATE (see internalAuthenticate()).
    Bytes internalAuthenticate(ByteView challenge) const;

    // Writes trustAnchorsPem to `path`.
    void writeTrustAnchors(const std::string& path) const;

    static SimulatedDocument build(const DocumentOptions& options = {});
};

// The files of a document, one function each, for tests that need one alone.
Bytes makeCom(const Bytes& tags);
Bytes makeDG1(const std::string& mrz);
Bytes makeDG2(const Bytes& image, FaceFormat format);
Bytes makeDG7(const Bytes& image);
Bytes makeDG11();
Bytes makeDG12();
Bytes makeDG15(EVP_PKEY* publicKey);
// EF.SOD over data groups keyed by their numbers.
Bytes makeSod(const std::map<int, Bytes>& dataGroups, const SodOptions& options, const TestPki& pki);

}  // namespace kyrel::simchip
