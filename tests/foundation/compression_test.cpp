#include "foundation/zlibcomp.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <random>
#include <string>
#include <vector>

#include "foundation/engine.h"
#include "foundation/errorcodes.h"
#include "platform/exception.h"
#include "tests/testing/enginetesting.h"

namespace veskar {
namespace {

using testkit::ErrorOf;
using testkit::TMallocPtr;

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> data(n);
    for (auto& b : data) b = uint8_t(gen());
    return data;
}

// Text-like data that compresses well.
std::vector<uint8_t> RepetitiveBytes(size_t n) {
    static const char words[] = "alpha beta gamma delta epsilon zeta eta theta ";
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; ++i) data[i] = uint8_t(words[(i * 7 / 5) % (sizeof(words) - 1)]);
    return data;
}

std::vector<uint8_t> Compressed(const std::vector<uint8_t>& in, int level = Z_DEFAULT_COMPRESSION) {
    uLongf size = compressBound(uLong(in.size()));
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, in.data(), uLong(in.size()), level), Z_OK);
    out.resize(size);
    return out;
}

std::vector<uint8_t> Inflated(const std::vector<uint8_t>& in, uint32_t maxOut = UINT32_MAX) {
    void* out = nullptr;
    uint32_t outBytes = 0;
    DecompressBuffer(in.data(), uint32_t(in.size()), out, outBytes, maxOut);
    TMallocPtr owner(out);
    EXPECT_NE(out, nullptr);
    const uint8_t* p = static_cast<const uint8_t*>(out);
    return std::vector<uint8_t>(p, p + outBytes);
}

std::vector<uint8_t> Deflated(const std::vector<uint8_t>& in, int level) {
    void* out = nullptr;
    uint32_t outBytes = 0;
    CompressBuffer(in.data(), uint32_t(in.size()), level, outBytes, out);
    TMallocPtr owner(out);
    const uint8_t* p = static_cast<const uint8_t*>(out);
    return std::vector<uint8_t>(p, p + outBytes);
}

TEST(ZlibCompTest, CapacityRule) {
    EXPECT_EQ(CompressBufferCapacity(0), 256u);
    EXPECT_EQ(CompressBufferCapacity(1000), 1280u);  // 1112 rounded up
    EXPECT_EQ(CompressBufferCapacity(222), 256u);    // 222 + 22 + 12 = 256 exactly
    EXPECT_EQ(CompressBufferCapacity(223), 512u);
    EXPECT_EQ(CompressBufferCapacity(UINT32_MAX) % 256, 0u);
}

// Plain zlib reads what we write, at every level and for incompressible data.
TEST(ZlibCompTest, OurStreamsReadByZlib) {
    const std::vector<std::vector<uint8_t>> inputs = {
        {}, {'x'}, RandomBytes(1000, 1), RandomBytes(70000, 2), RepetitiveBytes(300000)};
    for (const auto& input : inputs) {
        for (int level = 0; level <= 9; ++level) {
            const std::vector<uint8_t> packed = Deflated(input, level);
            ASSERT_GE(packed.size(), 2u);
            EXPECT_EQ((packed[0] * 256 + packed[1]) % 31, 0) << "RFC 1950 header check";
            std::vector<uint8_t> back(input.size() + 1);
            uLongf size = uLongf(back.size());
            ASSERT_EQ(uncompress(back.data(), &size, packed.data(), uLong(packed.size())), Z_OK)
                << "size " << input.size() << " level " << level;
            back.resize(size);
            EXPECT_EQ(back, input);
        }
    }
}

// We read what plain zlib writes, including output far past the first 64 KB.
TEST(ZlibCompTest, ZlibStreamsReadByUs) {
    for (size_t n : {size_t(0), size_t(1), size_t(65535), size_t(65536), size_t(65537), size_t(200001)}) {
        const std::vector<uint8_t> input = RepetitiveBytes(n);
        EXPECT_EQ(Inflated(Compressed(input)), input) << "size " << n;
    }
    const std::vector<uint8_t> noise = RandomBytes(150000, 3);
    EXPECT_EQ(Inflated(Compressed(noise, 0)), noise);
}

TEST(ZlibCompTest, EmptyInputRoundTrip) {
    const std::vector<uint8_t> packed = Deflated({}, 6);
    EXPECT_GT(packed.size(), 0u);
    EXPECT_LT(packed.size(), 16u);
    EXPECT_TRUE(Inflated(packed).empty());
}

TEST(ZlibCompTest, BadStreamsRaise) {
    const std::vector<uint8_t> good = Compressed(RepetitiveBytes(100000));
    std::vector<uint8_t> flipped = good;
    flipped[flipped.size() / 2] ^= 0x55;
    std::vector<uint8_t> badTrailer = good;
    badTrailer.back() ^= 1;

    const std::vector<std::vector<uint8_t>> bad = {
        {},                                                      // nothing at all
        {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'},  // not a zlib stream
        RandomBytes(5000, 4),
        std::vector<uint8_t>(good.begin(), good.begin() + 2),            // header only
        std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2),  // truncated
        std::vector<uint8_t>(good.begin(), good.end() - 1),              // trailer cut
        flipped,
        badTrailer,
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        void* out = reinterpret_cast<void*>(1);
        uint32_t outBytes = 0;
        EXPECT_THROW(DecompressBuffer(bad[i].data(), uint32_t(bad[i].size()), out, outBytes), Exception) << "case " << i;
    }
}

// A stream that asks for a preset dictionary must fail at once, not grow memory.
TEST(ZlibCompTest, PresetDictionaryStreamRaises) {
    const std::string dictionary = "alpha beta gamma delta";
    const std::vector<uint8_t> input = RepetitiveBytes(1000);
    z_stream s{};
    ASSERT_EQ(deflateInit(&s, 6), Z_OK);
    ASSERT_EQ(deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(dictionary.data()), uInt(dictionary.size())), Z_OK);
    std::vector<uint8_t> packed(2000);
    s.next_in = const_cast<Bytef*>(input.data());
    s.avail_in = uInt(input.size());
    s.next_out = packed.data();
    s.avail_out = uInt(packed.size());
    ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    packed.resize(s.total_out);
    deflateEnd(&s);

    void* out = nullptr;
    uint32_t outBytes = 0;
    try {
        DecompressBuffer(packed.data(), uint32_t(packed.size()), out, outBytes);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Decompression error: need dictionary");
    }
}

TEST(ZlibCompTest, MaximumOutputSize) {
    const std::vector<uint8_t> input = RepetitiveBytes(100000);
    const std::vector<uint8_t> packed = Compressed(input);
    EXPECT_EQ(Inflated(packed, 100000), input);  // exactly the limit
    EXPECT_EQ(Inflated(packed, 100001), input);
    void* out = nullptr;
    uint32_t outBytes = 0;
    for (uint32_t limit : {0u, 1u, 65536u, 99999u})
        EXPECT_THROW(DecompressBuffer(packed.data(), uint32_t(packed.size()), out, outBytes, limit), Exception)
            << "limit " << limit;
    EXPECT_TRUE(Inflated(Compressed({}), 0).empty());
}

TEST(ZlibCompTest, CheckResult) {
    EXPECT_EQ(CheckCompressResult(Z_OK), Z_OK);
    EXPECT_EQ(CheckDecompressResult(Z_NEED_DICT), Z_NEED_DICT);
    struct Case {
        int result;
        const char* text;
    };
    const Case cases[] = {{Z_STREAM_ERROR, "stream error"},    {Z_DATA_ERROR, "data error"},
                          {Z_MEM_ERROR, "insufficient memory"}, {Z_BUF_ERROR, "buffer error"},
                          {Z_VERSION_ERROR, "incompatible version"}, {Z_ERRNO, "file error"}};
    for (const Case& c : cases) {
        try {
            CheckCompressResult(c.result);
            ADD_FAILURE() << c.result;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), std::string("Compression error: ") + c.text);
        }
        try {
            CheckDecompressResult(c.result);
            ADD_FAILURE() << c.result;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), std::string("Decompression error: ") + c.text);
        }
    }
}

TEST(ZlibCompTest, InvalidLevelRaises) {
    const std::vector<uint8_t> input = RepetitiveBytes(100);
    void* out = nullptr;
    uint32_t outBytes = 0;
    EXPECT_THROW(CompressBuffer(input.data(), uint32_t(input.size()), 10, outBytes, out), Exception);
}

// --- The engine's compression steps -----------------------------------------------

class EngineCompressionTest : public ::testing::Test {
protected:
    std::vector<uint8_t> Compress(const std::vector<uint8_t>& in, uint8_t level = 6) {
        void* out = nullptr;
        int32_t outBytes = -1;
        Holder->Compress(in.data(), int32_t(in.size()), outBytes, out, level);
        TMallocPtr owner(out);
        EXPECT_NE(out, nullptr);
        const uint8_t* p = static_cast<const uint8_t*>(out);
        return std::vector<uint8_t>(p, p + outBytes);
    }
    std::vector<uint8_t> Decompress(const std::vector<uint8_t>& in, int32_t maxOut = INT32_MAX) {
        void* out = nullptr;
        int32_t outBytes = -1;
        Holder->Decompress(in.data(), int32_t(in.size()), outBytes, out, maxOut);
        TMallocPtr owner(out);
        EXPECT_NE(out, nullptr);
        const uint8_t* p = static_cast<const uint8_t*>(out);
        return std::vector<uint8_t>(p, p + outBytes);
    }
    // The error code of a failing decompression; the output must be unset.
    uint16_t DecompressError(const std::vector<uint8_t>& in, int32_t maxOut = INT32_MAX) {
        void* out = reinterpret_cast<void*>(this);
        int32_t outBytes = -1;
        const uint16_t code =
            ErrorOf([&] { Holder->Decompress(in.data(), int32_t(in.size()), outBytes, out, maxOut); });
        if (code != 0) {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(outBytes, 0);
        } else {
            std::free(out);
        }
        return code;
    }

    TEngineHolder Holder;
};

TEST_F(EngineCompressionTest, RoundTripAndInterop) {
    for (size_t n : {size_t(0), size_t(1), size_t(1000), size_t(65536), size_t(300000)}) {
        const std::vector<uint8_t> input = RepetitiveBytes(n);
        const std::vector<uint8_t> packed = Compress(input);
        EXPECT_EQ(Decompress(packed), input) << n;
        EXPECT_EQ(Inflated(packed), input) << n;      // one plain zlib stream
        EXPECT_EQ(Decompress(Compressed(input)), input) << n;
    }
}

TEST_F(EngineCompressionTest, FailuresRaise15002) {
    const std::vector<uint8_t> good = Compressed(RepetitiveBytes(100000));
    EXPECT_EQ(DecompressError({}), VESKAR_UNCOMPRESS);
    EXPECT_EQ(DecompressError({'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'}), VESKAR_UNCOMPRESS);
    EXPECT_EQ(DecompressError(std::vector<uint8_t>(good.begin(), good.end() - 10)), VESKAR_UNCOMPRESS);
    EXPECT_EQ(DecompressError(good, 99999), VESKAR_UNCOMPRESS);
    EXPECT_EQ(DecompressError(good, 100000), 0);
    EXPECT_EQ(DecompressError(good, -1), VESKAR_UNCOMPRESS);

    // A stream that needs a preset dictionary.
    z_stream s{};
    ASSERT_EQ(deflateInit(&s, 6), Z_OK);
    const Bytef dictionary[] = "alpha beta";
    ASSERT_EQ(deflateSetDictionary(&s, dictionary, sizeof(dictionary) - 1), Z_OK);
    std::vector<uint8_t> input = RepetitiveBytes(500), packed(1000);
    s.next_in = input.data();
    s.avail_in = uInt(input.size());
    s.next_out = packed.data();
    s.avail_out = uInt(packed.size());
    ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    packed.resize(s.total_out);
    deflateEnd(&s);
    EXPECT_EQ(DecompressError(packed), VESKAR_UNCOMPRESS);
}

TEST_F(EngineCompressionTest, FailuresRaise15001) {
    const std::vector<uint8_t> input = RepetitiveBytes(100);
    void* out = reinterpret_cast<void*>(this);
    int32_t outBytes = -1;
    EXPECT_EQ(ErrorOf([&] { Holder->Compress(input.data(), 100, outBytes, out, 10); }), VESKAR_COMPRESS);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outBytes, 0);
    EXPECT_EQ(ErrorOf([&] { Holder->Compress(input.data(), -1, outBytes, out, 6); }), VESKAR_COMPRESS);
}

// Hooks: a "format" that prefixes the bytes with '#'.
void PrefixCompress(void* clientData, const void* in, int32_t inBytes, int32_t& outBytes, void*& out,
                    uint8_t level) {
    *static_cast<int*>(clientData) = level;
    out = std::malloc(size_t(inBytes) + 1);
    static_cast<uint8_t*>(out)[0] = '#';
    if (inBytes > 0) std::memcpy(static_cast<uint8_t*>(out) + 1, in, size_t(inBytes));
    outBytes = inBytes + 1;
}

void PrefixDecompress(void*, const void* in, int32_t inBytes, int32_t& outBytes, void*& out) {
    if (inBytes < 1 || static_cast<const uint8_t*>(in)[0] != '#') throw std::runtime_error("not ours");
    out = std::malloc(size_t(inBytes));
    std::memcpy(out, static_cast<const uint8_t*>(in) + 1, size_t(inBytes) - 1);
    outBytes = inBytes - 1;
}

TEST_F(EngineCompressionTest, HooksReplaceTheFormat) {
    int levelSeen = -1;
    Holder->SetCompressCallback(&levelSeen, PrefixCompress);
    Holder->SetDecompressCallback(nullptr, PrefixDecompress);
    const std::vector<uint8_t> input = {'a', 'b', 'c'};
    const std::vector<uint8_t> packed = Compress(input, 7);
    EXPECT_EQ(levelSeen, 7);
    EXPECT_EQ(packed, (std::vector<uint8_t>{'#', 'a', 'b', 'c'}));
    EXPECT_EQ(Decompress(packed), input);
    // The hook's exception becomes 15002; its oversize output is refused.
    EXPECT_EQ(DecompressError(input), VESKAR_UNCOMPRESS);
    EXPECT_EQ(DecompressError(packed, 2), VESKAR_UNCOMPRESS);

    // Clearing the hooks restores zlib.
    Holder->SetCompressCallback(nullptr, nullptr);
    Holder->SetDecompressCallback(nullptr, nullptr);
    EXPECT_EQ(DecompressError(packed), VESKAR_UNCOMPRESS);
    EXPECT_EQ(Inflated(Compress(input)), input);
}

void ThrowingCompress(void*, const void*, int32_t, int32_t&, void*&, uint8_t) { throw std::bad_alloc(); }

TEST_F(EngineCompressionTest, CompressHookExceptionBecomes15001) {
    Holder->SetCompressCallback(nullptr, ThrowingCompress);
    const std::vector<uint8_t> input = {1, 2, 3};
    void* out = nullptr;
    int32_t outBytes = 0;
    EXPECT_EQ(ErrorOf([&] { Holder->Compress(input.data(), 3, outBytes, out, 6); }), VESKAR_COMPRESS);
}

}  // namespace
}  // namespace veskar
