/*
 * Replays queued recognition results in order, one per recognize call, whatever the image.
 * addFrame builds a result from plain strings and queues it through addResult. All methods share
 * the script deque under one mutex, so frames can be queued from another thread while recognition
 * runs.
 */
#include "kyrel/platform/vision/TextRecognizer.h"

namespace kyrel::platform {

void ScriptedTextRecognizer::addFrame(const std::vector<std::string>& lines) {
    TextRecognitionResult result;
    for (const auto& line : lines) {
        RecognizedTextCandidate candidate;
        candidate.text = line;
        candidate.confidence = 1.0f;
        result.observations.push_back(RecognizedTextObservation{{candidate}});
    }
    addResult(std::move(result));
}

void ScriptedTextRecognizer::addResult(TextRecognitionResult result) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(result));
}

TextRecognitionResult ScriptedTextRecognizer::recognize(const cv::Mat&) {
    std::lock_guard lock(mutex_);
    // Once the script is used up, the result is default-built: no observations and no error.
    if (script_.empty()) return {};
    TextRecognitionResult next = std::move(script_.front());
    script_.pop_front();
    return next;
}

std::size_t ScriptedTextRecognizer::framesLeft() const {
    std::lock_guard lock(mutex_);
    return script_.size();
}

}  // namespace kyrel::platform
