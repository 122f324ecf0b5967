/*
 * Tests field cutting, OCR correction and formatting, ICAO name splitting, and the full parser.
 * The parser inputs are the ICAO specimen zones for TD1, TD2, TD3 and visas, plus a hand-built
 * French identity card. Most parser tests either compare against a clean specimen or change a few
 * characters with `replaced` and recompute the affected check digits with `checkDigitOf`, so only
 * the property under test differs. Correction cases parse each damaged zone both with and without
 * correction and expect the clean result only when correction is on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kyrel/mrz/KyrelMRZParser.h"
#include "kyrel/mrz/MRZFieldFormatter.h"
#include "kyrel/mrz/Parsers.h"

using namespace kyrel;
using namespace std::chrono;
using Lines = std::vector<std::string>;

namespace {

// ICAO 9303 specimen zones (parts 4 to 7).
const Lines kTD3 = {"P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<",
                    "L898902C36UTO7408122F1204159ZE184226B<<<<<10"};
const Lines kTD1 = {"I<UTOD231458907<<<<<<<<<<<<<<<", "7408122F1204159UTO<<<<<<<<<<<6",
                    "ERIKSSON<<ANNA<MARIA<<<<<<<<<<"};
const Lines kTD2 = {"I<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<", "D231458907UTO7408122F1204159<<<<<<<6"};
const Lines kVisaA = {"V<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<",
                      "L8988901C4XXX4009078F96121096ZE184226B<<<<<<"};
const Lines kVisaB = {"V<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<", "L8988901C4XXX4009078F9612109<<<<<<<<"};
// A French identity card built by hand: DUPONT, MARIE CLAIRE, card 0512 750 12345, born 1980-01-01.
const Lines kFrench = {"IDFRADUPONT<<<<<<<<<<<<<<<<<<<750012", "0512750123459MARIE<<CLAIRE<8001014F8"};

KyrelMRZResult parse(const Lines& lines, bool correction = true) {
    return KyrelMRZParser().parse(lines, correction);
}

// Tries "0" to "9" in turn and returns the first digit `isValueValid` accepts. It returns '?' when
// none fits, for example for text outside the check-digit alphabet.
char checkDigitOf(const std::string& text) {
    for (char d = '0'; d <= '9'; ++d) {
        if (MRZField::isValueValid(text, std::string(1, d))) return d;
    }
    return '?';
}

// Overwrites exactly `text.size()` characters, so line lengths and every later field offset stay
// the same.
std::string replaced(std::string line, std::size_t at, const std::string& text) {
    return line.replace(at, text.size(), text);
}

}  // namespace

TEST(MRZFieldTest, CheckDigitTable) {
    struct Case {
        const char* value;
        const char* digit;
        bool valid;
    };
    // Worked values: "ABC" gives 10×7 + 11×3 + 12×1 = 115, so 5. "123456" gives 65, so 5.
    // "L898902C3" gives 316, so 6. The rows also fix the outcome for empty, signed and
    // two-character check digits exactly as listed.
    const Case cases[] = {
        {"ABC", "5", true},       {"ABC", "4", false},      {"123456", "5", true},
        {"000000", "0", true},    {"AB2134<<<", "5", true}, {"AB2134<<<", "<", false},
        {"<<<<<<<<<", "<", true}, {"<<<<<<<<<", "0", true}, {"", "<", true},
        {"", "0", true},          {"", "", false},          {"abc", "5", false},
        {"AB 12", "1", false},    {"ABC", "O", false},      {"ABC", "15", false},
        {"ABC", "+5", true},      {"ABC", "-5", false},     {"L898902C3", "6", true},
        {"ÄBC", "5", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MRZField::isValueValid(c.value, c.digit), c.valid) << c.value << " / " << c.digit;
    }
}

TEST(MRZFieldFormatterTest, CutsCorrectsAndRendersByType) {
    // A fixed year of 2026 keeps the century pivot independent of the clock.
    const MRZFieldFormatter on(true, 2026);
    const MRZFieldFormatter off(false, 2026);

    // Without correction the cut is the line's own characters; "P" is no sex.
    const MRZField rawSex = off.field(MRZFieldType::sex, "xPx", 1, 1, false);
    EXPECT_EQ(rawSex.rawValue, "P");
    EXPECT_FALSE(rawSex.value);
    EXPECT_EQ(on.field(MRZFieldType::sex, "xPx", 1, 1, false).value, "FEMALE");
    EXPECT_EQ(on.field(MRZFieldType::sex, "<", 0, 1, false).value, "UNSPECIFIED");

    // A birth date with O and I for digits, and its check digit Z, come back as digits.
    const MRZField birth = on.field(MRZFieldType::birthdate, "74O8I2Z", 0, 6, true);
    EXPECT_EQ(birth.rawValue, "740812");
    EXPECT_EQ(birth.checkDigit, "2");
    EXPECT_EQ(birth.isValid, true);
    EXPECT_FALSE(birth.value);

    // A document number keeps its letter O, and so does its check digit.
    const MRZField number = on.field(MRZFieldType::documentNumber, "L8989O2C3O", 0, 9, true);
    EXPECT_EQ(number.rawValue, "L8989O2C3");
    EXPECT_EQ(number.checkDigit, "O");
    EXPECT_EQ(number.isValid, false);

    // Fillers: trimmed at the ends of a text form, blanks inside; a filler check digit only
    // after a field of fillers.
    EXPECT_EQ(on.field(MRZFieldType::optionalData, "<<AB<CD<<<", 0, 10, false).value, "AB CD");
    // The four fillers trim to an empty value, so the filler check digit holds. After "<A<<" the
    // same digit fails.
    EXPECT_EQ(on.field(MRZFieldType::optionalData, "<<<<<", 0, 4, true).isValid, true);
    EXPECT_EQ(on.field(MRZFieldType::optionalData, "<A<<<", 0, 4, true).isValid, false);
    // "D" is not in the digit-to-letter table, so the raw value keeps its fillers and only the
    // display value is trimmed.
    const MRZField country = on.field(MRZFieldType::countryCode, "D<<", 0, 3, false);
    EXPECT_EQ(country.rawValue, "D<<");
    EXPECT_EQ(country.value, "D");
    EXPECT_FALSE(on.field(MRZFieldType::names, "SMITH<<JOHN", 0, 11, false).value);
    EXPECT_EQ(on.field(MRZFieldType::names, "SM1TH<<J0HN", 0, 11, false).rawValue, "SMITH<<JOHN");

    // Cuts past the end of the line are shortened; a missing check digit fails.
    const MRZField shortCut = on.field(MRZFieldType::documentNumber, "AB", 1, 5, true);
    EXPECT_EQ(shortCut.rawValue, "B");
    EXPECT_EQ(shortCut.isValid, false);
}

TEST(MRZFieldFormatterTest, CorrectionTables) {
    const MRZFieldFormatter f(true, 2026);
    EXPECT_EQ(f.correct("0128OQUDIZB5", MRZFieldType::names), "OIZBOQUDIZB5");
    EXPECT_EQ(f.correct("0128OQUDIZB5", MRZFieldType::expiryDate), "012800001285");
    EXPECT_EQ(f.correct("0128OQUDIZB5", MRZFieldType::documentNumber), "0128OQUDIZB5");
    EXPECT_EQ(f.correct("PMF", MRZFieldType::sex), "FMF");
}

TEST(MRZFieldFormatterTest, BirthDateCenturyPivotAndCalendar) {
    const MRZFieldFormatter f(true, 2026);
    // With a pivot of 26, "26" stays in 2000 and "27" goes to 1900. The last four rows reject
    // month 13, February 30, a letter and a short text.
    EXPECT_EQ(f.birthdate("260101"), year_month_day(year(2026), month(1), day(1)));
    EXPECT_EQ(f.birthdate("270101"), year_month_day(year(1927), month(1), day(1)));
    EXPECT_EQ(f.birthdate("000229"), year_month_day(year(2000), month(2), day(29)));
    EXPECT_FALSE(f.birthdate("991301"));
    EXPECT_FALSE(f.birthdate("990230"));
    EXPECT_FALSE(f.birthdate("99010A"));
    EXPECT_FALSE(f.birthdate("9901"));
    const auto formatted = f.format("740812", MRZFieldType::birthdate);
    ASSERT_TRUE(formatted);
    EXPECT_EQ(std::get<MRZDate>(*formatted), year_month_day(year(1974), month(8), day(12)));

    // Unknown day, or unknown month and day, pass only for birth dates; the expiry path needs six
    // digits.
    EXPECT_TRUE(f.isCalendarDate("7408<<", MRZFieldType::birthdate));
    EXPECT_TRUE(f.isCalendarDate("74<<<<", MRZFieldType::birthdate));
    EXPECT_FALSE(f.isCalendarDate("7413<<", MRZFieldType::birthdate));
    EXPECT_TRUE(f.isCalendarDate("280229", MRZFieldType::expiryDate));
    EXPECT_FALSE(f.isCalendarDate("270229", MRZFieldType::expiryDate));
    EXPECT_FALSE(f.isCalendarDate("7408<<", MRZFieldType::expiryDate));
}

TEST(MRZNameTest, IcaoNameZones) {
    struct Case {
        const char* zone;
        MRZName name;
    };
    // The expectations include a surname with no given names, an all-filler zone giving three
    // empty strings, and a second "<<" among the given names that is expected to read as a single
    // blank.
    const Case cases[] = {
        {"ERIKSSON<<ANNA<MARIA<<<<<<<", {"ANNA MARIA ERIKSSON", "ANNA MARIA", "ERIKSSON"}},
        {"SMITH<<JOHN<PAUL<<<", {"JOHN PAUL SMITH", "JOHN PAUL", "SMITH"}},
        {"VAN<DER<BERG<<ANNA", {"ANNA VAN DER BERG", "ANNA", "VAN DER BERG"}},
        {"MADONNA<<<<<<<<", {"MADONNA", "", "MADONNA"}},
        {"<<<<<<<<<<", {"", "", ""}},
        {"MARTIN<<JEAN<<PIERRE<<<", {"JEAN PIERRE MARTIN", "JEAN PIERRE", "MARTIN"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Parsers::parseName(c.zone), c.name) << c.zone;
}

TEST(KyrelMRZParserTest, IcaoSpecimensParse) {
    const auto td3 = parse(kTD3);
    ASSERT_EQ(td3.kind(), KyrelMRZResult::Kind::mrzData);
    const MrzModel& p = *td3.mrzData();
    // The model's value is the lines joined with no separator.
    EXPECT_EQ(p.value, kTD3[0] + kTD3[1]);
    EXPECT_EQ(p.mrzFullName, "ANNA MARIA ERIKSSON");
    EXPECT_EQ(p.mrzFirstName, "ANNA MARIA");
    EXPECT_EQ(p.mrzLastName, "ERIKSSON");
    EXPECT_EQ(p.mrzDocumentNumber, "L898902C3");
    EXPECT_EQ(p.mrzDocumentNumberCD, "6");
    EXPECT_EQ(p.mrzBirthDate, "740812");
    EXPECT_EQ(p.mrzBirthDateCD, "2");
    EXPECT_EQ(p.mrzExpiryDate, "120415");
    EXPECT_EQ(p.mrzExpiryDateCD, "9");
    EXPECT_EQ(p.mrzidNumber, "ZE184226B");
    EXPECT_FALSE(p.mrzidNumberCD);
    EXPECT_EQ(p.mrzSex, "F");
    EXPECT_FALSE(p.mrzType);
    EXPECT_EQ(p.mrzCountryCode, "UTO");
    EXPECT_EQ(p.mrzNationality, "UTO");
    EXPECT_EQ(p.mrzOptionalData, "");
    EXPECT_EQ(p.mrzOverallCD, "0");
    EXPECT_FALSE(p.confidence);

    const auto td1 = parse(kTD1);
    ASSERT_EQ(td1.kind(), KyrelMRZResult::Kind::mrzData);
    const MrzModel& i = *td1.mrzData();
    EXPECT_EQ(i.value, kTD1[0] + kTD1[1] + kTD1[2]);
    EXPECT_EQ(i.mrzDocumentNumber, "D23145890");
    EXPECT_EQ(i.mrzDocumentNumberCD, "7");
    EXPECT_EQ(i.mrzBirthDate, "740812");
    EXPECT_EQ(i.mrzExpiryDate, "120415");
    EXPECT_EQ(i.mrzFullName, "ANNA MARIA ERIKSSON");
    EXPECT_EQ(i.mrzidNumber, "");
    EXPECT_EQ(i.mrzOptionalData, "");
    EXPECT_EQ(i.mrzOverallCD, "6");
    EXPECT_EQ(i.mrzCountryCode, "UTO");
    EXPECT_EQ(i.mrzNationality, "UTO");

    const auto td2 = parse(kTD2);
    ASSERT_EQ(td2.kind(), KyrelMRZResult::Kind::mrzData);
    const MrzModel& d = *td2.mrzData();
    EXPECT_EQ(d.mrzDocumentNumber, "D23145890");
    EXPECT_EQ(d.mrzLastName, "ERIKSSON");
    EXPECT_EQ(d.mrzidNumber, "");
    // TD2 optional data is expected with its fillers kept, while TD1 expects an empty string.
    EXPECT_EQ(d.mrzOptionalData, "<<<<<<<");
    EXPECT_EQ(d.mrzOverallCD, "6");
    // Two 36-character lines joined give 72.
    EXPECT_EQ(d.value->size(), 72u);

    const auto visaA = parse(kVisaA);
    ASSERT_EQ(visaA.kind(), KyrelMRZResult::Kind::mrzData);
    EXPECT_EQ(visaA.mrzData()->mrzDocumentNumber, "L8988901C");
    EXPECT_EQ(visaA.mrzData()->mrzNationality, "XXX");
    EXPECT_EQ(visaA.mrzData()->mrzidNumber, "6ZE184226B");
    // A visa has no composite check digit, so none is reported.
    EXPECT_FALSE(visaA.mrzData()->mrzOverallCD);

    // A short document number keeps its fillers out of the text form; the check ran over all nine.
    const auto shortNumber = parse({kTD3[0], "AB12345<<6UTO7408122F1204159ZE184226B<<<<<10"});
    ASSERT_EQ(shortNumber.kind(), KyrelMRZResult::Kind::mrzData);
    EXPECT_EQ(shortNumber.mrzData()->mrzDocumentNumber, "AB12345");
    EXPECT_EQ(shortNumber.mrzData()->mrzDocumentNumberCD, "6");

    const auto visaB = parse(kVisaB);
    ASSERT_EQ(visaB.kind(), KyrelMRZResult::Kind::mrzData);
    EXPECT_EQ(visaB.mrzData()->mrzOptionalData, "<<<<<<<<");
    EXPECT_FALSE(visaB.mrzData()->mrzOverallCD);
}

TEST(KyrelMRZParserTest, OcrCorruptedLinesAreRepairedByFieldKind) {
    struct Case {
        const char* what;
        Lines lines;
        // Each case gives the damaged lines and either the zone correction should restore or an
        // empty list when the read must fail.
        Lines clean;  ///< the zone the correction should give back; empty when the read must fail
    };
    const Case cases[] = {
        {"digit 0 in a TD3 country code", {replaced(kTD3[0], 2, "UT0"), kTD3[1]}, kTD3},
        {"digits in a TD3 name zone", {replaced(kTD3[0], 5, "ER1KSS0N"), kTD3[1]}, kTD3},
        {"O, B and I in a TD3 birth date", {kTD3[0], replaced(kTD3[1], 13, "74OBI2")}, kTD3},
        {"Z for a birth-date check digit", {kTD3[0], replaced(kTD3[1], 19, "Z")}, kTD3},
        {"I, Z and D in an expiry date", {kTD3[0], replaced(kTD3[1], 21, "IZ04I5")}, kTD3},
        {"P for F", {kTD3[0], replaced(kTD3[1], 20, "P")}, kTD3},
        {"O for the final check digit", {kTD3[0], replaced(kTD3[1], 43, "O")}, kTD3},
        {"digit 0 in a nationality", {kTD3[0], replaced(kTD3[1], 10, "UT0")}, kTD3},
        {"U and Q for zeros in a TD1 birth date and expiry",
         {kTD1[0], replaced(replaced(kTD1[1], 0, "74U8"), 10, "Q"), kTD1[2]},
         kTD1},
        {"8 for B in a TD1 name line", {kTD1[0], kTD1[1], "ERIKSSON<<ANNA<MAR1A<<<<<<<<<<"}, kTD1},
        {"B for 8 in a TD2 birth date", {kTD2[0], replaced(kTD2[1], 13, "74OBI2")}, kTD2},
        {"letter O in a document number", {replaced(kTD1[0], 13, "O"), kTD1[1], kTD1[2]}, {}},
        {"letter O as document-number check digit", {kTD3[0], replaced(kTD3[1], 9, "O")}, {}},
        {"letter I in a personal number", {kTD3[0], replaced(kTD3[1], 30, "I")}, {}},
        {"digit 5 for S in a name is no known confusion", {replaced(kTD3[0], 5, "ERIK5SON"), kTD3[1]}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto corrected = parse(c.lines, true);
        if (c.clean.empty()) {
            // A must-fail case passes when there is no data or the data lacks the specimen
            // surname.
            EXPECT_FALSE(corrected.mrzData() && corrected.mrzData()->mrzLastName == "ERIKSSON");
            continue;
        }
        ASSERT_EQ(corrected.kind(), KyrelMRZResult::Kind::mrzData);
        MrzModel expected = *parse(c.clean).mrzData();
        MrzModel got = *corrected.mrzData();
        // The corrected parse keeps the zone text as read, so only the field values are compared.
        got.value = expected.value;  // the zone text stays as read
        EXPECT_EQ(got, expected);
        // Without correction the result must differ from the clean one, which shows the correction
        // did the repair.
        const auto raw = parse(c.lines, false);
        EXPECT_FALSE(raw.mrzData() && *raw.mrzData() == *parse(c.clean).mrzData());
    }
}

TEST(KyrelMRZParserTest, WrongCheckDigitsAndDatesAreRejected) {
    const Lines rejected[] = {
        {kTD3[0], replaced(kTD3[1], 43, "1")},           // final check digit
        {kTD3[0], replaced(kTD3[1], 42, "2")},           // personal-number check digit
        {kTD1[0], replaced(kTD1[1], 29, "5"), kTD1[2]},  // TD1 composite
        {kTD2[0], replaced(kTD2[1], 35, "5")},           // TD2 composite
        {kTD1[0], replaced(kTD1[1], 6, "3"), kTD1[2]},   // birth-date check digit
        {kTD1[0], replaced(kTD1[1], 20, "7"), kTD1[2]},  // TD1 line 2 optional data, composite kept
        {kVisaA[0], replaced(kVisaA[1], 27, "0")},       // visa expiry check digit
    };
    // Each zone changes one digit from a valid specimen, and each must be refused with the same
    // message.
    for (const auto& lines : rejected) {
        const auto result = parse(lines);
        ASSERT_EQ(result.kind(), KyrelMRZResult::Kind::invalidMRZ) << lines[1];
        EXPECT_EQ(*result.invalidMRZ(), "NVI DATAS ARE INVALID");
    }

    // A month 13 with a matching check digit is still no date.
    std::string line2 = replaced(kTD3[1], 13, "741312");
    // The birth-date digit at 19 and the composite at 43 are recomputed (over 0–9, 13–19 and
    // 21–42), so only the month itself is wrong.
    line2[19] = checkDigitOf("741312");
    line2[43] = checkDigitOf(line2.substr(0, 10) + line2.substr(13, 7) + line2.substr(21, 22));
    EXPECT_EQ(*parse({kTD3[0], line2}).invalidMRZ(), "NVI DATAS ARE INVALID");
}

TEST(KyrelMRZParserTest, TD1CompositeCoversBothOptionalDataFields) {
    // The specimen's optional data is all fillers (worth 0), which hides a composite that leaves
    // them out: here both fields carry characters, and the composite digit is computed over them.
    std::string line1 = replaced(kTD1[0], 15, "AB1234");
    std::string line2 = replaced(kTD1[1], 18, "CD5678");
    line2[29] =
        checkDigitOf(line1.substr(5, 25) + line2.substr(0, 7) + line2.substr(8, 7) + line2.substr(18, 11));
    ASSERT_EQ(parse({line1, line2, kTD1[2]}).kind(), KyrelMRZResult::Kind::mrzData);
    EXPECT_EQ(parse({line1, line2, kTD1[2]}).mrzData()->mrzOverallCD, std::string(1, line2[29]));

    // One optional-data character changed without its digit: refused, on either line.
    for (const Lines& changed :
         {Lines{replaced(line1, 17, "7"), line2, kTD1[2]}, Lines{line1, replaced(line2, 20, "7"), kTD1[2]},
          Lines{line1, replaced(line2, 23, "X"), kTD1[2]}}) {
        const auto result = parse(changed);
        EXPECT_EQ(result.kind(), KyrelMRZResult::Kind::invalidMRZ) << changed[0] << " " << changed[1];
    }
}

TEST(KyrelMRZParserTest, VisaReadingsSkipTheCompositeCheck) {
    // A passport whose first letter was misread as V is read as a visa: no composite check.
    Lines misread = {"V" + kTD3[0].substr(1), replaced(kTD3[1], 43, "7")};
    const auto result = parse(misread);
    ASSERT_EQ(result.kind(), KyrelMRZResult::Kind::mrzData);
    // Read as a visa, the personal field runs to the end of the line, and its inner fillers become
    // blanks.
    EXPECT_EQ(result.mrzData()->mrzidNumber, "ZE184226B     17");
    EXPECT_FALSE(result.mrzData()->mrzOverallCD);
    // Wrong optional data does not matter on a visa.
    const auto visa = parse({kVisaA[0], replaced(kVisaA[1], 30, "QQQ")});
    EXPECT_EQ(visa.kind(), KyrelMRZResult::Kind::mrzData);
}

TEST(KyrelMRZParserTest, FrenchIdentityCard) {
    const auto result = parse(kFrench);
    ASSERT_EQ(result.kind(), KyrelMRZResult::Kind::frenchID);
    const auto& id = *result.frenchID();
    EXPECT_EQ(id.documentType, "ID");
    EXPECT_EQ(id.countryCode, "FRA");
    EXPECT_EQ(id.lastName, "DUPONT");
    EXPECT_EQ(id.issuanceDepartment, "750");
    EXPECT_EQ(id.issuanceOffice, "012");
    EXPECT_EQ(id.issueDate, "0512");
    EXPECT_EQ(id.issuanceDepartment2, "750");
    EXPECT_EQ(id.documentNumber, "12345");
    EXPECT_EQ(id.firstName, "MARIE CLAIRE");
    EXPECT_EQ(id.birthdate, year_month_day(year(1980), month(1), day(1)));
    EXPECT_EQ(id.sex, "F");
    EXPECT_TRUE(id.allCheckDigitsValid);

    // A wrong final or card-number check digit is reported, not rejected.
    EXPECT_FALSE(parse({kFrench[0], replaced(kFrench[1], 35, "7")}).frenchID()->allCheckDigitsValid);
    EXPECT_FALSE(parse({kFrench[0], replaced(kFrench[1], 12, "0")}).frenchID()->allCheckDigitsValid);
    // A birth date that is no date rejects the card.
    EXPECT_EQ(*parse({kFrench[0], replaced(kFrench[1], 27, "801301")}).invalidMRZ(), "NVI DATAS ARE INVALID");
}

TEST(KyrelMRZParserTest, LayoutChoice) {
    const std::string l30(30, '<'), l36(36, '<'), l44(44, '<');
    // Layout is chosen by line count and length: three of 30 gives TD1, two of 44 gives TD3, and
    // two of 36 gives FrenchID or TD2.
    EXPECT_NE(dynamic_cast<const Parsers::TD1*>(Parsers::parser({l30, l30, l30})), nullptr);
    EXPECT_NE(dynamic_cast<const Parsers::TD3*>(Parsers::parser({l44, l44})), nullptr);
    EXPECT_NE(dynamic_cast<const Parsers::FrenchID*>(Parsers::parser(kFrench)), nullptr);
    // Changing a country letter on the first line, or moving the "IDFRA" line to second place,
    // falls back to TD2.
    EXPECT_NE(dynamic_cast<const Parsers::TD2*>(Parsers::parser({replaced(kFrench[0], 4, "B"), kFrench[1]})),
              nullptr);
    EXPECT_NE(dynamic_cast<const Parsers::TD2*>(Parsers::parser({kFrench[1], "IDFRA" + l36.substr(5)})),
              nullptr);

    // Each entry breaks the exact count or length rule: empty input, one short line, one extra
    // line, too few lines, too many 44s, a short second line, two lines joined into one, and five
    // 36s.
    const std::vector<Lines> noLayout = {
        {},
        {l30, l30, l30.substr(1)},
        {l30, l30, l30, l30},
        {l30, l30},
        {l44, l44, l44},
        {kFrench[0], kFrench[1].substr(1)},
        {kTD3[0] + kTD3[1]},
        {l36, l36, l36, l36, l36},
    };
    for (const auto& lines : noLayout) {
        const auto result = parse(lines);
        ASSERT_EQ(result.kind(), KyrelMRZResult::Kind::invalidMRZ);
        // The message is compared exactly as given.
        EXPECT_EQ(*result.invalidMRZ(), "Geçersiz mrz tipi");
    }
}
