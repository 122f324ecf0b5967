#pragma once
// A tag in the reader's field. Only ISO/IEC 7816 tags (NFCISO7816Tag) carry
// command APDUs; other kinds are recognised and refused by the reader.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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

    /// The answer to one command, or the transport error.
    struct Answer {
        Bytes data;
        std::uint8_t sw1 = 0, sw2 = 0;
        std::optional<NFCReaderError> error;
    };
    /// Sends one command and returns its answer on the calling thread, one exchange
    /// at a time with sendCommand and releaseCard. For a caller that would only
    /// block until the completion came: it saves the two thread hops of each command.
    Answer transceive(const ISO7816APDU& apdu);

    /// Set by the session: false before `connect` and after the session ends.
    void setConnected(bool connected);
    /// Disconnects the transport on the tag's queue, after the command in flight if
    /// any, and returns once that is done: a caller told afterwards that the read is
    /// over may exit the process. Not to be called from a command's completion.
    void releaseCard();
    bool isConnected() const;

  private:
    // Made on first use: a reader that only transceives never needs the thread.
    DispatchQueue& queue();
    std::once_flag queueOnce_;
    std::atomic<bool> queueMade_{false};
    std::unique_ptr<DispatchQueue> queue_;
    std::shared_ptr<std::atomic<bool>> connected_;
    // Held while the transport exchanges or disconnects: one of them at a time.
    std::shared_ptr<std::mutex> exchange_;
};

}  // namespace kyrel::platform
