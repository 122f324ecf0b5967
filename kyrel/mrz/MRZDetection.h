#pragma once
// Reads the machine-readable zone from camera frames: recognises the text of a frame, feeds
// every line to the line accumulator, holds the zones it returns and, once six are held and
// another arrives, parses the most frequent one with OCR correction. A zone that the on-device
// recogniser reads is first voted character by character over the recent frames
// (`MrzFrameVote`), and a line whose confidence is below `kLineConfidenceFloor` is not fed on:
// the check digits guard the document number and dates, but nothing guards the names.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/mrz/KyrelMRZResult.h"

namespace cv {
class Mat;
}
namespace kyrel::platform {
class Image;
class TextRecognizer;
struct TextRecognitionResult;
}  // namespace kyrel::platform

namespace kyrel {

class MRZDetection {
  public:
    /// Called once per vote: (true, model) for a parsed ICAO zone, (false, nothing) for a
    /// French identity card or a rejected zone.
    using Completion = std::function<void(bool, std::optional<MrzModel>)>;

    /// Reads with the on-device OCR-B recogniser.
    MRZDetection();
    explicit MRZDetection(std::shared_ptr<platform::TextRecognizer> recognizer);

    /// Recognises one frame and feeds its lines on, synchronously on the calling thread; the
    /// completion, when a vote happens, runs before this returns. Frames from one reader (and
    /// the process-wide accumulator and frame vote) must not be checked concurrently. The vote
    /// over frames is process-wide, as the accumulator is, and lives across readers.
    void checkMRZ(const cv::Mat& image, Completion completion);
    /// The same for an RGBA camera image (its orientation applied first).
    void checkMRZ(const platform::Image& image, Completion completion);

    /// The zones held for the next vote.
    const std::vector<std::string>& mrzCodes() const { return mrzCodes_; }

    /// Clears the process-wide line accumulator and frame vote.
    static void reset();

    static constexpr std::size_t maxMRzCount = 6;
    /// Lowest line confidence (the lowest of its characters, 0 to 1) that is fed on.
    static constexpr float kLineConfidenceFloor = 0.55f;

  private:
    void handle(const platform::TextRecognitionResult& result);
    void vote();

    std::shared_ptr<platform::TextRecognizer> recognizer_;
    std::vector<std::string> mrzCodes_;
    Completion completion_;
};

}  // namespace kyrel
