/*
 * Turns the text lines of a machine-readable zone into a parsed result. Parsers::parser picks a
 * layout from the line count and a shared line length, and returns a pointer to one of four
 * function-local static parser instances, or null when nothing matches. TD1, TD2 and TD3 each cut
 * their fields through the MRZFieldFormatter. They require the field check digits and, where the
 * layout has one, the composite check digit to hold, and both dates to be real calendar dates;
 * otherwise the result is invalidData. FrenchID is the exception: it rejects only a birth date
 * that cannot be parsed, and reports every check-digit outcome through allCheckDigitsValid
 * instead.
 */
#include "kyrel/mrz/Parsers.h"

#include <optional>

namespace kyrel {
namespace {

using Type = MRZFieldType;

// Gives the common length only when every line has the same size, so 30, 30 and 31 characters give
// nullopt; an empty vector also gives nullopt, which makes parser return null.
std::optional<std::size_t> uniformedLineLength(const std::vector<std::string>& lines) {
    if (lines.empty()) return std::nullopt;
    for (const auto& line : lines) {
        if (line.size() != lines.front().size()) return std::nullopt;
    }
    return lines.front().size();
}

/// Words of a name part: runs of fillers separate them.
std::string joinWords(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    // Skips a run of fillers, then takes the next run of other characters as a word.
    // "<ANNA<MARIA<<" gives "ANNA MARIA", and an all-filler text gives an empty string, because
    // empty runs are never appended.
    while (i < text.size()) {
        while (i < text.size() && text[i] == '<') ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != '<') ++i;
        if (i > start) {
            if (!out.empty()) out += ' ';
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

std::string orEmpty(const std::optional<std::string>& text) {
    return text.value_or(std::string{});
}

/// A field's cut text followed by its check digit, as the composite check digit covers them.
std::string withCheckDigit(const MRZField& field) {
    // A field without a check digit adds only its raw text to the composite input.
    return field.rawValue + orEmpty(field.checkDigit);
}

bool valid(const MRZField& field) {
    // A field whose validity was never set counts as failing.
    return field.isValid.value_or(false);
}

bool datesAreReal(const MRZFieldFormatter& formatter, const MRZField& birth, const MRZField& expiry) {
    return formatter.isCalendarDate(birth.rawValue, Type::birthdate) &&
           formatter.isCalendarDate(expiry.rawValue, Type::expiryDate);
}

void fillName(MrzModel& model, std::string_view nameZone) {
    MRZName name = Parsers::parseName(nameZone);
    model.mrzFullName = std::move(name.fullName);
    model.mrzFirstName = std::move(name.firstName);
    model.mrzLastName = std::move(name.lastName);
}

void fillDocumentAndDates(MrzModel& model, const MRZField& number, const MRZField& birth,
                          const MRZField& expiry) {
    model.mrzDocumentNumber = orEmpty(number.value);
    model.mrzDocumentNumberCD = orEmpty(number.checkDigit);
    model.mrzBirthDate = birth.rawValue;
    model.mrzBirthDateCD = orEmpty(birth.checkDigit);
    model.mrzExpiryDate = expiry.rawValue;
    model.mrzExpiryDateCD = orEmpty(expiry.checkDigit);
}

KyrelMRZResult invalidData() {
    return KyrelMRZResult::invalidMRZ(kMrzInvalidDataMessage);
}

}  // namespace

MRZName Parsers::parseName(std::string_view nameZone) {
    while (!nameZone.empty() && nameZone.front() == '<') nameZone.remove_prefix(1);
    MRZName name;
    // The first "<<" separates last name from given names. "ERIKSSON<<ANNA<MARIA<<<" gives last
    // "ERIKSSON", first "ANNA MARIA" and full "ANNA MARIA ERIKSSON". Without "<<" the whole zone
    // becomes the last name.
    const auto split = nameZone.find("<<");
    name.lastName = joinWords(nameZone.substr(0, split));
    if (split != std::string_view::npos) name.firstName = joinWords(nameZone.substr(split + 2));
    if (name.firstName.empty()) {
        name.fullName = name.lastName;
    } else if (name.lastName.empty()) {
        name.fullName = name.firstName;
    } else {
        name.fullName = name.firstName + " " + name.lastName;
    }
    return name;
}

const Parser* Parsers::parser(const std::vector<std::string>& mrzLines) {
    // These statics are built once and shared by every call, so the returned pointer stays valid
    // for the rest of the program.
    static const TD1 td1;
    static const TD2 td2;
    static const TD3 td3;
    static const FrenchID frenchID;
    const auto length = uniformedLineLength(mrzLines);
    if (!length) return nullptr;
    if (mrzLines.size() == 3 && *length == 30) return &td1;
    if (mrzLines.size() == 2 && *length == 44) return &td3;
    // A two-line, 36-character zone goes to FrenchID only when validate sees the "IDFRA" prefix;
    // any other such zone is read as TD2.
    if (mrzLines.size() == 2 && *length == 36) {
        if (FrenchID::validate(mrzLines)) return &frenchID;
        return &td2;
    }
    return nullptr;
}

KyrelMRZResult Parsers::TD1::parse(const std::vector<std::string>& lines, const MRZFieldFormatter& f) const {
    if (lines.size() < 3) return invalidData();
    const std::string& l1 = lines[0];
    const std::string& l2 = lines[1];
    const std::string& l3 = lines[2];

    // The document type is cut here, but its result is not kept.
    f.field(Type::documentType, l1, 0, 2, false);
    const MRZField country = f.field(Type::countryCode, l1, 2, 3, false);
    const MRZField number = f.field(Type::documentNumber, l1, 5, 9, true);
    const MRZField optional1 = f.field(Type::optionalData, l1, 15, 15, false);
    const MRZField birth = f.field(Type::birthdate, l2, 0, 6, true);
    const MRZField sex = f.field(Type::sex, l2, 7, 1, false);
    const MRZField expiry = f.field(Type::expiryDate, l2, 8, 6, true);
    const MRZField nationality = f.field(Type::nationality, l2, 15, 3, false);
    const MRZField optional2 = f.field(Type::optionalData, l2, 18, 11, false);
    const MRZField composite = f.field(Type::finalCheckDigit, l2, 29, 1, false);
    const MRZField names = f.field(Type::names, l3, 0, 30, false);

    const std::string compositeText = withCheckDigit(number) + withCheckDigit(optional1) +
                                      withCheckDigit(birth) + withCheckDigit(expiry) +
                                      withCheckDigit(optional2);
    const bool checksHold = valid(number) && valid(birth) && valid(expiry) &&
                            MRZField::isValueValid(compositeText, composite.rawValue);
    if (!checksHold || !datesAreReal(f, birth, expiry)) return invalidData();

    MrzModel model;
    // The zone is stored as the lines concatenated with no separator.
    model.value = l1 + l2 + l3;
    fillName(model, names.rawValue);
    model.mrzidNumber = optional1.value;
    fillDocumentAndDates(model, number, birth, expiry);
    model.mrzSex = sex.rawValue;
    model.mrzCountryCode = country.rawValue;
    model.mrzNationality = nationality.rawValue;
    model.mrzOptionalData = optional1.value;
    model.mrzOverallCD = composite.rawValue;
    return KyrelMRZResult::mrzData(std::move(model));
}

KyrelMRZResult Parsers::TD2::parse(const std::vector<std::string>& lines, const MRZFieldFormatter& f) const {
    if (lines.size() < 2) return invalidData();
    const std::string& l1 = lines[0];
    const std::string& l2 = lines[1];
    // A visa is recognised by a leading 'V'. Its optional data runs 8 characters to the end of the
    // line, and it has no composite check digit.
    const bool isVisa = !l1.empty() && l1.front() == 'V';

    f.field(Type::documentType, l1, 0, 2, false);
    const MRZField country = f.field(Type::countryCode, l1, 2, 3, false);
    const MRZField names = f.field(Type::names, l1, 5, 31, false);
    const MRZField number = f.field(Type::documentNumber, l2, 0, 9, true);
    const MRZField nationality = f.field(Type::nationality, l2, 10, 3, false);
    const MRZField birth = f.field(Type::birthdate, l2, 13, 6, true);
    const MRZField sex = f.field(Type::sex, l2, 20, 1, false);
    const MRZField expiry = f.field(Type::expiryDate, l2, 21, 6, true);
    const MRZField optional = f.field(Type::optionalData, l2, 28, isVisa ? 8 : 7, false);
    std::optional<MRZField> composite;
    if (!isVisa) composite = f.field(Type::finalCheckDigit, l2, 35, 1, false);

    // Without a composite digit (visas), only the three field check digits must hold.
    bool checksHold = valid(number) && valid(birth) && valid(expiry);
    if (composite) {
        const std::string compositeText = withCheckDigit(number) + withCheckDigit(birth) +
                                          withCheckDigit(expiry) + withCheckDigit(optional);
        checksHold = checksHold && MRZField::isValueValid(compositeText, composite->rawValue);
    }
    if (!checksHold || !datesAreReal(f, birth, expiry)) return invalidData();

    MrzModel model;
    model.value = l1 + l2;
    fillName(model, names.rawValue);
    model.mrzidNumber = std::string{};
    fillDocumentAndDates(model, number, birth, expiry);
    model.mrzSex = sex.rawValue;
    model.mrzCountryCode = country.value;
    model.mrzNationality = nationality.rawValue;
    model.mrzOptionalData = optional.rawValue;
    if (composite) model.mrzOverallCD = composite->value;
    return KyrelMRZResult::mrzData(std::move(model));
}

KyrelMRZResult Parsers::TD3::parse(const std::vector<std::string>& lines, const MRZFieldFormatter& f) const {
    if (lines.size() < 2) return invalidData();
    const std::string& l1 = lines[0];
    const std::string& l2 = lines[1];
    const bool isVisa = !l1.empty() && l1.front() == 'V';

    // In "L898902C36UTO7408122F1204159ZE184226B<<<<<10" the cuts give number L898902C3 with check
    // 6, nationality UTO, birth 740812 with check 2, sex F, expiry 120415 with check 9, personal
    // number ZE184226B<<<<< with check 1, and final digit 0.
    const MRZField country = f.field(Type::countryCode, l1, 2, 3, false);
    const MRZField names = f.field(Type::names, l1, 5, 39, false);
    const MRZField number = f.field(Type::documentNumber, l2, 0, 9, true);
    const MRZField nationality = f.field(Type::nationality, l2, 10, 3, false);
    const MRZField birth = f.field(Type::birthdate, l2, 13, 6, true);
    const MRZField sex = f.field(Type::sex, l2, 20, 1, false);
    const MRZField expiry = f.field(Type::expiryDate, l2, 21, 6, true);

    bool checksHold = valid(number) && valid(birth) && valid(expiry);
    MrzModel model;
    // A visa has 16 characters of optional data and no composite check. Any other document must
    // pass both the personal number's own check digit and the final digit at position 43.
    if (isVisa) {
        const MRZField optional = f.field(Type::optionalData, l2, 28, 16, false);
        model.mrzidNumber = optional.value;
    } else {
        const MRZField personal = f.field(Type::personalNumber, l2, 28, 14, true);
        const MRZField final = f.field(Type::finalCheckDigit, l2, 43, 1, false);
        const std::string compositeText = withCheckDigit(number) + withCheckDigit(birth) +
                                          withCheckDigit(expiry) + withCheckDigit(personal);
        checksHold = checksHold && valid(personal) && MRZField::isValueValid(compositeText, final.rawValue);
        model.mrzidNumber = personal.value;
        model.mrzOverallCD = final.rawValue;
    }
    // The model is filled only after all checks pass, so a rejected zone returns no partial data.
    if (!checksHold || !datesAreReal(f, birth, expiry)) return invalidData();

    model.value = l1 + l2;
    fillName(model, names.rawValue);
    fillDocumentAndDates(model, number, birth, expiry);
    model.mrzSex = sex.rawValue;
    model.mrzCountryCode = country.rawValue;
    model.mrzNationality = nationality.rawValue;
    model.mrzOptionalData = std::string{};
    return KyrelMRZResult::mrzData(std::move(model));
}

bool Parsers::FrenchID::validate(const std::vector<std::string>& lines) {
    // Two lines totalling 72 characters that begin with "IDFRA" count as a French ID, whatever
    // their individual lengths.
    return lines.size() == 2 && lines[0].size() + lines[1].size() == 72 &&
           (lines[0] + lines[1]).compare(0, 5, "IDFRA") == 0;
}

KyrelMRZResult Parsers::FrenchID::parse(const std::vector<std::string>& lines,
                                        const MRZFieldFormatter& f) const {
    if (lines.size() < 2) return invalidData();
    const std::string& l1 = lines[0];
    const std::string& l2 = lines[1];

    const MRZField documentType = f.field(Type::documentType, l1, 0, 2, false);
    const MRZField country = f.field(Type::countryCode, l1, 2, 3, false);
    const MRZField lastName = f.field(Type::lastName, l1, 5, 25, false);
    const MRZField department = f.field(Type::departmentCode, l1, 30, 3, false);
    const MRZField office = f.field(Type::numericText, l1, 33, 3, false);
    const MRZField issueDate = f.field(Type::numericText, l2, 0, 4, false);
    const MRZField department2 = f.field(Type::departmentCode, l2, 4, 3, false);
    const MRZField number = f.field(Type::numericText, l2, 7, 5, true);
    const MRZField numberCheck = f.field(Type::finalCheckDigit, l2, 12, 1, false);
    const MRZField givenNames = f.field(Type::names, l2, 13, 14, false);
    const MRZField birth = f.field(Type::birthdate, l2, 27, 6, true);
    const MRZField sex = f.field(Type::sex, l2, 34, 1, false);
    const MRZField final = f.field(Type::finalCheckDigit, l2, 35, 1, false);

    const auto birthdate = f.birthdate(birth.rawValue);
    // Only an unparsable birth date rejects the card; failing check digits still produce a result
    // with allCheckDigitsValid set to false.
    if (!birthdate) return invalidData();

    // The card number is the twelve characters issue date, department and number; its check
    // digit covers all twelve. The final check digit covers both lines up to itself.
    const std::string cardNumber = issueDate.rawValue + department2.rawValue + number.rawValue;
    const std::string line1 =
        documentType.rawValue + country.rawValue + lastName.rawValue + department.rawValue + office.rawValue;
    const std::string line2 =
        cardNumber + numberCheck.rawValue + givenNames.rawValue + withCheckDigit(birth) + sex.rawValue;
    const bool allValid = MRZField::isValueValid(cardNumber, numberCheck.rawValue) && valid(birth) &&
                          MRZField::isValueValid(line1 + line2, final.rawValue);

    KyrelMRZResult::FrenchID id;
    id.documentType = orEmpty(documentType.value);
    id.countryCode = orEmpty(country.value);
    id.lastName = orEmpty(lastName.value);
    id.issuanceDepartment = department.value;
    id.issuanceOffice = office.value;
    id.issueDate = orEmpty(issueDate.value);
    id.issuanceDepartment2 = orEmpty(department2.value);
    id.documentNumber = orEmpty(number.value);
    // Given names are built from the raw cut, so "JEAN<PAUL<<<" becomes "JEAN PAUL".
    id.firstName = joinWords(givenNames.rawValue);
    id.birthdate = *birthdate;
    id.sex = sex.rawValue;
    id.allCheckDigitsValid = allValid;
    return KyrelMRZResult::frenchID(std::move(id));
}

}  // namespace kyrel
