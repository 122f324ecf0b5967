/*
 * Tests Image: argument checks and the size in points, exact PNG and lossy JPEG round trips, and
 * upright() for all eight orientations against a per-case formula for where each shown pixel comes
 * from. They also cover applying the EXIF orientation on decode, grey and 16-bit PNGs, refusal of
 * malformed or oversized input, and the OpenCV bridge. pattern() makes every pixel distinct so
 * that a wrong mapping shows up, and flat() gives one colour that survives JPEG compression
 * closely.
 */
#include "kyrel/platform/media/Image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>
#include <vector>

#include "kyrel/platform/media/ImageCv.h"

namespace kyrel::platform {
namespace {

// Every pixel different: (x, y) holds r = 10x, g = 10y, b = 7, a = 200 + x + y.
Image pattern(int w, int h, ImageOrientation orientation = ImageOrientation::up) {
    Bytes pixels;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Example: pixel (2, 1) is {20, 10, 7, 203}, the value the bridge test reads back. The
            // uint8 casts wrap, so the values stay distinct only for small sizes like the ones
            // used here.
            pixels.insert(pixels.end(), {static_cast<std::uint8_t>(10 * x), static_cast<std::uint8_t>(10 * y),
                                         7, static_cast<std::uint8_t>(200 + x + y)});
        }
    }
    return Image::fromRGBA(w, h, std::move(pixels), orientation);
}

Image flat(int w, int h, std::array<std::uint8_t, 4> rgba) {
    Bytes pixels;
    // A single colour, so the lossy JPEG tests can compare any pixel against it within a small
    // tolerance.
    for (int i = 0; i < w * h; ++i) pixels.insert(pixels.end(), rgba.begin(), rgba.end());
    return Image::fromRGBA(w, h, std::move(pixels));
}

TEST(Image, FromRGBAChecksItsArguments) {
    // 15 bytes is one short of 2 × 2 × 4 = 16.
    EXPECT_THROW(Image::fromRGBA(2, 2, Bytes(15)), std::invalid_argument);
    EXPECT_THROW(Image::fromRGBA(-1, 2, Bytes{}), std::invalid_argument);
    EXPECT_THROW(Image::fromRGBA(1, 1, Bytes(4), ImageOrientation::up, 0), std::invalid_argument);
    EXPECT_THROW(Image::fromRGBA(1, 1, Bytes(4), ImageOrientation::up, std::nan("")), std::invalid_argument);
    // 24 bytes, each set to 9, exactly fills 3 × 2 pixels.
    Image image = Image::fromRGBA(3, 2, Bytes(24, 9), ImageOrientation::right, 2);
    EXPECT_EQ(image.width(), 3);
    EXPECT_EQ(image.height(), 2);
    EXPECT_EQ(image.bytesPerRow(), 12u);
    // At scale 2, width 3 becomes 1.5 and height 2 becomes 1, and right then swaps them.
    EXPECT_EQ(image.size(), (ImageSize{1, 1.5}));  // sideways: swapped, in points
    EXPECT_EQ(image.withOrientation(ImageOrientation::down).size(), (ImageSize{1.5, 1}));
    EXPECT_TRUE(Image().empty());
    EXPECT_TRUE(Image().data().empty());
}

TEST(Image, PngRoundTripIsExactWithAlpha) {
    Image image = pattern(5, 3);
    // PNG is lossless and keeps alpha, so the decoded bytes must match exactly.
    auto png = image.pngData();
    ASSERT_TRUE(png);
    auto back = Image::decode(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width(), 5);
    EXPECT_EQ(back->height(), 3);
    EXPECT_EQ(back->orientation(), ImageOrientation::up);
    EXPECT_EQ(back->data(), image.data());
}

TEST(Image, JpegRoundTripKeepsSizeAndColour) {
    Image image = flat(32, 16, {200, 40, 90, 255});
    auto high = image.jpegData(0.9);
    // Even quality 0 has to produce output, since the quality is clamped rather than refused.
    auto low = image.jpegData(0.0);
    ASSERT_TRUE(high && low);
    EXPECT_EQ((*high)[0], 0xFF);
    EXPECT_EQ((*high)[1], 0xD8);
    auto back = Image::decode(*high);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width(), 32);
    EXPECT_EQ(back->height(), 16);
    auto p = back->pixel(10, 10);
    // JPEG is lossy, so each channel may drift by 4. Alpha comes back as exactly 255, because the
    // decoder adds an opaque alpha to the three colour channels.
    EXPECT_NEAR(p[0], 200, 4);
    EXPECT_NEAR(p[1], 40, 4);
    EXPECT_NEAR(p[2], 90, 4);
    EXPECT_EQ(p[3], 255);
    EXPECT_FALSE(image.jpegData(std::nan("")));
    EXPECT_FALSE(Image().jpegData(1));
    EXPECT_FALSE(Image().pngData());
}

// Where the shown pixel (X, Y) comes from in the stored w x h pixels.
struct OrientationCase {
    ImageOrientation orientation;
    bool sideways;
    // Maps a pixel (X, Y) of the upright image to the (x, y) it must come from in the stored w × h
    // pixels.
    std::function<std::pair<int, int>(int X, int Y, int w, int h)> source;
};

TEST(Image, UprightTurnsThePixelsAsTheOrientationSays) {
    const std::vector<OrientationCase> cases = {
        {ImageOrientation::up, false,
         [](int X, int Y, int, int) {
             return std::pair{X, Y};
         }},
        {ImageOrientation::down, false,
         [](int X, int Y, int w, int h) {
             return std::pair{w - 1 - X, h - 1 - Y};
         }},
        {ImageOrientation::right, true,
         [](int X, int Y, int, int h) {
             // Example with w = 3, h = 2: shown (0, 0) comes from stored (0, 1). A clockwise turn
             // brings the bottom-left pixel to the top left.
             return std::pair{Y, h - 1 - X};
         }},
        {ImageOrientation::left, true,
         [](int X, int Y, int w, int) {
             return std::pair{w - 1 - Y, X};
         }},
        {ImageOrientation::upMirrored, false,
         [](int X, int Y, int w, int) {
             return std::pair{w - 1 - X, Y};
         }},
        {ImageOrientation::downMirrored, false,
         [](int X, int Y, int, int h) {
             return std::pair{X, h - 1 - Y};
         }},
        {ImageOrientation::leftMirrored, true,
         [](int X, int Y, int, int) {
             return std::pair{Y, X};
         }},
        {ImageOrientation::rightMirrored, true,
         [](int X, int Y, int w, int h) {
             return std::pair{w - 1 - Y, h - 1 - X};
         }},
    };
    const int w = 3, h = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.orientation));
        Image stored = pattern(w, h, c.orientation);
        Image up = stored.upright();
        EXPECT_EQ(up.orientation(), ImageOrientation::up);
        // The sideways orientations swap the dimensions: 3 × 2 stored becomes 2 × 3 upright.
        ASSERT_EQ(up.width(), c.sideways ? h : w);
        ASSERT_EQ(up.height(), c.sideways ? w : h);
        for (int Y = 0; Y < up.height(); ++Y) {
            for (int X = 0; X < up.width(); ++X) {
                auto [x, y] = c.source(X, Y, w, h);
                EXPECT_EQ(up.pixel(X, Y), stored.pixel(x, y)) << X << "," << Y;
            }
        }
        // Encoders write what is shown, since the files carry no orientation tag.
        auto decoded = Image::decode(*stored.pngData());
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->data(), up.data());
    }
}

TEST(Image, DecodeAppliesTheJpegExifOrientation) {
    // A 40 × 20 JPEG that becomes 20 × 40 once the orientation tag inserted below is applied by
    // the decoder.
    auto jpeg = *flat(40, 20, {10, 200, 10, 255}).jpegData(0.9);
    // APP1 "Exif" with one IFD entry: Orientation (0x0112) = 6, shown turned 90 degrees clockwise.
    const Bytes app1 = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
                        0,    1,    0x01, 0x12, 0,   3,   0,   0,   0, 1, 0,   6,   0, 0,  0, 0, 0, 0};
    // Inserted just after the two start bytes, so the header scan meets it first and skips it by
    // its length.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    auto image = Image::decode(jpeg);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 20);
    EXPECT_EQ(image->height(), 40);
    EXPECT_EQ(image->orientation(), ImageOrientation::up);
}

TEST(Image, DecodeReadsGreyAnd16BitPngs) {
    std::vector<std::uint8_t> png;
    // One grey channel of 77 becomes RGBA {77, 77, 77, 255}.
    cv::imencode(".png", cv::Mat(2, 3, CV_8UC1, cv::Scalar(77)), png);
    auto grey = Image::decode(png);
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->pixel(2, 1), (std::array<std::uint8_t, 4>{77, 77, 77, 255}));

    // 16-bit channels divided by 257: B 0 becomes 0, G 5140 becomes 20, R 65535 becomes 255 and A
    // 32896 becomes 128. In RGBA order that is {255, 20, 0, 128}.
    cv::imencode(".png", cv::Mat(2, 2, CV_16UC4, cv::Scalar(0, 257 * 20, 65535, 257 * 128)), png);  // BGRA
    auto deep = Image::decode(png);
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->pixel(1, 1), (std::array<std::uint8_t, 4>{255, 20, 0, 128}));
}

TEST(Image, DecodeRefusesBadBytes) {
    const Bytes png = *pattern(4, 4).pngData();
    const Bytes jpeg = *pattern(4, 4).jpegData(0.8);
    std::vector<std::uint8_t> bmp;
    cv::imencode(".bmp", cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 2, 3)), bmp);

    Bytes badCrc = png;
    badCrc[30] ^= 0xFF;  // inside IHDR: its CRC no longer matches
    Bytes bomb = png;    // IHDR claiming 100000 x 100000 pixels
    for (int at : {16, 20}) {
        // Both the width field at 16 and the height field at 20 are overwritten. The header scan
        // then refuses the image before any decoding.
        bomb[at] = 0x00, bomb[at + 1] = 0x01, bomb[at + 2] = 0x86, bomb[at + 3] = 0xA0;
    }
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Short PNGs fail the 24-byte header check, the PNG cut in its data and the bad CRC fail
    // inside OpenCV, and three JPEG start bytes leave too little for the scan to read a marker.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"text", toBytes("not an image at all")},
        {"bmp", Bytes(bmp.begin(), bmp.end())},
        {"png signature only", Bytes(png.begin(), png.begin() + 8)},
        {"png cut in the header", Bytes(png.begin(), png.begin() + 20)},
        {"png cut in the data", Bytes(png.begin(), png.begin() + png.size() / 2)},
        {"png bad crc", badCrc},
        {"png bomb", bomb},
        {"jpeg start only", Bytes{0xFF, 0xD8, 0xFF}},
        {"jpeg cut before the frame", Bytes(jpeg.begin(), jpeg.begin() + 40)},
    };
    for (const auto& c : cases) EXPECT_FALSE(Image::decode(c.bytes)) << c.name;
}

TEST(ImageCv, MatBridgeKeepsRgbaOrderAndReadsBgr) {
    Image image = pattern(3, 2);
    cv::Mat mat = toMat(image);
    ASSERT_EQ(mat.type(), CV_8UC4);
    // at<>(row 1, column 2) is pixel x = 2, y = 1, still in RGBA order: {20, 10, 7, 203}.
    EXPECT_EQ(mat.at<cv::Vec4b>(1, 2), cv::Vec4b(20, 10, 7, 203));
    EXPECT_EQ(fromMat(mat).data(), image.data());
    // The scalar is read as BGR, so (1, 2, 3) becomes RGBA {3, 2, 1, 255}.
    Image fromBgr = fromMat(cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3)));
    EXPECT_EQ(fromBgr.pixel(0, 0), (std::array<std::uint8_t, 4>{3, 2, 1, 255}));
    EXPECT_THROW(fromMat(cv::Mat(1, 1, CV_32FC1)), std::invalid_argument);
    // A view into a bigger matrix (not continuous) is copied correctly.
    cv::Mat big(4, 4, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    big.at<cv::Vec4b>(2, 2) = cv::Vec4b(9, 8, 7, 6);
    // A 2 × 2 view starting at (1, 1), whose pixel (1, 1) is big's (2, 2). It is not continuous,
    // so fromMat must clone it before copying.
    Image part = fromMat(big(cv::Rect(1, 1, 2, 2)));
    EXPECT_EQ(part.pixel(1, 1), (std::array<std::uint8_t, 4>{9, 8, 7, 6}));
}

}  // namespace
}  // namespace kyrel::platform
