/*
 * Unit tests for the data-group layer: identifier tables, the base class's tag and length reading,
 * whole-file hashing, dispatch by first byte, and the COM, DG1, DG2, DG7, DG11 and DG12 parsers.
 * Files are built by hand or with the simchip helpers and DER writer. Errors are checked by case
 * through thrownCase or by message through thrownValue, so each malformed input pins one exact
 * failure.
 */
#include <gtest/gtest.h>

#include "kyrel/base/Crypto.h"
#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/lds/COM.h"
#include "kyrel/lds/DataGroup.h"
#include "kyrel/lds/DataGroup1.h"
#include "kyrel/lds/DataGroup11.h"
#include "kyrel/lds/DataGroup12.h"
#include "kyrel/lds/DataGroup2.h"
#include "kyrel/lds/DataGroup7.h"
#include "kyrel/lds/DataGroupParser.h"
#include "sandbox/chip/document/DerWriter.h"
#include "sandbox/chip/document/FaceImage.h"
#include "sandbox/chip/document/SimulatedDocument.h"

namespace kyrel::nfc {
namespace {

using Case = ChipReaderError::Case;

// Exposes the parse primitives of the base class.
class Probe : public DataGroup {
  public:
    // init reads the outer tag and length; the tests below show pos() then sits at the first body
    // byte, 2 after a one-byte length and 3 after 81 80.
    explicit Probe(Bytes data) { init(std::move(data)); }
    using DataGroup::getNextLength;
    using DataGroup::getNextTag;
    using DataGroup::getNextValue;
};

// Returns the case of the ChipReaderError that f throws; a normal return fails the test and yields
// UnexpectedError, and any other exception type escapes to the test.
template <typename F>
ChipReaderError::Case thrownCase(F f) {
    try {
        f();
    } catch (const ChipReaderError& e) {
        return e.errorCase();
    }
    ADD_FAILURE() << "no ChipReaderError thrown";
    return Case::UnexpectedError;
}

// Like thrownCase but returns the error's value text, or "no error" when f returns, so EXPECT_NE
// against "no error" only requires that some ChipReaderError was thrown.
template <typename F>
std::string thrownValue(F f) {
    try {
        f();
    } catch (const ChipReaderError& e) {
        return e.value();
    }
    return "no error";
}

Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

TEST(DataGroupId, TableAndNames) {
    EXPECT_EQ(dataGroupIdFromRawValue(0x75), DataGroupId::DG2);
    EXPECT_EQ(dataGroupIdFromRawValue(0x62), std::nullopt);
    EXPECT_EQ(dataGroupIdFromRawValue(0), DataGroupId::Unknown);
    EXPECT_EQ(getIDFromName("DG10"), DataGroupId::DG10);
    // Matching is exact and case-sensitive, so "dg10" fails; "Unknown" also gives Unknown, since
    // that case is never matched by name.
    for (const char* name : {"dg10", "DG17", "XDG1", "Unknown", ""})
        EXPECT_EQ(getIDFromName(name), DataGroupId::Unknown);
    EXPECT_EQ(getFileIDTag(DataGroupId::Unknown), std::nullopt);
    EXPECT_EQ(getFileIDTag(DataGroupId::DG16), (Bytes{0x01, 0x10}));
    EXPECT_EQ(getFileIDTag(DataGroupId::SOD), (Bytes{0x01, 0x1D}));
    EXPECT_EQ(getFileIDTag(DataGroupId::COM), (Bytes{0x01, 0x1E}));
    for (DataGroupId id : allDataGroupIds()) EXPECT_EQ(getIDFromName(getName(id)), id);
}

TEST(DataGroup, ParsePrimitives) {
    // Outer tag 61 with length 3, then body 5F 1F 00: a two-byte tag 5F1F with length 0, after
    // which no byte is left for another tag.
    Probe probe({0x61, 0x03, 0x5F, 0x1F, 0x00});
    EXPECT_EQ(probe.data().size(), 5u);
    EXPECT_EQ(probe.body(), (Bytes{0x5F, 0x1F, 0x00}));
    EXPECT_EQ(probe.pos(), 2u);
    EXPECT_EQ(probe.getNextTag(), 0x5F1F);
    EXPECT_EQ(probe.pos(), 4u);
    EXPECT_EQ(probe.getNextLength(), 0);
    EXPECT_EQ(probe.pos(), 5u);
    EXPECT_EQ(thrownCase([&] { probe.getNextTag(); }), Case::TagNotValid);

    // body() is everything after the outer header, even past the declared length: three bytes come
    // back where the header says 2.
    EXPECT_EQ(Probe({0x6B, 0x02, 0x5C, 0x00, 0x7A}).body(), (Bytes{0x5C, 0x00, 0x7A}));

    // Outer length 81 80, then 82 01 00, which is 256 in the two-byte long form, then tag 6F 01
    // and a lone 5F.
    Probe lengths({0x70, 0x81, 0x80, 0x82, 0x01, 0x00, 0x6F, 0x01, 0x5F});
    EXPECT_EQ(lengths.pos(), 3u);  // 81 80: 128 in two bytes
    EXPECT_EQ(lengths.getNextLength(), 256);
    EXPECT_EQ(lengths.getNextTag(), 0x6F01);
    EXPECT_EQ(thrownCase([&] { lengths.getNextTag(); }), Case::TagNotValid);  // two-byte tag cut off

    // Each of these headers is refused on construction: 80, a three-byte long length, no length
    // byte, a two-byte length cut short, and no bytes at all.
    for (Bytes file : {Bytes{0x70, 0x80}, Bytes{0x70, 0x83, 0x00, 0x00, 0x01}, Bytes{0x70},
                       Bytes{0x70, 0x82, 0x01}, Bytes{}}) {
        EXPECT_EQ(thrownCase([&] { Probe p(file); }), Case::CannotDecodeASN1Length);
    }
    Probe runsOut({0x70, 0x03, 0x04, 0x05, 0x01});
    // From position 2 only three bytes remain, too few for the element that getNextValue reads
    // there.
    EXPECT_EQ(thrownCase([&] { runsOut.getNextValue(); }), Case::TagNotValid);
}

TEST(DataGroup, HashCoversTheWholeFile) {
    // The algorithm name must be exactly "SHA256"; other spellings give an empty digest, and the
    // digest covers data(), header included.
    NotImplementedDG group({0x63, 0x02, 0x01, 0x02});
    EXPECT_EQ(group.datagroupType(), DataGroupId::Unknown);
    EXPECT_EQ(group.hash("SHA256"), crypto::sha256(group.data()));
    EXPECT_TRUE(group.hash("sha256").empty());
    EXPECT_TRUE(group.hash("SHA-256").empty());
}

TEST(DataGroupParser, DispatchesByFirstByte) {
    // 0x63 is DG3, one of the groups built as NotImplementedDG.
    EXPECT_NE(dynamic_cast<NotImplementedDG*>(DataGroupParser::parseDG({0x63, 0x02, 0x01, 0x02}).get()),
              nullptr);
    EXPECT_EQ(thrownCase([] { DataGroupParser::parseDG({0x62, 0x02, 0x01, 0x02}); }), Case::UnknownTag);
    EXPECT_EQ(thrownCase([] { DataGroupParser::parseDG({0x61, 0x01}); }), Case::InvalidDataPassed);
    auto dg1 = DataGroupParser::parseDG(simchip::makeDG1(simchip::kSpecimenMrz));
    EXPECT_EQ(dg1->datagroupType(), DataGroupId::DG1);
    EXPECT_EQ(DataGroupParser::dataGroupNames()[17], "SecurityData");
}

TEST(COM, ParsesVersionsAndGroups) {
    COM com(simchip::makeCom({0x61, 0x75, 0x6E, 0x6F}));
    EXPECT_EQ(com.version(), "1.7");
    EXPECT_EQ(com.unicodeVersion(), "4.0.0");
    // Group names come back in the order in which their tags are listed.
    EXPECT_EQ(com.dataGroupsPresent(), (std::vector<std::string>{"DG1", "DG2", "DG14", "DG15"}));

    // 0x80 is no known tag and is dropped, while the repeated 0x61 yields DG1 twice, so five tags
    // give four names.
    COM names(simchip::makeCom({0x60, 0x77, 0x80, 0x61, 0x61}));
    EXPECT_EQ(names.dataGroupsPresent(), (std::vector<std::string>{"Common", "SecurityData", "DG1", "DG1"}));

    // 5F01 of 2 bytes and of 01A7 leave the version unknown; the rest is still read.
    COM shortVersion({0x60, 0x10, 0x5F, 0x01, 0x02, 0x30, 0x31, 0x5F, 0x36, 0x06, '0', '4', '0', '0', '0',
                      '0', 0x5C, 0x00});
    EXPECT_EQ(shortVersion.version(), "Unknown");
    // The Unicode version and the empty 5C list are still read after the version fails.
    EXPECT_EQ(shortVersion.unicodeVersion(), "4.0.0");
    EXPECT_TRUE(shortVersion.dataGroupsPresent().empty());
    COM hexVersion({0x60, 0x0A, 0x5F, 0x01, 0x04, '0', '1', 'A', '7', 0x5F, 0x36, 0x00, 0x5C, 0x00});
    EXPECT_EQ(hexVersion.version(), "Unknown");
}

TEST(COM, MalformedFilesAreErrors) {
    // The first element must be 5F01; the message names the expected and the found tag.
    EXPECT_EQ(thrownValue([] {
                  COM c({0x60, 0x05, 0x5F, 0x36, 0x00, 0x5C, 0x00});
              }),
              "InvalidResponse in COM. Expected: 5F01 Actual: 5F36");
    // Without the tag list, or with something that is not EF.COM at all.
    EXPECT_NE(thrownValue([] { COM c({0x60, 0x06, 0x5F, 0x01, 0x00, 0x5F, 0x36, 0x00}); }), "no error");
    EXPECT_NE(thrownValue([] { COM c({0x60, 0x03, 0x01, 0x02, 0x03}); }), "no error");
}

TEST(DataGroup1, LayoutsByLength) {
    const std::string td1 =
        "I<UTOD231458907<<<<<<<<<<<<<<<"
        "7408122F1204159UTO<<<<<<<<<<<6"
        "ERIKSSON<<ANNA<MARIA<<<<<<<<<<";
    // TD1 is 90 characters, three lines of 30; when no optional data is present, element 53 is 26
    // fillers.
    DataGroup1 idCard(simchip::makeDG1(td1));
    const auto& e1 = idCard.elements();
    EXPECT_EQ(e1.at("53"), "<<<<<<<<<<<<<<<<<<<<<<<<<<");
    EXPECT_EQ(e1.at("5F1F"), td1);

    // Every TD1 element at its place: optional data without fillers, and each neighbour
    // different, so a field cut or moved by one position shows.
    const std::string line1 = "I<UTOD231458907ABC12345678WXYZ";
    const std::string line2 = "7408122F1204159UTOQRS987654326";
    const std::string line3 = "ERIKSSON<<ANNA<MARIA<<<<<<<<<<";
    DataGroup1 everyElement(simchip::makeDG1(line1 + line2 + line3));
    const std::pair<const char*, std::string> td1Elements[] = {
        {"5F03", "I<"},
        {"5F28", "UTO"},
        {"5A", "D23145890"},
        {"5F04", "7"},
        {"53", "ABC12345678WXYZQRS98765432"},
        {"5F57", "740812"},
        {"5F05", "2"},
        {"5F35", "F"},
        {"59", "120415"},
        {"5F06", "9"},
        {"5F2C", "UTO"},
        {"5F07", "6"},
        {"5B", line3},
        {"5F1F", line1 + line2 + line3},
    };
    for (const auto& [tag, value] : td1Elements) {
        ASSERT_TRUE(everyElement.elements().count(tag)) << tag;
        EXPECT_EQ(everyElement.elements().at(tag), value) << tag;
    }
    // Equal sizes prove there are no keys beyond the 14 listed, and 5F02 is not set for TD1.
    EXPECT_EQ(everyElement.elements().size(), std::size(td1Elements));
    EXPECT_FALSE(everyElement.elements().count("5F02"));

    const std::string td2 =
        "I<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<"
        "D231458907UTO7408122F1204159<<<<<<<6";
    DataGroup1 td2Card(simchip::makeDG1(td2));
    EXPECT_EQ(td2Card.elements().at("5B"), "ERIKSSON<<ANNA<MARIA<<<<<<<<<<<");
    EXPECT_EQ(td2Card.elements().at("53"), "<<<<<<<");
    EXPECT_EQ(td2Card.elements().at("5A"), "D23145890");

    DataGroup1 passport(simchip::makeDG1(simchip::kSpecimenMrz));
    const auto& e3 = passport.elements();
    // The 88-character passport layout yields 15 elements, 5F02 among them.
    EXPECT_EQ(e3.size(), 15u);
    EXPECT_EQ(e3.at("5A"), "L898902C3");
    EXPECT_EQ(e3.at("5F2C"), "UTO");
    EXPECT_EQ(e3.at("5F02"), "1");
    EXPECT_EQ(e3.at("5F07"), "0");

    // 89 characters: 5F1F still keeps the whole string.
    std::string longer = std::string(simchip::kSpecimenMrz) + "X";
    EXPECT_EQ(DataGroup1(simchip::makeDG1(longer)).elements().at("5F1F"), longer);

    // A short MRZ sets only the keys whose positions fit.
    DataGroup1 shortMrz(simchip::makeDG1("P<UTOERIKSSON"));
    EXPECT_EQ(shortMrz.elements().at("5F28"), "UTO");
    EXPECT_FALSE(shortMrz.elements().count("5A"));

    EXPECT_EQ(thrownValue([] {
                  DataGroup1 d({0x61, 0x03, 0x5A, 0x01, 0x41});
              }),
              "InvalidResponse in DG1. Expected: 5F1F Actual: 5A");
    // 5F1F claims 0x10 = 16 bytes where only 2 follow.
    EXPECT_EQ(thrownCase([] {
                  DataGroup1 d({0x61, 0x05, 0x5F, 0x1F, 0x10, 0x41, 0x42});
              }),
              Case::TagNotValid);
}

// A DG2 file around a facial record block (header template kept minimal).
Bytes dg2(const Bytes& block, std::uint32_t blockTag = 0x5F2E, Bytes count = {0x01}) {
    namespace der = simchip::der;
    // Nests the block as 75 { 7F61 { 02 count, 7F60 { A1 { 81 01 02 }, blockTag block } } }; the
    // tests vary blockTag and count to reach the format checks.
    Bytes bit =
        der::tlv(0x7F60, der::concat({der::tlv(0xA1, Bytes{0x81, 0x01, 0x02}), der::tlv(blockTag, block)}));
    return der::tlv(0x75, der::tlv(0x7F61, der::concat({der::tlv(0x02, count), bit})));
}

// 34 fixed bytes with the feature-point count at index 19, then 8 bytes per point, 12 bytes of
// image information and the image; faceBlock(2, a 4-byte image) is 34 + 16 + 12 + 4 = 66 bytes.
Bytes faceBlock(int featurePoints, const Bytes& image) {
    Bytes block = {'F', 'A', 'C', 0, '0', '1', '0', 0, 0, 0,
                   0,   0,   0,   1, 0,   0,   0,   0, 0, static_cast<std::uint8_t>(featurePoints),
                   2,   255, 4,   0, 0,   2,   0,   1, 0, 0,
                   0,   0,   0,   0};
    block.insert(block.end(), static_cast<std::size_t>(featurePoints) * 8, 0x11);
    Bytes info = {1, 0, 0, 120, 0, 160, 1, 7, 0, 0, 0, 0};
    block.insert(block.end(), info.begin(), info.end());
    block.insert(block.end(), image.begin(), image.end());
    return block;
}

TEST(DataGroup2, ReadsTheFacialRecord) {
    for (auto format :
         {simchip::FaceFormat::Jpeg, simchip::FaceFormat::JpegExif, simchip::FaceFormat::Jpeg2000}) {
        Bytes image = simchip::syntheticFace(format);
        DataGroup2 group(simchip::makeDG2(image, format));
        EXPECT_EQ(group.nrImages(), 1);
        EXPECT_EQ(group.imageData(), image);
        EXPECT_EQ(group.imageWidth(), simchip::kFaceWidth);
        auto decoded = group.getImage();
        ASSERT_TRUE(decoded.has_value()) << static_cast<int>(format);
        EXPECT_EQ(decoded->width, simchip::kFaceWidth);
        EXPECT_EQ(decoded->height, simchip::kFaceHeight);
    }

    Bytes codestream = {0xFF, 0x4F, 0xFF, 0x51};
    // The count says 2 although only one block follows; nrImages reports the count, and the four
    // codestream bytes are kept but do not decode.
    DataGroup2 two(dg2(faceBlock(2, codestream), 0x7F2E, {0x02}));
    EXPECT_EQ(two.nrImages(), 2);
    EXPECT_EQ(two.nrFeaturePoints(), 2);
    EXPECT_EQ(two.imageData(), codestream);
    EXPECT_EQ(two.eyeColor(), 255);
    EXPECT_EQ(two.sourceType(), 7);
    EXPECT_FALSE(two.getImage().has_value());

    // The raw eye colour 255 maps to unknown, and the From helpers return none for the raw values
    // shown below.
    auto info = FaceImageInfo::from(two);
    EXPECT_EQ(info.eyeColor, FaceImageInfo::EyeColor::unknown);
    EXPECT_EQ(info.features, FaceImageInfo::Features::glasses);
    EXPECT_EQ(info.sourceType, FaceImageInfo::SourceType::unknown);
    EXPECT_EQ(info.expression, FaceImageInfo::Expression::neutral);
    EXPECT_EQ(FaceImageInfo::featuresFrom(3), std::nullopt);
    EXPECT_EQ(FaceImageInfo::featuresFrom(0), std::nullopt);
    EXPECT_EQ(FaceImageInfo::eyeColorFrom(8), std::nullopt);
    EXPECT_EQ(FaceImageInfo::imageDataTypeFrom(2), std::nullopt);
}

TEST(DataGroup2, RefusesMalformedRecords) {
    const Bytes jfif = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46};
    auto parse = [](const Bytes& file) { DataGroup2 group(file); };
    auto prefix = [](const Bytes& block, std::size_t n) { return Bytes(block.begin(), block.begin() + n); };
    // Short or unrecognised image starts are refused: three codestream bytes, a PNG signature, and
    // a JPEG header cut to five bytes; the full ten-byte header and the six-byte FF D8 FF E1 start
    // are accepted.
    EXPECT_EQ(thrownCase([&] { parse(dg2(faceBlock(0, {0xFF, 0x4F, 0xFF}))); }), Case::UnknownImageFormat);
    EXPECT_EQ(thrownCase([&] {
                  parse(dg2(faceBlock(0, {0x89, 'P', 'N', 'G', 0x0D})));
              }),
              Case::UnknownImageFormat);
    EXPECT_EQ(thrownCase([&] {
                  parse(dg2(faceBlock(0, {0xFF, 0xD8, 0xFF, 0xE0, 0x00})));
              }),
              Case::UnknownImageFormat);
    EXPECT_NO_THROW(parse(dg2(faceBlock(0, jfif))));
    EXPECT_NO_THROW(parse(dg2(faceBlock(0, {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x16}))));

    Bytes badFormat = faceBlock(0, jfif);
    badFormat[2] = 'D';
    EXPECT_EQ(thrownValue([&] { parse(dg2(badFormat)); }), "InvalidResponse in DG2. Expected: 46 Actual: 46");
    EXPECT_EQ(thrownValue([&] { parse(dg2(faceBlock(0, jfif), 0x5F2F)); }),
              "InvalidResponse in DG2. Expected: 5F2E Actual: 5F2F");
    // Too short for the fixed fields, the feature points or the image information; an empty count.
    EXPECT_ANY_THROW(parse(dg2(prefix(faceBlock(0, jfif), 20))));
    // 70 bytes cut to 60: the three feature points end at 58, so the image information is cut
    // short.
    EXPECT_ANY_THROW(parse(dg2(prefix(faceBlock(3, {}), 60))));
    EXPECT_ANY_THROW(parse(dg2(faceBlock(0, jfif), 0x5F2E, {})));
}

TEST(DataGroup7, KeepsTheFirstImage) {
    namespace der = simchip::der;
    // The count is 2 and two 5F43 images follow; only the first, 01 02, is kept, and two bytes do
    // not decode as an image.
    DataGroup7 group(der::tlv(0x67, der::concat({der::tlv(0x02, Bytes{2}), der::tlv(0x5F43, Bytes{1, 2}),
                                                 der::tlv(0x5F43, Bytes{3})})));
    EXPECT_EQ(group.imageData(), (Bytes{1, 2}));
    EXPECT_FALSE(group.getImage().has_value());
    EXPECT_TRUE(DataGroup7(simchip::makeDG7(simchip::syntheticSignature())).getImage().has_value());
    EXPECT_EQ(thrownValue([] {
                  // Without the leading 02 count element the file is refused by message.
                  DataGroup7 g({0x67, 0x03, 0x5F, 0x43, 0x00});
              }),
              "InvalidResponse in DG7. Expected: 02 Actual: 5F43");
}

TEST(DataGroup11, ReadsKnownElements) {
    namespace der = simchip::der;
    DataGroup11 group(der::tlv(
        0x6B,
        der::concat({der::tlv(0x5C, Bytes{0x5F, 0x0E}), der::tlv(0x5F0E, bytes("SMITH<<JOHN")),
                     der::tlv(0xA0, der::tlv(0x5F0F, bytes("OTHER"))), der::tlv(0x5F16, Bytes{0xFF, 0xD8}),
                     der::tlv(0x5F11, bytes("ZENITH")), der::tlv(0x5F11, bytes("LATER"))})));
    // A later 5F11 replaces an earlier one, so LATER wins; the two-byte 5F16 still leaves
    // proofOfCitizenship empty.
    EXPECT_EQ(group.fullName(), "SMITH<<JOHN");
    EXPECT_EQ(group.placeOfBirth(), "LATER");
    EXPECT_EQ(group.proofOfCitizenship(), std::nullopt);
    EXPECT_EQ(group.telephone(), std::nullopt);
    EXPECT_EQ(thrownValue([] {
                  DataGroup11 g({0x6B, 0x03, 0x5F, 0x0E, 0x00});
              }),
              "InvalidResponse in DG11. Expected: 5C Actual: 5F0E");
    EXPECT_EQ(thrownCase([] {
                  // 0x83 announces three length bytes, but none follow.
                  DataGroup11 g({0x6B, 0x06, 0x5C, 0x00, 0x5F, 0x0E, 0x83, 0x00});
              }),
              Case::CannotDecodeASN1Length);
    EXPECT_EQ(thrownCase([] {
                  DataGroup11 g({0x6B, 0x06, 0x5C, 0x00, 0x5F, 0x0E, 0x05, 0x41});
              }),
              Case::TagNotValid);
}

TEST(DataGroup12, ReadsDatesAndImages) {
    namespace der = simchip::der;
    // Builds a DG12 with the given date, an empty issuing authority, front image 01 02 and an
    // empty rear image.
    auto build = [](const Bytes& date) {
        return DataGroup12(der::tlv(
            0x6C, der::concat({der::tlv(0x5C, Bytes{}), der::tlv(0x5F26, date), der::tlv(0x5F1D, Bytes{1, 2}),
                               der::tlv(0x5F1E, Bytes{}), der::tlv(0x5F19, Bytes{})})));
    };
    // Four bytes come out as their hex digits, so 20 24 01 31 gives 20240131 and 1A 2B 3C 4D gives
    // 1A2B3C4D; eight ASCII characters are kept as text.
    EXPECT_EQ(build({0x20, 0x24, 0x01, 0x31}).dateOfIssue(), "20240131");
    EXPECT_EQ(build(bytes("20240131")).dateOfIssue(), "20240131");
    EXPECT_EQ(build({0x1A, 0x2B, 0x3C, 0x4D}).dateOfIssue(), "1A2B3C4D");
    auto group = build({0x20, 0x24, 0x01, 0x31});
    EXPECT_EQ(group.frontImage(), (Bytes{1, 2}));
    EXPECT_EQ(group.rearImage(), Bytes{});
    EXPECT_EQ(group.issuingAuthority(), "");
    EXPECT_EQ(group.otherPersonsDetails(), std::nullopt);
    DataGroup12 generated(simchip::makeDG12());
    EXPECT_EQ(generated.issuingAuthority(), "UTOPIA PASSPORT OFFICE");
    EXPECT_EQ(generated.dateOfIssue(), "20120416");
}

}  // namespace
}  // namespace kyrel::nfc
