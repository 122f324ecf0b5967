#pragma once
// Stateless OpenSSL helpers of the chip protocols: AES-CMAC, OID encoding and
// OpenSSL text. (Key agreement for PACE and chip authentication joins here.)

#include <openssl/types.h>

#include <string>
#include <string_view>

#include "kyrel/base/Bytes.h"

namespace kyrel::nfc {

class OpenSSLUtils {
  public:
    OpenSSLUtils() = delete;

    /// The 16-byte AES-CMAC of `message`; empty for a key that is not 16, 24 or 32 bytes.
    static Bytes generateAESCMAC(ByteView key, ByteView message);
    /// DER encoding (06, length, content) of a dotted-decimal OID; empty when it does not encode.
    static Bytes asn1EncodeOID(std::string_view oid);
    /// Every byte pending in a memory BIO, as UTF-8 text up to the first NUL
    /// (invalid sequences become U+FFFD).
    static std::string bioToString(BIO* bio);
    /// The calling thread's OpenSSL error queue as text (emptying it), or "Unknown" when no BIO can be made.
    static std::string getOpenSSLError();
};

/// `asn1EncodeOID` of the text; with `replaceTag` the first byte becomes 80
/// (the tag of the cryptographic mechanism reference of MSE:Set AT).
Bytes oidToBytes(std::string_view oid, bool replaceTag);

}  // namespace kyrel::nfc
