#pragma once
// Bridge between Image and OpenCV, for the .cpp files that process pixels.
// Keep this header out of other headers: it pulls in OpenCV.

#include <opencv2/core.hpp>

#include "kyrel/platform/media/Image.h"

namespace kyrel::platform {

/// A CV_8UC4 matrix in RGBA order holding a copy of the stored pixels (orientation not applied).
cv::Mat toMat(const Image& image);

/// An image (orientation up, scale 1) from a matrix: CV_8UC4 is taken as RGBA (what toMat gives),
/// CV_8UC3 as BGR (OpenCV's own order) and CV_8UC1 as grey. Throws std::invalid_argument for any
/// other type.
Image fromMat(const cv::Mat& mat);

/// `mat` turned and flipped so that pixels stored with `orientation` come out upright.
cv::Mat applyOrientation(const cv::Mat& mat, ImageOrientation orientation);

}  // namespace kyrel::platform
