// MRZ reading speed: the recogniser on a 1080p camera frame (band finding and recognition of
// every cell) and the parser entry on one zone. OpenCV runs single-threaded here, so the frame
// time is that of one core; a 30 fps camera leaves 33 ms per frame, and the recogniser should
// take at most half of it. For scale, the same run times a plain grey conversion and resize of
// the frame.
//
// BM_RecogniseAgainstGrey times the recogniser and a plain grey conversion of the same frame
// alternating in one loop on the thread's CPU clock (bench/PathAndAnchor.h), so both see the
// same load on a shared machine, over several captures of each condition in turn (one capture
// would stand for its condition by the luck of its draw): its counters give each one's time per
// frame, their ratio, and the recogniser's share of the 33.3 ms frame interval. Frames of a
// card held upright read on the first search; a card turned by a quarter or upside down pays
// for the turned search, and the hard conditions (tilt, clutter, blur) try more candidates.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/PathAndAnchor.h"
#include "kyrel/mrz/KyrelMRZParser.h"
#include "kyrel/platform/vision/MrzTextRecognizer.h"
#include "sandbox/fixtures/MrzCaptureConditions.h"
#include "sandbox/fixtures/MrzScene.h"

namespace {

const std::vector<std::string> kTD3 = {"P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<",
                                       "L898902C36UTO7408122F1204159ZE184226B<<<<<10"};
const std::vector<std::string> kTD1 = {"I<UTOD231458907<<<<<<<<<<<<<<<", "7408122F1204159UTO<<<<<<<<<<<6",
                                       "ERIKSSON<<ANNA<MARIA<<<<<<<<<<"};

cv::Mat frame1080p(const std::vector<std::string>& zone, double rotation) {
    kyrel::testing::MrzSceneOptions options;
    options.rotationDegrees = rotation;
    options.blurSigma = 0.8;
    options.jpegQuality = 80;
    return kyrel::testing::placeInFrame(kyrel::testing::renderMrzDocument(zone, options),
                                        cv::Size(1920, 1080), 0.6);
}

void recognise(benchmark::State& state, const std::vector<std::string>& zone) {
    cv::setNumThreads(0);
    kyrel::platform::MrzTextRecognizer recognizer;
    const cv::Mat frame = frame1080p(zone, 2.0);
    std::size_t lines = 0;
    for (auto _ : state) {
        auto result = recognizer.recognize(frame);
        lines = result.observations.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["lines"] = static_cast<double>(lines);
}

void BM_RecogniseTD3Frame1080p(benchmark::State& state) {
    recognise(state, kTD3);
}
void BM_RecogniseTD1Frame1080p(benchmark::State& state) {
    recognise(state, kTD1);
}

// The reference: what a plain OpenCV grey conversion and a resize to a 640-pixel working copy
// cost on the same frame.
void BM_GreyAndResizeFrame1080p(benchmark::State& state) {
    cv::setNumThreads(0);
    const cv::Mat frame = frame1080p(kTD3, 2.0);
    cv::Mat gray, small;
    for (auto _ : state) {
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        cv::resize(gray, small, cv::Size(640, 360), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(small.data);
    }
}

void BM_RecogniseAgainstGrey(benchmark::State& state) {
    cv::setNumThreads(0);
    using kyrel::testing::MrzCondition;
    using kyrel::testing::MrzLayout;
    const auto condition = static_cast<MrzCondition>(state.range(0));
    const auto layout = static_cast<MrzLayout>(state.range(1));
    constexpr int kCaptures = 4;
    std::vector<cv::Mat> frames;
    for (int i = 0; i < kCaptures; ++i)
        frames.push_back(kyrel::testing::makeMrzCapture(condition, layout, i, 1).frames.front());
    kyrel::platform::MrzTextRecognizer recognizer;
    cv::Mat gray;
    std::size_t n = 0;
    double lines = 0;
    kyrel::bench::timePathAndAnchor(
        state,
        [&] {
            auto result = recognizer.recognize(frames[++n % frames.size()]);
            benchmark::DoNotOptimize(result);
            lines += static_cast<double>(result.observations.size());
        },
        [&] {
            cv::cvtColor(frames[n % frames.size()], gray, cv::COLOR_BGR2GRAY);
            benchmark::DoNotOptimize(gray.data);
        });
    state.counters["of_frame_interval"] = state.counters["path_ms"] / (1000.0 / 30.0);
    state.counters["lines"] = lines / static_cast<double>(std::max<std::size_t>(n, 1));
    state.SetLabel(std::string(kyrel::testing::kMrzConditions[static_cast<std::size_t>(condition)].name) +
                   (layout == MrzLayout::td1 ? ", TD1" : ", TD3"));
}

void BM_RecogniseEmptyFrame1080p(benchmark::State& state) {
    cv::setNumThreads(0);
    kyrel::platform::MrzTextRecognizer recognizer;
    const cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(120, 110, 100));
    for (auto _ : state) benchmark::DoNotOptimize(recognizer.recognize(frame));
}

void BM_ParseTD3(benchmark::State& state) {
    const kyrel::KyrelMRZParser parser;
    for (auto _ : state) benchmark::DoNotOptimize(parser.parse(kTD3, true));
}

void BM_ParseTD1(benchmark::State& state) {
    const kyrel::KyrelMRZParser parser;
    for (auto _ : state) benchmark::DoNotOptimize(parser.parse(kTD1, true));
}

}  // namespace

BENCHMARK(BM_RecogniseTD3Frame1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecogniseTD1Frame1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecogniseAgainstGrey)
    ->Unit(benchmark::kMillisecond)
    ->ArgsProduct({{static_cast<int>(kyrel::testing::MrzCondition::clean),
                    static_cast<int>(kyrel::testing::MrzCondition::tilt),
                    static_cast<int>(kyrel::testing::MrzCondition::clutter),
                    static_cast<int>(kyrel::testing::MrzCondition::motionBlur),
                    static_cast<int>(kyrel::testing::MrzCondition::quarterTurn),
                    static_cast<int>(kyrel::testing::MrzCondition::upsideDown),
                    static_cast<int>(kyrel::testing::MrzCondition::glare),
                    static_cast<int>(kyrel::testing::MrzCondition::steepTilt)},
                   {0, 1}});
BENCHMARK(BM_GreyAndResizeFrame1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecogniseEmptyFrame1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseTD3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseTD1)->Unit(benchmark::kMicrosecond);
