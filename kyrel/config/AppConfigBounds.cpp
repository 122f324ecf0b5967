/*
 * Walks a configuration's nested lists and fails the decode once a count passes its bound in
 * AppConfigBounds. The lists are step_configs, each step's documents and mandatoryStepIDs, each
 * document's versions, and each version's steps. checkList is the single walker: each List names
 * the key, the running total it adds to, the bound, the error wording and the check run on each
 * object element. The nesting is therefore checkStep calling checkDocument calling checkVersion.
 * One Walk is shared through the whole recursion, so totals count over the entire document.
 */
#include "kyrel/config/AppConfigBounds.h"

#include <string>

#include "kyrel/base/JsonCodec.h"

namespace kyrel {

namespace {

using json::Decoder;

/// Running totals of one configuration, and the check to run on each element of a list.
struct Walk {
    std::size_t documents = 0;
    std::size_t versions = 0;
    std::size_t pages = 0;
    std::size_t mandatorySteps = 0;
};

struct List {
    const char* key;
    std::size_t Walk::*total;  // null: the list has a bound of its own (the step list)
    std::size_t max;
    const char* what;
    bool (*element)(Decoder&, Walk&);  // null: nothing to check inside
};

bool checkList(Decoder& d, Walk& walk, const List& list) {
    const json::Value* value = d.findMember(list.key);
    // A missing key or a non-array value passes here; the decode itself reports values of the
    // wrong kind.
    if (value == nullptr || !value->is_array()) return true;
    struct Visit {
        Walk& walk;
        const List& list;
    } visit{walk, list};
    auto inside = [](Decoder& d, void* target) {
        // Visit carries both references through the decoder's void* callback argument.
        auto& [walk, list] = *static_cast<Visit*>(target);
        const json::Value& elements = d.node();
        std::size_t count = elements.size();
        // With a total, the bound applies to the running sum. For example, four lists of 1024
        // documents reach 4096, and a fifth list holding one more makes 4097, which fails.
        if (list.total != nullptr) count = (walk.*list.total += count);
        if (count > list.max) return d.fail("more than " + std::to_string(list.max) + " " + list.what);
        if (list.element == nullptr) return true;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            // Non-object elements are skipped here and left to the decode.
            if (!elements[i].is_object()) continue;
            auto each = [](Decoder& d, void* w) {
                return static_cast<Visit*>(w)->list.element(d, static_cast<Visit*>(w)->walk);
            };
            // Visiting through the decoder adds the index to the key path, so an error reads like
            // step_configs[4].documents.
            if (!d.visit(elements[i], json::PathSegment{{}, i, true}, each, target)) return false;
        }
        return true;
    };
    return d.visit(*value, json::PathSegment{list.key}, inside, &visit);
}

bool checkVersion(Decoder& d, Walk& walk) {
    return checkList(
        d, walk, {"steps", &Walk::pages, AppConfigBounds::maxPages, "pages in the configuration", nullptr});
}

bool checkDocument(Decoder& d, Walk& walk) {
    return checkList(d, walk,
                     {"versions", &Walk::versions, AppConfigBounds::maxVersions,
                      "document versions in the configuration", checkVersion});
}

bool checkStep(Decoder& d, Walk& walk) {
    return checkList(d, walk,
                     {"documents", &Walk::documents, AppConfigBounds::maxDocuments,
                      "documents in the configuration", checkDocument}) &&
           checkList(d, walk,
                     {"mandatoryStepIDs", &Walk::mandatorySteps, AppConfigBounds::maxMandatorySteps,
                      "mandatory step ids in the configuration", nullptr});
}

}  // namespace

bool checkAppConfigBounds(Decoder& d) {
    if (!d.node().is_object()) return true;
    Walk walk;
    return checkList(d, walk,
                     {"step_configs", nullptr, AppConfigBounds::maxSteps, "step configurations", checkStep});
}

}  // namespace kyrel
