#pragma once
// The outcome of parsing one machine-readable zone. A parse never throws: success, a French
// identity card and rejection are all values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "kyrel/mrz/MRZFieldFormatter.h"

namespace kyrel {

/// The fields of one ICAO zone as the layout parsers fill them (the fields of the public MRZ
/// record, in its order).
struct MrzData {
    std::optional<std::string> value;
    std::optional<std::string> mrzFullName;
    std::optional<std::string> mrzidNumber;
    std::string mrzDocumentNumber;
    std::string mrzDocumentNumberCD;
    std::string mrzBirthDate;
    std::string mrzBirthDateCD;
    std::string mrzExpiryDate;
    std::string mrzExpiryDateCD;
    std::optional<std::string> mrzidNumberCD;
    std::optional<std::string> mrzFirstName;
    std::optional<std::string> mrzLastName;
    std::optional<std::string> mrzSex;
    std::optional<std::string> mrzType;
    std::optional<std::string> mrzCountryCode;
    std::optional<std::string> mrzNationality;
    std::optional<std::string> mrzOptionalData;
    std::optional<std::string> mrzOverallCD;
    std::optional<std::int64_t> confidence;
    std::optional<std::int64_t> x;
    std::optional<std::int64_t> y;
    std::optional<std::int64_t> w;
    std::optional<std::int64_t> h;
    std::optional<std::string> roi;
    std::optional<std::int64_t> letterHeight;
    std::optional<std::int64_t> letterSpacing;

    bool operator==(const MrzData&) const = default;
};

class KyrelMRZResult {
  public:
    /// The zone of a French national identity card.
    struct FrenchID {
        std::string documentType;
        std::string countryCode;
        std::string lastName;
        std::optional<std::string> issuanceDepartment;
        std::optional<std::string> issuanceOffice;
        std::string issueDate;
        std::string issuanceDepartment2;
        std::string documentNumber;
        std::string firstName;
        MRZDate birthdate;
        std::string sex;
        bool allCheckDigitsValid = false;

        bool operator==(const FrenchID&) const = default;
    };

    enum class Kind { mrzData, frenchID, invalidMRZ };

    static KyrelMRZResult mrzData(MrzData model) { return KyrelMRZResult(std::move(model)); }
    static KyrelMRZResult frenchID(FrenchID id) { return KyrelMRZResult(std::move(id)); }
    static KyrelMRZResult invalidMRZ(std::string message) {
        return KyrelMRZResult(Invalid{std::move(message)});
    }

    Kind kind() const { return static_cast<Kind>(payload_.index()); }
    /// The payload of each case, or null for another case.
    const MrzData* mrzData() const { return std::get_if<MrzData>(&payload_); }
    const FrenchID* frenchID() const { return std::get_if<FrenchID>(&payload_); }
    const std::string* invalidMRZ() const {
        auto* invalid = std::get_if<Invalid>(&payload_);
        return invalid ? &invalid->message : nullptr;
    }

  private:
    struct Invalid {
        std::string message;
        bool operator==(const Invalid&) const = default;
    };
    template <typename T>
    explicit KyrelMRZResult(T payload) : payload_(std::move(payload)) {}

    std::variant<MrzData, FrenchID, Invalid> payload_;
};

/// The rejection texts of the parsers.
inline constexpr const char* kMrzInvalidDataMessage = "NVI DATAS ARE INVALID";
inline constexpr const char* kMrzUnknownLayoutMessage = "Geçersiz mrz tipi";

}  // namespace kyrel
