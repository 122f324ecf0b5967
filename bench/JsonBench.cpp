// Strict JSON decoding of a realistic profile reply (customer fields and twenty rules).
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "kyrel/base/Json.h"
#include "kyrel/base/JsonCodec.h"

namespace benchjson {

struct Rule {
    std::string ruleId;
    std::string name;
    std::string status;
    std::optional<std::string> documentType;
    std::optional<std::int64_t> attempts;
    std::optional<std::int64_t> maxAttempts;
    std::optional<bool> mandatory;
    std::optional<std::vector<std::string>> steps;
};

struct Profile {
    std::string id;
    std::string status;
    std::optional<std::string> firstName;
    std::optional<std::string> lastName;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::optional<std::string> city;
    std::optional<std::string> province;
    std::optional<double> score;
    std::optional<std::int64_t> createdAt;
    std::optional<std::vector<Rule>> rules;
};

}  // namespace benchjson

KYREL_JSON_RECORD(benchjson::Rule);
KYREL_JSON_RECORD(benchjson::Profile);

using benchjson::Profile;
using benchjson::Rule;

KYREL_JSON_FIELDS(benchjson::Rule, json::field("ruleId", &Rule::ruleId), json::field("name", &Rule::name),
                  json::field("status", &Rule::status), json::field("documentType", &Rule::documentType),
                  json::field("attempts", &Rule::attempts), json::field("maxAttempts", &Rule::maxAttempts),
                  json::field("mandatory", &Rule::mandatory), json::field("steps", &Rule::steps))

KYREL_JSON_FIELDS(benchjson::Profile, json::field("id", &Profile::id),
                  json::field("status", &Profile::status), json::field("firstName", &Profile::firstName),
                  json::field("lastName", &Profile::lastName), json::field("email", &Profile::email),
                  json::field("phone", &Profile::phone), json::field("city", &Profile::city),
                  json::field("province", &Profile::province), json::field("score", &Profile::score),
                  json::field("createdAt", &Profile::createdAt), json::field("rules", &Profile::rules))

namespace {

std::string profileText() {
    std::string rules;
    for (int i = 0; i < 20; ++i) {
        if (i) rules += ',';
        rules += R"({"ruleId":"rule-)" + std::to_string(i) + R"(","name":"ID_DOCUMENT_CHECK_)" +
                 std::to_string(i) + R"(","status":"PENDING","documentType":"PASSPORT","attempts":)" +
                 std::to_string(i % 3) +
                 R"(,"maxAttempts":3,"mandatory":true,"steps":["FRONT","BACK","NFC"],"unknown":{"a":[1,2]}})";
    }
    return R"({"id":"6f1c2d0e-8a4b-4c1e-9b7a-2f5d3c1e0a9b","status":"IN_PROGRESS","firstName":"Jane",)"
           R"("lastName":"Example","email":"jane@example.com","phone":"+15550100","city":"Springfield",)"
           R"("province":"ON","score":0.87,"createdAt":1733140000,"rules":[)" +
           rules + "]}";
}

void BM_JsonDecodeProfile(benchmark::State& state) {
    const std::string text = profileText();
    for (auto _ : state) {
        auto profile = kyrel::json::decode<Profile>(text);
        if (!profile.ok()) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(profile);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonDecodeProfile);

void BM_JsonEncodeProfile(benchmark::State& state) {
    auto profile = kyrel::json::decode<Profile>(profileText());
    for (auto _ : state) {
        auto text = kyrel::json::encode(*profile);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_JsonEncodeProfile);

}  // namespace
