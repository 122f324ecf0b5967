/*
 * Wraps commands and unwraps answers under ICAO 9303 secure messaging, using one pair of session
 * keys and the 8-byte send sequence counter. protect increments the counter and builds up to three
 * objects: DO'87 or DO'85 from the encrypted data, DO'97 from Le, and a DO'8E MAC over the masked
 * header and those objects. unprotect increments the counter again, checks DO'99 and DO'8E against
 * a MAC it computes itself, then decrypts. Both calls share ssc_ and macInput_, and the chip
 * counts the same way, so each protect needs the unprotect of its answer before the next command.
 * Under AES the IV is also taken from the counter as it stands after the increment.
 */
#include "kyrel/chip/SecureMessaging.h"

#include "kyrel/base/Crypto.h"
#include "kyrel/base/Log.h"
#include "kyrel/chip/BlockCiphers.h"
#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/chip/CryptoOpenSSL.h"
#include "kyrel/chip/Log.h"
#include "kyrel/chip/Utils.h"

namespace kyrel::nfc {

using platform::ISO7816APDU;
using C = ChipReaderError::Case;

namespace {
// The trace names each step and never its value: keys, the counter, MACs and
// plaintext stay out of the log (SecureMessagingTest checks it). Only headers
// and length objects, which carry nothing secret, are shown.
void trace(const char* text) {
    // Only fixed texts pass through here, so no session value can reach the log by this path.
    Log::verbose([text] { return std::string(text); });
}
void append(Bytes& out, ByteView more) {
    out.insert(out.end(), more.begin(), more.end());
}
// DO'97 for the expected length `le` (1 to 65536) into `out`, which has room for 4
// bytes; returns its size. 256 and 65536 are sent as 00 and 00 00.
std::size_t encodeDo97(int le, std::uint8_t* out) {
    out[0] = 0x97;
    // Le 1 to 256 fits one byte: 1 to 255 as themselves and 256 as 00, so Le 18 gives 97 01 12.
    if (le < 256 || le == 256) {
        out[1] = 0x01;
        out[2] = static_cast<std::uint8_t>(le == 256 ? 0 : le);
        return 3;
    }
    out[1] = 0x02;
    // Two bytes big-endian, with 65536 sent as 00 00: Le 300 gives 97 02 01 2C.
    out[2] = static_cast<std::uint8_t>(le >= 65536 ? 0 : le >> 8);
    out[3] = static_cast<std::uint8_t>(le >= 65536 ? 0 : le & 0xFF);
    return 4;
}
std::size_t buildDo97(int le, std::uint8_t* out) {
    trace("Build DO'97");
    const std::size_t size = encodeDo97(le, out);
    // Showing DO'97 is allowed because it only repeats Le, which the unprotected command carried
    // in clear.
    Log::verbose([out, size] { return "\tDO97: " + binToHexRep(ByteView(out, size)); });
    return size;
}
// ISO/IEC 9797-1 padding method 2: 80, then zeros to the block size.
void appendPadding(Bytes& out, std::size_t block) {
    // The 80 byte is always added, so input that is already aligned grows by a whole block. With
    // block 8, 5 bytes become 5 plus 80 plus 2 zeros, and 8 bytes become 16.
    out.push_back(0x80);
    out.resize(out.size() + (block - out.size() % block) % block, 0x00);
}
}  // namespace

// The block size, and so every padding step, follows the algorithm: 8 for DES, 16 for AES.
SecureMessaging::SecureMessaging(SecureMessagingSupportedAlgorithms encryptionAlgorithm, Bytes ksenc,
                                 Bytes ksmac, Bytes ssc)
    : algoName_(encryptionAlgorithm),
      padLength_(encryptionAlgorithm == SecureMessagingSupportedAlgorithms::DES ? 8 : 16),
      ciphers_(std::make_unique<openssl::SessionCiphers>(
          encryptionAlgorithm == SecureMessagingSupportedAlgorithms::DES ? openssl::BlockCipher::TripleDES
                                                                         : openssl::BlockCipher::AES,
          ksenc, ksmac)) {
    // The keys arrive by value; once ciphers_ has been built from them, these copies are wiped.
    secureWipe(ksenc);
    secureWipe(ksmac);
    setSSC(ssc);
}

SecureMessaging::~SecureMessaging() = default;

void SecureMessaging::setSSC(ByteView ssc) {
    // The counter is 8 bytes; a shorter value is widened, a longer one keeps its low 8 bytes.
    const std::size_t kept = std::min<std::size_t>(ssc.size(), 8);
    // Example: 4 bytes AABBCCDD become 00000000AABBCCDD; 10 bytes keep their last 8.
    ssc_.assign(8 - kept, 0x00);
    ssc_.insert(ssc_.end(), ssc.end() - static_cast<std::ptrdiff_t>(kept), ssc.end());
}

void SecureMessaging::incSSC() {
    // At eight FF bytes the counter wraps to zero; no real session gets there.
    for (int i = 7; i >= 0; --i) {
        // Big-endian increment: the last byte goes up, and a carry moves left while a byte wraps
        // to 00. So 00000000FFFFFFFF becomes 0000000100000000.
        if (++ssc_[static_cast<std::size_t>(i)] != 0) break;
    }
}

void SecureMessaging::appendSscBlock(Bytes& out) const {
    // AES works on 16-byte blocks, so 8 zero bytes come before the 8-byte counter to fill the
    // first block of the MAC input.
    if (algoName_ == SecureMessagingSupportedAlgorithms::AES) out.resize(out.size() + 8, 0x00);
    append(out, ssc_);
}

bool SecureMessaging::crypt(bool encrypt, ByteView data, std::uint8_t* out) const {
    // DES keeps this all-zero IV; only AES derives one.
    std::uint8_t iv[16] = {};
    if (algoName_ == SecureMessagingSupportedAlgorithms::AES) {
        // The IV is the counter's block encrypted under KSenc.
        std::uint8_t block[16] = {};
        // The IV depends on ssc_ at the moment of the call, so encryption in protect and
        // decryption in unprotect must run after their own incSSC.
        std::copy(ssc_.begin(), ssc_.end(), block + 8);
        if (!ciphers_->encryptBlock(block, iv)) return false;
    }
    return ciphers_->cbc(encrypt, iv, data, out);
}

bool SecureMessaging::computeMac(std::uint8_t* mac) {
    // The padding is appended to macInput_ itself, so callers rebuild the buffer with clear()
    // before each MAC.
    appendPadding(macInput_, static_cast<std::size_t>(padLength_));
    return ciphers_->mac(macInput_, mac);
}

Bytes SecureMessaging::maskClassAndPad(const ISO7816APDU& apdu) const {
    // Bit 10 of CLA is kept and everything else becomes 0C: CLA 10 gives 1C, CLA 00 gives 0C.
    const std::uint8_t cla = static_cast<std::uint8_t>(0x0C | (apdu.instructionClass() & 0x10));
    const std::uint8_t header[4] = {cla, apdu.instructionCode(), apdu.p1Parameter(), apdu.p2Parameter()};
    return pad(ByteView(header, 4), static_cast<std::size_t>(padLength_));
}

Bytes SecureMessaging::padAndEncryptData(const ISO7816APDU& apdu) const {
    // Only the padded plaintext is held as SecretBytes; the returned cryptogram is ordinary Bytes.
    SecretBytes padded(pad(apdu.data(), static_cast<std::size_t>(padLength_)));
    trace("\tData: ");
    trace("Encrypt data with KSenc");
    Bytes encrypted(padded.size());
    if (!crypt(true, padded.view(), encrypted.data())) throw ChipReaderError(C::UnableToProtectAPDU);
    return encrypted;
}

Bytes SecureMessaging::buildD087(const ISO7816APDU& apdu) const {
    trace("Pad data");
    Bytes encrypted = padAndEncryptData(apdu);
    trace("\tEncryptedData: ");
    // An odd instruction (READ BINARY B1) carries its data in DO'85: the
    // cryptogram without the padding-content indicator.
    const bool odd = apdu.instructionCode() & 0x01;
    Bytes out;
    out.reserve(encrypted.size() + 5);
    // The DO'87 length counts the indicator 01 plus the cryptogram. Two data bytes under DES pad
    // to 8, giving 87 09 01 and 8 bytes, 11 bytes in all. DO'85 carries only the cryptogram.
    out.push_back(odd ? 0x85 : 0x87);
    append(out, toAsn1Length(static_cast<std::int64_t>(encrypted.size() + (odd ? 0 : 1))));
    if (!odd) out.push_back(0x01);
    append(out, encrypted);
    if (!odd) {
        trace("Build DO'87");
        trace("\tDO87: ");
    }
    return out;
}

Bytes SecureMessaging::buildD097(const ISO7816APDU& apdu) const {
    std::uint8_t encoded[4];
    // Encodes the command's Le as it is, without the conditions protect uses to leave DO'97 out.
    return Bytes(encoded, encoded + buildDo97(apdu.expectedResponseLength(), encoded));
}

Bytes SecureMessaging::buildD08E(ByteView macValue) const {
    Bytes out;
    out.reserve(2 + macValue.size());
    out.push_back(0x8E);
    out.push_back(static_cast<std::uint8_t>(macValue.size()));
    append(out, macValue);
    return out;
}

ISO7816APDU SecureMessaging::protect(const ISO7816APDU& apdu) {
    trace("\t\tSSC: ");
    // The counter goes up before anything is computed, so the MAC, and under AES the IV, use the
    // new value.
    incSSC();
    trace("\tIncrement SSC with 1");
    trace("\t\tSSC: ");

    trace("Mask class byte and pad command header");
    // Same mask as maskClassAndPad. The unpadded header feeds the MAC input, and the masked CLA
    // goes into the protected command.
    const std::uint8_t cla = static_cast<std::uint8_t>(0x0C | (apdu.instructionClass() & 0x10));
    const std::uint8_t header[4] = {cla, apdu.instructionCode(), apdu.p1Parameter(), apdu.p2Parameter()};
    Log::verbose([this, &apdu] { return "\tCmdHeader: " + binToHexRep(maskClassAndPad(apdu)); });

    // A command without data gets no DO'87 at all, not an empty one.
    const Bytes do87 = apdu.data().empty() ? Bytes() : buildD087(apdu);
    const int le = apdu.expectedResponseLength();
    std::uint8_t do97Bytes[4];
    // There is no DO'97 when Le is below 1. For instruction 22, an Le of 256 or more is also left
    // out, while a smaller one such as 16 is kept.
    const bool withDo97 = le >= 1 && (apdu.instructionCode() != 0x22 || le < 256);
    const ByteView do97(do97Bytes, withDo97 ? buildDo97(le, do97Bytes) : 0);

    Log::verbose([&] {
        return std::string("Concatenate CmdHeader") + (do87.empty() ? "" : " and DO87") +
               (do97.empty() ? "" : " and DO97");
    });
    Log::verbose([&] {
        Bytes m = maskClassAndPad(apdu);
        append(m, do87);
        append(m, do97);
        return "\tM: " + binToHexRep(m);
    });

    trace("Compute MAC of M");
    trace("\tConcatenate SSC and M and add padding");
    trace("\t\tN: ");
    trace("\tCompute MAC over N with KSmac");
    // N = SSC || M, padded, with M = padded header || DO'87 || DO'97.
    macInput_.clear();
    appendSscBlock(macInput_);
    append(macInput_, header);
    appendPadding(macInput_, static_cast<std::size_t>(padLength_));
    append(macInput_, do87);
    append(macInput_, do97);
    std::uint8_t cc[8];
    if (!computeMac(cc)) throw ChipReaderError(C::UnableToProtectAPDU);
    trace("\t\tCC: ");
    trace("Build DO'8E");
    trace("\tDO8E: ");

    Bytes body;
    body.reserve(do87.size() + do97.size() + 10);
    append(body, do87);
    append(body, do97);
    // DO'8E in a command carries the full 8-byte MAC.
    body.push_back(0x8E);
    body.push_back(0x08);
    append(body, ByteView(cc, 8));
    // The body must fit in a two-byte extended Lc.
    if (body.size() > 0xFFFF) throw ChipReaderError(C::UnableToProtectAPDU);
    trace("Construct and send protected APDU");
    trace("\tProtectedAPDU: ");
    // Le asks for the whole answer: 00, or 00 00 once the command itself is extended.
    const int protectedLe = body.size() <= 255 ? 256 : 65536;
    return ISO7816APDU(cla, apdu.instructionCode(), apdu.p1Parameter(), apdu.p2Parameter(), std::move(body),
                       protectedLe);
}

ResponseAPDU SecureMessaging::unprotect(const ResponseAPDU& rapdu) {
    // The counter advances for every answer, including error statuses and failed checks, so it
    // keeps pace with the chip's count.
    incSSC();
    trace("\tIncrement SSC with 1");
    trace("\t\tSSC: ");

    // An error status carries no MAC: nothing vouches for any data with it.
    if (!rapdu.isSuccess()) return ResponseAPDU({}, rapdu.sw1, rapdu.sw2);

    const Bytes& data = rapdu.data;
    trace("Receive response APDU of MRTD's chip");
    trace("\tRAPDU: ");

    std::size_t p = 0;
    ByteView do87;
    ByteView encrypted;
    // A DO'87 value is the indicator 01 followed by the cryptogram, and p ends just after the
    // object, where DO'99 must start. Example 87 09 01 plus 8 bytes: length 9, lengthSize 1,
    // valueStart 2, p 11, cryptogram at bytes 3 to 10.
    if (!data.empty() && data[0] == 0x87) {
        const auto [length, lengthSize] = asn1Length(ByteView(data).subspan(1));
        const std::size_t valueStart = 1 + lengthSize;
        // length includes the indicator, so it must be at least 1, and the whole value must lie
        // within the data.
        if (length < 1 || valueStart >= data.size() || data[valueStart] != 0x01 ||
            length > data.size() - valueStart)
            throw ChipReaderError(C::D087Malformed);
        p = valueStart + length;
        do87 = ByteView(data).subspan(0, p);
        encrypted = ByteView(data).subspan(valueStart + 1, length - 1);
    } else if (!data.empty() && data[0] == 0x85) {
        // The answer to an odd instruction: the cryptogram without indicator.
        const auto [length, lengthSize] = asn1Length(ByteView(data).subspan(1));
        const std::size_t valueStart = 1 + lengthSize;
        if (length < 1 || valueStart > data.size() || length > data.size() - valueStart)
            throw ChipReaderError(C::D087Malformed);
        p = valueStart + length;
        do87 = ByteView(data).subspan(0, p);
        encrypted = ByteView(data).subspan(valueStart, length);
    }

    // The data objects must lie within the answer's data (the status word after them is not part of them).
    if (data.size() + 2 < p + 5) {
        kyrel::logLine("size error");
        throw ChipReaderError(C::MissingMandatoryFields);
    }
    // DO'99 (99 02 SW1 SW2), the 8E tag and its length byte need 6 bytes from p. An answer of 99
    // 02 90 00 alone fails here without the log line.
    if (data.size() < p + 6 || data[p] != 0x99 || data[p + 1] != 0x02)
        throw ChipReaderError(C::MissingMandatoryFields);
    const ByteView do99 = ByteView(data).subspan(p, 4);
    if (data[p + 4] != 0x8E) throw ChipReaderError(C::MissingMandatoryFields);
    // The MAC length is taken from the answer; a DO'8E whose stated length runs past the data is
    // rejected.
    const std::size_t macLength = data[p + 5];
    if (data.size() < p + 6 + macLength) throw ChipReaderError(C::MissingMandatoryFields);
    const ByteView receivedMac = ByteView(data).subspan(p + 6, macLength);

    Log::verbose([&] {
        return std::string("Verify RAPDU CC by computing MAC of") + (do87.empty() ? "" : " DO'87") + " DO'99";
    });
    Log::verbose([&] {
        return std::string("\tConcatenate SSC and") + (do87.empty() ? "" : " DO'87") +
               " DO'99 and add padding";
    });
    trace("\t\tK: ");
    trace("\tCompute MAC with KSmac");
    // K is the SSC block, then DO'87 or DO'85 as received, then DO'99; DO'8E itself is not
    // covered.
    macInput_.clear();
    appendSscBlock(macInput_);
    append(macInput_, do87);
    append(macInput_, do99);
    std::uint8_t cc[8];
    const bool computed = computeMac(cc);
    trace("\t\tCC: ");
    trace("\tCompare CC with data of DO'8E of RAPDU");
    // A failed MAC computation counts as a mismatch. AnswerTable expects a DO'8E of 0, 1 or 4
    // bytes to fail here too.
    const bool matches = computed && crypto::constantTimeEquals(ByteView(cc, 8), receivedMac);
    Log::verbose([matches] { return std::string("\tCC matches DO'8E: ") + (matches ? "true" : "false"); });
    if (!matches) throw ChipReaderError(C::InvalidResponseChecksum);

    Bytes plain;
    if (!encrypted.empty()) {
        trace("Decrypt data of DO'87 with KSenc");
        // CBC needs whole blocks, so a 12-byte cryptogram under DES is rejected before decryption.
        if (encrypted.size() % static_cast<std::size_t>(padLength_) != 0)
            throw ChipReaderError(C::D087Malformed);
        plain.resize(encrypted.size());
        if (!crypt(false, encrypted, plain.data())) {
            // Partially decrypted bytes are wiped before the exception leaves.
            secureWipe(plain);
            throw ChipReaderError(C::UnableToUnprotectAPDU);
        }
        // unpaddedLength gives the size without padding; in the worked example an 8-byte
        // cryptogram decrypts to the 4 bytes 60 14 5F 01.
        plain.resize(unpaddedLength(plain));
        trace("\tDecryptedData: ");
    }
    // The reported status is the one inside DO'99, which the MAC covers, not the outer 90 00.
    const std::uint8_t sw1 = do99[2];
    const std::uint8_t sw2 = do99[3];
    Log::verbose([&] {
        return "Unprotected APDU: [" + std::to_string(plain.size()) + " bytes] " + binToHexRep(sw1) + " " +
               binToHexRep(sw2);
    });
    return ResponseAPDU(std::move(plain), sw1, sw2);
}

}  // namespace kyrel::nfc
