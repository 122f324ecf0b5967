// The public-key-infrastructure operations of OpenSSLUtils: trust check,
// PKCS#7 and CMS, signature checks, key readers and the ASN.1 text dump.

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>

#include "kyrel/chip/Log.h"
#include "kyrel/chip/OpenSSLUtils.h"
#include "kyrel/chip/X509Wrapper.h"

namespace kyrel::nfc {
namespace {

// Deleter that lets std::unique_ptr release a BIO with BIO_free, so every early return in this
// file frees its buffers.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// Builds a memory BIO holding a copy of the bytes. Empty input yields an empty but valid BIO. A
// short write returns null, and the unique_ptr frees the half-filled BIO.
Bio memoryBio(ByteView bytes) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (bio && !bytes.empty() &&
        BIO_write(bio.get(), bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size()))
        return nullptr;
    return bio;
}

// Lower-cases ASCII letters so the substring tests below ignore case. The lambda takes unsigned
// char so bytes above 0x7F don't reach std::tolower as negative values.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Store callback that only logs the error code and chain depth of each failed check. Because it
// returns ok unchanged, it never overrides OpenSSL's verdict.
int verifyCallback(int ok, X509_STORE_CTX* ctx) {
    if (ok == 0) {
        const int error = X509_STORE_CTX_get_error(ctx);
        const int depth = X509_STORE_CTX_get_error_depth(ctx);
        Log::error([&] {
            return "error " + std::to_string(error) + " at " + std::to_string(depth) +
                   " depth lookup:" + X509_verify_cert_error_string(error);
        });
    }
    return ok;
}

// Minimal DER reading for the ECDSA signature repair: one TLV with a one-byte tag.
struct Tlv {
    std::uint8_t tag = 0;
    ByteView value;
    std::size_t size = 0;  // whole record
};

// Reads one record from the front of in. Long-form lengths of one to three bytes are accepted;
// zero or more than three length bytes, or a value running past the input, give nullopt. Example:
// 30 82 01 00 gives length 256, offset 4, size 260.
std::optional<Tlv> readTlv(ByteView in) {
    if (in.size() < 2) return std::nullopt;
    Tlv tlv;
    tlv.tag = in[0];
    std::size_t offset = 2, length = in[1];
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        // Checking in.size() here also keeps offset within the input, so the subtraction below
        // cannot wrap.
        if (count == 0 || count > 3 || in.size() < 2 + count) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | in[2 + i];
        offset += count;
    }
    if (in.size() - offset < length) return std::nullopt;
    tlv.value = in.subspan(offset, length);
    tlv.size = offset + length;
    return tlv;
}

// Inverse of readTlv for one-byte tags. Example: 200 value bytes encode as tag, 81, C8; 300 bytes
// as tag, 82, 01, 2C; 5 bytes as tag, 05.
Bytes encodeTlv(std::uint8_t tag, ByteView value) {
    const std::size_t n = value.size();
    // The length field: short form below 80, else 81 to 83 and its big-endian bytes.
    const int lengthBytes = n < 0x80 ? 0 : n <= 0xFF ? 1 : n <= 0xFFFF ? 2 : 3;
    Bytes out;
    out.reserve(2 + static_cast<std::size_t>(lengthBytes) + n);
    out.push_back(tag);
    if (lengthBytes > 0) out.push_back(static_cast<std::uint8_t>(0x80 + lengthBytes));
    // With the short form (lengthBytes 0) the loop still runs once, for i = 0, and writes n itself
    // as the single length byte.
    for (int i = std::max(lengthBytes, 1) - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

struct MdFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
using Md = std::unique_ptr<EVP_MD, MdFree>;

// The digest implementation for a name OpenSSL knows ("sha256", "RIPEMD160", ...).
// OpenSSL builds that keep RIPEMD-160 only in the legacy provider get that
// provider loaded on first need (the default provider stays available).
Md fetchDigest(const std::string& name) {
    // A null library context selects the default one. A failed fetch leaves entries on the OpenSSL
    // error queue, which are cleared before returning.
    Md md(EVP_MD_fetch(nullptr, name.c_str(), nullptr));
    // The legacy provider is tried only for RIPEMD-160, and the fetch is repeated only if that
    // load succeeds.
    if (!md && lower(name) == "ripemd160" && OSSL_PROVIDER_try_load(nullptr, "legacy", 1) != nullptr)
        md.reset(EVP_MD_fetch(nullptr, name.c_str(), nullptr));
    ERR_clear_error();
    return md;
}

// The digest a signature algorithm name selects: RIPEMD-160 when the name
// carries it, otherwise the SHA-family mapping.
std::string signatureDigestName(const std::string& algorithmName) {
    if (contains(lower(algorithmName), "ripemd160")) return "RIPEMD160";
    return OpenSSLUtils::digestNameFor(algorithmName);
}

// Reports whether OpenSSL's DER parser decodes record as an INTEGER. The decoded value is thrown
// away and any parse error is cleared from the queue.
bool derIntegerAccepted(const Bytes& record) {
    const unsigned char* p = record.data();
    ASN1_INTEGER* value = d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(record.size()));
    ERR_clear_error();
    if (!value) return false;
    ASN1_INTEGER_free(value);
    return true;
}

}  // namespace

// Builds a store from the PEM file and runs full chain verification of the certificate. On success
// it returns the last certificate of the built chain as the issuer; every failure path fills
// result.error instead.
TrustCheckResult OpenSSLUtils::verifyTrustAndGetIssuerCertificate(const X509Wrapper& x509,
                                                                  const std::string& caFile) {
    // Each failure carries the same error case and differs only in its message.
    auto failure = [](std::string text) {
        TrustCheckResult result;
        result.error = OpenSSLError(OpenSSLError::Case::UnableToVerifyX509CertificateForSOD, std::move(text));
        return result;
    };
    X509_STORE* store = X509_STORE_new();
    if (!store) return failure("Unable to create certificate store");
    X509_STORE_set_verify_cb(store, verifyCallback);
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
    if (!lookup) {
        X509_STORE_free(store);
        return failure("Unable to add lookup to store");
    }
    // A missing or unreadable file leaves the store empty; verification then fails below.
    X509_LOOKUP_load_file(lookup, caFile.c_str(), X509_FILETYPE_PEM);
    ERR_clear_error();
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    if (!ctx) {
        X509_STORE_free(store);
        return failure("Unable to create new X509_STORE_CTX");
    }
    X509_STORE_set_flags(store, 0);
    TrustCheckResult result;
    // No untrusted intermediates are passed, so the chain can only be built from certificates
    // found in the CA file.
    if (X509_STORE_CTX_init(ctx, store, const_cast<X509*>(x509.cert()), nullptr) != 1) {
        result = failure("Unable to initialise X509_STORE_CTX");
    } else if (X509_verify_cert(ctx) != 1) {
        result = failure("Verification of certificate failed - errorCode " +
                         std::to_string(X509_STORE_CTX_get_error(ctx)));
    } else {
        STACK_OF(X509)* chain = X509_STORE_CTX_get1_chain(ctx);
        const int count = chain ? sk_X509_num(chain) : 0;
        // A chain of one certificate, such as a self-signed certificate that is itself in the CA
        // file, has no separate issuer and is reported as not found.
        if (count >= 2) result.issuer = X509Wrapper::create(sk_X509_value(chain, count - 1));
        if (!result.issuer) result = failure("Unable to get issuer certificate - not found");
        // get1_chain hands the caller its own reference on the stack and each certificate, so both
        // are released here after the wrapper has been created.
        if (chain) sk_X509_pop_free(chain, X509_free);
    }
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    ERR_clear_error();
    return result;
}

// Collects the certificates embedded in a DER PKCS#7 structure. Only the signed and
// signed-and-enveloped types are searched; any other type, or a missing certificate set, returns
// an empty vector. Certificates the wrapper rejects are skipped.
std::vector<std::shared_ptr<X509Wrapper>> OpenSSLUtils::getX509CertificatesFromPKCS7(ByteView pkcs7Der) {
    using K = OpenSSLError::Case;
    Bio bio = memoryBio(pkcs7Der);
    if (!bio) throw OpenSSLError(K::UnableToGetX509CertificateFromPKCS7, "Unable to allocate input buffer");
    PKCS7* p7 = d2i_PKCS7_bio(bio.get(), nullptr);
    if (!p7) {
        ERR_clear_error();
        throw OpenSSLError(K::UnableToGetX509CertificateFromPKCS7, "Unable to read PKCS7 DER data");
    }
    std::vector<std::shared_ptr<X509Wrapper>> certificates;
    STACK_OF(X509)* certs = nullptr;
    const int type = OBJ_obj2nid(p7->type);
    if (type == NID_pkcs7_signed && p7->d.sign) certs = p7->d.sign->cert;
    if (type == NID_pkcs7_signedAndEnveloped && p7->d.signed_and_enveloped)
        certs = p7->d.signed_and_enveloped->cert;
    for (int i = 0; certs && i < sk_X509_num(certs); ++i)
        if (auto wrapper = X509Wrapper::create(sk_X509_value(certs, i)))
            certificates.push_back(std::move(wrapper));
    PKCS7_free(p7);
    return certificates;
}

// Counts consecutive PEM certificates in the file. An unopenable file counts 0, and reading stops
// at the end or at the first block that is not a certificate.
int OpenSSLUtils::countPEMCertificates(const std::string& pemPath) {
    Bio file(BIO_new_file(pemPath.c_str(), "r"));
    int count = 0;
    while (file) {
        X509* certificate = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr);
        if (!certificate) break;
        ++count;
        X509_free(certificate);
    }
    ERR_clear_error();
    return count;
}

// Same check as verifyCMSSignedData, keeping only the encapsulated content.
Bytes OpenSSLUtils::verifyAndReturnSODEncapsulatedDataUsingCMS(ByteView cmsContentInfo) {
    return verifyCMSSignedData(cmsContentInfo).content;
}

// Parses a DER CMS ContentInfo, verifies its signatures against the certificates it embeds, and
// returns the encapsulated content together with the first signer's certificate. Any parse or
// verification failure throws.
CmsVerification OpenSSLUtils::verifyCMSSignedData(ByteView cmsContentInfo) {
    using K = OpenSSLError::Case;
    Bio in = memoryBio(cmsContentInfo);
    if (!in)
        throw OpenSSLError(K::VerifyAndReturnSODEncapsulatedData, "CMS - Unable to allocate input buffer");
    Bio out(BIO_new(BIO_s_mem()));
    if (!out)
        throw OpenSSLError(K::VerifyAndReturnSODEncapsulatedData, "CMS - Unable to allocate output buffer");
    CMS_ContentInfo* cms = d2i_CMS_bio(in.get(), nullptr);
    if (!cms) {
        ERR_clear_error();
        throw OpenSSLError(K::VerifyAndReturnSODEncapsulatedData,
                           "CMS - Verification of P7 failed - unable to create CMS");
    }
    // The signer certificate's own chain is the trust check's business, not this one's.
    const int verified =
        CMS_verify(cms, nullptr, nullptr, nullptr, out.get(), CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY);
    CmsVerification result;
    if (verified == 1) {
        // After a successful check each signer info holds the certificate that verified it.
        STACK_OF(X509)* signers = CMS_get0_signers(cms);
        if (signers && sk_X509_num(signers) > 0)
            result.signer = X509Wrapper::create(sk_X509_value(signers, 0));
        // sk_X509_free releases only the stack; the signer certificates stay owned by the CMS
        // structure until it is freed.
        sk_X509_free(signers);
    }
    CMS_ContentInfo_free(cms);
    ERR_clear_error();
    // A signature that verifies but yields no signer certificate is treated as a failure as well.
    if (verified != 1 || !result.signer)
        throw OpenSSLError(K::VerifyAndReturnSODEncapsulatedData,
                           "CMS - Verification of P7 failed - unable to verify signature");
    Log::debug([] { return std::string("Verification successful\n"); });
    std::uint8_t buffer[4096];
    int read = 0;
    // The output BIO is separate from the freed CMS structure and is drained in 4096-byte chunks.
    while ((read = BIO_read(out.get(), buffer, sizeof buffer)) > 0)
        result.content.insert(result.content.end(), buffer, buffer + read);
    return result;
}

// Hashes data with one of six exact upper-case names. Any other spelling, such as "sha256", gives
// nullopt, as does a digest the providers cannot supply or a failed hash.
std::optional<Bytes> OpenSSLUtils::digest(std::string_view name, ByteView data) {
    static constexpr std::string_view kNames[] = {"SHA1",   "SHA224", "SHA256",
                                                  "SHA384", "SHA512", "RIPEMD160"};
    if (std::find(std::begin(kNames), std::end(kNames), name) == std::end(kNames)) return std::nullopt;
    Md md = fetchDigest(std::string(name));
    if (!md) return std::nullopt;
    // Sized from the algorithm, then trimmed to the length EVP_Digest reports.
    Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md.get())));
    unsigned int length = 0;
    const bool ok = EVP_Digest(data.data(), data.size(), out.data(), &length, md.get(), nullptr) == 1;
    ERR_clear_error();
    if (!ok) return std::nullopt;
    out.resize(length);
    return out;
}

// Maps a signature algorithm name to an OpenSSL digest name by substring search, falling back to
// "sha256" when no SHA name matches. Example: "sha384WithRSAEncryption" gives "sha384".
std::string OpenSSLUtils::digestNameFor(const std::string& algorithmName) {
    const std::string name = lower(algorithmName);
    if (contains(name, "rsassapss") || contains(name, "rsassa-pss")) {
        // RSASSA-PSS: the hash the parameters name, carried in the algorithm name.
        for (const char* digest : {"sha512", "sha384", "sha256", "sha224", "sha1"})
            if (contains(name, digest)) return digest;
        return "sha256";
    }
    for (const char* digest : {"sha1", "sha224", "sha256", "sha384", "sha512"})
        if (contains(name, digest)) return digest;
    return "sha256";
}

// Rewrites a DER ECDSA signature whose INTEGER starts with an extra 00 byte that OpenSSL refuses.
// The zero is dropped only when the record with it fails to decode and the one without it decodes.
// Anything that is not a SEQUENCE of exactly two well-formed records, or needs no change, comes
// back as the original bytes.
Bytes OpenSSLUtils::repairECDSASignature(ByteView signature) {
    Bytes original(signature.begin(), signature.end());
    auto sequence = readTlv(signature);
    if (!sequence || sequence->tag != 0x30) return original;
    std::vector<Tlv> parts;
    for (ByteView rest = sequence->value; !rest.empty();) {
        auto part = readTlv(rest);
        if (!part) return original;
        parts.push_back(*part);
        rest = rest.subspan(part->size);
    }
    if (parts.size() != 2) return original;
    bool replaced = false;
    Bytes body;
    for (const Tlv& part : parts) {
        Bytes record = encodeTlv(part.tag, part.value);
        // Every part is re-encoded, so the rebuilt sequence also uses minimal length fields.
        if (!part.value.empty() && part.value[0] == 0x00 && !derIntegerAccepted(record)) {
            Bytes shortened = encodeTlv(part.tag, part.value.subspan(1));
            if (derIntegerAccepted(shortened)) {
                record = std::move(shortened);
                replaced = true;
            }
        }
        body.insert(body.end(), record.begin(), record.end());
    }
    return replaced ? encodeTlv(0x30, body) : original;
}

// Verifies a signature over data with pubKey, taking the digest from the algorithm name. Names
// containing "ecdsa" get their DER signature repaired first, and PSS names switch the RSA padding.
// Every failure, including a null key or unknown digest, returns false.
bool OpenSSLUtils::verifySignature(ByteView data, ByteView signature, EVP_PKEY* pubKey,
                                   const std::string& digestType) {
    if (!pubKey) return false;
    const std::string name = lower(digestType);
    Bytes sig =
        contains(name, "ecdsa") ? repairECDSASignature(signature) : Bytes(signature.begin(), signature.end());
    const Md fetched = fetchDigest(signatureDigestName(digestType));
    const EVP_MD* md = fetched.get();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* keyCtx = nullptr;
    // keyCtx is owned by ctx and is freed with it. The PSS settings below must be applied after
    // init and before the data is fed.
    bool ok = md && ctx && EVP_DigestVerifyInit(ctx, &keyCtx, md, nullptr, pubKey) == 1;
    if (ok && (contains(name, "rsassapss") || contains(name, "rsassa-pss"))) {
        EVP_PKEY_CTX_set_rsa_padding(keyCtx, RSA_PKCS1_PSS_PADDING);
        // Automatic salt length takes the salt length from the signature itself, and MGF1 uses the
        // same digest as the message hash.
        EVP_PKEY_CTX_set_rsa_pss_saltlen(keyCtx, RSA_PSS_SALTLEN_AUTO);
        EVP_PKEY_CTX_set_rsa_mgf1_md(keyCtx, md);
    }
    ok = ok && EVP_DigestUpdate(ctx, data.data(), data.size()) == 1 &&
         EVP_DigestVerifyFinal(ctx, sig.data(), sig.size()) == 1;
    EVP_MD_CTX_free(ctx);
    ERR_clear_error();
    return ok;
}

// Takes a raw signature of r followed by s, each half the length, re-encodes it as a DER
// ECDSA-Sig-Value and hands that to verifySignature. Example: 64 bytes give a 32-byte r and a
// 32-byte s.
bool OpenSSLUtils::verifyECDSASignature(EVP_PKEY* publicKey, ByteView signature, ByteView data,
                                        const std::string& digestType) {
    const std::size_t half = signature.size() / 2;
    if (half == 0) return false;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(signature.data(), static_cast<int>(half), nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + half, static_cast<int>(half), nullptr);
    // After a successful set0 the ECDSA_SIG owns r and s. Until then they are freed separately
    // here.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(sig);
        return false;
    }
    // The first call only measures the encoding; the second writes it and must report the same
    // length.
    const int length = i2d_ECDSA_SIG(sig, nullptr);
    Bytes der(length > 0 ? static_cast<std::size_t>(length) : 0);
    unsigned char* p = der.data();
    const bool encoded = length > 0 && i2d_ECDSA_SIG(sig, &p) == length;
    ECDSA_SIG_free(sig);
    return encoded && verifySignature(data, der, publicKey, digestType);
}

// Applies the raw RSA public-key operation with no padding removed and returns the recovered
// block. A null or non-RSA key, or a failed operation, throws with the OpenSSL error text.
Bytes OpenSSLUtils::decryptRSASignature(ByteView signature, EVP_PKEY* pubKey) {
    using K = OpenSSLError::Case;
    EVP_PKEY_CTX* ctx =
        pubKey && EVP_PKEY_get_base_id(pubKey) == EVP_PKEY_RSA ? EVP_PKEY_CTX_new(pubKey, nullptr) : nullptr;
    Bytes out(pubKey ? static_cast<std::size_t>(std::max(EVP_PKEY_get_size(pubKey), 0)) : 0);
    std::size_t length = out.size();
    const bool ok =
        ctx && EVP_PKEY_verify_recover_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
        EVP_PKEY_verify_recover(ctx, out.data(), &length, signature.data(), signature.size()) == 1 &&
        length > 0;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        throw OpenSSLError(K::UnableToDecryptRSASignature,
                           "RSA_public_decrypt failed - " + getOpenSSLError());
    // The raw operation yields the whole message block, as many bytes as the modulus.
    if (length < out.size()) {
        // Right-align a shorter result into a block of the modulus size.
        Bytes block(out.size() - length, 0);
        block.insert(block.end(), out.begin(), out.begin() + static_cast<long>(length));
        out = std::move(block);
    }
    return out;
}

// Parses DER SubjectPublicKeyInfo of any key type. Empty or unparsable input returns a wrapper
// holding a null pointer instead of throwing.
EvpPkey OpenSSLUtils::readPublicKey(ByteView data) {
    const unsigned char* p = data.data();
    EVP_PKEY* key = data.empty() ? nullptr : d2i_PUBKEY(nullptr, &p, static_cast<long>(data.size()));
    ERR_clear_error();
    return EvpPkey(key);
}

// Reads DER SubjectPublicKeyInfo and throws unless it parses to an EC key. A parsed key of another
// type is freed before the throw.
EvpPkey OpenSSLUtils::readECPublicKey(ByteView data) {
    using K = OpenSSLError::Case;
    Bio bio = memoryBio(data);
    if (!bio) throw OpenSSLError(K::UnableToReadECPublicKey, "Unable to allocate output buffer");
    EVP_PKEY* key = d2i_PUBKEY_bio(bio.get(), nullptr);
    ERR_clear_error();
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) {
        EVP_PKEY_free(key);
        throw OpenSSLError(K::UnableToReadECPublicKey, "Failed to load");
    }
    return EvpPkey(key);
}

// Same as readECPublicKey but requires an RSA key.
EvpPkey OpenSSLUtils::readRSAPublicKey(ByteView data) {
    using K = OpenSSLError::Case;
    Bio bio = memoryBio(data);
    if (!bio) throw OpenSSLError(K::UnableToReadECPublicKey, "Unable to allocate output buffer");
    EVP_PKEY* key = d2i_PUBKEY_bio(bio.get(), nullptr);
    ERR_clear_error();
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        throw OpenSSLError(K::UnableToReadECPublicKey, "Failed to load");
    }
    return EvpPkey(key);
}

// Renders data as OpenSSL's indented ASN.1 text dump, with indentation starting at 0 and no hex
// dump of primitive values. A parse failure is logged and thrown together with the OpenSSL error
// text.
std::string OpenSSLUtils::ASN1Parse(ByteView data) {
    using K = OpenSSLError::Case;
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio) throw OpenSSLError(K::UnableToParseASN1, "Unable to allocate output buffer");
    if (ASN1_parse_dump(bio.get(), data.data(), static_cast<long>(data.size()), 0, 0) == 0) {
        const std::string detail = "Failed to parse ASN1 Data - " + getOpenSSLError();
        Log::debug([&] { return detail; });
        throw OpenSSLError(K::UnableToParseASN1, detail);
    }
    return bioToString(bio.get());
}

}  // namespace kyrel::nfc
