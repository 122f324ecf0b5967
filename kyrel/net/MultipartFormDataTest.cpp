/*
 * Checks the exact bytes MultipartFormData writes with the boundary "B". One table covers each
 * FormValue kind, one test registers a temporary folder and turns file URLs into file parts, and
 * one turns a JSON object into fields and then into a body. The helpers text() and data() spell
 * out a text part and a bare data part, so each expected body reads as a sum of parts ending in
 * closing. The list of owned folders is static, so the test that adds a folder also removes it
 * before it returns.
 */
#include "kyrel/net/MultipartFormData.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kyrel/base/testsupport/LogCapture.h"
#include "kyrel/platform/testsupport/TempFolder.h"

namespace kyrel {
namespace {

// Builds with a fresh builder on each call, so no buffer or refusal carries over from an earlier
// body; the default UploadLimits apply.
std::string body(const FormFields& fields, const std::string& boundary = "B") {
    MultipartFormData builder(boundary);
    return toString(builder.getBodyData(fields));
}

// Expected bytes of a text part: the name, text/plain UTF-8 with 8bit transfer, a blank line, the
// value and a CRLF. Booleans, numbers and null all come out in this form.
std::string text(const std::string& name, const std::string& value) {
    return "--B\r\nContent-Disposition: form-data; name=\"" + name +
           "\"\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
           value + "\r\n";
}
// Expected bytes of a data part, which carries only the Content-Disposition header; array entries,
// nested objects and raw bytes use it.
std::string data(const std::string& name, const std::string& value) {
    return "--B\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}
// The closing delimiter; an empty field list yields it and nothing else.
const std::string closing = "--B--\r\n";

TEST(MultipartFormDataTest, LayoutOfEachValueKind) {
    struct Case {
        const char* name;
        FormFields fields;
        std::string expected;
    };
    // Doubles print without a trailing fraction (0.5 stays "0.5", 3.0 becomes "3"). An empty array
    // writes no part at all, while a null still writes an empty text part.
    const std::vector<Case> cases = {
        {"empty", {}, closing},
        {"text and boolean",
         {{"type", std::string("XXX_ID_0")}, {"cropped", true}},
         text("type", "XXX_ID_0") + text("cropped", "true") + closing},
        {"numbers",
         {{"a", std::int64_t{-12}}, {"b", 0.5}, {"c", 3.0}},
         text("a", "-12") + text("b", "0.5") + text("c", "3") + closing},
        {"empty array writes nothing", {{"pages", std::vector<std::string>{}}}, closing},
        {"array of texts: data parts under one name",
         {{"pages", std::vector<std::string>{"data:image/jpeg;base64,AA==", "x"}}},
         data("pages", "data:image/jpeg;base64,AA==") + data("pages", "x") + closing},
        {"nested object: its JSON text, no type",
         {{"nfc", FormJsonObject{"{\n  \"a\": 1\n}"}}},
         data("nfc", "{\n  \"a\": 1\n}") + closing},
        {"null and unsupported: empty text", {{"n", std::monostate{}}}, text("n", "") + closing},
        {"raw bytes", {{"raw", Bytes{0x00, 0xFF}}}, data("raw", std::string("\0\xFF", 2)) + closing},
        {"file URL outside the SDK's folders is text",
         {{"f", std::string("file:///etc/passwd")}},
         text("f", "file:///etc/passwd") + closing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(body(c.fields), c.expected);
    }
}

TEST(MultipartFormDataTest, OwnedFilesBecomeFilePartsAndMissingOnesVanish) {
    kyrel::testing::TempFolder temp;
    const std::string folder = (temp / "owned").string();
    // A sibling whose name starts with the registered folder's: not ours.
    const std::string sibling = (temp / "owned-x").string();
    std::filesystem::create_directory(folder);
    std::filesystem::create_directory(sibling);
    MultipartFormData::addOwnedFileFolder(folder);
    // The file name holds a literal "%20", so the URL must encode its percent sign as "%2520" for
    // the decoded name to match.
    std::ofstream(folder + "/v%20.mp4", std::ios::binary) << std::string("\x00\x01\x02", 3);
    std::ofstream(sibling + "/v.mp4", std::ios::binary) << "not ours";
    // "%2520" in the URL decodes to the file name "v%20.mp4".
    FormFields fields = {{"videos", std::vector<std::string>{"file://" + folder + "/v%2520.mp4", "plain"}},
                         {"gone", std::string("file://" + folder + "/missing.mp4")},
                         {"escape", std::string("file://" + folder + "/../../etc/hostname")},
                         {"sibling", std::string("file://" + sibling + "/v.mp4")}};
    // Captures log lines from here on, to check that building the body logs none of the values.
    kyrel::testing::LogCapture log;
    auto out = body(fields);
    // The expected file part takes its filename from the decoded name, with Content-Length 3 and
    // binary transfer. "gone" has no expected part, because a missing file writes nothing at all.
    std::string file =
        "--B\r\nContent-Disposition: form-data; name=\"videos\"; filename=\"v%20.mp4\"\r\n"
        "Content-Length: 3\r\nContent-Transfer-Encoding: binary\r\nContent-Type: "
        "application/octet-stream\r\n\r\n" +
        std::string("\x00\x01\x02", 3) + "\r\n";
    // The ".." escape and the lookalike sibling folder both fall back to text parts holding the
    // URL unchanged.
    EXPECT_EQ(out, file + data("videos", "plain") +
                       text("escape", "file://" + folder + "/../../etc/hostname") +
                       text("sibling", "file://" + sibling + "/v.mp4") + closing);
    EXPECT_TRUE(log.lines().empty());  // nothing of the values is logged
    // Unregisters the folder so later tests in the same process see the list without it.
    MultipartFormData::removeOwnedFileFolder(folder);
}

// corners, an array of arrays, becomes an empty text part like null does; device_data becomes a
// data part holding its pretty-printed JSON.
TEST(MultipartFormDataTest, FieldsFromAJsonObjectKeepMemberOrder) {
    auto fields = MultipartFormData::fieldsFromJson(
        R"({"type":"ID","profile":"p","cropped":false,"attempt":2,"pages":["a","b"],"device_data":{"model":"m"},)"
        R"("corners":[[1,2]],"nfc":null})");
    ASSERT_TRUE(fields);
    EXPECT_EQ(body(*fields), text("type", "ID") + text("profile", "p") + text("cropped", "false") +
                                 text("attempt", "2") + data("pages", "a") + data("pages", "b") +
                                 data("device_data", "{\n  \"model\": \"m\"\n}") + text("corners", "") +
                                 text("nfc", "") + closing);
    std::string error;
    // An array and a truncated text both fail, since only a JSON object gives fields.
    EXPECT_FALSE(MultipartFormData::fieldsFromJson("[1]", &error));
    EXPECT_FALSE(MultipartFormData::fieldsFromJson("{", &error));
}

}  // namespace
}  // namespace kyrel
