// Per-frame costs of the face screens, on one core. A 30 fps camera leaves 33.3 ms per frame.
// Frames show the portrait fixture scaled (shape kept) to the frame's width, centred on grey.
//
//  - DetectionOverDlib/W/H: the face detection of both face screens (the analysis copy of the
//    frame, dlib's HOG detector, the 68-point landmarks in their 76 slots) and its floor, dlib's
//    detector and landmarks alone on that copy made beforehand, timed alternately on the same
//    frame in one loop; the counter over_dlib is detection ÷ floor (goal: at most 1.2) at
//    720p, 1080p and 4K.
//
// Frames alternate between two buffers of the same picture, as a camera's do, so that work kept
// for the last frame seen (its grey copy) is not carried into the next one.
//
// The automatic selfie, on a 720 × 1280 frame showing the close-up portrait fixture:
//  - TrackingVsDetection: a detection pass and a tracking pass (the correlation tracker on the
//    grey copy), timed on the same frame in the same run; the counter is tracking ÷ detection
//    (tracking must stay well under detecting anew, or following the face would not pay).
//  - AcceptedFrame: what a frame with a fitting face costs the analysis queue (tracking, then
//    the eyes-open check in the tracked box), path and anchor alternating: the anchor is one
//    grey conversion of the whole frame, the floor of any frame analysis. Two copies of the
//    frame take turns, so no grey copy kept from the frame before serves the next one.
//    `of_interval` is the path's share of the 33.3 ms frame interval (goal: at most 0.3).
//
// The pose-estimation screen, on the portrait fixture:
//  - AnalysedPoseFrame: an ordinary analysed frame (detection, the head-pose classification,
//    the target checks and the window); the counter is that time ÷ 33.3 ms.
//  - StraightCheckpointFrame: a frame while straight looks fill the window and the turn is not
//    made yet: the classifier also judges the eyes and takes the photo (goal: at most 0.5).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "kyrel/capture/FaceDetection.h"
#include "kyrel/platform/camera/PixelBufferCv.h"
#include "kyrel/platform/vision/ObjectTracker.h"
#include "kyrel/steps/autoselfie/FaceDetector.h"
#include "kyrel/steps/pose/FaceLandmarks.h"
#include "bench/PathAndAnchor.h"

namespace {

using namespace kyrel;
using namespace kyrel::platform;
using Clock = std::chrono::steady_clock;

constexpr double kFrameIntervalMs = 1000.0 / 30.0;

SampleBuffer cameraFrame(const std::string& fixture = "astronaut_face_close.jpg", int width = 720, int height = 1280) {
    // Run from the repository's root or its build folder.
    cv::Mat photo;
    for (const char* folder : {"sandbox/fixtures", "../../sandbox/fixtures"}) {
        photo = cv::imread(std::string(folder) + "/" + fixture);
        if (!photo.empty()) break;
    }
    cv::Mat frame(height, width, CV_8UC3, cv::Scalar(128, 128, 128));
    if (!photo.empty()) {
        cv::Mat scaled;
        cv::resize(photo, scaled, cv::Size(width, photo.rows * width / photo.cols), 0, 0, cv::INTER_AREA);
        const int rows = std::min(scaled.rows, height);
        scaled.rowRange(0, rows).copyTo(frame(cv::Rect(0, (height - rows) / 2, width, rows)));
    }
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

void DetectionOverDlib(benchmark::State& state) {
    cv::setNumThreads(0);
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const SampleBuffer sample = cameraFrame("astronaut_face.jpg", width, height);
    // The floor's input: the copy the detection analyses, made outside the timing.
    const auto [copyWidth, copyHeight] = FaceDetection::analysisSize(width, height);
    const cv::Size copySize(copyWidth, copyHeight);
    cv::Mat copy;
    cv::resize(matView(*sample.imageBuffer), copy, copySize, 0, 0, cv::INTER_AREA);
    const PixelBuffer analysed = *pixelBufferFromMat(copy);
    const auto dlib = DlibFaceLandmarkDetector::shared();
    if (!faceBox(sample) || dlib->detect(analysed).faces.empty()) {  // loads the model outside the timing
        state.SkipWithError("no face in the fixture frame");
        return;
    }
    double pathSeconds = 0, floorSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(faceBox(sample));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(dlib->detect(analysed));
        const auto t2 = Clock::now();
        pathSeconds += std::chrono::duration<double>(t1 - t0).count();
        floorSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["detect_ms"] = pathSeconds / n * 1000;
    state.counters["dlib_ms"] = floorSeconds / n * 1000;
    state.counters["over_dlib"] = floorSeconds > 0 ? pathSeconds / floorSeconds : 0;
}
BENCHMARK(DetectionOverDlib)
    ->Args({720, 1280})
    ->Args({1080, 1920})
    ->Args({2160, 3840})
    ->Unit(benchmark::kMillisecond);

void TrackingVsDetection(benchmark::State& state) {
    cv::setNumThreads(0);
    const SampleBuffer sample = cameraFrame();
    const auto box = faceBox(sample);  // loads the model outside the timing
    if (!box) {
        state.SkipWithError("no face in the fixture frame");
        return;
    }
    auto tracker = dlibObjectTracking()->startTracking(*sample.imageBuffer, *box);
    const SampleBuffer frames[2] = {sample, cameraFrame()};  // the same picture in two buffers, taking turns
    std::size_t turn = 0;
    double detectSeconds = 0, trackSeconds = 0;
    for (auto _ : state) {
        const SampleBuffer& frame = frames[++turn % 2];
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(faceBox(frame));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(tracker->update(*frame.imageBuffer));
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
    const SampleBuffer first = cameraFrame();
    const SampleBuffer second{*pixelBufferFromMat(matView(*first.imageBuffer)), MediaTime{0}, 0};
    const auto box = faceBox(first);
    if (!box) {
        state.SkipWithError("no face in the fixture frame");
        return;
    }
    // The target is the face itself, so every frame is accepted.
    const Size layer{390, 844};
    const Rect target = layerRectForFrameBox(*box, first.imageBuffer->width(), first.imageBuffer->height(), layer);
    FaceDetector detector;
    detector.prepareVRequest();
    detector.detectFace(first, target, layer, [](const auto&, const auto&) {});  // detection frame
    int accepted = 0;
    int n = 0;
    const cv::Mat view = matView(*first.imageBuffer);
    cv::Mat grey;
    kyrel::bench::timePathAndAnchor(
        state,
        [&] {
            const SampleBuffer& sample = ++n % 2 ? second : first;
            detector.detectFace(sample, target, layer, [&](const auto& r, const auto&) {
                if (r && r->isDone) ++accepted;
            });
            if (detector.trackedCount() == 0) detector.detectFace(sample, target, layer, [](const auto&, const auto&) {});
        },
        [&] {
            cv::cvtColor(view, grey, cv::COLOR_BGRA2GRAY);
            benchmark::DoNotOptimize(grey.data);
        });
    state.counters["accepted"] = accepted;
    state.counters["of_interval"] = state.counters["path_ms"] / kFrameIntervalMs;
}
BENCHMARK(AcceptedFrame)->Unit(benchmark::kMillisecond);

void analyse(benchmark::State& state, facePosition target) {
    cv::setNumThreads(0);
    const SampleBuffer sample = cameraFrame("astronaut_face.jpg");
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
    const SampleBuffer frames[2] = {sample, cameraFrame("astronaut_face.jpg")};  // one picture, two buffers
    std::size_t n = 0;
    for (int i = 0; i < 10; ++i) classifier.detectFace(frames[i % 2], rect, layer, [](const auto&, const auto&) {});
    for (auto _ : state) {
        classifier.detectFace(frames[++n % 2], rect, layer, [&](const auto& r, const auto&) {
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

