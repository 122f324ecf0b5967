#pragma once
// The device's hardware identifier and marketing model name, sent as the device model of
// every upload's device record.

#include <optional>
#include <string>
#include <string_view>

namespace kyrel {

struct UIDevice {
    /// The system identification's machine field (for example iPhone14,5 or x86_64),
    /// computed once.
    static const std::string& identifier();
    /// The model name of `identifier()` and the process's SIMULATOR_MODEL_IDENTIFIER,
    /// computed once on first use.
    static const std::string& modelName();

    /// The name the model table gives for an identifier. i386 and x86_64 give "Simulator "
    /// followed by the name of `simulatorModelIdentifier` ("iOS" without one); an identifier
    /// outside the table yields itself.
    static std::string modelName(std::string_view identifier,
                                 std::optional<std::string_view> simulatorModelIdentifier);
};

}  // namespace kyrel
