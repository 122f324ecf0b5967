#pragma once
// Document access data: the three MRZ values that unlock an ICAO 9303 chip, each with its
// check digit. `getMRZ()` joins them into the MRZ information text that seeds the chip's
// access keys, so this record is key material: it is never logged, and its texts are
// wiped when the record goes away.

#include <optional>
#include <string>
#include <string_view>

#include "kyrel/base/Json.h"

namespace kyrel {

struct MrzModel;

struct NviModel {
    std::optional<std::string> documentNo;    // document number, filler "<" kept
    std::optional<std::string> dateOfBirth;   // YYMMDD
    std::optional<std::string> dateOfExpire;  // YYMMDD
    std::optional<std::string> documentNoCD;  // one decimal digit
    std::optional<std::string> dateOfBirthCD;
    std::optional<std::string> dateOfExpireCD;

    NviModel() = default;
    /// Stores the three texts unchanged and computes each check digit.
    NviModel(std::string documentNo, std::string dateOfBirth, std::string dateOfExpire);
    /// From an MRZ result: the six values copied unchanged (the check digits are the MRZ's,
    /// not recomputed).
    explicit NviModel(const MrzModel& mrz);
    /// All six fields as given (the check digits of an MRZ result are taken, not recomputed).
    static NviModel withCheckDigits(std::optional<std::string> documentNo,
                                    std::optional<std::string> documentNoCD,
                                    std::optional<std::string> dateOfBirth,
                                    std::optional<std::string> dateOfBirthCD,
                                    std::optional<std::string> dateOfExpire,
                                    std::optional<std::string> dateOfExpireCD);

    NviModel(const NviModel&) = default;
    // Moves copy and then wipe the source, so no key text stays behind in a short-string buffer.
    NviModel(NviModel&& other);
    NviModel& operator=(const NviModel& other);
    NviModel& operator=(NviModel&& other);
    ~NviModel();

    /// documentNo + its digit + dateOfBirth + its digit + dateOfExpire + its digit, without
    /// separators; no value when any of the six fields is absent (the caller reports that
    /// before any chip access).
    std::optional<std::string> getMRZ() const;

    bool operator==(const NviModel&) const = default;

    /// ICAO 9303 check digit with this record's character table: 0-9, A-Z (10..35), '<' and
    /// space count 0; weights 7, 3, 1. Any other character gives 0 for the whole text.
    static int checkDigit(std::string_view text);

  private:
    void wipe() noexcept;
};

}  // namespace kyrel

// JSON: only "documentNo", "dateOfBirth", "dateOfExpire"; the check digits are neither read nor
// written.
KYREL_JSON_RECORD(kyrel::NviModel);
