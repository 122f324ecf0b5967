/*
 * Keeps a window of recent zones and rebuilds a per-character, confidence-weighted vote over them
 * on each `add`. Frames live in `frames_` under `mutex_`. A frame whose line count or line lengths
 * differ from the newest clears the window first, so every stored frame has the same shape and the
 * indexing frame[l].text[c] stays in range.
 */
#include "kyrel/mrz/MrzFrameVote.h"

#include <algorithm>
#include <array>

namespace kyrel {

// Taking the minimum lets one doubtful character mark its whole line as doubtful.
float MrzFrameVote::Line::confidence() const {
    if (confidences.empty()) return 0.0f;
    return *std::min_element(confidences.begin(), confidences.end());
}

namespace {

bool sameShape(const std::vector<MrzFrameVote::Line>& a, const std::vector<MrzFrameVote::Line>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].text.size() != b[i].text.size()) return false;
    }
    return true;
}

}  // namespace

std::vector<MrzFrameVote::Line> MrzFrameVote::add(std::vector<Line> zone) {
    // Confidence lists are padded with zeros or cut to the text length before voting, so
    // confidences[c] exists for every character. Missing entries vote with weight 0.
    for (auto& line : zone) line.confidences.resize(line.text.size(), 0.0f);
    std::lock_guard lock(mutex_);
    if (!frames_.empty() && !sameShape(frames_.back(), zone)) frames_.clear();
    frames_.push_back(std::move(zone));
    // The window holds at most kFrames (8) frames; the oldest is dropped first.
    if (frames_.size() > kFrames) frames_.pop_front();

    const auto& shape = frames_.back();
    std::vector<Line> consensus(shape.size());
    for (std::size_t l = 0; l < shape.size(); ++l) {
        for (std::size_t c = 0; c < shape[l].text.size(); ++c) {
            // Weight per byte value; the zone alphabet is ASCII.
            std::array<float, 128> weight{};
            std::array<int, 128> votes{};
            for (const auto& frame : frames_) {
                const auto byte = static_cast<unsigned char>(frame[l].text[c]);
                // Bytes of 128 and above cast no vote at all.
                if (byte < weight.size()) {
                    weight[byte] += std::max(frame[l].confidences[c], 0.0f);
                    ++votes[byte];
                }
            }
            // `max_element` returns the first maximum, so a tie in weight goes to the lower byte
            // value.
            const auto best = std::max_element(weight.begin(), weight.end());
            float runnerUp = 0.0f;
            for (auto it = weight.begin(); it != weight.end(); ++it) {
                if (it != best) runnerUp = std::max(runnerUp, *it);
            }
            // With no weight at all, the latest frame's character stands, with no confidence.
            const auto index = static_cast<std::size_t>(best - weight.begin());
            const char chosen = *best > 0.0f ? static_cast<char>(index) : shape[l].text[c];
            consensus[l].text += chosen;
            // The winning readings' mean confidence, lowered by the share of the runner-up.
            const float confidence =
                *best > 0.0f ? *best / static_cast<float>(votes[index]) * (1.0f - runnerUp / *best) : 0.0f;
            consensus[l].confidences.push_back(std::clamp(confidence, 0.0f, 1.0f));
        }
    }
    return consensus;
}

void MrzFrameVote::reset() {
    std::lock_guard lock(mutex_);
    frames_.clear();
}

MrzFrameVote& MrzFrameVote::shared() {
    // The vote is allocated once and never deleted, so it stays usable during static destruction.
    static auto* vote = new MrzFrameVote;
    return *vote;
}

}  // namespace kyrel
