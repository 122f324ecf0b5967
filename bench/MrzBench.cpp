// MRZ reading speed: the recogniser on a 1080p camera frame (band finding and recognition of
// every cell) and the parser entry on one zone. OpenCV runs single-threaded here, so the frame
// time is that of one core; a 30 fps camera leaves 33 ms per frame.

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include "kyrel/mrz/KyrelMRZParser.h"
#include "kyrel/platform/vision/MrzTextRecognizer.h"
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
BENCHMARK(BM_RecogniseEmptyFrame1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseTD3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseTD1)->Unit(benchmark::kMicrosecond);
