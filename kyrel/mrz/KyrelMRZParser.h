#pragma once
// The one entry from recognised MRZ lines to a parse result.

#include <string>
#include <vector>

#include "kyrel/mrz/KyrelMRZResult.h"

namespace kyrel {

class KyrelMRZParser {
  public:
    /// Picks the layout parser by the number and length of the lines and parses them, with OCR
    /// correction when `mrzCorrection`. A shape that fits no layout gives `invalidMRZ` with
    /// "Geçersiz mrz tipi".
    KyrelMRZResult parse(const std::vector<std::string>& mrzLines, bool mrzCorrection) const;
};

}  // namespace kyrel
