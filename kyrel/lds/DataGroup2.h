/*
 * Declares DG2 and FaceImageInfo. DataGroup2 parses in its constructor through init. It exposes
 * each header and image-info field of the facial record as a raw integer, plus the encoded image
 * bytes. FaceImageInfo::from reads a parsed group and maps the coded fields onto the enumerations
 * below; gender, pose and sizes stay raw on the group.
 */
#pragma once

#include <cstdint>
#include <optional>

#include "kyrel/lds/ChipImage.h"
#include "kyrel/lds/DataGroup.h"

namespace kyrel::nfc {

// DG2: the holder's encoded face, an ISO/IEC 19794-5 facial record. Only the
// first biometric information template is read.
class DataGroup2 : public DataGroup {
  public:
    explicit DataGroup2(Bytes data) { init(std::move(data)); }
    DataGroupId datagroupType() const override { return DataGroupId::DG2; }

    // Taken from the 02 count element of the outer template. It is kept apart from
    // numberOfFacialImages, which comes from the record header; the two are not compared.
    std::int64_t nrImages() const { return nrImages_; }
    std::int64_t versionNumber() const { return versionNumber_; }
    // Read from the record header as four bytes and not checked against the block actually read.
    std::int64_t lengthOfRecord() const { return lengthOfRecord_; }
    std::int64_t numberOfFacialImages() const { return numberOfFacialImages_; }
    std::int64_t facialRecordDataLength() const { return facialRecordDataLength_; }
    // Decides where the image info starts: 34 plus 8 bytes per point.
    std::int64_t nrFeaturePoints() const { return nrFeaturePoints_; }
    std::int64_t gender() const { return gender_; }
    std::int64_t eyeColor() const { return eyeColor_; }
    std::int64_t hairColor() const { return hairColor_; }
    // A three-byte bit mask, read raw.
    std::int64_t featureMask() const { return featureMask_; }
    std::int64_t expression() const { return expression_; }
    // Pose angle and its uncertainty are three raw bytes each, with no conversion.
    std::int64_t poseAngle() const { return poseAngle_; }
    std::int64_t poseAngleUncertainty() const { return poseAngleUncertainty_; }
    std::int64_t faceImageType() const { return faceImageType_; }
    std::int64_t imageDataType() const { return imageDataType_; }
    std::int64_t imageWidth() const { return imageWidth_; }
    std::int64_t imageHeight() const { return imageHeight_; }
    std::int64_t imageColorSpace() const { return imageColorSpace_; }
    std::int64_t sourceType() const { return sourceType_; }
    std::int64_t deviceType() const { return deviceType_; }
    std::int64_t quality() const { return quality_; }
    // The encoded image (JPEG or JPEG 2000), to the end of the data block.
    const Bytes& imageData() const { return imageData_; }

    // Runs decodeChipImage on imageData_ at each call; nothing is cached.
    std::optional<ChipImage> getImage() const { return decodeChipImage(imageData_); }

  protected:
    void parse(const Bytes& data) override;
    // Takes only the data block, starting at the record signature. It throws on a wrong signature,
    // a short block or an unrecognised image start.
    void parseISO19794_5(const Bytes& block);

  private:
    // All fields stay 0, and imageData_ empty, until parse fills them. A constructor that returns
    // has filled all of them.
    std::int64_t nrImages_ = 0;
    std::int64_t versionNumber_ = 0;
    std::int64_t lengthOfRecord_ = 0;
    std::int64_t numberOfFacialImages_ = 0;
    std::int64_t facialRecordDataLength_ = 0;
    std::int64_t nrFeaturePoints_ = 0;
    std::int64_t gender_ = 0;
    std::int64_t eyeColor_ = 0;
    std::int64_t hairColor_ = 0;
    std::int64_t featureMask_ = 0;
    std::int64_t expression_ = 0;
    std::int64_t poseAngle_ = 0;
    std::int64_t poseAngleUncertainty_ = 0;
    std::int64_t faceImageType_ = 0;
    std::int64_t imageDataType_ = 0;
    std::int64_t imageWidth_ = 0;
    std::int64_t imageHeight_ = 0;
    std::int64_t imageColorSpace_ = 0;
    std::int64_t sourceType_ = 0;
    std::int64_t deviceType_ = 0;
    std::int64_t quality_ = 0;
    Bytes imageData_;
};

// The coded header fields of the face record as enumerations; a code that no
// case carries gives none.
struct FaceImageInfo {
    enum class Expression {
        unspecified = 0,
        neutral = 1,
        smileClosed = 2,
        smileOpen = 3,
        raisedEyebrows = 4,
        eyesLookingAway = 5,
        squinting = 6,
        frowning = 7
    };
    enum class EyeColor {
        unspecified = 0,
        black = 1,
        blue = 2,
        brown = 3,
        gray = 4,
        green = 5,
        multiColored = 6,
        pink = 7,
        unknown = 255
    };
    enum class FaceImageType { basic = 0, fullFrontal = 1, tokenFrontal = 2 };
    // Single-bit flag values. The converter accepts one flag at a time, not a combined mask.
    enum class Features {
        featuresAreSpecified = 1,
        glasses = 2,
        moustache = 4,
        beard = 8,
        teethVisible = 16,
        blink = 32,
        mouthOpen = 64,
        leftEyePatch = 128,
        rightEyePath = 256,
        darkGlasses = 512,
        distortingMedicalCondition = 1024
    };
    enum class HairColor {
        unspecified = 0,
        bald = 1,
        black = 2,
        blonde = 3,
        brown = 4,
        gray = 5,
        white = 6,
        red = 7,
        green = 8,
        blue = 9,
        unknown = 255
    };
    enum class ImageColorSpace { unspecified = 0, rgb24 = 1, yuv422 = 2, gray8 = 3, other = 4 };
    enum class ImageDataType { jpeg = 0, jpeg2000 = 1 };
    enum class SourceType {
        unspecified = 0,
        staticPhotoUnknownSource = 1,
        staticPhotoDigitalCam = 2,
        staticPhotoScanner = 3,
        videoFrameUnknownSource = 4,
        videoFrameAnalogCam = 5,
        videoFrameDigitalCam = 6,
        unknown = 7
    };

    std::optional<Expression> expression;
    std::optional<EyeColor> eyeColor;
    std::optional<FaceImageType> faceImageType;
    std::optional<Features> features;
    std::optional<HairColor> hairColor;
    std::optional<ImageColorSpace> imageColorSpace;
    std::optional<ImageDataType> imageDataType;
    std::optional<SourceType> sourceType;

    // Compares all eight optionals, so two infos match only when the same codes were recognised.
    bool operator==(const FaceImageInfo&) const = default;

    // Each converter accepts exactly the listed values of its enumeration and returns none for any
    // other int, negative ones included.
    static std::optional<Expression> expressionFrom(int raw);
    static std::optional<EyeColor> eyeColorFrom(int raw);
    static std::optional<FaceImageType> faceImageTypeFrom(int raw);
    static std::optional<Features> featuresFrom(int raw);
    static std::optional<HairColor> hairColorFrom(int raw);
    static std::optional<ImageColorSpace> imageColorSpaceFrom(int raw);
    static std::optional<ImageDataType> imageDataTypeFrom(int raw);
    static std::optional<SourceType> sourceTypeFrom(int raw);

    // Reads only the group's accessors; out-of-range values become none rather than failing.
    static FaceImageInfo from(const DataGroup2& dg2);
};

}  // namespace kyrel::nfc
