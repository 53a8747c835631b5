// One cached block of a table file: a row, an index page or a BLOB block.
#pragma once

#include <cstdint>
#include <vector>

namespace veskar {

class TBufferedFile;

// The base of the cached blocks (the data, index and BLOB files derive their
// own kinds). A buffer is owned by its buffered file, lives in the file's
// sorted list and in its most-recently-used chain, and is lent to callers
// between TBufferedFile::GetBuffer and PutBuffer.
class TBuffer {
public:
    // Size := the owner's BufferSize.
    explicit TBuffer(TBufferedFile* Owner);
    TBuffer(const TBuffer&) = delete;
    TBuffer& operator=(const TBuffer&) = delete;
    virtual ~TBuffer();

    // Takes IsDirty, Number and min(both Sizes) data bytes.
    virtual void Copy(const TBuffer& ToCopy);
    // Size bytes in; the buffer becomes dirty.
    virtual void CopyBuffer(const void* BufferToCopy);
    // Size bytes out.
    virtual void CopyToBuffer(void* BufferToCopyTo) const;
    // Zero-fills the whole allocated area and clears IsDirty, WriteFlag and
    // ReadFlag. DefinitionPos is the index slot the block serves (index pages
    // take their key properties from it; 128 and 255 mean none).
    virtual void Initialize(uint8_t DefinitionPos);
    // Refreshes the contents from BufferSize bytes of a block just read, unless
    // the buffer must keep them (see MayRefresh); IsDirty := false then.
    virtual void Read(const uint8_t* ReadBuffer);
    // Encodes the contents into BufferSize bytes of the block to write;
    // IsDirty := false, WriteFlag := false.
    virtual void Write(uint8_t* WriteBuffer);
    // The first Size bytes compare equal.
    virtual bool IsEqualTo(const TBuffer& ToCompare) const;
    virtual bool IsEqualToBuffer(const void* BufferToCompare) const;

    TBufferedFile* BufferedFile() const { return FBufferedFile; }

    bool IsDirty = false;
    // The buffer is on its file's write list.
    bool WriteFlag = false;
    // A flush wrote the buffer while a read covering its block was in
    // progress: the next refresh from that read is skipped.
    bool ReadFlag = false;
    // Callers holding the buffer.
    uint16_t UseCount = 0;
    // Block number, 1-based.
    int32_t Number = 0;

    // The data area: Size logical bytes of an allocation that never shrinks
    // (except to nothing at Size 0); grown bytes are zero.
    uint8_t* Buffer() { return FData.data(); }
    const uint8_t* Buffer() const { return FData.data(); }
    int32_t Size() const { return FSize; }
    void SetSize(int32_t Value);
    int32_t AllocatedSize() const { return static_cast<int32_t>(FData.size()); }

    void IncUseCount() { ++UseCount; }
    void DecUseCount() {
        if (UseCount > 0) --UseCount;
    }
    void ClearUseCount() { UseCount = 0; }

    // Chain links, kept by the buffered file: towards the most recently used
    // end (PrevBuffer) and towards the least recently used end (NextBuffer).
    TBuffer* NextBuffer = nullptr;
    TBuffer* PrevBuffer = nullptr;

protected:
    // Whether Read may replace the contents: not while the buffer is in use,
    // dirty or flagged by a flush (a set ReadFlag is consumed here).
    bool MayRefresh();
    // Bytes that Read and Write move: the file's BufferSize, bounded by the
    // allocation.
    int32_t TransferSize() const;

private:
    TBufferedFile* FBufferedFile;
    std::vector<uint8_t> FData;
    int32_t FSize = 0;
};

}  // namespace veskar
