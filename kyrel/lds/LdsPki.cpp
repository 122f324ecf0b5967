/*
 * Implements the OpenSSL checks used by passive and active authentication. The SOD signature can
 * be checked in two ways. verifySodWithCms hands the whole job to CMS_verify and reads the signer
 * from the CMS structure. verifySodSignedAttributes recomputes the content digest and tries each
 * embedded certificate against the signed attributes. verifyPlainEcdsa and digestNamed share
 * mdNamed, which accepts only upper-case names; the SOD path maps lower-case names to those first.
 * Four entry points clear OpenSSL's per-thread error queue on exit through a scoped guard, so
 * later OpenSSL calls do not see leftover errors.
 */
#include "kyrel/lds/LdsPki.h"

#include <algorithm>
#include <cctype>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/chip/Log.h"
#include "kyrel/chip/OpenSSLUtils.h"
#include "kyrel/chip/X509Wrapper.h"
#include "kyrel/lds/SOD.h"

namespace kyrel::nfc {

namespace {

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return result;
}

// OpenSSL leaves failures on its per-thread queue; our callers report their own.
struct ClearErrorsOnExit {
    ~ClearErrorsOnExit() { ERR_clear_error(); }
};

}  // namespace

SodSignatureCheck verifySodWithCms(const SOD& sod) {
    ClearErrorsOnExit clear;
    auto fail = [](const char* text) {
        return OpenSSLError(OpenSSLError::Case::VerifyAndReturnSODEncapsulatedData, text);
    };
    const Bytes& body = sod.body();
    const unsigned char* p = body.data();
    // d2i advances p past the parsed bytes. A body that is not DER-encoded CMS yields null and the
    // first failure message.
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(body.size()));
    if (!cms) throw fail("CMS - Verification of P7 failed - unable to create CMS");
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out) {
        CMS_ContentInfo_free(cms);
        throw fail("CMS - Unable to allocate output buffer");
    }
    // With no trust store and CMS_NO_SIGNER_CERT_VERIFY, the signature is checked against the
    // signer certificate carried in the SOD, and its chain is not built. The verified eContent is
    // written to out.
    if (CMS_verify(cms, nullptr, nullptr, nullptr, out.get(), CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        CMS_ContentInfo_free(cms);
        throw fail("CMS - Verification of P7 failed - unable to verify signature");
    }
    SodSignatureCheck check;
    // Only the first signer is kept. sk_X509_free releases the stack alone, because its
    // certificates belong to cms; that is why the signer is wrapped before cms is freed.
    STACK_OF(X509)* signers = CMS_get0_signers(cms);
    if (signers && sk_X509_num(signers) > 0) check.signer = X509Wrapper::create(sk_X509_value(signers, 0));
    sk_X509_free(signers);
    CMS_ContentInfo_free(cms);
    if (!check.signer) throw fail("CMS - Verification of P7 failed - unable to verify signature");
    char* data = nullptr;
    long size = BIO_get_mem_data(out.get(), &data);
    // An empty eContent leaves encapsulatedContent empty and is not treated as a failure.
    if (size > 0) check.encapsulatedContent.assign(data, data + size);
    Log::debug([&] { return std::string("Verification successful"); });
    return check;
}

SodSignatureCheck verifySodSignedAttributes(SOD& sod) {
    ClearErrorsOnExit clear;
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
    // Maps the SOD's digest name to the spelling mdNamed accepts, so "SHA256" and "sha256" both
    // become "SHA256". Any name outside the five, or a digest that fails, leaves digest empty and
    // leads to the InvalidHashAlgorithmSpecified throw.
    std::string name = lower(digestName);
    std::optional<Bytes> digest;
    for (const auto& [known, canonical] : kDigests) {
        if (name == known) digest = digestNamed(canonical, content);
    }
    if (!digest) throw ChipReaderError(ChipReaderError::Case::InvalidHashAlgorithmSpecified);
    if (*digest != messageDigest) {
        throw OpenSSLError(OpenSSLError::Case::VerifyAndReturnSODEncapsulatedData,
                           "messageDigest Hash doesn't hatch that of the signed attributes");
    }
    // Certificates are tried in SOD order. Null entries and certificates without a public key are
    // skipped. The first whose key verifies the signature over the signed attributes becomes the
    // signer; it is moved out because the function returns at once.
    for (auto& certificate : certificates) {
        EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate->cert()) : nullptr;
        if (key && OpenSSLUtils::verifySignature(signedAttributes, signature, key, signatureAlgorithm)) {
            return SodSignatureCheck{std::move(content), std::move(certificate)};
        }
    }
    throw OpenSSLError(OpenSSLError::Case::VerifyAndReturnSODEncapsulatedData,
                       "Unable to verify signature for signed attributes");
}

int countPemCertificates(const std::string& pemPath) {
    ClearErrorsOnExit clear;
    BioPtr file(BIO_new_file(pemPath.c_str(), "r"));
    if (!file) return 0;
    int count = 0;
    // Reading stops at end of file or at the first block that does not parse, so only certificates
    // before such a block are counted. The guard clears the error that the final read leaves on
    // the queue.
    while (X509* certificate = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr)) {
        ++count;
        X509_free(certificate);
    }
    return count;
}

namespace {
const EVP_MD* mdNamed(std::string_view name) {
    if (name == "SHA1") return EVP_sha1();
    if (name == "SHA224") return EVP_sha224();
    if (name == "SHA256") return EVP_sha256();
    if (name == "SHA384") return EVP_sha384();
    if (name == "SHA512") return EVP_sha512();
    if (name == "RIPEMD160") return EVP_ripemd160();
    return nullptr;
}
}  // namespace

bool verifyPlainEcdsa(ByteView signature, ByteView data, EVP_PKEY* key, std::string_view digest) {
    ClearErrorsOnExit clear;
    const EVP_MD* md = mdNamed(digest);
    if (!md || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC || signature.empty() || signature.size() % 2 != 0)
        return false;
    // The signature is r followed by s, of equal length: a 64-byte signature gives a 32-byte r and
    // a 32-byte s. Empty and odd lengths were already rejected above.
    std::size_t half = signature.size() / 2;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(signature.data(), static_cast<int>(half), nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + half, static_cast<int>(half), nullptr);
    // On success, ECDSA_SIG_set0 takes ownership of r and s, and they are freed together with sig.
    // On any failure, each is freed here separately.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(sig);
        return false;
    }
    unsigned char* der = nullptr;
    // EVP_DigestVerify expects a DER-encoded ECDSA signature, so the raw pair is re-encoded.
    // OpenSSL allocates der, and it is released with OPENSSL_free.
    int derLength = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    if (derLength <= 0) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Hashes data with md and verifies the signature in one call. A wrong signature and an
    // internal failure both give false.
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, der, static_cast<std::size_t>(derLength), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    OPENSSL_free(der);
    return ok;
}

int ecOrderBits(EVP_PKEY* key) {
    // A null key or a non-EC key gives 0.
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return 0;
    return EVP_PKEY_get_bits(key);
}

std::optional<Bytes> digestNamed(std::string_view name, ByteView data) {
    const EVP_MD* md = mdNamed(name);
    if (!md) return std::nullopt;
    // The buffer is sized to the digest's length (32 bytes for SHA256), then trimmed to the length
    // actually written.
    Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

}  // namespace kyrel::nfc
