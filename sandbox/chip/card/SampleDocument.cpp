/*
 * Builds a fixed sample document for the simulated chip: the EF.COM, a DG1 holding the
 * worked-example MRZ, a 700-byte DG2, an EF.SOD placeholder and an EF.CardAccess. Application
 * files go under the eMRTD application and EF.CardAccess under the master file, so only it can be
 * read before access control.
 */
#include "sandbox/chip/card/SampleDocument.h"

namespace kyrel::simchip {

Bytes sampleEfCom() {
    return {0x60, 0x14, 0x5F, 0x01, 0x04, 0x30, 0x31, 0x30, 0x36, 0x5F, 0x36,
            0x06, 0x30, 0x34, 0x30, 0x30, 0x30, 0x30, 0x5C, 0x02, 0x61, 0x75};
}

namespace {
// BER-TLV with a definite length: one byte below 0x80, 81 nn up to 0xFF, 82 hh ll above that. The
// 700-byte face, for example, gets 82 02 BC.
Bytes tlv(std::initializer_list<std::uint8_t> tag, const Bytes& value) {
    Bytes out(tag);
    const std::size_t n = value.size();
    if (n < 0x80)
        out.push_back(static_cast<std::uint8_t>(n));
    else if (n <= 0xFF)
        out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
    else
        out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    out.insert(out.end(), value.begin(), value.end());
    return out;
}
}  // namespace

// The access key is set apart from the MRZ text, so a test can pass a wrong key and exercise a
// failing BAC.
SimulatedChip::Config sampleConfig(std::string mrzKey) {
    SimulatedChip::Config config;
    config.mrzKey = std::move(mrzKey);
    const std::string mrz =
        "P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<"
        "L898902C<3UTO6908061F9406236ZE184226B<<<<<14";
    config.applicationFiles[fid::kCom] = sampleEfCom();
    config.applicationFiles[fid::dataGroup(1)] =
        tlv({0x61}, tlv({0x5F, 0x1F}, Bytes(mrz.begin(), mrz.end())));
    // A deterministic byte pattern (i * 7 + 3, truncated to a byte) large enough to need several
    // READ BINARY chunks.
    Bytes face(700);
    for (std::size_t i = 0; i < face.size(); ++i) face[i] = static_cast<std::uint8_t>(i * 7 + 3);
    config.applicationFiles[fid::dataGroup(2)] = tlv({0x75}, tlv({0x7F, 0x61}, face));
    // Forty 0x30 bytes under tag 77: readable, but not a real signed object.
    config.applicationFiles[fid::kSod] = tlv({0x77}, Bytes(40, 0x30));
    // SecurityInfos SET with one PACEInfo: id-PACE-ECDH-GM-AES-CBC-CMAC-128, version 2, parameter 13
    // (brainpoolP256r1).
    config.masterFiles[fid::kCardAccess] = {0x31, 0x14, 0x30, 0x12, 0x06, 0x0A, 0x04, 0x00, 0x7F, 0x00, 0x07,
                                            0x02, 0x02, 0x04, 0x02, 0x02, 0x02, 0x01, 0x02, 0x02, 0x01, 0x0D};
    return config;
}

}  // namespace kyrel::simchip
