// Active authentication of NFCPassportModel: the chip's signature of a random
// challenge, verified with the DG15 key (RSA with ISO/IEC 9796-2 message
// recovery, or plain ECDSA).

#include <algorithm>
#include <cctype>

#include "kyrel/chip/Log.h"
#include "kyrel/chip/OpenSSLUtils.h"
#include "kyrel/lds/DataGroup15.h"
#include "kyrel/lds/NFCPassportModel.h"

namespace kyrel::nfc {

namespace {

// ISO/IEC 10118-3 hash identifiers that may precede the 0xCC trailer.
struct HashIdentifier {
    std::uint8_t id;
    const char* digest;
    std::size_t length;
};
constexpr HashIdentifier kHashIdentifiers[] = {
    {0x31, "RIPEMD160", 20}, {0x33, "SHA1", 20},   {0x34, "SHA256", 32},
    {0x35, "SHA512", 64},    {0x36, "SHA384", 48}, {0x38, "SHA224", 28},
};

// ISO/IEC 9796-2 scheme 1 header byte of a partial-recovery signature.
constexpr std::uint8_t kPartialRecoveryHeader = 0x6A;

}  // namespace

void NFCPassportModel::verifyActiveAuthentication(ByteView challenge, ByteView signature) {
    activeAuthenticationChallenge_.assign(challenge.begin(), challenge.end());
    activeAuthenticationSignature_.assign(signature.begin(), signature.end());
    // The challenge and the answer are not logged.
    Log::verbose([&] { return std::string("Active Authentication"); });
    activeAuthenticationPassed_ = false;

    auto dg15 = group<DataGroup15>(DataGroupId::DG15);
    if (!dg15) return;
    if (dg15->rsaPublicKey()) {
        verifyActiveAuthenticationRSA(dg15->rsaPublicKey());
    } else if (dg15->ecdsaPublicKey()) {
        verifyActiveAuthenticationEC(dg15->ecdsaPublicKey());
    }
}

void NFCPassportModel::verifyActiveAuthenticationRSA(EVP_PKEY* key) {
    Bytes block;
    try {
        block = OpenSSLUtils::decryptRSASignature(activeAuthenticationSignature_, key);
    } catch (const OpenSSLError& e) {
        Log::error(
            [&] { return "Error verifying Active Authentication RSA signature - " + std::string(e.what()); });
        return;
    }
    auto unidentified = [] {
        Log::error([&] {
            return std::string("Error identifying Active Authentication RSA message digest hash algorithm");
        });
    };
    if (block.empty()) return unidentified();

    const char* digest = nullptr;
    std::size_t digestLength = 0;
    std::uint8_t trailer = block.back();
    block.pop_back();
    if (trailer == 0xBC) {
        digest = "SHA1";
        digestLength = 20;
    } else if (trailer == 0xCC) {
        if (block.empty()) return unidentified();
        std::uint8_t id = block.back();
        block.pop_back();
        for (const auto& known : kHashIdentifiers) {
            if (known.id == id) {
                digest = known.digest;
                digestLength = known.length;
            }
        }
    }
    if (!digest) return unidentified();

    std::size_t n = block.size();
    if (n < digestLength + 1) {
        Log::error([&] {
            return std::string(
                "Error verifying Active Authentication RSA signature - message block too short");
        });
        return;
    }
    if (block[0] != kPartialRecoveryHeader) {
        Log::error([&] {
            return std::string("Error verifying Active Authentication RSA signature - unexpected header");
        });
        return;
    }
    Bytes message(block.begin() + 1, block.begin() + static_cast<std::ptrdiff_t>(n - digestLength));
    Bytes expected(block.end() - static_cast<std::ptrdiff_t>(digestLength), block.end());
    message.insert(message.end(), activeAuthenticationChallenge_.begin(),
                   activeAuthenticationChallenge_.end());
    auto computed = OpenSSLUtils::digest(digest, message);
    if (!computed) {
        Log::error([&] {
            return std::string("Error verifying Active Authentication RSA signature - digest unavailable");
        });
        return;
    }
    if (*computed == expected) {
        activeAuthenticationPassed_ = true;
        Log::debug([&] { return std::string("Active Authentication (RSA) successful"); });
    } else {
        Log::error([&] {
            return std::string("Error verifying Active Authentication RSA signature - Hash doesn't match");
        });
    }
}

void NFCPassportModel::verifyActiveAuthenticationEC(EVP_PKEY* key) {
    // The digest named by DG14's ActiveAuthenticationInfo; without one, the
    // digest that matches the key's curve size.
    std::string digest;
    if (auto algorithm = activeAuthenticationAlgorithmFromDG14()) {
        std::string name(*algorithm);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (name.find("ripemd160") != std::string::npos)
            digest = "RIPEMD160";
        else if (name.find("sha1") != std::string::npos)
            digest = "SHA1";
        else if (name.find("sha224") != std::string::npos)
            digest = "SHA224";
        else if (name.find("sha256") != std::string::npos)
            digest = "SHA256";
        else if (name.find("sha384") != std::string::npos)
            digest = "SHA384";
        else if (name.find("sha512") != std::string::npos)
            digest = "SHA512";
    }
    int bits = OpenSSLUtils::ecOrderBits(key);
    if (digest.empty())
        digest = bits <= 224 ? "SHA224" : bits <= 256 ? "SHA256" : bits <= 384 ? "SHA384" : "SHA512";

    // r and s each take the length of the curve's order.
    std::size_t orderLength = static_cast<std::size_t>(bits + 7) / 8;
    bool ok = activeAuthenticationSignature_.size() == 2 * orderLength &&
              OpenSSLUtils::verifyECDSASignature(key, activeAuthenticationSignature_,
                                                 activeAuthenticationChallenge_, digest);
    if (ok) {
        activeAuthenticationPassed_ = true;
        Log::debug([&] { return std::string("Active Authentication (ECDSA) successful"); });
    } else {
        Log::error([&] { return std::string("Error verifying Active Authentication ECDSA signature"); });
    }
}

}  // namespace kyrel::nfc
