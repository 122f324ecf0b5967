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
void trace(const char* text) {
    Log::verbose([text] { return std::string(text); });
}
void append(Bytes& out, ByteView more) {
    out.insert(out.end(), more.begin(), more.end());
}
}  // namespace

SecureMessaging::SecureMessaging(SecureMessagingSupportedAlgorithms encryptionAlgorithm, Bytes ksenc,
                                 Bytes ksmac, Bytes ssc)
    : ksenc_(std::move(ksenc)),
      ksmac_(std::move(ksmac)),
      algoName_(encryptionAlgorithm),
      padLength_(encryptionAlgorithm == SecureMessagingSupportedAlgorithms::DES ? 8 : 16) {
    setSSC(std::move(ssc));
    if (algoName_ == SecureMessagingSupportedAlgorithms::AES)
        aes_ = std::make_unique<openssl::AesSessionCiphers>(ksenc_.view(), ksmac_.view());
}

SecureMessaging::~SecureMessaging() = default;

void SecureMessaging::setSSC(Bytes ssc) {
    // The counter is 8 bytes; a shorter value is widened, a longer one keeps its low 8 bytes.
    ssc_ = std::move(ssc);
    if (ssc_.size() < 8) ssc_.insert(ssc_.begin(), 8 - ssc_.size(), 0x00);
    if (ssc_.size() > 8) ssc_.erase(ssc_.begin(), ssc_.end() - 8);
}

void SecureMessaging::incSSC() {
    // At eight FF bytes the counter wraps to zero; no real session gets there.
    for (int i = 7; i >= 0; --i) {
        if (++ssc_[static_cast<std::size_t>(i)] != 0) break;
    }
}

Bytes SecureMessaging::sscBlock() const {
    if (algoName_ == SecureMessagingSupportedAlgorithms::DES) return ssc_;
    Bytes block(8, 0x00);
    append(block, ssc_);
    return block;
}

Bytes SecureMessaging::encryptionIV() const {
    if (algoName_ == SecureMessagingSupportedAlgorithms::DES) return Bytes(8, 0x00);
    const Bytes block = sscBlock();
    Bytes iv(16);
    if (!aes_->encryptBlock(block.data(), iv.data())) return {};
    return iv;
}

Bytes SecureMessaging::crypt(bool encrypt, ByteView data) const {
    const Bytes iv = encryptionIV();
    if (algoName_ == SecureMessagingSupportedAlgorithms::DES)
        return encrypt ? tripleDESEncrypt(ksenc_.view(), data, iv)
                       : tripleDESDecrypt(ksenc_.view(), data, iv);
    Bytes out(data.size());
    if (iv.size() != 16 || !aes_->cbc(encrypt, iv.data(), data, out.data())) return {};
    return out;
}

Bytes SecureMessaging::computeMac(std::initializer_list<ByteView> parts) const {
    // ISO/IEC 9797-1 padding method 2: 80, then zeros to the block size.
    std::size_t length = 0;
    for (ByteView part : parts) length += part.size();
    static const std::uint8_t kPadding[16] = {0x80};
    const std::size_t block = static_cast<std::size_t>(padLength_);
    const ByteView padding(kPadding, block - length % block);
    if (algoName_ == SecureMessagingSupportedAlgorithms::AES) {
        // The parts go to the MAC one after another: no concatenated copy.
        ByteView all[8];
        std::size_t count = 0;
        for (ByteView part : parts)
            if (count < 7) all[count++] = part;
        all[count++] = padding;
        std::uint8_t full[16];
        if (parts.size() > 7 || !aes_->cmac(std::span<const ByteView>(all, count), full)) return {};
        return Bytes(full, full + 8);
    }
    Bytes input;
    input.reserve(length + padding.size());
    for (ByteView part : parts) append(input, part);
    append(input, padding);
    Bytes full = mac(algoName_, ksmac_.view(), input);
    if (full.size() < 8) return {};
    full.resize(8);
    return full;
}

Bytes SecureMessaging::maskClassAndPad(const ISO7816APDU& apdu) const {
    const std::uint8_t cla = static_cast<std::uint8_t>(0x0C | (apdu.instructionClass() & 0x10));
    const std::uint8_t header[4] = {cla, apdu.instructionCode(), apdu.p1Parameter(), apdu.p2Parameter()};
    return pad(ByteView(header, 4), static_cast<std::size_t>(padLength_));
}

Bytes SecureMessaging::padAndEncryptData(const ISO7816APDU& apdu) const {
    SecretBytes padded(pad(apdu.data(), static_cast<std::size_t>(padLength_)));
    trace("\tData: ");
    trace("Encrypt data with KSenc");
    Bytes encrypted = crypt(true, padded.view());
    if (encrypted.empty()) throw ChipReaderError(C::UnableToProtectAPDU);
    return encrypted;
}

Bytes SecureMessaging::buildD087(const ISO7816APDU& apdu) const {
    trace("Pad data");
    Bytes encrypted = padAndEncryptData(apdu);
    trace("\tEncryptedData: ");
    // An odd instruction (READ BINARY B1) carries its data in DO'85: the
    // cryptogram without the padding-content indicator.
    if (apdu.instructionCode() & 0x01) {
        Bytes out{0x85};
        append(out, toAsn1Length(static_cast<std::int64_t>(encrypted.size())));
        append(out, encrypted);
        return out;
    }
    Bytes out{0x87};
    append(out, toAsn1Length(static_cast<std::int64_t>(encrypted.size()) + 1));
    out.push_back(0x01);
    append(out, encrypted);
    trace("Build DO'87");
    trace("\tDO87: ");
    return out;
}

Bytes SecureMessaging::buildD097(const ISO7816APDU& apdu) const {
    const int le = apdu.expectedResponseLength();
    Bytes value;
    if (le == 256)
        value = {0x00};
    else if (le >= 65536)
        value = {0x00, 0x00};
    else if (le < 256)
        value = {static_cast<std::uint8_t>(le)};
    else
        value = {static_cast<std::uint8_t>(le >> 8), static_cast<std::uint8_t>(le & 0xFF)};
    trace("Build DO'97");
    Bytes out{0x97};
    append(out, toAsn1Length(static_cast<std::int64_t>(value.size())));
    append(out, value);
    Log::verbose([&out] { return "\tDO97: " + binToHexRep(out); });
    return out;
}

Bytes SecureMessaging::buildD08E(ByteView macValue) const {
    Bytes out{0x8E, static_cast<std::uint8_t>(macValue.size())};
    append(out, macValue);
    return out;
}

ISO7816APDU SecureMessaging::protect(const ISO7816APDU& apdu) {
    trace("\t\tSSC: ");
    incSSC();
    trace("\tIncrement SSC with 1");
    trace("\t\tSSC: ");

    trace("Mask class byte and pad command header");
    const Bytes header = maskClassAndPad(apdu);
    Log::verbose([&header] { return "\tCmdHeader: " + binToHexRep(header); });

    Bytes do87;
    if (!apdu.data().empty()) do87 = buildD087(apdu);

    const int le = apdu.expectedResponseLength();
    Bytes do97;
    if (le >= 1 && (apdu.instructionCode() != 0x22 || le < 256)) do97 = buildD097(apdu);

    Log::verbose([&] {
        return std::string("Concatenate CmdHeader") + (do87.empty() ? "" : " and DO87") +
               (do97.empty() ? "" : " and DO97");
    });
    Log::verbose([&] {
        Bytes m = header;
        append(m, do87);
        append(m, do97);
        return "\tM: " + binToHexRep(m);
    });

    trace("Compute MAC of M");
    trace("\tConcatenate SSC and M and add padding");
    trace("\t\tN: ");
    trace("\tCompute MAC over N with KSmac");
    // N is SSC || M, padded: M's parts go to the MAC as they are.
    const Bytes cc = computeMac({sscBlock(), header, do87, do97});
    if (cc.size() != 8) throw ChipReaderError(C::UnableToProtectAPDU);
    trace("\t\tCC: ");
    const Bytes do8e = buildD08E(cc);
    trace("Build DO'8E");
    trace("\tDO8E: ");

    const std::size_t s = do87.size() + do97.size() + do8e.size();
    Bytes out{static_cast<std::uint8_t>(header[0]), apdu.instructionCode(), apdu.p1Parameter(),
              apdu.p2Parameter()};
    if (s <= 255) {
        out.push_back(static_cast<std::uint8_t>(s));
    } else {
        if (s > 0xFFFF) throw ChipReaderError(C::UnableToProtectAPDU);
        out.push_back(0x00);
        out.push_back(static_cast<std::uint8_t>(s >> 8));
        out.push_back(static_cast<std::uint8_t>(s & 0xFF));
    }
    append(out, do87);
    append(out, do97);
    append(out, do8e);
    if (s <= 255) {
        out.push_back(0x00);
    } else {
        out.push_back(0x00);
        out.push_back(0x00);
    }
    trace("Construct and send protected APDU");
    trace("\tProtectedAPDU: ");
    auto protectedApdu = ISO7816APDU::fromBytes(out);
    if (!protectedApdu) throw ChipReaderError(C::UnableToProtectAPDU);
    return *protectedApdu;
}

ResponseAPDU SecureMessaging::unprotect(const ResponseAPDU& rapdu) {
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
    if (!data.empty() && data[0] == 0x87) {
        const auto [length, lengthSize] = asn1Length(ByteView(data).subspan(1));
        const std::size_t valueStart = 1 + lengthSize;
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
    if (data.size() < p + 6 || data[p] != 0x99 || data[p + 1] != 0x02)
        throw ChipReaderError(C::MissingMandatoryFields);
    const ByteView do99 = ByteView(data).subspan(p, 4);
    if (data[p + 4] != 0x8E) throw ChipReaderError(C::MissingMandatoryFields);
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
    const Bytes cc = computeMac({sscBlock(), do87, do99});
    trace("\t\tCC: ");
    trace("\tCompare CC with data of DO'8E of RAPDU");
    const bool matches = cc.size() == 8 && crypto::constantTimeEquals(cc, receivedMac);
    Log::verbose([matches] { return std::string("\tCC matches DO'8E: ") + (matches ? "true" : "false"); });
    if (!matches) throw ChipReaderError(C::InvalidResponseChecksum);

    Bytes plain;
    if (!encrypted.empty()) {
        trace("Decrypt data of DO'87 with KSenc");
        if (encrypted.size() % static_cast<std::size_t>(padLength_) != 0)
            throw ChipReaderError(C::D087Malformed);
        Bytes decrypted = crypt(false, encrypted);
        if (decrypted.size() != encrypted.size()) throw ChipReaderError(C::UnableToUnprotectAPDU);
        plain = unpad(decrypted);
        secureWipe(decrypted);
        trace("\tDecryptedData: ");
    }
    const std::uint8_t sw1 = do99[2];
    const std::uint8_t sw2 = do99[3];
    Log::verbose([&] {
        return "Unprotected APDU: [" + std::to_string(plain.size()) + " bytes] " + binToHexRep(sw1) + " " +
               binToHexRep(sw2);
    });
    return ResponseAPDU(std::move(plain), sw1, sw2);
}

}  // namespace kyrel::nfc
