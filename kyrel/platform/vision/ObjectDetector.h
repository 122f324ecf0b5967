#pragma once
// Object-detection models, as the phone's vision facility runs them: a model file loaded with
// OpenCV's DNN module, run on a whole frame, giving observations with a confidence.
//
// A model must take the inputs "image" (the frame, 3 × H × W, RGB scaled to 0…1),
// "iouThreshold" and "confidenceThreshold" (one number each) and give the outputs "confidence"
// (one row per detection, one column per class) and "coordinates" (one row per detection:
// centre x, centre y, width, height, normalised). load() checks this with one dry run and
// refuses anything else.
//
// Threads: a loaded model runs one frame at a time (calls are serialised); any thread.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/platform/camera/PixelBuffer.h"
#include "kyrel/platform/vision/RectangleDetector.h"

namespace kyrel::platform {

struct ObjectObservation {
    float confidence = 0;  ///< the best class's confidence, 0…1
    NormalizedRect boundingBox;
};

struct ObjectDetectionOutput {
    std::vector<ObjectObservation> observations;  ///< most confident first
    std::optional<std::string> error;             ///< set when the model could not run
};

class ObjectDetecting {
  public:
    virtual ~ObjectDetecting() = default;
    virtual ObjectDetectionOutput detect(const PixelBuffer& frame) = 0;
};

class ObjectDetectionModel final : public ObjectDetecting {
  public:
    struct Options {
        int inputWidth = 416;  ///< the frame is scaled to this size
        int inputHeight = 416;
        double iouThreshold = 0.45;
        double confidenceThreshold = 0.25;
    };
    /// Loads and checks the model; nullptr with the reason in `error`.
    static std::shared_ptr<ObjectDetectionModel> load(const std::string& path, std::string& error);
    static std::shared_ptr<ObjectDetectionModel> load(const std::string& path, const Options& options, std::string& error);
    ~ObjectDetectionModel() override;

    ObjectDetectionOutput detect(const PixelBuffer& frame) override;

    struct Impl;

  private:
    explicit ObjectDetectionModel(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

/// Test backend: one scripted confidence per frame (no observation for nullopt); after the
/// script, frames have no observation.
class ScriptedObjectDetector final : public ObjectDetecting {
  public:
    void addScore(std::optional<float> confidence);
    ObjectDetectionOutput detect(const PixelBuffer& frame) override;

  private:
    std::mutex mutex_;
    std::vector<std::optional<float>> scores_;
    std::size_t next_ = 0;
};

}  // namespace kyrel::platform
