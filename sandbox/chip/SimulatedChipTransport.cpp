/*
 * Drives the simulated chip as an in-process card. connect resets the chip and marks it connected,
 * transmit forwards each command to the chip, and disconnect clears the flag. An optional drop
 * budget, set to -1 for never, simulates the card leaving the field.
 */
#include "sandbox/chip/SimulatedChipTransport.h"

#include "kyrel/platform/nfc/NFCReaderError.h"

namespace kyrel::simchip {

using platform::NFCReaderError;

void SimulatedChipTransport::connect() {
    chip_->reset();
    connected_ = true;
}

Bytes SimulatedChipTransport::transmit(ByteView command) {
    if (!connected_) throw NFCReaderError(NFCReaderError::readerTransceiveErrorTagNotConnected);
    int left = dropAfter_.load();
    // After dropConnectionAfter(2), two commands pass and the third throws "connection lost". The
    // transport then counts as disconnected until connect is called again.
    if (left == 0) {
        connected_ = false;
        throw NFCReaderError(NFCReaderError::readerTransceiveErrorTagConnectionLost);
    }
    if (left > 0) dropAfter_ = left - 1;
    return chip_->transmit(command);
}

}  // namespace kyrel::simchip
