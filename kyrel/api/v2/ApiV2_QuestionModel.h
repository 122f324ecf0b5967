#pragma once
// API v2 questionnaire records, the empty reply of the OTP and answer requests, and conversions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kyrel/base/Json.h"
#include "kyrel/model/QuestionModel.h"

namespace kyrel {

struct ApiV2_QuestionAnswerModel {
    std::optional<std::string> id;
    std::optional<std::string> title;
    bool operator==(const ApiV2_QuestionAnswerModel&) const = default;
};

/// One question of the questions reply (a JSON array of them: decode std::vector<ApiV2_QuestionModel>).
struct ApiV2_QuestionModel {
    std::optional<std::string> id;
    std::optional<std::vector<ApiV2_QuestionAnswerModel>> answers;
    std::optional<std::string> title;
    std::optional<std::string> answerType;  // "answer_type"
    std::optional<bool> optional;
    std::optional<std::int64_t> sortOrder;  // "sort_order"
    bool operator==(const ApiV2_QuestionModel&) const = default;
};

/// One answer of the answers body (a JSON array of them).
struct ApiV2_QuestionAnswerRequestModel {
    std::optional<std::string> question;
    std::optional<std::vector<std::string>> multipleOptionAnswer;  // "multiple_option_answer"
    std::optional<std::string> singleOptionAnswer;                 // "single_option_answer"
    std::optional<std::string> typedAnswer;                        // "typed_answer"
    bool operator==(const ApiV2_QuestionAnswerRequestModel&) const = default;
};

/// A reply whose content is not read: any JSON text decodes (a body that is not JSON does not);
/// encodes as {}.
struct ApiV2_EmptyResponseModel {
    bool operator==(const ApiV2_EmptyResponseModel&) const = default;
};

/// Every field copied; the answer options element by element, in order (absent stays absent).
QuestionModel fromApiV2(const ApiV2_QuestionModel& question);
ApiV2_QuestionAnswerRequestModel toApiV2(const QuestionAnswerRequestModel& answer);

}  // namespace kyrel

KYREL_JSON_RECORD(kyrel::ApiV2_QuestionAnswerModel);
KYREL_JSON_RECORD(kyrel::ApiV2_QuestionModel);
KYREL_JSON_RECORD(kyrel::ApiV2_QuestionAnswerRequestModel);
KYREL_JSON_RECORD(kyrel::ApiV2_EmptyResponseModel);
