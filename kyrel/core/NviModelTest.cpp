#include "kyrel/core/NviModel.h"

#include <gtest/gtest.h>

#include "kyrel/model/MrzModel.h"

namespace kyrel {
namespace {

TEST(NviModel, CheckDigitsOfIcaoExamplesAndTheRecordsCharacterTable) {
    const std::pair<const char*, int> cases[] = {
        {"L898902C3", 6},                     // ICAO 9303 specimen document number
        {"740812", 2},                        // specimen date of birth
        {"120415", 9},                        // specimen date of expiry
        {"L898902C<", 3},                     // filler in the last position
        {"<<<", 0},        {"AB", 3},         // 10*7 + 11*3 = 103
        {"A", 0},                             // 70
        {"ab12", 0},                          // lowercase: outside the table
        {"L898902C3-", 0},                    // a hyphen anywhere gives 0
        {"L89 902C3", 0},                     // space counts 0 where the 8 counted 8*7
        {"", 0},           {"D23145890", 7},  // ICAO 9303 TD1 specimen
        {"340712", 7},     {"950712", 2},
    };
    for (const auto& [text, digit] : cases) {
        EXPECT_EQ(NviModel::checkDigit(text), digit) << text;
    }
}

TEST(NviModel, BuildsTheChipAccessKeyText) {
    const NviModel nvi("L898902C3", "740812", "120415");
    EXPECT_EQ(nvi.documentNoCD, "6");
    EXPECT_EQ(nvi.dateOfBirthCD, "2");
    EXPECT_EQ(nvi.dateOfExpireCD, "9");
    EXPECT_EQ(nvi.getMRZ(),
              "L898902C3"
              "6"
              "740812"
              "2"
              "120415"
              "9");

    const NviModel empty("", "", "");
    EXPECT_EQ(empty.getMRZ(), "000");
}

TEST(NviModel, KeepsCheckDigitsGivenByAnMrzAndRefusesAnIncompleteKey) {
    // A check digit that disagrees with its field is kept as the MRZ gave it.
    const NviModel fromMrz = NviModel::withCheckDigits("L898902C3", "1", "740812", "2", "120415", "9");
    EXPECT_EQ(fromMrz.getMRZ(),
              "L898902C3"
              "1"
              "740812"
              "2"
              "120415"
              "9");

    NviModel partial = fromMrz;
    partial.dateOfExpireCD.reset();
    EXPECT_EQ(partial.getMRZ(), std::nullopt);
    EXPECT_EQ(NviModel().getMRZ(), std::nullopt);
}

TEST(NviModel, FromAnMrzResultKeepsItsCheckDigits) {
    MrzModel mrz;
    mrz.mrzDocumentNumber = "L898902C3";
    mrz.mrzDocumentNumberCD = "1";  // disagrees with the field: kept as given
    mrz.mrzBirthDate = "740812";
    mrz.mrzBirthDateCD = "2";
    mrz.mrzExpiryDate = "120415";
    mrz.mrzExpiryDateCD = "9";
    const NviModel nvi(mrz);
    EXPECT_EQ(nvi.getMRZ(),
              "L898902C3"
              "1"
              "740812"
              "2"
              "120415"
              "9");
}

TEST(NviModel, MovingLeavesNoKeyTextInTheSource) {
    NviModel a("L898902C3", "740812", "120415");
    NviModel b(std::move(a));
    EXPECT_FALSE(a.documentNo && !a.documentNo->empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(b.documentNo, "L898902C3");
    NviModel c;
    c = std::move(b);
    EXPECT_EQ(c.dateOfBirth, "740812");
    EXPECT_FALSE(b.dateOfBirth && !b.dateOfBirth->empty());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace kyrel
