/*
 * Parses DG2 down to one facial record. parse checks each wrapper tag in order, keeps the image
 * count and hands the first data block to parseISO19794_5. That method reads fixed big-endian
 * fields and keeps the encoded image. A read past the block end throws ChipReaderError.
 * FaceImageInfo maps the coded values to optional enumerations.
 */
#include "kyrel/lds/DataGroup2.h"

#include <algorithm>
#include <array>

#include "kyrel/chip/ChipReaderError.h"

namespace kyrel::nfc {

namespace {

[[noreturn]] void truncated() {
    throw ChipReaderError(ChipReaderError::Case::TagNotValid);
}

// Reads width bytes, most significant first; e.g. bytes 01 02 with width 2 give 258. Callers read
// at most four bytes, so the result stays non-negative.
std::int64_t bigEndian(const Bytes& block, std::size_t offset, std::size_t width) {
    if (offset + width > block.size()) truncated();
    std::int64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | block[offset + i];
    return value;
}

// Callers keep offset at most block.size(). Fewer remaining bytes than the pattern give false, not
// a read past the end.
bool startsWith(const Bytes& block, std::size_t offset, std::initializer_list<std::uint8_t> pattern) {
    if (block.size() - offset < pattern.size()) return false;
    return std::equal(pattern.begin(), pattern.end(), block.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

void DataGroup2::parse(const Bytes&) {
    int tag = getNextTag();
    verifyTag(tag, 0x7F61);
    // Only the length is read, so pos moves into the template and the next tag is its first
    // element.
    getNextLength();

    tag = getNextTag();
    verifyTag(tag, 0x02);
    Bytes count = getNextValue();
    if (count.empty()) truncated();
    // Only the first byte of the count is kept, so a value 01 gives 1.
    nrImages_ = count[0];

    tag = getNextTag();
    verifyTag(tag, 0x7F60);
    getNextLength();

    tag = getNextTag();
    verifyTag(tag, 0xA1);
    getNextValue();

    tag = getNextTag();
    // Only this first block is parsed; anything after it in the file is left unread.
    verifyTag(tag, {0x5F2E, 0x7F2E});
    Bytes block = getNextValue();
    parseISO19794_5(block);
}

void DataGroup2::parseISO19794_5(const Bytes& block) {
    // Four bytes are needed before the signature test, which reports block[0] on a mismatch.
    if (block.size() < 4) truncated();
    if (!startsWith(block, 0, {0x46, 0x41, 0x43, 0x00})) {
        throw ChipReaderError::InvalidResponse(getName(DataGroupId::DG2), 0x46, block[0]);
    }
    // The header fields sit at fixed offsets 4 to 33, and bigEndian throws if the block ends
    // inside them. Values are stored raw.
    versionNumber_ = bigEndian(block, 4, 4);
    lengthOfRecord_ = bigEndian(block, 8, 4);
    numberOfFacialImages_ = bigEndian(block, 12, 2);
    facialRecordDataLength_ = bigEndian(block, 14, 4);
    nrFeaturePoints_ = bigEndian(block, 18, 2);
    gender_ = bigEndian(block, 20, 1);
    eyeColor_ = bigEndian(block, 21, 1);
    hairColor_ = bigEndian(block, 22, 1);
    featureMask_ = bigEndian(block, 23, 3);
    expression_ = bigEndian(block, 26, 2);
    poseAngle_ = bigEndian(block, 28, 3);
    poseAngleUncertainty_ = bigEndian(block, 31, 3);

    // Feature points take 8 bytes each and are not read; e.g. 2 points put the image info at 50
    // and the image at 62.
    std::size_t o = 34 + 8 * static_cast<std::size_t>(nrFeaturePoints_);
    if (block.size() < o + 12) truncated();
    faceImageType_ = bigEndian(block, o, 1);
    imageDataType_ = bigEndian(block, o + 1, 1);
    imageWidth_ = bigEndian(block, o + 2, 2);
    imageHeight_ = bigEndian(block, o + 4, 2);
    imageColorSpace_ = bigEndian(block, o + 6, 1);
    sourceType_ = bigEndian(block, o + 7, 1);
    deviceType_ = bigEndian(block, o + 8, 2);
    quality_ = bigEndian(block, o + 10, 2);

    std::size_t s = o + 12;
    // At least four bytes, the shortest signature, must follow. s never exceeds the block size
    // here because of the check above.
    if (block.size() - s < 4) throw ChipReaderError(ChipReaderError::Case::UnknownImageFormat);
    bool jfif = startsWith(block, s, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46});
    // JPEG whose first segment is APP1 (EXIF), as many cameras write it.
    bool exif = startsWith(block, s, {0xFF, 0xD8, 0xFF, 0xE1});
    bool jp2 = startsWith(block, s, {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A});
    bool j2k = startsWith(block, s, {0xFF, 0x4F, 0xFF, 0x51});
    if (!jfif && !exif && !jp2 && !j2k) throw ChipReaderError(ChipReaderError::Case::UnknownImageFormat);
    // The image runs to the block end, so any trailing bytes stay in imageData_.
    imageData_.assign(block.begin() + static_cast<std::ptrdiff_t>(s), block.end());
}

namespace {
// Returns raw as E only when it appears in values; e.g. 255 is in the eye-color list but 8 is not.
template <typename E, std::size_t N>
std::optional<E> pick(int raw, const std::array<int, N>& values) {
    for (int v : values) {
        if (v == raw) return static_cast<E>(raw);
    }
    return std::nullopt;
}
}  // namespace

std::optional<FaceImageInfo::Expression> FaceImageInfo::expressionFrom(int raw) {
    return pick<Expression>(raw, std::array<int, 8>{0, 1, 2, 3, 4, 5, 6, 7});
}
std::optional<FaceImageInfo::EyeColor> FaceImageInfo::eyeColorFrom(int raw) {
    return pick<EyeColor>(raw, std::array<int, 9>{0, 1, 2, 3, 4, 5, 6, 7, 255});
}
std::optional<FaceImageInfo::FaceImageType> FaceImageInfo::faceImageTypeFrom(int raw) {
    return pick<FaceImageType>(raw, std::array<int, 3>{0, 1, 2});
}
std::optional<FaceImageInfo::Features> FaceImageInfo::featuresFrom(int raw) {
    // Only single-bit values are accepted, so a mask with two features set, e.g. 3, gives none.
    return pick<Features>(raw, std::array<int, 11>{1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024});
}
std::optional<FaceImageInfo::HairColor> FaceImageInfo::hairColorFrom(int raw) {
    return pick<HairColor>(raw, std::array<int, 11>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 255});
}
std::optional<FaceImageInfo::ImageColorSpace> FaceImageInfo::imageColorSpaceFrom(int raw) {
    return pick<ImageColorSpace>(raw, std::array<int, 5>{0, 1, 2, 3, 4});
}
std::optional<FaceImageInfo::ImageDataType> FaceImageInfo::imageDataTypeFrom(int raw) {
    return pick<ImageDataType>(raw, std::array<int, 2>{0, 1});
}
std::optional<FaceImageInfo::SourceType> FaceImageInfo::sourceTypeFrom(int raw) {
    return pick<SourceType>(raw, std::array<int, 8>{0, 1, 2, 3, 4, 5, 6, 7});
}

FaceImageInfo FaceImageInfo::from(const DataGroup2& dg2) {
    // Values outside 0..0xFFFFFF become -1, which no list contains, so they give none instead of
    // wrapping on the cast to int.
    auto narrow = [](std::int64_t v) { return v < 0 || v > 0xFFFFFF ? -1 : static_cast<int>(v); };
    FaceImageInfo info;
    info.expression = expressionFrom(narrow(dg2.expression()));
    info.eyeColor = eyeColorFrom(narrow(dg2.eyeColor()));
    info.faceImageType = faceImageTypeFrom(narrow(dg2.faceImageType()));
    info.features = featuresFrom(narrow(dg2.featureMask()));
    info.hairColor = hairColorFrom(narrow(dg2.hairColor()));
    info.imageColorSpace = imageColorSpaceFrom(narrow(dg2.imageColorSpace()));
    info.imageDataType = imageDataTypeFrom(narrow(dg2.imageDataType()));
    info.sourceType = sourceTypeFrom(narrow(dg2.sourceType()));
    return info;
}

}  // namespace kyrel::nfc
