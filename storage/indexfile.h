// The index file of a table (".idx" by default): the header with the root
// page of each index, the 32 index definition slots and the pages of all the
// table's B-trees.
//
//   0       TIndexHeader, enciphered as one buffer when the table is encrypted
//   512     32 x 768-byte TIndexDefinition (slot 0 the primary index, 1..30 the
//           secondary indexes, 31 the full-text index "Sys Text"); slots
//           IndexCount + 1..30 are written as zeros; enciphered as one buffer
//   25,088  page n (from 1) at 25,088 + (n - 1) x IndexPageSize, each page
//           enciphered by itself
//
// The page size and the encryption flag are the data file's (its header);
// the data file also holds the table's cipher data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/errorcodes.h"
#include "storage/bufferedfile.h"
#include "storage/datafile.h"
#include "storage/indexdefinition.h"
#include "storage/indexheader.h"
#include "storage/page.h"

namespace veskar {

class TDataCursor;

class TIndexFile : public TBufferedFile, public TPageOwner {
public:
    explicit TIndexFile(TBufferedFileOwner* DataTable = nullptr, TDataFile* DataFile = nullptr);
    ~TIndexFile() override;

    TDataFile* DataFile() const { return FDataFile; }
    void SetDataFile(TDataFile* Value) { FDataFile = Value; }

    // The table's name for messages (the file name without an owner).
    std::string GetProperFileName() const override;

    // --- Opening ----------------------------------------------------------------
    // Nothing when open. Opens the file, reads the header (deciphered) and
    // checks: a version other than 6 gives 12035 for an older known version
    // and 12036 otherwise; a signature that is neither the engine's nor the
    // default one gives 12036; IndexCount above 30 gives 8961. Then reads the
    // definitions and initialises the cache. Nothing more is checked here, so
    // that a damaged table can be opened for repair. On any error the file is
    // closed again.
    void OpenFile() override;
    // Zeroes the definitions, then closes.
    void CloseFile() override;
    // Creates the file and sets a fresh header in memory: all zero, version 6,
    // the engine's signature digest, NextEndingPage 1, dirty; the definitions
    // all zero.
    void CreateFile() override;

    // --- The file's kind ----------------------------------------------------------
    std::unique_ptr<TBuffer> CreateBuffer() override;
    // 8965.
    [[noreturn]] void RaiseBuffersCorrupt() override;
    // 9479 when one more page would take the file past MaximumFileSize.
    void CheckFileLimits() override;
    // NextEndingPage + 1; the header becomes dirty.
    void IncNextEndingNumber() override;
    int32_t GetMaxBufferCount() override;
    int32_t GetDefaultReadAheadBuffers() override { return 1; }
    // IndexPageSize and IndexPageSize - 13; both 0 for a page size that
    // cannot be used (data area outside 1..65,535 bytes), which the cache
    // refuses with 8961.
    int32_t GetIOBlockSize() override;
    int32_t GetBufferSize() override;
    int64_t GetHeaderSize() override { return IndexFileHeaderSize; }
    // NextEndingPage - 1 (0 for a stored value below 1).
    int32_t GetIOBlocksUsed() override;
    uint32_t GetLastUpdateStamp() override { return FHeader.UpdateStamp; }
    int32_t GetMRUBuffers() override { return 2; }
    int32_t GetBufferExpand() override { return 4; }

    // --- Header ---------------------------------------------------------------------
    // Reads the 512 bytes at offset 0 (9217 on a short read), deciphered when
    // encrypted; IsDirty := false.
    void ReadHeader() override;
    // When dirty or forced: UpdateStamp + 1, the header written (enciphered
    // from a copy when encrypted), the table marked written to, IsDirty :=
    // false. Whether it wrote.
    bool WriteHeader(bool ForceHeader) override;
    // UpdateStamp + 1, dirty, table written to (the write follows at commit).
    void UpdateHeaderStamp() override;
    // Cuts the file to 25,088 bytes; version 6, UpdateStamp 0, NextEndingPage
    // 1, NextFreePage 0, every root and data root 0, dirty. IndexCount and
    // the definitions stay.
    void ClearHeader() override;
    // Raises 8961 for the first finding of the header check (see
    // RepairHeader): CheckHeader passes exactly when a verifying RepairHeader
    // finds nothing.
    void CheckHeader() override;
    // Checks the free-page head, each definition of slots 0..IndexCount and
    // slot 31 and their root pages; each finding is one log line and, unless
    // VerifyOnly, is fixed where it can be (the line then ends in ", error
    // fixed" or its longer forms). Indexes whose key size cannot be used are
    // deleted at the end. In repair mode the header ends with version 6 and
    // header and definitions dirty; writing them is the caller's. True when
    // nothing was found.
    bool RepairHeader(TDataCursor* DataCursor, bool VerifyOnly) override;
    bool RepairHeader(const THeaderLogProc& Log, bool VerifyOnly);
    // Re-reads the header: true when the update stamp moved.
    bool CheckForChanges() override;
    void GetHeader(TIndexHeader& Header) const { Header = FHeader; }
    const TIndexHeader& Header() const { return FHeader; }
    bool HeaderIsDirty() const { return FHeader.IsDirty != 0; }
    void SetHeaderDirty() { FHeader.IsDirty = 1; }

    // --- Definitions --------------------------------------------------------------------
    // Reads the 24,576 bytes at offset 512 (9217 on a short read), deciphered
    // as one buffer; takes slots 0..IndexCount and 31, the others zero;
    // definitions clean.
    void ReadIndexDefinitions();
    // When the definitions are dirty or Force is set: slots 0..IndexCount and
    // 31 (the others zero) enciphered as one buffer and written at offset
    // 512, flushed when the session forces flushes; definitions clean.
    // Whether it wrote.
    bool WriteIndexDefinitions(bool Force);
    bool IndexesAreDirty() const { return FIndexesAreDirty; }
    void SetIndexesDirty() { FIndexesAreDirty = true; }

    uint8_t IndexCount() const { return FHeader.IndexCount; }
    // The header becomes dirty when the value changes.
    void SetIndexCount(uint8_t Value);
    // Slot 0 holds the automatic primary index on RecordID.
    bool AutoPrimaryIndex() const;

    // The slot itself (0..31; nil for any other position).
    TIndexDefinition* GetIndexDefinition(int32_t IndexPos);
    const TIndexDefinition* GetIndexDefinition(int32_t IndexPos) const;
    // Copies the name (cut to 60), KeySize, KeyDescending, KeyCaseInsensitive,
    // KeyUnique, KeyCompressionType, NoKeyStatistics, KeyFieldCount, KeyFields
    // and KeyDescendingFields; IndexChanged := false; bytes 518..767 zero;
    // the slot's root page 0; header and definitions dirty.
    void SetIndexDefinition(int32_t IndexPos, const TIndexDefinition& Buffer);
    // Copies the name, KeyFields and KeyDescendingFields; definitions dirty.
    void UpdateIndexDefinition(int32_t IndexPos, const TIndexDefinition& Buffer);
    // 9993 when slot 0 holds a declared primary index; 9487 for more than 128
    // key fields; 12292 for a BLOB key field (index "Primary"). Then slot 0
    // := the definition with a blank name, unique; its root and data root 0.
    void AddPrimaryIndex(const TIndexDefinition& NewIndexDefinition);
    // 9487 when 30 secondary indexes exist or for more than 128 key fields;
    // 10010 for a blank name; 10022 for a name whose (trimmed) first character
    // cannot start a name; 10027 when a secondary index of that name exists
    // (trimmed, case-insensitive); 12292 for a BLOB key field. Then IndexCount
    // + 1 and the definition stored in that slot as SetIndexDefinition does.
    void AddSecondaryIndex(const TIndexDefinition& NewIndexDefinition);
    // With AdjustIndexDefinitions and a secondary position: the later slots
    // and their root pages move down one place and slot 30 becomes empty;
    // IndexCount - 1. Otherwise the slot's root page becomes 0 (a secondary
    // slot, or a declared primary index, which becomes the automatic one).
    // Header and definitions dirty. Freeing the pages is the caller's.
    void DeleteIndex(int32_t IndexPos, bool AdjustIndexDefinitions);
    // NewName equals (case-insensitive, untrimmed) the name of a slot
    // 0..IndexCount.
    bool IndexExists(const std::string& NewName) const;

    // --- Pages ------------------------------------------------------------------------------
    int32_t GetRootPageNumber(int32_t IndexPos) const;
    void SetRootPageNumber(int32_t IndexPos, int32_t Value);
    int32_t GetDataRootPageNumber(int32_t IndexPos) const;
    void SetDataRootPageNumber(int32_t IndexPos, int32_t Value);
    // The head of the free-page chain, else the append position.
    int32_t GetNextFreePageNumber() const;
    void SetNextFreePageNumber(int32_t Value);
    int32_t NextEndingPage() const { return FHeader.NextEndingPage; }
    int32_t NextFreePage() const { return FHeader.NextFreePage; }
    uint32_t UpdateStamp() const { return FHeader.UpdateStamp; }
    uint8_t VersionNum() const { return FHeader.VersionNum; }
    // 0, or 1..IOBlocksUsed when pages exist.
    bool ValidPageNumber(int32_t Value);

    // --- The table's values -----------------------------------------------------------------
    // The page size of the data header (0 without a data file).
    int32_t IndexPageSize() const;
    bool Encrypted() const;
    // Enciphers / deciphers in place with the table's cipher when encrypted.
    void EncryptBuffer(void* Buffer, int32_t Size) const override;
    void DecryptBuffer(void* Buffer, int32_t Size) const override;

    // --- TPageOwner -------------------------------------------------------------------------
    TPageKeyProperties PageKeyProperties(uint8_t DefinitionPos) override;
    bool PagesEncrypted() override { return Encrypted(); }
    void EncryptPage(void* Buffer, int32_t Size) override { EncryptBuffer(Buffer, Size); }
    void DecryptPage(void* Buffer, int32_t Size) override { DecryptBuffer(Buffer, Size); }
    [[noreturn]] void RaisePageCorrupt() override { RaiseIndexError(VESKAR_INDEXCORRUPT); }

    // --- Remote tables ----------------------------------------------------------------------
    // The 512-byte header, the definitions of slots 0..IndexCount and the
    // definition of slot 31 (768 bytes each) from the session's reply. Items
    // of another size raise 15002; an IndexCount above 30 raises 8961.
    void UnpackStaticTableInfo(TReplyReader& Reply);

    // --- Errors -------------------------------------------------------------------------------
    // Raises Code with the table's and the database's names (and the index
    // and field names given).
    [[noreturn]] void RaiseIndexError(uint16_t Code, const std::string& IndexName = {},
                                      const std::string& FieldName = {}) const;

private:
    enum class TCheckMode { Check, Verify, Repair };
    class THeaderChecker;
    friend class THeaderChecker;
    bool RunHeaderChecks(TCheckMode Mode, const THeaderLogProc& Log);
    // The field of a key field number (the pseudo fields included); nil when
    // the table has no such field.
    const TFieldDefinition* KeyField(uint16_t FieldNum) const;
    // 12292 for the first BLOB field among the key fields.
    void CheckNoBlobKeyField(const TIndexDefinition& Definition,
                             const std::string& IndexName) const;
    void ClearDefinitions() noexcept;
    static bool ValidIndexPos(int32_t IndexPos) {
        return IndexPos >= 0 && IndexPos < static_cast<int32_t>(IndexDefinitionSlots);
    }

    TDataFile* FDataFile;
    TIndexHeader FHeader{};
    bool FIndexesAreDirty = false;
    TIndexDefinition FIndexDefinitions[IndexDefinitionSlots]{};
};

}  // namespace veskar
