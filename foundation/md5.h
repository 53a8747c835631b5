// MD5 message digest (RFC 1321) and the engine's 16-byte digest record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace veskar {

// The four MD5 state words after the final step. Stored and sent little-endian,
// so the 16 bytes in memory are exactly the RFC 1321 digest bytes in order.
struct TMD5Digest {
    uint32_t A = 0;
    uint32_t B = 0;
    uint32_t C = 0;
    uint32_t D = 0;
};
static_assert(sizeof(TMD5Digest) == 16);

// The 88-byte running context: state words, 64-bit bit count (low word first)
// and the pending 64-byte input block.
struct TMD5Context {
    uint32_t State[4];
    uint32_t Count[2];
    uint8_t Buffer[64];
};
static_assert(sizeof(TMD5Context) == 88);

void MD5Init(TMD5Context& context);
void MD5Update(TMD5Context& context, const void* buffer, size_t length);
void MD5Final(uint8_t digest[16], TMD5Context& context);

void MD5DigestOfString(const std::string& value, TMD5Digest& digest);
void MD5DigestOfBuffer(const void* buffer, size_t length, TMD5Digest& digest);
bool MD5DigestsEqual(const TMD5Digest& a, const TMD5Digest& b);
// 32 upper-case hexadecimal digits, bytes in memory order.
std::string MD5DigestToHex(const TMD5Digest& digest);

}  // namespace veskar
