#pragma once
// Questionnaire and one-time-passcode records exchanged between the host, the steps and the services.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/base/Json.h"

namespace kyrel {

/// One answer option of a question.
struct QuestionAnswerModel {
    std::optional<std::string> id;
    std::optional<std::string> title;
    bool operator==(const QuestionAnswerModel&) const = default;
};

/// One question the server asks; questions keep the server's order (never sorted by sortOrder).
struct QuestionModel {
    std::optional<std::string> id;
    std::optional<std::vector<QuestionAnswerModel>> answers;
    std::optional<std::string> title;
    std::optional<std::string> answerType;
    std::optional<bool> optional;
    std::optional<std::int64_t> sortOrder;
    bool operator==(const QuestionModel&) const = default;
};

/// One answer of the end user, built by the host.
struct QuestionAnswerRequestModel {
    std::optional<std::string> question;
    std::optional<std::vector<std::string>> multipleOptionAnswer;
    std::optional<std::string> singleOptionAnswer;
    std::optional<std::string> typedAnswer;

    QuestionAnswerRequestModel() = default;
    QuestionAnswerRequestModel(std::optional<std::string> question,
                               std::optional<std::vector<std::string>> multipleOptionAnswer,
                               std::optional<std::string> singleOptionAnswer,
                               std::optional<std::string> typedAnswer)
        : question(std::move(question)),
          multipleOptionAnswer(std::move(multipleOptionAnswer)),
          singleOptionAnswer(std::move(singleOptionAnswer)),
          typedAnswer(std::move(typedAnswer)) {}
    /// An answer naming only its question; the three answer fields absent.
    explicit QuestionAnswerRequestModel(std::string questionID) : question(std::move(questionID)) {}
    bool operator==(const QuestionAnswerRequestModel&) const = default;
};

/// The passcode the end user typed, sent as {"otp": code} exactly as typed.
struct OTPRequestModel {
    std::string otp;
    bool operator==(const OTPRequestModel&) const = default;
};

}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::QuestionAnswerModel);
KYREL_JSON_RECORD(kyrel::QuestionModel);
KYREL_JSON_RECORD(kyrel::QuestionAnswerRequestModel);
KYREL_JSON_RECORD(kyrel::OTPRequestModel);
