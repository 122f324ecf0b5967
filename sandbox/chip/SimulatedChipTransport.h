#pragma once
// The simulated chip as an NFC card in process: a CardTransport for the NFC
// platform layer (InProcessTagDriver), so the reader's whole stack runs
// against it without hardware.

#include <atomic>
#include <memory>

#include "kyrel/platform/nfc/CardTransport.h"
#include "sandbox/chip/card/SimulatedChip.h"

namespace kyrel::simchip {

class SimulatedChipTransport : public platform::CardTransport {
  public:
    explicit SimulatedChipTransport(std::shared_ptr<SimulatedChip> chip) : chip_(std::move(chip)) {}

    /// A card entering the field powers up: the chip is reset.
    void connect() override;
    Bytes transmit(ByteView command) override;
    void disconnect() override { connected_ = false; }
    std::string name() const override { return "simulated chip"; }

    /// The card leaves the field after this many more commands (they fail with "Tag connection lost").
    void dropConnectionAfter(int commands) { dropAfter_ = commands; }
    SimulatedChip& chip() { return *chip_; }

  private:
    std::shared_ptr<SimulatedChip> chip_;
    std::atomic<bool> connected_{false};
    std::atomic<int> dropAfter_{-1};
};

}  // namespace kyrel::simchip
