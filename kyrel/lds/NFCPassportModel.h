#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <openssl/types.h>

#include "kyrel/base/Bytes.h"
#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/lds/ChipImage.h"
#include "kyrel/lds/DataGroup.h"
#include "kyrel/lds/DataGroup2.h"
#include "kyrel/lds/DataGroupId.h"

namespace kyrel::nfc {

class CardAccess;
class X509Wrapper;

enum class PassportAuthenticationStatus { notDone, success, failed };

// One group's hash comparison in passive authentication.
struct DataGroupHash {
    std::string id;            // the group's name, e.g. "DG1"
    std::string sodHash;       // listed in the SOD, upper-case hex
    std::string computedHash;  // computed over the group's whole file, upper-case hex
    bool match = false;
    bool operator==(const DataGroupHash&) const = default;
};

// An error recorded by passive authentication.
using VerificationError = std::variant<PassiveAuthenticationError, OpenSSLError, ChipReaderError>;
std::string describe(const VerificationError& error);

// The result of one chip read: the files read, the protocol statuses, and the
// outcome of passive and active authentication. Derived values are computed
// from the groups present at their first read and then kept. Not thread-safe:
// filled by the reading task, then handed on.
class NFCPassportModel {
  public:
    NFCPassportModel();
    // Rebuilds a model from a dump (see dumpPassportData); unusable entries are skipped.
    explicit NFCPassportModel(const std::map<std::string, std::string>& dump);
    ~NFCPassportModel();
    NFCPassportModel(const NFCPassportModel&) = delete;
    NFCPassportModel& operator=(const NFCPassportModel&) = delete;

    // --- written by the chip reader ---
    std::shared_ptr<CardAccess> cardAccess;
    PassportAuthenticationStatus BACStatus = PassportAuthenticationStatus::notDone;
    PassportAuthenticationStatus PACEStatus = PassportAuthenticationStatus::notDone;
    PassportAuthenticationStatus chipAuthenticationStatus = PassportAuthenticationStatus::notDone;

    // Stores the group under `id` (replacing an earlier one) and, unless `id`
    // is COM or SOD, appends `id` to dataGroupsAvailable.
    void addDataGroup(DataGroupId id, std::shared_ptr<DataGroup> dataGroup);
    std::shared_ptr<DataGroup> getDataGroup(DataGroupId id) const;

    // --- read state ---
    const std::vector<DataGroupId>& dataGroupsAvailable() const { return dataGroupsAvailable_; }
    const std::map<DataGroupId, std::shared_ptr<DataGroup>>& dataGroupsRead() const {
        return dataGroupsRead_;
    }
    const std::map<DataGroupId, DataGroupHash>& dataGroupHashes() const { return dataGroupHashes_; }
    // The signer certificate chains to a trust anchor.
    bool passportCorrectlySigned() const { return passportCorrectlySigned_; }
    // notDone when no trust anchors were available: the chain was never checked.
    PassportAuthenticationStatus certificateChainStatus() const { return certificateChainStatus_; }
    // The SOD's signature verified.
    bool documentSigningCertificateVerified() const { return documentSigningCertificateVerified_; }
    // The SOD's signature verified and every read group matches its listed hash.
    bool passportDataNotTampered() const { return passportDataNotTampered_; }
    bool activeAuthenticationPassed() const { return activeAuthenticationPassed_; }
    const Bytes& activeAuthenticationChallenge() const { return activeAuthenticationChallenge_; }
    const Bytes& activeAuthenticationSignature() const { return activeAuthenticationSignature_; }
    const std::vector<VerificationError>& verificationErrors() const { return verificationErrors_; }

    // --- derived values (cached at first read) ---
    const std::string& documentType() const;
    const std::string& documentSubType() const;
    const std::string& documentNumber() const;
    const std::string& issuingAuthority() const;
    const std::string& documentExpiryDate() const;
    const std::string& dateOfBirth() const;
    const std::string& gender() const;
    const std::string& nationality() const;
    const std::string& lastName() const;
    const std::string& firstName() const;
    const std::string& passportMRZ() const;
    const std::optional<std::string>& placeOfBirth() const;
    const std::optional<std::string>& residenceAddress() const;
    const std::optional<std::string>& phoneNumber() const;
    const std::string& personalNumber() const;
    const std::optional<FaceImageInfo>& faceImageInfo() const;
    // The certificate whose key verified the SOD, and the trust anchor it chains
    // to; owned by the model, null until passive authentication stored them.
    std::shared_ptr<X509Wrapper> documentSigningCertificate() const;
    std::shared_ptr<X509Wrapper> countrySigningCertificate() const;
    const std::string& LDSVersion() const;
    const std::vector<std::string>& dataGroupsPresent() const;

    // --- computed at every read ---
    bool isPACESupported() const;
    bool isChipAuthenticationSupported() const;
    std::optional<ChipImage> passportImage() const;
    std::optional<ChipImage> signatureImage() const;
    bool activeAuthenticationSupported() const;

    // The groups' files as standard Base64 keyed by group name, plus
    // "AAChallenge"/"AASignature" when asked for and AA is supported.
    std::map<std::string, std::string> dumpPassportData(const std::vector<DataGroupId>& selectedDataGroups,
                                                        bool includeActiveAuthenticationData) const;

    // Digest of every read group's body under "SHA1" ... "SHA512"; empty for other names.
    std::map<DataGroupId, Bytes> getHashesForDatagroups(std::string_view hashAlgorythm) const;

    // Passive authentication. `masterListPath` is a PEM file of trust anchors
    // (none: the chain is not checked). Outcomes land in the flags,
    // dataGroupHashes and verificationErrors; nothing is thrown.
    void verifyPassport(const std::optional<std::string>& masterListPath, bool useCMSVerification);

    // Active authentication of the chip's answer to INTERNAL AUTHENTICATE with
    // the DG15 key; the outcome is activeAuthenticationPassed.
    void verifyActiveAuthentication(ByteView challenge, ByteView signature);

  private:
    template <typename T>
    std::shared_ptr<T> group(DataGroupId id) const {
        return std::dynamic_pointer_cast<T>(getDataGroup(id));
    }
    std::optional<std::string> dg1Element(const std::string& key) const;
    const std::vector<std::string>& names() const;
    std::optional<std::string> activeAuthenticationAlgorithmFromDG14() const;
    void verifyActiveAuthenticationRSA(EVP_PKEY* key);
    void verifyActiveAuthenticationEC(EVP_PKEY* key);

    std::vector<DataGroupId> dataGroupsAvailable_;
    std::map<DataGroupId, std::shared_ptr<DataGroup>> dataGroupsRead_;
    std::map<DataGroupId, DataGroupHash> dataGroupHashes_;
    bool passportCorrectlySigned_ = false;
    PassportAuthenticationStatus certificateChainStatus_ = PassportAuthenticationStatus::notDone;
    bool documentSigningCertificateVerified_ = false;
    bool passportDataNotTampered_ = false;
    bool activeAuthenticationPassed_ = false;
    Bytes activeAuthenticationChallenge_;
    Bytes activeAuthenticationSignature_;
    std::vector<VerificationError> verificationErrors_;
    std::shared_ptr<X509Wrapper> documentSigningCertificate_;
    std::shared_ptr<X509Wrapper> issuerSigningCertificate_;

    struct Cache;
    std::unique_ptr<Cache> cache_;
};

}  // namespace kyrel::nfc
