#pragma once
// The chip reader's one channel to the chip: builds every command, protects it
// under the secure-messaging session in force, exchanges it with the tag,
// unprotects the answer and turns failing status words into ResponseError.
// Calls run the exchange on the calling (reading) thread and block until the
// tag answers; one command is in flight at a time. A tag that never answers is
// bounded by its transport (the PC/SC reader driver's own timeout).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kyrel/base/Bytes.h"
#include "kyrel/chip/ResponseAPDU.h"
#include "kyrel/chip/SecureMessaging.h"
#include "kyrel/platform/nfc/ISO7816APDU.h"
#include "kyrel/platform/nfc/NFCTag.h"

namespace kyrel::nfc {

class TagReader {
  public:
    static constexpr int kDefaultMaxDataLengthToRead = 160;

    explicit TagReader(std::shared_ptr<platform::NFCISO7816Tag> tag);

    /// The session in force: while set, every command is protected and every
    /// answer unprotected. BAC, PACE and chip authentication replace it.
    std::shared_ptr<SecureMessaging> secureMessaging;
    /// Chunk size (expected length) of READ BINARY.
    int maxDataLengthToRead = kDefaultMaxDataLengthToRead;
    /// Progress of a file read in percent, called before each chunk.
    std::function<void(int)> progress;

    void overrideDataAmountToRead(int newAmount) { maxDataLengthToRead = newAmount; }
    /// Back to 160 when above it.
    void reduceDataReadingAmount();

    ResponseAPDU getChallenge();
    ResponseAPDU doInternalAuthentication(ByteView challenge);
    ResponseAPDU doMutualAuthentication(ByteView cmdData);
    /// MSE:Set KAT with `keyData` (the 91 object) then `idData` (the 84 object) when given.
    ResponseAPDU sendMSEKAT(ByteView keyData, const std::optional<Bytes>& idData);
    ResponseAPDU sendMSESetATIntAuth(const std::string& oid, std::optional<int> keyId);
    ResponseAPDU sendMSESetATMutualAuth(const std::string& oid, std::uint8_t keyType);
    /// GENERAL AUTHENTICATE; the answer's data is the content of its 7C object
    /// (an intermediate answer of a chain may carry no data at all).
    ResponseAPDU sendGeneralAuthenticate(ByteView data, int lengthExpected, bool isLast);
    /// Selects the EF with the two-byte identifier and returns the whole file
    /// (tag, length, value), in chunks of at most `maxDataLengthToRead` bytes
    /// that never ask past the file's end; offsets from 32768 on use READ BINARY B1.
    Bytes selectFileAndRead(ByteView fileId);
    /// EF.CardAccess from the master file.
    Bytes readCardAccess();
    ResponseAPDU selectPassportApplication();
    ResponseAPDU selectFile(ByteView fileId);
    /// Exchanges one command. Throws ChipReaderError, or NFCReaderError for a transport failure.
    ResponseAPDU send(const platform::ISO7816APDU& cmd);

    /// The status-word text of a failing answer.
    static std::string decodeError(std::uint8_t sw1, std::uint8_t sw2) { return statusWordText(sw1, sw2); }

  private:
    /// READ BINARY B0 of `length` bytes at an offset below 32768.
    Bytes readBinary(std::size_t offset, std::size_t length);
    /// READ BINARY B1 (offset in a 54 object, data in a 53 object) for any offset.
    Bytes readBinaryOdd(std::size_t offset, std::size_t length);

    std::shared_ptr<platform::NFCISO7816Tag> tag_;
};

}  // namespace kyrel::nfc
