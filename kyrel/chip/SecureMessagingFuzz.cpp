// Fuzzes the unwrapping of protected chip answers. The first byte picks the
// algorithm and whether the answer gets a valid MAC over the fuzzed objects
// (so the decryption and padding paths are reached, not just the MAC check).

#include <cstddef>
#include <cstdint>

#include "kyrel/chip/BlockCiphers.h"
#include "kyrel/chip/ChipReaderError.h"
#include "kyrel/chip/SecureMessaging.h"
#include "kyrel/chip/Utils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kyrel;
    using namespace kyrel::nfc;
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    const auto alg =
        (mode & 1) ? SecureMessagingSupportedAlgorithms::AES : SecureMessagingSupportedAlgorithms::DES;
    const Bytes ksenc((mode & 1) ? 16 : 16, 0x2B), ksmac(16, 0x7E);
    SecureMessaging sm(alg, ksenc, ksmac, Bytes(8, 0));
    Bytes body(data + 1, data + size);

    if (mode & 2) {
        // Objects as given, then a DO'8E with the MAC the reader will expect for SSC 1.
        Bytes k = alg == SecureMessagingSupportedAlgorithms::DES
                      ? Bytes{0, 0, 0, 0, 0, 0, 0, 1}
                      : Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        k.insert(k.end(), body.begin(), body.end());
        Bytes cc = mac(alg, ksmac, pad(k, alg == SecureMessagingSupportedAlgorithms::DES ? 8 : 16));
        if (cc.size() >= 8) {
            body.insert(body.end(), {0x8E, 0x08});
            body.insert(body.end(), cc.begin(), cc.begin() + 8);
        }
    }
    const std::uint8_t sw1 = (mode & 4) ? 0x6A : 0x90;
    const std::uint8_t sw2 = (mode & 4) ? 0x82 : 0x00;
    try {
        ResponseAPDU out = sm.unprotect(ResponseAPDU(body, sw1, sw2));
        if (out.data.size() > body.size()) __builtin_trap();
        if (sw1 != 0x90 && !out.data.empty()) __builtin_trap();
    } catch (const ChipReaderError&) {
    }
    if (sm.ssc() != Bytes{0, 0, 0, 0, 0, 0, 0, 1}) __builtin_trap();
    return 0;
}
