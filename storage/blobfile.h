// The BLOB file of a table (".blb" by default): a 512-byte header and blocks
// of the table's BlobBlockSize (stored in the data header), each an 18-byte
// block header and a data area. Only tables with BLOB fields have one.
//
//   0                      TBlobHeader, enciphered as one buffer when the
//                          table is encrypted
//   512 + (n - 1) x size   block n (from 1), enciphered by itself
//
// How values are laid over chains of blocks and how free blocks are taken and
// given back belongs to the cursor; this file keeps the header, the block
// cache and the header check and repair.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "storage/blobblock.h"
#include "storage/bufferedfile.h"
#include "storage/datafile.h"

namespace veskar {

class TDataCursor;

class TBlobFile : public TBufferedFile {
public:
    // DataFile is the table's data file: its header holds the block size and
    // the encryption flag, and it holds the table's cipher data.
    explicit TBlobFile(TBufferedFileOwner* DataTable = nullptr, TDataFile* DataFile = nullptr);
    ~TBlobFile() override;

    TDataFile* DataFile() const { return FDataFile; }
    void SetDataFile(TDataFile* Value) { FDataFile = Value; }

    // The table's name for messages (the file name without an owner).
    std::string GetProperFileName() const override;

    // --- Opening ----------------------------------------------------------------
    // Nothing when open. Opens the file, reads the header (deciphered) and checks it: a version
    // other than 6 gives 12035 for an older known version and 12036 otherwise;
    // a signature that is neither the engine's nor the default one gives
    // 12036. Then initialises the cache. On any error the file is closed
    // again.
    void OpenFile() override;
    // Creates the file and sets a fresh header in memory: all zero, version 6,
    // the engine's signature digest, NextEndingBlock 1, dirty.
    void CreateFile() override;

    // --- The file's kind ----------------------------------------------------------
    std::unique_ptr<TBuffer> CreateBuffer() override;
    // 8963.
    [[noreturn]] void RaiseBuffersCorrupt() override;
    // 9479 when one more block would take the file past MaximumFileSize.
    void CheckFileLimits() override;
    // NextEndingBlock + 1; the header becomes dirty.
    void IncNextEndingNumber() override;
    int32_t GetMaxBufferCount() override;
    int32_t GetDefaultReadAheadBuffers() override { return 1; }
    // BlobBlockSize and BlobBlockSize - 18; both 0 for a block size that
    // cannot be used (data area outside 1..65,535 bytes), which the cache
    // refuses with 8961.
    int32_t GetIOBlockSize() override;
    int32_t GetBufferSize() override;
    int64_t GetHeaderSize() override { return BlobHeaderSize; }
    // NextEndingBlock - 1 (0 for a stored value below 1).
    int32_t GetIOBlocksUsed() override;
    uint32_t GetLastUpdateStamp() override { return FHeader.UpdateStamp; }
    int32_t GetMRUBuffers() override { return 4; }
    int32_t GetBufferExpand() override { return 32; }
    // min(the cursor's wanted blocks, ReadAheadBuffers); 1 without a cursor.
    int32_t GetReadAheadCount(TBufferCursor* DataCursor, uint8_t Direction) override;

    // --- Header -------------------------------------------------------------------
    // Reads the 512 bytes at offset 0 (9217 on a short read), deciphered when
    // encrypted; IsDirty := false.
    void ReadHeader() override;
    // When dirty or forced: UpdateStamp + 1, the header written (enciphered
    // from a copy when encrypted), the table marked written to, IsDirty :=
    // false. Whether it wrote.
    bool WriteHeader(bool ForceHeader) override;
    // UpdateStamp + 1, dirty, table written to (the write follows at commit).
    void UpdateHeaderStamp() override;
    // Cuts the file to its header; version 6, UpdateStamp 0, NextEndingBlock
    // 1, NextFreeBlock 0, dirty.
    void ClearHeader() override;
    // 8961 when NextFreeBlock is not a valid block number or the block size
    // cannot be used.
    void CheckHeader() override;
    // Checks the file's length against the block size, NextEndingBlock
    // against the blocks in the file and NextFreeBlock; each finding is one
    // log line and, unless VerifyOnly, is fixed (the line then ends in
    // ", error fixed"). In repair mode the header ends with version 6 and
    // dirty; writing it is the caller's. True when nothing was found.
    bool RepairHeader(TDataCursor* DataCursor, bool VerifyOnly) override;
    bool RepairHeader(const THeaderLogProc& Log, bool VerifyOnly);
    // Re-reads the header: true when the update stamp moved.
    bool CheckForChanges() override;
    void GetHeader(TBlobHeader& Header) const { Header = FHeader; }
    const TBlobHeader& Header() const { return FHeader; }
    bool HeaderIsDirty() const { return FHeader.IsDirty != 0; }
    void SetHeaderDirty() { FHeader.IsDirty = 1; }

    // --- Header values ----------------------------------------------------------------
    uint8_t VersionNum() const { return FHeader.VersionNum; }
    uint32_t UpdateStamp() const { return FHeader.UpdateStamp; }
    int32_t NextFreeBlock() const { return FHeader.NextFreeBlock; }
    int32_t NextEndingBlock() const { return FHeader.NextEndingBlock; }
    // Head of the free-block chain, else the append position.
    int32_t GetNextFreeBlockNumber() const;
    // The head of the free-block chain; the header becomes dirty when it
    // changes.
    void SetNextFreeBlockNumber(int32_t Value);
    // 0, or 1..IOBlocksUsed when blocks exist.
    bool ValidBlockNumber(int32_t Value);

    // --- The table's values -----------------------------------------------------------
    // The block size of the data header (0 without a data file).
    int32_t BlobBlockSize() const;
    // The data area of a block: BlobBlockSize - 18.
    int32_t BlobBlockBufferSize() { return GetBufferSize(); }
    bool Encrypted() const;
    // Enciphers / deciphers in place with the table's cipher when encrypted.
    void EncryptBuffer(void* Buffer, int32_t Size) const override;
    void DecryptBuffer(void* Buffer, int32_t Size) const override;

    // --- Remote tables --------------------------------------------------------------------
    // The 512-byte header from the session's reply (an item of another size
    // raises 15002).
    void UnpackStaticTableInfo(TReplyReader& Reply);

    // --- Errors -------------------------------------------------------------------------------
    // Raises Code with the table's and the database's names.
    [[noreturn]] void RaiseBlobError(uint16_t Code) const;
    // Raises Code with no names (a block without a file).
    [[noreturn]] static void RaiseBlobErrorWithoutFile(uint16_t Code);

private:
    // Blocks wholly inside a file of Size bytes.
    int32_t BlocksInFile(int64_t Size);

    TDataFile* FDataFile;
    TBlobHeader FHeader{};
};

}  // namespace veskar
