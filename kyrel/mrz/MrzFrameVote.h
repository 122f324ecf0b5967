#pragma once
// Votes each character of a machine-readable zone over the last few camera frames. A capture
// screen sees the same card in many frames, each with its own noise: a character misread in one
// frame is outvoted by the others, weighted by how sure the recogniser was of each reading. The
// reader (`MRZDetection`) feeds every zone a frame gives and passes the consensus on.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace kyrel {

class MrzFrameVote {
  public:
    /// One line of a zone with a confidence (0 to 1) for each character.
    struct Line {
        std::string text;
        std::vector<float> confidences;
        /// The lowest character confidence; 0 for an empty line.
        float confidence() const;
    };

    /// How many recent frames take part in the vote.
    static constexpr std::size_t kFrames = 8;

    /// Adds one frame's zone (its lines top to bottom; each line's confidences as long as its
    /// text) and returns the consensus of the recent frames of the same shape. A zone of
    /// another shape (line count or length) starts the vote afresh. The consensus confidence of
    /// a character is the mean confidence of its winning readings, lowered by the runner-up's
    /// share of the weight, so disagreement between frames lowers it. Thread-safe.
    std::vector<Line> add(std::vector<Line> zone);

    /// Forgets every frame.
    void reset();

    /// The process-wide vote that the MRZ reader feeds (it lives across readers, as the line
    /// accumulator does).
    static MrzFrameVote& shared();

  private:
    mutable std::mutex mutex_;
    std::deque<std::vector<Line>> frames_;
};

}  // namespace kyrel
