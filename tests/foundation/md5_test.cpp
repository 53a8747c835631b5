#include "foundation/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace veskar {
namespace {

std::string HexOf(const std::string& text) {
    TMD5Digest digest;
    MD5DigestOfString(text, digest);
    return MD5DigestToHex(digest);
}

// Bytes (i * 7 + 3) mod 256, i = 0..n-1: lengths around the padding boundary.
std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; ++i) data[i] = uint8_t(i * 7 + 3);
    return data;
}

TEST(MD5Test, ReferenceSuite) {
    struct Case {
        const char* input;
        const char* hex;
    };
    const Case cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const Case& c : cases) EXPECT_EQ(HexOf(c.input), c.hex) << '"' << c.input << '"';
}

TEST(MD5Test, LengthsAroundPaddingBoundary) {
    const char* expected[] = {
        "52C0E574E1198DE5FE3F8F11440DCB1B",  // 55
        "46C9907FC908EE68B1E7B8E71286A518",  // 56
        "1C805DD236C35CAB25FCB1BC73802C51",  // 57
        "BCA54F0684135200890418305D71ACAC",  // 58
        "01344F4F53FCB77C6F85B7C808411EE8",  // 59
        "88CEDCDC923E0DC7346F92CC4CEE4179",  // 60
        "0FAE1A833824DA26A06AF17D24B5E783",  // 61
        "8EECE4C814DC5EB0D6722DF349794FE0",  // 62
        "A62F6D59E837867693F042F5B8F5A236",  // 63
        "7160B8FB5E9E4023D549C3971FBAEEAD",  // 64
        "70BD662E7AEFBDA85A0F7244167B7897",  // 65
    };
    for (size_t n = 55; n <= 65; ++n) {
        const std::vector<uint8_t> data = Pattern(n);
        TMD5Digest digest;
        MD5DigestOfBuffer(data.data(), data.size(), digest);
        EXPECT_EQ(MD5DigestToHex(digest), expected[n - 55]) << "length " << n;
    }
}

TEST(MD5Test, MillionA) {
    EXPECT_EQ(HexOf(std::string(1000000, 'a')), "7707D6AE4E027C70EEA2A935C2296F21");
}

TEST(MD5Test, UpdateInPiecesMatchesOneCall) {
    const std::vector<uint8_t> data = Pattern(1000);
    // Split points that fall before, at and after block boundaries.
    for (size_t piece : {1u, 3u, 63u, 64u, 65u, 127u, 500u}) {
        TMD5Context context;
        MD5Init(context);
        for (size_t pos = 0; pos < data.size(); pos += piece)
            MD5Update(context, data.data() + pos, std::min(piece, data.size() - pos));
        uint8_t bytes[16];
        MD5Final(bytes, context);
        TMD5Digest digest;
        std::memcpy(&digest, bytes, 16);
        EXPECT_EQ(MD5DigestToHex(digest), "10046F077F2082AC19676B8079F1CB1A") << "piece " << piece;
        // The context is wiped after the final step.
        const TMD5Context zero{};
        EXPECT_EQ(std::memcmp(&context, &zero, sizeof(context)), 0);
    }
}

TEST(MD5Test, DigestWordsHoldDigestBytesInMemoryOrder) {
    TMD5Digest digest;
    MD5DigestOfString("abc", digest);
    // 90 01 50 98 ... read little-endian into the first word.
    EXPECT_EQ(digest.A, 0x98500190u);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&digest);
    EXPECT_EQ(bytes[0], 0x90);
    EXPECT_EQ(bytes[15], 0x72);
}

TEST(MD5Test, EmbeddedZeroBytesCount) {
    EXPECT_NE(HexOf(std::string("a\0b", 3)), HexOf("ab"));
    EXPECT_NE(HexOf(std::string(1, '\0')), HexOf(""));
}

TEST(MD5Test, DigestsEqualComparesAllWords) {
    TMD5Digest a, b;
    MD5DigestOfString("abc", a);
    MD5DigestOfString("abc", b);
    EXPECT_TRUE(MD5DigestsEqual(a, b));
    for (int word = 0; word < 4; ++word) {
        TMD5Digest c = a;
        reinterpret_cast<uint32_t*>(&c)[word] ^= 1;
        EXPECT_FALSE(MD5DigestsEqual(a, c)) << "word " << word;
    }
}

}  // namespace
}  // namespace veskar
