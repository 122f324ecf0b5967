/*
 * Implements the card side of secure messaging. unwrapCommand parses a protected command's data
 * objects, checks the MAC and decrypts the payload; wrapResponse encrypts and MACs the answer.
 * Both first step the counter ssc_, which also feeds every MAC and, for AES, the IV. Commands and
 * answers must therefore alternate strictly, and skipResponse takes the place of an answer sent
 * without protection. The cipher decides the block size (8 or 16), the MAC (retail or CMAC) and
 * the IV (zero or derived).
 */
#include "sandbox/chip/card/CardSecureMessaging.h"

#include <openssl/crypto.h>

#include "sandbox/chip/card/CardCrypto.h"

namespace kyrel::simchip {

namespace cc = cardcrypto;

namespace {
// BER length: below 128 in one byte, up to 255 as 81 nn, otherwise 82 hi lo. For example, 200
// becomes 81 C8.
Bytes lengthField(std::size_t n) {
    if (n < 0x80) return {static_cast<std::uint8_t>(n)};
    if (n <= 0xFF) return {0x81, static_cast<std::uint8_t>(n)};
    return {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

// Reads one data object at `pos`; false when it is malformed.
bool readObject(ByteView data, std::size_t& pos, std::uint8_t& tag, ByteView& value, std::size_t& start) {
    // start marks where the tag begins, so the caller can MAC everything before the 8E object.
    start = pos;
    if (pos + 2 > data.size()) return false;
    tag = data[pos++];
    std::size_t len = data[pos++];
    // 81 and 82 announce one or two length bytes. Longer long forms are refused.
    if (len == 0x81) {
        if (pos + 1 > data.size()) return false;
        len = data[pos++];
    } else if (len == 0x82) {
        if (pos + 2 > data.size()) return false;
        len = (static_cast<std::size_t>(data[pos]) << 8) | data[pos + 1];
        pos += 2;
    } else if (len > 0x80) {
        return false;
    }
    // The value must fit entirely inside the data; otherwise the object is malformed.
    if (pos + len > data.size()) return false;
    value = data.subspan(pos, len);
    pos += len;
    return true;
}
}  // namespace

CardSecureMessaging::CardSecureMessaging(Cipher cipher, Bytes kEnc, Bytes kMac, Bytes ssc)
    : cipher_(cipher), kEnc_(std::move(kEnc)), kMac_(std::move(kMac)), ssc_(std::move(ssc)) {}

// Big-endian increment with carry: a trailing FF becomes 00 and carries into the byte before it.
// An all-FF counter wraps to all zeros.
void CardSecureMessaging::increment() {
    for (auto it = ssc_.rbegin(); it != ssc_.rend(); ++it)
        if (++*it != 0) break;
}

// For AES the counter is zero-padded on the left to the 16-byte block, so 8 zero bytes come first;
// 3DES uses it unchanged.
Bytes CardSecureMessaging::sscBlock() const {
    if (cipher_ == Cipher::TripleDES) return ssc_;
    Bytes b(16 - ssc_.size(), 0);
    b.insert(b.end(), ssc_.begin(), ssc_.end());
    return b;
}

// MACs the counter block followed by the data, padded to the cipher block. The result is cut to 8
// bytes, since CMAC yields 16.
Bytes CardSecureMessaging::macOf(ByteView data) const {
    Bytes input = sscBlock();
    input.insert(input.end(), data.begin(), data.end());
    input = cc::pad(input, block());
    Bytes mac = cipher_ == Cipher::TripleDES ? cc::retailMac(kMac_, input) : cc::cmac(kMac_, input);
    mac.resize(8);
    return mac;
}

Bytes CardSecureMessaging::iv() const {
    // 3DES runs CBC from a zero IV. AES encrypts the counter block under kEnc_, so the IV must be
    // taken after increment for this message.
    return cipher_ == Cipher::TripleDES ? Bytes(8, 0) : cc::aesEcbEncrypt(kEnc_, sscBlock());
}

std::variant<CommandAPDU, std::uint16_t> CardSecureMessaging::unwrapCommand(const CommandAPDU& command) {
    // The counter steps before any check, so even a rejected command uses up a value.
    increment();
    ByteView data(command.data);
    std::size_t pos = 0;
    ByteView do87, do97, mac;
    std::size_t do87Start = 0, do97Start = 0, macStart = 0, start = 0;
    bool has85 = false, has87 = false, has97 = false, has8E = false;
    while (pos < data.size()) {
        std::uint8_t tag = 0;
        ByteView value;
        if (!readObject(data, pos, tag, value, start)) return sw::kSMDataObjectsIncorrect;
        // Objects must come in the order 87 (or 85 for an odd INS), 97, 8E, each at most once. A
        // repeat, a wrong order or anything after 8E is refused.
        if ((tag == 0x87 || (tag == 0x85 && (command.ins & 0x01))) && !has87 && !has97 && !has8E) {
            has85 = tag == 0x85;
            has87 = true;
            do87 = value;
            do87Start = start;
        } else if (tag == 0x97 && !has97 && !has8E) {
            has97 = true;
            do97 = value;
            do97Start = start;
        } else if (tag == 0x8E && !has8E) {
            has8E = true;
            mac = value;
            macStart = start;
        } else {
            return sw::kSMDataObjectsIncorrect;
        }
    }
    if (!has8E) return sw::kSMDataObjectsMissing;
    // The MAC object must be exactly 8 bytes long.
    if (pos != data.size() || mac.size() != 8) return sw::kSMDataObjectsIncorrect;

    // MAC input: the padded header as received (class byte 0C, or 1C when chained), then DO'87 and DO'97.
    const std::uint8_t header[4] = {command.cla, command.ins, command.p1, command.p2};
    Bytes macInput = cc::pad(ByteView(header, 4), block());
    // Everything before the 8E object is MACed exactly as received, so no re-encoding can change
    // what is checked.
    macInput.insert(macInput.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(macStart));
    (void)do87Start;
    (void)do97Start;
    const Bytes expected = macOf(macInput);
    // CRYPTO_memcmp compares in constant time.
    if (CRYPTO_memcmp(expected.data(), mac.data(), 8) != 0) return sw::kSMDataObjectsIncorrect;

    CommandAPDU plain;
    // Clearing bits 0C drops the secure-messaging indication and keeps the chaining bit: 0C
    // becomes 00 and 1C becomes 10.
    plain.cla = static_cast<std::uint8_t>(command.cla & ~0x0C);
    plain.ins = command.ins;
    plain.p1 = command.p1;
    plain.p2 = command.p2;
    if (has87) {
        // DO'85 (odd instructions) holds the cryptogram alone; DO'87 starts with the indicator 01.
        if (!has85 && (do87.empty() || do87[0] != 0x01)) return sw::kSMDataObjectsIncorrect;
        ByteView cryptogram = has85 ? do87 : do87.subspan(1);
        Bytes decrypted = cipher_ == Cipher::TripleDES ? cc::des3Cbc(false, kEnc_, iv(), cryptogram)
                                                       : cc::aesCbc(false, kEnc_, iv(), cryptogram);
        // Decryption must keep the length, the cryptogram must not be empty, and the result must
        // end in valid padding.
        if (decrypted.size() != cryptogram.size() || cryptogram.empty() || !cc::unpad(decrypted))
            return sw::kSMDataObjectsIncorrect;
        plain.data = std::move(decrypted);
    }
    if (has97) {
        // A one-byte Le of 00 means 256. A two-byte Le of 00 00 means 65536.
        if (do97.size() == 1)
            plain.ne = do97[0] == 0 ? 256 : do97[0];
        else if (do97.size() == 2) {
            const std::size_t le = (static_cast<std::size_t>(do97[0]) << 8) | do97[1];
            plain.ne = le == 0 ? 65536 : le;
        } else {
            return sw::kSMDataObjectsIncorrect;
        }
    }
    return plain;
}

ResponseAPDU CardSecureMessaging::wrapResponse(const ResponseAPDU& plain, bool corruptMac,
                                               bool oddInstruction) {
    // Steps the counter past the command's value before this answer's IV and MAC are computed.
    increment();
    Bytes objects;
    if (!plain.data.empty()) {
        Bytes padded = cc::pad(plain.data, block());
        Bytes cryptogram = cipher_ == Cipher::TripleDES ? cc::des3Cbc(true, kEnc_, iv(), padded)
                                                        : cc::aesCbc(true, kEnc_, iv(), padded);
        // DO'85 holds only the cryptogram. DO'87 counts the 01 indicator in its length, so a
        // 16-byte cryptogram gives 87 11 01.
        objects.push_back(oddInstruction ? 0x85 : 0x87);
        Bytes len = lengthField(cryptogram.size() + (oddInstruction ? 0 : 1));
        objects.insert(objects.end(), len.begin(), len.end());
        if (!oddInstruction) objects.push_back(0x01);
        objects.insert(objects.end(), cryptogram.begin(), cryptogram.end());
    }
    // DO'99 carries the plain status word and is always present, so every MAC covers the status.
    objects.insert(objects.end(), {0x99, 0x02, static_cast<std::uint8_t>(plain.sw >> 8),
                                   static_cast<std::uint8_t>(plain.sw & 0xFF)});
    Bytes mac = macOf(objects);
    // Flips the low bit of the first MAC byte, so a reader sees a bad MAC.
    if (corruptMac) mac[0] ^= 0x01;
    objects.insert(objects.end(), {0x8E, 0x08});
    objects.insert(objects.end(), mac.begin(), mac.end());
    // The outer status is always 90 00; the real status travels in DO'99.
    return {std::move(objects), sw::kSuccess};
}

}  // namespace kyrel::simchip
