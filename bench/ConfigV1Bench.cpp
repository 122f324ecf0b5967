// The v1 app configuration: strict decode plus conversion into the public tree, against a plain
// parse of the same bytes, beside the v2 path on an equal fixture (the same configuration, ids
// as numbers for v1 and as texts for v2). The figure that matters is each path's
// decode-and-convert time over its plain parse, the two alternating in one loop on the thread's
// CPU clock ("ratio", bench/PathAndAnchor.h), and v1's ratio over v2's.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "bench/PathAndAnchor.h"
#include "kyrel/api/v1/ApiV1_AppConfigModel.h"
#include "kyrel/api/v2/ApiV2_AppConfigModel.h"

namespace {

enum class Api { v1, v2 };

// About 100 KB: a full general section and step entries whose documents carry two versions
// with page texts, numbers and flags. Only the id notation differs between the two APIs.
// The fixture is written by appending to one string: GCC 12 at -O3 takes a literal put before a
// temporary string (`"x" + std::to_string(n)`) for an overlapping copy and warns (-Wrestrict).
std::string makeConfig(Api api, std::size_t targetBytes) {
    auto appendId = [api](std::string& out, int n) {
        if (api == Api::v2) out += '"';
        out += std::to_string(n);
        if (api == Api::v2) out += '"';
    };
    const std::string general =
        R"({"appBackground":"#101820","appFontColor":"ffffff","topBarBackground":"000000",)"
        R"("primaryButtonBackgroundColor":"00a3e0","primaryButtonTextColor":"ffffff",)"
        R"("confirmText":"Onayla","tryAgainText":"Tekrar dene","hideLogo":false,)"
        R"("skipConfirmationScreen":true,"buttonRadiusIOS":12,"successTitle":"Tebrikler",)"
        R"("mrzKeyNotValidText":"MRZ gecersiz","nfcReadsuccessfullyDescription":"Okundu"})";
    auto appendVersion = [](std::string& out, int step, int doc, int v) {
        out += R"({"type":"T)";
        out += std::to_string(step);
        out += '_';
        out += std::to_string(doc);
        out += '_';
        out += std::to_string(v);
        out += R"(","nfc":true,"title":"Kimlik kartı","manualCrop":false,"aspectRatio":0.63,)"
               R"("cameraFacing":"environment","maxAttempt":5,"autocapture":true,"nfcTitle":"Kimliği yaklaştır",)"
               R"("nfcDescription1":"Kimliğini telefonun arkasına dokundur","isHidden":false,"timeoutSeconds":30,)"
               R"("countDownValue":3,"showOnlyArrow":true,"height":53.98,"width":85.6,)"
               R"("steps":[{"captureTitle":"Ön yüz","captureDescription":"Kartın ön yüzünü çerçeveye yerleştir",)"
               R"("confirmationTitle":"Okunaklı mı?"},{"captureTitle":"Arka yüz","confirmationPageTitle":"Onay"}]})";
    };
    std::string json = R"({"general_configs":)";
    json += general;
    json += R"(,"step_configs":[)";
    const std::size_t stepsStart = json.size();
    for (int step = 0; json.size() - stepsStart + general.size() < targetBytes; ++step) {
        if (step) json += ',';
        json += R"({"id":)";
        appendId(json, step + 1);
        json += R"(,"title":"Adım","phase":1,"maxAttempt":3,"formID":)";
        appendId(json, 9);
        json += R"(,"buttonText":{"APPROVED":"Onaylandı","REJECTED":"Reddedildi","PENDING_REVIEW":"İncelemede"},)"
                R"("buttonColor":{"APPROVED":"00ff00","REJECTED":"ff0000"},"mandatoryStepIDs":[)";
        appendId(json, 1);
        json += R"(],"documents":[)";
        for (int doc = 0; doc < 2; ++doc) {
            if (doc) json += ',';
            json += R"({"id":"D)";
            json += std::to_string(doc);
            json += R"(","versions":[)";
            appendVersion(json, step, doc, 0);
            json += ',';
            appendVersion(json, step, doc, 1);
            json += "]}";
        }
        json += "]}";
    }
    json += "]}";
    return json;
}

const std::string& config(Api api) {
    static const std::string* v1 = new std::string(makeConfig(Api::v1, 100 * 1024));
    static const std::string* v2 = new std::string(makeConfig(Api::v2, 100 * 1024));
    return api == Api::v1 ? *v1 : *v2;
}

void plainParse(const std::string& text) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
}

void decodeAndConvert(benchmark::State& state, Api api) {
    const std::string& text = config(api);
    kyrel::bench::timePathAndAnchor(
        state,
        [&] {
            auto tree =
                api == Api::v1 ? kyrel::decodeAppConfigV1(text) : kyrel::decodeAppConfigV2(std::string_view(text));
            if (!tree) state.SkipWithError("configuration did not decode");
            benchmark::DoNotOptimize(tree);
        },
        [&] { plainParse(text); });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(decodeAndConvert, V1, Api::v1);
BENCHMARK_CAPTURE(decodeAndConvert, V2, Api::v2);

}  // namespace
