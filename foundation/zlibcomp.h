// Built-in buffer compression: one complete zlib stream (RFC 1950) per call.
#pragma once

#include <cstdint>

namespace veskar {

// Output capacity that CompressBuffer starts with: (inBytes + inBytes div 10 + 12)
// rounded up to a multiple of 256.
uint64_t CompressBufferCapacity(uint32_t inBytes);

// Compresses the whole input at the zlib level (0-9) into a new malloc'ed block
// of exactly outBytes bytes, owned by the caller. Raises an Exception on failure
// (nothing is allocated then).
void CompressBuffer(const void* inBuffer, uint32_t inBytes, int level, uint32_t& outBytes, void*& outBuffer);

// Inflates one whole zlib stream into a new malloc'ed block of exactly outBytes
// bytes (never null, also for 0 bytes), owned by the caller. Raises an Exception
// on damaged or truncated input, a stream that needs a preset dictionary, and
// output larger than maxOutBytes; nothing is allocated then.
void DecompressBuffer(const void* inBuffer, uint32_t inBytes, void*& outBuffer, uint32_t& outBytes,
                      uint32_t maxOutBytes = UINT32_MAX);

// Return a zlib result unchanged when it is not negative, else raise an Exception
// "Compression error: " / "Decompression error: " with zlib's text for it.
int CheckCompressResult(int result);
int CheckDecompressResult(int result);

}  // namespace veskar
