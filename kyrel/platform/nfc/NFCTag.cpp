#include "kyrel/platform/nfc/NFCTag.h"

#include <atomic>

#include "kyrel/platform/dispatch/DispatchQueue.h"

namespace kyrel::platform {

NFCTag::NFCTag(Kind kind, std::shared_ptr<CardTransport> transport)
    : kind_(kind), transport_(std::move(transport)) {}
NFCTag::~NFCTag() = default;

std::shared_ptr<NFCTag> NFCTag::make(std::shared_ptr<CardTransport> transport) {
    if (transport->isISO7816()) return std::make_shared<NFCISO7816Tag>(std::move(transport));
    struct OtherTag : NFCTag {
        explicit OtherTag(std::shared_ptr<CardTransport> t) : NFCTag(Kind::miFare, std::move(t)) {}
    };
    return std::make_shared<OtherTag>(std::move(transport));
}

std::shared_ptr<NFCISO7816Tag> NFCTag::asISO7816() {
    if (kind_ != Kind::iso7816) return nullptr;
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
      queue_(std::make_unique<DispatchQueue>("nfc.tag")),
      connected_(std::make_shared<std::atomic<bool>>(false)) {}

NFCISO7816Tag::~NFCISO7816Tag() = default;

void NFCISO7816Tag::setConnected(bool connected) {
    connected_->store(connected);
}
bool NFCISO7816Tag::isConnected() const {
    return connected_->load();
}

void NFCISO7816Tag::releaseCard() {
    connected_->store(false);
    queue_->sync([transport = transport_] { transport->disconnect(); });
}

void NFCISO7816Tag::sendCommand(const ISO7816APDU& apdu, Completion completion) {
    // The transport is kept alive by the work item; the tag itself may go away meanwhile.
    queue_->async([transport = transport_, connected = connected_, command = apdu.bytes(),
                   completion = std::move(completion)] {
        if (!connected->load()) {
            completion({}, 0, 0, NFCReaderError(NFCReaderError::readerTransceiveErrorTagNotConnected));
            return;
        }
        Bytes response;
        try {
            response = transport->transmit(command);
        } catch (const NFCReaderError& e) {
            completion({}, 0, 0, e);
            return;
        } catch (const std::exception& e) {
            completion({}, 0, 0,
                       NFCReaderError(NFCReaderError::readerTransceiveErrorTagResponseError, e.what()));
            return;
        }
        if (response.size() < 2) {
            completion({}, 0, 0, NFCReaderError(NFCReaderError::readerTransceiveErrorTagResponseError));
            return;
        }
        const std::uint8_t sw1 = response[response.size() - 2];
        const std::uint8_t sw2 = response.back();
        response.resize(response.size() - 2);
        completion(std::move(response), sw1, sw2, std::nullopt);
    });
}

}  // namespace kyrel::platform
