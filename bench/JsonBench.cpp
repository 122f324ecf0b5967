// Strict JSON decoding of a realistic API v2 profile reply (customer fields and twenty rules),
// of push frames of countless members against the JSON library's parse of arrays of the same
// text, and of a frame whose keys share one std::hash against one of ordinary keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "PathAndAnchor.h"
#include "kyrel/api/v2/ApiV2_CustomerResponseModel.h"
#include "kyrel/api/v2/ApiV2_wsMessageModels.h"
#include "kyrel/base/Json.h"
#include "kyrel/base/JsonCodec.h"
#include "kyrel/base/testsupport/OneHashKeys.h"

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

/// A profile-status push frame of one unknown member per key, and the array of the same tokens
/// (each ':' a ','): the same text to scan, numbers and strings to build, but no keys.
std::pair<std::string, std::string> frameAndArray(const std::vector<std::string>& keys) {
    std::string frame = R"({"type":"profile_status","message":{})";
    std::string array = R"(["type","profile_status","message",{})";
    for (const std::string& key : keys) {
        const std::string quoted = ",\"" + key + "\"";
        frame += quoted + ":0";
        array += quoted + ",0";
    }
    return {frame + "}", array + "]"};
}

std::pair<std::string, std::string> frameAndArray(std::size_t members) {
    std::vector<std::string> keys;
    keys.reserve(members);
    for (std::size_t i = 0; i < members; ++i) keys.push_back("m" + std::to_string(i));
    return frameAndArray(keys);
}

void decodeFrame(benchmark::State& state, const std::string& frame) {
    auto decoded = kyrel::json::decode<kyrel::ApiV2_wsProfileStatusResponse>(frame);
    if (!decoded.ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoded);
}

/// Decoding the frame against the JSON library's own parse of the array, alternating: the least
/// work that reads the same tokens and builds the same values (in the tree type the path builds),
/// with no key to look up. The library's parse of the frame itself is no anchor: its ordered
/// object looks each key up among all earlier ones, and its unordered one keeps a tree of keys.
/// `ratio` is the cost of a member over that of an array element pair; it stays flat from ten
/// thousand members to a million when parsing and decoding are linear in the members.
/// `member_ns` is the path per member.
/// At a million members each side's largest block passes glibc's mmap threshold and comes as
/// fresh pages on every call, whose first touch (dear under virtualisation) can weigh as much as
/// the parse and varies with what the previous call freed; run with
/// GLIBC_TUNABLES=glibc.malloc.mmap_threshold=268435456:glibc.malloc.trim_threshold=1073741824
/// to keep both on a warm heap and compare the parsing alone.
void BM_JsonFrameOfManyMembersAgainstArray(benchmark::State& state) {
    const auto members = static_cast<std::size_t>(state.range(0));
    const auto [frame, array] = frameAndArray(members);
    kyrel::bench::timePathAndAnchor(
        state, [&] { decodeFrame(state, frame); },
        [&] {
            auto parsed = kyrel::json::Value::parse(array);
            benchmark::DoNotOptimize(parsed);
        });
    state.counters["member_ns"] = state.counters["path_ms"] * 1e6 / static_cast<double>(members);
}
BENCHMARK(BM_JsonFrameOfManyMembersAgainstArray)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

/// A frame whose 32-byte keys all share one std::hash, as a hostile server would pick them,
/// against a frame of as many ordinary keys of the same length, alternating. A member index
/// whose worst case a server can choose makes the first quadratic (over two hundred times the
/// second at 32,000 members); `ratio` stays near 1 when lookups cost the same whatever the keys.
void BM_JsonFrameOfOneHashKeysAgainstOrdinaryKeys(benchmark::State& state) {
    const auto members = static_cast<std::size_t>(state.range(0));
    const std::vector<std::string> keys = kyrel::testing::oneHashKeys(members);
    const std::size_t hash = std::hash<std::string_view>{}(keys.front());
    if (std::any_of(keys.begin(), keys.end(),
                    [&](const std::string& key) { return std::hash<std::string_view>{}(key) != hash; })) {
        state.SkipWithError("this standard library's std::hash is not the one the keys were made for");
        return;
    }
    const std::string oneHash = frameAndArray(keys).first;
    const std::string ordinary = frameAndArray(kyrel::testing::ordinaryKeys(members)).first;
    kyrel::bench::timePathAndAnchor(
        state, [&] { decodeFrame(state, oneHash); }, [&] { decodeFrame(state, ordinary); });
}
BENCHMARK(BM_JsonFrameOfOneHashKeysAgainstOrdinaryKeys)
    ->Arg(32000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace
