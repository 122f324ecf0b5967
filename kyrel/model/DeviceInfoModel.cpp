/*
 * Binds the device and location records to JSON keys that repeat the field names exactly,
 * camelCase included (osVersion, isSSLPinningEnabled). Both records travel inside uploads, such as
 * the bio-login request.
 */
#include "kyrel/model/DeviceInfoModel.h"

#include "kyrel/base/JsonCodec.h"

// Of these members, isRooted and isSSLPinningEnabled are booleans and the rest are texts. Every
// member is optional.
KYREL_JSON_FIELDS(kyrel::DeviceInfoModel,                                   //
                  json::field("id", &DeviceInfoModel::id),                  //
                  json::field("os", &DeviceInfoModel::os),                  //
                  json::field("osVersion", &DeviceInfoModel::osVersion),    //
                  json::field("brand", &DeviceInfoModel::brand),            //
                  json::field("model", &DeviceInfoModel::model),            //
                  json::field("carrier", &DeviceInfoModel::carrier),        //
                  json::field("sdkVersion", &DeviceInfoModel::sdkVersion),  //
                  json::field("isRooted", &DeviceInfoModel::isRooted),      //
                  json::field("isSSLPinningEnabled", &DeviceInfoModel::isSSLPinningEnabled))

KYREL_JSON_FIELDS(kyrel::UserLocationModel,                                 //
                  json::field("speed", &UserLocationModel::speed),          //
                  json::field("heading", &UserLocationModel::heading),      //
                  json::field("accuracy", &UserLocationModel::accuracy),    //
                  json::field("altitude", &UserLocationModel::altitude),    //
                  json::field("longitude", &UserLocationModel::longitude),  //
                  json::field("latitude", &UserLocationModel::latitude))
