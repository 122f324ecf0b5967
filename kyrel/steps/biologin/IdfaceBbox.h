#pragma once
// A face bounding box as the bio-login service may describe it: {"x1", "x2", "y1", "y2"}, each
// an optional integer, left out when absent. Declared for hosts; the step neither fills nor
// reads it.

#include <cstdint>
#include <optional>

#include "kyrel/base/Json.h"

namespace kyrel {

struct IdfaceBbox {
    std::optional<std::int64_t> x1;
    std::optional<std::int64_t> x2;
    std::optional<std::int64_t> y1;
    std::optional<std::int64_t> y2;
    bool operator==(const IdfaceBbox&) const = default;
};

}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::IdfaceBbox);
