#include "kyrel/platform/vision/MrzTextRecognizer.h"

namespace kyrel::platform {

struct MrzTextRecognizer::Impl {};

MrzTextRecognizer::MrzTextRecognizer() : impl_(std::make_shared<Impl>()) {}
MrzTextRecognizer::~MrzTextRecognizer() = default;

TextRecognitionResult MrzTextRecognizer::recognize(const cv::Mat&) {
    return {};
}

std::shared_ptr<TextRecognizer> sharedMrzTextRecognizer() {
    static auto* recognizer = new std::shared_ptr<TextRecognizer>(std::make_shared<MrzTextRecognizer>());
    return *recognizer;
}

}  // namespace kyrel::platform
