/*
 * Implements the questionnaire singleton over its StepService. Each call forwards to the service's
 * API and turns the API's result-or-errors reply into exactly one completion call. When the
 * service names errors, a customer error report follows that call. resetForTesting swaps the
 * service for a new one.
 */
#include "kyrel/steps/questionnaire/Questionnaire.h"

#include "kyrel/core/Kyrel.h"

namespace kyrel {

// The facade accessor hands out the same singleton, so both entry points share one service.
Questionnaire& Kyrel::questionnaire() {
    return Questionnaire::sharedInstance();
}

Questionnaire& Questionnaire::sharedInstance() {
    // Created on the first call and never deleted. Its StepService member is built then, for the
    // API version in force at that moment.
    static auto* p = new Questionnaire;
    return *p;
}

void Questionnaire::resetForTesting() {
    kyrelService_.renew();
}

void Questionnaire::getQuestions(QuestionsCompletion completion) {
    kyrelService_.get()->api()->getQuestions([completion = std::move(completion)](auto questions, auto errors) {
        if (questions) {
            // An empty list is still a value, so it counts as success and is not reported.
            if (completion) completion(std::move(questions));
            return;
        }
        // A failure still answers, so a host waiting for the list is never left hanging.
        if (completion) completion(std::nullopt);
        // The report comes after the completion, and only when the service gave errors.
        if (errors) reportStepError(ErrorType::customer, *errors);
    });
}

void Questionnaire::submitAnswers(const std::vector<QuestionAnswerRequestModel>& answers,
                                  std::function<void(bool)> completion) {
    kyrelService_.get()->api()->submitAsnwers(answers, [completion = std::move(completion)](auto ok, auto errors) {
        // A missing flag counts as refused.
        const bool accepted = ok.value_or(false);
        if (completion) completion(accepted);
        // Only a refusal can report, and only when errors came with it.
        if (!accepted && errors) reportStepError(ErrorType::customer, *errors);
    });
}

}  // namespace kyrel
