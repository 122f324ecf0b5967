#pragma once
// The tag-reader session: the stand-in for the phone's NFC sheet. It shows an
// alert text, polls for tags through a driver (the simulated chip in process,
// or PC/SC readers), reports to its delegate on one serial queue, connects to
// a detected tag and ends once, with or without an error text.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/platform/nfc/NFCReaderError.h"
#include "kyrel/platform/nfc/NFCTag.h"

namespace kyrel::platform {

class DispatchQueue;

class NFCTagReaderSession;

/// Called on the session's delegate queue, one call at a time.
class NFCTagReaderSessionDelegate {
  public:
    virtual ~NFCTagReaderSessionDelegate() = default;
    virtual void tagReaderSessionDidBecomeActive(NFCTagReaderSession& session) { (void)session; }
    /// Called exactly once when the session ends for any reason, also after the
    /// owner's own `invalidate` (then with code 200, user cancelled).
    virtual void tagReaderSessionDidInvalidateWithError(NFCTagReaderSession& session,
                                                        const NFCReaderError& error) = 0;
    virtual void tagReaderSessionDidDetect(NFCTagReaderSession& session,
                                           const std::vector<std::shared_ptr<NFCTag>>& tags) = 0;
};

/// Where tags come from.
class NFCTagDriver {
  public:
    using TagsFound = std::function<void(std::vector<std::shared_ptr<NFCTag>> tags)>;
    using Failed = std::function<void(NFCReaderError error)>;

    virtual ~NFCTagDriver() = default;
    virtual bool readingAvailable() const = 0;
    /// Starts looking for tags; the callbacks may come on any thread until `stopPolling` returns.
    virtual void startPolling(TagsFound found, Failed failed) = 0;
    virtual void stopPolling() = 0;
};

class NFCTagReaderSession : public std::enable_shared_from_this<NFCTagReaderSession> {
  public:
    static std::shared_ptr<NFCTagReaderSession> create(std::shared_ptr<NFCTagDriver> driver,
                                                       std::weak_ptr<NFCTagReaderSessionDelegate> delegate);
    ~NFCTagReaderSession();

    std::string alertMessage() const;
    /// Settable at any time while the session is open.
    void setAlertMessage(std::string text);
    /// Every alert text shown, oldest first (what the sheet displayed).
    std::vector<std::string> alertMessages() const;

    /// Shows the sheet and starts polling.
    void beginSession();
    /// Closes the sheet. Polling has stopped and the connected card is released when
    /// this returns (also when the session was already ending); the delegate then
    /// hears code 200 on its queue.
    void invalidate();
    /// Closes the sheet showing an error text.
    void invalidate(std::string errorMessage);
    /// Connects to one detected tag; the completion runs on the delegate queue.
    void connect(std::shared_ptr<NFCTag> tag, std::function<void(std::optional<NFCReaderError>)> completion);

    bool isReady() const;
    bool isInvalidated() const;
    /// The error text given to `invalidate(errorMessage)`, if any.
    std::optional<std::string> invalidationErrorMessage() const;

  private:
    NFCTagReaderSession(std::shared_ptr<NFCTagDriver> driver,
                        std::weak_ptr<NFCTagReaderSessionDelegate> delegate);
    void end(NFCReaderError error, std::optional<std::string> errorMessage);

    std::shared_ptr<NFCTagDriver> driver_;
    std::weak_ptr<NFCTagReaderSessionDelegate> delegate_;
    std::unique_ptr<DispatchQueue> queue_;
    std::mutex endMutex_;  // held while the session ends
    mutable std::mutex mutex_;
    std::string alertMessage_;
    std::vector<std::string> alertMessages_;
    bool begun_ = false;
    bool invalidated_ = false;
    std::optional<std::string> errorMessage_;
    std::shared_ptr<NFCISO7816Tag> connectedTag_;
};

/// The in-process driver: tests and the demo put cards (usually the simulated
/// chip) into the field.
class InProcessTagDriver : public NFCTagDriver {
  public:
    explicit InProcessTagDriver(bool available = true) : available_(available) {}

    /// Puts cards in the field; reported as soon as the session polls.
    void present(std::vector<std::shared_ptr<CardTransport>> cards);
    /// Ends the polling session with an error (a timeout, a busy system).
    void fail(NFCReaderError error);

    bool readingAvailable() const override { return available_; }
    void startPolling(TagsFound found, Failed failed) override;
    void stopPolling() override;

  private:
    void deliverLocked(std::unique_lock<std::mutex>& lock);
    bool available_;
    std::mutex mutex_;
    TagsFound found_;
    Failed failed_;
    std::vector<std::shared_ptr<CardTransport>> pending_;
    std::optional<NFCReaderError> pendingError_;
};

}  // namespace kyrel::platform
