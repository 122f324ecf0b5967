#include "kyrel/core/ImageExtensions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "kyrel/core/DocImage.h"

namespace kyrel {
namespace {

using platform::Image;
using platform::ImageOrientation;

// A 3 × 2 image whose six pixels are told apart by their red value: A B C over D E F.
Image letters(ImageOrientation orientation = ImageOrientation::up, double scale = 1) {
    Bytes px;
    for (char c : std::string("ABCDEF")) px.insert(px.end(), {static_cast<std::uint8_t>(c), 0, 0, 255});
    return Image::fromRGBA(3, 2, std::move(px), orientation, scale);
}

// The image's pixels as rows of letters ('.' for a transparent pixel).
std::string rows(const Image& image) {
    std::string out;
    for (int y = 0; y < image.height(); ++y) {
        if (y) out += '/';
        for (int x = 0; x < image.width(); ++x) {
            const auto p = image.pixel(x, y);
            out += p[3] == 0 ? '.' : static_cast<char>(p[0]);
        }
    }
    return out;
}

TEST(ImageExtensions, FixedOrientationDrawsEachOrientationUpright) {
    const std::pair<ImageOrientation, const char*> cases[] = {
        {ImageOrientation::up, "ABC/DEF"},
        {ImageOrientation::down, "FED/CBA"},
        {ImageOrientation::right, "DA/EB/FC"},  // a portrait camera frame: turned clockwise
        {ImageOrientation::left, "CF/BE/AD"},
        {ImageOrientation::upMirrored, "CBA/FED"},
        {ImageOrientation::downMirrored, "DEF/ABC"},
        {ImageOrientation::leftMirrored, "AD/BE/CF"},
        {ImageOrientation::rightMirrored, "FC/EB/DA"},
    };
    for (const auto& [orientation, expected] : cases) {
        const Image fixed = fixedOrientation(letters(orientation));
        EXPECT_EQ(fixed.orientation(), ImageOrientation::up);
        EXPECT_EQ(fixed.scale(), 1.0);
        EXPECT_EQ(rows(fixed), expected) << static_cast<int>(orientation);
    }
    const Image right = fixedOrientation(letters(ImageOrientation::right));
    EXPECT_EQ(right.width(), 2);
    EXPECT_EQ(right.height(), 3);
}

TEST(ImageExtensions, FixedOrientationKeepsUprightImagesAndUsesPointSize) {
    const Image up = letters(ImageOrientation::up, 2);
    const Image same = fixedOrientation(up);
    EXPECT_EQ(same.scale(), 2.0);  // unchanged, scale included
    EXPECT_EQ(&same.data(), &up.data());

    // 4 × 2 pixels at scale 2 shown turned: 1 × 2 points, drawn at scale 1.
    Bytes px(4 * 2 * 4, 255);
    const Image scaled = Image::fromRGBA(4, 2, std::move(px), ImageOrientation::right, 2);
    const Image fixed = fixedOrientation(scaled);
    EXPECT_EQ(fixed.width(), 1);
    EXPECT_EQ(fixed.height(), 2);
    EXPECT_EQ(fixed.scale(), 1.0);
    EXPECT_TRUE(fixedOrientation(Image()).empty());
}

TEST(ImageExtensions, RotateTurnsAboutTheCentreOnTheBoundingCanvas) {
    const double pi = std::numbers::pi;
    EXPECT_EQ(rows(rotate(letters(), pi / 2)), "DA/EB/FC");  // h × w, content centred
    EXPECT_EQ(rows(rotate(letters(), -pi / 2)), "CF/BE/AD");
    EXPECT_EQ(rows(rotate(letters(), pi)), "FED/CBA");
    EXPECT_EQ(rows(rotate(letters(), 0)), "ABC/DEF");
    // The image is drawn upright first.
    EXPECT_EQ(rows(rotate(letters(ImageOrientation::upMirrored), pi)), "DEF/ABC");

    // An eighth turn of a 2 × 2 square: canvas ceil(2·√2) = 3 points, corners uncovered.
    const Image square = Image::fromRGBA(2, 2, Bytes(16, 200));
    const Image turned = rotate(square, pi / 4);
    EXPECT_EQ(turned.width(), 3);
    EXPECT_EQ(turned.height(), 3);
    EXPECT_EQ(rows(turned)[0], '.');
    EXPECT_NE(rows(turned)[5], '.');  // the centre pixel (row 1, column 1; '/' between rows)

    EXPECT_EQ(rows(rotate(letters(), std::nan(""))), "ABC/DEF");
}

TEST(ImageExtensions, DocImageStoresTheJpegOfAnImage) {
    DocImage store;
    ASSERT_TRUE(store.save(fixedOrientation(letters(ImageOrientation::right)), 0));
    const auto urls = store.getImagesAsBase64();
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0].rfind("data:image/jpeg;base64,/9j/", 0), 0u);  // JPEG SOI in Base64
    EXPECT_FALSE(store.save(Image(), 1));
    EXPECT_EQ(store.count(), 1u);
}

}  // namespace
}  // namespace kyrel
