#pragma once
// A tag in the reader's field. Only ISO/IEC 7816 tags (NFCISO7816Tag) carry
// command APDUs; other kinds are recognised and refused by the reader.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kyrel/base/Bytes.h"
#include "kyrel/platform/nfc/CardTransport.h"
#include "kyrel/platform/nfc/ISO7816APDU.h"
#include "kyrel/platform/nfc/NFCReaderError.h"

namespace kyrel::platform {

class DispatchQueue;

class NFCISO7816Tag;

class NFCTag : public std::enable_shared_from_this<NFCTag> {
  public:
    enum class Kind { iso7816, feliCa, iso15693, miFare };

    virtual ~NFCTag();
    Kind kind() const { return kind_; }
    /// The ISO 7816 view of this tag, or null for other kinds.
    std::shared_ptr<NFCISO7816Tag> asISO7816();
    /// Printable form for logs (kind and transport name).
    std::string description() const;

    /// A tag on the given wire: ISO 7816 when the transport says so.
    static std::shared_ptr<NFCTag> make(std::shared_ptr<CardTransport> transport);

    CardTransport& transport() { return *transport_; }

  protected:
    NFCTag(Kind kind, std::shared_ptr<CardTransport> transport);
    Kind kind_;
    std::shared_ptr<CardTransport> transport_;
};

class NFCISO7816Tag : public NFCTag {
  public:
    using Completion = std::function<void(Bytes data, std::uint8_t sw1, std::uint8_t sw2,
                                          std::optional<NFCReaderError> error)>;

    explicit NFCISO7816Tag(std::shared_ptr<CardTransport> transport);
    ~NFCISO7816Tag() override;

    /// Sends one command; the completion runs exactly once, on the tag's own
    /// queue, with the answer's data, SW1 and SW2, or with a transport error.
    void sendCommand(const ISO7816APDU& apdu, Completion completion);

    /// Set by the session: false before `connect` and after the session ends.
    void setConnected(bool connected);
    /// Disconnects the transport on the tag's queue, after the command in flight if
    /// any, and returns once that is done: a caller told afterwards that the read is
    /// over may exit the process. Not to be called from a command's completion.
    void releaseCard();
    bool isConnected() const;

  private:
    std::unique_ptr<DispatchQueue> queue_;
    std::shared_ptr<std::atomic<bool>> connected_;
};

}  // namespace kyrel::platform
