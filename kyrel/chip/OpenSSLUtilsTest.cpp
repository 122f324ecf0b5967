/*
 * Checks OpenSSLUtils key agreement, CMAC and OID helpers against fixed vectors and against
 * OpenSSL itself. The two PACE generic-mapping runs chain the same calls in order: key pair from a
 * known private value, the public value compared, mapping with the chip value and nonce, an
 * ephemeral key on the mapped domain, the chip key decoded against it, and the shared secret
 * compared. Other tests reject bad chip values, check secret and public value lengths, and compare
 * mapped-curve arithmetic with OpenSSL's generic derivation for keys passed as EvpPkey and as
 * AgreementKey. CMAC and OID encoding are checked against published vectors.
 */
#include "kyrel/chip/OpenSSLUtils.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include "kyrel/base/Crypto.h"

namespace kyrel::nfc {
namespace {

// Strips spaces so that long hex vectors can be written in groups.
Bytes H(std::string_view hex) {
    std::string clean;
    for (char c : hex)
        if (c != ' ') clean += c;
    return fromHex(clean).value();
}

// ICAO Doc 9303-11, worked example of PACE with ECDH generic mapping on brainpoolP256r1.
namespace g1 {
// Reader mapping private key, reader and chip mapping public values, the chip nonce, ephemeral
// values and the expected shared secret, taken as given.
const Bytes mapPriv = H("7F4EF07B9EA82FD78AD689B38D0BC78CF21F249D953BC46F4C6E19259C010F99");
const Bytes mapPub =
    H("047ACF3EFC982EC45565A4B155129EFBC74650DCBFA6362D896FC70262E0C2CC5E"
      "544552DCB6725218799115B55C9BAA6D9F6BC3A9618E70C25AF71777A9C4922D");
const Bytes chipMapPub =
    H("04824FBA91C9CBE26BEF53A0EBE7342A3BF178CEA9F45DE0B70AA601651FBA3F57"
      "30D8C879AAA9C9F73991E61B58F4D52EB87A0A0C709A49DC63719363CCD13C54");
const Bytes mappedG =
    H("048CED63C91426D4F0EB1435E7CB1D74A46723A0AF21C89634F65A9AE87A9265E2"
      "8C879506743F8611AC33645C5B985C80B5F09A0B83407C1B6A4D857AE76FE522");
const Bytes ephPriv = H("A73FB703AC1436A18E0CFA5ABB3F7BEC7A070E7A6788486BEE230C4A22762595");
const Bytes ephPub =
    H("042DB7A64C0355044EC9DF190514C625CBA2CEA48754887122F3A5EF0D5EDD301C"
      "3556F3B3B186DF10B857B58F6A7EB80F20BA5DC7BE1D43D9BF850149FBB36462");
const Bytes chipEphPub =
    H("049E880F842905B8B3181F7AF7CAA9F0EFB743847F44A306D2D28C1D9EC65DF6DB"
      "7764B22277A2EDDC3C265A9F018F9CB852E111B768B326904B59A0193776F094");
const Bytes shared = H("28768D20701247DAE81804C9E780EDE582A9996DB4A315020B2733197DB84925");
const Bytes nonce = H("3F00C4D39D153F2B2A214A078D899B22");
}  // namespace g1

// The same document's worked example with DH generic mapping on the RFC 5114 1024/160 group.
namespace g2 {
// The same roles for the DH example; each DH public value here fills 128 bytes.
const Bytes mapPriv = H("5265030F751F4AD18B08AC565FC7AC952E41618D");
const Bytes mapPub =
    H("23FB3749EA030D2A25B278D2A562047ADE3F01B74F17A15402CB7352CA7D2B3E"
      "B71C343DB13D1DEBCE9A3666DBCFC920B49174A602CB47965CAA73DC702489A4"
      "4D41DB914DE9613DC5E98C94160551C0DF86274B9359BC0490D01B03AD54022D"
      "CB4F57FAD6322497D7A1E28D46710F461AFE710FBBBC5F8BA166F4311975EC6C");
const Bytes chipMapPub =
    H("78879F57225AA8080D52ED0FC890A4B25336F699AA89A2D3A189654AF70729E6"
      "23EA5738B26381E4DA19E004706FACE7B235C2DBF2F38748312F3C98C2DD4882"
      "A41947B324AA1259AC22579DB93F7085655AF30889DBB845D9E6783FE42C9F24"
      "49400306254C8AE8EE9DD812A804C0B66E8CAFC14F84D8258950A91B44126EE6");
const Bytes mappedG =
    H("7C9CBFE98F9FBDDA8D143506FA7D9306F4CB17E3C71707AFF5E1C1A123702496"
      "84D64EE37AF44B8DBD9D45BF6023919CBAA027AB97ACC771666C8E98FF483301"
      "BFA4872DEDE9034EDFACB70814166B7F360676829B826BEA57291B5AD69FBC84"
      "EF1E779032A305803F74341793E869742D401325B37EE8565FFCDEE618342DC5");
const Bytes ephPriv = H("89CCD99B0E8D3B1F11E1296DCA68EC53411CF2CA");
const Bytes ephPub =
    H("907D89E2D425A178AA81AF4A7774EC8E388C115CAE67031E85EECE520BD91155"
      "1B9AE4D04369F29A02626C86FBC6747CC7BC352645B6161A2A42D44EDA80A08F"
      "A8D61B76D3A154AD8A5A51786B0BC07147057871A922212C5F67F43173172236"
      "B7747D1671E6D692A3C7D40A0C3C5CE397545D015C175EB5130551EDBC2EE5D4");
const Bytes chipEphPub =
    H("075693D9AE941877573E634B6E644F8E60AF17A0076B8B123D9201074D36152B"
      "D8B3A213F53820C42ADC79AB5D0AEEC3AEFB91394DA476BD97B9B14D0A65C1FC"
      "71A0E019CB08AF55E1F729005FBA7E3FA5DC41899238A250767A6D46DB974064"
      "386CD456743585F8E5D90CC8B4004B1F6D866C79CE0584E49687FF61BC29AEA1");
const Bytes shared =
    H("6BABC7B3A72BCD7EA385E4C62DB2625BD8613B24149E146A629311C4CA6698E3"
      "8B834B6A9E9CD7184BA8834AFF5043D436950C4C1E7832367C10CB8C314D40E5"
      "990B0DF7013E64B4549E2270923D06F08CFF6BD3E977DDE6ABE4C31D55C0FA2E"
      "465E553E77BDF75E3193D3834FC26E8EB1EE2FA1E4FC97C18C3F6CFFFE2607FD");
const Bytes nonce = H("FA5B7E3E49753A0DB9178B7B9BD898C8");
}  // namespace g2

// Every intermediate value must match the example, so a mistake in mapping shows up at the first
// key derived on the mapped domain.
TEST(OpenSSLUtilsKeyAgreement, EcdhGenericMappingReproducesTheWorkedExample) {
    EvpPkey domain = OpenSSLUtils::ecDomainParameters(NID_brainpoolP256r1);
    ASSERT_TRUE(domain);
    EvpPkey mappingKey = OpenSSLUtils::keyPairFromPrivateKey(domain.get(), g1::mapPriv);
    ASSERT_TRUE(mappingKey);
    EXPECT_EQ(OpenSSLUtils::getPublicKeyData(mappingKey.get()), g1::mapPub);

    // failure is printed only when mapping returns no parameters.
    MappingResult mapped = OpenSSLUtils::mapECDHGeneric(mappingKey.get(), g1::chipMapPub, g1::nonce);
    ASSERT_TRUE(mapped.parameters) << mapped.failure;

    EvpPkey eph = OpenSSLUtils::keyPairFromPrivateKey(mapped.parameters.get(), g1::ephPriv);
    ASSERT_TRUE(eph);
    EXPECT_EQ(OpenSSLUtils::getPublicKeyData(eph.get()), g1::ephPub);  // ephPriv * G~

    // The chip's bytes are read using the domain of the key passed in, here the mapped domain held
    // by eph.
    EvpPkey chip = OpenSSLUtils::decodePublicKeyFromBytes(g1::chipEphPub, eph.get());
    ASSERT_TRUE(chip);
    EXPECT_EQ(OpenSSLUtils::computeSharedSecret(eph.get(), chip.get()), g1::shared);
}

TEST(OpenSSLUtilsKeyAgreement, DhGenericMappingReproducesTheWorkedExample) {
    // Group index 0 selects the 1024-bit group that this example uses.
    EvpPkey domain = OpenSSLUtils::dhDomainParameters(0);
    ASSERT_TRUE(domain);
    EvpPkey mappingKey = OpenSSLUtils::keyPairFromPrivateKey(domain.get(), g2::mapPriv);
    ASSERT_TRUE(mappingKey);
    EXPECT_EQ(OpenSSLUtils::getPublicKeyData(mappingKey.get()), g2::mapPub);

    MappingResult mapped = OpenSSLUtils::mapDHGeneric(mappingKey.get(), g2::chipMapPub, g2::nonce);
    ASSERT_TRUE(mapped.parameters) << mapped.failure;

    EvpPkey eph = OpenSSLUtils::keyPairFromPrivateKey(mapped.parameters.get(), g2::ephPriv);
    ASSERT_TRUE(eph);
    EXPECT_EQ(OpenSSLUtils::getPublicKeyData(eph.get()), g2::ephPub);

    EvpPkey chip = OpenSSLUtils::decodePublicKeyFromBytes(g2::chipEphPub, eph.get());
    ASSERT_TRUE(chip);
    EXPECT_EQ(OpenSSLUtils::computeSharedSecret(eph.get(), chip.get()), g2::shared);
}

}  // namespace
}  // namespace kyrel::nfc

namespace kyrel::nfc {
namespace {

// Mapping and decoding must reject chip values that are not valid points or group elements instead
// of computing with them.
TEST(OpenSSLUtilsKeyAgreement, ChipValuesAreValidated) {
    EvpPkey domain = OpenSSLUtils::ecDomainParameters(NID_brainpoolP256r1);
    EvpPkey mappingKey = OpenSSLUtils::keyPairFromPrivateKey(domain.get(), g1::mapPriv);
    // Flipping the last bit moves the point off the curve while keeping its length and prefix.
    Bytes offCurve = g1::chipMapPub;
    offCurve.back() ^= 0x01;
    Bytes withoutPrefix(g1::chipMapPub.begin() + 1, g1::chipMapPub.end());
    // The AgreementKey overload of decoding must reject the same inputs as the EvpPkey overload.
    const AgreementKey heldDomain(OpenSSLUtils::ecDomainParameters(NID_brainpoolP256r1));
    for (const Bytes& bad : {offCurve, withoutPrefix, Bytes{0x00}, Bytes{}}) {
        EXPECT_FALSE(OpenSSLUtils::decodePublicKeyFromBytes(bad, domain.get()));
        EXPECT_FALSE(OpenSSLUtils::decodePublicKeyFromBytes(bad, heldDomain));
        MappingResult r = OpenSSLUtils::mapECDHGeneric(mappingKey.get(), bad, g1::nonce);
        EXPECT_FALSE(r.parameters);
        // Every rejected chip value gives the same failure text.
        EXPECT_EQ(r.failure,
                  "Failed to compute new shared secret mapping point from mapping key and passport public "
                  "mapping key");
    }

    EvpPkey dh = OpenSSLUtils::dhDomainParameters(0);
    EvpPkey dhMapping = OpenSSLUtils::keyPairFromPrivateKey(dh.get(), g2::mapPriv);
    Bytes one(128, 0), two(128, 0);
    one.back() = 1;
    two.back() = 2;  // in the group but outside the prime-order subgroup
    // 1 is a trivial element, and 128 bytes of 0xFF is at least the 1024-bit prime, so all three
    // must be refused.
    for (const Bytes& bad : {one, two, Bytes(128, 0xFF)}) {
        EXPECT_FALSE(OpenSSLUtils::decodePublicKeyFromBytes(bad, dh.get()));
        EXPECT_FALSE(OpenSSLUtils::mapDHGeneric(dhMapping.get(), bad, g2::nonce).parameters);
    }
}

// A DH secret must always be 128 bytes, left-padded with zeros, so both sides produce the same
// octet string.
TEST(OpenSSLUtilsKeyAgreement, DhSecretIsRightAlignedToTheModulus) {
    // Search deterministic key pairs until a secret has a leading zero byte.
    EvpPkey domain = OpenSSLUtils::dhDomainParameters(0);
    EvpPkey mine = OpenSSLUtils::keyPairFromPrivateKey(domain.get(), Bytes{0x01, 0x23, 0x45});
    bool found = false;
    // Private values 1 to 3999, each as two big-endian bytes. Roughly one secret in 256 starts
    // with a zero byte, so the search is deterministic and very likely succeeds.
    for (int i = 1; i < 4000 && !found; ++i) {
        EvpPkey peer = OpenSSLUtils::keyPairFromPrivateKey(
            domain.get(), Bytes{static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)});
        auto peerPublic = OpenSSLUtils::getPublicKeyData(peer.get());
        EvpPkey peerKey = OpenSSLUtils::decodePublicKeyFromBytes(*peerPublic, domain.get());
        ASSERT_TRUE(peerKey);
        auto secret = OpenSSLUtils::computeSharedSecret(mine.get(), peerKey.get());
        ASSERT_TRUE(secret);
        ASSERT_EQ(secret->size(), 128u);
        if ((*secret)[0] == 0) {
            found = true;
            // The other side computes the same octet string.
            auto minePublic = OpenSSLUtils::getPublicKeyData(mine.get());
            EvpPkey mineKey = OpenSSLUtils::decodePublicKeyFromBytes(*minePublic, domain.get());
            // The peer derives from the other direction, and its secret must keep the same leading
            // zero.
            EXPECT_EQ(OpenSSLUtils::computeSharedSecret(peer.get(), mineKey.get()), secret);
        }
    }
    EXPECT_TRUE(found);
}

// On a mapped generator the arithmetic runs on the named curve's own group (P-256's fast
// field arithmetic among them). It must agree with OpenSSL's generic curve built from the
// same explicit parameters, for keys, secrets and the generator of every standardized curve.
TEST(OpenSSLUtilsKeyAgreement, MappedCurvesAgreeWithTheGenericArithmetic) {
    for (int nid : {NID_X9_62_prime192v1, NID_secp224r1, NID_X9_62_prime256v1, NID_brainpoolP256r1,
                    NID_secp384r1, NID_brainpoolP512r1, NID_secp521r1}) {
        SCOPED_TRACE(OBJ_nid2sn(nid));
        EvpPkey domain = OpenSSLUtils::ecDomainParameters(nid);
        // Random mapping keys and nonce, so each run maps to a different generator on each curve.
        EvpPkey readerMap = OpenSSLUtils::generateKeyPair(domain.get());
        EvpPkey chipMap = OpenSSLUtils::generateKeyPair(domain.get());
        const Bytes nonce = crypto::randomBytes(16);
        EvpPkey mapped = OpenSSLUtils::mapECDHGeneric(readerMap.get(),
                                                      *OpenSSLUtils::getPublicKeyData(chipMap.get()), nonce)
                             .parameters;
        ASSERT_TRUE(mapped);
        EvpPkey a = OpenSSLUtils::generateKeyPair(mapped.get());
        EvpPkey b = OpenSSLUtils::generateKeyPair(mapped.get());
        ASSERT_TRUE(a && b);
        EvpPkey bPublic =
            OpenSSLUtils::decodePublicKeyFromBytes(*OpenSSLUtils::getPublicKeyData(b.get()), a.get());
        ASSERT_TRUE(bPublic);
        auto secret = OpenSSLUtils::computeSharedSecret(a.get(), bPublic.get());
        ASSERT_TRUE(secret);

        // OpenSSL's own derivation on the explicit curve.
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, a.get(), nullptr);
        ASSERT_TRUE(ctx);
        std::size_t length = 0;
        ASSERT_EQ(EVP_PKEY_derive_init(ctx), 1);
        ASSERT_EQ(EVP_PKEY_derive_set_peer(ctx, bPublic.get()), 1);
        ASSERT_EQ(EVP_PKEY_derive(ctx, nullptr, &length), 1);
        Bytes expected(length);
        ASSERT_EQ(EVP_PKEY_derive(ctx, expected.data(), &length), 1);
        EVP_PKEY_CTX_free(ctx);
        expected.resize(length);
        EXPECT_EQ(*secret, expected);

        // A key pair from a known private value: its public value is x * G~ on the explicit curve.
        BIGNUM* priv = nullptr;
        // Reads back the private scalar; BN_bn2bin drops leading zeros, so x can be shorter than
        // the order and keyPairFromPrivateKey must still accept it.
        ASSERT_EQ(EVP_PKEY_get_bn_param(a.get(), "priv", &priv), 1);
        Bytes x(static_cast<std::size_t>(BN_num_bytes(priv)));
        BN_bn2bin(priv, x.data());
        BN_free(priv);
        EvpPkey again = OpenSSLUtils::keyPairFromPrivateKey(mapped.get(), x);
        EXPECT_EQ(OpenSSLUtils::getPublicKeyData(again.get()), OpenSSLUtils::getPublicKeyData(a.get()));

        // The same run on keys held as EC objects, as PACE hands them from step to step.
        AgreementMapping held = OpenSSLUtils::mapECDHGeneric(
            AgreementKey(std::move(readerMap)), *OpenSSLUtils::getPublicKeyData(chipMap.get()), nonce);
        ASSERT_TRUE(held.parameters) << held.failure;
        AgreementKey heldA = OpenSSLUtils::keyPairFromPrivateKey(held.parameters, x);
        EXPECT_EQ(OpenSSLUtils::getPublicKeyData(heldA), OpenSSLUtils::getPublicKeyData(a.get()));
        AgreementKey heldB =
            OpenSSLUtils::decodePublicKeyFromBytes(*OpenSSLUtils::getPublicKeyData(b.get()), heldA);
        EXPECT_EQ(OpenSSLUtils::computeSharedSecret(heldA, heldB), expected);
    }
}

// Keys on different curves must give no secret at all, not an empty or partial one.
TEST(OpenSSLUtilsKeyAgreement, EcdhAcrossCurvesFailsWithoutBytes) {
    EvpPkey p256 =
        OpenSSLUtils::generateKeyPair(OpenSSLUtils::ecDomainParameters(NID_X9_62_prime256v1).get());
    EvpPkey bp256 =
        OpenSSLUtils::generateKeyPair(OpenSSLUtils::ecDomainParameters(NID_brainpoolP256r1).get());
    ASSERT_TRUE(p256 && bp256);
    EXPECT_EQ(OpenSSLUtils::computeSharedSecret(p256.get(), bp256.get()), std::nullopt);
}

TEST(OpenSSLUtilsKeyAgreement, StandardDomainsAndKeyKinds) {
    // Indexes 0, 1 and 2 are the standard DH groups; group 0 values fill 128 bytes, and the other
    // two fill 256.
    for (int group : {0, 1, 2}) {
        EvpPkey key = OpenSSLUtils::generateKeyPair(OpenSSLUtils::dhDomainParameters(group).get());
        ASSERT_TRUE(key) << group;
        EXPECT_TRUE(OpenSSLUtils::isDHKey(key.get()));
        // Our own keys fill the prime's length (a short one is generated again).
        EXPECT_EQ(OpenSSLUtils::getPublicKeyData(key.get())->size(), group == 0 ? 128u : 256u);
    }
    // Any other DH value goes out in the minimum number of octets (ICAO 9303-11 9.4.1).
    EvpPkey dh = OpenSSLUtils::dhDomainParameters(0);
    bool sawShort = false;
    // Private values made this way are not regenerated, so their public values can be short; the
    // loop stops at the first one under 128 bytes.
    for (unsigned x = 1; x < 4000 && !sawShort; ++x) {
        EvpPkey key = OpenSSLUtils::keyPairFromPrivateKey(
            dh.get(), Bytes{static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(x)});
        auto value = OpenSSLUtils::getPublicKeyData(key.get());
        ASSERT_TRUE(value && !value->empty());
        // Minimal encoding means a public value never starts with a zero byte.
        EXPECT_NE((*value)[0], 0x00);
        sawShort = value->size() < 128;
        // hasFullLengthPublicValue reports true only when the value fills the prime's 128 bytes.
        EXPECT_EQ(OpenSSLUtils::hasFullLengthPublicValue(key.get()), !sawShort);
    }
    EXPECT_TRUE(sawShort);
    // A group index past the standard ones gives an empty key.
    EXPECT_FALSE(OpenSSLUtils::dhDomainParameters(3));
    // Each listed curve identifier must give an uncompressed point: a 0x04 prefix and two equal
    // coordinates, so the total length is odd.
    for (int nid : {409, 923, 713, 925, 415, 927, 929, 715, 931, 933, 716}) {
        EvpPkey key = OpenSSLUtils::generateKeyPair(OpenSSLUtils::ecDomainParameters(nid).get());
        ASSERT_TRUE(key) << nid;
        auto pub = OpenSSLUtils::getPublicKeyData(key.get());
        ASSERT_TRUE(pub);
        EXPECT_EQ((*pub)[0], 0x04);
        EXPECT_EQ(pub->size() % 2, 1u);
    }
    EXPECT_FALSE(OpenSSLUtils::ecDomainParameters(0));
    EvpPkey rsa(EVP_RSA_gen(1024));
    // A non-DH, non-EC key gives empty bytes instead of no value.
    EXPECT_EQ(OpenSSLUtils::getPublicKeyData(rsa.get()), Bytes{});
}

TEST(OpenSSLUtilsText, CmacAndObjectIdentifiers) {
    // NIST SP 800-38B / RFC 4493 example 1 and 2.
    const Bytes key = fromHex("2b7e151628aed2a6abf7158809cf4f3c").value();
    EXPECT_EQ(toHex(OpenSSLUtils::generateAESCMAC(key, {})), "bb1d6929e95937287fa37d129b756746");
    EXPECT_EQ(toHex(OpenSSLUtils::generateAESCMAC(key, fromHex("6bc1bee22e409f96e93d7e117393172a").value())),
              "070a16b46b4d4144f79bdd9dd04a287c");
    // A 20-byte key is not an AES key size, so the MAC comes back empty.
    EXPECT_EQ(OpenSSLUtils::generateAESCMAC(Bytes(20, 1), toBytes("x")), Bytes{});

    EXPECT_EQ(toHex(OpenSSLUtils::asn1EncodeOID("0.4.0.127.0.7.2.2.3.2.4"), true),
              "060A04007F00070202030204");
    // asn1EncodeOID accepts only dotted numbers, so an empty string or a short name gives empty
    // bytes.
    EXPECT_EQ(OpenSSLUtils::asn1EncodeOID(""), Bytes{});
    EXPECT_EQ(OpenSSLUtils::asn1EncodeOID("sha256"), Bytes{});
    EXPECT_EQ(toHex(oidToBytes("0.4.0.127.0.7.2.2.4.2.2", false), true), "060A04007F00070202040202");
    // With the flag set, the 0x06 tag is replaced by context tag 0x80 and the length and body stay
    // the same.
    EXPECT_EQ(toHex(oidToBytes("0.4.0.127.0.7.2.2.4.2.2", true), true), "800A04007F00070202040202");
    // The failed calls above must leave no pending OpenSSL error text.
    EXPECT_EQ(OpenSSLUtils::getOpenSSLError(), "");
}

}  // namespace
}  // namespace kyrel::nfc
