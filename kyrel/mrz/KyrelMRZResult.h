#pragma once
// The outcome of parsing one machine-readable zone. A parse never throws: success, a French
// identity card and rejection are all values.

#include <optional>
#include <string>
#include <variant>

#include "kyrel/model/MrzModel.h"
#include "kyrel/mrz/MRZFieldFormatter.h"

namespace kyrel {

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

    static KyrelMRZResult mrzData(MrzModel model) { return KyrelMRZResult(std::move(model)); }
    static KyrelMRZResult frenchID(FrenchID id) { return KyrelMRZResult(std::move(id)); }
    static KyrelMRZResult invalidMRZ(std::string message) {
        return KyrelMRZResult(Invalid{std::move(message)});
    }

    Kind kind() const { return static_cast<Kind>(payload_.index()); }
    /// The payload of each case, or null for another case.
    const MrzModel* mrzData() const { return std::get_if<MrzModel>(&payload_); }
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

    std::variant<MrzModel, FrenchID, Invalid> payload_;
};

/// The rejection texts of the parsers.
inline constexpr const char* kMrzInvalidDataMessage = "NVI DATAS ARE INVALID";
inline constexpr const char* kMrzUnknownLayoutMessage = "Geçersiz mrz tipi";

}  // namespace kyrel
