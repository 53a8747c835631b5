#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "foundation/blowfish.h"
#include "foundation/engine.h"
#include "foundation/md5.h"
#include "platform/exception.h"
#include "tests/testing/enginetesting.h"

namespace veskar {
namespace {

using testkit::TMallocPtr;

// An engine with the built-in cipher data for the digest of a password.
class CipherTest : public ::testing::Test {
protected:
    void SetUp() override { Data = Keyed("secret"); }

    TMallocPtr Keyed(const std::string& password) {
        TMD5Digest key;
        MD5DigestOfString(password, key);
        void* data = nullptr;
        int32_t bytes = 0;
        Holder->CryptoInit(&key, 16, data, bytes);
        EXPECT_EQ(bytes, 4184);
        return TMallocPtr(data);
    }

    TBlowfishData& Blowfish() { return *static_cast<TBlowfishData*>(Data.get()); }

    std::vector<uint8_t> Encrypted(std::vector<uint8_t> buffer) {
        Holder->Encrypt(Data.get(), buffer.data(), int32_t(buffer.size()));
        return buffer;
    }

    bool ChainIsReset() { return std::memcmp(Blowfish().CurrentChain, Blowfish().InitialChain, 8) == 0; }

    TEngineHolder Holder;
    TMallocPtr Data;
};

std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 13);
    return v;
}

TEST_F(CipherTest, CryptoInitKeysBlowfishWithZeroIv) {
    TMD5Digest key;
    MD5DigestOfString("secret", key);
    TBlowfishData expected;
    BlowfishInit(expected, &key, 16);
    EXPECT_EQ(std::memcmp(Data.get(), &expected, sizeof(expected)), 0);
    const uint8_t zero[8] = {};
    EXPECT_EQ(std::memcmp(Blowfish().InitialChain, zero, 8), 0);
}

TEST_F(CipherTest, CryptoInitRefusesEmptyKey) {
    const uint8_t key[1] = {0};
    void* data = reinterpret_cast<void*>(this);
    int32_t bytes = 77;
    EXPECT_THROW(Holder->CryptoInit(key, 0, data, bytes), Exception);
    EXPECT_THROW(Holder->CryptoInit(key, -5, data, bytes), Exception);
    EXPECT_THROW(Holder->CryptoInit(nullptr, 16, data, bytes), Exception);
    // Outputs untouched, nothing leaked (checked by the sanitizer).
    EXPECT_EQ(data, reinterpret_cast<void*>(this));
    EXPECT_EQ(bytes, 77);
}

TEST_F(CipherTest, ShortBufferIsUnchangedAndChainReset) {
    const std::vector<uint8_t> seven = Pattern(7);
    EXPECT_EQ(Encrypted(seven), seven);
    EXPECT_TRUE(ChainIsReset());
    std::vector<uint8_t> copy = seven;
    Holder->Decrypt(Data.get(), copy.data(), 7);
    EXPECT_EQ(copy, seven);
}

TEST_F(CipherTest, TailStaysPlainAndFirstBlockIsEcb) {
    const std::vector<uint8_t> plain = Pattern(15);
    const std::vector<uint8_t> cipher = Encrypted(plain);
    uint8_t ecb[8];
    BlowfishEncryptBlock(Blowfish(), plain.data(), ecb);
    EXPECT_EQ(std::memcmp(cipher.data(), ecb, 8), 0);
    EXPECT_TRUE(std::equal(cipher.begin() + 8, cipher.end(), plain.begin() + 8));
    EXPECT_TRUE(ChainIsReset());
}

TEST_F(CipherTest, BlocksAreChained) {
    // Two equal plain blocks give different cipher blocks; the second is the
    // block cipher of (plain XOR first cipher block).
    std::vector<uint8_t> plain = Pattern(8);
    plain.insert(plain.end(), plain.begin(), plain.end());
    const std::vector<uint8_t> cipher = Encrypted(plain);
    EXPECT_NE(std::memcmp(cipher.data(), cipher.data() + 8, 8), 0);
    uint8_t chained[8];
    XorBytes(plain.data() + 8, cipher.data(), chained, 8);
    BlowfishEncryptBlock(Blowfish(), chained, chained);
    EXPECT_EQ(std::memcmp(cipher.data() + 8, chained, 8), 0);
}

TEST_F(CipherTest, EqualBuffersEncryptEqually) {
    const std::vector<uint8_t> plain = Pattern(16);
    EXPECT_EQ(Encrypted(plain), Encrypted(plain));
}

TEST_F(CipherTest, RoundTripAllSmallSizes) {
    for (size_t n = 0; n <= 40; ++n) {
        const std::vector<uint8_t> plain = Pattern(n, uint8_t(n));
        std::vector<uint8_t> buffer = Encrypted(plain);
        if (n >= 8) {
            EXPECT_NE(buffer, plain) << n;
        }
        Holder->Decrypt(Data.get(), buffer.data(), int32_t(n));
        EXPECT_EQ(buffer, plain) << "size " << n;
        EXPECT_TRUE(ChainIsReset());
    }
}

TEST_F(CipherTest, NegativeSizeDoesNothing) {
    uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Holder->Encrypt(Data.get(), buffer, -8);
    const uint8_t expected[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(buffer, expected, 8), 0);
}

TEST_F(CipherTest, DifferentKeyDifferentCipherText) {
    const std::vector<uint8_t> plain = Pattern(16);
    const std::vector<uint8_t> first = Encrypted(plain);
    Data = Keyed("other");
    EXPECT_NE(Encrypted(plain), first);
}

// Hooks that count their calls; the block hook raises on a chosen call.
struct HookState {
    int initCalls = 0;
    int blockCalls = 0;
    int resetCalls = 0;
    int failOnBlock = -1;
    std::vector<void*> dataSeen;
};

void BuiltInEncryptThenMaybeFail(void* clientData, void* data, void* block) {
    auto* state = static_cast<HookState*>(clientData);
    state->dataSeen.push_back(data);
    if (state->blockCalls++ == state->failOnBlock) throw std::runtime_error("hook failed");
    BlowfishEncryptBlockCBC(*static_cast<TBlowfishData*>(data), static_cast<uint8_t*>(block));
}

void CountingReset(void* clientData, void* data) {
    static_cast<HookState*>(clientData)->resetCalls++;
    BlowfishResetChain(*static_cast<TBlowfishData*>(data));
}

TEST_F(CipherTest, ThrowingBlockHookStillResetsChain) {
    HookState state;
    state.failOnBlock = 1;
    Holder->SetEncryptBlockCallback(&state, BuiltInEncryptThenMaybeFail);
    Holder->SetCryptoResetCallback(&state, CountingReset);

    std::vector<uint8_t> buffer = Pattern(24);
    EXPECT_THROW(Holder->Encrypt(Data.get(), buffer.data(), 24), std::runtime_error);
    EXPECT_EQ(state.blockCalls, 2);
    EXPECT_EQ(state.resetCalls, 1);
    EXPECT_TRUE(ChainIsReset());

    // The next buffer starts from the initial chain again.
    state.failOnBlock = -1;
    const std::vector<uint8_t> plain = Pattern(16);
    const std::vector<uint8_t> afterFailure = Encrypted(plain);
    Holder->SetEncryptBlockCallback(nullptr, nullptr);
    Holder->SetCryptoResetCallback(nullptr, nullptr);
    EXPECT_EQ(afterFailure, Encrypted(plain));
}

TEST_F(CipherTest, BuiltInResetAfterThrowingHook) {
    HookState state;
    state.failOnBlock = 2;
    Holder->SetEncryptBlockCallback(&state, BuiltInEncryptThenMaybeFail);
    std::vector<uint8_t> buffer = Pattern(40);
    EXPECT_THROW(Holder->Encrypt(Data.get(), buffer.data(), 40), std::runtime_error);
    EXPECT_TRUE(ChainIsReset());
}

// A toy cipher through all four hooks: XOR every byte with the first key byte.
void ToyInit(void* clientData, const void* key, int32_t keyLen, void*& outData, int32_t& outDataBytes) {
    static_cast<HookState*>(clientData)->initCalls++;
    ASSERT_GT(keyLen, 0);
    outData = std::malloc(1);
    *static_cast<uint8_t*>(outData) = *static_cast<const uint8_t*>(key);
    outDataBytes = 1;
}

void ToyBlock(void* clientData, void* data, void* block) {
    static_cast<HookState*>(clientData)->blockCalls++;
    const uint8_t k = *static_cast<uint8_t*>(data);
    auto* b = static_cast<uint8_t*>(block);
    for (int i = 0; i < 8; ++i) b[i] ^= k;
}

void ToyReset(void* clientData, void*) { static_cast<HookState*>(clientData)->resetCalls++; }

TEST(CipherHookTest, HooksReplaceEveryStep) {
    TEngineHolder holder;
    HookState state;
    holder->SetCryptoInitCallback(&state, ToyInit);
    holder->SetEncryptBlockCallback(&state, ToyBlock);
    holder->SetDecryptBlockCallback(&state, ToyBlock);
    holder->SetCryptoResetCallback(&state, ToyReset);

    const uint8_t key = 0x5A;
    void* data = nullptr;
    int32_t bytes = 0;
    holder->CryptoInit(&key, 1, data, bytes);
    TMallocPtr owner(data);
    EXPECT_EQ(state.initCalls, 1);
    EXPECT_EQ(bytes, 1);

    uint8_t buffer[20];
    for (int i = 0; i < 20; ++i) buffer[i] = uint8_t(i);
    holder->Encrypt(data, buffer, 20);
    EXPECT_EQ(state.blockCalls, 2);
    EXPECT_EQ(state.resetCalls, 1);
    EXPECT_EQ(buffer[0], 0x5A);
    EXPECT_EQ(buffer[15], 15 ^ 0x5A);
    EXPECT_EQ(buffer[16], 16);  // tail untouched
    holder->Decrypt(data, buffer, 20);
    EXPECT_EQ(state.blockCalls, 4);
    EXPECT_EQ(state.resetCalls, 2);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(buffer[i], i);

    // Clearing the hooks restores the built-in steps.
    holder->SetCryptoInitCallback(nullptr, nullptr);
    holder->SetEncryptBlockCallback(nullptr, nullptr);
    holder->SetDecryptBlockCallback(nullptr, nullptr);
    holder->SetCryptoResetCallback(nullptr, nullptr);
    TMD5Digest digest;
    MD5DigestOfString("x", digest);
    holder->CryptoInit(&digest, 16, data, bytes);
    TMallocPtr builtIn(data);
    EXPECT_EQ(bytes, 4184);
    EXPECT_EQ(state.initCalls, 1);
    holder->Encrypt(data, buffer, 20);
    EXPECT_EQ(state.blockCalls, 4);
    holder->Decrypt(data, buffer, 20);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(buffer[i], i);
}

}  // namespace
}  // namespace veskar
