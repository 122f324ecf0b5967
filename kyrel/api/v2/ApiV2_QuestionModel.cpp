/*
 * Declares the JSON keys of the v2 questionnaire records, gives the empty reply a codec that reads
 * nothing, and converts questions in and answers out. A question's answer options are capped at
 * json::kMaxListLength when decoded and are copied one by one into domain answer records.
 */
#include "kyrel/api/v2/ApiV2_QuestionModel.h"

#include "kyrel/base/JsonCodec.h"

// Three keys here are snake case ("answer_type", "sort_order" and the answer kinds below) while
// the members are camel case.
KYREL_JSON_FIELDS(kyrel::ApiV2_QuestionAnswerModel,  //
                  json::field("id", &ApiV2_QuestionAnswerModel::id),
                  json::field("title", &ApiV2_QuestionAnswerModel::title))

KYREL_JSON_FIELDS(kyrel::ApiV2_QuestionModel,                                                     //
                  json::field("id", &ApiV2_QuestionModel::id),                                    //
                  json::bounded("answers", &ApiV2_QuestionModel::answers, json::kMaxListLength),  //
                  json::field("title", &ApiV2_QuestionModel::title),                              //
                  json::field("answer_type", &ApiV2_QuestionModel::answerType),                   //
                  json::field("optional", &ApiV2_QuestionModel::optional),                        //
                  json::field("sort_order", &ApiV2_QuestionModel::sortOrder))

KYREL_JSON_FIELDS(kyrel::ApiV2_QuestionAnswerRequestModel,                               //
                  json::field("question", &ApiV2_QuestionAnswerRequestModel::question),  //
                  json::field("multiple_option_answer",
                              &ApiV2_QuestionAnswerRequestModel::multipleOptionAnswer),  //
                  json::field("single_option_answer",
                              &ApiV2_QuestionAnswerRequestModel::singleOptionAnswer),  //
                  json::field("typed_answer", &ApiV2_QuestionAnswerRequestModel::typedAnswer))

bool kyrel::json::Codec<kyrel::ApiV2_EmptyResponseModel>::decode(Decoder&, ApiV2_EmptyResponseModel&) {
    // Nothing is read, so any member set or value shape is accepted once the text parses as JSON.
    return true;
}

bool kyrel::json::Codec<kyrel::ApiV2_EmptyResponseModel>::encode(Encoder& e,
                                                                 const ApiV2_EmptyResponseModel&) {
    // Replacing the node with an empty object makes the reply encode as {} whatever it held
    // before.
    e.node() = Value::object();
    return true;
}

namespace kyrel {

// Answer options are rebuilt one by one because the v2 and domain option records are distinct
// types; an absent list is skipped, so it stays absent rather than becoming empty.
QuestionModel fromApiV2(const ApiV2_QuestionModel& q) {
    QuestionModel out;
    out.id = q.id;
    if (q.answers) {
        std::vector<QuestionAnswerModel> answers;
        // Reserving the decoded size avoids regrowth; the list is already bounded by
        // kMaxListLength at decode time.
        answers.reserve(q.answers->size());
        for (const auto& a : *q.answers) answers.push_back({a.id, a.title});
        out.answers = std::move(answers);
    }
    out.title = q.title;
    out.answerType = q.answerType;
    out.optional = q.optional;
    out.sortOrder = q.sortOrder;
    return out;
}

// Positional: question, multiple, single and typed answer, in that order.
ApiV2_QuestionAnswerRequestModel toApiV2(const QuestionAnswerRequestModel& a) {
    return {a.question, a.multipleOptionAnswer, a.singleOptionAnswer, a.typedAnswer};
}

}  // namespace kyrel
