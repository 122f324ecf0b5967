#pragma once
// Tests only: synthetic card frames (sandbox/fixtures/CardScene.h) as camera pixel buffers.

#include <opencv2/core.hpp>

#include "kyrel/platform/camera/PixelBufferCv.h"
#include "kyrel/platform/testsupport/FontconfigLeaks.h"
#include "sandbox/fixtures/CardScene.h"

namespace kyrel::testing {

// The cards draw text with Cairo: every test program using them suppresses fontconfig's
// process-lifetime allocations in the leak report.
inline const bool kCardFramesFontconfigLeaksSuppressed = (suppressFontconfigLeaks(), true);

/// A BGR matrix as a BGRA pixel buffer (the test fails on a bad matrix).
inline platform::PixelBuffer bufferOf(const cv::Mat& bgr) {
    auto buffer = platform::pixelBufferFromMat(bgr);
    return buffer ? *buffer : platform::PixelBuffer();
}

/// A sample with the frame and a time of `index` frames at 30 per second.
inline platform::SampleBuffer sampleOf(const platform::PixelBuffer& frame, int index) {
    platform::SampleBuffer sample;
    sample.imageBuffer = frame;
    sample.presentationTimeStamp = platform::MediaTime(index * 33333);
    sample.sequenceNumber = static_cast<std::uint64_t>(index);
    return sample;
}

}  // namespace kyrel::testing
