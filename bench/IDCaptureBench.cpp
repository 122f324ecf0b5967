// What one camera frame costs the ID capture screen's frame queue ("cameraProcess"), on one
// core (OpenCV single-threaded). A 30 fps camera leaves 33.3 ms per frame.
//  - Automatic: a stable 1080 × 1920 frame of a card front: stability registration and the
//    rectangle detection (the crop, sharpness and aspect tests run later on the main queue).
//    Budget: half the frame interval.
//  - MrzSide: a 1080 × 1920 frame of a card back with on-device MRZ reading on: recognition,
//    line accumulation and, on the frames whose zone is read, the automatic work above.
//    Budget: one frame interval (late frames are dropped by the camera output).
// The screen is bound on a scripted camera that delivers nothing itself; frames are handed to
// the frame callback directly, and the main queue is never run, so no photo ends the stream.
// Two frames of the same scene in buffers of their own take turns, as a camera's do: work the
// library keeps for the last frame it saw (its grey copy) is not carried into the next one.

#include <benchmark/benchmark.h>

#include <array>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "kyrel/capture/IDCaptureView.h"
#include "kyrel/platform/camera/PixelBufferCv.h"
#include "kyrel/platform/camera/ScriptedCamera.h"
#include "kyrel/platform/dispatch/MainQueue.h"
#include "kyrel/platform/ui/Screen.h"
#include "bench/PathAndAnchor.h"
#include "sandbox/fixtures/CardScene.h"

namespace {

using namespace kyrel;
using namespace kyrel::platform;

std::shared_ptr<IDCaptureView> boundScreen(std::int64_t step, bool mrz) {
    auto camera = std::make_shared<ScriptedCamera>();
    CameraBackend::setShared(camera);
    MainQueue::shared().drain();  // this thread is the main thread from here on
    DocumentVersion version;
    version.type = "ID_CARD";
    version.aspectRatio = 0.63f;
    auto screen = IDCaptureView::make(Screen::main().bounds());
    screen->bind(version, 0, step, false, false, std::nullopt, "ID", 30, mrz, [](Image, bool) {});
    return screen;
}

// Two camera frames of `card`: the same pixels in two buffers.
std::array<SampleBuffer, 2> twoFrames(const cv::Mat& card) {
    const cv::Mat scene = testing::renderCardFrame(card).bgr;
    std::array<SampleBuffer, 2> frames;
    for (SampleBuffer& frame : frames) frame.imageBuffer = *pixelBufferFromMat(scene);
    return frames;
}

void runFrames(benchmark::State& state, const cv::Mat& card, std::int64_t step, bool mrz) {
    cv::setNumThreads(0);
    const auto frames = twoFrames(card);
    auto screen = boundScreen(step, mrz);
    CaptureVideoDataOutput output;
    // Fill the stability history first, as a held card does in its first half second.
    for (int i = 0; i < 16; ++i) screen->captureOutput(output, frames[i % 2]);
    std::size_t n = 0;
    for (auto _ : state) {
        screen->captureOutput(output, frames[++n % 2]);
        // Rectangle results wait for the main queue; keep them from piling up unbounded.
        if (n % 64 == 0) MainQueue::shared().resetForTesting();
    }
    MainQueue::shared().resetForTesting();
    screen->removeFromSuperview();
    CameraBackend::setShared(nullptr);
}

void Automatic(benchmark::State& state) {
    runFrames(state, testing::renderCardFront(), 0, false);
}

void MrzSide(benchmark::State& state) {
    runFrames(state, testing::renderCardBack(), 1, true);
}

/// The automatic frame again, path and anchor alternating: the anchor is one grey conversion of
/// the whole frame, the floor of any frame analysis. `of_interval` is the frame's share of the
/// 33.3 ms interval (goal: at most 0.5).
void AutomaticAgainstOneGreyConversion(benchmark::State& state) {
    cv::setNumThreads(0);
    const auto frames = twoFrames(testing::renderCardFront());
    auto screen = boundScreen(0, false);
    CaptureVideoDataOutput output;
    for (int i = 0; i < 16; ++i) screen->captureOutput(output, frames[i % 2]);
    cv::Mat grey;
    std::size_t n = 0;
    kyrel::bench::timePathAndAnchor(
        state,
        [&] {
            screen->captureOutput(output, frames[++n % 2]);
            // Rectangle results wait for the main queue, which this thread never runs.
            if (n % 64 == 0) MainQueue::shared().resetForTesting();
        },
        [&] {
            cv::cvtColor(matView(*frames[n % 2].imageBuffer), grey, cv::COLOR_BGRA2GRAY);
            benchmark::DoNotOptimize(grey.data);
        });
    state.counters["of_interval"] = state.counters["path_ms"] / (1000.0 / 30);
    MainQueue::shared().resetForTesting();
    screen->removeFromSuperview();
    CameraBackend::setShared(nullptr);
}

BENCHMARK(Automatic)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(MrzSide)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(AutomaticAgainstOneGreyConversion)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
