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
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "kyrel/base/Crypto.h"
#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/chip/Log.h"
#include "kyrel/lds/SOD.h"

namespace kyrel::nfc {

void X509Deleter::operator()(X509* cert) const {
    X509_free(cert);
}

X509Ptr copyOf(X509* cert) {
    if (!cert) return nullptr;
    X509_up_ref(cert);
    return X509Ptr(cert);
}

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

std::vector<X509Ptr> certificatesFromPkcs7(const Bytes& contentInfoDer) {
    ClearErrorsOnExit clear;
    const unsigned char* p = contentInfoDer.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(contentInfoDer.size()));
    if (!p7) {
        throw OpenSSLError(OpenSSLError::Case::UnableToGetX509CertificateFromPKCS7,
                           "Unable to read PKCS7 DER data");
    }
    STACK_OF(X509)* certs = nullptr;
    int type = OBJ_obj2nid(p7->type);
    if (type == NID_pkcs7_signed && p7->d.sign) {
        certs = p7->d.sign->cert;
    } else if (type == NID_pkcs7_signedAndEnveloped && p7->d.signed_and_enveloped) {
        certs = p7->d.signed_and_enveloped->cert;
    }
    std::vector<X509Ptr> result;
    for (int i = 0; certs && i < sk_X509_num(certs); ++i) {
        if (X509Ptr copy = copyOf(sk_X509_value(certs, i))) result.push_back(std::move(copy));
    }
    PKCS7_free(p7);
    return result;
}

SodSignatureCheck verifySodWithCms(const SOD& sod) {
    ClearErrorsOnExit clear;
    auto fail = [](const char* text) {
        return OpenSSLError(OpenSSLError::Case::VerifyAndReturnSODEncapsulatedData, text);
    };
    const Bytes& body = sod.body();
    const unsigned char* p = body.data();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(body.size()));
    if (!cms) throw fail("CMS - Verification of P7 failed - unable to create CMS");
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out) {
        CMS_ContentInfo_free(cms);
        throw fail("CMS - Unable to allocate output buffer");
    }
    if (CMS_verify(cms, nullptr, nullptr, nullptr, out.get(), CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        CMS_ContentInfo_free(cms);
        throw fail("CMS - Verification of P7 failed - unable to verify signature");
    }
    SodSignatureCheck check;
    STACK_OF(X509)* signers = CMS_get0_signers(cms);
    if (signers && sk_X509_num(signers) > 0) check.signer = copyOf(sk_X509_value(signers, 0));
    sk_X509_free(signers);
    CMS_ContentInfo_free(cms);
    if (!check.signer) throw fail("CMS - Verification of P7 failed - unable to verify signature");
    char* data = nullptr;
    long size = BIO_get_mem_data(out.get(), &data);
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
    auto certificates = certificatesFromPkcs7(sod.pkcs7CertificateData());

    static const std::pair<std::string_view, std::string_view> kDigests[] = {{"sha1", "SHA1"},
                                                                             {"sha224", "SHA224"},
                                                                             {"sha256", "SHA256"},
                                                                             {"sha384", "SHA384"},
                                                                             {"sha512", "SHA512"}};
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
    for (X509Ptr& certificate : certificates) {
        EVP_PKEY* key = X509_get0_pubkey(certificate.get());
        if (key && verifySignature(signedAttributes, signature, key, signatureAlgorithm)) {
            return SodSignatureCheck{std::move(content), std::move(certificate)};
        }
    }
    throw OpenSSLError(OpenSSLError::Case::VerifyAndReturnSODEncapsulatedData,
                       "Unable to verify signature for signed attributes");
}

namespace {
int logVerifyFailure(int ok, X509_STORE_CTX* ctx) {
    if (ok == 0) {
        int error = X509_STORE_CTX_get_error(ctx);
        Log::error([&] {
            return std::string("error " + std::to_string(error) + " at " +
                               std::to_string(X509_STORE_CTX_get_error_depth(ctx)) +
                               " depth lookup:" + X509_verify_cert_error_string(error));
        });
    }
    return ok;
}
}  // namespace

TrustCheck verifyTrust(X509* cert, const std::string& pemPath) {
    ClearErrorsOnExit clear;
    TrustCheck check;
    X509_STORE* store = X509_STORE_new();
    if (!store) {
        check.detail = "Unable to create certificate store";
        return check;
    }
    int anchors = 0;
    if (BioPtr file{BIO_new_file(pemPath.c_str(), "r")}) {
        while (X509* anchor = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr)) {
            if (X509_STORE_add_cert(store, anchor) == 1) ++anchors;
            X509_free(anchor);
        }
    }
    if (anchors == 0) {
        X509_STORE_free(store);
        check.outcome = TrustCheck::Outcome::noTrustAnchors;
        check.detail = "No trust anchors found";
        return check;
    }
    X509_STORE_set_verify_cb(store, logVerifyFailure);
    X509_STORE_set_flags(store, 0);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    if (!ctx) {
        X509_STORE_free(store);
        check.detail = "Unable to create new X509_STORE_CTX";
        return check;
    }
    if (X509_STORE_CTX_init(ctx, store, cert, nullptr) != 1) {
        check.detail = "Unable to initialise X509_STORE_CTX";
    } else if (X509_verify_cert(ctx) != 1) {
        check.detail =
            "Verification of certificate failed - errorCode " + std::to_string(X509_STORE_CTX_get_error(ctx));
    } else {
        STACK_OF(X509)* chain = X509_STORE_CTX_get1_chain(ctx);
        int count = chain ? sk_X509_num(chain) : 0;
        if (count < 2) {
            check.detail = "Unable to get issuer certificate - not found";
        } else {
            check.outcome = TrustCheck::Outcome::trusted;
            check.anchor = copyOf(sk_X509_value(chain, count - 1));
        }
        sk_X509_pop_free(chain, X509_free);
    }
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    return check;
}

bool verifySignature(ByteView data, ByteView signature, EVP_PKEY* key, std::string_view algorithm) {
    ClearErrorsOnExit clear;
    std::string name = lower(algorithm);
    const char* digest = "sha256";
    if (name.find("sha1") != std::string::npos)
        digest = "sha1";
    else if (name.find("sha224") != std::string::npos)
        digest = "sha224";
    else if (name.find("sha256") != std::string::npos)
        digest = "sha256";
    else if (name.find("rsassapss") != std::string::npos)
        digest = "sha256";
    else if (name.find("sha384") != std::string::npos)
        digest = "sha384";
    else if (name.find("sha512") != std::string::npos)
        digest = "sha512";
    const EVP_MD* md = EVP_get_digestbyname(digest);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!md || !ctx) {
        EVP_MD_CTX_free(ctx);
        return false;
    }
    EVP_PKEY_CTX* pctx = nullptr;
    bool ok = EVP_DigestVerifyInit(ctx, &pctx, md, nullptr, key) == 1;
    if (ok && name.find("rsassapss") != std::string::npos) {
        EVP_PKEY_CTX_ctrl_str(pctx, "rsa_padding_mode", "pss");
        EVP_PKEY_CTX_ctrl_str(pctx, "rsa_pss_saltlen", "auto");
    }
    ok = ok && EVP_DigestVerify(ctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

std::optional<Bytes> rsaRecover(ByteView signature, EVP_PKEY* key) {
    ClearErrorsOnExit clear;
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return std::nullopt;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    if (!ctx) return std::nullopt;
    Bytes block(static_cast<std::size_t>(EVP_PKEY_get_size(key)));
    std::size_t length = block.size();
    bool ok = EVP_PKEY_verify_recover_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
              EVP_PKEY_verify_recover(ctx, block.data(), &length, signature.data(), signature.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok || length > block.size()) return std::nullopt;
    // Keep the block at the modulus's length: leading zero bytes are part of it.
    if (length < block.size()) {
        Bytes padded(block.size() - length, 0);
        padded.insert(padded.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(length));
        block = std::move(padded);
    }
    return block;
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
    std::size_t half = signature.size() / 2;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(signature.data(), static_cast<int>(half), nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + half, static_cast<int>(half), nullptr);
    if (!sig || !r || !s || ECDSA_SIG_set0(sig, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(sig);
        return false;
    }
    unsigned char* der = nullptr;
    int derLength = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    if (derLength <= 0) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, der, static_cast<std::size_t>(derLength), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    OPENSSL_free(der);
    return ok;
}

int ecOrderBits(EVP_PKEY* key) {
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return 0;
    return EVP_PKEY_get_bits(key);
}

std::optional<Bytes> digestNamed(std::string_view name, ByteView data) {
    const EVP_MD* md = mdNamed(name);
    if (!md) return std::nullopt;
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
