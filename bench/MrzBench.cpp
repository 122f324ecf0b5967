// MRZ reading speed: the recogniser on a 1080p camera frame (band finding and recognition of
// every cell) and the parser entry on one zone. OpenCV runs single-threaded here, so the frame
// time is that of one core; a 30 fps camera leaves 33 ms per frame, and the recogniser should
// take at most half of it. For scale, the same run times a plain grey conversion and resize of
// the frame, and the recogniser on frames of the hard capture conditions (tilt, clutter,
// blur), where more candidates are tried.
//
// BM_RecogniseAgainstGrey times the recogniser and a plain grey conversion of the same frame
// in one loop, one after the other, so both see the same load on a shared machine: its
// counters give each one's time per frame, their ratio, and the recogniser's share of the
// 33.3 ms frame interval. Frames of a card held upright read on the first search; a card
// turned by a quarter or upside down pays for the turned search.

#include <benchmark/benchmark.h>

#include <chrono>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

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

void BM_RecogniseCondition1080p(benchmark::State& state) {
    cv::setNumThreads(0);
    using kyrel::testing::MrzCondition;
    using kyrel::testing::MrzLayout;
    const auto condition = static_cast<MrzCondition>(state.range(0));
    const auto layout = static_cast<MrzLayout>(state.range(1));
    const auto capture = kyrel::testing::makeMrzCapture(condition, layout, 0, 1);
    kyrel::platform::MrzTextRecognizer recognizer;
    std::size_t lines = 0;
    for (auto _ : state) {
        auto result = recognizer.recognize(capture.frames.front());
        lines = result.observations.size();
        benchmark::DoNotOptimize(result);
    }
    state.SetLabel(kyrel::testing::kMrzConditions[static_cast<std::size_t>(condition)].name);
    state.counters["lines"] = static_cast<double>(lines);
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
    const auto capture = kyrel::testing::makeMrzCapture(condition, layout, 0, 1);
    const cv::Mat& frame = capture.frames.front();
    kyrel::platform::MrzTextRecognizer recognizer;
    cv::Mat gray;
    using Clock = std::chrono::steady_clock;
    Clock::duration greyTime{}, recogniseTime{};
    std::size_t lines = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        benchmark::DoNotOptimize(gray.data);
        const auto converted = Clock::now();
        auto result = recognizer.recognize(frame);
        benchmark::DoNotOptimize(result);
        const auto read = Clock::now();
        greyTime += converted - start;
        recogniseTime += read - converted;
        lines = result.observations.size();
    }
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    const double greyMs = std::chrono::duration<double, std::milli>(greyTime).count() / n;
    const double recogniseMs = std::chrono::duration<double, std::milli>(recogniseTime).count() / n;
    state.counters["grey_ms"] = greyMs;
    state.counters["recognise_ms"] = recogniseMs;
    state.counters["over_grey"] = recogniseMs / std::max(greyMs, 1e-9);
    state.counters["of_frame_interval"] = recogniseMs / (1000.0 / 30.0);
    state.counters["lines"] = static_cast<double>(lines);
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
BENCHMARK(BM_RecogniseCondition1080p)
    ->Unit(benchmark::kMillisecond)
    ->ArgsProduct({{static_cast<int>(kyrel::testing::MrzCondition::tilt),
                    static_cast<int>(kyrel::testing::MrzCondition::clutter),
                    static_cast<int>(kyrel::testing::MrzCondition::motionBlur)},
                   {0, 1}});
BENCHMARK(BM_RecogniseAgainstGrey)
    ->Unit(benchmark::kMillisecond)
    ->ArgsProduct({{static_cast<int>(kyrel::testing::MrzCondition::clean),
                    static_cast<int>(kyrel::testing::MrzCondition::quarterTurn),
                    static_cast<int>(kyrel::testing::MrzCondition::upsideDown),
                    static_cast<int>(kyrel::testing::MrzCondition::glare),
                    static_cast<int>(kyrel::testing::MrzCondition::steepTilt)},
                   {0, 1}});
BENCHMARK(BM_GreyAndResizeFrame1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecogniseEmptyFrame1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseTD3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseTD1)->Unit(benchmark::kMicrosecond);
