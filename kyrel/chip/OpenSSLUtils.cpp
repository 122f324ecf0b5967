/*
 * Thin wrappers over CryptoOpenSSL for AES-CMAC, OID encoding and dotted names, and reading
 * OpenSSL output as text. bioToString reads what a BIO holds, cuts it at the first NUL and
 * replaces each invalid UTF-8 sequence, so the result is always valid UTF-8.
 */
#include "kyrel/chip/OpenSSLUtils.h"

#include <openssl/bio.h>

#include <vector>

#include "kyrel/chip/CryptoOpenSSL.h"
#include "kyrel/chip/Log.h"

namespace kyrel::nfc {

Bytes OpenSSLUtils::generateAESCMAC(ByteView key, ByteView message) {
    Bytes mac = openssl::aesCmac(key, message);
    // The MAC itself is never written to the log.
    Log::verbose([] { return std::string("aesMac - mac - "); });
    return mac;
}

Bytes OpenSSLUtils::asn1EncodeOID(std::string_view oid) {
    return openssl::encodeObjectIdentifier(oid);
}

std::string OpenSSLUtils::dottedOID(const std::string& nameOrOid) {
    // Empty text and text starting with a digit are taken as already dotted and returned
    // unchanged; only names go to OpenSSL.
    if (nameOrOid.empty() || (nameOrOid[0] >= '0' && nameOrOid[0] <= '9')) return nameOrOid;
    return openssl::dottedObjectIdentifier(nameOrOid);
}

namespace {
// Replaces each invalid UTF-8 sequence by U+FFFD.
std::string sanitizeUtf8(const std::string& in) {
    std::string out;
    std::size_t i = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    while (i < n) {
        unsigned char c = s[i];
        // len stays 0 for a continuation byte or a lead byte of F8 and above, so such a byte is
        // replaced.
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            len = 1;
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        }
        // A sequence cut off by the end of the text fails here.
        bool ok = len > 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (ok) {
            // The smallest code point for each length rejects overlong forms: C0 80 decodes to 0,
            // below 0x80. Values above U+10FFFF and surrogates are refused too.
            static const std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
        }
        if (ok) {
            out.append(in, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is consumed, so the bytes after it are scanned again as starts: E2 28
            // A1 gives U+FFFD, '(', U+FFFD.
            i += 1;
        }
    }
    return out;
}
}  // namespace

std::string OpenSSLUtils::bioToString(BIO* bio) {
    if (!bio) return {};
    const long pending = BIO_ctrl(bio, BIO_CTRL_PENDING, 0, nullptr);
    // A null BIO, or one with nothing pending, gives empty text.
    if (pending <= 0) return {};
    std::vector<char> buffer(static_cast<std::size_t>(pending) + 1, 0);
    const int read = BIO_read(bio, buffer.data(), static_cast<int>(pending));
    std::string raw(buffer.data(), read > 0 ? static_cast<std::size_t>(read) : 0);
    const auto nul = raw.find('\0');
    // Anything after an embedded NUL is dropped.
    if (nul != std::string::npos) raw.resize(nul);
    return sanitizeUtf8(raw);
}

std::string OpenSSLUtils::getOpenSSLError() {
    return openssl::takeErrorQueueText();
}

Bytes oidToBytes(std::string_view oid, bool replaceTag) {
    Bytes encoded = OpenSSLUtils::asn1EncodeOID(oid);
    // The tag byte 06 becomes 0x80; the length and content bytes stay as encoded.
    if (replaceTag && !encoded.empty()) encoded[0] = 0x80;
    return encoded;
}

}  // namespace kyrel::nfc
