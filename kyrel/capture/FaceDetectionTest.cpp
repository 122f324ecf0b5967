/*
 * Checks FaceDetection with a recording detector and with the real dlib one. RecordingDetector
 * returns a scripted output and records the size of every frame it receives. run() collects the
 * results of a single call. The tests cover the mapping from outcome to result, the analysis
 * copy's size for many frame shapes, and real detections: a blank frame, a landscape webcam scene,
 * the same scene at 4K, a portrait frame and a photo of two faces.
 */
#include "kyrel/capture/FaceDetection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/capture/testsupport/CardFrames.h"

namespace kyrel {
namespace {

using platform::FaceDetectionOutput;
using platform::PixelBuffer;
using platform::SampleBuffer;

// Records what it was asked and answers as scripted.
class RecordingDetector : public platform::FaceLandmarkDetecting {
  public:
    // Records the size of each frame it is handed; the copy-size test expects these to be the
    // analysis copy's size, not the frame's.
    explicit RecordingDetector(FaceDetectionOutput answer) : answer_(std::move(answer)) {}
    FaceDetectionOutput detect(const PixelBuffer& frame) override {
        sizes.emplace_back(frame.width(), frame.height());
        return answer_;
    }
    std::vector<std::pair<int, int>> sizes;

  private:
    FaceDetectionOutput answer_;
};

struct Outcomes {
    std::vector<FaceDetectionResult> results;
};

// The completion captures `results` by reference. That holds only because every outcome arrives
// before detectFace() returns.
std::vector<FaceDetectionResult> run(const SampleBuffer& sample, std::shared_ptr<platform::FaceLandmarkDetecting> detector) {
    std::vector<FaceDetectionResult> results;
    FaceDetection detection([&](const FaceDetectionResult& r) { results.push_back(r); }, std::move(detector));
    detection.detectFace(sample, {});
    return results;  // every outcome arrives before detectFace() returns
}

// A blank buffer of the given size, as sample 0.
SampleBuffer frameSample(int width = 1080, int height = 1920) {
    return testing::sampleOf(*PixelBuffer::create(width, height), 0);
}

// The detector scripts two faces and the first one's box (x 0.1) must come back. An empty output
// must give 10701. The detector's own error text becomes the 10702 message unchanged. A sample
// with no image gives 10010 even though faces are scripted.
TEST(FaceDetection, EachCallCompletesExactlyOnceWithItsOutcome) {
    platform::FaceObservation first, second;
    first.boundingBox = {0.1, 0.2, 0.5, 0.4};
    second.boundingBox = {0.6, 0.6, 0.2, 0.2};
    FaceDetectionOutput twoFaces;
    twoFaces.faces = {first, second};
    FaceDetectionOutput broken;
    broken.error = "the model is missing";
    struct Case {
        const char* name;
        SampleBuffer sample;
        FaceDetectionOutput answer;
        std::optional<int> code;  // nullopt: success
        const char* message;
    };
    // Left default-constructed so that it carries no image buffer.
    SampleBuffer noImage;
    const Case cases[] = {
        {"two faces: the first", frameSample(), twoFaces, std::nullopt, ""},
        {"no face", frameSample(), {}, 10701, "faceObservation failed"},
        {"detector cannot run", frameSample(), broken, 10702, "the model is missing"},
        {"no image buffer", noImage, twoFaces, 10010, "Failed to obtain a CVPixelBuffer for the current output frame."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto detector = std::make_shared<RecordingDetector>(c.answer);
        const auto results = run(c.sample, detector);
        ASSERT_EQ(results.size(), 1u);
        if (!c.code) {
            ASSERT_TRUE(results[0].succeeded());
            EXPECT_EQ(results[0].observation->boundingBox.x, 0.1);
            continue;
        }
        ASSERT_TRUE(results[0].error);
        EXPECT_EQ(results[0].error->error_code, *c.code);
        EXPECT_EQ(results[0].error->error_message, std::string(c.message));
    }
}

// Each size is run twice, with an empty rect and with {10, 10, 0, 0}, and both runs must record
// the same copy, so the rect never narrows the analysis. Example: 1080 × 1920 gives 1080 × 320 /
// 1920 = 180, so 180 × 320.
TEST(FaceDetection, AnalysesACopyOfTheWholeFrameInItsOwnShapeWhateverTheRect) {
    struct Case {
        int width, height;
        std::pair<int, int> copy;
    };
    const Case cases[] = {
        {1080, 1920, {180, 320}}, {720, 1280, {180, 320}}, {720, 960, {240, 320}},
        {1280, 720, {320, 180}},  {3840, 2160, {320, 180}}, {240, 320, {240, 320}},
        {100, 50, {320, 160}},    {1000, 3, {320, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " × " + std::to_string(c.height));
        auto detector = std::make_shared<RecordingDetector>(FaceDetectionOutput{});
        FaceDetection detection([](const FaceDetectionResult&) {}, detector);
        detection.detectFace(frameSample(c.width, c.height), {});
        detection.detectFace(frameSample(c.width, c.height), {10, 10, 0, 0});
        EXPECT_EQ(detector->sizes, (std::vector<std::pair<int, int>>(2, c.copy)));
    }
}

// One test for the real detector: its model takes a while to load, once per process.
TEST(FaceDetection, RealDetectorFindsPortraitFacesAndNoneOnABlankFrame) {
    const std::filesystem::path faces = "/usr/share/doc/libdlib19.1/examples/faces";
    cv::Mat grey(1920, 1080, CV_8UC3, cv::Scalar(128, 128, 128));
    testing::LogCapture log;
    // A null detector selects the shared dlib one. A uniform grey portrait frame must give 10701
    // and the log line.
    const auto blank = run(testing::sampleOf(testing::bufferOf(grey), 0), nullptr);
    ASSERT_EQ(blank.size(), 1u);
    ASSERT_TRUE(blank[0].error);
    EXPECT_EQ(blank[0].error->error_code, 10701);
    EXPECT_TRUE(log.contains("faceObservation failed"));

    // A webcam's 1280 × 720 frame showing the close-up portrait right of the centre, the face
    // about 350 pixels high: found, with a box that is square in pixels (as dlib's boxes are)
    // and lies where the face is.
    const char* root = std::getenv("KYREL_SOURCE_DIR");
    // The fixture is read from KYREL_SOURCE_DIR when it is set, otherwise relative to the working
    // directory.
    const cv::Mat closeUp = cv::imread(std::string(root ? root : ".") + "/sandbox/fixtures/astronaut_face_close.jpg");
    ASSERT_FALSE(closeUp.empty());
    cv::Mat wide(720, 1280, CV_8UC3, cv::Scalar(128, 128, 128));
    cv::Mat shown;
    cv::resize(closeUp, shown, cv::Size(540, 720));  // the face: 349 px high, centred at (280, 359)
    // The 540 × 720 picture is placed at x 600 in the 1280 × 720 frame, so the face centre is
    // expected near 600 + 280 = 880.
    shown.copyTo(wide(cv::Rect(600, 0, 540, 720)));
    const auto landscape = run(testing::sampleOf(testing::bufferOf(wide), 0), nullptr);
    ASSERT_EQ(landscape.size(), 1u);
    ASSERT_TRUE(landscape[0].succeeded()) << landscape[0].error->error_message.value_or("");
    const auto box = landscape[0].observation->boundingBox;
    // A box that is square in pixels satisfies width × 1280 ≈ height × 720.
    EXPECT_NEAR(box.width * 1280 / (box.height * 720), 1.0, 0.1);
    EXPECT_NEAR(box.height * 720, 349, 50);
    EXPECT_NEAR((box.x + box.width / 2) * 1280, 600 + 280, 40);
    // Normalised y counts from the bottom, so 1 − y − height / 2 converts it to the centre's
    // distance from the top.
    EXPECT_NEAR((1 - box.y - box.height / 2) * 720, 359, 40);
    // The same scene from a 4K camera (its analysis copy twelve times smaller): the same box.
    cv::Mat uhd;
    // A 3840 × 2160 frame also gives a 320 × 180 copy, so the box must match the 1280 × 720 one to
    // within 0.02 (0.03 for the height).
    cv::resize(wide, uhd, cv::Size(3840, 2160), 0, 0, cv::INTER_LINEAR);
    const auto large = run(testing::sampleOf(testing::bufferOf(uhd), 0), nullptr);
    ASSERT_EQ(large.size(), 1u);
    ASSERT_TRUE(large[0].succeeded()) << large[0].error->error_message.value_or("");
    const auto largeBox = large[0].observation->boundingBox;
    EXPECT_NEAR(largeBox.x, box.x, 0.02);
    EXPECT_NEAR(largeBox.y, box.y, 0.02);
    EXPECT_NEAR(largeBox.width, box.width, 0.02);
    EXPECT_NEAR(largeBox.height, box.height, 0.03);

    // Only the remaining checks need the installed example faces; the ones above have already run.
    if (!std::filesystem::exists(faces)) GTEST_SKIP() << "dlib's example faces are not installed";
    // A portrait across the width of a 1080 × 1920 frame, as a front camera sees a face in the
    // oval: found on the 180 × 320 copy.
    const cv::Mat photo = cv::imread((faces / "Tom_Cruise_avp_2014_4.jpg").string());
    ASSERT_FALSE(photo.empty());
    cv::Mat frame(1920, 1080, CV_8UC3, cv::Scalar(40, 40, 40));
    cv::Mat scaled;
    // The photo is scaled to the frame's full 1080-pixel width, keeping its shape, and centred
    // vertically on a dark frame.
    cv::resize(photo, scaled, cv::Size(1080, photo.rows * 1080 / photo.cols));
    scaled.copyTo(frame(cv::Rect(0, (1920 - scaled.rows) / 2, scaled.cols, scaled.rows)));
    const auto results = run(testing::sampleOf(testing::bufferOf(frame), 0), nullptr);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].succeeded()) << results[0].error->error_message.value_or("");
    EXPECT_EQ(results[0].observation->allPoints.size(), 76u);
    EXPECT_EQ(results[0].observation->yaw, 0.0);
    EXPECT_GT(results[0].observation->boundingBox.width, 0.3) << "the face fills much of the frame's width";

    // Two people facing the camera: frontal in yaw and roll, and in the "straight" band of the
    // head-pose roles (left edge 75, right edge 59, nose root 46): −0.004 < d ≤ 0.10296.
    const cv::Mat pair = cv::imread((faces / "2008_001009.jpg").string());
    ASSERT_FALSE(pair.empty());
    // Calls the shared detector directly on the full-resolution photo, without FaceDetection's
    // copy.
    const auto found = platform::DlibFaceLandmarkDetector::shared()->detect(testing::bufferOf(pair));
    ASSERT_EQ(found.faces.size(), 2u);
    for (const auto& face : found.faces) {
        EXPECT_EQ(face.yaw, 0.0);
        EXPECT_EQ(face.roll, 0.0);
        const auto& p = face.allPoints;
        // d is point 46's y minus the mean y of points 59 and 75; it must lie in the band given
        // above.
        const double d = p[46].y - (p[59].y + p[75].y) / 2;
        EXPECT_GT(d, -0.004);
        EXPECT_LE(d, 0.10296);
    }
}

}  // namespace
}  // namespace kyrel
