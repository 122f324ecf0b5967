// Arbitrary bytes into the decoder of every push message and server reply: no crash, no leak, and
// whatever decodes encodes and decodes again to the same record.
//
// The input is parsed once and every record type reads the same document: parsing is most of the
// work, and doing it once per type made each input cost a dozen parses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kyrel/api/v2/ApiV2_ClientLoginRequestModel.h"
#include "kyrel/api/v2/ApiV2_CustomerResponseModel.h"
#include "kyrel/api/v2/ApiV2_DocUploadRequestModel.h"
#include "kyrel/api/v2/ApiV2_MrzModel.h"
#include "kyrel/api/v2/ApiV2_QuestionModel.h"
#include "kyrel/api/v2/ApiV2_wsMessageModels.h"
#include "kyrel/base/JsonCodec.h"

namespace {

template <class T>
void check(const kyrel::json::Value& document) {
    auto value = kyrel::json::decodeParsed<T>(document);
    if (!value) return;
    auto text = kyrel::json::encode(*value);
    if (!text) std::abort();
    auto again = kyrel::json::decode<T>(std::string_view(*text));
    if (!again || !(*again == *value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kyrel;
    auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;  // no record decodes from text that is not JSON
    const json::Value& document = *parsed;
    check<ApiV2_wsStepResponse>(document);
    check<ApiV2_wsProfileStatusResponse>(document);
    check<ApiV2_wsMRZResponse>(document);
    check<ApiV2_CustomerResponseModel>(document);
    check<ApiV2_DocUploadResponseModel>(document);
    check<ApiV2_VideoUploadResponseModel>(document);
    check<ApiV2_ClientLoginResponseModel>(document);
    check<ApiV2_SocketToken>(document);
    check<ApiV2_jwtTokenModel>(document);
    check<ApiV2_MrzResponseModel>(document);
    check<std::vector<ApiV2_QuestionModel>>(document);
    check<ApiV2_EmptyResponseModel>(document);
    return 0;
}
