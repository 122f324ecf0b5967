#pragma once
// The chip side of the NFC step: one entry point, `readPassport`, that opens a
// tag-reader session (the NFC sheet), waits for one ISO 7816 document chip,
// reads it (PACE or BAC, EF.COM, DG14 and chip authentication, EF.SOD and the
// listed data groups, active authentication), closes the sheet, runs passive
// authentication and hands the filled model, or a ChipReaderError, to the
// completion. The sheet shows the texts of NFCViewDisplayMessage meanwhile.
//
// Threads: the session's delegate callbacks arrive on its delegate queue; the
// read of a detected tag runs on a thread of its own. The completion runs
// exactly once, on one of those threads (or on the caller's for a read that
// cannot start), never under a lock of the reader, and only once the session has
// stopped polling and released the card: a host may exit as soon as it returns.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/chip/Log.h"
#include "kyrel/lds/NFCViewDisplayMessage.h"
#include "kyrel/lds/DataGroupId.h"
#include "kyrel/lds/NFCPassportModel.h"
#include "kyrel/platform/nfc/NFCTagReaderSession.h"

namespace kyrel::nfc {

class PassportReader : public platform::NFCTagReaderSessionDelegate,
                       public std::enable_shared_from_this<PassportReader> {
  public:
    /// The outcome of a read: the model, or the error (never both, never neither).
    using Completion = std::function<void(std::shared_ptr<NFCPassportModel>, std::optional<ChipReaderError>)>;
    /// The caller's sheet texts: a text for a message, or none for the built-in one.
    using DisplayMessageHandler = std::function<std::optional<std::string>(const NFCViewDisplayMessage&)>;

    /// Sets the reader log's global level to `logLevel`. `masterListURL` is a
    /// PEM file of trust anchors for passive authentication; `driver` is where
    /// tags come from (PC/SC readers, or the simulated chip in tests).
    static std::shared_ptr<PassportReader> create(LogLevel logLevel, std::optional<std::string> masterListURL,
                                                  std::shared_ptr<platform::NFCTagDriver> driver);
    ~PassportReader() override;
    PassportReader(const PassportReader&) = delete;
    PassportReader& operator=(const PassportReader&) = delete;

    void setMasterListURL(std::string masterListURL);
    /// READ BINARY chunk size of every later tag (160 otherwise); unchecked.
    void overrideNFCDataAmountToRead(int amount);
    /// Passive authentication verifies EF.SOD through CMS when true.
    void setPassiveAuthenticationUsesOpenSSL(bool value);
    bool passiveAuthenticationUsesOpenSSL() const;

    /// Reads one document chip. `tags` empty: every file EF.COM lists;
    /// otherwise only those (EF.COM, and DG14 with chip authentication, are
    /// always read). Fails at once with NFCNotSupported when the platform cannot
    /// read tags, and with InvalidDataPassed while an earlier read is still
    /// running (that read is left to finish).
    void readPassport(std::string mrzKey, std::vector<DataGroupId> tags, bool skipSecureElements, bool skipCA,
                      bool skipPACE, DisplayMessageHandler customDisplayMessage, Completion completion);

    /// True from an accepted readPassport until its completion has been called.
    bool isReading() const;
    /// The model of the last read, successful or not (an empty model before any).
    std::shared_ptr<NFCPassportModel> passport() const;

    // Session delegate (called by the platform on the session's queue).
    void tagReaderSessionDidBecomeActive(platform::NFCTagReaderSession& session) override;
    void tagReaderSessionDidInvalidateWithError(platform::NFCTagReaderSession& session,
                                                const platform::NFCReaderError& error) override;
    void tagReaderSessionDidDetect(platform::NFCTagReaderSession& session,
                                   const std::vector<std::shared_ptr<platform::NFCTag>>& tags) override;

  private:
    struct Read;
    class Sequence;

    PassportReader(std::optional<std::string> masterListURL, std::shared_ptr<platform::NFCTagDriver> driver);
    std::shared_ptr<Read> readOf(const platform::NFCTagReaderSession& session) const;
    static void runTagTask(std::shared_ptr<Read> read, std::shared_ptr<platform::NFCTag> tag);

    std::shared_ptr<platform::NFCTagDriver> driver_;
    mutable std::mutex mutex_;
    std::shared_ptr<Read> current_;
    std::shared_ptr<NFCPassportModel> passport_;
    std::optional<std::string> masterListURL_;
    std::optional<int> dataAmountToReadOverride_;
    bool passiveAuthenticationUsesOpenSSL_ = false;
    std::vector<std::thread> tagTasks_;
};

}  // namespace kyrel::nfc
