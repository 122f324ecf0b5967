#include "kyrel/lds/PassportReader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>

#include "kyrel/chip/BACHandler.h"
#include "kyrel/chip/CardAccess.h"
#include "kyrel/chip/ChipAuthenticationHandler.h"
#include "kyrel/chip/PACEHandler.h"
#include "kyrel/chip/TagReader.h"
#include "kyrel/chip/Utils.h"
#include "kyrel/lds/COM.h"
#include "kyrel/lds/DataGroup14.h"
#include "kyrel/lds/DataGroup15.h"
#include "kyrel/lds/DataGroupParser.h"

namespace kyrel::nfc {

using platform::NFCReaderError;
using platform::NFCTag;
using platform::NFCTagReaderSession;
using C = ChipReaderError::Case;

namespace {
// Connecting to a tag in the field takes milliseconds; a platform that never
// answers must not hold the reading thread forever.
constexpr auto kConnectTimeout = std::chrono::seconds(30);

// The text of the exception being handled. The chip layer's errors carry fixed texts
// and status words, never key material or personal data.
std::string describeCurrentException() {
    try {
        throw;
    } catch (const ChipReaderError& e) {
        return e.value();
    } catch (const PACEHandlerError& e) {
        return e.errorDescription();
    } catch (const NFCReaderError& e) {
        return e.localizedDescription();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}
}  // namespace

// The state of one readPassport call, shared by the delegate callbacks and the
// tag's reading thread. The options and the model are fixed when the read
// starts; the completion, the session and the quiet-end flag are guarded.
struct PassportReader::Read {
    std::weak_ptr<PassportReader> owner;
    std::string mrzKey;
    std::vector<DataGroupId> dataGroupsToRead;
    bool readAllDatagroups = false;
    bool skipSecureElements = true;
    bool skipCA = false;
    bool skipPACE = false;
    DisplayMessageHandler displayMessageHandler;
    std::shared_ptr<NFCPassportModel> passport;
    std::optional<std::string> masterListURL;
    bool passiveAuthenticationUsesOpenSSL = false;
    std::optional<int> dataAmountToReadOverride;

    std::mutex mutex;
    std::shared_ptr<NFCTagReaderSession> session;
    Completion completion;
    // Set when the reader closes the session itself: the platform's user-cancel
    // report of that close is then not a cancel. Per read and per session, so
    // it never swallows the cancel of a later read.
    bool quietEnd = false;
    bool tagTaskStarted = false;

    std::string sheetText(const NFCViewDisplayMessage& message) const {
        if (displayMessageHandler) {
            if (auto text = displayMessageHandler(message)) return *text;
        }
        return message.description();
    }

    std::shared_ptr<NFCTagReaderSession> openSession() {
        std::lock_guard lock(mutex);
        return session && !session->isInvalidated() ? session : nullptr;
    }

    void show(const NFCViewDisplayMessage& message) {
        auto open = openSession();
        if (!open) return;
        open->setAlertMessage(sheetText(message));
    }

    // Closes the sheet without an error text; the close is not reported as a cancel.
    // Returns once the card is released, also when the session was already ending.
    void endSessionQuietly() {
        if (auto ending = takeSessionToEnd()) ending->invalidate();
    }

    void invalidateSession(const NFCViewDisplayMessage& errorMessage, const ChipReaderError& error) {
        if (auto ending = takeSessionToEnd()) ending->invalidate(sheetText(errorMessage));
        finish(nullptr, error);
    }

    // The session to close; marks its end as ours when it is still open.
    std::shared_ptr<NFCTagReaderSession> takeSessionToEnd() {
        std::lock_guard lock(mutex);
        if (session && !session->isInvalidated()) quietEnd = true;
        return session;
    }

    // Hands the outcome to the caller, once: whichever path comes first takes
    // the completion, every later path finds none.
    void finish(std::shared_ptr<NFCPassportModel> model, std::optional<ChipReaderError> error) {
        Completion taken;
        {
            std::lock_guard lock(mutex);
            taken = std::move(completion);
            completion = nullptr;
        }
        if (!taken) return;
        if (auto reader = owner.lock()) {
            std::lock_guard lock(reader->mutex_);
            if (reader->current_.get() == this) reader->current_.reset();
        }
        taken(std::move(model), std::move(error));
    }
};

// The reading sequence on one connected tag: access control, the data groups
// with chip authentication after DG14, active authentication, the end of the
// session and passive authentication. Runs on the tag's reading thread.
class PassportReader::Sequence {
  public:
    Sequence(Read& read, std::shared_ptr<TagReader> tagReader)
        : read_(read), passport_(*read.passport), tagReader_(std::move(tagReader)) {
        tagReader_->progress = [this](int percent) {
            if (currentlyReadingDataGroup_)
                read_.show(
                    NFCViewDisplayMessage::readingDataGroupProgress(*currentlyReadingDataGroup_, percent));
            else
                read_.show(NFCViewDisplayMessage::authenticatingWithPassport(percent));
        };
    }
    ~Sequence() { tagReader_->progress = nullptr; }

    std::shared_ptr<NFCPassportModel> startReading() {
        std::optional<std::string> paceFailure;
        if (!read_.skipPACE) {
            try {
                const Bytes data = tagReader_->readCardAccess();
                Log::verbose([&] { return "Read CardAccess - data " + binToHexRep(data); });
                passport_.cardAccess = std::make_shared<CardAccess>(data);
                Log::info([] {
                    return std::string("Starting Password Authenticated Connection Establishment (PACE)");
                });
                PACEHandler pace(*passport_.cardAccess, tagReader_);
                pace.doPACE(read_.mrzKey);
                passport_.PACEStatus = PassportAuthenticationStatus::success;
                paceEstablished_ = true;
                Log::debug([] { return std::string("PACE Succeeded"); });
            } catch (...) {
                // BAC decides whether the chip can be read, but the reason PACE failed is
                // logged: on a chip that offers PACE only it is the one that matters.
                passport_.PACEStatus = PassportAuthenticationStatus::failed;
                paceFailure = describeCurrentException();
                Log::error([&] { return "PACE error - " + *paceFailure; });
                Log::error([] { return std::string("PACE Failed - falling back to BAC"); });
            }
        }
        // The eMRTD application is selected before BAC on every path, also
        // when PACE was skipped, as the chip expects BAC inside it.
        tagReader_->selectPassportApplication();
        if (passport_.PACEStatus != PassportAuthenticationStatus::success) {
            try {
                doBACAuthentication();
            } catch (...) {
                // The read ends with BAC's error; its log line also says why PACE failed,
                // so that one line tells why the chip could not be opened at all.
                if (paceFailure) {
                    const std::string reason = describeCurrentException();
                    Log::error([&] {
                        return "BAC error - " + reason + " (after PACE error - " + *paceFailure + ")";
                    });
                }
                throw;
            }
        }

        readDataGroups();
        doActiveAuthenticationIfNeccessary();
        read_.show(NFCViewDisplayMessage::successfulRead());
        read_.endSessionQuietly();
        passport_.verifyPassport(read_.masterListURL, read_.passiveAuthenticationUsesOpenSSL);
        return read_.passport;
    }

  private:
    void doBACAuthentication() {
        currentlyReadingDataGroup_.reset();
        Log::info([] { return std::string("Starting Basic Access Control (BAC)"); });
        passport_.BACStatus = PassportAuthenticationStatus::failed;
        bacHandler_ = std::make_unique<BACHandler>(tagReader_);
        bacHandler_->performBACAndGetSessionKeys(read_.mrzKey);
        Log::info([] { return std::string("Basic Access Control (BAC) - SUCCESS!"); });
        passport_.BACStatus = PassportAuthenticationStatus::success;
    }

    // Runs again the access control that opened this read: PACE when PACE
    // succeeded (the chip may not accept BAC at all), else BAC.
    void reestablishAccessControl() {
        if (!paceEstablished_) {
            doBACAuthentication();
            return;
        }
        currentlyReadingDataGroup_.reset();
        Log::info([] {
            return std::string("Re-establishing Password Authenticated Connection Establishment (PACE)");
        });
        tagReader_->secureMessaging.reset();
        PACEHandler pace(*passport_.cardAccess, tagReader_);
        pace.doPACE(read_.mrzKey);
        tagReader_->selectPassportApplication();
        Log::debug([] { return std::string("PACE Succeeded"); });
    }

    void readDataGroups() {
        read_.show(NFCViewDisplayMessage::readingDataGroupProgress(DataGroupId::COM, 0));
        auto comGroup = readDataGroup(DataGroupId::COM);
        auto com = std::dynamic_pointer_cast<COM>(comGroup);
        // A file read as EF.COM that is not EF.COM leaves nothing to read: an
        // error, never an empty read reported as success.
        if (!com) {
            const auto& bytes = comGroup->data();
            throw ChipReaderError::InvalidResponse(getName(DataGroupId::COM), 0x60,
                                                   bytes.empty() ? 0 : bytes[0]);
        }
        passport_.addDataGroup(DataGroupId::COM, comGroup);
        std::vector<DataGroupId> work{DataGroupId::SOD};
        for (const std::string& name : com->dataGroupsPresent()) work.push_back(getIDFromName(name));
        auto drop = [&work](DataGroupId id) {
            work.erase(std::remove(work.begin(), work.end(), id), work.end());
        };
        drop(DataGroupId::COM);

        if (std::find(work.begin(), work.end(), DataGroupId::DG14) != work.end()) {
            drop(DataGroupId::DG14);
            if (!read_.skipCA) doChipAuthentication();
        }
        if (read_.skipSecureElements) {
            drop(DataGroupId::DG3);
            drop(DataGroupId::DG4);
        }
        if (!read_.readAllDatagroups) {
            const auto& wanted = read_.dataGroupsToRead;
            work.erase(std::remove_if(work.begin(), work.end(),
                                      [&](DataGroupId id) {
                                          return std::find(wanted.begin(), wanted.end(), id) == wanted.end();
                                      }),
                       work.end());
        }
        for (DataGroupId id : work) {
            read_.show(NFCViewDisplayMessage::readingDataGroupProgress(id, 0));
            passport_.addDataGroup(id, readDataGroup(id));
        }
    }

    enum class Recovery { endNow, reestablish, smallerChunksAndReestablish, retry };

    // Recovery is chosen by the error's case and status word, never by its text.
    static Recovery recoveryFor(const ChipReaderError& e) {
        if (e.errorCase() != C::ResponseError) return Recovery::retry;
        const int sw = (e.sw1() << 8) | e.sw2();
        if (sw == 0x6E00) return Recovery::endNow;  // class not supported
        if (sw == 0x6982 || sw == 0x6A82 || sw == 0x6988)
            return Recovery::reestablish;  // access, file, SM objects
        if (sw == 0x6700 || e.sw1() == 0x6C || sw == 0x6282) return Recovery::smallerChunksAndReestablish;
        return Recovery::retry;
    }

    std::shared_ptr<DataGroup> readDataGroup(DataGroupId id) {
        currentlyReadingDataGroup_ = id;
        Log::info([id] { return "Reading tag - " + getName(id); });
        read_.show(NFCViewDisplayMessage::readingDataGroupProgress(id, 0));
        for (int attempt = 0;; ++attempt) {
            try {
                const auto fileId = getFileIDTag(id);
                if (!fileId) throw ChipReaderError(C::UnsupportedDataGroup);
                return DataGroupParser::parseDG(tagReader_->selectFileAndRead(*fileId));
            } catch (const ChipReaderError& e) {
                Log::error([&] { return "TagError reading tag - " + e.printedForm(); });
                Log::error([&] { return "ERROR - " + e.value(); });
                switch (recoveryFor(e)) {
                    case Recovery::endNow:
                        throw;
                    case Recovery::reestablish:
                        reestablishAccessControl();
                        break;
                    case Recovery::smallerChunksAndReestablish:
                        tagReader_->reduceDataReadingAmount();
                        reestablishAccessControl();
                        break;
                    case Recovery::retry:
                        break;
                }
                if (attempt >= 1) throw;
            }
        }
    }

    void doChipAuthentication() {
        auto group = readDataGroup(DataGroupId::DG14);
        auto dg14 = std::dynamic_pointer_cast<DataGroup14>(group);
        if (!dg14) return;
        passport_.addDataGroup(DataGroupId::DG14, group);
        ChipAuthenticationHandler handler(dg14->securityInfos, tagReader_);
        if (!handler.isChipAuthenticationSupported) return;
        try {
            handler.doChipAuthentication();
            passport_.chipAuthenticationStatus = PassportAuthenticationStatus::success;
        } catch (...) {
            Log::info([] { return std::string("Chip Authentication failed - re-establishing BAC"); });
            passport_.chipAuthenticationStatus = PassportAuthenticationStatus::failed;
            reestablishAccessControl();
        }
    }

    void doActiveAuthenticationIfNeccessary() {
        auto dg15 = std::dynamic_pointer_cast<DataGroup15>(passport_.getDataGroup(DataGroupId::DG15));
        if (!dg15 || (!dg15->rsaPublicKey() && !dg15->ecdsaPublicKey())) return;
        read_.show(NFCViewDisplayMessage::activeAuthentication());
        Log::info([] { return std::string("Performing Active Authentication"); });
        // The challenge itself is never logged.
        const Bytes challenge = generateRandomUInt8Array(8);
        Log::verbose([] { return std::string("Generated Active Authentication challange"); });
        const ResponseAPDU answer = tagReader_->doInternalAuthentication(challenge);
        passport_.verifyActiveAuthentication(challenge, answer.data);
    }

    Read& read_;
    NFCPassportModel& passport_;
    std::shared_ptr<TagReader> tagReader_;
    std::optional<DataGroupId> currentlyReadingDataGroup_;
    std::unique_ptr<BACHandler> bacHandler_;
    bool paceEstablished_ = false;
};

std::shared_ptr<PassportReader> PassportReader::create(LogLevel logLevel,
                                                       std::optional<std::string> masterListURL,
                                                       std::shared_ptr<platform::NFCTagDriver> driver) {
    Log::setLogLevel(logLevel);
    return std::shared_ptr<PassportReader>(new PassportReader(std::move(masterListURL), std::move(driver)));
}

PassportReader::PassportReader(std::optional<std::string> masterListURL,
                               std::shared_ptr<platform::NFCTagDriver> driver)
    : driver_(std::move(driver)),
      passport_(std::make_shared<NFCPassportModel>()),
      masterListURL_(std::move(masterListURL)) {}

PassportReader::~PassportReader() {
    // A read still waiting for a tag loses its reader: close its sheet and
    // complete it, so its caller is not left waiting.
    if (auto read = std::move(current_)) {
        std::shared_ptr<NFCTagReaderSession> open;
        {
            std::lock_guard lock(read->mutex);
            open = std::move(read->session);
        }
        if (open) open->invalidate();
        read->finish(nullptr, ChipReaderError(C::UnexpectedError));
    }
    // A tag task may hold the last reference for a moment (while it completes).
    for (auto& task : tagTasks_) {
        if (!task.joinable()) continue;
        if (task.get_id() == std::this_thread::get_id())
            task.detach();
        else
            task.join();
    }
}

void PassportReader::setMasterListURL(std::string masterListURL) {
    std::lock_guard lock(mutex_);
    masterListURL_ = std::move(masterListURL);
}

void PassportReader::overrideNFCDataAmountToRead(int amount) {
    std::lock_guard lock(mutex_);
    dataAmountToReadOverride_ = amount;
}

void PassportReader::setPassiveAuthenticationUsesOpenSSL(bool value) {
    std::lock_guard lock(mutex_);
    passiveAuthenticationUsesOpenSSL_ = value;
}

bool PassportReader::passiveAuthenticationUsesOpenSSL() const {
    std::lock_guard lock(mutex_);
    return passiveAuthenticationUsesOpenSSL_;
}

bool PassportReader::isReading() const {
    std::lock_guard lock(mutex_);
    return current_ != nullptr;
}

std::shared_ptr<NFCPassportModel> PassportReader::passport() const {
    std::lock_guard lock(mutex_);
    return passport_;
}

void PassportReader::readPassport(std::string mrzKey, std::vector<DataGroupId> tags, bool skipSecureElements,
                                  bool skipCA, bool skipPACE, DisplayMessageHandler customDisplayMessage,
                                  Completion completion) {
    if (!completion) return;
    if (!driver_ || !driver_->readingAvailable()) {
        completion(nullptr, ChipReaderError(C::NFCNotSupported));
        return;
    }
    auto read = std::make_shared<Read>();
    read->owner = weak_from_this();
    read->mrzKey = std::move(mrzKey);
    read->skipSecureElements = skipSecureElements;
    read->skipCA = skipCA;
    read->skipPACE = skipPACE;
    read->readAllDatagroups = tags.empty();
    read->dataGroupsToRead =
        tags.empty() ? std::vector<DataGroupId>{DataGroupId::COM, DataGroupId::SOD} : std::move(tags);
    read->displayMessageHandler = std::move(customDisplayMessage);
    read->passport = std::make_shared<NFCPassportModel>();
    read->completion = std::move(completion);
    {
        std::unique_lock lock(mutex_);
        if (current_) {
            // The running read keeps its caller; this one fails at once.
            lock.unlock();
            read->completion(nullptr,
                             ChipReaderError::InvalidDataPassed("a chip read is already in progress"));
            return;
        }
        read->masterListURL = masterListURL_;
        read->passiveAuthenticationUsesOpenSSL = passiveAuthenticationUsesOpenSSL_;
        read->dataAmountToReadOverride = dataAmountToReadOverride_;
        passport_ = read->passport;
        current_ = read;
    }
    // The session exists before it begins, so a callback that comes at once finds it.
    auto session = NFCTagReaderSession::create(driver_, weak_from_this());
    {
        std::lock_guard lock(read->mutex);
        read->session = session;
    }
    read->show(NFCViewDisplayMessage::requestPresentPassport());
    session->beginSession();
}

std::shared_ptr<PassportReader::Read> PassportReader::readOf(const NFCTagReaderSession& session) const {
    std::lock_guard lock(mutex_);
    if (!current_) return nullptr;
    std::lock_guard readLock(current_->mutex);
    return current_->session.get() == &session ? current_ : nullptr;
}

void PassportReader::tagReaderSessionDidBecomeActive(NFCTagReaderSession&) {
    Log::debug([] { return std::string("tagReaderSessionDidBecomeActive"); });
}

void PassportReader::tagReaderSessionDidInvalidateWithError(NFCTagReaderSession& session,
                                                            const NFCReaderError& error) {
    Log::debug([&] { return "tagReaderSession:didInvalidateWithError - " + error.localizedDescription(); });
    auto read = readOf(session);
    if (!read) return;  // a session of a read that has already completed
    {
        std::lock_guard lock(read->mutex);
        read->session.reset();
        if (error.code() == NFCReaderError::readerSessionInvalidationErrorUserCanceled && read->quietEnd) {
            read->quietEnd = false;
            return;
        }
    }
    Log::error([&] {
        return "tagReaderSession:didInvalidateWithError - Got NFCReaderError - " +
               error.localizedDescription();
    });
    const bool userCanceled = error.code() == NFCReaderError::readerSessionInvalidationErrorUserCanceled;
    if (userCanceled)
        Log::error([] { return std::string("     - User cancelled session"); });
    else
        Log::error([&] { return "     - some other error - " + error.localizedDescription(); });
    read->finish(nullptr, ChipReaderError(userCanceled ? C::UserCanceled : C::UnexpectedError));
}

void PassportReader::tagReaderSessionDidDetect(NFCTagReaderSession& session,
                                               const std::vector<std::shared_ptr<NFCTag>>& tags) {
    if (tags.empty()) return;
    Log::debug([&] { return "tagReaderSession:didDetect - " + tags.front()->description(); });
    auto read = readOf(session);
    if (!read) return;
    if (tags.size() > 1) {
        Log::debug([&] {
            std::string list;
            for (const auto& tag : tags) list += (list.empty() ? "" : ", ") + tag->description();
            return "tagReaderSession:more than 1 tag detected! - [" + list + "]";
        });
        const ChipReaderError error(C::MoreThanOneTagFound);
        read->invalidateSession(NFCViewDisplayMessage::error(error), error);
        return;
    }
    if (!tags.front()->asISO7816()) {
        Log::debug([] { return std::string("tagReaderSession:invalid tag detected!!!"); });
        const ChipReaderError error(C::TagNotValid);
        read->invalidateSession(NFCViewDisplayMessage::error(error), error);
        return;
    }
    {
        std::lock_guard lock(read->mutex);
        if (read->tagTaskStarted) return;  // one tag per read
        read->tagTaskStarted = true;
    }
    std::lock_guard lock(mutex_);
    // The task holds the read, not the reader: the reader's owner decides when
    // it goes, and its destructor waits for the task.
    tagTasks_.emplace_back([read, tag = tags.front()] { runTagTask(read, tag); });
}

void PassportReader::runTagTask(std::shared_ptr<Read> read, std::shared_ptr<NFCTag> tag) {
    try {
        auto session = read->openSession();
        if (!session) throw NFCReaderError(NFCReaderError::readerTransceiveErrorSessionInvalidated);
        auto connected = std::make_shared<std::promise<std::optional<NFCReaderError>>>();
        auto connectedFuture = connected->get_future();
        session->connect(tag,
                         [connected](std::optional<NFCReaderError> error) { connected->set_value(error); });
        if (connectedFuture.wait_for(kConnectTimeout) != std::future_status::ready)
            throw NFCReaderError(NFCReaderError::readerTransceiveErrorTagResponseError,
                                 "no connection in time");
        if (auto error = connectedFuture.get()) throw *error;
        Log::debug([] { return std::string("tagReaderSession:connected to tag - starting authentication"); });

        read->show(NFCViewDisplayMessage::authenticatingWithPassport(0));
        auto tagReader = std::make_shared<TagReader>(tag->asISO7816());
        if (read->dataAmountToReadOverride)
            tagReader->overrideDataAmountToRead(*read->dataAmountToReadOverride);
        std::shared_ptr<NFCPassportModel> model;
        {
            Sequence sequence(*read, tagReader);
            model = sequence.startReading();
        }
        read->finish(std::move(model), std::nullopt);
    } catch (const ChipReaderError& e) {
        read->invalidateSession(NFCViewDisplayMessage::error(e), e);
    } catch (const NFCReaderError& e) {
        Log::debug([&] { return "tagReaderSession:failed to connect to tag - " + e.localizedDescription(); });
        read->invalidateSession(NFCViewDisplayMessage::error(ChipReaderError(C::ConnectionError)),
                                ChipReaderError::Unknown(e.localizedDescription()));
    } catch (const std::exception& e) {
        const ChipReaderError wrapped = ChipReaderError::Unknown(e);
        Log::debug([&] { return "tagReaderSession:failed to connect to tag - " + wrapped.value(); });
        read->invalidateSession(NFCViewDisplayMessage::error(ChipReaderError(C::ConnectionError)), wrapped);
    }
}

}  // namespace kyrel::nfc
