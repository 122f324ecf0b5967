#pragma once
// Which tag driver the SDK's NFC reading uses: PC/SC (every USB reader pcscd knows) unless the
// host, a test or the demo installs another one, such as the in-process driver with the
// simulated chip. The NFC step asks for the driver at each read, so a change takes effect from
// the next read on; a read already running keeps the driver it started with.
//
// Threads: any; guarded.

#include <memory>

#include "kyrel/platform/nfc/NFCTagReaderSession.h"

namespace kyrel::platform {

class NFCTagDriverSetting {
  public:
    /// Installs `driver` for later reads; null goes back to the PC/SC default.
    static void setTagDriver(std::shared_ptr<NFCTagDriver> driver);
    /// The installed driver, or the PC/SC driver (made on first use and kept).
    static std::shared_ptr<NFCTagDriver> tagDriver();
};

}  // namespace kyrel::platform
