// Index pages: the cached blocks of the index file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "storage/buffer.h"
#include "storage/unaligned.h"

namespace veskar {

// Page types.
inline constexpr uint8_t ptRootPage = 0;      // root of a tree with interior levels
inline constexpr uint8_t ptInteriorPage = 1;  // interior page below the root
inline constexpr uint8_t ptLeafPage = 2;      // leaf page below the root
inline constexpr uint8_t ptRootLeafPage = 3;  // a root that is also the only leaf
inline constexpr uint8_t ptRawPage = 4;       // opaque data, no keys

// Slot bytes beyond the key: number, lower key count, L and T.
inline constexpr uint16_t PageSlotExtraSize = 10;

// The header in front of each page on disk.
struct TPageHeader {
    uint8_t PageType = 0;
    TUInt16LE NumberOfKeys;
    TUInt32LE LeftNumber;
    TUInt32LE RightNumber;
    TUInt16LE CompressedSize;  // packed key bytes of a compressed leaf, else 0
};
static_assert(sizeof(TPageHeader) == 13 && alignof(TPageHeader) == 1);

// The key properties of the index a page belongs to.
struct TPageKeyProperties {
    uint16_t KeySize = 0;
    bool KeyUnique = false;
    uint8_t KeyCompressionType = 0;
    bool NoKeyStatistics = false;
};

// What a page needs from the file it belongs to (the index file provides it).
class TPageOwner {
public:
    virtual ~TPageOwner() = default;
    // The key properties of the index at DefinitionPos (0..31).
    virtual TPageKeyProperties PageKeyProperties(uint8_t DefinitionPos) = 0;
    // Pages of an encrypted table are enciphered each by itself.
    virtual bool PagesEncrypted() = 0;
    virtual void EncryptPage(void* Buffer, int32_t Size) = 0;
    virtual void DecryptPage(void* Buffer, int32_t Size) = 0;
    // Raises 8965 named after the table.
    [[noreturn]] virtual void RaisePageCorrupt() = 0;
};

// One index page. While it is cached its keys are kept unpacked in an array
// of NumberOfKeys fixed slots of KeySize + 10 bytes (the buffer's data area):
//   key | number (4) | lower key count (4) | L (1) | T (1)
// L is the count of leading bytes equal to the previous slot's key, T the
// count of trailing zero bytes; both drive the key compression of leaf pages.
// A raw page keeps its data area of BufferSize bytes as it is.
//
// Slot numbers are 1-based. Read unpacks and validates a page from disk;
// Write packs it in the key-compression mode of its index.
class TPage : public TBuffer {
public:
    // Owner: the buffered file, whose IOBlockSize is the page size; without
    // one the page is IndexPageSize bytes on disk. PageOwner: the index
    // file's page services (nil: no encryption, key properties set directly,
    // errors named after no table).
    TPage(TBufferedFile* Owner, TPageOwner* PageOwner, int32_t IndexPageSize = 0);
    // A page without a file, for pages built in memory.
    explicit TPage(int32_t IndexPageSize) : TPage(nullptr, nullptr, IndexPageSize) {}

    // --- TBuffer ---------------------------------------------------------------
    // Size, data, header and key properties.
    void Copy(const TBuffer& ToCopy) override;
    // Zeroes data and header, then takes the key properties of the index at
    // DefinitionPos (128 and 255: none).
    void Initialize(uint8_t DefinitionPos) override;
    // IndexPageSize bytes from the file: deciphered when encrypted, then the
    // header taken and the data area unpacked. A page whose entries do not fit
    // its key size or its data area raises 8965 before any slot is used (the
    // page is then left empty).
    void Read(const uint8_t* ReadBuffer) override;
    // IndexPageSize bytes to the file: header and packed data area, then
    // enciphered when encrypted. A page that does not fit raises 8965.
    void Write(uint8_t* WriteBuffer) override;

    // --- Sizes -------------------------------------------------------------------
    int32_t IndexPageSize() const;
    // The data area on disk: IndexPageSize - 13.
    int32_t BufferSize() const;
    // Sizes the data area to BufferSize (a raw page).
    void AllocateBuffer();

    // --- Header -------------------------------------------------------------------
    uint8_t PageType() const { return FPageType; }
    void SetPageType(uint8_t Value);
    uint16_t NumberOfKeys() const { return FNumberOfKeys; }
    // Also resizes the slot array (not the data area of a raw page).
    void SetNumberOfKeys(uint16_t Value);
    int32_t LeftNumber() const { return FLeftNumber; }
    void SetLeftNumber(int32_t Value);
    int32_t RightNumber() const { return FRightNumber; }
    void SetRightNumber(int32_t Value);
    int32_t CompressedSize() const { return FCompressedSize; }

    bool IsInteriorPage() const { return FPageType == ptRootPage || FPageType == ptInteriorPage; }
    bool IsLeafPage() const { return FPageType == ptLeafPage || FPageType == ptRootLeafPage; }
    bool IsRawPage() const { return FPageType == ptRawPage; }
    // A leaf whose keys are packed with compression.
    bool IsCompressedLeaf() const { return IsLeafPage() && FKey.KeyCompressionType != 0; }

    // --- Key properties --------------------------------------------------------------
    uint16_t KeySize() const { return FKey.KeySize; }
    bool KeyUnique() const { return FKey.KeyUnique; }
    uint8_t KeyCompressionType() const { return FKey.KeyCompressionType; }
    bool NoKeyStatistics() const { return FKey.NoKeyStatistics; }
    const TPageKeyProperties& KeyProperties() const { return FKey; }
    // Sets the key properties of a page without an index file; the slots go.
    void SetKeyProperties(const TPageKeyProperties& Value);
    int32_t SlotSize() const { return int32_t{FKey.KeySize} + PageSlotExtraSize; }

    // --- Slots ------------------------------------------------------------------------
    // The key bytes of slot KeyCounter (1..NumberOfKeys; others raise 8965).
    uint8_t* GetKey(int32_t KeyCounter);
    const uint8_t* GetKey(int32_t KeyCounter) const;
    // Inserts a slot after slot KeyCounter (0: in front) holding KeySize bytes
    // of NewBuffer; KeyCounter becomes the new slot. Number and counts are
    // the caller's (they start at 0).
    void InsertKey(const uint8_t* NewBuffer, int32_t& KeyCounter);
    // Overwrites the key bytes of slot KeyCounter.
    void UpdateKey(const uint8_t* NewBuffer, int32_t KeyCounter);
    // Removes slot KeyCounter; KeyCounter is clamped to the new key count.
    void DeleteKey(int32_t& KeyCounter);

    // The slot's record number (leaf) or child page number (interior); 0 and
    // no change for a slot that does not exist.
    int32_t GetRecordNumber(int32_t KeyCounter) const;
    void SetRecordNumber(int32_t KeyCounter, int32_t Value);

    // Keys in the child's subtree: 1 on leaf and raw pages, 0 on an empty
    // interior page.
    int32_t GetLowerKeyCount(int32_t KeyCounter) const;
    // Change the stored count only on interior pages with statistics.
    void SetLowerKeyCount(int32_t KeyCounter, int32_t Value);
    void IncLowerKeyCount(int32_t KeyCounter);
    void DecLowerKeyCount(int32_t KeyCounter);
    // NumberOfKeys on a leaf page, else the sum of the slots' counts.
    int32_t TotalLowerKeyCount() const;
    // Keys in front of slot KeyCounter.
    int32_t GetPageKeyCount(int32_t KeyCounter) const;

    // The compression counts of a slot.
    uint8_t GetLeadingCount(int32_t KeyCounter) const;
    uint8_t GetTrailingCount(int32_t KeyCounter) const;

    // --- Overflow and compression -------------------------------------------------------
    int32_t MaximumKeys() const;
    bool PageDataOverflowed() const;
    // Keeps L, T and CompressedSize right after slot KeyCounter was inserted
    // (Inserted) or before it is deleted. With KeepSize only the counts change.
    void AdjustCompressedSize(int32_t KeyCounter, bool Inserted, bool KeepSize);
    // CompressedSize from the stored counts of all slots.
    void ComputeCompressedSize();

    // Packs the data area into Target (Capacity bytes): the bytes written.
    // Compressed leaves are packed with the counts that their keys give, so
    // what is written always unpacks to the same keys. Raises 8965 when the
    // data does not fit.
    int32_t PackData(uint8_t* Target, int32_t Capacity) const;

private:
    uint8_t* Slot(int32_t KeyCounter);
    const uint8_t* Slot(int32_t KeyCounter) const;
    bool HasSlot(int32_t KeyCounter) const {
        return KeyCounter >= 1 && KeyCounter <= FNumberOfKeys;
    }
    void CheckSlot(int32_t KeyCounter) const;
    [[noreturn]] void RaiseCorrupt() const;
    void ResizeSlots(uint16_t Count);
    void MarkDirty() { IsDirty = true; }

    // Leaf compression ------------------------------------------------------------
    // The canonical counts of slot k against slot k - 1.
    uint8_t CountLeading(int32_t KeyCounter) const;
    uint8_t CountTrailing(int32_t KeyCounter, uint8_t Leading) const;
    // Bytes of the 4-byte RecordID suffix stored apart from the compressed
    // middle of a key whose first Leading bytes are shared.
    uint16_t SuffixSize(uint16_t Leading) const;
    // Packed bytes of one key with the given counts.
    int32_t EntrySize(uint16_t Leading, uint16_t Trailing) const;
    int32_t StoredEntrySize(int32_t KeyCounter) const;
    // Recounts slot k: L (modes 1, 3) and T (modes 2, 3).
    void Recount(int32_t KeyCounter);

    void UnpackData(const uint8_t* Source, int32_t Available);
    void UnpackInterior(const uint8_t* Source, int32_t Available);
    void UnpackLeaf(const uint8_t* Source, int32_t Available);

    TPageOwner* FPageOwner = nullptr;
    int32_t FIndexPageSize = 0;  // without a file
    TPageKeyProperties FKey;
    uint8_t FPageType = 0;
    uint16_t FNumberOfKeys = 0;
    int32_t FLeftNumber = 0;
    int32_t FRightNumber = 0;
    int32_t FCompressedSize = 0;
};

}  // namespace veskar
