// Per-frame costs of the capture helpers, on one core (OpenCV single-threaded). A 30 fps camera
// leaves 33.3 ms per frame; the frame work of a screen should take at most half of it.
//  - Document: registration against the previous frame, rectangle detection and the perspective
//    crop of a 1080 × 1920 frame (the ID capture's work on a stable frame).
//  - Blur: the sharpness measure of a 1000 × 630 crop, next to a plain Laplacian + meanStdDev.
//  - Face: the face detection with landmarks and pose on a 1080 × 1920 frame.
//  - Recorder: what a frame costs the owner's queue (startRecording) and the recorder's own
//    queue (scaling and encoding one frame into the 720 × 1280 track).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "kyrel/capture/FaceDetection.h"
#include "kyrel/capture/ImageCheck.h"
#include "kyrel/capture/RecordVideo.h"
#include "kyrel/platform/camera/PixelBufferCv.h"
#include "kyrel/platform/media/ImageCv.h"
#include "kyrel/platform/media/Mp4VideoWriter.h"
#include "kyrel/platform/vision/ImageRegistration.h"
#include "kyrel/platform/vision/RectangleDetector.h"
#include "sandbox/fixtures/CardScene.h"

namespace {

using namespace kyrel;
using namespace kyrel::platform;

PixelBuffer bufferOf(const cv::Mat& bgr) {
    return *pixelBufferFromMat(bgr);
}

void Document(benchmark::State& state) {
    cv::setNumThreads(0);
    const cv::Mat card = testing::renderCardFront();
    testing::CardFrameOptions options;
    options.rotationDegrees = 2;
    // Frames of a stream: each one is registered against the one before.
    std::vector<PixelBuffer> frames;
    for (int i = 0; i < 8; ++i) {
        options.shift = {1.5 * (i % 3), -0.5 * (i % 2)};
        frames.push_back(bufferOf(testing::renderCardFrame(card, options).bgr));
    }
    RectangleDetectionOptions band;
    band.minimumAspectRatio = 1.555f;
    band.maximumAspectRatio = 1.615f;
    band.minimumSize = 0.4f;
    band.quadratureTolerance = 5;
    std::size_t found = 0;
    std::size_t n = 1;
    for (auto _ : state) {
        const PixelBuffer& previous = frames[(n - 1) % frames.size()];
        const PixelBuffer& current = frames[n % frames.size()];
        ++n;
        auto shift = registerTranslation(previous, current);
        auto quads = detectRectangles(current, band);
        found = quads.size();
        if (!quads.empty()) benchmark::DoNotOptimize(perspectiveCorrected(current, quads.front()));
        benchmark::DoNotOptimize(shift);
    }
    state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(Document)->Unit(benchmark::kMillisecond);

// The three parts of Document on their own.
void DocumentPart(benchmark::State& state, int part) {
    cv::setNumThreads(0);
    const cv::Mat card = testing::renderCardFront();
    const PixelBuffer previous = bufferOf(testing::renderCardFrame(card).bgr);
    const PixelBuffer current = bufferOf(testing::renderCardFrame(card).bgr);
    RectangleDetectionOptions band;
    band.minimumAspectRatio = 1.555f;
    band.maximumAspectRatio = 1.615f;
    band.minimumSize = 0.4f;
    band.quadratureTolerance = 5;
    const auto quads = detectRectangles(current, band);
    for (auto _ : state) {
        if (part == 0) benchmark::DoNotOptimize(registerTranslation(previous, current));
        if (part == 1) benchmark::DoNotOptimize(detectRectangles(current, band));
        if (part == 2 && !quads.empty()) benchmark::DoNotOptimize(perspectiveCorrected(current, quads.front()));
    }
}
BENCHMARK_CAPTURE(DocumentPart, registration, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DocumentPart, rectangles, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DocumentPart, crop, 2)->Unit(benchmark::kMillisecond);

Image cardCrop() {
    cv::Mat crop;
    cv::resize(testing::renderCardFront(), crop, cv::Size(1000, 630), 0, 0, cv::INTER_AREA);
    return fromMat(crop);
}

void Blur(benchmark::State& state) {
    cv::setNumThreads(0);
    const Image crop = cardCrop();
    const ImageCheck check;
    for (auto _ : state) benchmark::DoNotOptimize(check.blurCheck(crop, 3));
}
BENCHMARK(Blur)->Unit(benchmark::kMillisecond);

void PlainLaplacian(benchmark::State& state) {
    cv::setNumThreads(0);
    const Image crop = cardCrop();
    const cv::Mat rgba = toMat(crop);
    for (auto _ : state) {
        cv::Mat grey, laplacian;
        cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
        cv::Laplacian(grey, laplacian, CV_64F);
        cv::Scalar mean, deviation;
        cv::meanStdDev(laplacian, mean, deviation);
        benchmark::DoNotOptimize(deviation);
    }
}
BENCHMARK(PlainLaplacian)->Unit(benchmark::kMillisecond);

void Face(benchmark::State& state) {
    cv::setNumThreads(0);
    cv::Mat frame(1920, 1080, CV_8UC3, cv::Scalar(40, 40, 40));
    const std::filesystem::path portrait = "/usr/share/doc/libdlib19.1/examples/faces/Tom_Cruise_avp_2014_4.jpg";
    if (std::filesystem::exists(portrait)) {
        const cv::Mat photo = cv::imread(portrait.string());
        cv::Mat scaled;
        cv::resize(photo, scaled, cv::Size(1080, photo.rows * 1080 / photo.cols));
        scaled.copyTo(frame(cv::Rect(0, (1920 - scaled.rows) / 2, scaled.cols, scaled.rows)));
    }
    SampleBuffer sample;
    sample.imageBuffer = bufferOf(frame);
    bool found = false;
    FaceDetection detection([&](const FaceDetectionResult& r) { found = r.succeeded(); });
    detection.detectFace(sample, {});  // loads the model outside the timing
    for (auto _ : state) detection.detectFace(sample, {});
    state.counters["face"] = found ? 1 : 0;
}
BENCHMARK(Face)->Unit(benchmark::kMillisecond);

std::vector<SampleBuffer> cameraFrames(int count) {
    const cv::Mat scene = testing::renderCardFrame(testing::renderCardFront()).bgr;
    std::vector<SampleBuffer> frames;
    for (int i = 0; i < count; ++i) {
        cv::Mat moved;
        const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, i % 7, 0, 1, i % 5);
        cv::warpAffine(scene, moved, shift, scene.size());
        SampleBuffer s;
        s.imageBuffer = bufferOf(moved);
        frames.push_back(s);
    }
    return frames;
}

// The owner's side only: handing a frame in returns at once (a frame that finds two still
// waiting for the encoder is dropped, which this loop, far faster than a camera, mostly sees).
void RecorderAppend(benchmark::State& state) {
    const auto file = std::filesystem::temp_directory_path() / "kyrel-bench-append.mp4";
    RecordVideo::setHEVCSupportedForTesting(false);
    auto frames = cameraFrames(30);
    RecordVideo recorder(file, true);
    recorder.startSession(frames[0]);
    std::int64_t n = 1;
    for (auto _ : state) {
        SampleBuffer s = frames[n % 30];
        s.presentationTimeStamp = MediaTime(n * 33333);
        ++n;
        recorder.startRecording(s);
    }
    recorder.stopRecording();
    RecordVideo::setHEVCSupportedForTesting(std::nullopt);
}
BENCHMARK(RecorderAppend)->Unit(benchmark::kMicrosecond);

void RecorderEncode(benchmark::State& state, VideoCodec codec) {
    const auto file = std::filesystem::temp_directory_path() / "kyrel-bench-encode.mp4";
    auto frames = cameraFrames(30);
    Mp4VideoWriterSettings settings;
    settings.file = file;
    settings.codec = codec;
    settings.averageBitRate = codec == VideoCodec::hevc ? 100000 : 400000;
    std::string error;
    auto writer = Mp4VideoWriter::open(settings, error);
    if (!writer) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::int64_t n = 1;
    for (auto _ : state) {
        writer->append(*frames[n % 30].imageBuffer, MediaTime(n * 33333), error);
        ++n;
    }
    writer->finish(error);
    std::filesystem::remove(file);
}
BENCHMARK_CAPTURE(RecorderEncode, h264, VideoCodec::h264)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RecorderEncode, hevc, VideoCodec::hevc)->Unit(benchmark::kMillisecond);

}  // namespace
