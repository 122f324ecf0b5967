#pragma once
// Attaches the simulated chip to pcscd's virtual reader (vsmartcard-vpcd):
// connects to the reader's TCP port as the virtual card and answers its
// messages (2-byte big-endian length, then the payload; one-byte control
// messages 00 power off, 01 power on, 02 reset, 04 get ATR; anything else is
// a command APDU answered with the response APDU).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "sandbox/chip/card/SimulatedChip.h"

namespace kyrel::simchip {

class VpcdBridge {
  public:
    static constexpr int kDefaultPort = 35963;

    /// What the bridge needs of a card; called on the bridge's thread, one call at a time.
    enum class Power { off, on, reset };
    struct Card {
        std::function<Bytes(ByteView)> transmit;
        std::function<void(Power)> power;  ///< the reader's power off, power on and reset
        Bytes atr;
    };

    VpcdBridge(std::shared_ptr<SimulatedChip> chip, std::string host = "127.0.0.1", int port = kDefaultPort);
    explicit VpcdBridge(Card card, std::string host = "127.0.0.1", int port = kDefaultPort);
    ~VpcdBridge();
    VpcdBridge(const VpcdBridge&) = delete;
    VpcdBridge& operator=(const VpcdBridge&) = delete;

    /// Connects (retrying until `timeout`) and starts serving; false when the reader cannot be reached.
    bool start(std::chrono::milliseconds timeout);
    /// Takes the card out of the reader.
    void stop();
    bool isConnected() const { return fd_.load() >= 0; }

  private:
    void serve(int fd);
    Card card_;
    std::string host_;
    int port_;
    std::atomic<int> fd_{-1};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace kyrel::simchip
