#pragma once
// Gathers recognised text lines into a whole TD1 (3 x 30) or TD3 (2 x 44) machine-readable
// zone: keeps the latest candidate for each line slot, assembles a zone when all slots of one
// layout are filled, and holds the last zone that passed its whole-document pattern.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kyrel {

class MrzLineAccumulator {
  public:
    /// Feeds one recognised line; returns the last zone that passed (lines joined by line
    /// feeds), or nothing while none has. Once a zone has passed, every later line returns it
    /// until `reset()`, or until a newly assembled zone passes.
    std::optional<std::string> check(std::string_view line);

    /// Forgets every slot and the held zone.
    void reset();

    /// The process-wide accumulator that the MRZ reader feeds.
    static MrzLineAccumulator& shared();

    /// Keeps only "A".."Z", "0".."9" and "<", in their order.
    static std::string stripped(std::string_view line);

  private:
    mutable std::mutex mutex_;
    std::string captureFirst_;
    std::string captureSecond_;
    std::string captureThird_;
    std::string tempMrz_;
    std::string mrz_;
};

/// Feeds `line` to the process-wide accumulator.
std::optional<std::string> checkMrz(std::string_view line);

}  // namespace kyrel
