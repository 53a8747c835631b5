// Throughput of the foundation's per-buffer work: digests, table cipher,
// compression and key encoding. Every table row, page, frame and backup piece
// passes through these.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "foundation/engine.h"
#include "foundation/keyencoding.h"
#include "foundation/md5.h"

namespace veskar {
namespace {

std::vector<uint8_t> SampleBytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 31) ^ (i >> 7));
    return bytes;
}

void BM_MD5DigestOfBuffer(benchmark::State& state) {
    const auto bytes = SampleBytes(static_cast<size_t>(state.range(0)));
    TMD5Digest digest;
    for (auto _ : state) {
        MD5DigestOfBuffer(bytes.data(), bytes.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MD5DigestOfBuffer)->Arg(64)->Arg(4096)->Arg(65536);

void BM_EncryptBuffer(benchmark::State& state) {
    TEngineHolder engine;
    TMD5Digest key;
    MD5DigestOfString("password", key);
    void* data = nullptr;
    int32_t dataBytes = 0;
    engine->CryptoInit(&key, sizeof key, data, dataBytes);
    auto bytes = SampleBytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        engine->Encrypt(data, bytes.data(), static_cast<int32_t>(bytes.size()));
        benchmark::ClobberMemory();
    }
    std::free(data);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncryptBuffer)->Arg(512)->Arg(65536);

void BM_CompressRoundTrip(benchmark::State& state) {
    TEngineHolder engine;
    const auto bytes = SampleBytes(65536);
    for (auto _ : state) {
        void* packed = nullptr;
        int32_t packedBytes = 0;
        engine->Compress(bytes.data(), static_cast<int32_t>(bytes.size()), packedBytes, packed,
                         static_cast<uint8_t>(state.range(0)));
        void* unpacked = nullptr;
        int32_t unpackedBytes = 0;
        engine->Decompress(packed, packedBytes, unpackedBytes, unpacked);
        std::free(packed);
        std::free(unpacked);
    }
    state.SetBytesProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_CompressRoundTrip)->Arg(1)->Arg(6);

void BM_EncodeFloatKey(benchmark::State& state) {
    uint8_t key[8];
    double value = -1e6;
    for (auto _ : state) {
        EncodeFloatKey(value, key);
        benchmark::DoNotOptimize(key);
        value += 0.5;
    }
}
BENCHMARK(BM_EncodeFloatKey);

}  // namespace
}  // namespace veskar
