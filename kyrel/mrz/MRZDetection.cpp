#include "kyrel/mrz/MRZDetection.h"

#include <unordered_map>

#include "kyrel/base/Log.h"
#include "kyrel/mrz/KyrelMRZParser.h"
#include "kyrel/mrz/MrzFrameVote.h"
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

/// The frame's lines as one zone for the frame vote, when they are one: two or three lines of
/// one zone length, each with a confidence per character (as the on-device recogniser gives).
std::optional<std::vector<MrzFrameVote::Line>> zoneOf(const platform::TextRecognitionResult& result) {
    const auto& observations = result.observations;
    if (observations.size() != 2 && observations.size() != 3) return std::nullopt;
    std::vector<MrzFrameVote::Line> zone;
    for (const auto& observation : observations) {
        if (observation.candidates.empty()) return std::nullopt;
        const auto& candidate = observation.candidates.front();
        if (candidate.characterConfidences.size() != candidate.text.size()) return std::nullopt;
        zone.push_back({candidate.text, candidate.characterConfidences});
    }
    const std::size_t length = zone.front().text.size();
    const bool shaped = zone.size() == 3 ? length == 30 : (length == 44 || length == 36);
    for (const auto& line : zone) {
        if (line.text.size() != length) return std::nullopt;
    }
    if (!shaped) return std::nullopt;
    return zone;
}

}  // namespace

MRZDetection::MRZDetection() : MRZDetection(platform::sharedMrzTextRecognizer()) {}

MRZDetection::MRZDetection(std::shared_ptr<platform::TextRecognizer> recognizer)
    : recognizer_(std::move(recognizer)) {}

void MRZDetection::reset() {
    MrzLineAccumulator::shared().reset();
    MrzFrameVote::shared().reset();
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
    // The lines to feed on with their confidences: a zone read by the on-device recogniser
    // goes through the vote over recent frames first; other lines are taken as they come.
    std::vector<std::pair<std::string, float>> lines;
    if (auto zone = zoneOf(result)) {
        for (auto& line : MrzFrameVote::shared().add(std::move(*zone))) {
            const float confidence = line.confidence();
            lines.emplace_back(std::move(line.text), confidence);
        }
    } else {
        for (const auto& observation : result.observations) {
            if (observation.candidates.empty()) continue;
            lines.emplace_back(observation.candidates.front().text, observation.candidates.front().confidence);
        }
    }
    for (const auto& [text, confidence] : lines) {
        // An unsure reading is not fed on: the names have no check digit to catch a misread.
        if (confidence < kLineConfidenceFloor) continue;
        auto read = checkMrz(text);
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
