#include "kyrel/chip/BlockCiphers.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>

#include <algorithm>
#include <string>

#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/chip/CryptoOpenSSL.h"
#include "kyrel/chip/Log.h"
#include "kyrel/chip/OpenSSLUtils.h"
#include "kyrel/chip/SecureMessagingSessionKeyGenerator.h"
#include "kyrel/chip/Utils.h"

namespace kyrel::nfc {
namespace {

Bytes hex(std::string_view h) {
    return *fromHex(h);
}
Bytes cat(Bytes a, ByteView b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes first(std::size_t n, const Bytes& b) {
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}
// DES ignores the low bit of each key byte (parity); published keys often have it adjusted.
Bytes withoutParity(Bytes key) {
    for (auto& b : key) b &= 0xFE;
    return key;
}

TEST(AESCMAC, Rfc4493Vectors) {
    const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes m =
        hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52ef"
            "f69f2445df4f9b17"
            "ad2b417be66c3710");
    EXPECT_EQ(OpenSSLUtils::generateAESCMAC(key, Bytes{}), hex("bb1d6929e95937287fa37d129b756746"));
    EXPECT_EQ(OpenSSLUtils::generateAESCMAC(key, ByteView(m).subspan(0, 16)),
              hex("070a16b46b4d4144f79bdd9dd04a287c"));
    EXPECT_EQ(OpenSSLUtils::generateAESCMAC(key, ByteView(m).subspan(0, 40)),
              hex("dfa66747de9ae63030ca32611497c827"));
    EXPECT_EQ(OpenSSLUtils::generateAESCMAC(key, m), hex("51f0bebf7e3b9d92fc49741779363cfe"));
    EXPECT_EQ(mac(SecureMessagingSupportedAlgorithms::AES, key, m), aesMAC(key, m));
    EXPECT_TRUE(OpenSSLUtils::generateAESCMAC(Bytes(20, 1), m).empty());
}

TEST(AESCMAC, TheSessionMacLeavesNoneOfItsCbcOutputsInItsScratch) {
    // The session's MAC runs in place over an input buffer the session keeps for its next APDU.
    // Its CBC outputs, the full tag among them, are known to no one but the key's holders (half
    // the tag goes on the wire at most), so none may stay behind there.
    const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    for (std::size_t blocks : {1u, 2u, 5u}) {
        SCOPED_TRACE(std::to_string(blocks) + " blocks");
        Bytes message(16 * blocks);
        for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(7 * i + 1);
        const Bytes tag = openssl::aesCmac(key, message);
        // What one CBC pass over the message writes: the chain over all blocks but the last, then the tag.
        int status = 0;
        Bytes outputs = openssl::crypt(openssl::BlockCipher::AES, openssl::CipherMode::CBC, true, key,
                                       Bytes(16, 0), ByteView(message).first(message.size() - 16), status);
        ASSERT_EQ(status, openssl::kCryptSuccess);
        outputs = cat(outputs, tag);

        openssl::SessionCiphers ciphers(openssl::BlockCipher::AES, Bytes(16, 0x11), key);
        // Twice on one session: the second MAC starts from a zero IV again, as the first did.
        for (int round = 0; round < 2; ++round) {
            Bytes scratch = message;
            std::uint8_t out[8];
            ASSERT_TRUE(ciphers.mac(scratch, out));
            EXPECT_EQ(Bytes(out, out + 8), first(8, tag));
            for (std::size_t s = 0; s < scratch.size(); s += 16)
                for (std::size_t o = 0; o < outputs.size(); o += 16)
                    EXPECT_FALSE(
                        std::equal(scratch.begin() + s, scratch.begin() + s + 16, outputs.begin() + o))
                        << "round " << round << ": output block " << o / 16 << " left at block " << s / 16;
        }
    }
}

TEST(AESCMAC, ASessionMacThatFailsLeavesNoCbcOutputAndNoStaleChain) {
    // A cipher step that fails mid-MAC (after writing its outputs) or the reset of the chain after
    // it: the scratch is wiped on that path too, and a later MAC starts from the zero IV, or,
    // where the chain could not be set back, the session gives no MAC any more: a MAC chained on
    // from the last pass's full tag would be wrong.
    const struct {
        const char* name;
        int passing;  // steps of the MAC that go through: its CBC run, then the reset of its chain
        int failing;
        bool macked;
        bool laterMacs;
    } cases[] = {
        {"the CBC run fails", 0, 1, false, true},
        {"the CBC run and the reset fail", 0, 2, false, false},
        {"the reset fails", 1, 1, true, false},
    };
    const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    Bytes message(32);
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(7 * i + 1);
    const Bytes tag = openssl::aesCmac(key, message);
    int status = 0;
    const Bytes outputs = cat(openssl::crypt(openssl::BlockCipher::AES, openssl::CipherMode::CBC, true, key,
                                             Bytes(16, 0), ByteView(message).first(16), status),
                              tag);
    ASSERT_EQ(status, openssl::kCryptSuccess);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openssl::SessionCiphers ciphers(openssl::BlockCipher::AES, Bytes(16, 0x11), key);
        Bytes scratch = message;
        std::uint8_t out[8];
        openssl::failCipherStepsForTests(c.passing, c.failing);
        EXPECT_EQ(ciphers.mac(scratch, out), c.macked);
        openssl::failCipherStepsForTests(0, 0);
        if (c.macked) EXPECT_EQ(Bytes(out, out + 8), first(8, tag));
        for (std::size_t s = 0; s < scratch.size(); s += 16)
            for (std::size_t o = 0; o < outputs.size(); o += 16)
                EXPECT_FALSE(std::equal(scratch.begin() + s, scratch.begin() + s + 16, outputs.begin() + o))
                    << "output block " << o / 16 << " left at block " << s / 16;
        for (int round = 0; round < 2; ++round) {
            scratch = message;
            EXPECT_EQ(ciphers.mac(scratch, out), c.laterMacs) << "later MAC " << round;
            if (c.laterMacs) EXPECT_EQ(Bytes(out, out + 8), first(8, tag)) << "later MAC " << round;
        }
    }
}

TEST(RetailMAC, IcaoBacExampleAndProperties) {
    // MUTUAL AUTHENTICATE of the ICAO 9303-11 worked example: M.IFD over E.IFD under Kmac.
    const Bytes kmac = hex("7962D9ECE03D1ACD4C76089DCE131543");
    const Bytes eifd = hex("72C29C2371CC9BDB65B779B8E8D37B29ECC154AA56A8799FAE2F498F76ED92F2");
    EXPECT_EQ(desMAC(kmac, pad(eifd, 8)), hex("5F1448EEA8AD90A7"));
    EXPECT_EQ(mac(SecureMessagingSupportedAlgorithms::DES, kmac, pad(eifd, 8)), hex("5F1448EEA8AD90A7"));

    const Bytes ka = hex("0123456789abcdef");
    const Bytes msg = hex("4e6f77206973207468652074696d6520");
    // With Ka = Kb the final decrypt and encrypt cancel: the CBC-MAC under Ka.
    Bytes cbc = DESEncrypt(ka, msg, Bytes(8, 0), kDESOptionCBC);
    EXPECT_EQ(desMAC(cat(ka, ka), msg), Bytes(cbc.end() - 8, cbc.end()));
    // A 24-byte K1 K2 K1 key equals K1 K2.
    const Bytes k16 = cat(ka, hex("fedcba9876543210"));
    EXPECT_EQ(desMAC(cat(k16, ka), msg), desMAC(k16, msg));
    EXPECT_TRUE(desMAC(Bytes(8, 1), msg).empty());
}

TEST(RetailMAC, OnlyAPaddedMessageHasAMac) {
    // Padding is the caller's. A MAC over the whole blocks alone would vouch for none of the
    // bytes after them, and every message under a block would share the MAC of no block.
    const Bytes key = hex("0123456789abcdeffedcba9876543210");
    const struct {
        const char* name;
        std::size_t length;
        bool padded;
    } cases[] = {
        {"empty", 0, false},      {"one byte", 1, false},        {"seven bytes", 7, false},
        {"one block", 8, true},   {"a block and one", 9, false}, {"a block and seven", 15, false},
        {"two blocks", 16, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes message(c.length);
        for (std::size_t i = 0; i < c.length; ++i) message[i] = static_cast<std::uint8_t>(0x41 + i);
        if (c.padded) {
            const Bytes tag = desMAC(key, message);
            EXPECT_EQ(tag.size(), 8u);
            EXPECT_EQ(openssl::retailMac(key, message), tag);
            EXPECT_EQ(mac(SecureMessagingSupportedAlgorithms::DES, key, message), tag);
            continue;
        }
        EXPECT_TRUE(openssl::retailMac(key, message).empty());
        try {
            desMAC(key, message);
            ADD_FAILURE() << "a MAC over unpadded input";
        } catch (const ChipReaderError& e) {
            EXPECT_EQ(e.errorCase(), ChipReaderError::Case::InvalidDataPassed);
        }
    }
}

TEST(BlockCiphers, DesAnd3DesAgree) {
    // FIPS 81 single-DES vector.
    EXPECT_EQ(DESEncrypt(hex("0123456789abcdef"), hex("4e6f772069732074"), Bytes(8, 0), kDESOptionECB),
              hex("3fa40e8a984d4815"));
    const Bytes k1 = hex("0123456789abcdef"), k2 = hex("23456789abcdef01");
    const Bytes msg = Bytes(24, 0x42), iv = hex("1122334455667788");
    EXPECT_EQ(tripleDESEncrypt(cat(k1, k2), msg, iv), tripleDESEncrypt(cat(cat(k1, k2), k1), msg, iv));
    EXPECT_EQ(tripleDESEncrypt(cat(cat(k1, k1), k1), msg, iv), DESEncrypt(k1, msg, iv, kDESOptionCBC));
    EXPECT_EQ(tripleDESDecrypt(cat(k1, k2), tripleDESEncrypt(cat(k1, k2), msg, iv), iv), msg);
    EXPECT_EQ(DESDecrypt(k1, DESEncrypt(k1, msg, iv, kDESOptionCBC), iv, kDESOptionCBC), msg);
}

TEST(BlockCiphers, AesRoundTripsAndEcb) {
    const Bytes msg(48, 0x33), iv(16, 0x07);
    for (std::size_t keyLength : {16u, 24u, 32u}) {
        const Bytes key(keyLength, 0x5C);
        EXPECT_EQ(AESDecrypt(key, AESEncrypt(key, msg, iv), iv), msg) << keyLength;
        EXPECT_EQ(AESECBEncrypt(key, ByteView(msg).subspan(0, 16)),
                  AESEncrypt(key, ByteView(msg).subspan(0, 16), Bytes(16, 0)));
    }
}

TEST(BlockCiphers, RefusalsAreLoggedAndEmpty) {
    testing::LogCapture capture;
    Log::setLogLevel(LogLevel::error);
    EXPECT_TRUE(tripleDESEncrypt(Bytes(16, 1), Bytes(12, 0), Bytes(8, 0)).empty());
    EXPECT_TRUE(AESEncrypt(Bytes(16, 1), Bytes(20, 0), Bytes(16, 0)).empty());
    EXPECT_TRUE(AESEncrypt(Bytes(20, 1), Bytes(16, 0), Bytes(16, 0)).empty());
    EXPECT_TRUE(tripleDESEncrypt(Bytes(10, 1), Bytes(8, 0), Bytes(8, 0)).empty());
    EXPECT_TRUE(AESEncrypt(Bytes(16, 1), Bytes(16, 0), Bytes(4, 0)).empty());
    Log::setLogLevel(LogLevel::info);
    EXPECT_EQ(capture.lines().size(), 5u);
    EXPECT_TRUE(capture.contains("Error: -"));
    EXPECT_TRUE(capture.contains("AES Encrypt Error: -"));
}

TEST(SessionKeys, IcaoBacDocumentKeysAndRules) {
    SecureMessagingSessionKeyGenerator gen;
    const Bytes kseed = hex("239AB9CB282DAF66231DC5A4DF6BFBAE");
    Bytes kenc = gen.deriveKey(kseed, "DESede", 128, std::nullopt, SMSMode::ENC);
    Bytes kmac = gen.deriveKey(kseed, "DESede", 128, std::nullopt, SMSMode::MAC);
    ASSERT_EQ(kenc.size(), 24u);
    EXPECT_EQ(withoutParity(Bytes(kenc.begin(), kenc.begin() + 16)),
              withoutParity(hex("AB94FCEDF2664EDFB9B291F85D7F77F2")));
    EXPECT_EQ(withoutParity(Bytes(kmac.begin(), kmac.begin() + 16)),
              withoutParity(hex("7962D9ECE03D1ACD4C76089DCE131543")));
    EXPECT_EQ(Bytes(kenc.begin() + 16, kenc.end()), Bytes(kenc.begin(), kenc.begin() + 8));
    EXPECT_EQ(gen.deriveKey(kseed, "DESede", 112, std::nullopt, SMSMode::ENC), kenc);

    const Bytes counter3 = hex("00000003");
    EXPECT_EQ(gen.deriveKey(kseed, "AES-128", 128, std::nullopt, SMSMode::PACE),
              first(16, calcSHA1Hash(cat(kseed, counter3))));
    EXPECT_EQ(gen.deriveKey(kseed, "AES-256", 256, std::nullopt, SMSMode::ENC),
              calcSHA256Hash(cat(kseed, hex("00000001"))));
    Bytes aes192 = gen.deriveKey(kseed, "AES", 192, std::nullopt, SMSMode::MAC);
    EXPECT_EQ(aes192, first(24, calcSHA256Hash(cat(kseed, hex("00000002")))));
    const Bytes nonce = hex("0102");
    EXPECT_EQ(gen.deriveKey(kseed, "AES", 128, nonce, SMSMode::ENC),
              first(16, calcSHA1Hash(cat(cat(kseed, nonce), hex("00000001")))));
    EXPECT_EQ(gen.deriveKey(kseed, "AES", 128, Bytes{}, SMSMode::ENC),
              gen.deriveKey(kseed, "AES", 128, std::nullopt, SMSMode::ENC));

    const std::tuple<const char*, int, const char*> failures[] = {
        {"DESede", 192, "Invalid data passed - Can only use DESede with 128-but key length"},
        {"AES-128", 100,
         "Invalid data passed - Can only use AES with 128-bit, 192-bit key or 256-bit length"},
        {"AES-128", 256,
         "Invalid data passed - Can only use AES with 128-bit, 192-bit key or 256-bit length"},
        {"AES", 100, "Invalid data passed - Unsupported cipher algorithm or key length"},
        {"aes-128", 128, "Invalid data passed - Unsupported cipher algorithm or key length"},
        {"3DES", 128, "Invalid data passed - Unsupported cipher algorithm or key length"},
    };
    for (const auto& [name, bits, text] : failures) {
        try {
            gen.deriveKey(kseed, name, bits, std::nullopt, SMSMode::ENC);
            ADD_FAILURE() << name << " " << bits;
        } catch (const ChipReaderError& e) {
            EXPECT_EQ(e.value(), text);
        }
    }
    EXPECT_THROW(gen.getHash("sha224", {kseed}), ChipReaderError);
}

TEST(OpenSSLUtils, ObjectIdentifiersAndText) {
    EXPECT_EQ(OpenSSLUtils::asn1EncodeOID("0.4.0.127.0.7.2.2.3.2.4"), hex("060a04007f00070202030204"));
    EXPECT_TRUE(OpenSSLUtils::asn1EncodeOID("").empty());
    EXPECT_TRUE(OpenSSLUtils::asn1EncodeOID("sha256").empty());
    EXPECT_EQ(oidToBytes("0.4.0.127.0.7.2.2.4.2.2", false), hex("060a04007f00070202040202"));
    EXPECT_EQ(oidToBytes("0.4.0.127.0.7.2.2.4.2.2", true), hex("800a04007f00070202040202"));
    EXPECT_TRUE(oidToBytes("nonsense", true).empty());
    EXPECT_EQ(OpenSSLUtils::getOpenSSLError(), "");

    BIO* bio = BIO_new(BIO_s_mem());
    const char text[] = {'a', 'b', '\0', 'c'};
    BIO_write(bio, text, 4);
    EXPECT_EQ(OpenSSLUtils::bioToString(bio), "ab");
    BIO_write(bio, "\xff", 1);
    EXPECT_EQ(OpenSSLUtils::bioToString(bio), "\xEF\xBF\xBD");
    BIO_free(bio);
}

}  // namespace
}  // namespace kyrel::nfc
