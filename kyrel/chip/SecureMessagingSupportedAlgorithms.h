#pragma once

namespace kyrel::nfc {

/// DES: two-key 3DES in CBC mode with the ISO/IEC 9797-1 MAC algorithm 3 retail MAC.
/// AES: AES in CBC mode with AES-CMAC.
enum class SecureMessagingSupportedAlgorithms { DES, AES };

}  // namespace kyrel::nfc
