/*
 * Maps a hardware identifier to a marketing name through a fixed table that is searched in order.
 * The two-argument modelName is the pure mapping; identifier() and the no-argument modelName()
 * read the platform once and cache their results in function-local statics. The identifiers i386
 * and x86_64 are named from the simulator model identifier instead, with a "Simulator " prefix.
 * The cached modelName() calls identifier(), so the first call to either one starts the platform
 * reads.
 */
#include "kyrel/core/UIDevice.h"

#include <array>
#include <utility>

#include "kyrel/platform/device/DeviceInfo.h"

namespace kyrel {

namespace {

// Hardware identifier -> marketing name. Names are kept exactly as published, both
// naming styles side by side ("(3rd generation)" and "3rd Gen").
constexpr std::array<std::pair<std::string_view, std::string_view>, 120> kModels{{
    {"iPod5,1", "iPod touch (5th generation)"},
    {"iPod7,1", "iPod touch (6th generation)"},
    {"iPod9,1", "iPod touch (7th generation)"},
    {"iPhone3,1", "iPhone 4"},
    {"iPhone3,2", "iPhone 4"},
    {"iPhone3,3", "iPhone 4"},
    {"iPhone4,1", "iPhone 4s"},
    {"iPhone5,1", "iPhone 5"},
    {"iPhone5,2", "iPhone 5"},
    {"iPhone5,3", "iPhone 5c"},
    {"iPhone5,4", "iPhone 5c"},
    {"iPhone6,1", "iPhone 5s"},
    {"iPhone6,2", "iPhone 5s"},
    {"iPhone7,2", "iPhone 6"},
    {"iPhone7,1", "iPhone 6 Plus"},
    {"iPhone8,1", "iPhone 6s"},
    {"iPhone8,2", "iPhone 6s Plus"},
    {"iPhone8,4", "iPhone SE"},
    {"iPhone9,1", "iPhone 7"},
    {"iPhone9,3", "iPhone 7"},
    {"iPhone9,2", "iPhone 7 Plus"},
    {"iPhone9,4", "iPhone 7 Plus"},
    {"iPhone10,1", "iPhone 8"},
    {"iPhone10,4", "iPhone 8"},
    {"iPhone10,2", "iPhone 8 Plus"},
    {"iPhone10,5", "iPhone 8 Plus"},
    {"iPhone10,3", "iPhone X"},
    {"iPhone10,6", "iPhone X"},
    {"iPhone11,2", "iPhone XS"},
    {"iPhone11,4", "iPhone XS Max"},
    {"iPhone11,6", "iPhone XS Max"},
    {"iPhone11,8", "iPhone XR"},
    {"iPhone12,1", "iPhone 11"},
    {"iPhone12,3", "iPhone 11 Pro"},
    {"iPhone12,5", "iPhone 11 Pro Max"},
    {"iPhone12,8", "iPhone SE (2nd generation)"},
    {"iPhone13,1", "iPhone 12 Mini"},
    {"iPhone13,2", "iPhone 12"},
    {"iPhone13,3", "iPhone 12 Pro"},
    {"iPhone13,4", "iPhone 12 Pro Max"},
    {"iPhone14,2", "iPhone 13 Pro"},
    {"iPhone14,3", "iPhone 13 Pro Max"},
    {"iPhone14,4", "iPhone 13 Mini"},
    {"iPhone14,5", "iPhone 13"},
    {"iPad2,1", "iPad 2"},
    {"iPad2,2", "iPad 2"},
    {"iPad2,3", "iPad 2"},
    {"iPad2,4", "iPad 2"},
    {"iPad3,1", "iPad (3rd generation)"},
    {"iPad3,2", "iPad (3rd generation)"},
    {"iPad3,3", "iPad (3rd generation)"},
    {"iPad3,4", "iPad (4th generation)"},
    {"iPad3,5", "iPad (4th generation)"},
    {"iPad3,6", "iPad (4th generation)"},
    {"iPad6,11", "iPad (5th generation)"},
    {"iPad6,12", "iPad (5th generation)"},
    {"iPad7,5", "iPad (6th generation)"},
    {"iPad7,6", "iPad (6th generation)"},
    {"iPad7,11", "iPad (7th generation)"},
    {"iPad7,12", "iPad (7th generation)"},
    {"iPad12,1", "iPad 8th Gen"},
    {"iPad12,2", "iPad 8th Gen"},
    {"iPad12,6", "iPad 9th Gen"},
    {"iPad11,7", "iPad 9th Gen"},
    {"iPad4,1", "iPad Air"},
    {"iPad4,2", "iPad Air"},
    {"iPad4,3", "iPad Air"},
    {"iPad5,3", "iPad Air 2"},
    {"iPad5,4", "iPad Air 2"},
    {"iPad11,4", "iPad Air (3rd generation)"},
    {"iPad11,5", "iPad Air (3rd generation)"},
    {"iPad11,3", "iPad Air 3rd Gen"},
    {"iPad13,1", "iPad Air 4th Gen"},
    {"iPad13,2", "iPad Air 4th Gen"},
    {"iPad2,5", "iPad mini"},
    {"iPad2,6", "iPad mini"},
    {"iPad2,7", "iPad mini"},
    {"iPad4,4", "iPad mini 2"},
    {"iPad4,5", "iPad mini 2"},
    {"iPad4,6", "iPad mini 2"},
    {"iPad4,7", "iPad mini 3"},
    {"iPad4,8", "iPad mini 3"},
    {"iPad4,9", "iPad mini 3"},
    {"iPad5,1", "iPad mini 4"},
    {"iPad5,2", "iPad mini 4"},
    {"iPad11,1", "iPad mini (5th generation)"},
    {"iPad11,2", "iPad mini (5th generation)"},
    {"iPad14,1", "iPad mini 6th Gen"},
    {"iPad14,2", "iPad mini 6th Gen"},
    {"iPad6,3", "iPad Pro (9.7-inch)"},
    {"iPad6,4", "iPad Pro (9.7-inch)"},
    {"iPad7,3", "iPad Pro (10.5-inch)"},
    {"iPad7,4", "iPad Pro (10.5-inch)"},
    {"iPad8,1", "iPad Pro (11-inch) (1st generation)"},
    {"iPad8,2", "iPad Pro (11-inch) (1st generation)"},
    {"iPad8,3", "iPad Pro (11-inch) (1st generation)"},
    {"iPad8,4", "iPad Pro (11-inch) (1st generation)"},
    {"iPad8,9", "iPad Pro (11-inch) (2nd generation)"},
    {"iPad8,10", "iPad Pro (11-inch) (2nd generation)"},
    {"iPad13,4", "iPad Pro 11 inch 5th Gen"},
    {"iPad13,5", "iPad Pro 11 inch 5th Gen"},
    {"iPad13,6", "iPad Pro 11 inch 5th Gen"},
    {"iPad13,7", "iPad Pro 11 inch 5th Gen"},
    {"iPad6,7", "iPad Pro (12.9-inch) (1st generation)"},
    {"iPad6,8", "iPad Pro (12.9-inch) (1st generation)"},
    {"iPad7,1", "iPad Pro (12.9-inch) (2nd generation)"},
    {"iPad7,2", "iPad Pro (12.9-inch) (2nd generation)"},
    {"iPad8,5", "iPad Pro (12.9-inch) (3rd generation)"},
    {"iPad8,6", "iPad Pro (12.9-inch) (3rd generation)"},
    {"iPad8,7", "iPad Pro (12.9-inch) (3rd generation)"},
    {"iPad8,8", "iPad Pro (12.9-inch) (3rd generation)"},
    {"iPad8,11", "iPad Pro (12.9-inch) (4th generation)"},
    {"iPad8,12", "iPad Pro (12.9-inch) (4th generation)"},
    {"iPad13,8", "iPad Pro 12.9 inch 5th Gen"},
    {"iPad13,9", "iPad Pro 12.9 inch 5th Gen"},
    {"iPad13,10", "iPad Pro 12.9 inch 5th Gen"},
    {"iPad13,11", "iPad Pro 12.9 inch 5th Gen"},
    {"AppleTV5,3", "Apple TV"},
    {"AppleTV6,2", "Apple TV 4K"},
    {"AudioAccessory1,1", "HomePod"},
}};

// Scans the 120 entries in order and returns the first match. The comparison is exact and
// case-sensitive, so "iPhone14,5" gives "iPhone 13" while "iphone14,5" gives nullopt.
std::optional<std::string_view> lookup(std::string_view identifier) {
    for (const auto& [id, name] : kModels) {
        // The returned view points into the constexpr table, which has static storage, so it stays
        // valid after the call.
        if (id == identifier) return name;
    }
    return std::nullopt;
}

}  // namespace

// A function-local static is initialised once, even when several threads call at once.
const std::string& UIDevice::identifier() {
    // The string is heap-allocated and never deleted, so the returned reference stays valid even
    // while other statics are destroyed at exit.
    static const std::string* id = new std::string(platform::DeviceInfo::machineIdentifier());
    return *id;
}

std::string UIDevice::modelName(std::string_view identifier,
                                std::optional<std::string_view> simulatorModelIdentifier) {
    // Only these two exact texts count as a simulator. "arm64" and "aarch64" take the table path
    // below and, being absent from the table, come back unchanged; the simulator argument is then
    // ignored.
    if (identifier == "i386" || identifier == "x86_64") {
        // Without a simulator model identifier the text "iOS" is looked up instead. It is not in
        // the table, so the result is "Simulator iOS".
        const std::string_view simulated = simulatorModelIdentifier.value_or("iOS");
        // x86_64 with "iPad13,1" gives "Simulator iPad Air 4th Gen". With "Watch6,1", which is not
        // in the table, it gives "Simulator Watch6,1".
        return "Simulator " + std::string(lookup(simulated).value_or(simulated));
    }
    // The copy into an owned string is needed because the fallback view may point into the
    // caller's buffer.
    return std::string(lookup(identifier).value_or(identifier));
}

// The lambda runs once, on the first call. Later calls return the same cached object.
const std::string& UIDevice::modelName() {
    static const std::string* name = [] {
        // `simulated` owns the text that the optional view below points at. The name is copied
        // into the new string before `simulated` goes out of scope, so the view never outlives it.
        const auto simulated = platform::DeviceInfo::simulatorModelIdentifier();
        return new std::string(
            modelName(identifier(), simulated ? std::optional<std::string_view>(*simulated) : std::nullopt));
    }();
    return *name;
}

}  // namespace kyrel
