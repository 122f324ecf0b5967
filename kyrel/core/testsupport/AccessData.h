#pragma once
// Tests only: the chip access data of a passport's MRZ (TD3, the two lines joined), with the
// check digits as the MRZ gives them.

#include <string>

#include "kyrel/core/NviModel.h"

namespace kyrel::testing {

inline NviModel nviOfTd3(const std::string& mrz) {
    const std::string line2 = mrz.substr(44);
    return NviModel::withCheckDigits(line2.substr(0, 9), line2.substr(9, 1), line2.substr(13, 6), line2.substr(19, 1),
                                     line2.substr(21, 6), line2.substr(27, 1));
}

}  // namespace kyrel::testing
