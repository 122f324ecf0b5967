#pragma once
// Contactless cards on USB readers through PC/SC (pcsc-lite): a transport to
// the card in one reader, and a driver that polls the readers for a card.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kyrel/platform/nfc/CardTransport.h"
#include "kyrel/platform/nfc/NFCTagReaderSession.h"

namespace kyrel::platform {

class PcscTransport : public CardTransport {
  public:
    explicit PcscTransport(std::string readerName);
    ~PcscTransport() override;

    void connect() override;
    Bytes transmit(ByteView command) override;
    void disconnect() override;
    std::string name() const override { return readerName_; }

    /// The names of the readers pcscd knows; empty when the service is not reachable.
    static std::vector<std::string> readerNames();

  private:
    struct Impl;
    std::string readerName_;
    std::unique_ptr<Impl> impl_;
};

class PcscTagDriver : public NFCTagDriver {
  public:
    /// Polls every reader, or only the one named.
    explicit PcscTagDriver(std::optional<std::string> readerName = std::nullopt);
    ~PcscTagDriver() override;

    bool readingAvailable() const override;
    void startPolling(TagsFound found, Failed failed) override;
    void stopPolling() override;

  private:
    void poll(TagsFound found, Failed failed);
    std::optional<std::string> readerName_;
    std::mutex mutex_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<long> context_{0};
};

}  // namespace kyrel::platform
