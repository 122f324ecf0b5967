/*
 * Talks PC/SC through pcsc-lite. PcscTransport owns a context and card handle for one reader and
 * exchanges APDUs, handling T=0 GET RESPONSE and wrong-Le retries itself. PcscTagDriver polls
 * readers on its own thread and reports the first round in which any reader holds a present,
 * non-mute card. Failures map to NFCReaderError codes: lost-card results to 100, other transmit
 * results to 102, and an unreachable service to 203 or 202. stopPolling cancels the thread's
 * blocking wait through the published context, then joins it, or detaches it when called on the
 * polling thread.
 */
#include "kyrel/platform/nfc/PcscTransport.h"

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <cstring>

namespace kyrel::platform {

namespace {
NFCReaderError transportError(LONG rv) {
    const bool lost = rv == SCARD_W_REMOVED_CARD || rv == SCARD_W_RESET_CARD || rv == SCARD_E_NO_SMARTCARD ||
                      rv == SCARD_W_UNPOWERED_CARD || rv == SCARD_E_READER_UNAVAILABLE;
    return NFCReaderError(lost ? NFCReaderError::readerTransceiveErrorTagConnectionLost
                               : NFCReaderError::readerTransceiveErrorTagResponseError,
                          pcsc_stringify_error(rv));
}

std::vector<std::string> listReaders(SCARDCONTEXT context) {
    DWORD length = 0;
    // The first call only sizes the buffer; no readers, or a failure, gives an empty list.
    if (SCardListReaders(context, nullptr, nullptr, &length) != SCARD_S_SUCCESS || length == 0) return {};
    std::vector<char> buffer(length);
    if (SCardListReaders(context, nullptr, buffer.data(), &length) != SCARD_S_SUCCESS) return {};
    std::vector<std::string> names;
    // The buffer holds NUL-terminated names one after another, ended by an empty name, which stops
    // the loop.
    for (const char* p = buffer.data(); p < buffer.data() + length && *p; p += std::strlen(p) + 1)
        names.emplace_back(p);
    return names;
}
}  // namespace

struct PcscTransport::Impl {
    SCARDCONTEXT context = 0;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    bool connected = false;
};

PcscTransport::PcscTransport(std::string readerName) : readerName_(std::move(readerName)), impl_(new Impl) {}

PcscTransport::~PcscTransport() {
    disconnect();
}

std::vector<std::string> PcscTransport::readerNames() {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return {};
    auto names = listReaders(context);
    SCardReleaseContext(context);
    return names;
}

void PcscTransport::connect() {
    // Connecting twice keeps the existing handle.
    if (impl_->connected) return;
    LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &impl_->context);
    if (rv != SCARD_S_SUCCESS)
        throw NFCReaderError(NFCReaderError::readerSessionInvalidationErrorSystemIsBusy,
                             pcsc_stringify_error(rv));
    rv = SCardConnect(impl_->context, readerName_.c_str(), SCARD_SHARE_SHARED,
                      SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &impl_->card, &impl_->protocol);
    if (rv != SCARD_S_SUCCESS) {
        // The context is released, so a failed connect leaves nothing open and connected stays
        // false.
        SCardReleaseContext(impl_->context);
        impl_->context = 0;
        throw transportError(rv);
    }
    impl_->connected = true;
}

Bytes PcscTransport::transmit(ByteView command) {
    if (!impl_->connected) throw NFCReaderError(NFCReaderError::readerTransceiveErrorTagNotConnected);
    // T=0 and T=1 each need their own protocol control info; any protocol other than T=0 is sent
    // as T=1.
    const SCARD_IO_REQUEST* pci = impl_->protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    Bytes current(command.begin(), command.end());
    Bytes collected;
    // T=0 cards answer long responses with 61 xx (GET RESPONSE) and a wrong Le with 6C xx; bounded.
    for (int round = 0; round < 64; ++round) {
        // Room for the largest extended response, 65536 bytes, plus the two status words.
        Bytes response(65536 + 2);
        DWORD length = static_cast<DWORD>(response.size());
        const LONG rv = SCardTransmit(impl_->card, pci, current.data(), static_cast<DWORD>(current.size()),
                                      nullptr, response.data(), &length);
        if (rv != SCARD_S_SUCCESS) throw transportError(rv);
        if (length < 2) throw NFCReaderError(NFCReaderError::readerTransceiveErrorTagResponseError);
        response.resize(length);
        const std::uint8_t sw1 = response[length - 2], sw2 = response[length - 1];
        // On 61 xx, the data so far is kept without its status words, and GET RESPONSE asks for xx
        // more bytes; e.g. 61 10 sends GET RESPONSE with Le 0x10.
        if (impl_->protocol == SCARD_PROTOCOL_T0 && sw1 == 0x61) {
            collected.insert(collected.end(), response.begin(), response.end() - 2);
            // Only the two low bits of the original class byte are kept, carrying the logical
            // channel into GET RESPONSE.
            current = {static_cast<std::uint8_t>(command[0] & 0x03), 0xC0, 0x00, 0x00, sw2};
            continue;
        }
        // On 6C xx, the same command is sent again with its last byte, the Le, set to xx. Commands
        // shorter than 5 bytes have no Le byte to replace.
        if (impl_->protocol == SCARD_PROTOCOL_T0 && sw1 == 0x6C && current.size() >= 5) {
            current.back() = sw2;
            continue;
        }
        // The last response keeps its status words, so the caller gets all collected data followed
        // by the final SW1 and SW2.
        collected.insert(collected.end(), response.begin(), response.end());
        return collected;
    }
    // After 64 rounds of 61 or 6C answers, the exchange gives up with code 101.
    throw NFCReaderError(NFCReaderError::readerTransceiveErrorRetryExceeded);
}

void PcscTransport::disconnect() {
    // Both fields are reset afterwards, so later calls do nothing; SCARD_LEAVE_CARD leaves the
    // card as it is.
    if (impl_->connected) SCardDisconnect(impl_->card, SCARD_LEAVE_CARD);
    if (impl_->context) SCardReleaseContext(impl_->context);
    impl_->context = 0;
    impl_->connected = false;
}

PcscTagDriver::PcscTagDriver(std::optional<std::string> readerName) : readerName_(std::move(readerName)) {}

PcscTagDriver::~PcscTagDriver() {
    stopPolling();
}

bool PcscTagDriver::readingAvailable() const {
    auto names = PcscTransport::readerNames();
    // Without a configured name, any reader counts; with one, only that exact name does.
    if (!readerName_) return !names.empty();
    for (const auto& n : names)
        if (n == *readerName_) return true;
    return false;
}

void PcscTagDriver::startPolling(TagsFound found, Failed failed) {
    std::lock_guard lock(mutex_);
    // One polling thread at a time: a start while the thread still exists is ignored.
    if (thread_.joinable()) return;
    stop_ = false;
    thread_ =
        std::thread([this, found = std::move(found), failed = std::move(failed)] { poll(found, failed); });
}

void PcscTagDriver::stopPolling() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        // Cancelling the context wakes SCardGetStatusChange in the polling thread, so the join
        // below does not wait out its timeout.
        if (long context = context_.load()) SCardCancel(static_cast<SCARDCONTEXT>(context));
        // Moved out under the lock and joined outside it, so the polling thread is never waited on
        // while mutex_ is held.
        thread = std::move(thread_);
    }
    if (thread.joinable()) {
        // Reached when a failure reported from the polling thread ends the session, which calls
        // stopPolling there. A thread cannot join itself, so it is detached.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}

void PcscTagDriver::poll(TagsFound found, Failed failed) {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
        // No report is sent once stop was requested.
        if (!stop_) failed(NFCReaderError(NFCReaderError::readerSessionInvalidationErrorSystemIsBusy));
        return;
    }
    // Published for stopPolling's SCardCancel.
    context_ = static_cast<long>(context);
    bool delivered = false;
    // At most one delivery per polling run: once tags are found, the thread finishes.
    while (!stop_ && !delivered) {
        std::vector<std::string> names = listReaders(context);
        if (readerName_) {
            std::vector<std::string> only;
            for (auto& n : names)
                if (n == *readerName_) only.push_back(n);
            names = only;
        }
        if (names.empty()) {
            // Wait for a reader to appear (bounded, so stop is noticed).
            SCARD_READERSTATE pnp{};
            // pcsc-lite's special reader name for changes in the reader list. The 200 ms timeout
            // bounds the wait, so stop_ is checked again.
            pnp.szReader = "\\\\?PnP?\\Notification";
            pnp.dwCurrentState = SCARD_STATE_UNAWARE;
            SCardGetStatusChange(context, 200, &pnp, 1);
            continue;
        }
        std::vector<SCARD_READERSTATE> states(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            states[i].szReader = names[i].c_str();
            // UNAWARE makes the call report each reader's current state instead of waiting for a
            // change.
            states[i].dwCurrentState = SCARD_STATE_UNAWARE;
        }
        const LONG rv = SCardGetStatusChange(context, 200, states.data(), static_cast<DWORD>(states.size()));
        // Cancellation comes from stopPolling; either way the loop exits and the context is
        // released below.
        if (rv == SCARD_E_CANCELLED || stop_) break;
        if (rv != SCARD_S_SUCCESS && rv != SCARD_E_TIMEOUT) {
            // A stopped service ends polling with code 202; any other error retries the round.
            if (rv == SCARD_E_NO_SERVICE) {
                // The context goes before the failure is reported: the report may end
                // the session, and its owner's host may exit right after.
                context_ = 0;
                SCardReleaseContext(context);
                failed(NFCReaderError(
                    NFCReaderError::readerSessionInvalidationErrorSessionTerminatedUnexpectedly,
                    pcsc_stringify_error(rv)));
                return;
            }
            continue;
        }
        std::vector<std::shared_ptr<NFCTag>> tags;
        for (std::size_t i = 0; i < names.size(); ++i)
            if ((states[i].dwEventState & SCARD_STATE_PRESENT) &&
                !(states[i].dwEventState & SCARD_STATE_MUTE))
                tags.push_back(NFCTag::make(std::make_shared<PcscTransport>(names[i])));
        if (!tags.empty()) {
            delivered = true;
            // found runs on the polling thread; the session moves the tags onto its queue.
            found(std::move(tags));
        }
    }
    // Cleared before the release, so stopPolling no longer cancels a context that is gone.
    context_ = 0;
    SCardReleaseContext(context);
}

}  // namespace kyrel::platform
