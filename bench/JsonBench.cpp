// Strict JSON decoding of a realistic API v2 profile reply (customer fields and twenty rules).
#include <benchmark/benchmark.h>

#include <string>

#include "kyrel/api/v2/ApiV2_CustomerResponseModel.h"
#include "kyrel/base/Json.h"

namespace {

std::string profileText() {
    std::string rules;
    for (int i = 0; i < 20; ++i) {
        if (i) rules += ',';
        rules += R"({"id":"rule-)" + std::to_string(i) + R"(","title":"Identity document )" +
                 std::to_string(i) + R"(","phase":)" + std::to_string(i / 5) +
                 R"(,"document_classes":["ID","PA","DL"],"sort_order":)" + std::to_string(i) +
                 R"(,"status":"PENDING_REVIEW","attempt":)" + std::to_string(i % 3) +
                 R"(,"errors":[{"error_code":3001,"error_message":"face not found"}],"unknown":{"a":[1,2]}})";
    }
    return R"({"name":"Anna Eriksson","email":"anna@example.com","phone":"+46700000000","company_id":"c-42",)"
           R"("status":"PENDING UPLOAD","rules":[)" +
           rules +
           R"(],"missing_rules":[],"access":"eyJhbGciOiJIUzI1NiJ9.e30.sig","id_card_number":"19740812",)"
           R"("gender":"F","id":"6f1c2d0e-8a4b-4c1e-9b7a-2f5d3c1e0a9b","occupation":"pilot",)"
           R"("address":{"address":"Main St 1","extra":"2nd floor"},"refresh":"r-1","email_verified":true,)"
           R"("phone_verified":false})";
}

void BM_JsonDecodeProfile(benchmark::State& state) {
    const std::string text = profileText();
    for (auto _ : state) {
        auto profile = kyrel::json::decode<kyrel::ApiV2_CustomerResponseModel>(text);
        if (!profile.ok()) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(profile);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonDecodeProfile);

void BM_JsonEncodeProfile(benchmark::State& state) {
    auto profile = kyrel::json::decode<kyrel::ApiV2_CustomerResponseModel>(profileText());
    for (auto _ : state) {
        auto text = kyrel::json::encode(*profile);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_JsonEncodeProfile);

}  // namespace
