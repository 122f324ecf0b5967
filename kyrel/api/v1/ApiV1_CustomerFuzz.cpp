// Fuzz target: arbitrary bytes into the decoders of the v1 customer record and the other v1
// answers. No crash, no leak; whatever decodes writes and reads back to the same record, and a
// customer record survives the trip to the version-neutral record and back (ids as decimal text).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kyrel/api/v1/ApiV1_ClientLoginRequestModel.h"
#include "kyrel/api/v1/ApiV1_CustomerResponseModel.h"
#include "kyrel/api/v1/ApiV1_DocUploadRequestModel.h"
#include "kyrel/api/v1/ApiV1_MrzModel.h"

namespace {

template <class T>
const T* roundTrip(kyrel::ByteView bytes, kyrel::json::Result<T>& value) {
    value = kyrel::json::decode<T>(bytes);
    if (!value) return nullptr;
    auto text = kyrel::json::encode(*value);
    if (!text) std::abort();
    auto again = kyrel::json::decode<T>(std::string_view(*text));
    if (!again || !(*again == *value)) std::abort();
    return &*value;
}

template <class T>
void check(kyrel::ByteView bytes) {
    kyrel::json::Result<T> value{kyrel::json::Error{}};
    roundTrip(bytes, value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kyrel;
    ByteView bytes(data, size);
    json::Result<ApiV1_CustomerResponseModel> customer{json::Error{}};
    if (const auto* record = roundTrip(bytes, customer))
        if (!(toApiV1(fromApiV1(*record)) == *record)) std::abort();
    check<ApiV1_ClientLoginResponseModel>(bytes);
    check<ApiV1_jwtTokenModel>(bytes);
    check<ApiV1_DocUploadResponseModel>(bytes);
    check<ApiV1_MrzModel>(bytes);
    check<ApiV1_VideoUploadResponseModel>(bytes);
    return 0;
}
