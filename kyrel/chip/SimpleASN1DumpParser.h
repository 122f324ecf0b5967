#pragma once
// A tree of the elements of DER bytes, built from OpenSSL's ASN.1 text dump
// (one line per element) by the elements' depth. Security infos and the SOD
// are navigated by position in this tree.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kyrel/base/Bytes.h"

namespace kyrel::nfc {

class ASN1Item {
  public:
    explicit ASN1Item(std::string line);

    int pos = -1;          // offset in the DER bytes
    int depth = -1;        // nesting depth
    int headerLen = -1;    // tag and length octets
    int length = -1;       // content length
    std::string itemType;  // "prim" or "cons"
    std::string type;      // e.g. "SEQUENCE", "OBJECT", "INTEGER"
    std::string value;     // primitive elements: the text after the type name
    std::string line;

    ASN1Item* parent() const { return parent_; }
    const std::vector<std::unique_ptr<ASN1Item>>& children() const { return children_; }

    void addChild(std::unique_ptr<ASN1Item> child);
    /// The child at `index`, or null when the index is out of range.
    const ASN1Item* getChild(int index) const;
    int getNumberOfChildren() const { return static_cast<int>(children_.size()); }
    std::string debugDescription() const;

  private:
    ASN1Item* parent_ = nullptr;
    std::vector<std::unique_ptr<ASN1Item>> children_;
};

class SimpleASN1DumpParser {
  public:
    /// The tree of DER bytes; throws OpenSSLError::UnableToParseASN1.
    std::unique_ptr<ASN1Item> parse(ByteView data) const;
    /// The tree of dump lines; null when no line has depth 0.
    std::unique_ptr<ASN1Item> parseLines(const std::vector<std::string>& lines) const;
    /// Prints (and returns) the tree of a built-in EF.CardAccess-style sample.
    std::string test() const;
    /// The lines of that sample.
    static std::vector<std::string> sampleLines();
};

}  // namespace kyrel::nfc
