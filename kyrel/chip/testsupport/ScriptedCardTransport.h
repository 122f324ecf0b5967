#pragma once
// A card for tests that records every command and answers from a script.

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "kyrel/platform/nfc/CardTransport.h"
#include "kyrel/platform/nfc/NFCReaderError.h"

namespace kyrel::testing {

class ScriptedCardTransport : public platform::CardTransport {
  public:
    /// Answers (data, SW1, SW2) in order; when they run out, `fallback` answers (or 6D 00).
    void queue(Bytes response) {
        std::lock_guard lock(mutex_);
        responses_.push_back(std::move(response));
    }
    std::function<Bytes(ByteView command)> fallback;

    std::vector<Bytes> commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }

    void connect() override {}
    Bytes transmit(ByteView command) override {
        std::lock_guard lock(mutex_);
        commands_.emplace_back(command.begin(), command.end());
        if (!responses_.empty()) {
            Bytes next = std::move(responses_.front());
            responses_.pop_front();
            return next;
        }
        if (fallback) return fallback(command);
        return {0x6D, 0x00};
    }
    void disconnect() override {}
    std::string name() const override { return "scripted card"; }

  private:
    mutable std::mutex mutex_;
    std::deque<Bytes> responses_;
    std::vector<Bytes> commands_;
};

}  // namespace kyrel::testing
