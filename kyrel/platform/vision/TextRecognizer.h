#pragma once
// Text recognition on camera frames (the platform's text-recognition facility).

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace cv {
class Mat;
}

namespace kyrel::platform {

class Image;

/// One reading of a text line.
struct RecognizedTextCandidate {
    std::string text;
    /// Confidence of the whole reading, 0 to 1 (the lowest character confidence).
    float confidence = 0.0f;
    /// Confidence of each character of `text`, 0 to 1; may be empty for scripted readings.
    std::vector<float> characterConfidences;
};

/// One recognised text line with its readings, best first.
struct RecognizedTextObservation {
    std::vector<RecognizedTextCandidate> candidates;
};

struct TextRecognitionResult {
    /// Lines top to bottom.
    std::vector<RecognizedTextObservation> observations;
    /// Set when recognition itself failed (the observations are then empty).
    std::optional<std::string> error;
};

class TextRecognizer {
  public:
    virtual ~TextRecognizer() = default;
    /// Recognises the text of one frame (8-bit grey, BGR or BGRA), synchronously on the
    /// calling thread.
    virtual TextRecognitionResult recognize(const cv::Mat& image) = 0;
    /// Recognises an RGBA image as it is meant to be shown (its orientation applied).
    TextRecognitionResult recognize(const Image& image);
};

/// Test backend: hands out scripted results one frame at a time, whatever the image; once the
/// script is used up every frame has no text.
class ScriptedTextRecognizer final : public TextRecognizer {
  public:
    /// Queues a frame whose lines are read as the given texts (confidence 1).
    void addFrame(const std::vector<std::string>& lines);
    /// Queues a frame result as it stands (an error, several candidates, no candidate).
    void addResult(TextRecognitionResult result);
    using TextRecognizer::recognize;
    TextRecognitionResult recognize(const cv::Mat& image) override;
    std::size_t framesLeft() const;

  private:
    mutable std::mutex mutex_;
    std::deque<TextRecognitionResult> script_;
};

}  // namespace kyrel::platform
