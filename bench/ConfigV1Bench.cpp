// The v1 app configuration: strict decode plus conversion into the public tree, against a plain
// parse of the same bytes, beside the v2 path on an equal fixture (the same configuration, ids
// as numbers for v1 and as texts for v2). The figure that matters is each path's
// decode-and-convert time divided by its plain parse, and v1's ratio over v2's.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "kyrel/api/v1/ApiV1_AppConfigModel.h"
#include "kyrel/api/v2/ApiV2_AppConfigModel.h"

namespace {

enum class Api { v1, v2 };

// About 100 KB: a full general section and step entries whose documents carry two versions
// with page texts, numbers and flags. Only the id notation differs between the two APIs.
std::string makeConfig(Api api, std::size_t targetBytes) {
    auto id = [api](int n) { return api == Api::v1 ? std::to_string(n) : "\"" + std::to_string(n) + "\""; };
    std::string general = R"({"appBackground":"#101820","appFontColor":"ffffff","topBarBackground":"000000",)"
                          R"("primaryButtonBackgroundColor":"00a3e0","primaryButtonTextColor":"ffffff",)"
                          R"("confirmText":"Onayla","tryAgainText":"Tekrar dene","hideLogo":false,)"
                          R"("skipConfirmationScreen":true,"buttonRadiusIOS":12,"successTitle":"Tebrikler",)"
                          R"("mrzKeyNotValidText":"MRZ gecersiz","nfcReadsuccessfullyDescription":"Okundu"})";
    auto version = [](int step, int doc, int v) {
        const std::string t = "T" + std::to_string(step) + "_" + std::to_string(doc) + "_" + std::to_string(v);
        return R"({"type":")" + t +
               R"(","nfc":true,"title":"Kimlik kartı","manualCrop":false,"aspectRatio":0.63,)"
               R"("cameraFacing":"environment","maxAttempt":5,"autocapture":true,"nfcTitle":"Kimliği yaklaştır",)"
               R"("nfcDescription1":"Kimliğini telefonun arkasına dokundur","isHidden":false,"timeoutSeconds":30,)"
               R"("countDownValue":3,"showOnlyArrow":true,"height":53.98,"width":85.6,)"
               R"("steps":[{"captureTitle":"Ön yüz","captureDescription":"Kartın ön yüzünü çerçeveye yerleştir",)"
               R"("confirmationTitle":"Okunaklı mı?"},{"captureTitle":"Arka yüz","confirmationPageTitle":"Onay"}]})";
    };
    std::string steps;
    for (int step = 0; steps.size() + general.size() < targetBytes; ++step) {
        if (step) steps += ',';
        steps += R"({"id":)" + id(step + 1) + R"(,"title":"Adım","phase":1,"maxAttempt":3,"formID":)" + id(9) +
                 R"(,"buttonText":{"APPROVED":"Onaylandı","REJECTED":"Reddedildi","PENDING_REVIEW":"İncelemede"},)"
                 R"("buttonColor":{"APPROVED":"00ff00","REJECTED":"ff0000"},"mandatoryStepIDs":[)" + id(1) +
                 R"(],"documents":[)";
        for (int doc = 0; doc < 2; ++doc) {
            if (doc) steps += ',';
            steps += R"({"id":"D)" + std::to_string(doc) + R"(","versions":[)" + version(step, doc, 0) + "," +
                     version(step, doc, 1) + "]}";
        }
        steps += "]}";
    }
    return R"({"general_configs":)" + general + R"(,"step_configs":[)" + steps + "]}";
}

const std::string& config(Api api) {
    static const std::string* v1 = new std::string(makeConfig(Api::v1, 100 * 1024));
    static const std::string* v2 = new std::string(makeConfig(Api::v2, 100 * 1024));
    return api == Api::v1 ? *v1 : *v2;
}

void plainParse(benchmark::State& state, Api api) {
    const std::string& text = config(api);
    for (auto _ : state) {
        auto value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void decodeAndConvert(benchmark::State& state, Api api) {
    const std::string& text = config(api);
    for (auto _ : state) {
        auto tree = api == Api::v1 ? kyrel::decodeAppConfigV1(text) : kyrel::decodeAppConfigV2(std::string_view(text));
        if (!tree) state.SkipWithError("configuration did not decode");
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(plainParse, V1, Api::v1);
BENCHMARK_CAPTURE(decodeAndConvert, V1, Api::v1);
BENCHMARK_CAPTURE(plainParse, V2, Api::v2);
BENCHMARK_CAPTURE(decodeAndConvert, V2, Api::v2);

}  // namespace
