/*
 * Binds Photo and NFCRequest to their JSON keys; the photo record nests under the request's
 * "photo" key.
 */
#include "kyrel/model/NFCRequest.h"

#include "kyrel/base/JsonCodec.h"

// Photo's keys are its member names, one for one.
KYREL_JSON_FIELDS(kyrel::Photo,                           //
                  json::field("height", &Photo::height),  //
                  json::field("width", &Photo::width),    //
                  json::field("base64", &Photo::base64))

KYREL_JSON_FIELDS(kyrel::NFCRequest,  //
                  json::field("mrz", &NFCRequest::mrz), json::field("photo", &NFCRequest::photo))
