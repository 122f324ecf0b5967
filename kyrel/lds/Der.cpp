/*
 * Reads DER with single-byte tags and definite lengths into a tree of Node offsets over the
 * caller's bytes, recursing into constructed elements up to 32 levels deep. OBJECT IDENTIFIER
 * nodes are turned into text through OpenSSL.
 */
#include "kyrel/lds/Der.h"

#include <string>

#include <openssl/objects.h>

namespace kyrel::nfc::der {

namespace {

constexpr int kMaxDepth = 32;

bool parseAt(ByteView data, std::size_t offset, std::size_t limit, int depth, Node& node) {
    if (depth > kMaxDepth || offset >= limit) return false;
    node.pos = offset;
    node.tag = data[offset];
    // Low five bits all set mean a multi-byte tag number, which is refused.
    if ((node.tag & 0x1F) == 0x1F) return false;
    std::size_t p = offset + 1;
    if (p >= limit) return false;
    std::uint8_t first = data[p++];
    std::size_t length = 0;
    if (first < 0x80) {
        length = first;
    } else {
        // Long form takes 1 to 4 big-endian length bytes, so 82 01 00 gives 256; 80, with count 0,
        // is refused.
        std::size_t count = first & 0x7F;
        if (count == 0 || count > 4 || limit - p < count) return false;
        for (std::size_t i = 0; i < count; ++i) length = length << 8 | data[p++];
    }
    node.headerLen = p - offset;
    // Comparing against limit - p rather than p + length avoids overflow, and the content must fit
    // inside the parent, not just inside the buffer.
    if (limit - p < length) return false;
    node.length = length;
    if (node.constructed()) {
        std::size_t q = p;
        std::size_t end = p + length;
        // The children must fill the content exactly; a child that overruns end fails the parent.
        while (q < end) {
            Node child;
            if (!parseAt(data, q, end, depth + 1, child)) return false;
            q = child.end();
            node.children.push_back(std::move(child));
        }
    }
    return true;
}

}  // namespace

std::optional<Node> parse(ByteView data, std::size_t offset) {
    Node node;
    if (!parseAt(data, offset, data.size(), 0, node)) return std::nullopt;
    return node;
}

const Node* walk(const Node& root, std::initializer_list<std::size_t> path) {
    const Node* node = &root;
    for (std::size_t index : path) {
        node = node->child(index);
        if (!node) return nullptr;
    }
    return node;
}

namespace {
ASN1_OBJECT* toObject(ByteView all, const Node& oidNode) {
    if (oidNode.tag != 0x06) return nullptr;
    ByteView whole = oidNode.whole(all);
    const unsigned char* p = whole.data();
    // d2i_ASN1_OBJECT takes the full encoding, header included.
    return d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(whole.size()));
}

std::optional<std::string> text(ByteView all, const Node& oidNode, int noName) {
    ASN1_OBJECT* object = toObject(all, oidNode);
    if (!object) return std::nullopt;
    char buffer[128];
    int n = OBJ_obj2txt(buffer, sizeof buffer, object, noName);
    ASN1_OBJECT_free(object);
    // OBJ_obj2txt returns the full text length, so an n of 128 or more means the text was cut off.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}
}  // namespace

std::optional<std::string> oidName(ByteView all, const Node& oidNode) {
    return text(all, oidNode, 0);
}
std::optional<std::string> oidDotted(ByteView all, const Node& oidNode) {
    return text(all, oidNode, 1);
}

}  // namespace kyrel::nfc::der
