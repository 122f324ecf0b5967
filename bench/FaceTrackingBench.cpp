// Per-frame costs of the automatic selfie's face check, on one core, on a 720 × 1280 camera
// frame showing the close-up portrait fixture. A 30 fps camera leaves 33.3 ms per frame.
//  - TrackingVsDetection: a detection pass (the 240 × 320 copy, dlib's HOG detector with the
//    68-point landmarks) and a tracking pass (the correlation tracker on the grey copy), timed on
//    the same frame in the same run; the counter is tracking ÷ detection (tracking must stay
//    well under detecting anew, or following the face would not pay).
//  - AcceptedFrame: what a frame with a fitting face costs the analysis queue (tracking, then
//    the eyes-open check); the counter is that time ÷ the 33.3 ms frame interval.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "kyrel/capture/FaceDetection.h"
#include "kyrel/platform/camera/PixelBufferCv.h"
#include "kyrel/platform/vision/ObjectTracker.h"
#include "kyrel/steps/autoselfie/FaceDetector.h"

namespace {

using namespace kyrel;
using namespace kyrel::platform;
using Clock = std::chrono::steady_clock;

constexpr double kFrameIntervalMs = 1000.0 / 30.0;

SampleBuffer cameraFrame() {
    // Run from the repository's root or its build folder.
    cv::Mat photo;
    for (const char* folder : {"sandbox/fixtures", "../../sandbox/fixtures"}) {
        photo = cv::imread(std::string(folder) + "/astronaut_face_close.jpg");
        if (!photo.empty()) break;
    }
    cv::Mat frame(1280, 720, CV_8UC3, cv::Scalar(40, 40, 40));
    if (!photo.empty()) cv::resize(photo, frame, frame.size());
    SampleBuffer sample;
    sample.imageBuffer = pixelBufferFromMat(frame);
    return sample;
}

std::optional<NormalizedRect> faceBox(const SampleBuffer& sample) {
    std::optional<NormalizedRect> box;
    FaceDetection detection([&](const FaceDetectionResult& r) {
        if (r.observation) box = r.observation->boundingBox;
    });
    detection.detectFace(sample, {});
    return box;
}

void TrackingVsDetection(benchmark::State& state) {
    cv::setNumThreads(0);
    const SampleBuffer sample = cameraFrame();
    const auto box = faceBox(sample);  // loads the model outside the timing
    if (!box) {
        state.SkipWithError("no face in the fixture frame");
        return;
    }
    auto tracker = dlibObjectTracking()->startTracking(*sample.imageBuffer, *box);
    double detectSeconds = 0, trackSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(faceBox(sample));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(tracker->update(*sample.imageBuffer));
        const auto t2 = Clock::now();
        detectSeconds += std::chrono::duration<double>(t1 - t0).count();
        trackSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["detect_ms"] = detectSeconds / n * 1000;
    state.counters["track_ms"] = trackSeconds / n * 1000;
    state.counters["track_over_detect"] = detectSeconds > 0 ? trackSeconds / detectSeconds : 0;
}
BENCHMARK(TrackingVsDetection)->Unit(benchmark::kMillisecond);

void AcceptedFrame(benchmark::State& state) {
    cv::setNumThreads(0);
    const SampleBuffer sample = cameraFrame();
    const auto box = faceBox(sample);
    if (!box) {
        state.SkipWithError("no face in the fixture frame");
        return;
    }
    // The target is the face itself, so every frame is accepted.
    const Size layer{390, 844};
    const Rect target = layerRectForFrameBox(*box, sample.imageBuffer->width(), sample.imageBuffer->height(), layer);
    FaceDetector detector;
    detector.prepareVRequest();
    detector.detectFace(sample, target, layer, [](const auto&, const auto&) {});  // detection frame
    int accepted = 0;
    for (auto _ : state) {
        detector.detectFace(sample, target, layer, [&](const auto& r, const auto&) {
            if (r && r->isDone) ++accepted;
        });
        if (detector.trackedCount() == 0) detector.detectFace(sample, target, layer, [](const auto&, const auto&) {});
    }
    state.counters["accepted"] = accepted;
    state.counters["of_frame_interval"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kFrameIntervalMs / 1000.0,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(AcceptedFrame)->Unit(benchmark::kMillisecond);

}  // namespace

