#include "kyrel/chip/OpenSSLUtils.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include "kyrel/chip/Log.h"

namespace kyrel::nfc {
namespace {
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
}  // namespace

Bytes OpenSSLUtils::generateAESCMAC(ByteView key, ByteView message) {
    const char* cipher = key.size() == 16   ? "AES-128-CBC"
                         : key.size() == 24 ? "AES-192-CBC"
                         : key.size() == 32 ? "AES-256-CBC"
                                            : nullptr;
    if (!cipher) {
        Log::verbose([] { return std::string("aesMac - mac - "); });
        return {};
    }
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, const_cast<char*>(cipher), 0),
        OSSL_PARAM_construct_end()};
    Bytes out(16);
    std::size_t length = 0;
    const bool ok = ctx && EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
                    EVP_MAC_update(ctx, message.data(), message.size()) == 1 &&
                    EVP_MAC_final(ctx, out.data(), &length, out.size()) == 1;
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    // The MAC is key-derived material: only its label is logged.
    Log::verbose([] { return std::string("aesMac - mac - "); });
    if (!ok) return {};
    out.resize(length);
    return out;
}

Bytes OpenSSLUtils::asn1EncodeOID(std::string_view oidText) {
    const std::string oid(oidText);
    if (oid.empty()) return {};
    ASN1_OBJECT* object = OBJ_txt2obj(oid.c_str(), 1);
    if (!object) {
        ERR_clear_error();
        return {};
    }
    const int length = i2d_ASN1_OBJECT(object, nullptr);
    Bytes out;
    if (length > 0) {
        out.resize(static_cast<std::size_t>(length));
        unsigned char* p = out.data();
        if (i2d_ASN1_OBJECT(object, &p) != length) out.clear();
    }
    ASN1_OBJECT_free(object);
    return out;
}

std::string OpenSSLUtils::bioToString(BIO* bio) {
    if (!bio) return {};
    const long pending = BIO_ctrl(bio, BIO_CTRL_PENDING, 0, nullptr);
    if (pending <= 0) return {};
    std::string buffer(static_cast<std::size_t>(pending), '\0');
    const int read = BIO_read(bio, buffer.data(), static_cast<int>(pending));
    buffer.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    const auto nul = buffer.find('\0');
    if (nul != std::string::npos) buffer.resize(nul);
    return buffer;
}

std::string OpenSSLUtils::getOpenSSLError() {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio) return "Unknown";
    ERR_print_errors(bio.get());
    return bioToString(bio.get());
}

Bytes oidToBytes(std::string_view oid, bool replaceTag) {
    Bytes encoded = OpenSSLUtils::asn1EncodeOID(oid);
    if (replaceTag && !encoded.empty()) encoded[0] = 0x80;
    return encoded;
}

}  // namespace kyrel::nfc
