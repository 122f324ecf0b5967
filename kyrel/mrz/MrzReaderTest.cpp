#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/core.hpp>

#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/mrz/MRZDetection.h"
#include "kyrel/mrz/MrzLineAccumulator.h"
#include "kyrel/platform/testsupport/FontconfigLeaks.h"
#include "kyrel/platform/vision/TextRecognizer.h"
#include "sandbox/fixtures/MrzCaptureConditions.h"
#include "sandbox/fixtures/MrzScene.h"

using namespace kyrel;
using Lines = std::vector<std::string>;

namespace {

const Lines kTD1 = {"I<UTOD231458907<<<<<<<<<<<<<<<", "7408122F1204159UTO<<<<<<<<<<<6",
                    "ERIKSSON<<ANNA<MARIA<<<<<<<<<<"};
const Lines kTD3 = {"P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<",
                    "L898902C36UTO7408122F1204159ZE184226B<<<<<10"};
const std::string kTD3Other = "P<UTOSMITH<<JOHN<<<<<<<<<<<<<<<<<<<<<<<<<<<<";

std::string joined(const Lines& lines) {
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
}

std::string padded(std::string text, std::size_t length) {
    text.resize(length, '<');
    return text;
}

}  // namespace

TEST(MrzLineAccumulatorTest, TD1LinesInAnyOrder) {
    Lines order = kTD1;
    std::sort(order.begin(), order.end());
    do {
        MrzLineAccumulator accumulator;
        EXPECT_FALSE(accumulator.check(order[0]));
        EXPECT_FALSE(accumulator.check(order[1]));
        EXPECT_EQ(accumulator.check(order[2]), joined(kTD1));
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(MrzLineAccumulatorTest, SlotsFillByPatternAndLength) {
    {
        // A name line with O for a digit also looks like a TD1 line 1 and replaces it.
        MrzLineAccumulator accumulator;
        const std::string name = padded("VANCE<<OTTO", 30);
        accumulator.check(kTD1[0]);
        accumulator.check(kTD1[1]);
        EXPECT_EQ(accumulator.check(name), name + "\n" + kTD1[1] + "\n" + name);
    }
    {
        // 31 characters fill no slot; 36-character lines (TD2, French ID) never do.
        MrzLineAccumulator accumulator;
        EXPECT_FALSE(accumulator.check(kTD1[0] + "<"));
        accumulator.check(kTD1[1]);
        EXPECT_FALSE(accumulator.check(kTD1[2]));
        EXPECT_FALSE(accumulator.check("I<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<"));
        EXPECT_FALSE(accumulator.check("D231458907UTO7408122F1204159<<<<<<<6"));
    }
    {
        // A blank inside a line is stored and dropped when the zone is assembled.
        MrzLineAccumulator accumulator;
        std::string withBlank = kTD1[0];
        withBlank[29] = ' ';
        accumulator.check(withBlank);
        accumulator.check(kTD1[1]);
        const auto zone = accumulator.check(kTD1[2]);
        ASSERT_TRUE(zone);
        EXPECT_EQ(zone->substr(0, zone->find('\n')), MrzLineAccumulator::stripped(withBlank));
    }
    {
        // A TD3 line 1 among TD1 lines takes the first slot until a TD1 line 1 comes back.
        MrzLineAccumulator accumulator;
        accumulator.check(kTD1[1]);
        accumulator.check(kTD1[2]);
        EXPECT_FALSE(accumulator.check(kTD3[0]));
        EXPECT_FALSE(accumulator.check(kTD1[2]));
        EXPECT_EQ(accumulator.check(kTD1[0]), joined(kTD1));
    }
}

TEST(MrzLineAccumulatorTest, HoldsThePassedZoneUntilReset) {
    MrzLineAccumulator accumulator;
    EXPECT_FALSE(accumulator.check(kTD3[0]));
    EXPECT_EQ(accumulator.check(kTD3[1]), joined(kTD3));
    EXPECT_EQ(accumulator.check("unrelated text"), joined(kTD3));
    EXPECT_EQ(accumulator.check(""), joined(kTD3));
    EXPECT_EQ(accumulator.check(kTD3Other), kTD3Other + "\n" + kTD3[1]);
    accumulator.reset();
    EXPECT_FALSE(accumulator.check(""));
    EXPECT_FALSE(accumulator.check(kTD3[1]));
}

class MRZDetectionTest : public ::testing::Test {
  protected:
    void SetUp() override { MRZDetection::reset(); }
    void TearDown() override { MRZDetection::reset(); }

    /// Runs one scripted frame through the reader; returns the completions it made.
    std::vector<std::pair<bool, std::optional<MrzModel>>> frame(const Lines& lines) {
        recognizer->addFrame(lines);
        std::vector<std::pair<bool, std::optional<MrzModel>>> calls;
        reader.checkMRZ(cv::Mat(),
                        [&](bool ok, std::optional<MrzModel> model) { calls.emplace_back(ok, model); });
        return calls;
    }

    std::shared_ptr<platform::ScriptedTextRecognizer> recognizer =
        std::make_shared<platform::ScriptedTextRecognizer>();
    MRZDetection reader{recognizer};
    kyrel::testing::LogCapture logs;
};

TEST_F(MRZDetectionTest, NoisyFramesReachAStableZoneAndNotBefore) {
    std::string dropped = kTD3[1];
    dropped.erase(20, 1);  // a character lost
    std::string smudged = kTD3[1];
    smudged[15] = 'S';  // a letter in the birth date breaks the line pattern
    std::string kFiller = kTD3[0];
    std::replace(kFiller.begin() + 30, kFiller.end(), '<', 'K');  // fillers read as K

    EXPECT_TRUE(frame({"REPUBLIC OF UTOPIA", kTD3[0].substr(1), dropped}).empty());
    EXPECT_TRUE(frame({kTD3[0], smudged, "PASSPORT"}).empty());
    EXPECT_TRUE(frame({kFiller + "<", "D231458907UTO7408122F1204159<<<<<<<6"}).empty());
    EXPECT_TRUE(reader.mrzCodes().empty()) << "no zone may pass before both lines were read cleanly";
    EXPECT_TRUE(frame({kTD3[0], dropped, "L898902C36"}).empty());
    EXPECT_TRUE(reader.mrzCodes().empty());

    // Both lines read cleanly (in one frame or across frames) give the zone from then on.
    EXPECT_TRUE(frame({"Surname", kTD3[1]}).empty());
    ASSERT_EQ(reader.mrzCodes().size(), 1u);
    EXPECT_EQ(reader.mrzCodes().front(), joined(kTD3));
    EXPECT_TRUE(frame({"noise", smudged, dropped, "", "x"}).empty());
    EXPECT_EQ(reader.mrzCodes().size(), 6u) << "six held reads and no vote yet";
    EXPECT_TRUE(std::all_of(reader.mrzCodes().begin(), reader.mrzCodes().end(),
                            [](const std::string& r) { return r == joined(kTD3); }));

    const auto calls = frame({"seventh line"});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].first);
    ASSERT_TRUE(calls[0].second);
    EXPECT_EQ(calls[0].second->mrzDocumentNumber, "L898902C3");
    EXPECT_EQ(calls[0].second->mrzFullName, "ANNA MARIA ERIKSSON");
    EXPECT_TRUE(reader.mrzCodes().empty());
    EXPECT_FALSE(checkMrz("")) << "the vote clears the accumulator";
    EXPECT_FALSE(logs.contains("ERIKSSON"));
    EXPECT_FALSE(logs.contains("L898902C3"));
}

TEST_F(MRZDetectionTest, VoteTakesTheMostFrequentZone) {
    // Four reads of the Erikssons' zone, then two of another name over the same line 2.
    const auto calls = frame({kTD3[0], kTD3[1], "a", "b", "c", kTD3Other, "d", "vote"});
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_TRUE(calls[0].second);
    EXPECT_EQ(calls[0].second->mrzLastName, "ERIKSSON");

    // A TD1 zone in one frame: six held reads and a seventh line.
    const auto td1 = frame({kTD1[0], kTD1[1], kTD1[2], "1", "2", "3", "4", "5", "vote"});
    ASSERT_EQ(td1.size(), 1u);
    EXPECT_TRUE(td1[0].first);
    EXPECT_EQ(td1[0].second->mrzDocumentNumber, "D23145890");
}

TEST_F(MRZDetectionTest, RejectedZoneIsReportedAndClearsTheAccumulator) {
    std::string wrongComposite = kTD3[1];
    wrongComposite[43] = '7';
    const auto calls = frame({kTD3[0], wrongComposite, "1", "2", "3", "4", "vote", "after", "after"});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].first);
    EXPECT_FALSE(calls[0].second);
    EXPECT_TRUE(logs.contains("Mrz failure"));
    EXPECT_TRUE(reader.mrzCodes().empty()) << "lines after the vote return nothing until a new zone";
}

TEST_F(MRZDetectionTest, RecognitionErrorIsLoggedWithoutCallback) {
    frame({kTD3[0], kTD3[1]});
    platform::TextRecognitionResult failed;
    failed.error = "text recognition failed";
    recognizer->addResult(failed);
    int calls = 0;
    reader.checkMRZ(cv::Mat(), [&](bool, std::optional<MrzModel>) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(logs.contains("text recognition failed"));
    EXPECT_EQ(reader.mrzCodes().size(), 1u);

    // An observation without a candidate is skipped.
    platform::TextRecognitionResult empty;
    empty.observations.resize(3);
    recognizer->addResult(empty);
    reader.checkMRZ(cv::Mat(), [&](bool, std::optional<MrzModel>) { ++calls; });
    EXPECT_EQ(reader.mrzCodes().size(), 1u);
}

namespace {

/// A frame as the on-device recogniser reports it: every character with its confidence.
platform::TextRecognitionResult zoneFrame(const Lines& lines, const std::vector<std::vector<float>>& confidences) {
    platform::TextRecognitionResult result;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        platform::RecognizedTextCandidate candidate;
        candidate.text = lines[i];
        candidate.characterConfidences = confidences[i];
        candidate.confidence = *std::min_element(confidences[i].begin(), confidences[i].end());
        result.observations.push_back({{candidate}});
    }
    return result;
}

std::vector<float> sure(std::size_t length, std::size_t unsureAt = std::string::npos, float unsure = 0.9f) {
    std::vector<float> out(length, 0.9f);
    if (unsureAt < length) out[unsureAt] = unsure;
    return out;
}

}  // namespace

TEST_F(MRZDetectionTest, UnsureNamesAreNotFedOnAndTheFrameVoteMendsThem) {
    std::string misreadName = kTD3[0];
    misreadName[9] = '5';  // ERIKS5ON: a name has no check digit to catch this
    const std::size_t length = kTD3[0].size();
    auto run = [&](const platform::TextRecognitionResult& result) {
        recognizer->addResult(result);
        int calls = 0;
        reader.checkMRZ(cv::Mat(), [&](bool, std::optional<MrzModel>) { ++calls; });
        return calls;
    };
    // An unsure reading of the name alone: the line stays out, so no zone is assembled.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(run(zoneFrame({misreadName, kTD3[1]}, {sure(length, 9, 0.4f), sure(length)})), 0);
    }
    EXPECT_TRUE(reader.mrzCodes().empty());

    // Sure frames outvote it; once the name's consensus is over the floor the zone is held.
    for (int i = 0; i < 6; ++i) run(zoneFrame(kTD3, {sure(length), sure(length)}));
    ASSERT_FALSE(reader.mrzCodes().empty());
    for (const auto& code : reader.mrzCodes()) EXPECT_EQ(code, joined(kTD3));

    // The same zone from a generic recogniser (no character confidences) is judged by its line
    // confidence alone.
    MRZDetection::reset();
    platform::TextRecognitionResult unsure;
    for (const auto& text : kTD3) {
        platform::RecognizedTextCandidate candidate{text, 0.2f, {}};
        unsure.observations.push_back({{candidate}});
    }
    MRZDetection other{recognizer};
    recognizer->addResult(unsure);
    other.checkMRZ(cv::Mat(), [](bool, std::optional<MrzModel>) {});
    EXPECT_TRUE(other.mrzCodes().empty());
}

// A card turned out of plane and held by hand: a short sequence of frames through the on-device
// reader gives its zone (the accuracy over many such sequences is bench_MrzAccuracy).
TEST(MRZDetectionOnDeviceTest, ReadsATiltedCardFromAShortSequence) {
    kyrel::testing::suppressFontconfigLeaks();
    MRZDetection::reset();
    const auto capture =
        kyrel::testing::makeMrzCapture(kyrel::testing::MrzCondition::tilt, kyrel::testing::MrzLayout::td1, 1, 4);
    MRZDetection reader;
    std::vector<std::pair<bool, std::optional<MrzModel>>> calls;
    for (const cv::Mat& frame : capture.frames) {
        reader.checkMRZ(frame, [&](bool ok, std::optional<MrzModel> model) { calls.emplace_back(ok, model); });
        if (!calls.empty()) break;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].first);
    ASSERT_TRUE(calls[0].second);
    EXPECT_EQ(calls[0].second->value, capture.lines[0] + capture.lines[1] + capture.lines[2]);
    MRZDetection::reset();
}

TEST(MRZDetectionOnDeviceTest, ReadsAPassportFromCameraFrames) {
    kyrel::testing::suppressFontconfigLeaks();
    MRZDetection::reset();
    MRZDetection reader;  // the on-device OCR-B recogniser
    kyrel::testing::LogCapture logs;
    std::vector<std::pair<bool, std::optional<MrzModel>>> calls;
    // Each frame gives the zone's two lines; the fourth frame's second line starts the vote.
    for (int frame = 0; frame < 4; ++frame) {
        kyrel::testing::MrzSceneOptions options;
        options.rotationDegrees = frame - 1.5;
        options.blurSigma = 0.8;
        options.jpegQuality = 70;
        options.seed = static_cast<unsigned>(frame + 1);
        const cv::Mat image = kyrel::testing::placeInFrame(kyrel::testing::renderMrzDocument(kTD3, options),
                                                           cv::Size(1280, 720), 0.65);
        reader.checkMRZ(image,
                        [&](bool ok, std::optional<MrzModel> model) { calls.emplace_back(ok, model); });
        EXPECT_EQ(calls.size(), frame == 3 ? 1u : 0u) << "frame " << frame;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].first);
    ASSERT_TRUE(calls[0].second);
    EXPECT_EQ(calls[0].second->mrzDocumentNumber, "L898902C3");
    EXPECT_EQ(calls[0].second->mrzBirthDate, "740812");
    EXPECT_EQ(calls[0].second->mrzLastName, "ERIKSSON");
    EXPECT_FALSE(logs.contains("ERIKSSON"));
    MRZDetection::reset();
}
