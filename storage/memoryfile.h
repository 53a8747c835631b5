// A file held in memory in zero-filled chunks of 64 KB, used by in-memory
// databases. Each handle has its own position; byte-range locks are emulated
// in the object's lock list.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "storage/basefile.h"

namespace veskar {

inline constexpr int64_t MemoryFileChunkSize = 65536;

class TMemoryFile : public TBaseFile {
public:
    explicit TMemoryFile(TDataEngine* Owner);
    ~TMemoryFile() override;

    bool IsMemory() const noexcept override { return true; }
    // Frees the chunks, size 0, a new handle.
    int32_t CreateNew() override;
    int32_t Read(int32_t FileHandle, void* Buffer, int32_t NumBytes) override;
    // -11016 when the memory for the new end cannot be had (nothing written).
    int32_t Write(int32_t FileHandle, const void* Buffer, int32_t NumBytes) override;

    // Chunks x 64 KB.
    int64_t FileBufferSize() const noexcept {
        return static_cast<int64_t>(FFileBuffers.size()) * MemoryFileChunkSize;
    }

private:
    // Grows the chunk list to cover NewEnd bytes; false when out of memory.
    bool CoverSize(int64_t NewEnd);
    // Cuts the file to NewSize bytes: chunks past it are freed and the rest of
    // the last chunk is zeroed, so that a later extension reads zeros.
    void CutTo(int64_t NewSize);

    std::vector<std::unique_ptr<uint8_t[]>> FFileBuffers;
};

}  // namespace veskar
