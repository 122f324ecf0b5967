/*
 * Assembles a whole TD1 or TD3 zone from lines fed one at a time. Each 30- or 44-character line is
 * matched against per-line patterns and stored in every slot whose pattern it fits. `check` then
 * joins the filled slots with line feeds and tests the joined text against the whole-zone pattern;
 * a zone that passes is kept in `mrz_` and returned from then on. The patterns are compiled once
 * and shared. All slot state is guarded by `mutex_`, and `reset` clears every slot together with
 * the held zone.
 */
#include "kyrel/mrz/MrzLineAccumulator.h"

#include <regex>

namespace kyrel {
namespace {

// Line patterns; each may occur anywhere in a line.
constexpr const char* kTD1Line1 = "(I|C|A).[A-Z0<]{3}[A-Z0-9]{1,9}<?[0-9O]{1}[A-Z0-9<]{14,22}";
// In numeric positions the classes also accept the letter O alongside digits.
constexpr const char* kTD1Line2 = "[0-9O]{7}(M|F|<)[0-9O]{7}[A-Z0<]{3}[A-Z0-9<]{11}[0-9O]";
constexpr const char* kTD1Line3 = "([A-Z0]+<)+<([A-Z0]+<)+<+";
constexpr const char* kTD3Line1 = "P.[A-Z0<]{3}([A-Z0]+<)+<([A-Z0]+<)+<+";
constexpr const char* kTD3Line2 = "[A-Z0-9]{1,9}<?[0-9O]{1}[A-Z0<]{3}[0-9]{7}(M|F|<)[0-9O]{7}[A-Z0-9<]+";

struct Patterns {
    std::regex td1Line1{kTD1Line1};
    std::regex td1Line2{kTD1Line2};
    std::regex td1Line3{kTD1Line3};
    std::regex td3Line1{kTD3Line1};
    std::regex td3Line2{kTD3Line2};
    // The zone patterns join the line patterns with "\n", exactly as `check` joins the slots.
    // `regex_search` lets the match start anywhere in the text.
    std::regex td1Zone{std::string(kTD1Line1) + "\n" + kTD1Line2 + "\n" + kTD1Line3};
    std::regex td3Zone{std::string(kTD3Line1) + "\n" + kTD3Line2};
};

const Patterns& patterns() {
    // Built on first use and never freed, so the regexes are compiled only once per process.
    static const Patterns* p = new Patterns;
    return *p;
}

bool occurs(const std::string& text, const std::regex& pattern) {
    return std::regex_search(text, pattern);
}

}  // namespace

std::string MrzLineAccumulator::stripped(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (char c : line) {
        // Lower case, blanks and every other character are dropped, which can shorten a slot's
        // text before the zone pattern is tried.
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '<') out += c;
    }
    return out;
}

std::optional<std::string> MrzLineAccumulator::check(std::string_view lineView) {
    const Patterns& p = patterns();
    std::lock_guard lock(mutex_);
    // Only lines of exactly 30 or 44 characters can fill a slot, so no other line is searched.
    const std::string line(lineView);
    // One line may fill several slots if it matches several patterns. A line of any other length
    // changes no slot but still returns the held zone.
    if (line.size() == 30) {
        if (occurs(line, p.td1Line1)) captureFirst_ = line;
        if (occurs(line, p.td1Line2)) captureSecond_ = line;
        if (occurs(line, p.td1Line3)) captureThird_ = line;
    } else if (line.size() == 44) {
        if (occurs(line, p.td3Line1)) captureFirst_ = line;
        if (occurs(line, p.td3Line2)) captureSecond_ = line;
    }

    // The first two slots are shared by both layouts, so a line of the other length overwrites
    // them. A zone of the overwritten layout cannot be assembled again until a line of its length
    // matches.
    if (captureFirst_.size() == 30 && captureSecond_.size() == 30 && captureThird_.size() == 30) {
        tempMrz_ = stripped(captureFirst_) + "\n" + stripped(captureSecond_) + "\n" + stripped(captureThird_);
        // A zone that fails its pattern leaves the earlier `mrz_` in place.
        if (occurs(tempMrz_, p.td1Zone)) mrz_ = tempMrz_;
    }
    if (captureFirst_.size() == 44 && captureSecond_.size() == 44) {
        tempMrz_ = stripped(captureFirst_) + "\n" + stripped(captureSecond_);
        if (occurs(tempMrz_, p.td3Zone)) mrz_ = tempMrz_;
    }
    if (mrz_.empty()) return std::nullopt;
    return mrz_;
}

void MrzLineAccumulator::reset() {
    std::lock_guard lock(mutex_);
    captureFirst_.clear();
    captureSecond_.clear();
    captureThird_.clear();
    tempMrz_.clear();
    // Clearing `mrz_` is what lets `check` return nothing again.
    mrz_.clear();
}

MrzLineAccumulator& MrzLineAccumulator::shared() {
    static auto* accumulator = new MrzLineAccumulator;
    return *accumulator;
}

// Every caller shares the one accumulator, so lines from different sources fill the same slots.
std::optional<std::string> checkMrz(std::string_view line) {
    return MrzLineAccumulator::shared().check(line);
}

}  // namespace kyrel
