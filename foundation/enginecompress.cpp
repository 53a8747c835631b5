// The engine's compression steps: built-in zlib streams or the host's hooks.
#include <cstdlib>

#include "foundation/engine.h"
#include "foundation/zlibcomp.h"

namespace veskar {

void TDataEngine::SetCompressCallback(void* ClientData, pCompressCallback Callback) {
    FCompressClientData = ClientData;
    FCompressCallback = Callback;
}

void TDataEngine::SetDecompressCallback(void* ClientData, pDecompressCallback Callback) {
    FDecompressClientData = ClientData;
    FDecompressCallback = Callback;
}

// Both steps turn every failure into one engine error without context. A block
// that was produced but cannot be handed out (a size the caller cannot take)
// is freed first.

void TDataEngine::Compress(const void* InBuffer, int32_t InBytes, int32_t& OutBytes, void*& OutBuffer,
                           uint8_t Level) {
    bool failed = false;
    void* out = nullptr;
    int32_t outBytes = 0;
    try {
        if (InBytes < 0) {
            failed = true;
        } else if (FCompressCallback != nullptr) {
            FCompressCallback(FCompressClientData, InBuffer, InBytes, outBytes, out, Level);
        } else {
            uint32_t size = 0;
            CompressBuffer(InBuffer, uint32_t(InBytes), Level, size, out);
            outBytes = size <= uint32_t(INT32_MAX) ? int32_t(size) : -1;
        }
    } catch (...) {
        failed = true;
        out = nullptr;  // the step frees its own block when it raises
    }
    if (!failed && outBytes < 0) {
        std::free(out);
        failed = true;
    }
    if (failed) {
        OutBuffer = nullptr;
        OutBytes = 0;
        RaiseError(VESKAR_COMPRESS);
    }
    OutBuffer = out;
    OutBytes = outBytes;
}

void TDataEngine::Decompress(const void* InBuffer, int32_t InBytes, int32_t& OutBytes, void*& OutBuffer,
                             int32_t MaxOutBytes) {
    bool failed = false;
    void* out = nullptr;
    int32_t outBytes = 0;
    try {
        if (InBytes < 0 || MaxOutBytes < 0) {
            failed = true;
        } else if (FDecompressCallback != nullptr) {
            FDecompressCallback(FDecompressClientData, InBuffer, InBytes, outBytes, out);
        } else {
            uint32_t size = 0;
            DecompressBuffer(InBuffer, uint32_t(InBytes), out, size, uint32_t(MaxOutBytes));
            outBytes = int32_t(size);  // at most MaxOutBytes
        }
    } catch (...) {
        failed = true;
        out = nullptr;
    }
    if (!failed && (outBytes < 0 || outBytes > MaxOutBytes)) {
        std::free(out);
        failed = true;
    }
    if (failed) {
        OutBuffer = nullptr;
        OutBytes = 0;
        RaiseError(VESKAR_UNCOMPRESS);
    }
    OutBuffer = out;
    OutBytes = outBytes;
}

}  // namespace veskar
