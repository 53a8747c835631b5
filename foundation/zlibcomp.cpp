// Built-in buffer compression: one complete zlib stream (RFC 1950) per call.
#include "foundation/zlibcomp.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/exception.h"

namespace veskar {

namespace {

constexpr uint32_t CompressGrowth = 256;
constexpr uint32_t DecompressGrowth = 65536;

const char* ResultText(int result) {
    switch (result) {
        case Z_ERRNO: return "file error";
        case Z_STREAM_ERROR: return "stream error";
        case Z_DATA_ERROR: return "data error";
        case Z_MEM_ERROR: return "insufficient memory";
        case Z_BUF_ERROR: return "buffer error";
        case Z_VERSION_ERROR: return "incompatible version";
        case Z_NEED_DICT: return "need dictionary";
        default: return "unknown error";
    }
}

[[noreturn]] void RaiseCompress(int result) { throw Exception(std::string("Compression error: ") + ResultText(result)); }
[[noreturn]] void RaiseDecompress(int result) {
    throw Exception(std::string("Decompression error: ") + ResultText(result));
}

// Owns a malloc'ed block until it is released to the caller.
class HeapBlock {
public:
    explicit HeapBlock(size_t size) : FData(static_cast<Bytef*>(std::malloc(size))), FSize(size) {}
    ~HeapBlock() { std::free(FData); }
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;

    Bytef* Data() const { return FData; }
    size_t Size() const { return FSize; }
    // Resizes the block; false (block unchanged) when memory is short.
    bool Resize(size_t size) {
        void* p = std::realloc(FData, size);
        if (p == nullptr) return false;
        FData = static_cast<Bytef*>(p);
        FSize = size;
        return true;
    }
    void* Release() {
        void* p = FData;
        FData = nullptr;
        FSize = 0;
        return p;
    }

private:
    Bytef* FData;
    size_t FSize;
};

// Ends a deflate or inflate stream on every way out.
template <int (*End)(z_streamp)>
class StreamGuard {
public:
    explicit StreamGuard(z_stream& stream) : FStream(stream) {}
    ~StreamGuard() { End(&FStream); }
    StreamGuard(const StreamGuard&) = delete;
    StreamGuard& operator=(const StreamGuard&) = delete;

private:
    z_stream& FStream;
};

// Final shrink to the bytes produced; a 0-byte result keeps a 1-byte block so
// that the caller always receives a valid heap block.
void* ShrinkAndRelease(HeapBlock& block, size_t produced) {
    block.Resize(std::max<size_t>(produced, 1));  // a failed shrink keeps the larger block
    return block.Release();
}

}  // namespace

int CheckCompressResult(int result) {
    if (result < 0) RaiseCompress(result);
    return result;
}

int CheckDecompressResult(int result) {
    if (result < 0) RaiseDecompress(result);
    return result;
}

uint64_t CompressBufferCapacity(uint32_t inBytes) {
    const uint64_t needed = uint64_t(inBytes) + inBytes / 10 + 12;
    return (needed + CompressGrowth - 1) / CompressGrowth * CompressGrowth;
}

void CompressBuffer(const void* inBuffer, uint32_t inBytes, int level, uint32_t& outBytes, void*& outBuffer) {
    // The 32-bit stream counters bound one block (only inputs near 4 GB get here).
    uint64_t capacity = std::min<uint64_t>(CompressBufferCapacity(inBytes), UINT32_MAX / CompressGrowth * CompressGrowth);
    HeapBlock block(capacity);
    if (block.Data() == nullptr) RaiseCompress(Z_MEM_ERROR);

    z_stream stream{};
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(inBuffer));
    stream.avail_in = inBytes;
    CheckCompressResult(deflateInit(&stream, level));
    StreamGuard<deflateEnd> guard(stream);

    stream.next_out = block.Data();
    stream.avail_out = uInt(capacity);
    for (;;) {
        const int result = deflate(&stream, Z_FINISH);
        if (result == Z_STREAM_END) break;
        CheckCompressResult(result);
        // Out of space: continue into 256 more bytes.
        const uint64_t produced = capacity - stream.avail_out;
        capacity += CompressGrowth;
        if (capacity > UINT32_MAX || !block.Resize(capacity)) RaiseCompress(Z_MEM_ERROR);
        stream.next_out = block.Data() + produced;
        stream.avail_out = uInt(capacity - produced);
    }
    const uint64_t produced = capacity - stream.avail_out;
    outBuffer = ShrinkAndRelease(block, produced);
    outBytes = uint32_t(produced);
}

void DecompressBuffer(const void* inBuffer, uint32_t inBytes, void*& outBuffer, uint32_t& outBytes,
                      uint32_t maxOutBytes) {
    // The block may grow to one byte beyond the limit: producing that byte proves
    // that the output is too large, while a stream of exactly maxOutBytes bytes
    // can still reach its end.
    const uint64_t capacityLimit = uint64_t(maxOutBytes) + 1;
    uint64_t capacity = std::min<uint64_t>(DecompressGrowth, capacityLimit);
    HeapBlock block(capacity);
    if (block.Data() == nullptr) RaiseDecompress(Z_MEM_ERROR);

    z_stream stream{};
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(inBuffer));
    stream.avail_in = inBytes;
    CheckDecompressResult(inflateInit(&stream));
    StreamGuard<inflateEnd> guard(stream);

    stream.next_out = block.Data();
    stream.avail_out = uInt(capacity);
    for (;;) {
        const uInt inBefore = stream.avail_in;
        const uInt outBefore = stream.avail_out;
        const int result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_STREAM_END) break;
        CheckDecompressResult(result);
        // A stream that asks for a preset dictionary cannot be read here.
        if (result == Z_NEED_DICT) RaiseDecompress(Z_NEED_DICT);
        const uint64_t produced = capacity - stream.avail_out;
        if (stream.avail_out == 0) {
            if (produced > maxOutBytes || capacity >= capacityLimit) RaiseDecompress(Z_BUF_ERROR);
            capacity = std::min<uint64_t>(capacity + DecompressGrowth, capacityLimit);
            if (!block.Resize(capacity)) RaiseDecompress(Z_MEM_ERROR);
            stream.next_out = block.Data() + produced;
            stream.avail_out = uInt(capacity - produced);
        } else if (stream.avail_in == 0 || (stream.avail_in == inBefore && stream.avail_out == outBefore)) {
            // Input used up before the end of the stream (truncated), or no progress.
            RaiseDecompress(Z_BUF_ERROR);
        }
    }
    const uint64_t produced = capacity - stream.avail_out;
    if (produced > maxOutBytes) RaiseDecompress(Z_BUF_ERROR);
    outBuffer = ShrinkAndRelease(block, produced);
    outBytes = uint32_t(produced);
}

}  // namespace veskar
