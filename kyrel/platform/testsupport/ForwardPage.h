#pragma once
// Tests only: reading back the page a browser opener was handed (BrowserViewController::present).

#include <optional>
#include <string>

namespace kyrel::testing {

/// The address the page at `path` forwards to, entities decoded: none unless the file reads and
/// its refresh and its link both name that same address.
std::optional<std::string> forwardPageTarget(const std::string& path);

}  // namespace kyrel::testing
