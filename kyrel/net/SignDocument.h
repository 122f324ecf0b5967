#pragma once
// The "Signature" header: an HMAC keyed with the shared secret over
// secret "-" METHOD "-" path "-" body, in standard Base64.

#include <string>
#include <string_view>

#include "kyrel/base/Bytes.h"

namespace kyrel {

class SignDocument {
  public:
    enum class HMACAlgo { MD5, SHA1, SHA224, SHA256, SHA384, SHA512 };

    /// Signs the exact body bytes that are sent. The body is streamed into the
    /// HMAC, so a large upload is never copied for signing.
    static std::string generateHMACSignature(std::string_view SharedSecret, std::string_view RequestMethod,
                                             std::string_view RequestPath, ByteView RequestBody,
                                             HMACAlgo algorithm = HMACAlgo::SHA256);

    static std::string generateHMACSignature(std::string_view SharedSecret, std::string_view RequestMethod,
                                             std::string_view RequestPath, std::string_view RequestBody,
                                             HMACAlgo algorithm = HMACAlgo::SHA256) {
        return generateHMACSignature(SharedSecret, RequestMethod, RequestPath, asBytes(RequestBody),
                                     algorithm);
    }

    /// Raw signature length of each algorithm, in bytes.
    static std::size_t length(HMACAlgo algorithm);
};

}  // namespace kyrel
