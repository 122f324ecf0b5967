/*
 * Adapts an RGBA Image to the Mat-based recognize: it converts to grey and applies the image's
 * orientation first.
 */
#include "kyrel/platform/vision/TextRecognizer.h"

#include <opencv2/imgproc.hpp>

#include "kyrel/platform/media/ImageCv.h"

namespace kyrel::platform {

TextRecognitionResult TextRecognizer::recognize(const Image& image) {
    // An image without pixels skips the colour conversion and passes an empty Mat on.
    if (image.width() == 0 || image.height() == 0) return recognize(cv::Mat());
    cv::Mat gray;
    cv::cvtColor(toMat(image), gray, cv::COLOR_RGBA2GRAY);
    return recognize(applyOrientation(gray, image.orientation()));
}

}  // namespace kyrel::platform
