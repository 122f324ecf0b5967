/*
 * Binds the push-message records to their JSON keys. The three message envelopes share a "message"
 * key for the body and a "profile" key, and the MRZ one adds "documentId". Each body's record
 * (rule list, profile status or MRZ model) is coded by its own type's binding. The keys here are
 * camel case or lower case exactly as written, unlike the snake-case keys of other records, so
 * renaming "amlStatus" or "recognitionid" stops them matching the same JSON.
 */
#include "kyrel/model/wsMessageModels.h"

#include "kyrel/base/JsonCodec.h"

// The message list decodes as KYCRuleModel records.
KYREL_JSON_FIELDS(kyrel::wsStepResponse,  //
                  json::field("message", &wsStepResponse::message),
                  json::field("profile", &wsStepResponse::profile))

KYREL_JSON_FIELDS(kyrel::wsProfileStatusModel,                                 //
                  json::field("status", &wsProfileStatusModel::status),        //
                  json::field("amlStatus", &wsProfileStatusModel::amlStatus),  //
                  json::field("risk", &wsProfileStatusModel::risk))

KYREL_JSON_FIELDS(kyrel::wsProfileStatusResponse,  //
                  json::field("message", &wsProfileStatusResponse::message),
                  json::field("profile", &wsProfileStatusResponse::profile))

KYREL_JSON_FIELDS(kyrel::wsMRZResponse,                             //
                  json::field("message", &wsMRZResponse::message),  //
                  json::field("profile", &wsMRZResponse::profile),  //
                  json::field("documentId", &wsMRZResponse::documentId))

KYREL_JSON_FIELDS(kyrel::wsBioLoginStatusModel,                                         //
                  json::field("status", &wsBioLoginStatusModel::status),                //
                  json::field("recognitionid", &wsBioLoginStatusModel::recognitionid),  //
                  json::field("errors", &wsBioLoginStatusModel::errors))
