#include "kyrel/mrz/MrzFrameVote.h"

#include <gtest/gtest.h>

using kyrel::MrzFrameVote;

namespace {

MrzFrameVote::Line line(std::string text, float confidence) {
    std::vector<float> confidences(text.size(), confidence);
    return {std::move(text), std::move(confidences)};
}

const std::string kLine1 = "P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<";
const std::string kLine2 = "L898902C36UTO7408122F1204159ZE184226B<<<<<10";

std::string misread(std::string text, std::size_t at, char c) {
    text[at] = c;
    return text;
}

}  // namespace

TEST(MrzFrameVoteTest, IndependentMisreadsAreOutvoted) {
    MrzFrameVote vote;
    // Each frame misreads a different character; no frame is right on its own.
    vote.add({line(misread(kLine1, 6, '0'), 0.8f), line(misread(kLine2, 0, 'I'), 0.8f)});
    vote.add({line(misread(kLine1, 9, '5'), 0.8f), line(misread(kLine2, 4, 'B'), 0.8f)});
    const auto consensus = vote.add({line(misread(kLine1, 12, '0'), 0.8f), line(misread(kLine2, 20, 'P'), 0.8f)});
    ASSERT_EQ(consensus.size(), 2u);
    EXPECT_EQ(consensus[0].text, kLine1);
    EXPECT_EQ(consensus[1].text, kLine2);
    // Two readings against one: the winners' confidence is lowered by the runner-up's share.
    EXPECT_NEAR(consensus[0].confidences[6], 0.8f * 0.5f, 1e-5);
    EXPECT_NEAR(consensus[0].confidences[0], 0.8f, 1e-5);
    EXPECT_NEAR(consensus[0].confidence(), 0.4f, 1e-5);
}

TEST(MrzFrameVoteTest, ConfidenceWeighsTheReadings) {
    MrzFrameVote vote;
    // One sure reading outweighs two unsure ones.
    vote.add({line(misread(kLine1, 2, 'O'), 0.2f), line(kLine2, 0.9f)});
    vote.add({line(misread(kLine1, 2, 'O'), 0.2f), line(kLine2, 0.9f)});
    const auto consensus = vote.add({line(kLine1, 0.9f), line(kLine2, 0.9f)});
    EXPECT_EQ(consensus[0].text, kLine1);
    EXPECT_LT(consensus[0].confidences[2], 0.9f);
    EXPECT_NEAR(consensus[1].confidence(), 0.9f, 1e-5) << "agreeing frames keep their confidence";
}

TEST(MrzFrameVoteTest, AnotherShapeOrResetStartsAfresh) {
    const std::vector<std::string> td1 = {"I<UTOD231458907<<<<<<<<<<<<<<<", "7408122F1204159UTO<<<<<<<<<<<6",
                                          "ERIKSSON<<ANNA<MARIA<<<<<<<<<<"};
    MrzFrameVote vote;
    for (int i = 0; i < 3; ++i) vote.add({line(misread(kLine1, 5, 'X'), 0.9f), line(kLine2, 0.9f)});
    // A TD1 zone: nothing of the passport frames is left in its vote.
    const auto card = vote.add({line(td1[0], 0.7f), line(td1[1], 0.7f), line(td1[2], 0.7f)});
    ASSERT_EQ(card.size(), 3u);
    EXPECT_EQ(card[2].text, td1[2]);
    EXPECT_NEAR(card[2].confidence(), 0.7f, 1e-5);
    // After a reset a single frame stands alone again.
    vote.add({line(misread(kLine1, 5, 'X'), 0.9f), line(kLine2, 0.9f)});
    vote.reset();
    EXPECT_EQ(vote.add({line(kLine1, 0.6f), line(kLine2, 0.6f)})[0].text, kLine1);
}

TEST(MrzFrameVoteTest, OnlyTheRecentFramesVote) {
    MrzFrameVote vote;
    for (std::size_t i = 0; i < MrzFrameVote::kFrames; ++i) {
        vote.add({line(misread(kLine1, 7, 'Q'), 0.9f), line(kLine2, 0.9f)});
    }
    std::vector<MrzFrameVote::Line> consensus;
    for (std::size_t i = 0; i < MrzFrameVote::kFrames / 2 + 1; ++i) {
        consensus = vote.add({line(kLine1, 0.9f), line(kLine2, 0.9f)});
    }
    EXPECT_EQ(consensus[0].text, kLine1) << "a card that changed wins once it holds most recent frames";
    // Short confidence lists count as 0 for the missing characters; nothing is read past them.
    MrzFrameVote shortLists;
    const auto read = shortLists.add({{kLine1, {0.9f}}, {kLine2, {}}});
    EXPECT_EQ(read[0].text, kLine1);
    EXPECT_EQ(read[1].confidence(), 0.0f);
}
