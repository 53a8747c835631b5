#include "storage/page.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/engine.h"
#include "foundation/errorcodes.h"
#include "foundation/keyencoding.h"
#include "storage/indexdefinition.h"
#include "storage/bufferedfile.h"

namespace veskar {

namespace {

constexpr int32_t PageHeaderSize = static_cast<int32_t>(sizeof(TPageHeader));
// Slot layout behind the key.
constexpr int32_t NumberOffset = 0;
constexpr int32_t LowerCountOffset = 4;
constexpr int32_t LeadingOffset = 8;
constexpr int32_t TrailingOffset = 9;

int32_t LoadInt32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void StoreInt32(uint8_t* p, int32_t v) { std::memcpy(p, &v, sizeof v); }

bool UsesLeading(uint8_t mode) { return mode == KeyCompressionDuplicates || mode == KeyCompressionFull; }
bool UsesTrailing(uint8_t mode) { return mode == KeyCompressionTrailing || mode == KeyCompressionFull; }

}  // namespace

TPage::TPage(TBufferedFile* Owner, TPageOwner* PageOwner, int32_t IndexPageSize)
    : TBuffer(Owner), FPageOwner(PageOwner), FIndexPageSize(IndexPageSize) {
    SetSize(0);
}

// --- Sizes ------------------------------------------------------------------------------

int32_t TPage::IndexPageSize() const {
    return BufferedFile() ? BufferedFile()->IOBlockSize() : FIndexPageSize;
}

int32_t TPage::BufferSize() const { return std::max(IndexPageSize() - PageHeaderSize, 0); }

void TPage::AllocateBuffer() { SetSize(BufferSize()); }

// --- Errors and slots ---------------------------------------------------------------------

void TPage::RaiseCorrupt() const {
    if (FPageOwner) FPageOwner->RaisePageCorrupt();
    if (TDataEngine* DataEngine = Engine()) DataEngine->RaiseError(VESKAR_INDEXCORRUPT, TErrorContext{});
    throw EVESKAREngineError(VESKAR_INDEXCORRUPT, nullptr);
}

uint8_t* TPage::Slot(int32_t KeyCounter) {
    return Buffer() + static_cast<size_t>(KeyCounter - 1) * static_cast<size_t>(SlotSize());
}

const uint8_t* TPage::Slot(int32_t KeyCounter) const {
    return Buffer() + static_cast<size_t>(KeyCounter - 1) * static_cast<size_t>(SlotSize());
}

void TPage::CheckSlot(int32_t KeyCounter) const {
    if (IsRawPage() || !HasSlot(KeyCounter)) RaiseCorrupt();
}

void TPage::ResizeSlots(uint16_t Count) {
    const int32_t OldSize = Size();
    const int32_t NewSize = int32_t{Count} * SlotSize();
    SetSize(NewSize);
    // The allocation never shrinks: bytes behind the old size may be stale.
    if (NewSize > OldSize)
        std::memset(Buffer() + OldSize, 0, static_cast<size_t>(NewSize - OldSize));
}

// --- TBuffer --------------------------------------------------------------------------------

void TPage::Copy(const TBuffer& ToCopy) {
    const auto* Other = dynamic_cast<const TPage*>(&ToCopy);
    if (!Other) {
        TBuffer::Copy(ToCopy);
        return;
    }
    if (Other == this) return;
    SetSize(Other->Size());
    if (Size() > 0) std::memcpy(Buffer(), Other->Buffer(), static_cast<size_t>(Size()));
    IsDirty = Other->IsDirty;
    Number = Other->Number;
    FKey = Other->FKey;
    FPageType = Other->FPageType;
    FNumberOfKeys = Other->FNumberOfKeys;
    FLeftNumber = Other->FLeftNumber;
    FRightNumber = Other->FRightNumber;
    FCompressedSize = Other->FCompressedSize;
}

void TPage::Initialize(uint8_t DefinitionPos) {
    TBuffer::Initialize(DefinitionPos);
    FPageType = 0;
    FNumberOfKeys = 0;
    FLeftNumber = 0;
    FRightNumber = 0;
    FCompressedSize = 0;
    FKey = TPageKeyProperties{};
    if (FPageOwner && DefinitionPos < IndexDefinitionSlots)
        FKey = FPageOwner->PageKeyProperties(DefinitionPos);
    SetSize(0);
}

void TPage::SetKeyProperties(const TPageKeyProperties& Value) {
    FKey = Value;
    FNumberOfKeys = 0;
    FCompressedSize = 0;
    if (!IsRawPage()) SetSize(0);
}

void TPage::Read(const uint8_t* ReadBuffer) {
    if (!MayRefresh()) return;
    const int32_t PageSize = IndexPageSize();
    if (PageSize < PageHeaderSize) RaiseCorrupt();
    // The bytes of an encrypted page are deciphered in a copy: the block read
    // stays as it came from the file.
    const uint8_t* Source = ReadBuffer;
    std::vector<uint8_t> Plain;
    if (FPageOwner && FPageOwner->PagesEncrypted()) {
        Plain.assign(ReadBuffer, ReadBuffer + PageSize);
        FPageOwner->DecryptPage(Plain.data(), PageSize);
        Source = Plain.data();
    }

    TPageHeader Header;
    std::memcpy(&Header, Source, sizeof Header);
    try {
        FPageType = Header.PageType;
        FLeftNumber = static_cast<int32_t>(Header.LeftNumber.Get());
        FRightNumber = static_cast<int32_t>(Header.RightNumber.Get());
        FNumberOfKeys = Header.NumberOfKeys;
        FCompressedSize = 0;
        UnpackData(Source + PageHeaderSize, PageSize - PageHeaderSize);
    } catch (...) {
        // Nothing of a rejected page is used: it is left empty.
        FPageType = 0;
        FNumberOfKeys = 0;
        FLeftNumber = 0;
        FRightNumber = 0;
        FCompressedSize = 0;
        SetSize(0);
        IsDirty = false;
        throw;
    }
    IsDirty = false;
}

void TPage::Write(uint8_t* WriteBuffer) {
    const int32_t PageSize = IndexPageSize();
    if (PageSize < PageHeaderSize) RaiseCorrupt();
    std::memset(WriteBuffer, 0, static_cast<size_t>(PageSize));
    const int32_t Packed = PackData(WriteBuffer + PageHeaderSize, PageSize - PageHeaderSize);
    if (IsCompressedLeaf()) FCompressedSize = Packed;

    TPageHeader Header;
    Header.PageType = FPageType;
    Header.NumberOfKeys = FNumberOfKeys;
    Header.LeftNumber = static_cast<uint32_t>(FLeftNumber);
    Header.RightNumber = static_cast<uint32_t>(FRightNumber);
    Header.CompressedSize = static_cast<uint16_t>(IsCompressedLeaf() ? Packed : 0);
    std::memcpy(WriteBuffer, &Header, sizeof Header);

    if (FPageOwner && FPageOwner->PagesEncrypted()) FPageOwner->EncryptPage(WriteBuffer, PageSize);
    WriteFlag = false;
    IsDirty = false;
}

// --- Header ---------------------------------------------------------------------------------

void TPage::SetPageType(uint8_t Value) {
    if (Value == FPageType) return;
    FPageType = Value;
    if (!IsRawPage() && Size() < int32_t{FNumberOfKeys} * SlotSize()) ResizeSlots(FNumberOfKeys);
    MarkDirty();
}

void TPage::SetNumberOfKeys(uint16_t Value) {
    if (Value == FNumberOfKeys) return;
    if (!IsRawPage()) ResizeSlots(Value);
    FNumberOfKeys = Value;
    MarkDirty();
}

void TPage::SetLeftNumber(int32_t Value) {
    if (Value == FLeftNumber) return;
    FLeftNumber = Value;
    MarkDirty();
}

void TPage::SetRightNumber(int32_t Value) {
    if (Value == FRightNumber) return;
    FRightNumber = Value;
    MarkDirty();
}

// --- Slots ------------------------------------------------------------------------------------

uint8_t* TPage::GetKey(int32_t KeyCounter) {
    CheckSlot(KeyCounter);
    return Slot(KeyCounter);
}

const uint8_t* TPage::GetKey(int32_t KeyCounter) const {
    CheckSlot(KeyCounter);
    return Slot(KeyCounter);
}

void TPage::InsertKey(const uint8_t* NewBuffer, int32_t& KeyCounter) {
    if (IsRawPage() || KeyCounter < 0 || KeyCounter > FNumberOfKeys || FNumberOfKeys == UINT16_MAX)
        RaiseCorrupt();
    const int32_t Count = FNumberOfKeys;
    const size_t SlotBytes = static_cast<size_t>(SlotSize());
    ResizeSlots(static_cast<uint16_t>(Count + 1));
    FNumberOfKeys = static_cast<uint16_t>(Count + 1);
    uint8_t* NewSlot = Slot(KeyCounter + 1);
    if (KeyCounter < Count)
        std::memmove(NewSlot + SlotBytes, NewSlot, static_cast<size_t>(Count - KeyCounter) * SlotBytes);
    std::memset(NewSlot, 0, SlotBytes);
    if (FKey.KeySize > 0) std::memcpy(NewSlot, NewBuffer, FKey.KeySize);
    ++KeyCounter;
    MarkDirty();
}

void TPage::UpdateKey(const uint8_t* NewBuffer, int32_t KeyCounter) {
    CheckSlot(KeyCounter);
    if (FKey.KeySize > 0) std::memmove(Slot(KeyCounter), NewBuffer, FKey.KeySize);
    MarkDirty();
}

void TPage::DeleteKey(int32_t& KeyCounter) {
    CheckSlot(KeyCounter);
    const int32_t Count = FNumberOfKeys;
    const size_t SlotBytes = static_cast<size_t>(SlotSize());
    if (KeyCounter < Count) {
        uint8_t* Target = Slot(KeyCounter);
        std::memmove(Target, Target + SlotBytes, static_cast<size_t>(Count - KeyCounter) * SlotBytes);
    }
    FNumberOfKeys = static_cast<uint16_t>(Count - 1);
    ResizeSlots(FNumberOfKeys);
    KeyCounter = std::min<int32_t>(KeyCounter, FNumberOfKeys);
    MarkDirty();
}

int32_t TPage::GetRecordNumber(int32_t KeyCounter) const {
    if (IsRawPage() || !HasSlot(KeyCounter)) return 0;
    return LoadInt32(Slot(KeyCounter) + FKey.KeySize + NumberOffset);
}

void TPage::SetRecordNumber(int32_t KeyCounter, int32_t Value) {
    if (IsRawPage() || !HasSlot(KeyCounter)) return;
    StoreInt32(Slot(KeyCounter) + FKey.KeySize + NumberOffset, Value);
    MarkDirty();
}

int32_t TPage::GetLowerKeyCount(int32_t KeyCounter) const {
    if (!IsInteriorPage()) return 1;
    if (!HasSlot(KeyCounter)) return 0;
    return LoadInt32(Slot(KeyCounter) + FKey.KeySize + LowerCountOffset);
}

void TPage::SetLowerKeyCount(int32_t KeyCounter, int32_t Value) {
    if (!IsInteriorPage() || FKey.NoKeyStatistics || !HasSlot(KeyCounter)) return;
    StoreInt32(Slot(KeyCounter) + FKey.KeySize + LowerCountOffset, Value);
    MarkDirty();
}

void TPage::IncLowerKeyCount(int32_t KeyCounter) {
    if (!IsInteriorPage() || FKey.NoKeyStatistics || !HasSlot(KeyCounter)) return;
    const auto Count = static_cast<uint32_t>(GetLowerKeyCount(KeyCounter));
    SetLowerKeyCount(KeyCounter, static_cast<int32_t>(Count + 1u));
}

void TPage::DecLowerKeyCount(int32_t KeyCounter) {
    if (!IsInteriorPage() || FKey.NoKeyStatistics || !HasSlot(KeyCounter)) return;
    const auto Count = static_cast<uint32_t>(GetLowerKeyCount(KeyCounter));
    SetLowerKeyCount(KeyCounter, static_cast<int32_t>(Count - 1u));
}

int32_t TPage::TotalLowerKeyCount() const {
    if (!IsInteriorPage()) return FNumberOfKeys;
    uint32_t Total = 0;
    for (int32_t K = 1; K <= FNumberOfKeys; ++K) Total += static_cast<uint32_t>(GetLowerKeyCount(K));
    return static_cast<int32_t>(Total);
}

int32_t TPage::GetPageKeyCount(int32_t KeyCounter) const {
    if (!IsInteriorPage()) return KeyCounter - 1;
    uint32_t Total = 0;
    const int32_t Last = std::min<int32_t>(KeyCounter - 1, FNumberOfKeys);
    for (int32_t K = 1; K <= Last; ++K) Total += static_cast<uint32_t>(GetLowerKeyCount(K));
    return static_cast<int32_t>(Total);
}

uint8_t TPage::GetLeadingCount(int32_t KeyCounter) const {
    if (IsRawPage() || !HasSlot(KeyCounter)) return 0;
    return Slot(KeyCounter)[FKey.KeySize + LeadingOffset];
}

uint8_t TPage::GetTrailingCount(int32_t KeyCounter) const {
    if (IsRawPage() || !HasSlot(KeyCounter)) return 0;
    return Slot(KeyCounter)[FKey.KeySize + TrailingOffset];
}

// --- Overflow and compression ------------------------------------------------------------------

int32_t TPage::MaximumKeys() const {
    const int32_t PerKey = int32_t{FKey.KeySize} +
                           ((IsInteriorPage() && !FKey.NoKeyStatistics) ? 8 : 4);
    return BufferSize() / PerKey;
}

bool TPage::PageDataOverflowed() const {
    if (IsCompressedLeaf()) return FCompressedSize > BufferSize();
    return FNumberOfKeys > MaximumKeys();
}

uint16_t TPage::SuffixSize(uint16_t Leading) const {
    const int32_t Rest = int32_t{FKey.KeySize} - Leading;
    return (!FKey.KeyUnique && Rest >= 5) ? NonUniqueKeySuffixSize : 0;
}

uint8_t TPage::CountLeading(int32_t KeyCounter) const {
    if (KeyCounter <= 1 || !UsesLeading(FKey.KeyCompressionType)) return 0;
    return static_cast<uint8_t>(
        CountEqualPrefixBytes(Slot(KeyCounter - 1), Slot(KeyCounter), FKey.KeySize));
}

uint8_t TPage::CountTrailing(int32_t KeyCounter, uint8_t Leading) const {
    if (!UsesTrailing(FKey.KeyCompressionType)) return 0;
    const int32_t Rest = int32_t{FKey.KeySize} - Leading;
    const uint16_t Suffix = SuffixSize(Leading);
    // A key that is not unique keeps its RecordID suffix whole; when too
    // little of it is left to split off the suffix, nothing is counted.
    if (!FKey.KeyUnique && Suffix == 0) return 0;
    const int32_t Span = Rest - Suffix;
    if (Span <= 0) return 0;
    const uint8_t* Last = Slot(KeyCounter) + FKey.KeySize - Suffix - 1;
    return static_cast<uint8_t>(CountTrailingZeroBytes(Last, static_cast<uint16_t>(Span)));
}

int32_t TPage::EntrySize(uint16_t Leading, uint16_t Trailing) const {
    const int32_t KeySize = FKey.KeySize;
    switch (FKey.KeyCompressionType) {
        case KeyCompressionDuplicates: return KeySize - Leading + 5;
        case KeyCompressionTrailing: return KeySize - Trailing + 5;
        case KeyCompressionFull: return KeySize - Leading - Trailing + 6;
        default: return KeySize + 4;
    }
}

int32_t TPage::StoredEntrySize(int32_t KeyCounter) const {
    const uint8_t* Counts = Slot(KeyCounter) + FKey.KeySize;
    const uint8_t Leading = KeyCounter == 1 ? 0 : Counts[LeadingOffset];
    return EntrySize(Leading, Counts[TrailingOffset]);
}

void TPage::Recount(int32_t KeyCounter) {
    uint8_t* Counts = Slot(KeyCounter) + FKey.KeySize;
    const uint8_t Leading = CountLeading(KeyCounter);
    Counts[LeadingOffset] = Leading;
    Counts[TrailingOffset] = CountTrailing(KeyCounter, Leading);
}

void TPage::AdjustCompressedSize(int32_t KeyCounter, bool Inserted, bool KeepSize) {
    if (!IsCompressedLeaf()) {
        FCompressedSize = 0;
        return;
    }
    if (!HasSlot(KeyCounter)) return;
    const bool Neighbour = UsesLeading(FKey.KeyCompressionType) && HasSlot(KeyCounter + 1);
    int32_t Change = 0;
    if (Inserted) {
        Recount(KeyCounter);
        Change += StoredEntrySize(KeyCounter);
        if (Neighbour) {
            Change -= StoredEntrySize(KeyCounter + 1);
            Recount(KeyCounter + 1);
            Change += StoredEntrySize(KeyCounter + 1);
        }
    } else {
        Change -= StoredEntrySize(KeyCounter);
        if (Neighbour) {
            // The next slot is counted against the slot in front of the one
            // that goes.
            const int32_t Next = KeyCounter + 1;
            Change -= StoredEntrySize(Next);
            uint8_t* Counts = Slot(Next) + FKey.KeySize;
            uint8_t Leading = 0;
            if (KeyCounter > 1)
                Leading = static_cast<uint8_t>(
                    CountEqualPrefixBytes(Slot(KeyCounter - 1), Slot(Next), FKey.KeySize));
            Counts[LeadingOffset] = Leading;
            Counts[TrailingOffset] = CountTrailing(Next, Leading);
            // Sized as the slot it becomes (slot 1 when the first one goes).
            Change += EntrySize(Leading, Counts[TrailingOffset]);
        }
    }
    if (!KeepSize) FCompressedSize += Change;
}

void TPage::ComputeCompressedSize() {
    if (!IsCompressedLeaf()) {
        FCompressedSize = 0;
        return;
    }
    int32_t Total = 0;
    for (int32_t K = 1; K <= FNumberOfKeys; ++K) Total += StoredEntrySize(K);
    FCompressedSize = Total;
}

// --- Packing -------------------------------------------------------------------------------------

int32_t TPage::PackData(uint8_t* Target, int32_t Capacity) const {
    if (IsRawPage()) {
        const int32_t Count = std::min(Size(), Capacity);
        if (Count > 0) std::memcpy(Target, Buffer(), static_cast<size_t>(Count));
        return Count;
    }
    if (FPageType > ptRawPage) RaiseCorrupt();
    const int32_t KeySize = FKey.KeySize;
    const int32_t Count = FNumberOfKeys;
    int32_t Pos = 0;

    if (IsInteriorPage() || !IsCompressedLeaf()) {
        if (IsLeafPage() && FKey.KeyCompressionType > KeyCompressionFull) RaiseCorrupt();
        const bool Statistics = IsInteriorPage() && !FKey.NoKeyStatistics;
        const int32_t Entry = KeySize + (Statistics ? 8 : 4);
        if (static_cast<int64_t>(Entry) * Count > Capacity) RaiseCorrupt();
        for (int32_t K = 1; K <= Count; ++K) {
            std::memcpy(Target + Pos, Slot(K), static_cast<size_t>(Entry));
            Pos += Entry;
        }
        return Pos;
    }

    const uint8_t Mode = FKey.KeyCompressionType;
    for (int32_t K = 1; K <= Count; ++K) {
        const uint8_t* Key = Slot(K);
        const uint8_t Leading = CountLeading(K);
        const uint8_t Trailing = CountTrailing(K, Leading);
        const int32_t Entry = EntrySize(Leading, Trailing);
        if (Entry > Capacity - Pos) RaiseCorrupt();
        if (UsesLeading(Mode)) Target[Pos++] = Leading;
        if (UsesTrailing(Mode)) Target[Pos++] = Trailing;
        const int32_t Suffix = UsesTrailing(Mode) ? SuffixSize(Leading) : 0;
        const int32_t Middle = KeySize - Leading - Trailing - Suffix;
        std::memcpy(Target + Pos, Key + Leading, static_cast<size_t>(Middle));
        Pos += Middle;
        std::memcpy(Target + Pos, Key + KeySize - Suffix, static_cast<size_t>(Suffix));
        Pos += Suffix;
        std::memcpy(Target + Pos, Key + KeySize + NumberOffset, 4);
        Pos += 4;
    }
    return Pos;
}

void TPage::UnpackData(const uint8_t* Source, int32_t Available) {
    if (FPageType > ptRawPage) RaiseCorrupt();
    if (IsRawPage()) {
        SetSize(Available);
        if (Available > 0) std::memcpy(Buffer(), Source, static_cast<size_t>(Available));
        return;
    }
    if (IsInteriorPage())
        UnpackInterior(Source, Available);
    else
        UnpackLeaf(Source, Available);
}

void TPage::UnpackInterior(const uint8_t* Source, int32_t Available) {
    const int32_t KeySize = FKey.KeySize;
    const bool Statistics = !FKey.NoKeyStatistics;
    const int32_t Entry = KeySize + (Statistics ? 8 : 4);
    if (static_cast<int64_t>(Entry) * FNumberOfKeys > Available) RaiseCorrupt();
    SetSize(0);
    ResizeSlots(FNumberOfKeys);
    for (int32_t K = 1; K <= FNumberOfKeys; ++K) {
        std::memcpy(Slot(K), Source + static_cast<size_t>(K - 1) * Entry, static_cast<size_t>(Entry));
    }
}

void TPage::UnpackLeaf(const uint8_t* Source, int32_t Available) {
    const int32_t KeySize = FKey.KeySize;
    const int32_t Count = FNumberOfKeys;
    const uint8_t Mode = FKey.KeyCompressionType;
    if (Mode > KeyCompressionFull) RaiseCorrupt();

    if (Mode == KeyCompressionNone) {
        const int32_t Entry = KeySize + 4;
        if (static_cast<int64_t>(Entry) * Count > Available) RaiseCorrupt();
        SetSize(0);
        ResizeSlots(FNumberOfKeys);
        for (int32_t K = 1; K <= Count; ++K)
            std::memcpy(Slot(K), Source + static_cast<size_t>(K - 1) * Entry, static_cast<size_t>(Entry));
        return;
    }

    const bool Leads = UsesLeading(Mode);
    const bool Trails = UsesTrailing(Mode);
    const int32_t CountBytes = (Leads ? 1 : 0) + (Trails ? 1 : 0);
    // Every entry takes at least its counts, the number and the key bytes
    // that counts of at most 255 cannot leave out: a key count that cannot
    // fit is refused before the slots are sized.
    const int64_t MinEntry = CountBytes + 4 + std::max(0, KeySize - 255 * CountBytes);
    if (MinEntry * Count > Available) RaiseCorrupt();
    SetSize(0);
    ResizeSlots(FNumberOfKeys);

    int32_t Pos = 0;
    int32_t Total = 0;
    for (int32_t K = 1; K <= Count; ++K) {
        if (Available - Pos < CountBytes) RaiseCorrupt();
        int32_t Leading = Leads ? Source[Pos] : 0;
        const int32_t Trailing = Trails ? Source[Pos + (Leads ? 1 : 0)] : 0;
        Pos += CountBytes;
        // The first key is stored whole, whatever its L byte says.
        if (K == 1) Leading = 0;
        if (Leading > KeySize) RaiseCorrupt();
        const int32_t Suffix = Trails ? SuffixSize(static_cast<uint16_t>(Leading)) : 0;
        if (Trailing > KeySize - Leading - Suffix) RaiseCorrupt();
        const int32_t Middle = KeySize - Leading - Trailing - Suffix;
        if (Available - Pos < Middle + Suffix + 4) RaiseCorrupt();

        uint8_t* Key = Slot(K);
        if (Leading > 0) std::memcpy(Key, Slot(K - 1), static_cast<size_t>(Leading));
        std::memcpy(Key + Leading, Source + Pos, static_cast<size_t>(Middle));
        Pos += Middle;
        // The T zero bytes are already there: the slots start zeroed.
        std::memcpy(Key + KeySize - Suffix, Source + Pos, static_cast<size_t>(Suffix));
        Pos += Suffix;
        std::memcpy(Key + KeySize + NumberOffset, Source + Pos, 4);
        Pos += 4;
        Key[KeySize + LeadingOffset] = static_cast<uint8_t>(Leading);
        Key[KeySize + TrailingOffset] = static_cast<uint8_t>(Trailing);
        Total += EntrySize(static_cast<uint16_t>(Leading), static_cast<uint16_t>(Trailing));
    }
    FCompressedSize = Total;
}

}  // namespace veskar
