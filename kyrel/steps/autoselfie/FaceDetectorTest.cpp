#include "kyrel/steps/autoselfie/FaceDetector.h"

#include <gtest/gtest.h>

#include <string>

#include "kyrel/steps/testsupport/FaceFrames.h"

namespace kyrel {
namespace {

using namespace platform;

// A phone-shaped frame, a taller one, a 4:3 one and a webcam's landscape frame: the same face,
// as many pixels high in each, must get the same eyes-open verdict through dlib. The face is
// found on the analysis copy, where it is under a hundred pixels tall and an eye a pixel or two;
// the verdict holds only because the landmarks are placed on the frame itself. The narrow eyes
// (the photo flattened) and the squinting ones sit near the verdict's threshold, where the
// copy's pixels decided it: the squinting face was judged closed at 720 × 1280 only.
TEST(FaceDetector, RealEyesGetTheSameVerdictOnTallAndWideFrames) {
    struct Face {
        const char* name;
        const char* fixture;
        bool mirrored = false;
        double flatten = 1;
        double squint = 1;
        double height = 375;
        bool open = true;
    };
    const Face faces[] = {
        {.name = "open", .fixture = "astronaut_face_close.jpg"},
        {.name = "open, mirrored", .fixture = "astronaut_face_close.jpg", .mirrored = true},
        {.name = "narrow open eyes", .fixture = "astronaut_face_close.jpg", .flatten = 0.8},
        {.name = "squinting", .fixture = "astronaut_face_close.jpg", .squint = 0.58, .height = 300},
        {.name = "closed", .fixture = "astronaut_face_eyes_closed.jpg", .open = false},
    };
    const std::pair<int, int> shapes[] = {{720, 960}, {720, 1280}, {1080, 1920}, {1280, 720}};
    FaceDetector detector;
    for (const auto& face : faces) {
        for (const auto& [width, height] : shapes) {
            SCOPED_TRACE(std::string(face.name) + " at " + std::to_string(width) + " × " +
                         std::to_string(height));
            const SampleBuffer frame = testing::faceFrame(face.fixture, width, height, face.mirrored,
                                                          face.height, face.flatten, face.squint);
            ASSERT_TRUE(frame.imageBuffer) << "fixture missing";
            const auto photo = detector.checkFace(frame);
            EXPECT_EQ(photo.has_value(), face.open);
            if (photo) {
                EXPECT_EQ(photo->width(), width);
            }
        }
    }
}

}  // namespace
}  // namespace kyrel
