/*
 * Reads a forwarding page through readWholeFile with a 1 << 20 limit and finds its target by plain
 * text search, not by HTML parsing. The first meta refresh URL and the first anchor href must
 * match exactly as written, before entities are decoded.
 */
#include "kyrel/platform/testsupport/ForwardPage.h"

#include "kyrel/platform/storage/AtomicFile.h"

namespace kyrel::testing {

namespace {

/// The text between `open` and the next double quote; none without `open`.
std::optional<std::string> quotedAfter(const std::string& text, const std::string& open) {
    const auto start = text.find(open);
    if (start == std::string::npos) return std::nullopt;
    // The search for the closing quote starts after the opening text, so a quote inside open
    // itself is never taken as the end.
    const auto from = start + open.size();
    const auto end = text.find('"', from);
    if (end == std::string::npos) return std::nullopt;
    return text.substr(from, end - from);
}

// Each position is matched against the table once and the output is never rescanned, so &amp;lt;
// becomes &lt; and not <.
std::string decodeEntities(const std::string& text) {
    static const std::pair<const char*, char> entities[] = {
        {"&amp;", '&'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        bool decoded = false;
        for (const auto& [entity, c] : entities)
            if (text.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
                out += c;
                i += std::char_traits<char>::length(entity);
                decoded = true;
                break;
            }
        // Entities not in the table, such as &nbsp;, pass through character by character,
        // unchanged.
        if (!decoded) out += text[i++];
    }
    return out;
}

}  // namespace

std::optional<std::string> forwardPageTarget(const std::string& path) {
    auto file = platform::readWholeFile(path, 1 << 20);
    if (file.status != platform::FileReadResult::Status::ok) return std::nullopt;
    const std::string text(file.bytes.begin(), file.bytes.end());
    auto refresh = quotedAfter(text, "content=\"0; url=");
    auto link = quotedAfter(text, "<a href=\"");
    if (!refresh || !link || refresh != link) return std::nullopt;
    return decodeEntities(*link);
}

}  // namespace kyrel::testing
