/*
 * Drives the questionnaire against a scripted server through the AccountSession fixture. The tests
 * check the request paths and bodies, and the order of completion and error events recorded by the
 * host delegate. They cover success, each failure kind and the API v1 refusal.
 */
#include "kyrel/steps/questionnaire/Questionnaire.h"

#include "kyrel/steps/testsupport/AccountSession.h"

namespace kyrel {
namespace {

using nlohmann::json;
using testing::awaitCompletion;

// Each helper blocks in awaitCompletion until its completion calls done. It records an event, so
// event order can be checked against error reports.
class QuestionnaireTest : public testing::AccountSession {
  protected:
    /// Runs getQuestions; records "questions:<count or none>".
    std::optional<std::vector<QuestionModel>> questions() {
        std::optional<std::vector<QuestionModel>> out;
        awaitCompletion([&](auto done) {
            // Goes through the facade accessor, while submit goes through sharedInstance, so both
            // paths are exercised.
            Kyrel::sharedInstance().questionnaire().getQuestions([&, done](auto list) {
                host->record("questions:" + (list ? std::to_string(list->size()) : std::string("none")));
                out = std::move(list);
                done();
            });
        });
        return out;
    }
    /// Runs submitAnswers; records "answers:<flag>".
    bool submit(const std::vector<QuestionAnswerRequestModel>& answers) {
        bool out = false;
        awaitCompletion([&](auto done) {
            Questionnaire::sharedInstance().submitAnswers(answers, [&, done](bool ok) {
                host->record(std::string("answers:") + (ok ? "true" : "false"));
                out = ok;
                done();
            });
        });
        return out;
    }
};

TEST_F(QuestionnaireTest, ReadsTheQuestionsInTheServersOrderAndSendsTheAnswers) {
    ASSERT_TRUE(start(ApiVersions::v2));
    EXPECT_EQ(&Kyrel::sharedInstance().questionnaire(), &Questionnaire::sharedInstance());
    auto list = questions();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, "q1");
    EXPECT_EQ((*list)[1].answerType, "text");

    // The third and fourth fields fill single_option_answer and typed_answer in the sent JSON.
    // Fields left as nullopt are absent from it.
    std::vector<QuestionAnswerRequestModel> answers{{"q1", std::nullopt, "a2", std::nullopt},
                                                    {"q2", std::nullopt, std::nullopt, "pilot"}};
    EXPECT_TRUE(submit(answers));
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /api/v2/questionnaire/questions",
                                                 "POST /api/v2/questionnaire/answer"}));
    auto log = requests();
    EXPECT_EQ(log[1]["json"], (json::array({{{"question", "q1"}, {"single_option_answer", "a2"}},
                                            {{"question", "q2"}, {"typed_answer", "pilot"}}})));
    // The logged request must carry a valid signature.
    EXPECT_EQ(log[1]["signature_valid"], true);
    expectEvents((std::vector<std::string>{"questions:2", "answers:true"}));
}

TEST_F(QuestionnaireTest, EveryFailureAnswersOnceThenReports) {
    ASSERT_TRUE(start(ApiVersions::v2));
    struct Case {
        const char* name;
        json reply;
        std::vector<std::string> events;
    };
    // A reply as big as the bound is read to its end; one a byte past it is a failure.
    constexpr std::size_t kBound = 64 * 1024;
    testing::ScopedReplyBound bound(kBound);
    const std::string wrongAtTheEnd = "{\"sort_order\":\"1\"}]";
    // Sizes: 1 + (65536 − 1 − 19) + 19 = 65536 bytes, exactly the bound. The reply is read in full
    // and fails only on the sort_order given as text. pastBound is 1 + 65535 + 1 = 65537 bytes.
    const std::string atBound = "[" + std::string(kBound - 1 - wrongAtTheEnd.size(), ' ') + wrongAtTheEnd;
    const std::string pastBound = "[" + std::string(kBound - 1, ' ') + "]";
    const Case cases[] = {
        {"400", {{"status", 400}, {"body", "bad"}}, {"questions:none", "error:customer_error:400"}},
        {"500", {{"status", 500}}, {"questions:none", "error:customer_error:500"}},
        {"not JSON", {{"body", "<html>"}}, {"questions:none", "error:customer_error:10501"}},
        {"wrong kind", {{"json", {{"questions", json::array()}}}}, {"questions:none", "error:customer_error:10501"}},
        {"as big as the bound, a wrong kind at the end", {{"body", atBound}},
         {"questions:none", "error:customer_error:10501"}},
        {"a byte past the bound", {{"body", pastBound}}, {"questions:none", "error:customer_error:-1103"}},
        {"empty list", {{"json", json::array()}}, {"questions:0"}},
    };
    ASSERT_EQ(atBound.size(), kBound);
    ASSERT_EQ(pastBound.size(), kBound + 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh delegate for each case keeps one case's events out of the next.
        host = std::make_shared<testing::RecordingDelegate>();
        Kyrel::sharedInstance().setDelegate(host);
        auto reply = c.reply;
        // Each reply is scripted for the questions path only.
        reply["path"] = "/api/v2/questionnaire/questions";
        server->scriptReply(reply);
        questions();
        expectEvents(c.events);
    }

    // A refused submit gives false, then one report with the status.
    for (int status : {400, 500}) {
        SCOPED_TRACE(status);
        host = std::make_shared<testing::RecordingDelegate>();
        Kyrel::sharedInstance().setDelegate(host);
        server->scriptReply({{"path", "/api/v2/questionnaire/answer"}, {"status", status}});
        EXPECT_FALSE(submit({QuestionAnswerRequestModel("q1")}));
        expectEvents((std::vector<std::string>{"answers:false",
                                                            "error:customer_error:" + std::to_string(status)}));
    }

    // Without a delegate the completions still come.
    Kyrel::sharedInstance().removeDelegate();
    server->scriptReply({{"path", "/api/v2/questionnaire/questions"}, {"status", 500}});
    // With no delegate to receive the report, the completion must still arrive.
    EXPECT_FALSE(questions());
}

// On API v1, each call gets one OTP_error report before its completion, and no request reaches the
// server.
TEST_F(QuestionnaireTest, OnApiV1TheRefusalAnswersOnceWithOneReport) {
    ASSERT_TRUE(start(ApiVersions::v1));
    EXPECT_FALSE(questions());
    EXPECT_FALSE(submit({QuestionAnswerRequestModel("q1")}));
    expectEvents((std::vector<std::string>{"error:OTP_error:10028", "questions:none",
                                                        "error:OTP_error:10028", "answers:false"}));
    EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace kyrel
