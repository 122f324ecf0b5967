#include "kyrel/base/Json.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kyrel/base/JsonCodec.h"
#include "kyrel/base/JsonKeyHash.h"

namespace kyrel::jsontest {

enum class Colour { red, darkBlue };

inline std::string_view rawValue(Colour c) {
    return c == Colour::red ? "RED" : "DARK_BLUE";
}
inline bool fromRawValue(std::string_view raw, Colour& out) {
    if (raw == "RED") return out = Colour::red, true;
    if (raw == "DARK_BLUE") return out = Colour::darkBlue, true;
    return false;
}

enum class Level { low = 1, high = 2 };
inline int rawValue(Level l) {
    return static_cast<int>(l);
}
inline bool fromRawValue(int raw, Level& out) {
    if (raw != 1 && raw != 2) return false;
    out = static_cast<Level>(raw);
    return true;
}

struct Rule {
    std::string name;
    std::optional<std::string> status;
    std::optional<std::int32_t> limit;
    bool operator==(const Rule&) const = default;
};

struct Profile {
    std::string id;
    std::int64_t version = 0;
    bool active = false;
    double score = 0;
    std::optional<Colour> colour;
    std::optional<Level> level;
    std::optional<std::vector<Rule>> rules;
    std::optional<std::map<std::string, std::int64_t>> counters;
    std::optional<std::vector<std::vector<std::int64_t>>> grid;
    std::optional<json::Raw> extra;
    std::string note = "default";
    bool operator==(const Profile&) const = default;
};

}  // namespace kyrel::jsontest

KYREL_JSON_RECORD(kyrel::jsontest::Rule);
KYREL_JSON_RECORD(kyrel::jsontest::Profile);

namespace kyrel::jsontest {
using namespace kyrel::json;
}

KYREL_JSON_FIELDS(kyrel::jsontest::Rule,                           //
                  json::field("name", &jsontest::Rule::name),      //
                  json::field("status", &jsontest::Rule::status),  //
                  json::field("limit", &jsontest::Rule::limit))

KYREL_JSON_FIELDS(kyrel::jsontest::Profile,                               //
                  json::field("id", &jsontest::Profile::id),              //
                  json::field("version", &jsontest::Profile::version),    //
                  json::field("active", &jsontest::Profile::active),      //
                  json::field("score", &jsontest::Profile::score),        //
                  json::field("colour", &jsontest::Profile::colour),      //
                  json::field("level", &jsontest::Profile::level),        //
                  json::field("rules", &jsontest::Profile::rules),        //
                  json::field("counters", &jsontest::Profile::counters),  //
                  json::field("grid", &jsontest::Profile::grid),          //
                  json::field("extra", &jsontest::Profile::extra),        //
                  json::optional("note", &jsontest::Profile::note))

namespace kyrel::jsontest {
namespace {

constexpr const char* kFull =
    R"({"id":"p1","version":7,"active":true,"score":1.5,"colour":"DARK_BLUE","level":2,)"
    R"("rules":[{"name":"a","status":"OK","limit":3},{"name":"b"}],"counters":{"x":1,"y":2},)"
    R"("grid":[[1,2],[3]],"extra":{"k":[1,"two",null]},"note":"n"})";

TEST(Json, DecodesEveryMemberKind) {
    auto p = json::decode<Profile>(std::string_view(kFull));
    ASSERT_TRUE(p.ok()) << p.error().describe();
    EXPECT_EQ(p->id, "p1");
    EXPECT_EQ(p->version, 7);
    EXPECT_TRUE(p->active);
    EXPECT_EQ(p->score, 1.5);
    EXPECT_EQ(p->colour, Colour::darkBlue);
    EXPECT_EQ(p->level, Level::high);
    ASSERT_TRUE(p->rules);
    EXPECT_EQ(*p->rules, (std::vector<Rule>{{"a", "OK", 3}, {"b", std::nullopt, std::nullopt}}));
    EXPECT_EQ(*p->counters, (std::map<std::string, std::int64_t>{{"x", 1}, {"y", 2}}));
    EXPECT_EQ(*p->grid, (std::vector<std::vector<std::int64_t>>{{1, 2}, {3}}));
    EXPECT_EQ(p->extra->text, R"({"k":[1,"two",null]})");
    EXPECT_EQ(p->note, "n");
}

TEST(Json, RoundTripKeepsTableOrderAndText) {
    auto p = json::decode<Profile>(std::string_view(kFull));
    ASSERT_TRUE(p.ok());
    auto text = json::encode(*p);
    ASSERT_TRUE(text.ok()) << text.error().describe();
    EXPECT_EQ(*text, kFull);
}

TEST(Json, EncodeOrdersKeysByTableAndOmitsAbsentOptionals) {
    Profile p;
    p.id = "z";
    p.rules = std::vector<Rule>{{"r", std::nullopt, 5}};
    auto text = json::encode(p);
    ASSERT_TRUE(text.ok());
    // No null anywhere: absent optionals are left out; non-optional members are always written.
    EXPECT_EQ(*text, R"({"id":"z","version":0,"active":false,"score":0.0,"rules":[{"name":"r","limit":5}],)"
                     R"("note":"default"})");
}

TEST(Json, NullAndAbsentMeanAbsentAndUnknownMembersAreIgnored) {
    auto p = json::decode<Profile>(std::string_view(
        R"({"future":{"deep":[1]},"id":"p","version":1,"active":false,"score":2,"colour":null,)"
        R"("rules":null,"counters":null,"note":null,"zzz":3.5})"));
    ASSERT_TRUE(p.ok()) << p.error().describe();
    EXPECT_FALSE(p->colour);
    EXPECT_FALSE(p->rules);
    EXPECT_FALSE(p->counters);
    EXPECT_FALSE(p->extra);
    EXPECT_EQ(p->note, "default");  // optional non-optional member keeps its default
    EXPECT_EQ(p->score, 2.0);       // an integer is a fine double
}

// One member wrong at a time: each must fail the whole record and name the path to the fault.
struct BadCase {
    const char* name;
    const char* json;
    const char* path;
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonStrictness : public ::testing::TestWithParam<BadCase> {};

TEST_P(JsonStrictness, FailsWholeRecordWithPath) {
    auto p = json::decode<Profile>(std::string_view(GetParam().json));
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().path, GetParam().path) << p.error().describe();
    EXPECT_FALSE(p.error().message.empty());
}

#define BASE R"("id":"p","active":true,"score":1,)"
INSTANTIATE_TEST_SUITE_P(
    Table, JsonStrictness,
    ::testing::Values(
        BadCase{"FloatInInteger", "{" BASE R"("version":1.0})", "version"},
        BadCase{"ExponentInInteger", "{" BASE R"("version":1e2})", "version"},
        BadCase{"BoolInInteger", "{" BASE R"("version":true})", "version"},
        BadCase{"StringInInteger", "{" BASE R"("version":"1"})", "version"},
        BadCase{"AboveInt64", "{" BASE R"("version":9223372036854775808})", "version"},
        BadCase{"AboveUint64", "{" BASE R"("version":18446744073709551616})", "version"},
        BadCase{"AboveInt32Member", "{" BASE R"("version":1,"rules":[{"name":"a","limit":2147483648}]})",
                "rules[0].limit"},
        BadCase{"BelowInt32Member", "{" BASE R"("version":1,"rules":[{"name":"a","limit":-2147483649}]})",
                "rules[0].limit"},
        BadCase{"MissingRequired", R"({"active":true,"score":1,"version":1})", "id"},
        BadCase{"NullRequired", "{" BASE R"("version":null})", "version"},
        BadCase{"NumberInString", R"({"id":5,"active":true,"score":1,"version":1})", "id"},
        BadCase{"IntegerInBool", R"({"id":"p","active":1,"score":1,"version":1})", "active"},
        BadCase{"StringInDouble", R"({"id":"p","active":true,"score":"1","version":1})", "score"},
        BadCase{"UnknownEnum", "{" BASE R"("version":1,"colour":"GREEN"})", "colour"},
        BadCase{"UnknownIntEnum", "{" BASE R"("version":1,"level":3})", "level"},
        BadCase{"EnumWrongType", "{" BASE R"("version":1,"colour":1})", "colour"},
        BadCase{"ObjectForList", "{" BASE R"("version":1,"rules":{}})", "rules"},
        BadCase{"ListElementWrong", "{" BASE R"("version":1,"rules":[{"name":"a"},{"name":"b"},3]})",
                "rules[2]"},
        BadCase{"DeepWrongType",
                "{" BASE R"("version":1,"rules":[{"name":"a"},{"name":"b"},{"name":"c","status":false}]})",
                "rules[2].status"},
        BadCase{"DeepMissingRequired", "{" BASE R"("version":1,"rules":[{"name":"a"},{"status":"x"}]})",
                "rules[1].name"},
        BadCase{"MapValueWrong", "{" BASE R"("version":1,"counters":{"x":1,"y":"2"}})", "counters.y"},
        BadCase{"NestedListWrong", "{" BASE R"("version":1,"grid":[[1],[2,2.5]]})", "grid[1][1]"},
        BadCase{"RootNotObject", R"([1,2])", ""}),
    [](const auto& info) { return std::string(info.param.name); });
#undef BASE

TEST(Json, IntegerLimitsAreAccepted) {
    auto p = json::decode<Profile>(
        std::string_view(R"({"id":"p","active":true,"score":1,"version":9223372036854775807,)"
                         R"("rules":[{"name":"a","limit":-2147483648}]})"));
    ASSERT_TRUE(p.ok()) << p.error().describe();
    EXPECT_EQ(p->version, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ((*p->rules)[0].limit, std::numeric_limits<std::int32_t>::min());
    auto low = json::decode<Profile>(
        std::string_view(R"({"id":"p","active":true,"score":1,"version":-9223372036854775808})"));
    ASSERT_TRUE(low.ok());
    EXPECT_EQ(low->version, std::numeric_limits<std::int64_t>::min());
}

TEST(Json, InvalidTextIsAnError) {
    for (const char* text : {"", "{", R"({"id":"p",})", R"({"id":"p"} x)", "{/*c*/}", "nul",
                             R"({"id":"\xff"})", R"({"score":1e400,"id":"p","active":true,"version":1})"}) {
        auto p = json::decode<Profile>(std::string_view(text));
        EXPECT_FALSE(p.ok()) << text;
    }
    std::string deep(100000, '[');
    EXPECT_FALSE(json::decode<Profile>(std::string_view(deep)).ok());
    std::string deepRaw = R"({"id":"p","active":true,"score":1,"version":1,"extra":)" +
                          std::string(5000, '[') + std::string(5000, ']') + "}";
    EXPECT_FALSE(json::decode<Profile>(std::string_view(deepRaw)).ok());
}

TEST(Json, DecodesFromBytes) {
    Bytes bytes = toBytes(R"({"id":"b","active":false,"score":0,"version":3})");
    auto p = json::decode<Profile>(ByteView(bytes));
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->version, 3);
}

TEST(Json, NonFiniteNumberIsAnEncodingError) {
    for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
        Profile p;
        p.score = bad;
        auto text = json::encode(p);
        ASSERT_FALSE(text.ok());
        EXPECT_EQ(text.error().path, "score");
    }
}

TEST(Json, EncodingErrorsNameThePath) {
    Profile p;
    p.rules = std::vector<Rule>{{"ok", std::nullopt, std::nullopt}, {"bad\xff", std::nullopt, std::nullopt}};
    auto text = json::encode(p);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().path, "rules[1].name");

    Profile raw;
    raw.extra = json::Raw{"{not json"};
    ASSERT_FALSE(json::encode(raw).ok());
    EXPECT_EQ(json::encode(raw).error().path, "extra");
}

TEST(Json, TopLevelListOfRecords) {
    auto rules =
        json::decode<std::vector<Rule>>(std::string_view(R"([{"name":"a"},{"name":"b","limit":2}])"));
    ASSERT_TRUE(rules.ok()) << rules.error().describe();
    EXPECT_EQ(*rules, (std::vector<Rule>{{"a", std::nullopt, std::nullopt}, {"b", std::nullopt, 2}}));
    EXPECT_EQ(*json::encode(*rules), R"([{"name":"a"},{"name":"b","limit":2}])");

    auto bad =
        json::decode<std::vector<Rule>>(std::string_view(R"([{"name":"a"},{"name":"b","limit":"2"}])"));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().path, "[1].limit");
    EXPECT_FALSE(json::decode<std::vector<Rule>>(std::string_view(R"({"name":"a"})")).ok());
    EXPECT_EQ(*json::encode(std::vector<Rule>{}), "[]");
}

TEST(Json, ObjectsOfManyMembersTakeLinearTime) {
    // 100,000 members: an object that looked each new key up among the earlier ones would make
    // 5*10^9 key comparisons, far past the test's timeout, to parse it and again to encode it.
    // Keys given twice keep their first place and their last value, in the small object that is
    // scanned and in the large one that is indexed, whether the second comes before other keys
    // or last.
    const std::size_t count = 100000;
    std::string counters = "{";
    for (std::size_t i = 0; i < count; ++i)
        counters += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    counters += R"("k5":-5,"k6":{"a":[1]},"k6":-6,"k7":-1})";
    const std::string text = R"({"id":"first","version":1,"active":true,"score":0,"counters":)" + counters +
                             R"(,"extra":{"a":1,"b":2,"a":3},"id":"last"})";

    auto profile = json::decode<Profile>(text);
    ASSERT_TRUE(profile.ok()) << profile.error().describe();
    EXPECT_EQ(profile->id, "last");
    ASSERT_TRUE(profile->counters);
    EXPECT_EQ(profile->counters->size(), count);
    EXPECT_EQ(profile->counters->at("k5"), -5);
    EXPECT_EQ(profile->counters->at("k6"), -6);
    EXPECT_EQ(profile->counters->at("k7"), -1);
    EXPECT_EQ(profile->counters->at("k99999"), 99999);
    EXPECT_EQ(profile->extra, json::Raw{R"({"a":3,"b":2})"});

    auto encoded = json::encode(*profile);
    ASSERT_TRUE(encoded.ok()) << encoded.error().describe();
    EXPECT_NE(encoded->find(R"("k7":-1,)"), std::string::npos);

    auto tree = json::parse(counters);
    ASSERT_TRUE(tree.ok());
    const auto& members = tree->get_ref<const json::Value::object_t&>();
    ASSERT_EQ(members.size(), count);
    const auto sixth = std::next(members.begin(), 6);
    EXPECT_EQ(sixth->first, "k6");
    EXPECT_EQ(sixth->second, -6);
    EXPECT_EQ(std::next(sixth)->first, "k7");
    EXPECT_EQ(std::next(sixth)->second, -1);
    EXPECT_EQ(members.back().first, "k99999");
}

TEST(Json, MemberIndexHashIsSipHash13UnderItsKey) {
    // A large object's member index hashes keys with SipHash-1-3 under a key drawn once per
    // process: a server that cannot know the key cannot pick keys that share one place in the
    // index. A hash that ignored its key or half of it, or had a round or constant wrong, would
    // still spread ordinary keys well, so it is held to OpenSSL's SipHash with one compression and
    // three finalisation rounds, on random keys and on texts of every length up to eight blocks
    // (each tail length after none and after several whole blocks) of random bytes, high ones too.
    EVP_MAC* sipHash = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    ASSERT_NE(sipHash, nullptr);
    std::mt19937_64 random(0x5170);
    std::string text(64, '\0');
    for (char& c : text) c = static_cast<char>(random());
    for (int round = 0; round < 8; ++round) {
        std::uint8_t key[16];
        for (std::uint8_t& b : key) b = static_cast<std::uint8_t>(random());
        std::uint64_t k0 = 0, k1 = 0;
        for (int i = 7; i >= 0; --i) {
            k0 = k0 << 8 | key[i];
            k1 = k1 << 8 | key[8 + i];
        }
        for (std::size_t length = 0; length <= text.size(); ++length) {
            SCOPED_TRACE("key " + std::to_string(round) + ", " + std::to_string(length) + " bytes");
            unsigned compressionRounds = 1, finalisationRounds = 3;
            std::size_t size = 8;
            const OSSL_PARAM params[] = {
                OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &compressionRounds),
                OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &finalisationRounds),
                OSSL_PARAM_construct_end(),
            };
            EVP_MAC_CTX* context = EVP_MAC_CTX_new(sipHash);
            std::uint8_t tag[8];
            std::size_t tagLength = 0;
            const bool computed =
                context && EVP_MAC_init(context, key, sizeof key, params) == 1 &&
                EVP_MAC_update(context, reinterpret_cast<const std::uint8_t*>(text.data()), length) == 1 &&
                EVP_MAC_final(context, tag, &tagLength, sizeof tag) == 1;
            EVP_MAC_CTX_free(context);
            ASSERT_TRUE(computed && tagLength == 8);
            std::uint64_t expected = 0;  // the tag is the hash's 64 bits, little-endian
            for (int i = 7; i >= 0; --i) expected = expected << 8 | tag[i];
            EXPECT_EQ(json::detail::memberKeyHash(k0, k1, std::string_view(text).substr(0, length)),
                      expected);
        }
    }
    EVP_MAC_free(sipHash);
}

// A new run of this test binary prints its member index's key, under this variable, and stops.
constexpr const char* kPrintIndexKey = "KYREL_JSON_TEST_PRINT_INDEX_KEY";

std::string hex(const json::detail::MemberIndexKey& key) {
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(key.k0),
                  static_cast<unsigned long long>(key.k1));
    return text;
}

// The member index key another process of this binary drew, or empty when it gave none.
std::string indexKeyOfAnotherProcess() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::string self = "/proc/self/exe";
    char* argv[] = {self.data(), filter.data(), nullptr};
    std::vector<std::string> variables = {std::string(kPrintIndexKey) + "=1"};
    // Without this run's GTEST_ settings: a shard or an output file of its own would not be the child's.
    for (char** v = environ; *v; ++v)
        if (std::strncmp(*v, "GTEST_", 6) != 0) variables.emplace_back(*v);
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string printed;
    char buffer[4096];
    for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) != 0;)
        if (n > 0)
            printed.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    const std::string marker = "member index key ";
    const std::size_t at = printed.find(marker);
    return at == std::string::npos ? std::string() : printed.substr(at + marker.size(), 32);
}

TEST(Json, MemberIndexHashesUnderAKeyDrawnForEachProcess) {
    // The test above holds the hash to the key it is given; this one holds the index to its own
    // key: the one it hashes under, and one a server cannot know, so neither all zero nor
    // another process's (a second run of this binary draws its own; a forked child would keep it).
    const json::detail::MemberIndexKey key = json::detail::memberIndexKey();
    if (std::getenv(kPrintIndexKey)) {
        std::printf("member index key %s\n", hex(key).c_str());
        return;
    }
    EXPECT_TRUE(key.k0 != 0 || key.k1 != 0);
    for (std::string_view text : {"", "id", "a key of several 8-byte blocks"})
        EXPECT_EQ(json::detail::memberIndexHash(text), json::detail::memberKeyHash(key.k0, key.k1, text))
            << text;
    const std::string other = indexKeyOfAnotherProcess();
    ASSERT_EQ(other.size(), 32u) << "the second run printed no key";
    EXPECT_NE(other, hex(key));
}

TEST(Json, KeysGivenTwiceEndAsTheLibraryParserLeavesThem) {
    // Objects of 1 to 200 members over a few dozen keys, so that keys come back often, in the
    // scanned objects and in the indexed ones, with numbers, texts, lists and objects (holding a
    // key twice themselves) as values: the tree is the one the library's own parser builds.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        const unsigned members = random() % 200 + 1;
        const unsigned keys = random() % 60 + 1;
        std::string text = "{";
        for (unsigned i = 0; i < members; ++i) {
            const std::string n = std::to_string(i);
            if (i) text += ',';
            text += "\"k" + std::to_string(random() % keys) + "\":";
            const std::string values[] = {n, "\"s" + n + "\"", "[" + n + ",{}]",
                                          R"({"a":)" + n + R"(,"a":[)" + n + "]}"};
            text += values[random() % 4];
        }
        text += "}";
        auto ours = json::parse(text);
        ASSERT_TRUE(ours.ok()) << text;
        ASSERT_EQ(json::dump(*ours).value(), json::Value::parse(text).dump()) << text;
    }
}

TEST(Json, ADocumentOfMoreValuesThanTheBoundIsRefused) {
    // Each value costs tens of bytes in the tree however few it takes in the text (an empty
    // object takes three): every value counts, the root, member values and nested ones too.
    const struct {
        const char* name;
        std::size_t values;
        const char* text;
    } documents[] = {
        {"a number", 1, "0"},
        {"empty objects", 4, "[{},{},{}]"},
        {"members", 4, R"({"a":0,"b":"x","c":null})"},
        {"nested lists", 6, "[[[]],[0,1]]"},
        {"keys given twice", 3, R"({"a":[],"a":0})"},
    };
    for (const auto& document : documents) {
        SCOPED_TRACE(document.name);
        EXPECT_TRUE(json::detail::parse(document.text, document.values).ok());
        auto refused = json::detail::parse(document.text, document.values - 1);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().describe(),
                  "JSON holds more than " + std::to_string(document.values - 1) + " values");
    }
    // The bound itself, on a list of zeros: 4 MiB of a reply's 64.
    std::string zeros = "[";
    for (std::size_t i = 0; i < json::kMaxValues; ++i) zeros += "0,";
    zeros.back() = ']';
    auto refused = json::parse(zeros);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().describe(), "JSON holds more than 2097152 values");
}

TEST(Json, ErrorDescribesPathAndMessage) {
    EXPECT_EQ((json::Error{"expected a string", "rules[2].status"}).describe(),
              "rules[2].status: expected a string");
    EXPECT_EQ((json::Error{"invalid JSON text", ""}).describe(), "invalid JSON text");
}

}  // namespace
}  // namespace kyrel::jsontest
