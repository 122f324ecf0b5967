/*
 * Declares the JSON keys of the v2 push messages and converts them to domain push records. The
 * step message's rule list is bounded at decode time and converted one rule at a time; the
 * profile-status body is required and copied member by member. The MRZ message splits its optional
 * body into a converted MRZ result and a document id.
 */
#include "kyrel/api/v2/ApiV2_wsMessageModels.h"

#include "kyrel/base/JsonCodec.h"

KYREL_JSON_FIELDS(kyrel::ApiV2_wsStepResponse,  //
                  json::bounded("message", &ApiV2_wsStepResponse::message, json::kMaxListLength),
                  json::field("profile", &ApiV2_wsStepResponse::profile))

KYREL_JSON_FIELDS(kyrel::ApiV2_wsProfileStatusModel,                                 //
                  json::field("status", &ApiV2_wsProfileStatusModel::status),        //
                  json::field("amlStatus", &ApiV2_wsProfileStatusModel::amlStatus),  //
                  json::field("risk", &ApiV2_wsProfileStatusModel::risk))

KYREL_JSON_FIELDS(kyrel::ApiV2_wsProfileStatusResponse,  //
                  json::field("message", &ApiV2_wsProfileStatusResponse::message),
                  json::field("profile", &ApiV2_wsProfileStatusResponse::profile))

KYREL_JSON_FIELDS(kyrel::ApiV2_wsMRZResult,  //
                  json::field("result", &ApiV2_wsMRZResult::result),
                  json::field("page", &ApiV2_wsMRZResult::page))

KYREL_JSON_FIELDS(kyrel::ApiV2_wsMRZResponse,  //
                  json::field("message", &ApiV2_wsMRZResponse::message),
                  json::field("profile", &ApiV2_wsMRZResponse::profile))

namespace kyrel {

// Each rule goes through the KYCRuleModel fromApiV2 overload in wire order; without a list,
// `message` stays absent.
wsStepResponse fromApiV2(const ApiV2_wsStepResponse& m) {
    wsStepResponse out;
    if (m.message) {
        std::vector<KYCRuleModel> rules;
        rules.reserve(m.message->size());
        for (const auto& rule : *m.message) rules.push_back(fromApiV2(rule));
        out.message = std::move(rules);
    }
    out.profile = m.profile;
    return out;
}

wsProfileStatusResponse fromApiV2(const ApiV2_wsProfileStatusResponse& m) {
    // The body is a plain member, so it is always present here and all three status fields are
    // copied as they are.
    return {wsProfileStatusModel{m.message.status, m.message.amlStatus, m.message.risk}, m.profile};
}

// The result and the page are read only when a body is present; otherwise both domain members stay
// empty.
wsMRZResponse fromApiV2(const ApiV2_wsMRZResponse& m) {
    wsMRZResponse out;
    if (m.message) {
        out.message = fromApiV2(m.message->result);
        // The page id becomes the domain `documentId`.
        out.documentId = m.message->page;
    }
    out.profile = m.profile;
    return out;
}

}  // namespace kyrel
