#include "foundation/blowfish.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/exception.h"

namespace veskar {
namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(digit(hex[i]) * 16 + digit(hex[i + 1])));
    return bytes;
}

std::string ToHex(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

std::unique_ptr<TBlowfishData> Keyed(const std::vector<uint8_t>& key, const uint8_t* iv = nullptr) {
    auto data = std::make_unique<TBlowfishData>();
    BlowfishInit(*data, key.data(), uint32_t(key.size()), iv);
    return data;
}

TEST(BlowfishTest, DataLayout) {
    EXPECT_EQ(sizeof(TBlowfishData), 4184u);
    EXPECT_EQ(offsetof(TBlowfishData, InitialChain), 0u);
    EXPECT_EQ(offsetof(TBlowfishData, CurrentChain), 8u);
    EXPECT_EQ(offsetof(TBlowfishData, S), 16u);
    EXPECT_EQ(offsetof(TBlowfishData, P), 4112u);
}

// Published ECB vectors: 8-byte key, plain and cipher block, halves big-endian.
TEST(BlowfishTest, PublishedEcbVectors) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
        {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
        {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
        {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
        {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
        {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
        {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
        {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
        {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
        {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
        {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
        {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
        {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
        {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
        {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
        {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
        {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
        {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
        {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
        {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
        {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
        {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
        {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
        {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
        {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
        {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
    };
    for (const Case& c : cases) {
        auto data = Keyed(FromHex(c.key));
        const std::vector<uint8_t> plain = FromHex(c.plain);
        uint8_t block[8];
        BlowfishEncryptBlock(*data, plain.data(), block);
        EXPECT_EQ(ToHex(block, 8), c.cipher) << "key " << c.key;
        BlowfishDecryptBlock(*data, block, block);  // in place
        EXPECT_EQ(ToHex(block, 8), c.plain) << "key " << c.key;
    }
}

// Published variable-key-length vectors: plain FEDCBA9876543210 under the first
// n bytes (1..24) of one key; exercises the cyclic use of the key bytes.
TEST(BlowfishTest, PublishedVariableKeyVectors) {
    const std::vector<uint8_t> fullKey = FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
    const char* expected[] = {
        "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05", "B39E44481BDB1E6E",
        "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577", "122BA70B3AB64AE0",
        "3A833C9AFFC537F6", "9409DA87A90F6BF2", "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
        "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
        "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
    };
    const std::vector<uint8_t> plain = FromHex("FEDCBA9876543210");
    for (size_t n = 1; n <= 24; ++n) {
        auto data = Keyed(std::vector<uint8_t>(fullKey.begin(), fullKey.begin() + n));
        uint8_t block[8];
        BlowfishEncryptBlock(*data, plain.data(), block);
        EXPECT_EQ(ToHex(block, 8), expected[n - 1]) << "key length " << n;
    }
}

// Published CBC vector: 16-byte key, IV FEDCBA9876543210, the 29-byte text
// "7654321 Now is the time for " with its terminating zero, padded with zeros.
TEST(BlowfishTest, PublishedCbcVectorWithIV) {
    const std::vector<uint8_t> key = FromHex("0123456789ABCDEFF0E1D2C3B4A59687");
    const std::vector<uint8_t> iv = FromHex("FEDCBA9876543210");
    auto data = Keyed(key, iv.data());
    EXPECT_EQ(std::memcmp(data->InitialChain, iv.data(), 8), 0);
    EXPECT_EQ(std::memcmp(data->CurrentChain, iv.data(), 8), 0);

    uint8_t buffer[32] = {};
    std::memcpy(buffer, "7654321 Now is the time for ", 28);
    uint8_t original[32];
    std::memcpy(original, buffer, 32);
    for (int i = 0; i < 32; i += 8) BlowfishEncryptBlockCBC(*data, buffer + i);
    EXPECT_EQ(ToHex(buffer, 32), "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");
    EXPECT_EQ(std::memcmp(data->CurrentChain, buffer + 24, 8), 0);

    BlowfishResetChain(*data);
    for (int i = 0; i < 32; i += 8) BlowfishDecryptBlockCBC(*data, buffer + i);
    EXPECT_EQ(std::memcmp(buffer, original, 32), 0);
}

TEST(BlowfishTest, ZeroIvWhenNoneGiven) {
    auto data = Keyed(FromHex("00112233445566778899AABBCCDDEEFF"));
    const uint8_t zero[8] = {};
    EXPECT_EQ(std::memcmp(data->InitialChain, zero, 8), 0);
    EXPECT_EQ(std::memcmp(data->CurrentChain, zero, 8), 0);

    // First chained block equals the plain block cipher; the second does not.
    uint8_t block[16] = {'s', 'a', 'm', 'e', 'b', 'l', 'o', 'k', 's', 'a', 'm', 'e', 'b', 'l', 'o', 'k'};
    uint8_t ecb[8];
    BlowfishEncryptBlock(*data, block, ecb);
    BlowfishEncryptBlockCBC(*data, block);
    BlowfishEncryptBlockCBC(*data, block + 8);
    EXPECT_EQ(std::memcmp(block, ecb, 8), 0);
    EXPECT_NE(std::memcmp(block + 8, ecb, 8), 0);
}

TEST(BlowfishTest, EmptyKeyIsRefused) {
    TBlowfishData data;
    const uint8_t key[1] = {0};
    EXPECT_THROW(BlowfishInit(data, key, 0), Exception);
    EXPECT_THROW(BlowfishInit(data, nullptr, 0), Exception);
    EXPECT_THROW(BlowfishInit(data, nullptr, 16), Exception);
}

TEST(BlowfishTest, XorBytes) {
    const uint8_t a[5] = {0x00, 0xFF, 0x0F, 0xAA, 0x12};
    const uint8_t b[5] = {0xFF, 0xFF, 0xF0, 0x55, 0x34};
    uint8_t out[6] = {9, 9, 9, 9, 9, 9};
    XorBytes(a, b, out, 5);
    const uint8_t expected[6] = {0xFF, 0x00, 0xFF, 0xFF, 0x26, 9};
    EXPECT_EQ(std::memcmp(out, expected, 6), 0);
}

}  // namespace
}  // namespace veskar
