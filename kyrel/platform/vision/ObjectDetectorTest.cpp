/*
 * Writes a small ONNX model whose five scores are the frame's channel means and the two
 * thresholds. It then checks that scores, boxes and ordering come back as the model gives them,
 * that an empty frame is reported, and that out-of-range scores are clamped.
 */
#include "kyrel/platform/vision/ObjectDetector.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "kyrel/platform/camera/PixelBufferCv.h"
#include "kyrel/platform/testsupport/DetectorModel.h"
#include "kyrel/platform/testsupport/TempFolder.h"

namespace kyrel::platform {
namespace {

// A frame of one colour: the model's red, green and blue scores are its channel means.
PixelBuffer plainFrame(int width, int height, int red, int green, int blue) {
    // The Scalar is in BGR order so that the named red, green and blue land in the matching
    // channels.
    return *pixelBufferFromMat(cv::Mat(height, width, CV_8UC3, cv::Scalar(blue, green, red)));
}

TEST(ObjectDetectionModel, ARealModelFileGivesItsScoresAndBoxesMostConfidentFirst) {
    testing::TempFolder folder;
    const auto file = folder / "detector.onnx";
    std::string error;
    ASSERT_TRUE(testing::writeChannelMeanDetector(file, error)) << error;

    struct Case {
        const char* name;
        ObjectDetectionModel::Options options;
        PixelBuffer frame;
        std::vector<float> scores;  // red, green, blue, iouThreshold, confidenceThreshold, sorted
    };
    ObjectDetectionModel::Options small;
    small.inputWidth = 64;
    small.inputHeight = 48;
    small.iouThreshold = 0.6;
    small.confidenceThreshold = 0.1;
    // In the first case the means are 204/255 = 0.8, 102/255 = 0.4 and 51/255 = 0.2. Adding the
    // default thresholds 0.45 and 0.25 and sorting gives the listed scores. In the second case 26,
    // 230 and 128 give about 0.1, 0.9 and 0.5, alongside 0.6 and 0.1.
    const Case cases[] = {
        {"defaults, a portrait frame", {}, plainFrame(720, 1280, 204, 102, 51), {0.8f, 0.45f, 0.4f, 0.25f, 0.2f}},
        {"own thresholds and input size, a landscape frame", small, plainFrame(1280, 720, 26, 230, 128),
         {0.9f, 0.6f, 0.5f, 0.1f, 0.1f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = ObjectDetectionModel::load(file.string(), c.options, error);
        ASSERT_TRUE(model) << error;
        const auto out = model->detect(c.frame);
        ASSERT_FALSE(out.error) << *out.error;
        ASSERT_EQ(out.observations.size(), c.scores.size());
        for (std::size_t i = 0; i < c.scores.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& o = out.observations[i];
            EXPECT_NEAR(o.confidence, c.scores[i], 0.01);
            // Centre and size as the model gives them, turned into a lower-left origin.
            const auto box = testing::channelMeanDetectorBox(o.confidence);
            EXPECT_NEAR(o.boundingBox.x, box.x - box.width / 2, 1e-4);
            EXPECT_NEAR(o.boundingBox.y, 1 - (box.y + box.height / 2), 1e-4);
            EXPECT_NEAR(o.boundingBox.width, box.width, 1e-4);
            EXPECT_NEAR(o.boundingBox.height, box.height, 1e-4);
        }
    }

    auto model = ObjectDetectionModel::load(file.string(), error);
    ASSERT_TRUE(model);
    // An empty buffer fails toBgr before the network runs.
    EXPECT_EQ(model->detect(PixelBuffer()).error, "the frame has no pixels");
    // Scores stay within 0…1 whatever the model gives.
    ObjectDetectionModel::Options wild;
    // The model echoes these thresholds as scores 3 and −2, which clamp to 1 and 0.
    wild.iouThreshold = 3;
    wild.confidenceThreshold = -2;
    model = ObjectDetectionModel::load(file.string(), wild, error);
    ASSERT_TRUE(model);
    const auto out = model->detect(plainFrame(64, 64, 0, 0, 0));
    // There are five rows: three channels and two thresholds. On a black frame the channel rows
    // give 0.
    ASSERT_EQ(out.observations.size(), 5u);
    EXPECT_EQ(out.observations.front().confidence, 1.0f);
    EXPECT_EQ(out.observations.back().confidence, 0.0f);
}

}  // namespace
}  // namespace kyrel::platform
