/*
 * Turns the text dump of DER bytes that OpenSSLUtils::ASN1Parse produces into a tree of ASN1Item
 * nodes. Each dump line becomes one item, whose constructor scans position, depth, header length,
 * content length, kind, type and value. parseLines places each item by comparing its depth with
 * that of the previous line, so lines must arrive in dump order. parse splits the dump into lines
 * and throws OpenSSLError when the dump fails and when no depth-0 line exists; sampleLines and
 * test rebuild a fixed dump in the same format and print its tree.
 */
#include "kyrel/chip/SimpleASN1DumpParser.h"

#include <cstdio>
#include <iostream>
#include <optional>

#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/chip/OpenSSLUtils.h"

namespace kyrel::nfc {
namespace {

constexpr std::string_view kWhite = " \t\r\n";

// Gives an empty string for text that is all whitespace; otherwise it cuts whitespace from both
// ends.
std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(kWhite);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kWhite);
    return std::string(text.substr(first, last - first + 1));
}

/// Reads a dump line left to right, skipping runs of ' ', '=' and ':' before every read.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    // Reads digits after one optional sign; the value stops growing once it reaches 1,000,000,000,
    // so a long run of digits cannot overflow. On failure pos_ stays where it was, so the next
    // read starts at the same place.
    std::optional<int> scanInt() {
        std::size_t at = skipped();
        std::size_t p = at;
        if (p < text_.size() && (text_[p] == '-' || text_[p] == '+')) ++p;
        const std::size_t digits = p;
        long long value = 0;
        while (p < text_.size() && text_[p] >= '0' && text_[p] <= '9') {
            if (value < 1'000'000'000) value = value * 10 + (text_[p] - '0');
            ++p;
        }
        if (p == digits) return std::nullopt;
        // Indexing at is valid here, since at least one digit was read after it.
        if (text_[at] == '-') value = -value;
        pos_ = p;
        return static_cast<int>(value);
    }

    /// The text up to (not including) any of `stops`; none when nothing is read.
    std::optional<std::string> scanUpTo(std::string_view stops) {
        const std::size_t at = skipped();
        std::size_t p = at;
        while (p < text_.size() && stops.find(text_[p]) == std::string_view::npos) ++p;
        // When nothing is read, pos_ stays unchanged and the result is none.
        if (p == at) return std::nullopt;
        pos_ = p;
        return std::string(text_.substr(at, p - at));
    }

  private:
    // Does not move pos_; each read sets its own end position, and only on success.
    std::size_t skipped() const {
        std::size_t p = pos_;
        while (p < text_.size() && (text_[p] == ' ' || text_[p] == '=' || text_[p] == ':')) ++p;
        return p;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Empty pieces are dropped, so "a::b" gives "a" and "b"; the loop runs once past the last
// separator to keep the final piece.
std::vector<std::string> splitNonEmpty(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

}  // namespace

// For a line such as "  664:d=2  hl=2 l=  10 prim: OBJECT  :x", the reads give pos 664, the label
// "d", depth 2, "hl", headerLen 2, "l", length 10, itemType "prim" and rest "OBJECT  :x"; any
// number that cannot be read becomes -1.
ASN1Item::ASN1Item(std::string text) : line(std::move(text)) {
    Scanner scanner(line);
    pos = scanner.scanInt().value_or(-1);
    scanner.scanUpTo("= ");
    depth = scanner.scanInt().value_or(-1);
    scanner.scanUpTo("= ");
    headerLen = scanner.scanInt().value_or(-1);
    scanner.scanUpTo("= ");
    auto contentLength = scanner.scanInt();
    length = contentLength.value_or(-1);
    if (!contentLength) scanner.scanUpTo(" ");  // "inf" of an indefinite length
    itemType = scanner.scanUpTo(":").value_or("");
    const std::string rest = trim(scanner.scanUpTo("\n").value_or(""));
    // A constructed item has no value, so the whole rest is its type.
    if (itemType == "cons") {
        type = rest;
        return;
    }
    // For a primitive item the rest splits at ':' into type and value; only the first two pieces
    // are kept, so any later piece is dropped.
    const auto pieces = splitNonEmpty(rest, ':');
    if (!pieces.empty()) type = trim(pieces[0]);
    if (pieces.size() > 1) value = trim(pieces[1]);
}

void ASN1Item::addChild(std::unique_ptr<ASN1Item> child) {
    // The child records its parent, which parseLines reads to climb back up the tree; the parent
    // owns the child.
    child->parent_ = this;
    children_.push_back(std::move(child));
}

const ASN1Item* ASN1Item::getChild(int index) const {
    // Any out-of-range index, negatives included, gives nullptr.
    if (index < 0 || index >= getNumberOfChildren()) return nullptr;
    return children_[static_cast<std::size_t>(index)].get();
}

std::string ASN1Item::debugDescription() const {
    std::string text = "pos:" + std::to_string(pos) + ", d=" + std::to_string(depth) +
                       ", hl=" + std::to_string(headerLen) + ", l=" + std::to_string(length) + ": " +
                       itemType + ": " + type + " " + value + "\n";
    // Children follow their parent depth-first, one line each.
    for (const auto& child : children_) text += child->debugDescription();
    return text;
}

std::unique_ptr<ASN1Item> SimpleASN1DumpParser::parse(ByteView data) const {
    std::string text;
    try {
        text = OpenSSLUtils::ASN1Parse(data);
    } catch (const OpenSSLError&) {
        // The detail of the dump failure stays in the debug log.
        throw OpenSSLError(OpenSSLError::Case::UnableToParseASN1, "Failed to parse ASN1 Data");
    }
    // The text after the last newline is kept as a final line even when it is empty; parseLines
    // skips blank lines.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    auto root = parseLines(lines);
    // No line with depth 0 means there is no root, which is reported as a format failure.
    if (!root) throw OpenSSLError(OpenSSLError::Case::UnableToParseASN1, "Failed to format ASN1 Data");
    return root;
}

std::unique_ptr<ASN1Item> SimpleASN1DumpParser::parseLines(const std::vector<std::string>& lines) const {
    // Items no parent owns (the root, replaced roots, items the depth rules cannot
    // place) stay here until the end, since later lines may still attach below them.
    std::vector<std::unique_ptr<ASN1Item>> loose;
    ASN1Item* root = nullptr;
    ASN1Item* last = nullptr;
    for (const auto& line : lines) {
        if (trim(line).empty()) continue;
        // The raw pointers root, last and current stay valid after the unique_ptr moves into a
        // parent or into loose, because moving the pointer does not move the item.
        auto item = std::make_unique<ASN1Item>(line);
        ASN1Item* current = item.get();
        ASN1Item* parent = nullptr;
        // Every depth-0 line becomes the root, so with several such lines the last one wins and
        // the earlier ones stay loose.
        if (item->depth == 0) {
            root = current;
        } else if (!last || (item->depth == last->depth && !last->parent())) {
            // left unattached
        } else if (item->depth == last->depth) {
            // A line at the same depth as the previous one becomes its sibling under the same
            // parent.
            parent = last->parent();
        } else if (item->depth > last->depth) {
            // Any greater depth makes the previous line the parent, even when levels are skipped.
            parent = last;
        } else {
            ASN1Item* node = last;
            while (node && node->depth != 0 && node->depth > item->depth - 1) node = node->parent();
            if (node && node->depth == item->depth - 1) parent = node;
        }
        if (parent)
            parent->addChild(std::move(item));
        else
            loose.push_back(std::move(item));
        last = current;
    }
    // Only the last depth-0 item is handed out; the other loose items are freed with the vector.
    for (auto& item : loose)
        if (item.get() == root) return std::move(item);
    return nullptr;
}

// Rows are printed in the dump's own layout, so the constructor's scans run on known values; the
// trailing empty line checks that blank lines are skipped.
std::vector<std::string> SimpleASN1DumpParser::sampleLines() {
    struct Row {
        int pos, depth, hl, length;
        bool cons;
        const char* type;
        const char* value;
    };
    static const Row rows[] = {
        {0, 0, 4, 758, true, "SET", ""},
        {662, 1, 2, 18, true, "SEQUENCE", ""},
        {664, 2, 2, 10, false, "OBJECT", "0.4.0.127.0.7.2.2.3.2.4"},
        {676, 2, 2, 1, false, "INTEGER", "01"},
        {679, 2, 2, 1, false, "INTEGER", "01"},
        {682, 1, 2, 18, true, "SEQUENCE", ""},
        {684, 2, 2, 10, false, "OBJECT", "0.4.0.127.0.7.2.2.3.2.1"},
        {696, 2, 2, 1, false, "INTEGER", "01"},
        {699, 2, 2, 1, false, "INTEGER", "02"},
        {702, 1, 2, 13, true, "SEQUENCE", ""},
        {704, 2, 2, 8, false, "OBJECT", "0.4.0.127.0.7.2.2.2"},
        {714, 2, 2, 1, false, "INTEGER", "01"},
        {717, 1, 2, 18, true, "SEQUENCE", ""},
        {719, 2, 2, 10, false, "OBJECT", "0.4.0.127.0.7.2.2.4.2.4"},
        {731, 2, 2, 1, false, "INTEGER", "02"},
        {734, 2, 2, 1, false, "INTEGER", "0D"},
        {737, 1, 2, 23, true, "SEQUENCE", ""},
        {739, 2, 2, 6, false, "OBJECT", "2.23.136.1.1.5"},
        {747, 2, 2, 1, false, "INTEGER", "01"},
        {750, 2, 2, 10, false, "OBJECT", "0.4.0.127.0.7.1.1.4.1.3"},
    };
    std::vector<std::string> lines;
    for (const Row& row : rows) {
        char buffer[160];
        std::snprintf(buffer, sizeof buffer, "%5d:d=%-2d hl=%d l=%4d %s: %-18s%s%s", row.pos, row.depth,
                      row.hl, row.length, row.cons ? "cons" : "prim", row.type, row.cons ? "" : ":",
                      row.value);
        lines.emplace_back(buffer);
    }
    lines.emplace_back("");
    return lines;
}

std::string SimpleASN1DumpParser::test() const {
    auto root = parseLines(sampleLines());
    // Without a root the printed text is a single newline.
    const std::string text = root ? root->debugDescription() : std::string("\n");
    std::cout << text;
    return text;
}

}  // namespace kyrel::nfc
