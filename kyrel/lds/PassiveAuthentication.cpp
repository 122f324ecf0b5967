// Passive authentication of NFCPassportModel: the SOD's signature, the signer
// certificate's chain to a trust anchor, and the data-group hashes.

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>

#include "kyrel/base/Bytes.h"
#include "kyrel/chip/Log.h"
#include "kyrel/chip/OpenSSLUtils.h"
#include "kyrel/chip/X509Wrapper.h"
#include "kyrel/lds/Der.h"
#include "kyrel/lds/NFCPassportModel.h"
#include "kyrel/lds/SOD.h"

namespace kyrel::nfc {

namespace {

// Result of parseLdsSecurityObject: the canonical hash name passed to each data group's hash
// method, and the listed hash for each group.
struct SodHashes {
    std::string algorithm;                      // "SHA1" ... "SHA512"
    std::map<DataGroupId, std::string> hashes;  // upper-case hex
};

// Reads the LDSSecurityObject: SEQUENCE { version, AlgorithmIdentifier,
// SEQUENCE OF SEQUENCE { INTEGER group number, OCTET STRING hash }, ... }.
SodHashes parseLdsSecurityObject(const Bytes& content) {
    auto fail = [](const char* text) {
        return PassiveAuthenticationError(PassiveAuthenticationError::Case::UnableToParseSODHashes, text);
    };
    auto root = der::parse(content);
    // A root that is not a SEQUENCE raises an OpenSSLError rather than the parse-hashes case.
    if (!root || root->tag != 0x30)
        throw OpenSSLError(OpenSSLError::Case::UnableToParseASN1, "Failed to parse ASN1 Data");

    SodHashes result;
    // The path {1, 0} leads to the root's second element, the AlgorithmIdentifier, and then to its
    // first element, the OID.
    const der::Node* oid = der::walk(*root, {1, 0});
    if (oid && oid->tag == 0x06) {
        auto name = der::oidDotted(content, *oid);
        static const std::pair<const char*, const char*> kAlgorithms[] = {
            {"1.3.14.3.2.26", "SHA1"},
            {"2.16.840.1.101.3.4.2.4", "SHA224"},
            {"2.16.840.1.101.3.4.2.1", "SHA256"},
            {"2.16.840.1.101.3.4.2.2", "SHA384"},
            {"2.16.840.1.101.3.4.2.3", "SHA512"},
        };
        // An OID not in the table leaves algorithm empty, and the throw below follows.
        for (const auto& [dotted, algorithm] : kAlgorithms) {
            if (name && *name == dotted) result.algorithm = algorithm;
        }
    }
    if (result.algorithm.empty()) throw fail("Unable to find hash algorythm used");

    // The third root element holds the hash list.
    const der::Node* list = root->child(2);
    if (list && list->tag == 0x30) {
        for (const der::Node& entry : list->children) {
            const der::Node* number = entry.child(0);
            const der::Node* hash = entry.child(1);
            // Malformed entries are skipped rather than failing the whole parse.
            if (entry.tag != 0x30 || !number || !hash || number->tag != 0x02 || hash->tag != 0x04) continue;
            ByteView n = number->content(content);
            // Only single-octet numbers 0..17 index kAllDataGroupIds; 18, or any two-octet number,
            // is skipped. A repeated number keeps the last hash.
            if (n.size() != 1 || n[0] > 17) continue;
            result.hashes[kAllDataGroupIds[n[0]]] = toHex(hash->content(content), true);
        }
    }
    // Throws when no entry passed the checks, even if the list itself was present.
    if (result.hashes.empty()) throw fail("Unable to extract hashes");
    Log::debug([&] { return std::string("Parse SOD - Using Algo - " + result.algorithm); });
    return result;
}

// Checks the SOD's signature by hand: the eContent digest must equal the
// messageDigest attribute and the signature over the signed attributes must
// verify with the key of one of the SOD's certificates (the first that does is
// the signer).
CmsVerification verifySodSignedAttributes(SOD& sod) {
    Bytes content = sod.getEncapsulatedContent();
    std::string digestName = sod.getEncapsulatedContentDigestAlgorithm();
    Bytes signedAttributes = sod.getSignedAttributes();
    Bytes messageDigest = sod.getMessageDigestFromSignedAttributes();
    Bytes signature = sod.getSignature();
    std::string signatureAlgorithm = sod.getSignatureAlgorithm();
    auto certificates = OpenSSLUtils::getX509CertificatesFromPKCS7(sod.pkcs7CertificateData());

    static const std::pair<std::string_view, std::string_view> kDigests[] = {{"sha1", "SHA1"},
                                                                             {"sha224", "SHA224"},
                                                                             {"sha256", "SHA256"},
                                                                             {"sha384", "SHA384"},
                                                                             {"sha512", "SHA512"}};
    // Lower-casing makes "SHA256" and "sha256" equal, but "SHA-256" matches no entry and ends in
    // the throw below.
    std::transform(digestName.begin(), digestName.end(), digestName.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    std::optional<Bytes> digest;
    for (const auto& [known, canonical] : kDigests) {
        if (digestName == known) digest = OpenSSLUtils::digest(canonical, content);
    }
    // An unknown digest name throws ChipReaderError, which verifyPassport catches separately from
    // OpenSSLError.
    if (!digest) throw ChipReaderError(ChipReaderError::Case::InvalidHashAlgorithmSpecified);
    // The eContent digest must equal the messageDigest attribute before any signature is tried.
    if (*digest != messageDigest) {
        throw OpenSSLError(OpenSSLError::Case::VerifyAndReturnSODEncapsulatedData,
                           "messageDigest Hash doesn't hatch that of the signed attributes");
    }
    // Null certificates and ones without a public key are skipped. The first key that verifies the
    // signed attributes wins, and its certificate is moved into the result.
    for (auto& certificate : certificates) {
        EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate->cert()) : nullptr;
        if (key && OpenSSLUtils::verifySignature(signedAttributes, signature, key, signatureAlgorithm)) {
            return CmsVerification{std::move(content), std::move(certificate)};
        }
    }
    // Also reached when the SOD holds no certificates.
    throw OpenSSLError(OpenSSLError::Case::VerifyAndReturnSODEncapsulatedData,
                       "Unable to verify signature for signed attributes");
}

}  // namespace

// Runs three steps that share the signature result: the signature, an optional chain check against
// the PEM trust anchors at masterListPath, and the hash comparison. Errors are appended to
// verificationErrors_, and nothing here clears it, so repeated calls accumulate errors. Exceptions
// of types not caught below propagate to the caller.
void NFCPassportModel::verifyPassport(const std::optional<std::string>& masterListPath,
                                      bool useCMSVerification) {
    auto sod = group<SOD>(DataGroupId::SOD);

    // The signature is checked first: the certificate whose chain is checked is
    // the one whose key verified it, never merely the first one in the SOD.
    std::optional<CmsVerification> signature;
    std::optional<VerificationError> signatureError;
    if (sod) {
        try {
            // useCMSVerification selects OpenSSL's CMS check of the whole SOD body; otherwise the
            // signed-attribute check above is used.
            signature = useCMSVerification ? OpenSSLUtils::verifyCMSSignedData(sod->body())
                                           : verifySodSignedAttributes(*sod);
        } catch (const OpenSSLError& e) {
            // The failure is kept and recorded only in the integrity step, after any
            // certificate-step error.
            signatureError = e;
        } catch (const ChipReaderError& e) {
            signatureError = e;
        }
    }

    // Certificate step.
    if (masterListPath) {
        // Starts from failed so that every throw below leaves these values. Only the empty-anchor
        // case moves the status to notDone.
        passportCorrectlySigned_ = false;
        certificateChainStatus_ = PassportAuthenticationStatus::failed;
        try {
            if (!sod)
                throw PassiveAuthenticationError(PassiveAuthenticationError::Case::SODMissing,
                                                 "No SOD found");
            auto certificates = OpenSSLUtils::getX509CertificatesFromPKCS7(sod->pkcs7CertificateData());
            if (certificates.empty()) {
                throw OpenSSLError(OpenSSLError::Case::UnableToGetX509CertificateFromPKCS7,
                                   "No certificate found in the SOD");
            }
            if (!signature) {
                throw OpenSSLError(OpenSSLError::Case::UnableToVerifyX509CertificateForSOD,
                                   "No certificate in the SOD verified its signature");
            }
            // The signer is recorded before the trust check, so it is set even when the chain
            // fails.
            documentSigningCertificate_ = signature->signer;
            if (OpenSSLUtils::countPEMCertificates(*masterListPath) == 0) {
                // Nothing to check against: recorded as not done, never as passed.
                certificateChainStatus_ = PassportAuthenticationStatus::notDone;
                throw OpenSSLError(OpenSSLError::Case::UnableToVerifyX509CertificateForSOD,
                                   "No trust anchors found");
            }
            TrustCheckResult trust =
                OpenSSLUtils::verifyTrustAndGetIssuerCertificate(*signature->signer, *masterListPath);
            if (!trust.succeeded()) {
                // Throws the trust check's own error when it has one, and a generic verification
                // error otherwise.
                throw trust.error.value_or(OpenSSLError(
                    OpenSSLError::Case::UnableToVerifyX509CertificateForSOD, "Verification failed"));
            }
            issuerSigningCertificate_ = trust.issuer;
            certificateChainStatus_ = PassportAuthenticationStatus::success;
            passportCorrectlySigned_ = true;
            Log::debug([&] { return std::string("Passport passed SOD Verification"); });
        } catch (const PassiveAuthenticationError& e) {
            verificationErrors_.emplace_back(e);
        } catch (const OpenSSLError& e) {
            verificationErrors_.emplace_back(e);
        }
    }

    // Integrity step.
    if (!sod) {
        verificationErrors_.emplace_back(
            PassiveAuthenticationError(PassiveAuthenticationError::Case::SODMissing, "No SOD found"));
        return;
    }
    // Set on every call that has a SOD, even without masterListPath.
    documentSigningCertificateVerified_ = signature.has_value();
    passportDataNotTampered_ = false;
    if (signatureError) verificationErrors_.push_back(*signatureError);

    try {
        // Without a verified signature the listed hashes are still compared, so
        // the per-group report is available, but the data never count as untampered.
        Bytes content = signature ? signature->content : sod->getEncapsulatedContent();
        SodHashes listed = parseLdsSecurityObject(content);
        std::string report;
        // Groups read but not listed: COM and SOD are passed over silently. Any other group is
        // reported as missing and gets no dataGroupHashes_ entry.
        for (const auto& [id, dataGroup] : dataGroupsRead_) {
            auto it = listed.hashes.find(id);
            if (it == listed.hashes.end()) {
                if (id != DataGroupId::COM && id != DataGroupId::SOD)
                    report += "DataGroup " + getName(id) + " is missing!\n";
                continue;
            }
            // Both sides are upper-case hex, so a plain string comparison is enough.
            std::string computed = toHex(dataGroup->hash(listed.algorithm), true);
            bool match = computed == it->second;
            if (!match) {
                report += getName(id) + " invalid hash:\n  SOD hash:" + it->second +
                          "\n   Computed hash:" + computed + "\n";
            }
            // The entry is stored for mismatches too, with match set to false.
            dataGroupHashes_[id] = DataGroupHash{getName(id), it->second, computed, match};
        }
        if (!report.empty()) {
            Log::error([&] { return std::string("HASH ERRORS - " + report); });
            // Throwing here skips the flag below, so any missing or mismatching group keeps
            // passportDataNotTampered_ false.
            throw PassiveAuthenticationError(PassiveAuthenticationError::Case::InvalidDataGroupHash, report);
        }
        // Hashes that all match still do not count as untampered without a verified signature.
        if (signature) {
            passportDataNotTampered_ = true;
            Log::debug([&] { return std::string("Passport passed Datagroup Tampering check"); });
        }
    } catch (const PassiveAuthenticationError& e) {
        verificationErrors_.emplace_back(e);
    } catch (const OpenSSLError& e) {
        verificationErrors_.emplace_back(e);
    } catch (const ChipReaderError& e) {
        verificationErrors_.emplace_back(e);
    }
}

}  // namespace kyrel::nfc
