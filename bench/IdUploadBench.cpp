// Building the ID capture upload of two captured sides (redrawn upright, JPEG at quality 1.0,
// Base64, the request with its device record), against the bare work it cannot avoid: OpenCV's
// JPEG encoding and OpenSSL's Base64 of the same two images, the two alternating in one loop on
// the thread's CPU clock with OpenCV on that one thread (bench/PathAndAnchor.h). Goal: "ratio"
// at most 1.3. No session is started, so the service refuses the built request at once (no
// server address) and nothing is sent.

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <opencv2/imgcodecs.hpp>

#include "bench/PathAndAnchor.h"
#include "kyrel/capture/IDCapture.h"
#include "kyrel/core/CustomerUtility.h"
#include "kyrel/core/UploadRecords.h"
#include "kyrel/platform/media/ImageCv.h"
#include "sandbox/fixtures/CardScene.h"

namespace {

using namespace kyrel;

const cv::Mat& cardFront() {
    static const cv::Mat card = testing::renderCardFront();
    return card;
}
const cv::Mat& cardBack() {
    static const cv::Mat card = testing::renderCardBack();
    return card;
}

void encodeAndBase64(const cv::Mat& side) {
    std::vector<std::uint8_t> jpeg;
    cv::imencode(".jpg", side, jpeg, {cv::IMWRITE_JPEG_QUALITY, 100});
    std::string text(4 * ((jpeg.size() + 2) / 3) + 1, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), jpeg.data(), static_cast<int>(jpeg.size()));
    benchmark::DoNotOptimize(text.data());
}

void StepUploadAgainstEncodeAndBase64(benchmark::State& state) {
    cv::setNumThreads(0);
    auto& id = IDCapture::sharedInstance();
    id.resetForTesting();
    CustomerResponseModel customer;
    customer.id = "profile-1";
    CustomerUtility::shared().setCustomerInfo(customer);
    id.setType("XXX_ID_0");
    const platform::Image front = platform::fromMat(cardFront());
    const platform::Image back = platform::fromMat(cardBack());
    kyrel::bench::timePathAndAnchor(
        state,
        [&] {
            id.sideCaptured(0, front, true);
            id.sideCaptured(1, back, true);
            bool called = false;
            id.upload(std::nullopt, [&called](std::optional<bool>) { called = true; });
            if (!called) state.SkipWithError("upload did not complete");
        },
        [&] {
            encodeAndBase64(cardFront());
            encodeAndBase64(cardBack());
        });
}
BENCHMARK(StepUploadAgainstEncodeAndBase64)->Unit(benchmark::kMillisecond);

}  // namespace


namespace {
void DeviceRecord(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kyrel::currentDeviceInfo());
}
BENCHMARK(DeviceRecord)->Unit(benchmark::kMicrosecond);
void SideJpeg(benchmark::State& state) {
    cv::setNumThreads(0);
    const kyrel::platform::Image front = kyrel::platform::fromMat(cardFront());
    for (auto _ : state) benchmark::DoNotOptimize(front.jpegData(1.0));
}
BENCHMARK(SideJpeg)->Unit(benchmark::kMillisecond);
}  // namespace
