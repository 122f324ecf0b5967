/*
 * Tests for the chip helper functions and BERTLVRecord, each checking exact bytes or thrown error
 * cases on boundary inputs. thrownCase runs a lambda and returns the ChipReaderError case it
 * threw, failing the test when nothing is thrown, so each error expectation is a single
 * comparison.
 */
#include "kyrel/chip/Utils.h"

#include <gtest/gtest.h>

#include <limits>

#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/chip/TLV.h"

namespace kyrel::nfc {
namespace {

Bytes hex(std::string_view h) {
    return *fromHex(h);
}

// Exceptions other than ChipReaderError are not caught and end the test.
template <typename F>
ChipReaderError::Case thrownCase(F&& f) {
    try {
        f();
    } catch (const ChipReaderError& e) {
        return e.errorCase();
    }
    ADD_FAILURE() << "nothing thrown";
    return ChipReaderError::Case::UnexpectedError;
}

TEST(ChipUtils, HexText) {
    EXPECT_EQ(binToHexRep(hex("0aff")), "0AFF");
    EXPECT_EQ(binToHexRep(hex("0aff"), true), "[0x0a, 0xff, ]");
    EXPECT_EQ(binToHexRep(Bytes{}), "");
    EXPECT_EQ(binToHexRep(Bytes{}, true), "[]");
    EXPECT_EQ(binToHexRep(std::uint8_t{0x0A}), "0A");
    EXPECT_EQ(hexRepToBin(""), Bytes{});
    EXPECT_EQ(hexRepToBin("0aFF"), hex("0aff"));
    EXPECT_EQ(hexRepToBin("123"), hex("1203"));
    EXPECT_EQ(hexRepToBin("f"), hex("0f"));
    EXPECT_EQ(hexRepToBin("zz1"), hex("0001"));  // outside the domain: no crash
    EXPECT_EQ(hexToBin(0), hex("00"));
    EXPECT_EQ(hexToBin(0xAB), hex("ab"));
    // 0x123 prints as three digits, so it splits as 12 03; intToBin with pad 2 does the same,
    // while pad 4 turns 5 into 00 05.
    EXPECT_EQ(hexToBin(0x123), hex("1203"));
    EXPECT_EQ(intToBin(0x123, 2), hex("1203"));
    EXPECT_EQ(intToBin(5, 4), hex("0005"));
}

TEST(ChipUtils, BigEndianIntegers) {
    EXPECT_EQ(intToBytes(0, true), hex("00"));
    EXPECT_EQ(intToBytes(0, false), hex("00"));
    EXPECT_EQ(intToBytes(256, true), hex("0100"));
    EXPECT_EQ(intToBytes(256, false), hex("0000000000000100"));
    // -1 has no leading zero bytes to drop.
    EXPECT_EQ(intToBytes(-1, true), hex("ffffffffffffffff"));
    EXPECT_EQ(binToHex(hex("0100")), 256u);
    EXPECT_EQ(binToHex(hex("ffffffffffffffff")), std::numeric_limits<std::uint64_t>::max());
    // INT64_MAX is the largest value accepted; the next one, 80 00 … 00, throws.
    EXPECT_EQ(binToInt(hex("7fffffffffffffff")), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(thrownCase([] { binToInt(hex("8000000000000000")); }),
              ChipReaderError::Case::InvalidDataPassed);
    // 9 bytes and 0 bytes both fall outside the 1-to-8 range.
    EXPECT_EQ(thrownCase([] { binToHex(hex("010203040506070809")); }),
              ChipReaderError::Case::InvalidDataPassed);
    EXPECT_EQ(thrownCase([] { binToHex(Bytes{}); }), ChipReaderError::Case::InvalidDataPassed);
}

TEST(ChipUtils, Asn1Lengths) {
    EXPECT_EQ(asn1Length(hex("7f")), (std::pair<std::size_t, std::size_t>{127, 1}));
    EXPECT_EQ(asn1Length(hex("8180")), (std::pair<std::size_t, std::size_t>{128, 2}));
    EXPECT_EQ(asn1Length(hex("820100")), (std::pair<std::size_t, std::size_t>{256, 3}));
    // 80 is the indefinite form and 83 a three-byte length; "", 81 and 8201 lack bytes that their
    // form needs.
    for (const char* bad : {"80", "83010203", "", "81", "8201"})
        EXPECT_EQ(thrownCase([&] { asn1Length(hex(bad)); }), ChipReaderError::Case::CannotDecodeASN1Length)
            << bad;

    // Pairs sit at each boundary: 127 to 128 switches to 81, 255 to 256 switches to 82, and 65535
    // is the largest.
    const std::pair<std::int64_t, const char*> encodings[] = {
        {0, "00"}, {127, "7f"}, {128, "8180"}, {255, "81ff"}, {256, "820100"}, {65535, "82ffff"}};
    for (const auto& [length, encoded] : encodings) EXPECT_EQ(toAsn1Length(length), hex(encoded)) << length;
    EXPECT_EQ(thrownCase([] { toAsn1Length(65536); }), ChipReaderError::Case::InvalidASN1Value);
    EXPECT_EQ(thrownCase([] { toAsn1Length(-1); }), ChipReaderError::Case::InvalidASN1Value);
}

TEST(ChipUtils, DataObjects) {
    Bytes value(130, 0x5A);
    Bytes wrapped = wrapDO(0x7C, value);
    // 130 value bytes need the 81 form: 7C 81 82 plus 130 bytes makes 133.
    ASSERT_EQ(wrapped.size(), 133u);
    EXPECT_EQ(Bytes(wrapped.begin(), wrapped.begin() + 3), hex("7c8182"));
    EXPECT_EQ(unwrapDO(0x7C, wrapped), value);
    EXPECT_EQ(thrownCase([&] { unwrapDO(0x80, wrapped); }), ChipReaderError::Case::InvalidASN1Value);
    // Declares 5 value bytes but holds only 1.
    EXPECT_EQ(thrownCase([] { unwrapDO(0x7C, hex("7c05aa")); }), ChipReaderError::Case::InvalidASN1Value);
    // 7F 49 is read as the two-byte tag 0x7F49, which differs from 0x7F.
    EXPECT_EQ(thrownCase([] { unwrapDO(0x7F, hex("7f490100")); }), ChipReaderError::Case::InvalidASN1Value);
}

TEST(ChipUtils, Padding) {
    // Empty input still gets a full block: 80 followed by seven 00 bytes.
    EXPECT_EQ(pad(Bytes{}, 8), hex("8000000000000000"));
    EXPECT_EQ(pad(Bytes(7, 1), 8).size(), 8u);
    EXPECT_EQ(pad(Bytes(8, 1), 8).size(), 16u);
    EXPECT_EQ(pad(Bytes(15, 1), 16).size(), 16u);
    // 010200 keeps its length because the byte before the trailing 00 is 02, not 80; 01808000
    // loses only the last 80 and the 00 after it.
    const std::pair<const char*, const char*> unpads[] = {{"0102800000", "0102"},
                                                          {"010203", "010203"},
                                                          {"010200", "010200"},
                                                          {"0000", "0000"},
                                                          {"80", ""},
                                                          {"01808000", "0180"},
                                                          {"8000", ""},
                                                          {"", ""},
                                                          // Only 80 marks the padding, not any byte
                                                          // with the top bit set.
                                                          {"0102FF", "0102FF"},
                                                          {"01028100", "01028100"},
                                                          {"0102C0", "0102C0"}};
    for (const auto& [in, out] : unpads) EXPECT_EQ(unpad(hex(in)), hex(out)) << in;
}

TEST(ChipUtils, DigestsByName) {
    const Bytes abc{'a', 'b', 'c'};
    // Fixed digests of "abc" check each algorithm, and calcHash must agree with them whatever the
    // case of the name.
    EXPECT_EQ(calcSHA1Hash(abc), hex("a9993e364706816aba3e25717850c26c9cd0d89d"));
    EXPECT_EQ(calcSHA224Hash(abc), hex("23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"));
    EXPECT_EQ(calcSHA256Hash(abc), hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(calcHash(abc, "SHA256"), calcSHA256Hash(abc));
    EXPECT_EQ(calcHash(abc, "sha512"), calcSHA512Hash(abc));
    EXPECT_EQ(calcHash(abc, "Sha384"), calcSHA384Hash(abc));
    EXPECT_EQ(thrownCase([&] { calcHash(abc, "sha-256"); }),
              ChipReaderError::Case::InvalidHashAlgorithmSpecified);
}

TEST(ChipUtils, RandomAndXor) {
    EXPECT_TRUE(generateRandomUInt8Array(0).empty());
    EXPECT_EQ(generateRandomUInt8Array(16).size(), 16u);
    // Two independent 16-byte draws are expected to differ.
    EXPECT_NE(generateRandomUInt8Array(16), generateRandomUInt8Array(16));
    // The length follows the first argument: 01^03 and 02^04, and 05 has no partner so it is
    // dropped.
    EXPECT_EQ(xorBytes(hex("0102"), hex("030405")), hex("0206"));
    EXPECT_EQ(xorBytes(Bytes{}, hex("01")), Bytes{});
}

TEST(BERTLVRecord, EncodesAndReads) {
    // An empty value encodes as the tag and a zero length.
    EXPECT_EQ(BERTLVRecord(0x7C, Bytes{}).data(), hex("7c00"));
    Bytes value(130, 1);
    Bytes encoded = BERTLVRecord(0x7C, value).data();
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 3), hex("7c8182"));

    BERTLVRecord oid(0x06, hex("04007f00070202040202"));
    BERTLVRecord point(0x86, Bytes(65, 4));
    BERTLVRecord key(0x7F49, {oid, point});
    Bytes keyData = key.data();
    // 0x4F = 79: the OID record is 2 + 10 bytes and the point is 1 + 1 + 65 = 67 bytes (86 41 and
    // then the value).
    EXPECT_EQ(Bytes(keyData.begin(), keyData.begin() + 3), hex("7f494f"));
    auto back = BERTLVRecord::recordFromData(keyData);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->tag(), 0x7F49u);
    auto children = BERTLVRecord::sequenceOfRecordsFromData(back->value());
    ASSERT_TRUE(children);
    ASSERT_EQ(children->size(), 2u);
    EXPECT_EQ((*children)[1].tag(), 0x86u);
    EXPECT_EQ((*children)[1].value(), Bytes(65, 4));

    // When one record is read, trailing bytes after it are allowed.
    auto one = BERTLVRecord::recordFromData(hex("7c038001aa9000"));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->tag(), 0x7Cu);
    EXPECT_EQ(one->value(), hex("8001aa"));
    // A sequence must parse to its end, so the trailing 90 with no length fails.
    EXPECT_FALSE(BERTLVRecord::sequenceOfRecordsFromData(hex("7c038001aa90")));

    // Each input is cut short, uses an unsupported length form, or leaves a multi-byte tag
    // unfinished.
    for (const char* bad : {"", "7c", "7c05aa", "7c80", "7c8501", "1f", "1f8181", "7c820001"})
        EXPECT_FALSE(BERTLVRecord::recordFromData(hex(bad))) << bad;
}

}  // namespace
}  // namespace kyrel::nfc
