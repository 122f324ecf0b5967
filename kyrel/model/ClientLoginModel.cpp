#include "kyrel/model/ClientLoginModel.h"

#include "kyrel/base/JsonCodec.h"

// refreshToken has no key.
KYREL_JSON_FIELDS(kyrel::ClientLoginResponseModel,                         //
                  json::field("token", &ClientLoginResponseModel::token),  //
                  json::field("company_id", &ClientLoginResponseModel::companyID))
