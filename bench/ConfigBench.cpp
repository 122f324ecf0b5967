// The v2 app configuration: strict decode plus conversion into the public tree, against a
// plain parse of the same bytes (the codec's overhead over the JSON library alone).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "kyrel/api/v2/ApiV2_AppConfigModel.h"

namespace {

// A realistic configuration grown to about 100 KB: a full general section and step entries
// whose documents carry two versions with page texts, numbers and flags.
std::string makeConfig(std::size_t targetBytes) {
    std::string general = R"({"appBackground":"#101820","appFontColor":"ffffff","topBarBackground":"000000",)"
                          R"("primaryButtonBackgroundColor":"00a3e0","primaryButtonTextColor":"ffffff",)"
                          R"("confirmText":"Onayla","tryAgainText":"Tekrar dene","hideLogo":false,)"
                          R"("skipConfirmationScreen":true,"buttonRadiusIOS":12,"successTitle":"Tebrikler",)"
                          R"("mrzKeyNotValidText":"MRZ gecersiz","nfcReadsuccessfullyDescription":"Okundu",)"
                          R"("ttsVoices_ios":"tr-TR","email_otp_enabled":true,"phone_otp_enabled":false})";
    auto version = [](int step, int doc, int v) {
        const std::string t =
            "T" + std::to_string(step) + "_" + std::to_string(doc) + "_" + std::to_string(v);
        return R"({"type":")" + t +
               R"(","nfc":true,"title":"Kimlik kartı","manualCrop":false,"aspectRatio":0.63,)"
               R"("cameraFacing":"environment","maxAttempt":5,"autocapture":true,"nfcTitle":"Kimliği yaklaştır",)"
               R"("nfcDescription1":"Kimliğini telefonun arkasına dokundur","isHidden":false,"timeoutSeconds":30,)"
               R"("countDownValue":3,"showOnlyArrow":true,"height":53.98,"width":85.6,"recordVideo":false,)"
               R"("steps":[{"captureTitle":"Ön yüz","captureDescription":"Kartın ön yüzünü çerçeveye yerleştir",)"
               R"("confirmationTitle":"Okunaklı mı?"},{"captureTitle":"Arka yüz","confirmationPageTitle":"Onay"}]})";
    };
    std::string steps;
    for (int step = 0; steps.size() + general.size() < targetBytes; ++step) {
        if (step) steps += ',';
        steps +=
            R"({"id":"st-)" + std::to_string(step) +
            R"(","title":"Adım","phase":1,"maxAttempt":3,"enabled":true,"optional":false,)"
            R"("buttonText":{"APPROVED":"Onaylandı","REJECTED":"Reddedildi","PENDING_REVIEW":"İncelemede"},)"
            R"("buttonColor":{"APPROVED":"00ff00","REJECTED":"ff0000"},"mandatoryStepIDs":["st-0"],"documents":[)";
        for (int doc = 0; doc < 2; ++doc) {
            if (doc) steps += ',';
            steps += R"({"id":"D)" + std::to_string(doc) + R"(","versions":[)" + version(step, doc, 0) + "," +
                     version(step, doc, 1) + "]}";
        }
        steps += "]}";
    }
    return R"({"general_configs":)" + general + R"(,"step_configs":[)" + steps + "]}";
}

const std::string& config() {
    static const std::string* text = new std::string(makeConfig(100 * 1024));
    return *text;
}

void BM_PlainParse(benchmark::State& state) {
    const std::string& text = config();
    for (auto _ : state) {
        auto value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlainParse);

void BM_DecodeAndConvert(benchmark::State& state) {
    const std::string& text = config();
    for (auto _ : state) {
        auto tree = kyrel::decodeAppConfigV2(std::string_view(text));
        if (!tree) state.SkipWithError("configuration did not decode");
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeAndConvert);

}  // namespace

namespace {

// The parts of the decode: the ordered parse the codec sits on, and the wire decode alone.
void BM_OrderedParse(benchmark::State& state) {
    const std::string& text = config();
    for (auto _ : state) {
        auto value = nlohmann::ordered_json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OrderedParse);

void BM_WireDecodeOnly(benchmark::State& state) {
    const std::string& text = config();
    for (auto _ : state) {
        auto wire = kyrel::json::decode<kyrel::ApiV2_AppConfigModel>(std::string_view(text));
        benchmark::DoNotOptimize(wire);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WireDecodeOnly);

}  // namespace

namespace {

void BM_ConvertOnly(benchmark::State& state) {
    auto wire = kyrel::json::decode<kyrel::ApiV2_AppConfigModel>(std::string_view(config()));
    for (auto _ : state) {
        auto tree = kyrel::toAppConfigModel(*wire);
        benchmark::DoNotOptimize(tree);
    }
}
BENCHMARK(BM_ConvertOnly);

}  // namespace
