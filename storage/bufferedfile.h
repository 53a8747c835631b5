// The per-file block cache of a table file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/buffer.h"
#include "storage/enginefile.h"

namespace veskar {

class TDataCursor;

// Read-ahead directions of GetBuffer.
inline constexpr uint8_t ReadDirectionNone = 0;
inline constexpr uint8_t ReadDirectionForward = 1;   // rising block numbers
inline constexpr uint8_t ReadDirectionBackward = 2;  // falling block numbers

// What the cache asks of the cursor that requests a buffer (the cursor
// implements it).
class TBufferCursor {
public:
    virtual ~TBufferCursor() = default;
    // Takes the table's read lock unless held: true when it was newly taken
    // and the table had been changed by another user.
    virtual bool TryReadLockTable() = 0;
    // Rows for one data-file read, Limit being the file's read-ahead capacity.
    virtual int32_t GetReadAheadRecordCount(int32_t Limit, uint8_t Direction) = 0;
    // BLOB blocks for one read: the cursor's wanted blocks, at most Limit.
    virtual int32_t GetReadAheadBlockCount(int32_t Limit) = 0;
};

// What the cache asks of the open table that owns the file (the table
// implements it). A file without an owner uses plain defaults: no transaction,
// no forced flushes, no strict change detection, and a written-to mark of its
// own.
class TBufferedFileOwner {
public:
    virtual ~TBufferedFileOwner() = default;
    virtual std::string OwnerTableName() const = 0;
    // The database's name for messages.
    virtual std::string OwnerDataDirectoryName() const = 0;
    virtual bool OwnerInTransaction() const = 0;
    // The table's files have been written to since they were opened.
    virtual bool OwnerWrittenTo() const = 0;
    virtual void SetOwnerWrittenTo(bool Value) = 0;
    // The session's settings.
    virtual bool OwnerForceBufferFlush() const = 0;
    virtual bool OwnerStrictChangeDetection() const = 0;
};

// A table file: a header of HeaderSize bytes followed by blocks of IOBlockSize
// bytes, block n (from 1) at HeaderSize + (n - 1) x IOBlockSize. Cached
// blocks are kept in a list sorted by number and in a most-recently-used
// chain; a miss reads several consecutive blocks at once, dirty blocks are
// written in runs of consecutive blocks.
//
// The cache takes no lock of its own: it is used under the table's and the
// session's locks. Each positioned read or write holds the shared file's file
// section.
class TBufferedFile : public TEngineFile {
public:
    explicit TBufferedFile(TBufferedFileOwner* DataTable = nullptr);
    // Closes the file (freeing every buffer); never raises.
    ~TBufferedFile() override;

    TBufferedFileOwner* DataTable() const { return FDataTable; }
    void SetDataTable(TBufferedFileOwner* Value) { FDataTable = Value; }

    // --- Opening -------------------------------------------------------------
    // Opens only when not open.
    void OpenFile() override;
    // When open: frees the buffers, then closes.
    void CloseFile() override;
    // Drops any cached buffer, then creates the file.
    void CreateFile() override;

    // --- Buffers ---------------------------------------------------------------
    // The buffer of block BufferNum with its use count raised, or false with
    // BufferToGet nil when, on a miss, the cursor's read lock found the table
    // changed (the caller re-synchronises and asks again). Block
    // IOBlocksUsed + 1 appends a new initialised block. DefinitionPos goes to
    // Initialize of a buffer that is (re)used. DataCursor may be nil (no read
    // lock is then taken and the read-ahead count is the file's own).
    // Raises RaiseBuffersCorrupt for a block number below 1 or a requested
    // block the read did not return, 8961 for a block or buffer size of zero
    // or less, 9217 for a failed or (outside a written exclusive file or
    // transaction) short read, 9479 from CheckFileLimits before an append.
    bool GetBuffer(TBufferCursor* DataCursor, uint8_t DefinitionPos, int32_t BufferNum,
                   bool ReadAhead, uint8_t Direction, TBuffer*& BufferToGet);
    // Releases a buffer (nil is ignored); a dirty buffer joins the write list
    // once.
    void PutBuffer(TBuffer* BufferToRelease);
    // Writes the dirty buffers in runs of consecutive blocks (an exclusive
    // file every released one, a shared file its write list): true when
    // something was written. Buffers that could not be written stay dirty and
    // on the write list.
    bool FlushBuffers();
    // Drops every cached buffer.
    void FreeBuffers();
    // Closes the file, or frees the buffers of a closed one, never raising. A
    // derived file whose buffers refer to it calls this in its own destructor,
    // while it is still whole.
    void ReleaseQuietly() noexcept;
    // Shrinks the cache back towards GetMaxBufferCount.
    void AdjustBuffers();
    // Called when the file is opened: statistics zeroed, capacity and
    // read-ahead from the file's kind.
    virtual void InitializeBuffers();

    // --- The file's kind -------------------------------------------------------
    virtual std::unique_ptr<TBuffer> CreateBuffer() = 0;
    [[noreturn]] virtual void RaiseBuffersCorrupt() = 0;
    // Raises 9479 when no further block may be appended (see CheckAppendLimits).
    virtual void CheckFileLimits() = 0;
    // The header's next ending number + 1.
    virtual void IncNextEndingNumber() = 0;
    virtual int32_t GetMaxBufferCount() = 0;
    virtual int32_t GetDefaultReadAheadBuffers() = 0;
    virtual int32_t GetIOBlockSize() = 0;
    virtual int32_t GetBufferSize() = 0;
    virtual int64_t GetHeaderSize() = 0;
    virtual int32_t GetIOBlocksUsed() = 0;
    virtual uint32_t GetLastUpdateStamp() = 0;
    virtual int32_t GetMRUBuffers() = 0;
    virtual int32_t GetBufferExpand() = 0;
    // Blocks to read at once in Direction; 1 here.
    virtual int32_t GetReadAheadCount(TBufferCursor* DataCursor, uint8_t Direction);

    // --- Header ----------------------------------------------------------------
    virtual void ReadHeader() = 0;
    // Writes when dirty or forced: whether it wrote.
    virtual bool WriteHeader(bool ForceHeader) = 0;
    virtual void UpdateHeaderStamp() = 0;
    // Cuts the file back to its header, flushes it when the session forces
    // buffer flushes and marks the table written to. The kinds reset their
    // header after calling this.
    virtual void ClearHeader();
    virtual void CheckHeader() = 0;
    virtual bool RepairHeader(TDataCursor* DataCursor, bool VerifyOnly) = 0;
    // Re-reads the header: true when the update stamp moved.
    virtual bool CheckForChanges() = 0;

    // --- Properties --------------------------------------------------------------
    std::string TableName() const;
    std::string ProperDataDirectoryName() const;
    int32_t IOBlockSize() { return GetIOBlockSize(); }
    int32_t BufferSize() { return GetBufferSize(); }
    int32_t IOBlocksUsed() { return GetIOBlocksUsed(); }
    int64_t HeaderSize() { return GetHeaderSize(); }
    // HeaderSize + IOBlocksUsed x IOBlockSize.
    int64_t FileSize();
    int32_t MRUBuffers() { return GetMRUBuffers(); }
    int32_t BufferExpand() { return GetBufferExpand(); }
    uint32_t LastUpdateStamp() { return GetLastUpdateStamp(); }

    int32_t ReadAheadBuffers() const { return FReadAheadBuffers; }
    void SetReadAheadBuffers(int32_t Value) { FReadAheadBuffers = Value; }
    // An exclusive file keeps every buffer instead of reusing clean ones.
    bool BufferAll() const { return FBufferAll; }
    void SetBufferAll(bool Value) { FBufferAll = Value; }

    // Statistics: requests answered from the cache, reads of blocks from the
    // file (one per read, however many blocks), bytes read, and writes (one
    // per run of consecutive blocks).
    int64_t CacheHits() const { return FCacheHits; }
    int64_t CacheMisses() const { return FCacheMisses; }
    int64_t Reads() const { return FReads; }
    int64_t TotalReads() const { return FTotalReads; }
    int64_t Writes() const { return FWrites; }

    // The cache's state.
    int32_t BufferCount() const { return static_cast<int32_t>(FBuffers.size()); }
    // The current size limit of the cache.
    int32_t BufferCapacity() const { return FBufferCapacity; }
    int32_t WriteBufferCount() const { return static_cast<int32_t>(FWriteBuffers.size()); }
    // The cached buffer of a block, nil when none (the chain is not touched).
    TBuffer* CachedBuffer(int32_t Number) const;
    // The most and the least recently used ends of the chain.
    TBuffer* FirstBuffer() const { return FFirstBuffer; }
    TBuffer* LastBuffer() const { return FLastBuffer; }

protected:
    // The table has been written to (mark kept by the owner).
    bool WrittenTo() const;
    void SetWrittenTo();
    bool InTransaction() const;
    bool ForceBufferFlush() const;
    // The error context of this file: its proper name and the database name.
    TErrorContext ErrorContext() const override;

    // The table's cipher, for the stored images of the table files: enciphers
    // or deciphers Size bytes in place when the table is encrypted; nothing
    // here.
    virtual void EncryptBuffer(void* Buffer, int32_t Size) const;
    virtual void DecryptBuffer(void* Buffer, int32_t Size) const;
    // Reads the Size-byte image at Offset under the file section, deciphered
    // when Enciphered (and the table encrypted): 9217 for a failed seek or a
    // short read.
    void ReadImage(int64_t Offset, void* Image, int32_t Size, bool Enciphered);
    // Writes the Size-byte image at Offset under the file section, enciphered
    // in a copy when Enciphered (the image itself stays plain): 9218 for a
    // failed seek or write.
    void WriteImage(int64_t Offset, const void* Image, int32_t Size, bool Enciphered);
    // Cuts the file to NewSize bytes (a seek and a write of 0 bytes), flushes
    // it when the session forces buffer flushes and marks the table written
    // to: 9218 when the file cannot be cut.
    void CutFile(int64_t NewSize);

    // The header operations every table file shares; THeader is its stored
    // header image at offset 0, with UpdateStamp and IsDirty.
    // ReadHeader: the image (deciphered when Enciphered), IsDirty := false.
    template <class THeader>
    void ReadHeaderImage(THeader& Header, bool Enciphered) {
        THeader Image{};
        ReadImage(0, &Image, static_cast<int32_t>(sizeof Image), Enciphered);
        Header = Image;
        Header.IsDirty = 0;
    }
    // WriteHeader: when dirty or forced, UpdateStamp + 1, the image written
    // (enciphered from a copy when Enciphered), the table marked written to,
    // IsDirty := false; whether it wrote.
    template <class THeader>
    bool WriteHeaderImage(THeader& Header, bool ForceHeader, bool Enciphered) {
        if (!Header.IsDirty && !ForceHeader) return false;
        Header.UpdateStamp += 1;
        WriteImage(0, &Header, static_cast<int32_t>(sizeof Header), Enciphered);
        SetWrittenTo();
        Header.IsDirty = 0;
        return true;
    }
    // UpdateHeaderStamp: UpdateStamp + 1, dirty, the table written to (the
    // write follows at commit).
    template <class THeader>
    void StampHeader(THeader& Header) {
        Header.UpdateStamp += 1;
        Header.IsDirty = 1;
        SetWrittenTo();
    }
    // CheckForChanges: re-reads the header; whether its update stamp moved.
    bool HeaderStampMoved();
    // 9479 when appending one block would take the file past the engine's
    // MaximumFileSize, or when MaxBlocks > 0 and IOBlocksUsed has reached it.
    void CheckAppendLimits(int64_t MaxBlocks = 0);
    // The cache size for the engine limits of a kind: MaxBufferSize div
    // (BufferSize + BufferObjectSize) when BufferSize is not 0, else
    // MaxBufferCount; at least 1 and at most MaxBufferCount.
    int32_t ComputeMaxBufferCount(int32_t MaxBufferSize, int32_t MaxBufferCount,
                                  int64_t BufferObjectSize);

private:
    // 8961 for a block or buffer size of zero or less, or a buffer larger
    // than its block.
    void CheckBlockSizes();
    // Index of the first sorted buffer numbered BufferNum or more.
    size_t LowerBound(int32_t BufferNum) const;
    // An initialised buffer numbered BufferNum, in neither the sorted list nor
    // the chain: a new one while the cache is below its capacity, else the
    // least recently used reusable one, else a new one with the capacity grown.
    std::unique_ptr<TBuffer> TakeBuffer(uint8_t DefinitionPos, int32_t BufferNum);
    // TakeBuffer, then inserted at its sorted position and at the front of the
    // chain.
    TBuffer* AddBuffer(uint8_t DefinitionPos, int32_t BufferNum);
    // Takes an unused buffer out of the sorted list and the chain and frees it.
    void DropBuffer(TBuffer* Buffer);
    // Exclusive file: the least recently used clean, unused buffer, flushing
    // when there is none (never with BufferAll). Shared file: such a buffer
    // only while the write list and the read-ahead leave room.
    TBuffer* FindVictim();
    // Reads Count blocks ending (backward) or starting (otherwise) with
    // BufferNum in one read and hands them out: the buffer of BufferNum.
    TBuffer* ReadBlocks(uint8_t DefinitionPos, int32_t BufferNum, int32_t Count,
                        uint8_t Direction);
    // Writes a run of consecutive blocks in one write.
    void WriteRun(const std::vector<TBuffer*>& Run);

    // Chain operations.
    void LinkFirst(TBuffer* Buffer);
    void Unlink(TBuffer* Buffer);
    void MoveToFront(TBuffer* Buffer);

    TBufferedFileOwner* FDataTable;
    bool FWrittenTo = false;  // without an owner

    // The read in progress: its buffer, size and file position (0 outside).
    std::vector<uint8_t> FReadBuffer;
    int32_t FReadSize = 0;
    int64_t FReadFilePos = 0;
    std::vector<uint8_t> FWriteBuffer;

    TBuffer* FFirstBuffer = nullptr;
    TBuffer* FLastBuffer = nullptr;
    std::vector<std::unique_ptr<TBuffer>> FBuffers;
    int32_t FBufferCapacity = 0;
    std::vector<TBuffer*> FWriteBuffers;

    int64_t FCacheHits = 0;
    int64_t FCacheMisses = 0;
    int64_t FReads = 0;
    int64_t FTotalReads = 0;
    int64_t FWrites = 0;
    int32_t FReadAheadBuffers = 1;
    bool FBufferAll = false;
};

}  // namespace veskar
