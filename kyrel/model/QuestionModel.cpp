/*
 * Binds the questionnaire and passcode records to their JSON keys for the codec. Each
 * KYREL_JSON_FIELDS lists a record's members with the key each codes under. Where a member name is
 * camel case, the key is snake case: answerType codes under "answer_type" and sortOrder under
 * "sort_order". QuestionModel's answers nest as a list of QuestionAnswerModel records, which the
 * first binding here codes.
 */
#include "kyrel/model/QuestionModel.h"

#include "kyrel/base/JsonCodec.h"

// The answer options, read through QuestionModel's "answers" key.
KYREL_JSON_FIELDS(kyrel::QuestionAnswerModel,  //
                  json::field("id", &QuestionAnswerModel::id),
                  json::field("title", &QuestionAnswerModel::title))

KYREL_JSON_FIELDS(kyrel::QuestionModel,                                    //
                  json::field("id", &QuestionModel::id),                   //
                  json::field("answers", &QuestionModel::answers),         //
                  json::field("title", &QuestionModel::title),             //
                  json::field("answer_type", &QuestionModel::answerType),  //
                  json::field("optional", &QuestionModel::optional),       //
                  json::field("sort_order", &QuestionModel::sortOrder))

KYREL_JSON_FIELDS(kyrel::QuestionAnswerRequestModel,                               //
                  json::field("question", &QuestionAnswerRequestModel::question),  //
                  json::field("multiple_option_answer",
                              &QuestionAnswerRequestModel::multipleOptionAnswer),                        //
                  json::field("single_option_answer", &QuestionAnswerRequestModel::singleOptionAnswer),  //
                  json::field("typed_answer", &QuestionAnswerRequestModel::typedAnswer))

KYREL_JSON_FIELDS(kyrel::OTPRequestModel, json::field("otp", &OTPRequestModel::otp))
