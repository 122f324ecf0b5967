#pragma once
// The layout parsers of the machine-readable zone and the choice between them.

#include <string>
#include <string_view>
#include <vector>

#include "kyrel/mrz/KyrelMRZResult.h"
#include "kyrel/mrz/MRZFieldFormatter.h"

namespace kyrel {

/// A layout parser: reads the recognised lines (top line first) with the parse's formatter.
class Parser {
  public:
    virtual ~Parser() = default;
    virtual KyrelMRZResult parse(const std::vector<std::string>& mrzLines,
                                 const MRZFieldFormatter& formatter) const = 0;
};

/// The holder's name read from an ICAO 9303 name zone.
struct MRZName {
    std::string fullName;   ///< given names, a blank, the surname
    std::string firstName;  ///< the given names in their order
    std::string lastName;   ///< the whole surname, compound surnames included
    bool operator==(const MRZName&) const = default;
};

struct Parsers {
    /// ICAO 9303 TD1: three lines of 30 (identity cards).
    struct TD1 final : Parser {
        KyrelMRZResult parse(const std::vector<std::string>& mrzLines,
                             const MRZFieldFormatter& formatter) const override;
    };
    /// ICAO 9303 TD2: two lines of 36 (identity documents and visas).
    struct TD2 final : Parser {
        KyrelMRZResult parse(const std::vector<std::string>& mrzLines,
                             const MRZFieldFormatter& formatter) const override;
    };
    /// ICAO 9303 TD3: two lines of 44 (passports and visas).
    struct TD3 final : Parser {
        KyrelMRZResult parse(const std::vector<std::string>& mrzLines,
                             const MRZFieldFormatter& formatter) const override;
    };
    /// The two 36-character lines of the French national identity card.
    struct FrenchID final : Parser {
        /// Two lines that together are 72 characters starting with "IDFRA".
        static bool validate(const std::vector<std::string>& mrzLines);
        KyrelMRZResult parse(const std::vector<std::string>& mrzLines,
                             const MRZFieldFormatter& formatter) const override;
    };

    /// The parser for the number and common length of the lines, or null when none fits.
    /// The parsers are stateless and live for the whole process.
    static const Parser* parser(const std::vector<std::string>& mrzLines);

    /// Splits an ICAO name zone: the surname before the first "<<" (its "<" become blanks),
    /// the given names after it in their order; runs of fillers separate words.
    static MRZName parseName(std::string_view nameZone);
};

}  // namespace kyrel
