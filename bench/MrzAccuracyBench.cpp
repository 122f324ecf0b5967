// MRZ reading accuracy under capture conditions: for each condition of MrzCaptureConditions.h
// and each layout, 20 samples (each a short sequence of frames of one document) are fed through
// `MRZDetection` one frame after the other, as a capture screen does, and the first completion
// of each sample is judged against the printed zone. Prints the table:
//   exact   the completion delivered the printed zone
//   wrong   a delivered zone whose document number, birth or expiry date differs (must be 0)
//   other   a delivered zone wrong elsewhere (names, optional data)
//   frames  frames whose recognised lines equal the printed ones, of all frames
// Usage: bench_MrzAccuracy [samples per cell, default 20] [frames per sample, default 6]
//                          [only this condition's row, counted from 0]
// With MRZ_VERBOSE set, every misread frame and every wrong or missing result is listed.
// This is an accuracy program, not a timing one; run it from the release build.

#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <optional>

#include "kyrel/base/Log.h"
#include "kyrel/mrz/KyrelMRZParser.h"
#include "kyrel/mrz/MRZDetection.h"
#include "kyrel/platform/vision/MrzTextRecognizer.h"
#include "kyrel/platform/vision/TextRecognizer.h"
#include "sandbox/fixtures/MrzCaptureConditions.h"

namespace {

using kyrel::testing::MrzCondition;
using kyrel::testing::MrzLayout;

struct Tally {
    int exact = 0, wrong = 0, other = 0, frames = 0, framesRead = 0;
};

/// Records what the recogniser saw so a frame can be judged on its own too.
class CountingRecognizer final : public kyrel::platform::TextRecognizer {
  public:
    explicit CountingRecognizer(std::shared_ptr<kyrel::platform::TextRecognizer> inner) : inner_(std::move(inner)) {}
    using TextRecognizer::recognize;
    kyrel::platform::TextRecognitionResult recognize(const cv::Mat& image) override {
        auto result = inner_->recognize(image);
        last.clear();
        for (const auto& observation : result.observations) {
            last.push_back(observation.candidates.empty() ? "" : observation.candidates.front().text);
        }
        return result;
    }
    std::vector<std::string> last;

  private:
    std::shared_ptr<kyrel::platform::TextRecognizer> inner_;
};

void judge(const std::vector<std::string>& truth, const std::optional<kyrel::MrzModel>& model, Tally& tally) {
    std::string joined;
    for (const auto& line : truth) joined += line;
    if (!model) return;
    if (model->value == joined) {
        ++tally.exact;
        return;
    }
    if (std::getenv("MRZ_VERBOSE")) std::printf("delivered %s\n", model->value.value_or("").c_str());
    const kyrel::KyrelMRZResult expected = kyrel::KyrelMRZParser().parse(truth, true);
    const kyrel::MrzModel& want = *expected.mrzData();
    if (model->mrzDocumentNumber != want.mrzDocumentNumber || model->mrzBirthDate != want.mrzBirthDate ||
        model->mrzExpiryDate != want.mrzExpiryDate) {
        ++tally.wrong;
    } else {
        ++tally.other;
    }
}

Tally run(MrzCondition condition, MrzLayout layout, int samples, int framesPerSample,
          const std::shared_ptr<CountingRecognizer>& recognizer) {
    Tally tally;
    for (int index = 0; index < samples; ++index) {
        const auto capture = kyrel::testing::makeMrzCapture(condition, layout, index, framesPerSample);
        kyrel::MRZDetection::reset();
        kyrel::MRZDetection reader(recognizer);
        bool done = false;
        for (const cv::Mat& frame : capture.frames) {
            reader.checkMRZ(frame, [&](bool ok, std::optional<kyrel::MrzModel> model) {
                if (done) return;
                done = true;
                if (ok) judge(capture.lines, model, tally);
                if (!ok && std::getenv("MRZ_VERBOSE")) std::printf("rejected zone, sample %d\n", index);
            });
            ++tally.frames;
            if (recognizer->last == capture.lines) {
                ++tally.framesRead;
            } else if (std::getenv("MRZ_VERBOSE")) {
                std::printf("condition %d layout %d sample %d\n", static_cast<int>(condition),
                            static_cast<int>(layout), index);
                for (std::size_t i = 0; i < capture.lines.size(); ++i) {
                    std::printf("  want %s\n  read %s\n", capture.lines[i].c_str(),
                                i < recognizer->last.size() ? recognizer->last[i].c_str() : "-");
                }
            }
        }
        if (!done && std::getenv("MRZ_VERBOSE")) std::printf("no vote, sample %d\n", index);
    }
    kyrel::MRZDetection::reset();
    return tally;
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int framesPerSample = argc > 2 ? std::max(1, std::atoi(argv[2])) : 6;
    const int onlyRow = argc > 3 ? std::atoi(argv[3]) : -1;
    cv::setNumThreads(0);
    kyrel::setLogSink([](std::string_view) {});  // "Mrz failure" lines would interleave with the table
    auto recognizer = std::make_shared<CountingRecognizer>(kyrel::platform::sharedMrzTextRecognizer());

    std::printf("%d samples of %d frames per cell\n\n", samples, framesPerSample);
    std::printf("| %-50s | %-28s | %-28s |\n", "condition", "TD1 exact (wrong, other; frames read)",
                "TD3 exact (wrong, other; frames read)");
    std::printf("|%s|%s|%s|\n", std::string(52, '-').c_str(), std::string(30, '-').c_str(),
                std::string(30, '-').c_str());
    int wrongTotal = 0;
    for (const auto& row : kyrel::testing::kMrzConditions) {
        if (onlyRow >= 0 && static_cast<int>(row.condition) != onlyRow) continue;
        char cells[2][96];
        for (int l = 0; l < 2; ++l) {
            const Tally t = run(row.condition, l == 0 ? MrzLayout::td1 : MrzLayout::td3, samples, framesPerSample,
                                recognizer);
            wrongTotal += t.wrong;
            std::snprintf(cells[l], sizeof cells[l], "%d/%d (%d, %d; %d/%d)", t.exact, samples, t.wrong, t.other,
                          t.framesRead, t.frames);
        }
        std::printf("| %-50s | %-37s | %-37s |\n", row.name, cells[0], cells[1]);
        std::fflush(stdout);
    }
    std::printf("\nwrong document number or date accepted: %d\n", wrongTotal);
    return wrongTotal == 0 ? 0 : 1;
}
