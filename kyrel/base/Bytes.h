#pragma once
// Byte buffers and their hexadecimal text form.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kyrel {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

/// Lower-case hex by default ("0a1b"); upper-case when asked ("0A1B").
std::string toHex(ByteView bytes, bool upperCase = false);

/// Strict hex decoding: an even number of [0-9a-fA-F]; whitespace is not allowed.
std::optional<Bytes> fromHex(std::string_view hex);

/// The bytes of a text, as stored.
inline Bytes toBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}
inline std::string toString(ByteView bytes) {
    return std::string(bytes.begin(), bytes.end());
}
inline ByteView asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

/// Overwrites a buffer holding secret material before it is released.
void secureWipe(Bytes& bytes);
void secureWipe(std::string& text);

/// A byte buffer for key material: wiped when it goes out of scope.
class SecretBytes {
  public:
    SecretBytes() = default;
    explicit SecretBytes(Bytes bytes) : bytes_(std::move(bytes)) {}
    SecretBytes(const SecretBytes&) = default;
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    SecretBytes& operator=(const SecretBytes& other) {
        if (this != &other) {
            secureWipe(bytes_);
            bytes_ = other.bytes_;
        }
        return *this;
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            secureWipe(bytes_);
            bytes_ = std::move(other.bytes_);
            other.bytes_.clear();
        }
        return *this;
    }
    ~SecretBytes() { secureWipe(bytes_); }

    const Bytes& bytes() const { return bytes_; }
    ByteView view() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    bool operator==(const SecretBytes& other) const = default;

  private:
    Bytes bytes_;
};

}  // namespace kyrel
