/*
 * Builds tags for transports and carries ISO 7816 commands over them. make picks NFCISO7816Tag
 * when the transport reports ISO 7816, and a miFare-kind tag otherwise. Every command goes through
 * one exchange routine, either on a per-tag queue made on first use (sendCommand) or on the
 * caller's thread (transceive). A shared mutex serializes those exchanges with releaseCard's
 * disconnect. The transport, connected flag and mutex are held by shared pointers, so queued work
 * keeps them alive on its own.
 */
#include "kyrel/platform/nfc/NFCTag.h"

#include <atomic>

#include "kyrel/platform/dispatch/DispatchQueue.h"

namespace kyrel::platform {

NFCTag::NFCTag(Kind kind, std::shared_ptr<CardTransport> transport)
    : kind_(kind), transport_(std::move(transport)) {}
NFCTag::~NFCTag() = default;

std::shared_ptr<NFCTag> NFCTag::make(std::shared_ptr<CardTransport> transport) {
    // Every transport that is not ISO 7816 becomes kind miFare; feliCa and iso15693 are never
    // produced here.
    if (transport->isISO7816()) return std::make_shared<NFCISO7816Tag>(std::move(transport));
    struct OtherTag : NFCTag {
        explicit OtherTag(std::shared_ptr<CardTransport> t) : NFCTag(Kind::miFare, std::move(t)) {}
    };
    return std::make_shared<OtherTag>(std::move(transport));
}

std::shared_ptr<NFCISO7816Tag> NFCTag::asISO7816() {
    if (kind_ != Kind::iso7816) return nullptr;
    // The cast holds because only NFCISO7816Tag's constructor passes Kind::iso7816.
    // shared_from_this needs the tag to be owned by a shared_ptr, as make's results are.
    return std::static_pointer_cast<NFCISO7816Tag>(shared_from_this());
}

std::string NFCTag::description() const {
    const char* kind = kind_ == Kind::iso7816    ? "iso7816"
                       : kind_ == Kind::feliCa   ? "feliCa"
                       : kind_ == Kind::iso15693 ? "iso15693"
                                                 : "miFare";
    return std::string(kind) + " tag (" + transport_->name() + ")";
}

NFCISO7816Tag::NFCISO7816Tag(std::shared_ptr<CardTransport> transport)
    : NFCTag(Kind::iso7816, std::move(transport)),
      connected_(std::make_shared<std::atomic<bool>>(false)),
      exchange_(std::make_shared<std::mutex>()) {}

namespace {
NFCISO7816Tag::Answer exchange(CardTransport& transport, std::mutex& mutex,
                               const std::atomic<bool>& connected, const Bytes& command) {
    // Held for the whole exchange, so a command and releaseCard's disconnect never overlap.
    std::lock_guard lock(mutex);
    // Checked under the lock: once releaseCard clears the flag, commands still queued fail with
    // code 104 instead of reaching the transport.
    if (!connected.load())
        return {{}, 0, 0, NFCReaderError(NFCReaderError::readerTransceiveErrorTagNotConnected)};
    Bytes response;
    try {
        response = transport.transmit(command);
    } catch (const NFCReaderError& e) {
        return {{}, 0, 0, e};
    } catch (const std::exception& e) {
        // Any other exception becomes code 102, with its what() text as the detail.
        return {{}, 0, 0, NFCReaderError(NFCReaderError::readerTransceiveErrorTagResponseError, e.what())};
    }
    if (response.size() < 2)
        return {{}, 0, 0, NFCReaderError(NFCReaderError::readerTransceiveErrorTagResponseError)};
    // The last two bytes are the status words; e.g. {0xAA, 0x90, 0x00} gives data {0xAA}, sw1
    // 0x90, sw2 0x00.
    const std::uint8_t sw1 = response[response.size() - 2];
    const std::uint8_t sw2 = response.back();
    response.resize(response.size() - 2);
    return {std::move(response), sw1, sw2, std::nullopt};
}
}  // namespace

DispatchQueue& NFCISO7816Tag::queue() {
    std::call_once(queueOnce_, [this] {
        queue_ = std::make_unique<DispatchQueue>("nfc.tag");
        // Recorded so releaseCard can tell whether a queue exists without creating one.
        queueMade_ = true;
    });
    return *queue_;
}

NFCISO7816Tag::Answer NFCISO7816Tag::transceive(const ISO7816APDU& apdu) {
    return exchange(*transport_, *exchange_, *connected_, apdu.bytes());
}

NFCISO7816Tag::~NFCISO7816Tag() = default;

void NFCISO7816Tag::setConnected(bool connected) {
    connected_->store(connected);
}
bool NFCISO7816Tag::isConnected() const {
    return connected_->load();
}

void NFCISO7816Tag::releaseCard() {
    // Cleared before the disconnect is queued, so commands still waiting ahead of it fail with 104
    // rather than reach the card.
    connected_->store(false);
    auto disconnect = [transport = transport_, mutex = exchange_] {
        std::lock_guard lock(*mutex);
        transport->disconnect();
    };
    // Commands already queued go first; a tag that never queued one needs no thread for it.
    if (queueMade_.load())
        queue().sync(disconnect);
    else
        disconnect();
}

void NFCISO7816Tag::sendCommand(const ISO7816APDU& apdu, Completion completion) {
    // The transport is kept alive by the work item; the tag itself may go away meanwhile.
    queue().async([transport = transport_, connected = connected_, mutex = exchange_, command = apdu.bytes(),
                   completion = std::move(completion)] {
        // The completion gets the same Answer that transceive returns, split into its fields.
        Answer answer = exchange(*transport, *mutex, *connected, command);
        completion(std::move(answer.data), answer.sw1, answer.sw2, std::move(answer.error));
    });
}

}  // namespace kyrel::platform
