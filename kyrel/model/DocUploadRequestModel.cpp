/*
 * Gives the two video-upload records their JSON keys. The header's other upload records have no
 * table, since each service converts them itself.
 */
#include "kyrel/model/DocUploadRequestModel.h"

#include "kyrel/base/JsonCodec.h"

// Here documentId goes under "document" and customerId under "customer_id". The other two members
// keep their own names.
KYREL_JSON_FIELDS(kyrel::VideoUploadRequestModel,                                 //
                  json::field("files", &VideoUploadRequestModel::files),          //
                  json::field("document", &VideoUploadRequestModel::documentId),  //
                  json::field("videoType", &VideoUploadRequestModel::videoType),  //
                  json::field("customer_id", &VideoUploadRequestModel::customerId))

KYREL_JSON_FIELDS(kyrel::VideoUploadResponseModel,                             //
                  json::field("id", &VideoUploadResponseModel::id),            //
                  json::field("file", &VideoUploadResponseModel::file),        //
                  json::field("profile", &VideoUploadResponseModel::profile),  //
                  json::field("document", &VideoUploadResponseModel::document))
