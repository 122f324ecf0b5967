#include "kyrel/mrz/MRZDetection.h"

#include <unordered_map>

#include "kyrel/base/Log.h"
#include "kyrel/mrz/KyrelMRZParser.h"
#include "kyrel/mrz/MrzLineAccumulator.h"
#include "kyrel/platform/vision/MrzTextRecognizer.h"
#include "kyrel/platform/vision/TextRecognizer.h"

namespace kyrel {
namespace {

/// The most frequent read; among equally frequent reads the one met first.
std::optional<std::string> mostFrequentMRZ(const std::vector<std::string>& reads) {
    std::unordered_map<std::string, int> counts;
    for (const auto& read : reads) ++counts[read];
    std::optional<std::string> winner;
    int best = 0;
    for (const auto& read : reads) {
        if (counts[read] > best) {
            best = counts[read];
            winner = read;
        }
    }
    return winner;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace

MRZDetection::MRZDetection() : MRZDetection(platform::sharedMrzTextRecognizer()) {}

MRZDetection::MRZDetection(std::shared_ptr<platform::TextRecognizer> recognizer)
    : recognizer_(std::move(recognizer)) {}

void MRZDetection::reset() {
    MrzLineAccumulator::shared().reset();
}

void MRZDetection::checkMRZ(const cv::Mat& image, Completion completion) {
    completion_ = std::move(completion);
    handle(recognizer_->recognize(image));
}

void MRZDetection::checkMRZ(const platform::Image& image, Completion completion) {
    completion_ = std::move(completion);
    handle(recognizer_->recognize(image));
}

void MRZDetection::handle(const platform::TextRecognitionResult& result) {
    if (result.error) {
        logLine(*result.error);
        return;
    }
    for (const auto& observation : result.observations) {
        if (observation.candidates.empty()) continue;
        auto read = checkMrz(observation.candidates.front().text);
        if (!read) continue;
        if (mrzCodes_.size() >= maxMRzCount) {
            vote();  // this read is not counted
            continue;
        }
        mrzCodes_.push_back(std::move(*read));
    }
}

void MRZDetection::vote() {
    const auto winner = mostFrequentMRZ(mrzCodes_);
    if (winner) {
        const KyrelMRZResult result = KyrelMRZParser().parse(splitLines(*winner), true);
        switch (result.kind()) {
            case KyrelMRZResult::Kind::mrzData:
                if (completion_) completion_(true, *result.mrzData());
                break;
            case KyrelMRZResult::Kind::frenchID:
                // The card's content is personal data and stays off the console.
                logLine("French ID MRZ read");
                if (completion_) completion_(false, std::nullopt);
                break;
            case KyrelMRZResult::Kind::invalidMRZ:
                logLine("Mrz failure");
                if (completion_) completion_(false, std::nullopt);
                break;
        }
    }
    reset();
    mrzCodes_.clear();
}

}  // namespace kyrel
