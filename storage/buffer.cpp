#include "storage/buffer.h"

#include <algorithm>
#include <cstring>

#include "storage/bufferedfile.h"

namespace veskar {

TBuffer::TBuffer(TBufferedFile* Owner) : FBufferedFile(Owner) {
    if (Owner) SetSize(Owner->BufferSize());
}

TBuffer::~TBuffer() = default;

void TBuffer::SetSize(int32_t Value) {
    if (Value <= 0) {
        FData.clear();
        FData.shrink_to_fit();
        FSize = 0;
        return;
    }
    if (static_cast<size_t>(Value) > FData.size()) FData.resize(static_cast<size_t>(Value), 0);
    FSize = Value;
}

void TBuffer::Copy(const TBuffer& ToCopy) {
    IsDirty = ToCopy.IsDirty;
    Number = ToCopy.Number;
    const int32_t Count = std::min(FSize, ToCopy.FSize);
    if (Count > 0) std::memmove(FData.data(), ToCopy.FData.data(), static_cast<size_t>(Count));
}

void TBuffer::CopyBuffer(const void* BufferToCopy) {
    if (FSize > 0) std::memmove(FData.data(), BufferToCopy, static_cast<size_t>(FSize));
    IsDirty = true;
}

void TBuffer::CopyToBuffer(void* BufferToCopyTo) const {
    if (FSize > 0) std::memmove(BufferToCopyTo, FData.data(), static_cast<size_t>(FSize));
}

void TBuffer::Initialize(uint8_t /*DefinitionPos*/) {
    std::fill(FData.begin(), FData.end(), uint8_t{0});
    IsDirty = false;
    WriteFlag = false;
    ReadFlag = false;
}

bool TBuffer::MayRefresh() {
    if (UseCount > 0 || IsDirty || ReadFlag) {
        ReadFlag = false;
        return false;
    }
    return true;
}

int32_t TBuffer::TransferSize() const {
    const int32_t Size = FBufferedFile ? FBufferedFile->BufferSize() : FSize;
    return std::clamp(Size, 0, AllocatedSize());
}

void TBuffer::Read(const uint8_t* ReadBuffer) {
    if (!MayRefresh()) return;
    const int32_t Count = TransferSize();
    if (Count > 0) std::memcpy(FData.data(), ReadBuffer, static_cast<size_t>(Count));
    IsDirty = false;
}

void TBuffer::Write(uint8_t* WriteBuffer) {
    const int32_t Count = TransferSize();
    if (Count > 0) std::memcpy(WriteBuffer, FData.data(), static_cast<size_t>(Count));
    WriteFlag = false;
    IsDirty = false;
}

bool TBuffer::IsEqualTo(const TBuffer& ToCompare) const {
    if (FSize > ToCompare.FSize) return false;
    return FSize == 0 || std::memcmp(FData.data(), ToCompare.FData.data(),
                                     static_cast<size_t>(FSize)) == 0;
}

bool TBuffer::IsEqualToBuffer(const void* BufferToCompare) const {
    return FSize == 0 ||
           std::memcmp(FData.data(), BufferToCompare, static_cast<size_t>(FSize)) == 0;
}

}  // namespace veskar
