// Arbitrary bytes into the decoder of every push message and server reply: no crash, no leak, and
// whatever decodes encodes and decodes again to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kyrel/api/v2/ApiV2_ClientLoginRequestModel.h"
#include "kyrel/api/v2/ApiV2_CustomerResponseModel.h"
#include "kyrel/api/v2/ApiV2_DocUploadRequestModel.h"
#include "kyrel/api/v2/ApiV2_MrzModel.h"
#include "kyrel/api/v2/ApiV2_QuestionModel.h"
#include "kyrel/api/v2/ApiV2_wsMessageModels.h"

namespace {

template <class T>
void check(kyrel::ByteView bytes) {
    auto value = kyrel::json::decode<T>(bytes);
    if (!value) return;
    auto text = kyrel::json::encode(*value);
    if (!text) std::abort();
    auto again = kyrel::json::decode<T>(std::string_view(*text));
    if (!again || !(*again == *value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kyrel::ByteView bytes(data, size);
    using namespace kyrel;
    check<ApiV2_wsStepResponse>(bytes);
    check<ApiV2_wsProfileStatusResponse>(bytes);
    check<ApiV2_wsMRZResponse>(bytes);
    check<ApiV2_CustomerResponseModel>(bytes);
    check<ApiV2_DocUploadResponseModel>(bytes);
    check<ApiV2_VideoUploadResponseModel>(bytes);
    check<ApiV2_ClientLoginResponseModel>(bytes);
    check<ApiV2_SocketToken>(bytes);
    check<ApiV2_jwtTokenModel>(bytes);
    check<ApiV2_MrzResponseModel>(bytes);
    check<std::vector<ApiV2_QuestionModel>>(bytes);
    check<ApiV2_EmptyResponseModel>(bytes);
    return 0;
}
