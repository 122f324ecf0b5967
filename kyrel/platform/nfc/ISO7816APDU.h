#pragma once
// An ISO/IEC 7816-4 command APDU: built from its fields or parsed from the
// raw bytes of a complete command (short and extended lengths).

#include <cstdint>
#include <optional>
#include <string>

#include "kyrel/base/Bytes.h"

namespace kyrel::platform {

class ISO7816APDU {
  public:
    static constexpr int kNoLe = -1;

    /// `expectedResponseLength`: -1 for no Le; 256 goes out as the short Le 00;
    /// 257..65536 (or data over 255 bytes) select the extended form.
    ISO7816APDU(std::uint8_t instructionClass, std::uint8_t instructionCode, std::uint8_t p1Parameter,
                std::uint8_t p2Parameter, Bytes data, int expectedResponseLength);

    /// Parses the bytes of a complete command; none when they are no valid
    /// command. The bytes are later sent exactly as written.
    static std::optional<ISO7816APDU> fromBytes(ByteView raw);

    std::uint8_t instructionClass() const { return cla_; }
    std::uint8_t instructionCode() const { return ins_; }
    std::uint8_t p1Parameter() const { return p1_; }
    std::uint8_t p2Parameter() const { return p2_; }
    const Bytes& data() const { return data_; }
    int expectedResponseLength() const { return le_; }

    /// The command as sent to the card.
    Bytes bytes() const;
    /// A readable rendering of the header and lengths; never the data bytes,
    /// which may carry cryptograms or personal data.
    std::string description() const;

  private:
    ISO7816APDU() = default;
    std::uint8_t cla_ = 0, ins_ = 0, p1_ = 0, p2_ = 0;
    Bytes data_;
    int le_ = kNoLe;
    std::optional<Bytes> raw_;
};

}  // namespace kyrel::platform
