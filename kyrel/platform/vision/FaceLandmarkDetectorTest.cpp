#include "kyrel/platform/vision/FaceLandmarkDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <utility>
#include <vector>

#include "kyrel/platform/camera/PixelBufferCv.h"

namespace kyrel::platform {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180;

// A generic face in dlib's 68-point order, camera axes (x right, y down, z away), nose tip at 0.
std::vector<cv::Point3d> genericFace() {
    std::vector<cv::Point3d> p(68);
    for (int k = 0; k <= 16; ++k) {  // jaw, from the image-left ear (at eye level) round the chin
        const double phi = kPi * k / 16;
        p[k] = {-420 * std::cos(phi), -170 + 500 * std::sin(phi), 300 - 235 * std::sin(phi)};
    }
    for (int k = 0; k < 5; ++k) {  // brows
        p[17 + k] = {-350.0 + 60 * k, -250, 130};
        p[22 + k] = {110.0 + 60 * k, -250, 130};
    }
    p[27] = {0, -190, 120};  // nose root, a little above the eye corners
    p[28] = {0, -130, 80};
    p[29] = {0, -65, 40};
    p[30] = {0, 0, 0};  // nose tip
    for (int k = 0; k < 5; ++k) p[31 + k] = {-80 + 40.0 * k, 40, 80};
    auto eye = [&](int first, double outerX, double innerX) {  // corners at 0 and 3 of the ring
        const double cx = (outerX + innerX) / 2, rx = std::abs(outerX - innerX) / 2;
        for (int k = 0; k < 6; ++k) {
            const double a = kPi * k / 3;
            p[first + k] = {cx + (outerX < innerX ? -1 : 1) * rx * std::cos(a), -170 - 25 * std::sin(a), 135};
        }
    };
    eye(36, -225, -95);
    eye(42, 95, 225);
    for (int k = 0; k < 12; ++k) {  // mouth, outer then inner ring
        const double a = 2 * kPi * k / 12;
        p[48 + k] = {-150 * std::cos(a), 150 - 40 * std::sin(a), 125};
    }
    for (int k = 0; k < 8; ++k) {
        const double a = 2 * kPi * k / 8;
        p[60 + k] = {-100 * std::cos(a), 150 - 15 * std::sin(a), 125};
    }
    return p;
}

// The face turned by `yaw` (to the person's own left when positive) and `roll`, 1.6 m in front of
// a camera whose focal length is the image width, projected into pixels.
std::vector<ImagePoint> projected(double yaw, double roll, int width, int height) {
    const cv::Matx33d turn(std::cos(-yaw), 0, std::sin(-yaw), 0, 1, 0, -std::sin(-yaw), 0, std::cos(-yaw));
    const cv::Matx33d tilt(std::cos(roll), -std::sin(roll), 0, std::sin(roll), std::cos(roll), 0, 0, 0, 1);
    std::vector<ImagePoint> out;
    for (const auto& q : genericFace()) {
        const cv::Vec3d r = tilt * (turn * cv::Vec3d(q.x, q.y, q.z)) + cv::Vec3d(0, 0, 1600);
        out.push_back({width / 2.0 + width * r[0] / r[2], height / 2.0 + width * r[1] / r[2]});
    }
    return out;
}

FaceObservation observe(const std::vector<ImagePoint>& points, int width, int height) {
    double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
    for (const auto& p : points) {
        left = std::min(left, p.x), right = std::max(right, p.x);
        top = std::min(top, p.y), bottom = std::max(bottom, p.y);
    }
    return makeFaceObservation(points, left, top, right - left, bottom - top, width, height);
}

TEST(FaceLandmarkDetector, HeadPoseFromProjectedLandmarksWithinFiveDegrees) {
    struct Case {
        double yaw, roll;
    };
    const Case cases[] = {{0, 0}, {10, 0}, {-20, 0}, {30, 0}, {-35, 10}, {0, 15}, {0, -25}, {15, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "yaw " << c.yaw << " roll " << c.roll);
        const auto pose = estimateHeadPose(projected(c.yaw * kDegree, c.roll * kDegree, 1080, 1920), 1080, 1920);
        ASSERT_TRUE(pose);
        EXPECT_NEAR(pose->yaw / kDegree, c.yaw, 5);
        EXPECT_NEAR(pose->roll / kDegree, c.roll, 5);
    }
}

TEST(FaceLandmarkDetector, ObservationStepsAnglesByQuarterTurnsAndFillsTheRoleSlots) {
    const FaceObservation frontal = observe(projected(0, 0, 240, 320), 240, 320);
    ASSERT_EQ(frontal.allPoints.size(), 76u);
    EXPECT_EQ(frontal.yaw, 0.0);
    EXPECT_EQ(frontal.roll, 0.0);
    // The roles a head-pose classifier reads: left face edge, right face edge, nose root, at both
    // index sets. A frontal face lies in the "straight" band −0.004 < d ≤ 0.10296.
    const auto& p = frontal.allPoints;
    for (auto [left, right, nose] : {std::array<int, 3>{75, 59, 46}, std::array<int, 3>{40, 50, 60}}) {
        const double d = p[nose].y - (p[right].y + p[left].y) / 2;
        EXPECT_GT(d, -0.004);
        EXPECT_LE(d, 0.10296);
        EXPECT_LT(p[left].x, p[nose].x);
        EXPECT_GT(p[right].x, p[nose].x);
    }
    for (const auto& point : p) {
        EXPECT_GE(point.x, -0.01);
        EXPECT_LE(point.x, 1.01);
    }
    // Turned faces read in quarter turns: 10° is still 0, 30° is π/4 to the person's left.
    EXPECT_EQ(observe(projected(10 * kDegree, 0, 240, 320), 240, 320).yaw, 0.0);
    EXPECT_NEAR(*observe(projected(30 * kDegree, 0, 240, 320), 240, 320).yaw, kPi / 4, 1e-12);
    EXPECT_NEAR(*observe(projected(-30 * kDegree, 0, 240, 320), 240, 320).yaw, -kPi / 4, 1e-12);
    EXPECT_NEAR(*observe(projected(0, 30 * kDegree, 240, 320), 240, 320).roll, kPi / 4, 1e-12);
}

TEST(FaceLandmarkDetector, BadLandmarksGiveNoPose) {
    EXPECT_FALSE(estimateHeadPose({}, 240, 320));
    EXPECT_FALSE(estimateHeadPose(std::vector<ImagePoint>(68), 240, 320)) << "all points on one spot";
    EXPECT_FALSE(estimateHeadPose(projected(0, 0, 240, 320), 0, 320));
    const FaceObservation none = makeFaceObservation({}, 0, 0, 10, 10, 240, 320);
    EXPECT_TRUE(none.allPoints.empty());
    EXPECT_FALSE(none.yaw);
}

// The aspect ratio of the eye whose six points start at `first` (36 or 42).
double eyeRatio(const std::vector<ImagePoint>& points, int first) {
    std::array<ImagePoint, 6> eye;
    std::copy(points.begin() + first, points.begin() + first + 6, eye.begin());
    return eyeAspectRatio(eye);
}

// The frontal face with its image-left eye (points 36–41) and right eye opened to the given
// aspect ratios: each ring's points moved toward or away from the line between its corners,
// which lie level on a frontal face.
std::vector<ImagePoint> withEyes(double left, double right) {
    std::vector<ImagePoint> points = projected(0, 0, 720, 960);
    for (auto [first, ratio] : {std::pair{36, left}, std::pair{42, right}}) {
        const double line = points[first].y, stretch = ratio / eyeRatio(points, first);
        for (int k = first; k < first + 6; ++k) points[k].y = line + (points[k].y - line) * stretch;
    }
    return points;
}

// The points are placed a second time when the less open eye reads near the open-eye threshold,
// whatever the other eye reads: the verdict needs both eyes open, so the less open one decides
// it. A clearly open eye beside a doubtful one (a closed eye that the copy's box made read 0.14,
// against dlib's 0.107) must not spare it, and a clearly closed one settles the verdict. The
// points are built, not placed on a photo: dlib keeps a face's two eyes alike, and with one eye
// of the close-up photo shut it read that eye 0.22–0.29 beside the open one's 0.26–0.30.
TEST(FaceLandmarkDetector, EyesArePlacedAgainWhenTheLessOpenEyeReadsNearTheThreshold) {
    struct Case {
        const char* name;
        double left, right;
        bool uncertain;
    };
    const Case cases[] = {
        {"both near the threshold", 0.18, 0.23, true},
        {"the left near, the right clearly open", 0.24, 0.34, true},
        {"the left clearly open, the right a closed eye read a little open", 0.34, 0.14, true},
        {"both clearly open", 0.30, 0.34, false},
        {"both clearly closed", 0.05, 0.08, false},
        {"the left clearly closed, the right near", 0.05, 0.22, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto points = withEyes(c.left, c.right);
        ASSERT_NEAR(eyeRatio(points, 36), c.left, 1e-9);
        ASSERT_NEAR(eyeRatio(points, 42), c.right, 1e-9);
        EXPECT_EQ(eyeVerdictUncertain(points), c.uncertain);
    }
}

// The landmarks in a box are placed on the frame's colour pixels read as grey one by one: in
// each of the three byte orders they are exactly the points placed on the frame turned grey by
// OpenCV first (the same picture with every channel set to its grey), pixel for pixel.
TEST(FaceLandmarkDetector, PointsInABoxReadTheColourFrameAsOpenCvsGrey) {
    const char* root = std::getenv("KYREL_SOURCE_DIR");
    const cv::Mat photo = cv::imread(std::string(root ? root : ".") + "/sandbox/fixtures/astronaut_face_close.jpg");
    ASSERT_FALSE(photo.empty());
    cv::Mat bgra, grey, greyBgra;
    cv::cvtColor(photo, bgra, cv::COLOR_BGR2BGRA);
    cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
    cv::cvtColor(grey, greyBgra, cv::COLOR_GRAY2BGRA);
    const NormalizedRect box{0.2, 0.25, 0.6, 0.5};  // about where the face is
    const auto dlib = DlibFaceLandmarkDetector::shared();
    const FaceDetectionOutput expected = dlib->landmarksInBox(*pixelBufferFromMat(greyBgra), box);
    ASSERT_EQ(expected.faces.size(), 1u) << expected.error.value_or("");
    struct Order {
        const char* name;
        std::uint32_t format;
        int bytes[4];  // the BGRA channel each byte takes
    };
    const Order orders[] = {{"BGRA", PixelFormat::k32BGRA, {0, 1, 2, 3}},
                            {"RGBA", PixelFormat::k32RGBA, {2, 1, 0, 3}},
                            {"ARGB", PixelFormat::k32ARGB, {3, 2, 1, 0}}};
    for (const auto& order : orders) {
        SCOPED_TRACE(order.name);
        auto frame = PixelBuffer::create(bgra.cols, bgra.rows, order.format);
        ASSERT_TRUE(frame);
        std::uint8_t* out = frame->lockForWriting();
        for (int y = 0; y < bgra.rows; ++y)
            for (int x = 0; x < bgra.cols; ++x)
                for (int b = 0; b < 4; ++b)
                    out[y * frame->bytesPerRow() + x * 4 + b] = bgra.at<cv::Vec4b>(y, x)[order.bytes[b]];
        const FaceDetectionOutput placed = dlib->landmarksInBox(*frame, box);
        ASSERT_EQ(placed.faces.size(), 1u);
        ASSERT_EQ(placed.faces[0].allPoints.size(), expected.faces[0].allPoints.size());
        for (std::size_t i = 0; i < placed.faces[0].allPoints.size(); ++i) {
            EXPECT_EQ(placed.faces[0].allPoints[i].x, expected.faces[0].allPoints[i].x) << i;
            EXPECT_EQ(placed.faces[0].allPoints[i].y, expected.faces[0].allPoints[i].y) << i;
        }
    }
}

}  // namespace
}  // namespace kyrel::platform
