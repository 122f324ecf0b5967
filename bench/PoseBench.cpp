// Per-frame cost of the pose-estimation screen's analysis, on one core, on a 720 × 1280 camera
// frame showing the portrait fixture. A 30 fps camera leaves 33.3 ms per frame, and the screen
// analyses every second frame, so an analysed frame has two intervals (66.7 ms) to itself.
//  - AnalysedPoseFrame: what an ordinary analysed frame costs the analysis queue (the 240 × 320
//    copy, dlib's HOG detector, the 68-point landmarks in their 76 slots, the head-pose
//    classification, the target checks and the window); the counter is that time ÷ 33.3 ms.
//  - StraightCheckpointFrame: a frame while straight looks fill the window and the turn is not
//    made yet: the classifier also runs the eyes-open check (a second detection) on it.

#include <benchmark/benchmark.h>

#include <string>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "kyrel/capture/FaceDetection.h"
#include "kyrel/platform/camera/PixelBufferCv.h"
#include "kyrel/steps/pose/FaceLandmarks.h"

namespace {

using namespace kyrel;
using namespace kyrel::platform;

constexpr double kFrameIntervalMs = 1000.0 / 30.0;

SampleBuffer cameraFrame() {
    // Run from the repository's root or its build folder.
    cv::Mat photo;
    for (const char* folder : {"sandbox/fixtures", "../../sandbox/fixtures"}) {
        photo = cv::imread(std::string(folder) + "/astronaut_face.jpg");
        if (!photo.empty()) break;
    }
    cv::Mat frame(1280, 720, CV_8UC3, cv::Scalar(40, 40, 40));
    if (!photo.empty()) cv::resize(photo, frame, frame.size());
    SampleBuffer sample;
    sample.imageBuffer = pixelBufferFromMat(frame);
    return sample;
}

void analyse(benchmark::State& state, facePosition target) {
    cv::setNumThreads(0);
    const SampleBuffer sample = cameraFrame();
    std::optional<NormalizedRect> box;
    FaceDetection detection([&](const FaceDetectionResult& r) {
        if (r.observation) box = r.observation->boundingBox;
    });
    detection.detectFace(sample, {});  // loads the model outside the timing
    if (!box) {
        state.SkipWithError("no face in the fixture frame");
        return;
    }
    // The target is the face itself, so every frame reaches the window.
    const Size layer{390, 844};
    const Rect rect = layerRectForFrameBox(*box, sample.imageBuffer->width(), sample.imageBuffer->height(), layer);
    FaceLandmarks classifier;
    // With the straight look as the "turn", the window never asks for the eyes-open check.
    classifier.prepareVRequest({target});
    int verdicts = 0;
    for (int i = 0; i < 10; ++i) classifier.detectFace(sample, rect, layer, [](const auto&, const auto&) {});
    for (auto _ : state) {
        classifier.detectFace(sample, rect, layer, [&](const auto& r, const auto&) {
            if (r) ++verdicts;
        });
    }
    state.counters["verdicts"] = verdicts;
    state.counters["of_frame_interval"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFrameIntervalMs / 1000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void AnalysedPoseFrame(benchmark::State& state) {
    analyse(state, facePosition::faceStraight);
}
BENCHMARK(AnalysedPoseFrame)->Unit(benchmark::kMillisecond);

void StraightCheckpointFrame(benchmark::State& state) {
    analyse(state, facePosition::faceUp);
}
BENCHMARK(StraightCheckpointFrame)->Unit(benchmark::kMillisecond);

}  // namespace
