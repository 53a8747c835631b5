// Blowfish block cipher (64-bit blocks, 16 rounds) with cipher-block chaining.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veskar {

// The 4184-byte cipher data built by BlowfishInit for one key.
struct TBlowfishData {
    uint8_t InitialChain[8];  // IV; the engine always uses eight zero bytes
    uint8_t CurrentChain[8];  // last cipher block produced (encrypt) or consumed (decrypt)
    uint32_t S[4][256];
    uint32_t P[18];
};
static_assert(sizeof(TBlowfishData) == 4184);

constexpr uint32_t BlowfishDataSize = sizeof(TBlowfishData);

// Copies the initial tables, sets both chains to the IV (zero bytes when iv is
// null) and runs the key schedule. An empty key is refused with an Exception:
// it would leave the tables keyed by nothing.
void BlowfishInit(TBlowfishData& data, const void* key, uint32_t keyLen, const uint8_t* iv = nullptr);

// One 64-bit block; bytes 0-3 are the left half and 4-7 the right half, each
// big-endian. in and out may be the same block.
void BlowfishEncryptBlock(const TBlowfishData& data, const uint8_t in[8], uint8_t out[8]);
void BlowfishDecryptBlock(const TBlowfishData& data, const uint8_t in[8], uint8_t out[8]);

// Chained steps on one block in place.
void BlowfishEncryptBlockCBC(TBlowfishData& data, uint8_t block[8]);
void BlowfishDecryptBlockCBC(TBlowfishData& data, uint8_t block[8]);

// Current chain := initial chain.
void BlowfishResetChain(TBlowfishData& data);

// out[i] := a[i] XOR b[i] for count bytes.
void XorBytes(const void* a, const void* b, void* out, size_t count);

}  // namespace veskar
