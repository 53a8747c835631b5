#include "storage/memoryfile.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace veskar {

TMemoryFile::TMemoryFile(TDataEngine* Owner) : TBaseFile(Owner) {}

TMemoryFile::~TMemoryFile() = default;

int32_t TMemoryFile::CreateNew() {
    std::lock_guard<std::recursive_mutex> Guard(FFileSection);
    FFileBuffers.clear();
    FFileBuffers.shrink_to_fit();
    FFileSize = 0;
    return NewHandle();
}

int32_t TMemoryFile::Read(int32_t FileHandle, void* Buffer, int32_t NumBytes) {
    std::lock_guard<std::recursive_mutex> Guard(FFileSection);
    THandleEntry* Entry = FindHandle(FileHandle);
    if (!Entry || NumBytes <= 0 || !Buffer) return 0;
    const int64_t Position = Entry->Position;
    if (Position < 0 || Position >= FFileSize) return 0;
    const int32_t Count =
        static_cast<int32_t>(std::min<int64_t>(NumBytes, FFileSize - Position));
    uint8_t* Out = static_cast<uint8_t*>(Buffer);
    int64_t At = Position;
    int32_t Left = Count;
    while (Left > 0) {
        const size_t Chunk = static_cast<size_t>(At / MemoryFileChunkSize);
        const int64_t Offset = At % MemoryFileChunkSize;
        const int32_t Piece =
            static_cast<int32_t>(std::min<int64_t>(Left, MemoryFileChunkSize - Offset));
        std::memcpy(Out, FFileBuffers[Chunk].get() + Offset, static_cast<size_t>(Piece));
        Out += Piece;
        At += Piece;
        Left -= Piece;
    }
    Entry->Position = Position + Count;
    return Count;
}

int32_t TMemoryFile::Write(int32_t FileHandle, const void* Buffer, int32_t NumBytes) {
    std::lock_guard<std::recursive_mutex> Guard(FFileSection);
    THandleEntry* Entry = FindHandle(FileHandle);
    if (!Entry || NumBytes < 0) return 0;
    const int64_t Position = Entry->Position;
    if (Position < 0) return 0;
    if (NumBytes == 0) {
        // Truncation (or extension with zeros) at the position.
        if (Position > FFileSize && !CoverSize(Position)) return -int32_t(VESKAR_OSENOMEM);
        if (Position < FFileSize) CutTo(Position);
        FFileSize = Position;
        return 0;
    }
    if (!Buffer) return 0;
    int64_t NewEnd;
    if (__builtin_add_overflow(Position, int64_t(NumBytes), &NewEnd) || !CoverSize(NewEnd))
        return -int32_t(VESKAR_OSENOMEM);
    const uint8_t* In = static_cast<const uint8_t*>(Buffer);
    int64_t At = Position;
    int32_t Left = NumBytes;
    while (Left > 0) {
        const size_t Chunk = static_cast<size_t>(At / MemoryFileChunkSize);
        const int64_t Offset = At % MemoryFileChunkSize;
        const int32_t Piece =
            static_cast<int32_t>(std::min<int64_t>(Left, MemoryFileChunkSize - Offset));
        std::memcpy(FFileBuffers[Chunk].get() + Offset, In, static_cast<size_t>(Piece));
        In += Piece;
        At += Piece;
        Left -= Piece;
    }
    FFileSize = std::max(FFileSize, NewEnd);
    Entry->Position = NewEnd;
    return NumBytes;
}

bool TMemoryFile::CoverSize(int64_t NewEnd) {
    const int64_t Chunks = NewEnd / MemoryFileChunkSize + (NewEnd % MemoryFileChunkSize != 0);
    if (Chunks <= static_cast<int64_t>(FFileBuffers.size())) return true;
    const size_t OldCount = FFileBuffers.size();
    try {
        if (static_cast<uint64_t>(Chunks) > FFileBuffers.max_size()) return false;
        FFileBuffers.reserve(static_cast<size_t>(Chunks));
        while (static_cast<int64_t>(FFileBuffers.size()) < Chunks)
            FFileBuffers.emplace_back(new uint8_t[MemoryFileChunkSize]());
    } catch (const std::bad_alloc&) {
        FFileBuffers.resize(OldCount);
        return false;
    } catch (const std::length_error&) {
        FFileBuffers.resize(OldCount);
        return false;
    }
    return true;
}

void TMemoryFile::CutTo(int64_t NewSize) {
    if (NewSize <= 0) {
        FFileBuffers.clear();
        FFileBuffers.shrink_to_fit();
        return;
    }
    const size_t Keep =
        static_cast<size_t>(NewSize / MemoryFileChunkSize + (NewSize % MemoryFileChunkSize != 0));
    if (Keep < FFileBuffers.size()) FFileBuffers.resize(Keep);
    const int64_t Offset = NewSize % MemoryFileChunkSize;
    if (Offset != 0 && Keep > 0)
        std::memset(FFileBuffers[Keep - 1].get() + Offset, 0,
                    static_cast<size_t>(MemoryFileChunkSize - Offset));
}

}  // namespace veskar
