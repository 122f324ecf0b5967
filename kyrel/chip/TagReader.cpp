#include "kyrel/chip/TagReader.h"

#include <cstdio>

#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/chip/Log.h"
#include "kyrel/chip/OpenSSLUtils.h"
#include "kyrel/chip/Utils.h"

namespace kyrel::nfc {

using platform::ISO7816APDU;
using platform::NFCReaderError;
using C = ChipReaderError::Case;

namespace {
// READ BINARY (INS B0) addresses offsets in 15 bits (bit 8 of P1 selects a
// short file identifier); further offsets are read with B1.
constexpr std::size_t kMaxReadBinaryOffset = 0x7FFF;
}  // namespace

TagReader::TagReader(std::shared_ptr<platform::NFCISO7816Tag> tag) : tag_(std::move(tag)) {}

void TagReader::reduceDataReadingAmount() {
    if (maxDataLengthToRead > kDefaultMaxDataLengthToRead) maxDataLengthToRead = kDefaultMaxDataLengthToRead;
}

ResponseAPDU TagReader::send(const ISO7816APDU& cmd) {
    Log::verbose([&] { return "TagReader - sending " + cmd.description(); });
    ISO7816APDU toSend = cmd;
    if (secureMessaging) {
        toSend = secureMessaging->protect(cmd);
        Log::verbose([&] { return "TagReader - [SM] " + toSend.description(); });
    }
    if (!tag_) throw ChipReaderError(C::NoConnectedTag);

    // The exchange runs on this (the reading) thread, which would only wait for it
    // anyway: no hop to the tag's queue and back for each command.
    platform::NFCISO7816Tag::Answer answer = tag_->transceive(toSend);
    if (answer.error) throw *answer.error;

    Log::verbose([] { return std::string("TagReader - Received response"); });
    const std::uint8_t receivedSw1 = answer.sw1, receivedSw2 = answer.sw2;
    ResponseAPDU response(std::move(answer.data), answer.sw1, answer.sw2);
    // Answers are logged by size only: they carry personal data and cryptograms.
    char status[32];
    if (secureMessaging) {
        response = secureMessaging->unprotect(response);
        std::snprintf(status, sizeof status, ", sw1:0x%02x sw2:0x%02x", response.sw1, response.sw2);
        Log::verbose([&] {
            return "TagReader [SM - unprotected] [" + std::to_string(response.data.size()) + " bytes]" +
                   status;
        });
    } else {
        std::snprintf(status, sizeof status, ", sw1:0x%02x sw2:0x%02x", response.sw1, response.sw2);
        Log::verbose([&] {
            return "TagReader [unprotected] [" + std::to_string(response.data.size()) + " bytes]" + status;
        });
    }

    // Only 90 00 is success: "SW1 = 90 or SW2 = 00" would take 67 00, 6D 00,
    // 6E 00 and 6F 00 for success.
    if (response.isSuccess()) return response;
    Log::error([&] {
        return "Error reading tag: sw1 - 0x" + binToHexRep(receivedSw1) + ", sw2 - 0x" +
               binToHexRep(receivedSw2);
    });
    const std::string text = decodeError(response.sw1, response.sw2);
    Log::error([&] { return "reason: " + text; });
    throw ChipReaderError::ResponseError(text, receivedSw1, receivedSw2);
}

Bytes TagReader::selectFileAndRead(ByteView fileId) {
    selectFile(fileId);
    // The tag and length field come with a short Le: a card need not accept extended
    // lengths (its answer to reset says whether it does), and 4 bytes never need them.
    static const std::uint8_t kHeaderRead[] = {0x00, 0xB0, 0x00, 0x00, 0x04};
    auto headerRead = ISO7816APDU::fromBytes(kHeaderRead);
    if (!headerRead) throw ChipReaderError(C::UnexpectedError);
    ResponseAPDU first = send(*headerRead);
    // A short file (60 00) answers the 4-byte read with fewer bytes: the length
    // field only has to be complete.
    if (first.data.size() < 2) throw ChipReaderError(C::CannotDecodeASN1Length);
    const auto lengthField =
        asn1Length(ByteView(first.data).subspan(1, std::min<std::size_t>(3, first.data.size() - 1)));
    const std::size_t length = lengthField.first;
    const std::size_t lengthSize = lengthField.second;

    Bytes result(first.data.begin(), first.data.begin() + static_cast<std::ptrdiff_t>(lengthSize + 1));
    std::size_t remaining = length;
    std::size_t offset = lengthSize + 1;
    Log::debug([&] { return "TagReader - Number of data bytes to read - " + std::to_string(length); });

    while (remaining > 0) {
        // Never ask past the file's end: the last chunk asks for what is left.
        const std::size_t chunkSize =
            std::min(remaining, static_cast<std::size_t>(std::max(1, maxDataLengthToRead)));
        if (progress) {
            const float fraction = static_cast<float>(offset) / static_cast<float>(remaining + offset);
            progress(static_cast<int>(fraction * 100.0f));
        }
        Log::verbose([&] {
            return "TagReader - data bytes remaining: " + std::to_string(remaining) +
                   ", will read : " + std::to_string(chunkSize);
        });
        Bytes chunk =
            offset > kMaxReadBinaryOffset ? readBinaryOdd(offset, chunkSize) : readBinary(offset, chunkSize);
        Log::verbose([&] { return "TagReader - got resp - [" + std::to_string(chunk.size()) + " bytes]"; });
        // A successful chunk without data would never end the loop: the file
        // ended before its declared length.
        if (chunk.empty()) throw ChipReaderError::ResponseError(decodeError(0x62, 0x82), 0x62, 0x82);
        // Bytes beyond the declared end are not part of the file.
        const std::size_t taken = std::min(chunk.size(), remaining);
        result.insert(result.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(taken));
        remaining -= taken;
        offset += taken;
        Log::verbose(
            [&] { return "TagReader - Amount of data left to read - " + std::to_string(remaining); });
    }
    return result;
}

Bytes TagReader::readBinary(std::size_t offset, std::size_t length) {
    return send(ISO7816APDU(0x00, 0xB0, static_cast<std::uint8_t>(offset >> 8),
                            static_cast<std::uint8_t>(offset & 0xFF), {}, static_cast<int>(length)))
        .data;
}

Bytes TagReader::readBinaryOdd(std::size_t offset, std::size_t length) {
    // READ BINARY with the odd instruction B1 (ISO/IEC 7816-4): the offset
    // travels in a 54 object, so it is not limited to 15 bits; the answer's
    // data is wrapped in a 53 object. Le covers the 53 header, within a short Le.
    auto headerSize = [](std::size_t n) -> std::size_t { return n < 0x80 ? 2 : n < 0x100 ? 3 : 4; };
    std::size_t content = std::min<std::size_t>(length, 256 - headerSize(length));
    while (content + headerSize(content) > 256) --content;
    Bytes offsetBytes;
    for (std::size_t v = offset; v != 0; v >>= 8)
        offsetBytes.insert(offsetBytes.begin(), static_cast<std::uint8_t>(v));
    Bytes data{0x54, static_cast<std::uint8_t>(offsetBytes.size())};
    data.insert(data.end(), offsetBytes.begin(), offsetBytes.end());
    ResponseAPDU answer = send(ISO7816APDU(0x00, 0xB1, 0x00, 0x00, std::move(data),
                                           static_cast<int>(content + headerSize(content))));
    const Bytes& wrapped = answer.data;
    if (wrapped.size() < 2 || wrapped[0] != 0x53) throw ChipReaderError(C::InvalidASN1Value);
    const auto [valueLength, lengthSize] =
        asn1Length(ByteView(wrapped).subspan(1, std::min<std::size_t>(3, wrapped.size() - 1)));
    const std::size_t start = 1 + lengthSize;
    if (start > wrapped.size() || valueLength > wrapped.size() - start)
        throw ChipReaderError(C::InvalidASN1Value);
    return Bytes(wrapped.begin() + static_cast<std::ptrdiff_t>(start),
                 wrapped.begin() + static_cast<std::ptrdiff_t>(start + valueLength));
}

Bytes TagReader::readCardAccess() {
    send(ISO7816APDU(0x00, 0xA4, 0x00, 0x0C, {0x3F, 0x00}, ISO7816APDU::kNoLe));
    const std::uint8_t cardAccess[] = {0x01, 0x1C};
    return selectFileAndRead(cardAccess);
}

ResponseAPDU TagReader::selectPassportApplication() {
    Log::debug([] { return std::string("Re-selecting eMRTD Application"); });
    return send(
        ISO7816APDU(0x00, 0xA4, 0x04, 0x0C, {0xA0, 0x00, 0x00, 0x02, 0x47, 0x10, 0x01}, ISO7816APDU::kNoLe));
}

ResponseAPDU TagReader::selectFile(ByteView fileId) {
    Bytes raw{0x00, 0xA4, 0x02, 0x0C, 0x02};
    raw.insert(raw.end(), fileId.begin(), fileId.end());
    auto command = ISO7816APDU::fromBytes(raw);
    if (!command) throw ChipReaderError(C::UnexpectedError);
    return send(*command);
}

ResponseAPDU TagReader::getChallenge() {
    return send(ISO7816APDU(0x00, 0x84, 0x00, 0x00, {}, 8));
}

ResponseAPDU TagReader::doInternalAuthentication(ByteView challenge) {
    return send(ISO7816APDU(0x00, 0x88, 0x00, 0x00, Bytes(challenge.begin(), challenge.end()), 256));
}

ResponseAPDU TagReader::doMutualAuthentication(ByteView cmdData) {
    return send(ISO7816APDU(0x00, 0x82, 0x00, 0x00, Bytes(cmdData.begin(), cmdData.end()), 256));
}

ResponseAPDU TagReader::sendMSEKAT(ByteView keyData, const std::optional<Bytes>& idData) {
    Bytes data(keyData.begin(), keyData.end());
    if (idData) data.insert(data.end(), idData->begin(), idData->end());
    return send(ISO7816APDU(0x00, 0x22, 0x41, 0xA6, std::move(data), 256));
}

ResponseAPDU TagReader::sendMSESetATIntAuth(const std::string& oid, std::optional<int> keyId) {
    Bytes data = oidToBytes(oid, true);
    if (data.empty()) throw ChipReaderError::InvalidDataPassed("Unable to encode OID " + oid);
    if (keyId && *keyId != 0) {
        Bytes id = wrapDO(0x84, intToBytes(*keyId, true));
        data.insert(data.end(), id.begin(), id.end());
    }
    return send(ISO7816APDU(0x00, 0x22, 0x41, 0xA4, std::move(data), 256));
}

ResponseAPDU TagReader::sendMSESetATMutualAuth(const std::string& oid, std::uint8_t keyType) {
    Bytes data = oidToBytes(oid, true);
    if (data.empty()) throw ChipReaderError::InvalidDataPassed("Unable to encode OID " + oid);
    const std::uint8_t reference[] = {keyType};
    Bytes ref = wrapDO(0x83, reference);
    data.insert(data.end(), ref.begin(), ref.end());
    return send(ISO7816APDU(0x00, 0x22, 0xC1, 0xA4, std::move(data), ISO7816APDU::kNoLe));
}

ResponseAPDU TagReader::sendGeneralAuthenticate(ByteView data, int lengthExpected, bool isLast) {
    ResponseAPDU response =
        send(ISO7816APDU(isLast ? 0x00 : 0x10, 0x86, 0x00, 0x00, wrapDO(0x7C, data), lengthExpected));
    if (!isLast && response.data.empty()) return response;
    response.data = unwrapDO(0x7C, response.data);
    return response;
}

}  // namespace kyrel::nfc
