#include "kyrel/model/BioLoginModel.h"

#include "kyrel/base/JsonCodec.h"

KYREL_JSON_FIELDS(kyrel::BioData,                         //
                  json::field("type", &BioData::type),    //
                  json::field("data", &BioData::data))

KYREL_JSON_FIELDS(kyrel::BioLoginModel,                                                //
                  json::field("id", &BioLoginModel::id),                               //
                  json::field("source", &BioLoginModel::source),                       //
                  json::field("comparison_adapter", &BioLoginModel::comparison_adapter),  //
                  json::field("attempt_id", &BioLoginModel::attempt_id),               //
                  json::field("device_data", &BioLoginModel::deviceData),              //
                  json::field("location", &BioLoginModel::location),                   //
                  json::field("data", &BioLoginModel::data))

KYREL_JSON_FIELDS(kyrel::BioLoginResponseModel,  //
                  json::field("result", &kyrel::BioLoginResponseModel::result))
