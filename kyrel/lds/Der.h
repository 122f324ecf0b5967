#pragma once

// A small strict DER reader for the CMS and LDS structures that the SOD and
// passive authentication walk. Definite lengths only; nesting is bounded.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/base/Bytes.h"

namespace kyrel::nfc::der {

struct Node {
    std::uint8_t tag = 0;        // single-byte identifier (class, constructed bit, number < 31)
    std::size_t pos = 0;         // offset of the identifier byte in the parsed bytes
    std::size_t headerLen = 0;   // identifier and length bytes
    std::size_t length = 0;      // content bytes
    std::vector<Node> children;  // parsed for constructed elements only

    bool constructed() const { return (tag & 0x20) != 0; }
    std::size_t end() const { return pos + headerLen + length; }
    ByteView content(ByteView all) const { return all.subspan(pos + headerLen, length); }
    ByteView whole(ByteView all) const { return all.subspan(pos, headerLen + length); }
    const Node* child(std::size_t index) const {
        return index < children.size() ? &children[index] : nullptr;
    }
};

// Parses the element starting at `offset`; none when it is not well-formed
// (or uses multi-byte identifiers, indefinite lengths or nests too deeply).
std::optional<Node> parse(ByteView data, std::size_t offset = 0);

// Follows child indices from `root`; null when a step is missing.
const Node* walk(const Node& root, std::initializer_list<std::size_t> path);

// The dotted text, or OpenSSL's long name when it knows the identifier.
std::optional<std::string> oidName(ByteView all, const Node& oidNode);
// The dotted text of an OBJECT IDENTIFIER node.
std::optional<std::string> oidDotted(ByteView all, const Node& oidNode);

}  // namespace kyrel::nfc::der
