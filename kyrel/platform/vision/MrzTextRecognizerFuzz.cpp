// Feeds arbitrary frames to the MRZ recogniser: the first bytes choose the size and the number
// of channels, the rest are the pixels (repeated to fill the frame, so short inputs still make
// large frames of structure). No frame may crash, hang or read out of bounds, and whatever is
// returned is a zone's shape: two or three lines of one zone length.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <opencv2/core.hpp>

#include "kyrel/platform/vision/MrzTextRecognizer.h"

// The font library keeps caches for the process's life; LeakSanitizer reads this at start-up.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

kyrel::platform::MrzTextRecognizer& recognizer() {
    static auto* shared = new kyrel::platform::MrzTextRecognizer;
    return *shared;
}

}  // namespace

// The glyph templates are rendered before the first input: the font library's caches would
// otherwise count as a leak of that input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    recognizer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const int width = 1 + ((data[0] << 8 | data[1]) % 1280);
    const int height = 1 + ((data[2] << 8 | data[3]) % 720);
    const int channels = data[4] % 3 == 0 ? 1 : data[4] % 3 == 1 ? 3 : 4;
    cv::Mat frame(height, width, CV_8UC(channels));
    const std::size_t pixels = size - 5;
    if (pixels > 0) {
        std::size_t i = 0;
        for (auto it = frame.datastart; it != frame.dataend; ++it, ++i) {
            *const_cast<uchar*>(it) = data[5 + i % pixels];
        }
    } else {
        frame.setTo(cv::Scalar::all(0));
    }
    const auto result = recognizer().recognize(frame);
    const auto& lines = result.observations;
    if (lines.empty()) return 0;
    if (lines.size() != 2 && lines.size() != 3) std::abort();
    for (const auto& line : lines) {
        if (line.candidates.size() != 1) std::abort();
        const auto& text = line.candidates.front().text;
        if (text.size() != lines.front().candidates.front().text.size()) std::abort();
        if (line.candidates.front().characterConfidences.size() != text.size()) std::abort();
    }
    return 0;
}
