// The bio-login body from one 720 × 1280 capture: mirror drawn into the pixels, JPEG at quality
// 1.0, standard Base64, the JSON request; against OpenCV's JPEG encoding of the mirrored pixels
// alone, made ready beforehand. The two alternate in one loop on the thread's CPU clock with
// OpenCV on that one thread (bench/PathAndAnchor.h): the work around the encode should add
// little to it (goal: "ratio" at most 1.4).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <random>

#include "bench/PathAndAnchor.h"
#include "kyrel/base/Base64.h"
#include "kyrel/base/Json.h"
#include "kyrel/model/BioLoginModel.h"
#include "kyrel/platform/media/Image.h"
#include "kyrel/platform/media/ImageCv.h"
#include "kyrel/steps/biologin/BioLogin.h"

namespace {

// A photo-like frame: smooth shading with fine noise, so the JPEG is as large as a camera's.
const kyrel::platform::Image& capture() {
    static const auto* image = [] {
        constexpr int w = 720, h = 1280;
        kyrel::Bytes pixels(static_cast<std::size_t>(w) * h * 4);
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> noise(-12, 12);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                auto* p = &pixels[(static_cast<std::size_t>(y) * w + x) * 4];
                p[0] = static_cast<std::uint8_t>(std::clamp(x * 255 / w + noise(rng), 0, 255));
                p[1] = static_cast<std::uint8_t>(std::clamp(y * 255 / h + noise(rng), 0, 255));
                p[2] = static_cast<std::uint8_t>(std::clamp(128 + noise(rng), 0, 255));
                p[3] = 255;
            }
        return new kyrel::platform::Image(kyrel::platform::Image::fromRGBA(w, h, std::move(pixels)));
    }();
    return *image;
}

void BioLoginBodyAgainstJpegEncode(benchmark::State& state) {
    cv::setNumThreads(0);
    // The anchor's input: the capture mirrored and in OpenCV's channel order, as the encoder takes it.
    cv::Mat mirrored, bgr;
    cv::flip(kyrel::platform::toMat(capture()), mirrored, 1);
    cv::cvtColor(mirrored, bgr, cv::COLOR_RGBA2BGR);
    std::size_t bytes = 0;
    kyrel::bench::timePathAndAnchor(
        state,
        [&] {
            kyrel::BioLoginModel request;
            request.id = "customer";
            request.source = 1;
            request.comparison_adapter = 2;
            request.attempt_id = "attempt";
            request.deviceData =
                kyrel::DeviceInfoModel{"id", "iOS", "6.1", "Apple", "x86_64", "", "3.4.7", false, {}};
            request.data = std::vector<kyrel::BioData>{{0, kyrel::mirroredJpegBase64(capture())}};
            auto body = kyrel::encodeBioLoginBody(request);
            bytes = body.ok() ? body->size() : 0;
            benchmark::DoNotOptimize(body);
        },
        [&] {
            std::vector<std::uint8_t> jpeg;
            cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, 100});
            benchmark::DoNotOptimize(jpeg.data());
        });
    state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BioLoginBodyAgainstJpegEncode)->Unit(benchmark::kMillisecond);

}  // namespace
// The two steps after the encode, apart: Base64 of the JPEG, and writing the JSON body around it.
namespace {

const std::string& jpegText() {
    static const auto* text = new std::string(kyrel::base64Encode(*capture().jpegData(1.0)));
    return *text;
}

void Base64OfTheJpeg(benchmark::State& state) {
    const auto jpeg = *capture().jpegData(1.0);
    for (auto _ : state) benchmark::DoNotOptimize(kyrel::base64Encode(jpeg));
}
BENCHMARK(Base64OfTheJpeg)->Unit(benchmark::kMillisecond);

void JsonAroundTheImage(benchmark::State& state) {
    kyrel::BioLoginModel request;
    request.attempt_id = "attempt";
    request.data = std::vector<kyrel::BioData>{{0, jpegText()}};
    for (auto _ : state) benchmark::DoNotOptimize(kyrel::encodeBioLoginBody(request));
}
BENCHMARK(JsonAroundTheImage)->Unit(benchmark::kMillisecond);

}  // namespace
