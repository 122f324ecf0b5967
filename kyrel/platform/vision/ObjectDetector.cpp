/*
 * Wraps an OpenCV DNN network as an object detector, plus a scripted detector that replays queued
 * scores. load() checks the input size, reads the network and makes one dry run through Impl::run.
 * It returns a model only if that run succeeds. detect() converts each frame to BGR, then runs it
 * under the Impl's mutex. Impl::run turns the network's two outputs into one observation per row,
 * with a lower-left-origin box, sorted by confidence. ScriptedObjectDetector hands out one queued
 * score per detect() call, under its own mutex.
 */
#include "kyrel/platform/vision/ObjectDetector.h"

#include <algorithm>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "kyrel/platform/camera/PixelBufferCv.h"

namespace kyrel::platform {

// Owns the network and the options it was checked with; the mutex serialises runs because setInput
// and forward share the net's state.
struct ObjectDetectionModel::Impl {
    cv::dnn::Net net;
    Options options;
    std::mutex mutex;

    // Runs the net on an RGB frame; throws cv::Exception when the model does not fit.
    std::vector<ObjectObservation> run(const cv::Mat& bgr) {
        // Scales 0–255 to 0–1 and resizes to the input size without cropping. The true argument
        // swaps B and R so the net receives RGB. The result is a 1×3×H×W float blob.
        const cv::Mat blob = cv::dnn::blobFromImage(bgr, 1.0 / 255, cv::Size(options.inputWidth, options.inputHeight),
                                                    cv::Scalar(), true, false, CV_32F);
        net.setInput(blob, "image");
        // Both thresholds go in as 1×1 float tensors and the network applies them itself; run()
        // drops no row on its own.
        net.setInput(cv::Mat(1, 1, CV_32F, cv::Scalar(options.iouThreshold)), "iouThreshold");
        net.setInput(cv::Mat(1, 1, CV_32F, cv::Scalar(options.confidenceThreshold)), "confidenceThreshold");
        std::vector<cv::Mat> outs;
        net.forward(outs, std::vector<cv::String>{"confidence", "coordinates"});
        // This and the later throws all use cv::Exception, so load() and detect() handle a
        // malformed output the same way as an OpenCV failure.
        if (outs.size() != 2) throw cv::Exception(0, "outputs", "run", __FILE__, __LINE__);
        // [N, classes] or [1, N, classes]: one row per detection.
        const int classes = outs[0].dims > 0 ? outs[0].size[outs[0].dims - 1] : 0;
        // An output with no dimensions gives classes 0 and lands here.
        if (classes <= 0 || outs[0].type() != CV_32F || outs[1].type() != CV_32F) {
            throw cv::Exception(0, "confidence", "run", __FILE__, __LINE__);
        }
        // Collapses any leading dimensions into one row per detection; for example, [1, 5, 3]
        // becomes 5 rows of 3 classes.
        const cv::Mat confidence = outs[0].reshape(1, static_cast<int>(outs[0].total() / classes));
        // There must be exactly four numbers per confidence row, so 5 rows need 20 values.
        if (outs[1].total() != static_cast<std::size_t>(confidence.rows) * 4) {
            throw cv::Exception(0, "coordinates", "run", __FILE__, __LINE__);
        }
        const cv::Mat coordinates = outs[1].reshape(1, confidence.rows);
        if (coordinates.cols != 4) throw cv::Exception(0, "coordinates", "run", __FILE__, __LINE__);
        std::vector<ObjectObservation> found;
        for (int row = 0; row < confidence.rows; ++row) {
            double best = 0;
            // The row's maximum across classes is the observation's confidence; which class it was
            // is not kept.
            cv::minMaxLoc(confidence.row(row), nullptr, &best);
            const float* c = coordinates.ptr<float>(row);
            ObjectObservation o;
            // Clamping keeps scores within 0…1 even when the network gives values outside that
            // range.
            o.confidence = static_cast<float>(std::clamp(best, 0.0, 1.0));
            // Turns a top-left-origin centre and size into a lower-left corner. For example,
            // centre (0.5, 0.3) and size (0.2, 0.4) give x 0.4 and y 1 − (0.3 + 0.2) = 0.5.
            o.boundingBox = {c[0] - c[2] / 2, 1.0 - (c[1] + c[3] / 2), c[2], c[3]};
            found.push_back(o);
        }
        // std::sort is not stable, so rows with equal confidence may come out in any order.
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.confidence > b.confidence; });
        return found;
    }
};

ObjectDetectionModel::ObjectDetectionModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ObjectDetectionModel::~ObjectDetectionModel() = default;

std::shared_ptr<ObjectDetectionModel> ObjectDetectionModel::load(const std::string& path, std::string& error) {
    return load(path, Options{}, error);
}

std::shared_ptr<ObjectDetectionModel> ObjectDetectionModel::load(const std::string& path, const Options& options,
                                                                 std::string& error) {
    // This is checked before the file is read, so a bad size is reported even for a loadable
    // model.
    if (options.inputWidth < 8 || options.inputHeight < 8 || options.inputWidth > 4096 || options.inputHeight > 4096) {
        error = "the model input size is out of range";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    try {
        impl->net = cv::dnn::readNet(path);
    } catch (const cv::Exception&) {
        error = "the model file does not load";
        return nullptr;
    }
    if (impl->net.empty()) {
        error = "the model file does not load";
        return nullptr;
    }
    // One dry run proves the inputs and outputs are the ones this wrapper feeds and reads.
    try {
        // The mid-grey frame goes through the same checks as real frames; any cv::Exception from
        // them rejects the file.
        impl->run(cv::Mat(options.inputHeight, options.inputWidth, CV_8UC3, cv::Scalar(128, 128, 128)));
    } catch (const cv::Exception&) {
        error = "the model does not take image, iouThreshold and confidenceThreshold or give confidence and coordinates";
        return nullptr;
    }
    // The constructor is private, so make_shared cannot reach it; the shared_ptr adopts a raw new.
    return std::shared_ptr<ObjectDetectionModel>(new ObjectDetectionModel(std::move(impl)));
}

ObjectDetectionOutput ObjectDetectionModel::detect(const PixelBuffer& frame) {
    ObjectDetectionOutput out;
    const cv::Mat bgr = toBgr(frame);
    if (bgr.empty()) {
        out.error = "the frame has no pixels";
        return out;
    }
    // The colour conversion runs outside the lock; only the network run is serialised.
    std::lock_guard lock(impl_->mutex);
    try {
        out.observations = impl_->run(bgr);
    } catch (const cv::Exception&) {
        out.error = "the model failed on the frame";
    }
    return out;
}

void ScriptedObjectDetector::addScore(std::optional<float> confidence) {
    std::lock_guard lock(mutex_);
    scores_.push_back(confidence);
}

ObjectDetectionOutput ScriptedObjectDetector::detect(const PixelBuffer&) {
    std::lock_guard lock(mutex_);
    ObjectDetectionOutput out;
    // next_ advances once per call; once the script is used up, frames get an empty output with no
    // error.
    if (next_ < scores_.size()) {
        // A nullopt entry uses up its frame without an observation; a score becomes one
        // whole-frame box.
        if (auto score = scores_[next_]) out.observations.push_back({*score, {0, 0, 1, 1}});
        ++next_;
    }
    return out;
}

}  // namespace kyrel::platform
