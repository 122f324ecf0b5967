#pragma once

#include <optional>

#include <openssl/types.h>

#include "kyrel/base/Bytes.h"

namespace kyrel::simchip {

enum class AaDigest { SHA1, SHA224, SHA256, SHA384, SHA512 };

/// The OpenSSL digest of a hash choice.
const EVP_MD* evpDigest(AaDigest digest);

// The chip's answer to INTERNAL AUTHENTICATE: the challenge signed with the
// active-authentication private key.
//  - RSA: ISO/IEC 9796-2 scheme 1 with partial message recovery. The block is
//    6A || M1 || H(M1 || challenge) || trailer, where the trailer is BC for
//    SHA-1 and the hash identifier followed by CC otherwise; M1 is random.
//  - EC: plain ECDSA (r || s, each as long as the curve's order). Without a
//    given digest the digest follows the curve's size.
Bytes internalAuthenticate(EVP_PKEY* privateKey, ByteView challenge,
                           std::optional<AaDigest> digest = std::nullopt);

Bytes signRsaIso9796(EVP_PKEY* privateKey, ByteView challenge, AaDigest digest);
Bytes signEcdsaPlain(EVP_PKEY* privateKey, ByteView challenge, std::optional<AaDigest> digest);

}  // namespace kyrel::simchip
