// Base64 of a 2 MB buffer (a typical image upload) next to OpenSSL's block coder on the same input.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>

#include "kyrel/base/Base64.h"
#include "kyrel/base/Crypto.h"

namespace {

constexpr std::size_t kSize = 2 * 1024 * 1024;

const kyrel::Bytes& input() {
    static const kyrel::Bytes data = kyrel::crypto::randomBytes(kSize);
    return data;
}

const std::string& encoded() {
    static const std::string text = kyrel::base64Encode(input());
    return text;
}

void BM_KyrelBase64Encode(benchmark::State& state) {
    for (auto _ : state) {
        std::string text = kyrel::base64Encode(input());
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_KyrelBase64Encode);

void BM_OpenSslEncodeBlock(benchmark::State& state) {
    for (auto _ : state) {
        std::string text((kSize + 2) / 3 * 4 + 1, '\0');
        int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), input().data(),
                                static_cast<int>(kSize));
        text.resize(static_cast<std::size_t>(n));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_OpenSslEncodeBlock);

void BM_KyrelBase64Decode(benchmark::State& state) {
    for (auto _ : state) {
        auto bytes = kyrel::base64Decode(encoded());
        benchmark::DoNotOptimize(bytes->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_KyrelBase64Decode);

void BM_OpenSslDecodeBlock(benchmark::State& state) {
    const std::string& text = encoded();
    for (auto _ : state) {
        kyrel::Bytes bytes(text.size() / 4 * 3);
        int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_OpenSslDecodeBlock);

}  // namespace
