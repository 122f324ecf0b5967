#pragma once
// The questionnaire step: reads the server's questions and sends the end user's answers. No
// screen; the host draws its own. Reached through Kyrel::questionnaire() or
// Questionnaire::sharedInstance() (the same instance).
//
// Threads: call from any thread. Completions and failure reports run on the HTTP client's
// thread (or on the caller's, before the call returns, when nothing could be sent). Each
// completion is called exactly once; a failure also goes to the facade delegate's onError with
// "customer_error" and the service's errors (on API v1, which has no questionnaire, the service
// makes its own single "OTP_error" report and the step adds none).

#include <functional>
#include <optional>
#include <vector>

#include "kyrel/core/StepSupport.h"
#include "kyrel/model/QuestionModel.h"

namespace kyrel {

class Questionnaire {
  public:
    using QuestionsCompletion = std::function<void(std::optional<std::vector<QuestionModel>>)>;

    /// Created on first use with a service for the API version in force then; never destroyed.
    static Questionnaire& sharedInstance();

    /// The questions in the server's order (an empty list too); none when the request failed,
    /// after which the failure is reported.
    void getQuestions(QuestionsCompletion completion);
    /// Sends the answers in the given order: true when the server took them; otherwise false,
    /// then the failure is reported when the service named one.
    void submitAnswers(const std::vector<QuestionAnswerRequestModel>& answers,
                       std::function<void(bool)> completion);

    /// Tests only: a new service for the API version in force now.
    void resetForTesting();

  private:
    Questionnaire() = default;

    StepService kyrelService_;
};

}  // namespace kyrel
