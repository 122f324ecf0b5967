/*
 * Runs one tag-reader session against a driver. beginSession starts polling with callbacks that
 * hold only a weak reference and forward detections onto the session's serial queue, where every
 * delegate call and connect completion runs. end, reached through invalidate or a driver failure,
 * sets invalidated_ once, stops polling and releases the connected ISO 7816 tag, then queues the
 * single end report. InProcessTagDriver holds presented cards and an injected error until a
 * session polls, then hands them over with its mutex released.
 */
#include "kyrel/platform/nfc/NFCTagReaderSession.h"

#include "kyrel/platform/dispatch/DispatchQueue.h"

namespace kyrel::platform {

std::shared_ptr<NFCTagReaderSession> NFCTagReaderSession::create(
    std::shared_ptr<NFCTagDriver> driver, std::weak_ptr<NFCTagReaderSessionDelegate> delegate) {
    // Plain new is used because the constructor is private, which make_shared cannot reach.
    return std::shared_ptr<NFCTagReaderSession>(
        new NFCTagReaderSession(std::move(driver), std::move(delegate)));
}

NFCTagReaderSession::NFCTagReaderSession(std::shared_ptr<NFCTagDriver> driver,
                                         std::weak_ptr<NFCTagReaderSessionDelegate> delegate)
    : driver_(std::move(driver)),
      delegate_(std::move(delegate)),
      queue_(std::make_unique<DispatchQueue>("nfc.session.delegate")) {}

NFCTagReaderSession::~NFCTagReaderSession() {
    bool stop = false;
    {
        std::lock_guard lock(mutex_);
        // Polling is stopped only if it was started and no end has already stopped it.
        stop = begun_ && !invalidated_;
        invalidated_ = true;
    }
    if (stop) driver_->stopPolling();
    if (connectedTag_) {
        connectedTag_->setConnected(false);
        connectedTag_->transport().disconnect();
    }
}

std::string NFCTagReaderSession::alertMessage() const {
    std::lock_guard lock(mutex_);
    return alertMessage_;
}

void NFCTagReaderSession::setAlertMessage(std::string text) {
    std::lock_guard lock(mutex_);
    if (invalidated_) return;
    // Every accepted text is appended, repeats included. After the end, both the list and the
    // current text stay as they were.
    alertMessages_.push_back(text);
    alertMessage_ = std::move(text);
}

std::vector<std::string> NFCTagReaderSession::alertMessages() const {
    std::lock_guard lock(mutex_);
    return alertMessages_;
}

bool NFCTagReaderSession::isReady() const {
    std::lock_guard lock(mutex_);
    return begun_ && !invalidated_;
}

bool NFCTagReaderSession::isInvalidated() const {
    std::lock_guard lock(mutex_);
    return invalidated_;
}

std::optional<std::string> NFCTagReaderSession::invalidationErrorMessage() const {
    std::lock_guard lock(mutex_);
    return errorMessage_;
}

void NFCTagReaderSession::beginSession() {
    {
        std::lock_guard lock(mutex_);
        // A second begin, or a begin after the end, does nothing.
        if (begun_ || invalidated_) return;
        begun_ = true;
    }
    std::weak_ptr<NFCTagReaderSession> weak = weak_from_this();
    // Queued before polling starts, so on the serial queue the active call comes before any
    // detection.
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self || self->isInvalidated()) return;
        if (auto delegate = self->delegate_.lock()) delegate->tagReaderSessionDidBecomeActive(*self);
    });
    driver_->startPolling(
        [weak](std::vector<std::shared_ptr<NFCTag>> tags) {
            auto self = weak.lock();
            if (!self) return;
            self->queue_->async([weak, tags = std::move(tags)] {
                auto session = weak.lock();
                // Checked again when the work runs: tags found just before the end are dropped,
                // not reported.
                if (!session || session->isInvalidated()) return;
                if (auto delegate = session->delegate_.lock())
                    delegate->tagReaderSessionDidDetect(*session, tags);
            });
        },
        [weak](NFCReaderError error) {
            // A driver failure ends the session on the driver's thread. With PcscTagDriver that is
            // the polling thread itself, whose stopPolling then detaches instead of joining.
            if (auto self = weak.lock()) self->end(std::move(error), std::nullopt);
        });
}

void NFCTagReaderSession::invalidate() {
    // Both overloads report code 200. Only the first end's message is kept, because a later call
    // returns at the invalidated_ check.
    end(NFCReaderError(NFCReaderError::readerSessionInvalidationErrorUserCanceled), std::nullopt);
}

void NFCTagReaderSession::invalidate(std::string errorMessage) {
    end(NFCReaderError(NFCReaderError::readerSessionInvalidationErrorUserCanceled), std::move(errorMessage));
}

void NFCTagReaderSession::end(NFCReaderError error, std::optional<std::string> errorMessage) {
    // A second end (the owner closing while the platform ends the session) returns only
    // once the first has stopped polling and released the card.
    std::lock_guard ending(endMutex_);
    std::shared_ptr<NFCISO7816Tag> tag;
    bool wasPolling = false;
    {
        std::lock_guard lock(mutex_);
        if (invalidated_) return;
        invalidated_ = true;
        wasPolling = begun_;
        errorMessage_ = std::move(errorMessage);
        // Taken out under the same lock that connect uses to check invalidated_. So connect either
        // stores its tag before this point, or sees the end and disconnects the tag itself.
        tag = std::move(connectedTag_);
    }
    // Polling stops and the card is released before this returns: the owner reports
    // the read's outcome after closing the session, and its host may exit right then,
    // so no thread may still be talking to the card's driver.
    if (wasPolling) driver_->stopPolling();
    if (tag) tag->releaseCard();
    // The end is reported on the delegate queue after the work already queued;
    // the session is kept alive until then.
    queue_->async([self = shared_from_this(), error = std::move(error)] {
        if (auto delegate = self->delegate_.lock())
            delegate->tagReaderSessionDidInvalidateWithError(*self, error);
    });
}

void NFCTagReaderSession::connect(std::shared_ptr<NFCTag> tag,
                                  std::function<void(std::optional<NFCReaderError>)> completion) {
    queue_->async([self = shared_from_this(), tag = std::move(tag), completion = std::move(completion)] {
        if (self->isInvalidated()) {
            completion(NFCReaderError(NFCReaderError::readerTransceiveErrorSessionInvalidated));
            return;
        }
        // Only ISO 7816 tags are recorded and flagged as connected; other kinds are connected on
        // the transport alone.
        auto iso = tag ? tag->asISO7816() : nullptr;
        try {
            tag->transport().connect();
        } catch (const NFCReaderError& e) {
            completion(e);
            return;
        }
        if (iso) {
            std::lock_guard lock(self->mutex_);
            // This second check covers an end that ran after the first check.
            if (self->invalidated_) {
                tag->transport().disconnect();
                completion(NFCReaderError(NFCReaderError::readerTransceiveErrorSessionInvalidated));
                return;
            }
            self->connectedTag_ = iso;
            iso->setConnected(true);
        }
        completion(std::nullopt);
    });
}

void InProcessTagDriver::present(std::vector<std::shared_ptr<CardTransport>> cards) {
    std::unique_lock lock(mutex_);
    // Cards pile up while no session polls and are handed over together.
    pending_.insert(pending_.end(), cards.begin(), cards.end());
    deliverLocked(lock);
}

void InProcessTagDriver::fail(NFCReaderError error) {
    std::unique_lock lock(mutex_);
    // Only the latest error is kept until it is delivered.
    pendingError_ = std::move(error);
    deliverLocked(lock);
}

void InProcessTagDriver::startPolling(TagsFound found, Failed failed) {
    std::unique_lock lock(mutex_);
    found_ = std::move(found);
    failed_ = std::move(failed);
    deliverLocked(lock);
}

void InProcessTagDriver::stopPolling() {
    std::lock_guard lock(mutex_);
    // With the callbacks cleared, later cards and errors wait for the next startPolling.
    found_ = nullptr;
    failed_ = nullptr;
}

void InProcessTagDriver::deliverLocked(std::unique_lock<std::mutex>& lock) {
    if (!found_) return;
    if (!pending_.empty()) {
        std::vector<std::shared_ptr<NFCTag>> tags;
        for (auto& card : pending_) tags.push_back(NFCTag::make(card));
        pending_.clear();
        auto found = found_;
        // Unlocked around the callback, because a failure that ends the session calls stopPolling,
        // which locks mutex_ again.
        lock.unlock();
        found(std::move(tags));
        lock.lock();
    }
    // Tags go out before the error when both are pending. failed_ is checked again because
    // stopPolling may have cleared it while the lock was released.
    if (pendingError_ && failed_) {
        auto failed = failed_;
        NFCReaderError error = *pendingError_;
        pendingError_.reset();
        lock.unlock();
        failed(std::move(error));
        lock.lock();
    }
}

}  // namespace kyrel::platform
