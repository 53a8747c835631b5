#include "storage/indexfile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/datearith.h"
#include "foundation/engine.h"
#include "foundation/errorcodes.h"
#include "foundation/numconv.h"
#include "foundation/strutils.h"
#include "platform/ansicase.h"

namespace veskar {

namespace {

// A page's data area must be described by the 16-bit CompressedSize of its
// header.
constexpr int32_t MaxPageDataSize = 65535;

// Bytes 518..767 of a definition.
void ZeroEmptySpace(TIndexDefinition& Definition) {
    std::memset(Definition.EmptySpace, 0, sizeof Definition.EmptySpace);
}

std::string IndexNameOf(const TIndexDefinition& Definition) { return Definition.IndexName.Get(); }

}  // namespace

TIndexFile::TIndexFile(TBufferedFileOwner* DataTable, TDataFile* DataFile)
    : TBufferedFile(DataTable), FDataFile(DataFile) {}

TIndexFile::~TIndexFile() {
    // The pages refer to this object: drop them while it is still whole.
    ReleaseQuietly();
}

std::string TIndexFile::GetProperFileName() const {
    return DataTable() ? DataTable()->OwnerTableName() : FileName();
}

void TIndexFile::RaiseIndexError(uint16_t Code, const std::string& IndexName,
                                 const std::string& FieldName) const {
    TErrorContext Context = ErrorContext();
    Context.IndexName = IndexName;
    Context.FieldName = FieldName;
    Engine()->RaiseError(Code, Context);
}

// --- The table's values ----------------------------------------------------------------

int32_t TIndexFile::IndexPageSize() const { return FDataFile ? FDataFile->IndexPageSize() : 0; }

bool TIndexFile::Encrypted() const { return FDataFile && FDataFile->Encrypted(); }

void TIndexFile::EncryptBuffer(void* Buffer, int32_t Size) const {
    if (Encrypted()) FDataFile->EncryptBuffer(Buffer, Size);
}

void TIndexFile::DecryptBuffer(void* Buffer, int32_t Size) const {
    if (Encrypted()) FDataFile->DecryptBuffer(Buffer, Size);
}

TPageKeyProperties TIndexFile::PageKeyProperties(uint8_t DefinitionPos) {
    TPageKeyProperties Properties;
    if (!ValidIndexPos(DefinitionPos)) return Properties;
    const TIndexDefinition& Definition = FIndexDefinitions[DefinitionPos];
    Properties.KeySize = Definition.KeySize;
    Properties.KeyUnique = Definition.KeyUnique != 0;
    Properties.KeyCompressionType = Definition.KeyCompressionType;
    Properties.NoKeyStatistics = Definition.NoKeyStatistics != 0;
    return Properties;
}

// --- Opening ---------------------------------------------------------------------------------

void TIndexFile::ClearDefinitions() noexcept {
    for (TIndexDefinition& Definition : FIndexDefinitions) Definition = TIndexDefinition{};
    FIndexesAreDirty = false;
}

void TIndexFile::OpenFile() {
    if (IsOpen()) return;
    TBufferedFile::OpenFile();
    try {
        FHeader = TIndexHeader{};
        ClearDefinitions();
        ReadHeader();
        if (FHeader.VersionNum != IndexFileVersion)
            RaiseIndexError(TDataEngine::ValidVersion(FHeader.VersionNum) ? VESKAR_OLDVERSION
                                                                          : VESKAR_BADSIGNATURE);
        if (!Engine()->IsAcceptedSignature(FHeader.FileSignature.Get()))
            RaiseIndexError(VESKAR_BADSIGNATURE);
        if (FHeader.IndexCount > MaxSecondaryIndexes) RaiseIndexError(VESKAR_HEADERCORRUPT);
        ReadIndexDefinitions();
        InitializeBuffers();
    } catch (...) {
        ClearDefinitions();
        try {
            TBufferedFile::CloseFile();
        } catch (...) {
        }
        throw;
    }
}

void TIndexFile::CloseFile() {
    ClearDefinitions();
    TBufferedFile::CloseFile();
}

void TIndexFile::CreateFile() {
    TBufferedFile::CreateFile();
    ClearDefinitions();
    FHeader = TIndexHeader{};
    FHeader.VersionNum = IndexFileVersion;
    FHeader.FileSignature = Engine()->SignatureDigest();
    FHeader.NextEndingPage = 1;
    FHeader.IsDirty = 1;
}

// --- The file's kind -------------------------------------------------------------------------

std::unique_ptr<TBuffer> TIndexFile::CreateBuffer() { return std::make_unique<TPage>(this, this); }

void TIndexFile::RaiseBuffersCorrupt() { RaiseIndexError(VESKAR_INDEXCORRUPT); }

void TIndexFile::CheckFileLimits() { CheckAppendLimits(); }

void TIndexFile::IncNextEndingNumber() {
    FHeader.NextEndingPage += 1;
    FHeader.IsDirty = 1;
}

int32_t TIndexFile::GetMaxBufferCount() {
    return ComputeMaxBufferCount(Engine()->MaxIndexBufferSize(), Engine()->MaxIndexBufferCount(),
                                 static_cast<int64_t>(sizeof(TPage)));
}

int32_t TIndexFile::GetIOBlockSize() {
    const int32_t Size = IndexPageSize();
    if (Size <= static_cast<int32_t>(IndexPageHeaderSize) ||
        Size - static_cast<int32_t>(IndexPageHeaderSize) > MaxPageDataSize)
        return 0;
    return Size;
}

int32_t TIndexFile::GetBufferSize() {
    const int32_t Size = GetIOBlockSize();
    return Size > 0 ? Size - static_cast<int32_t>(IndexPageHeaderSize) : 0;
}

int32_t TIndexFile::GetIOBlocksUsed() {
    const int32_t NextEnding = FHeader.NextEndingPage;
    return NextEnding > 0 ? NextEnding - 1 : 0;
}

// --- Header ---------------------------------------------------------------------------------------

void TIndexFile::ReadHeader() { ReadHeaderImage(FHeader, true); }

bool TIndexFile::WriteHeader(bool ForceHeader) { return WriteHeaderImage(FHeader, ForceHeader, true); }

void TIndexFile::UpdateHeaderStamp() { StampHeader(FHeader); }

void TIndexFile::ClearHeader() {
    TBufferedFile::ClearHeader();
    FHeader.VersionNum = IndexFileVersion;
    FHeader.UpdateStamp = 0;
    FHeader.NextEndingPage = 1;
    FHeader.NextFreePage = 0;
    for (size_t i = 0; i < IndexDefinitionSlots; ++i) {
        FHeader.RootPages[i] = 0;
        FHeader.DataRootPages[i] = 0;
    }
    FHeader.IsDirty = 1;
}

bool TIndexFile::CheckForChanges() { return HeaderStampMoved(); }

// --- Definitions ---------------------------------------------------------------------------------

void TIndexFile::ReadIndexDefinitions() {
    std::vector<uint8_t> Image(IndexDefinitionsSize);
    ReadImage(IndexHeaderSize, Image.data(), IndexDefinitionsSize, true);
    const size_t Last = std::min<size_t>(FHeader.IndexCount, MaxSecondaryIndexes);
    for (size_t i = 0; i < IndexDefinitionSlots; ++i) {
        if (i <= Last || i == FullTextIndexPos)
            std::memcpy(&FIndexDefinitions[i], Image.data() + i * IndexDefinitionSize,
                        IndexDefinitionSize);
        else
            FIndexDefinitions[i] = TIndexDefinition{};
    }
    FIndexesAreDirty = false;
}

bool TIndexFile::WriteIndexDefinitions(bool Force) {
    if (!FIndexesAreDirty && !Force) return false;
    std::vector<uint8_t> Image(IndexDefinitionsSize, 0);
    const size_t Last = std::min<size_t>(FHeader.IndexCount, MaxSecondaryIndexes);
    for (size_t i = 0; i < IndexDefinitionSlots; ++i) {
        if (i <= Last || i == FullTextIndexPos)
            std::memcpy(Image.data() + i * IndexDefinitionSize, &FIndexDefinitions[i],
                        IndexDefinitionSize);
    }
    WriteImage(IndexHeaderSize, Image.data(), IndexDefinitionsSize, true);
    if (ForceBufferFlush()) Flush();
    FIndexesAreDirty = false;
    return true;
}

void TIndexFile::SetIndexCount(uint8_t Value) {
    if (FHeader.IndexCount == Value) return;
    FHeader.IndexCount = Value;
    FHeader.IsDirty = 1;
}

bool TIndexFile::AutoPrimaryIndex() const { return IsAutoPrimaryIndex(FIndexDefinitions[0]); }

TIndexDefinition* TIndexFile::GetIndexDefinition(int32_t IndexPos) {
    return ValidIndexPos(IndexPos) ? &FIndexDefinitions[IndexPos] : nullptr;
}

const TIndexDefinition* TIndexFile::GetIndexDefinition(int32_t IndexPos) const {
    return ValidIndexPos(IndexPos) ? &FIndexDefinitions[IndexPos] : nullptr;
}

void TIndexFile::SetIndexDefinition(int32_t IndexPos, const TIndexDefinition& Buffer) {
    if (!ValidIndexPos(IndexPos)) RaiseIndexError(VESKAR_INDEXLIMIT);
    TIndexDefinition& Slot = FIndexDefinitions[IndexPos];
    if (&Slot != &Buffer) {
        Slot.IndexName.Set(Buffer.IndexName.View());
        Slot.KeySize = Buffer.KeySize.Get();
        Slot.KeyDescending = Buffer.KeyDescending;
        Slot.KeyCaseInsensitive = Buffer.KeyCaseInsensitive;
        Slot.KeyUnique = Buffer.KeyUnique;
        Slot.KeyCompressionType = Buffer.KeyCompressionType;
        Slot.NoKeyStatistics = Buffer.NoKeyStatistics;
        Slot.KeyFieldCount = Buffer.KeyFieldCount;
        std::memcpy(Slot.KeyFields, Buffer.KeyFields, sizeof Slot.KeyFields);
        std::memcpy(Slot.KeyDescendingFields, Buffer.KeyDescendingFields,
                    sizeof Slot.KeyDescendingFields);
    }
    Slot.IndexChanged = 0;
    ZeroEmptySpace(Slot);
    FHeader.RootPages[IndexPos] = 0;
    FHeader.IsDirty = 1;
    FIndexesAreDirty = true;
}

void TIndexFile::UpdateIndexDefinition(int32_t IndexPos, const TIndexDefinition& Buffer) {
    if (!ValidIndexPos(IndexPos)) RaiseIndexError(VESKAR_INDEXLIMIT);
    TIndexDefinition& Slot = FIndexDefinitions[IndexPos];
    if (&Slot != &Buffer) {
        Slot.IndexName.Set(Buffer.IndexName.View());
        std::memcpy(Slot.KeyFields, Buffer.KeyFields, sizeof Slot.KeyFields);
        std::memcpy(Slot.KeyDescendingFields, Buffer.KeyDescendingFields,
                    sizeof Slot.KeyDescendingFields);
    }
    FIndexesAreDirty = true;
}

const TFieldDefinition* TIndexFile::KeyField(uint16_t FieldNum) const {
    if (const TFieldDefinition* Pseudo = PseudoFieldDefinition(PseudoFieldPosByNum(FieldNum)))
        return Pseudo;
    if (!FDataFile || FieldNum == 0) return nullptr;
    return FDataFile->GetFieldDefinitionByNumber(FieldNum);
}

void TIndexFile::CheckNoBlobKeyField(const TIndexDefinition& Definition,
                                     const std::string& IndexName) const {
    const int Count = KeyFieldListLength(Definition);
    for (int i = 0; i < Count; ++i) {
        const TFieldDefinition* Field = KeyField(Definition.KeyFields[i]);
        if (Field && Field->DataType == fdtBlob)
            RaiseIndexError(VESKAR_SEARCHCOLREQD, IndexName, Field->FieldName.Get());
    }
}

void TIndexFile::AddPrimaryIndex(const TIndexDefinition& NewIndexDefinition) {
    const TIndexDefinition& Current = FIndexDefinitions[PrimaryIndexPos];
    if (Current.KeySize != 0 && !AutoPrimaryIndex()) RaiseIndexError(VESKAR_PRIMARYKEYREDEFINE);
    if (NewIndexDefinition.KeyFieldCount > MaxKeyFields) RaiseIndexError(VESKAR_INDEXLIMIT);
    CheckNoBlobKeyField(NewIndexDefinition, "Primary");
    TIndexDefinition& Slot = FIndexDefinitions[PrimaryIndexPos];
    Slot = NewIndexDefinition;
    Slot.IndexName.Clear();
    Slot.KeyUnique = 1;
    FHeader.RootPages[PrimaryIndexPos] = 0;
    FHeader.DataRootPages[PrimaryIndexPos] = 0;
    FHeader.IsDirty = 1;
    FIndexesAreDirty = true;
}

void TIndexFile::AddSecondaryIndex(const TIndexDefinition& NewIndexDefinition) {
    const std::string Name = IndexNameOf(NewIndexDefinition);
    const std::string Trimmed = TrimDefinitionName(Name);
    if (FHeader.IndexCount >= MaxSecondaryIndexes || NewIndexDefinition.KeyFieldCount > MaxKeyFields)
        RaiseIndexError(VESKAR_INDEXLIMIT, Name);
    if (Trimmed.empty()) RaiseIndexError(VESKAR_INDEXNAMEREQUIRED);
    if (!IsIdentStartChar(AnsiUpperChar(Trimmed.front())))
        RaiseIndexError(VESKAR_INVALIDINDEXNAME, Name);
    for (int32_t i = 1; i <= FHeader.IndexCount; ++i) {
        if (SameTrimmedDefinitionName(FIndexDefinitions[i].IndexName.View(), Name))
            RaiseIndexError(VESKAR_INDEXEXISTS, Name);
    }
    CheckNoBlobKeyField(NewIndexDefinition, Name);
    const uint8_t Pos = static_cast<uint8_t>(FHeader.IndexCount + 1);
    FHeader.IndexCount = Pos;
    FIndexDefinitions[Pos] = TIndexDefinition{};
    SetIndexDefinition(Pos, NewIndexDefinition);
    FHeader.RootPages[Pos] = 0;
    FHeader.DataRootPages[Pos] = 0;
    FHeader.IsDirty = 1;
    FIndexesAreDirty = true;
}

void TIndexFile::DeleteIndex(int32_t IndexPos, bool AdjustIndexDefinitions) {
    if (!ValidIndexPos(IndexPos)) return;
    if (AdjustIndexDefinitions && IndexPos >= 1 && IndexPos <= MaxSecondaryIndexes) {
        for (int32_t i = IndexPos; i < MaxSecondaryIndexes; ++i) {
            FIndexDefinitions[i] = FIndexDefinitions[i + 1];
            FHeader.RootPages[i] = FHeader.RootPages[i + 1].Get();
            FHeader.DataRootPages[i] = FHeader.DataRootPages[i + 1].Get();
        }
        FIndexDefinitions[MaxSecondaryIndexes] = TIndexDefinition{};
        FHeader.RootPages[MaxSecondaryIndexes] = 0;
        FHeader.DataRootPages[MaxSecondaryIndexes] = 0;
        // Only a slot that held an index lowers the count.
        if (FHeader.IndexCount > 0 && IndexPos <= FHeader.IndexCount) FHeader.IndexCount -= 1;
    } else if (IndexPos >= 1 && IndexPos <= MaxSecondaryIndexes) {
        FHeader.RootPages[IndexPos] = 0;
    } else if (IndexPos == PrimaryIndexPos && !AutoPrimaryIndex()) {
        FHeader.RootPages[IndexPos] = 0;
        SetAutoPrimaryIndex(FIndexDefinitions[PrimaryIndexPos]);
    }
    FHeader.IsDirty = 1;
    FIndexesAreDirty = true;
}

bool TIndexFile::IndexExists(const std::string& NewName) const {
    const int32_t Last = std::min<int32_t>(FHeader.IndexCount, MaxSecondaryIndexes);
    for (int32_t i = 0; i <= Last; ++i) {
        if (SameDefinitionName(FIndexDefinitions[i].IndexName.View(), NewName)) return true;
    }
    return false;
}

// --- Pages ----------------------------------------------------------------------------------------

int32_t TIndexFile::GetRootPageNumber(int32_t IndexPos) const {
    return ValidIndexPos(IndexPos) ? FHeader.RootPages[IndexPos].Get() : 0;
}

void TIndexFile::SetRootPageNumber(int32_t IndexPos, int32_t Value) {
    if (!ValidIndexPos(IndexPos) || FHeader.RootPages[IndexPos] == Value) return;
    FHeader.RootPages[IndexPos] = Value;
    FHeader.IsDirty = 1;
}

int32_t TIndexFile::GetDataRootPageNumber(int32_t IndexPos) const {
    return ValidIndexPos(IndexPos) ? FHeader.DataRootPages[IndexPos].Get() : 0;
}

void TIndexFile::SetDataRootPageNumber(int32_t IndexPos, int32_t Value) {
    if (!ValidIndexPos(IndexPos) || FHeader.DataRootPages[IndexPos] == Value) return;
    FHeader.DataRootPages[IndexPos] = Value;
    FHeader.IsDirty = 1;
}

int32_t TIndexFile::GetNextFreePageNumber() const {
    const int32_t NextFree = FHeader.NextFreePage;
    return NextFree != 0 ? NextFree : static_cast<int32_t>(FHeader.NextEndingPage);
}

void TIndexFile::SetNextFreePageNumber(int32_t Value) {
    if (FHeader.NextFreePage == Value) return;
    FHeader.NextFreePage = Value;
    FHeader.IsDirty = 1;
}

bool TIndexFile::ValidPageNumber(int32_t Value) {
    if (Value == 0) return true;
    return FHeader.NextEndingPage > 1 && Value > 0 && Value <= GetIOBlocksUsed();
}

// --- Header check and repair ---------------------------------------------------------------------

// One run of the header checks. Check mode raises 8961 at the first finding;
// Verify reports every finding; Repair reports and fixes. The checks run on
// the definitions in memory in slot order, so a later check sees the fixes of
// an earlier one.
class TIndexFile::THeaderChecker {
public:
    THeaderChecker(TIndexFile& File, TCheckMode Mode, const THeaderLogProc& Log)
        : FFile(File), FMode(Mode), FLog(Log), FRepair(Mode == TCheckMode::Repair) {}

    bool Run() {
        TIndexHeader& Header = FFile.FHeader;
        if (FMode == TCheckMode::Check && Header.IndexCount > MaxSecondaryIndexes) Finding("");
        FLast = std::min<int32_t>(Header.IndexCount, MaxSecondaryIndexes);
        for (int32_t i = 0; i <= FLast; ++i) FFile.FIndexDefinitions[i].RemoveIndex = 0;

        if (!FFile.ValidPageNumber(Header.NextFreePage)) Finding("Invalid free index page pointer");

        for (int32_t i = 0; i <= FLast; ++i) CheckSlot(i);
        CheckSlot(FullTextIndexPos);

        if (FRepair) {
            for (int32_t i = FLast; i >= 0; --i) {
                if (FFile.FIndexDefinitions[i].RemoveIndex) FFile.DeleteIndex(i, true);
            }
            Header.VersionNum = IndexFileVersion;
            Header.IsDirty = 1;
            FFile.FIndexesAreDirty = true;
        }
        return FValid;
    }

private:
    // Reports a finding: the message in verify mode, the message and Ending
    // in repair mode (Ending empty: the finding is not fixed here).
    void Finding(const std::string& Message, const std::string& Ending = {}) {
        FValid = false;
        if (FMode == TCheckMode::Check) FFile.RaiseIndexError(VESKAR_HEADERCORRUPT);
        if (FLog) FLog(FRepair ? Message + Ending : Message);
    }

    bool SecondaryNameTaken(int32_t Pos, std::string_view Name) const {
        for (int32_t j = 1; j <= FLast; ++j) {
            if (j != Pos && SameTrimmedDefinitionName(FFile.FIndexDefinitions[j].IndexName.View(), Name))
                return true;
        }
        return false;
    }

    // "_" + the name, or, when that is too long or taken, the name cut to
    // leave room for a numbered ending: a valid name of at most 60
    // characters that no other secondary index carries.
    std::string UniqueRepairedName(int32_t Pos, const std::string& Name) const {
        const std::string Base = "_" + Name;
        if (Base.size() <= MaxDefinitionNameLength && !SecondaryNameTaken(Pos, Base)) return Base;
        for (int32_t n = 1;; ++n) {
            const std::string Ending = "_" + IntegerToText(n);
            std::string Candidate = Base.substr(0, MaxDefinitionNameLength - Ending.size()) + Ending;
            if (!SecondaryNameTaken(Pos, Candidate)) return Candidate;
        }
    }

    void CheckNames(int32_t Pos, TIndexDefinition& Definition) {
        const std::string Trimmed = TrimDefinitionName(Definition.IndexName.View());
        // Judged on the stored name: the first fix cuts "_" + name to 60
        // characters itself.
        const bool TooLong = Definition.IndexName.Length > MaxDefinitionNameLength;
        if (Trimmed.empty() || !IsIdentStartChar(AnsiUpperChar(Trimmed.front()))) {
            Finding("Invalid index name for index " + IndexNameOf(Definition), ", error fixed");
            if (FRepair) Definition.IndexName.Set("_" + IndexNameOf(Definition));
        }
        if (TooLong) {
            Finding("Invalid index name (too long) for index " + IndexNameOf(Definition),
                    ", error fixed");
            if (FRepair) Definition.IndexName.Set(Definition.IndexName.View());
        }
        if (SecondaryNameTaken(Pos, Definition.IndexName.View())) {
            Finding("Duplicate index name for index " + IndexNameOf(Definition), ", error fixed");
            if (FRepair) Definition.IndexName.Set(UniqueRepairedName(Pos, IndexNameOf(Definition)));
        }
    }

    void CheckPrimary(TIndexDefinition& Definition) {
        const bool Named = !TrimDefinitionName(Definition.IndexName.View()).empty();
        const bool WithoutFields = Definition.KeyFields[0] == 0;
        if (Named || !Definition.KeyUnique || WithoutFields) {
            Finding("Invalid primary index definition", ", error fixed");
            if (FRepair) {
                if (WithoutFields) {
                    SetAutoPrimaryIndex(Definition);
                } else {
                    Definition.IndexName.Clear();
                    Definition.KeyUnique = 1;
                }
            }
        }
    }

    void CheckFullText(TIndexDefinition& Definition) {
        const bool Valid =
            SameTrimmedDefinitionName(Definition.IndexName.View(), FullTextIndexName) &&
            Definition.KeySize == FullTextKeySize &&
            Definition.KeyCompressionType == KeyCompressionFull && Definition.NoKeyStatistics;
        if (!Valid) {
            Finding("Invalid index definition for index " + IndexNameOf(Definition), ", error fixed");
            if (FRepair) ApplyFullTextIndexSettings(Definition);
        }
    }

    // Walks the key field list: entries that name no field of the table, a
    // field the index cannot hold, or a 0 in front of further entries are
    // reported and (repair) removed, later entries and their descending
    // flags moving up. The fields kept and their summed key parts.
    void CheckKeyFields(int32_t Pos, TIndexDefinition& Definition, int32_t& Found, uint32_t& Sum) {
        const std::string Removed = ", error fixed and field removed from index";
        int32_t LastEntry = -1;
        for (int32_t e = 0; e < static_cast<int32_t>(MaxKeyFields); ++e)
            if (Definition.KeyFields[e] != 0) LastEntry = e;

        uint16_t Fields[MaxKeyFields] = {};
        uint8_t Descending[MaxKeyFields] = {};
        Found = 0;
        Sum = 0;
        for (int32_t e = 0; e <= LastEntry; ++e) {
            const uint16_t FieldNum = Definition.KeyFields[e];
            const std::string Number = IntegerToText(static_cast<int16_t>(FieldNum));
            const TFieldDefinition* Field = FieldNum != 0 ? FFile.KeyField(FieldNum) : nullptr;
            if (Field && Pos == FullTextIndexPos && !IsFullTextKeyField(*Field)) {
                Finding("Invalid field type " +
                            DataTypeToSqlText(Field->DataType, Field->SubType, Field->DataSize,
                                              Field->Decimals) +
                            " in index " + IndexNameOf(Definition),
                        Removed);
                continue;
            }
            // A BLOB field cannot be a key field of a B-tree index.
            if (!Field || (Pos != FullTextIndexPos && Field->DataType == fdtBlob)) {
                Finding("Invalid field number " + Number + " in index " + IndexNameOf(Definition),
                        Removed);
                continue;
            }
            Fields[Found] = FieldNum;
            Descending[Found] = Definition.KeyDescendingFields[e];
            ++Found;
            Sum += KeyPartSize(*Field);
        }
        if (FRepair) {
            for (size_t e = 0; e < MaxKeyFields; ++e) {
                Definition.KeyFields[e] = Fields[e];
                Definition.KeyDescendingFields[e] = Descending[e];
            }
        }
    }

    void CheckSlot(int32_t Pos) {
        TIndexDefinition& Definition = FFile.FIndexDefinitions[Pos];
        if (Pos == PrimaryIndexPos)
            CheckPrimary(Definition);
        else if (Pos == FullTextIndexPos)
            CheckFullText(Definition);
        else
            CheckNames(Pos, Definition);

        int32_t Found = 0;
        uint32_t Sum = 0;
        CheckKeyFields(Pos, Definition, Found, Sum);

        if (Pos != FullTextIndexPos) {
            // The page size is the data header's. When it is unusable the
            // fault lies there: the definitions are judged only against the
            // largest page, never all removed for it.
            const int32_t IOBlockSize = FFile.GetIOBlockSize();
            const uint32_t PageSize =
                IOBlockSize > 0 ? static_cast<uint32_t>(IOBlockSize)
                                : static_cast<uint32_t>(IndexPageHeaderSize + MaxPageDataSize);
            if (!IsValidKeyFieldsSize(Sum, PageSize)) {
                Finding("Invalid key size of " + IntegerToText(static_cast<int32_t>(Sum)) +
                            " for index " + IndexNameOf(Definition),
                        ", error fixed and index removed");
                if (FRepair) Definition.RemoveIndex = 1;
            } else {
                const uint16_t Expected = IndexKeySize(Sum, Definition.KeyUnique != 0);
                if (Definition.KeySize != Expected) {
                    Finding("Invalid key size of " + IntegerToText(Definition.KeySize) +
                                " for index " + IndexNameOf(Definition),
                            ", error fixed");
                    if (FRepair) Definition.KeySize = Expected;
                }
            }
        }
        if (Definition.KeyFieldCount != Found) {
            Finding("Invalid key field count of " + IntegerToText(Definition.KeyFieldCount) +
                        " for index " + IndexNameOf(Definition),
                    ", error fixed");
            if (FRepair) Definition.KeyFieldCount = static_cast<uint8_t>(Found);
        }
        if (!FFile.ValidPageNumber(FFile.FHeader.RootPages[Pos]))
            Finding("Invalid root page pointer for index " + IndexNameOf(Definition));
        if (!FFile.ValidPageNumber(FFile.FHeader.DataRootPages[Pos]))
            Finding("Invalid data root page pointer for index " + IndexNameOf(Definition));
    }

    TIndexFile& FFile;
    TCheckMode FMode;
    const THeaderLogProc& FLog;
    bool FRepair;
    bool FValid = true;
    int32_t FLast = 0;
};

bool TIndexFile::RunHeaderChecks(TCheckMode Mode, const THeaderLogProc& Log) {
    THeaderChecker Checker(*this, Mode, Log);
    return Checker.Run();
}

void TIndexFile::CheckHeader() { RunHeaderChecks(TCheckMode::Check, nullptr); }

bool TIndexFile::RepairHeader(TDataCursor* DataCursor, bool VerifyOnly) {
    return RepairHeader([DataCursor](const std::string& Message) { CursorLog(DataCursor, Message); },
                        VerifyOnly);
}

bool TIndexFile::RepairHeader(const THeaderLogProc& Log, bool VerifyOnly) {
    return RunHeaderChecks(VerifyOnly ? TCheckMode::Verify : TCheckMode::Repair, Log);
}

// --- Remote tables --------------------------------------------------------------------------------

void TIndexFile::UnpackStaticTableInfo(TReplyReader& Reply) {
    TIndexHeader Image{};
    Reply.Unpack(&Image, IndexHeaderSize);
    if (Image.IndexCount > MaxSecondaryIndexes) RaiseIndexError(VESKAR_HEADERCORRUPT);
    TIndexDefinition Definitions[IndexDefinitionSlots]{};
    for (int32_t i = 0; i <= Image.IndexCount; ++i)
        Reply.Unpack(&Definitions[i], IndexDefinitionSize);
    Reply.Unpack(&Definitions[FullTextIndexPos], IndexDefinitionSize);
    FHeader = Image;
    std::memcpy(FIndexDefinitions, Definitions, sizeof Definitions);
    FIndexesAreDirty = false;
}

}  // namespace veskar
