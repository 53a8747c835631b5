#include "storage/datafile.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "foundation/engine.h"
#include "foundation/errorcodes.h"
#include "foundation/locales.h"
#include "foundation/numconv.h"
#include "foundation/strutils.h"
#include "platform/ansicase.h"
#include "storage/recordbuffer.h"

namespace veskar {

// --- Reply items -------------------------------------------------------------------------

void TReplyReader::Unpack(void* Buffer, int32_t Size) {
    const std::string Item = UnpackItem();
    if (Size < 0 || Item.size() != static_cast<size_t>(Size)) Engine()->RaiseError(VESKAR_UNCOMPRESS);
    if (Size > 0) std::memcpy(Buffer, Item.data(), Item.size());
}

std::string TReplyBuffer::UnpackItem() {
    uint32_t Length = 0;
    if (Remaining() < sizeof Length) Engine()->RaiseError(VESKAR_UNCOMPRESS);
    std::memcpy(&Length, FBytes.data() + FPosition, sizeof Length);
    if (Remaining() - sizeof Length < Length) Engine()->RaiseError(VESKAR_UNCOMPRESS);
    FPosition += sizeof Length;
    std::string Item = FBytes.substr(FPosition, Length);
    FPosition += Length;
    return Item;
}

// --- Cursor log ---------------------------------------------------------------------------

namespace {

std::atomic<TCursorLogProc> CursorLogProcedure{nullptr};

}  // namespace

void InstallCursorLogProc(TCursorLogProc Proc) noexcept { CursorLogProcedure.store(Proc); }

void CursorLog(TDataCursor* DataCursor, const std::string& Message) {
    const TCursorLogProc Proc = CursorLogProcedure.load();
    if (Proc != nullptr && DataCursor != nullptr) Proc(DataCursor, Message);
}

// --- TRecord ------------------------------------------------------------------------------

TRecord::TRecord(TDataFile* Owner) : TBuffer(Owner) {}

TDataFile* TRecord::DataFile() const { return static_cast<TDataFile*>(BufferedFile()); }

void TRecord::CheckRowSize(int32_t Bytes) const {
    if (Size() < Bytes) DataFile()->RaiseHeaderError(VESKAR_HEADERCORRUPT);
}

uint8_t TRecord::Status() const {
    CheckRowSize(RecordStatusOffset + 1);
    return GetRecordStatus(Buffer());
}

void TRecord::SetStatus(uint8_t Value) {
    CheckRowSize(RecordStatusOffset + 1);
    SetRecordStatus(Buffer(), Value);
    IsDirty = true;
}

int32_t TRecord::NextFreeNumber() const {
    CheckRowSize(RecordIDOffset);
    return static_cast<int32_t>(GetRecordNextFree(Buffer()));
}

void TRecord::SetNextFreeNumber(int32_t Value) {
    CheckRowSize(RecordIDOffset);
    SetRecordNextFree(Buffer(), static_cast<uint32_t>(Value));
    IsDirty = true;
}

int32_t TRecord::OriginalNumber() const {
    CheckRowSize(RecordIDOffset);
    return static_cast<int32_t>(GetRecordOriginalNumber(Buffer()));
}

void TRecord::SetOriginalNumber(int32_t Value) {
    CheckRowSize(RecordIDOffset);
    SetRecordOriginalNumber(Buffer(), static_cast<uint32_t>(Value));
}

int32_t TRecord::ID() const {
    CheckRowSize(RecordHashOffset);
    return GetRecordID(Buffer());
}

void TRecord::SetID(int32_t Value) {
    CheckRowSize(RecordHashOffset);
    SetRecordID(Buffer(), Value);
    IsDirty = true;
}

TMD5Digest TRecord::Hash() const {
    CheckRowSize(FirstFieldOffset);
    return GetRecordHash(Buffer());
}

void TRecord::SetHash(const TMD5Digest& Value) {
    CheckRowSize(FirstFieldOffset);
    SetRecordHash(Buffer(), Value);
    IsDirty = true;
}

void TRecord::Read(const uint8_t* ReadBuffer) {
    if (!MayRefresh()) return;
    const int32_t Count = TransferSize();
    if (Count > 0) {
        std::memcpy(Buffer(), ReadBuffer, static_cast<size_t>(Count));
        DataFile()->DecryptBuffer(Buffer(), Count);
    }
    IsDirty = false;
}

void TRecord::Write(uint8_t* WriteBuffer) {
    const int32_t Count = TransferSize();
    if (Count > 0) {
        std::memcpy(WriteBuffer, Buffer(), static_cast<size_t>(Count));
        DataFile()->EncryptBuffer(WriteBuffer, Count);
    }
    WriteFlag = false;
    IsDirty = false;
}

// --- TDataFile: life cycle ------------------------------------------------------------------

TDataFile::TDataFile(TBufferedFileOwner* DataTable)
    : TBufferedFile(DataTable),
      FRecordIDField(MakeRecordIDFieldDefinition()),
      FRecordHashField(MakeRecordHashFieldDefinition()) {}

TDataFile::~TDataFile() {
    try {
        if (IsOpen()) CloseFile();
    } catch (...) {
    }
    ClearDefinitions();
}

std::string TDataFile::GetProperFileName() const {
    if (DataTable() != nullptr) return DataTable()->OwnerTableName();
    return TBufferedFile::GetProperFileName();
}

void TDataFile::RaiseHeaderError(uint16_t Code) const { Engine()->RaiseError(Code, ErrorContext()); }

void TDataFile::ClearDefinitions() noexcept {
    FFieldDefinitions.clear();
    FFieldDefinitions.shrink_to_fit();
    FFieldsAreDirty = false;
}

void TDataFile::OpenFile() {
    if (IsOpen()) return;
    TBufferedFile::OpenFile();
    try {
        ClearHeaderImage();
        ClearDefinitions();
        ReadHeader();
        const uint8_t Version = FHeader.VersionNum;
        if (Version != DataFileVersion) {
            RaiseHeaderError(TDataEngine::ValidVersion(Version) ? VESKAR_OLDVERSION
                                                                 : VESKAR_BADSIGNATURE);
        }
        if (!Engine()->IsAcceptedSignature(FHeader.FileSignature.Get()))
            RaiseHeaderError(VESKAR_BADSIGNATURE);
        if (FieldCount() > MaxFieldCount) RaiseHeaderError(VESKAR_HEADERCORRUPT);
        if (Encrypted()) {
            if (!FVerifyDigest) RaiseHeaderError(VESKAR_NOTSUFFTABLERIGHTS);
            FVerifyDigest(*this, Digest());
        }
        ReadFieldDefinitions();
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

void TDataFile::CloseFile() {
    ClearDefinitions();
    TBufferedFile::CloseFile();
}

void TDataFile::CreateFile() {
    TBufferedFile::CreateFile();
    ClearDefinitions();
    ClearHeaderImage();
    FHeader.VersionNum = DataFileVersion;
    FHeader.FileSignature = Engine()->SignatureDigest();
    FHeader.NextEndingRecord = 1;
    FHeader.IsDirty = 1;
}

// --- The file's kind ----------------------------------------------------------------------------

std::unique_ptr<TBuffer> TDataFile::CreateBuffer() { return std::make_unique<TRecord>(this); }

void TDataFile::RaiseBuffersCorrupt() { RaiseHeaderError(VESKAR_FILECORRUPT); }

void TDataFile::CheckFileLimits() { CheckAppendLimits(Engine()->MaximumNumRecords()); }

void TDataFile::IncNextEndingNumber() {
    FHeader.NextEndingRecord += 1;
    FHeader.IsDirty = 1;
}

int32_t TDataFile::GetMaxBufferCount() {
    return ComputeMaxBufferCount(Engine()->MaxDataBufferSize(), Engine()->MaxDataBufferCount(),
                                 static_cast<int64_t>(sizeof(TRecord)));
}

int32_t TDataFile::GetDefaultReadAheadBuffers() { return std::max(BufferCapacity() / 4, 1); }

int32_t TDataFile::GetIOBlockSize() { return FHeader.RecordLength; }

int32_t TDataFile::GetBufferSize() { return FHeader.RecordLength; }

int64_t TDataFile::GetHeaderSize() {
    return DataHeaderSize + int64_t{FieldDefinitionSize} * FHeader.FieldCount;
}

int32_t TDataFile::GetIOBlocksUsed() {
    // A damaged header may hold any number here; the cache never sees a
    // negative count.
    return static_cast<int32_t>(std::max<int64_t>(int64_t{FHeader.NextEndingRecord} - 1, 0));
}

uint32_t TDataFile::GetLastUpdateStamp() { return FHeader.UpdateStamp; }

int32_t TDataFile::GetMRUBuffers() { return 4; }

int32_t TDataFile::GetBufferExpand() { return 64; }

int32_t TDataFile::GetReadAheadCount(TBufferCursor* DataCursor, uint8_t Direction) {
    if (DataCursor == nullptr) return TBufferedFile::GetReadAheadCount(DataCursor, Direction);
    return DataCursor->GetReadAheadRecordCount(ReadAheadBuffers(), Direction);
}

// --- Header ------------------------------------------------------------------------------------

// The data header is never enciphered.
void TDataFile::ReadHeader() { ReadHeaderImage(FHeader, false); }

bool TDataFile::WriteHeader(bool ForceHeader) {
    if (!HeaderIsDirty() && !ForceHeader) return false;
    const TDateTime Now = FClock ? FClock() : CurrentDateTime();
    FHeader.LastUpdated = Now - LastUpdatedBias;
    return WriteHeaderImage(FHeader, true, false);
}

void TDataFile::UpdateHeaderStamp() { StampHeader(FHeader); }

void TDataFile::ClearHeader() {
    TBufferedFile::ClearHeader();
    FHeader.UpdateStamp = 0;
    FHeader.NextFreeRecord = 0;
    FHeader.NextEndingRecord = 1;
    FHeader.LastRecordID = 0;
    FHeader.LastAutoIncID = 0;
    FHeader.RecordCount = 0;
    FHeader.IsDirty = 1;
}

bool TDataFile::CheckForChanges() { return HeaderStampMoved(); }

void TDataFile::UpdateHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                             uint16_t NewUserMinorVersion, bool NewEncrypted,
                             const TMD5Digest& NewDigest, const std::string& NewDescription,
                             int32_t NewIndexPageSize, int32_t NewBlobBlockSize,
                             int32_t NewLastAutoIncID) {
    FHeader.LocaleID = NewLocaleID;
    FHeader.UserMajorVersion = NewUserMajorVersion;
    FHeader.UserMinorVersion = NewUserMinorVersion;
    FHeader.Encrypted = NewEncrypted ? 1 : 0;
    FHeader.Digest = NewDigest;
    FHeader.Description.Set(NewDescription);
    FHeader.IndexPageSize = NewIndexPageSize;
    FHeader.BlobBlockSize = NewBlobBlockSize;
    FHeader.LastAutoIncID = NewLastAutoIncID;
    FHeader.IsDirty = 1;
}

void TDataFile::CheckHeader() { RunHeaderChecks(TCheckMode::Check, nullptr); }

bool TDataFile::RepairHeader(TDataCursor* DataCursor, bool VerifyOnly) {
    return RepairHeader([DataCursor](const std::string& Message) { CursorLog(DataCursor, Message); },
                        VerifyOnly);
}

bool TDataFile::RepairHeader(const THeaderLogProc& Log, bool VerifyOnly) {
    return RunHeaderChecks(VerifyOnly ? TCheckMode::Verify : TCheckMode::Repair, Log);
}

namespace {

bool IsSizedType(uint8_t DataType) {
    return DataType == fdtString || DataType == fdtBytes || DataType == fdtVarBytes;
}

}  // namespace

bool TDataFile::RunHeaderChecks(TCheckMode Mode, const THeaderLogProc& Log) {
    const bool Repair = Mode == TCheckMode::Repair;
    bool Valid = true;
    // One finding: CheckHeader raises; verify logs the text; repair logs it
    // with the ending that says whether it was fixed.
    const auto Finding = [&](const std::string& Text, bool Fixed) {
        Valid = false;
        if (Mode == TCheckMode::Check) RaiseHeaderError(VESKAR_HEADERCORRUPT);
        if (!Log) return;
        if (Repair)
            Log(Text + (Fixed ? ", error fixed" : ", error cannot be fixed"));
        else
            Log(Text);
    };

    if (Mode == TCheckMode::Check && FHeader.LocaleID != 0 && !IsInstalledLocale(FHeader.LocaleID))
        RaiseHeaderError(VESKAR_CANNOTLOADLDDRV);

    const size_t Count = FFieldDefinitions.size();
    // Another field (not at index Self) whose name equals Name (trimmed,
    // without regard to case).
    const auto NameTaken = [&](size_t Self, std::string_view Name) {
        for (size_t q = 0; q < Count; ++q) {
            if (q != Self && SameTrimmedDefinitionName(FFieldDefinitions[q]->FieldName.View(), Name))
                return true;
        }
        return false;
    };

    uint32_t Running = FirstFieldOffset;
    for (size_t i = 0; i < Count; ++i) {
        TFieldDefinition& F = *FFieldDefinitions[i];
        const uint16_t Position = static_cast<uint16_t>(i + 1);
        ComputeFieldSize(F);
        ComputeFieldDecimals(F);
        const std::string N = IntegerToText(F.FieldNum);
        const auto Name = [&F] { return F.FieldName.Get(); };

        // Name: present, a valid first character, at most 60 characters,
        // unique.
        const bool Blank = TrimDefinitionName(F.FieldName.View()).empty();
        if (Blank) {
            Finding("Invalid field name (blank) for field # " + N + " in table header", true);
            if (Repair) F.FieldName.Set("Repaired_Fld" + N);
        }
        if (!F.FieldName.Empty() && !Blank &&
            !IsIdentStartChar(AnsiUpperChar(F.FieldName.View().front()))) {
            Finding("Invalid field name (first character) for field " + Name() + " in table header",
                    true);
            if (Repair) F.FieldName.Set("_" + Name());
        }
        if (F.FieldName.Length > MaxDefinitionNameLength) {
            Finding("Invalid field name (too long) for field " + Name() + " in table header", true);
            if (Repair) F.FieldName.Set(F.FieldName.View());
        }
        if ((Repair || !Blank) && NameTaken(i, F.FieldName.View())) {
            Finding("Invalid field name (duplicate) for field " + Name() + " in table header", true);
            if (Repair) {
                // The field number in front of the name, behind a "_" so
                // that the name stays valid, cut to 60 characters; a counter
                // keeps it unique among all fields.
                const std::string Base = TrimDefinitionName(F.FieldName.View());
                for (uint32_t k = 0;; ++k) {
                    std::string Prefix = "_" + N;
                    if (k > 0) Prefix += "_" + IntegerToText(static_cast<int32_t>(k));
                    const std::string Candidate =
                        Prefix + Base.substr(0, MaxDefinitionNameLength - Prefix.size());
                    if (!NameTaken(i, Candidate)) {
                        F.FieldName.Set(Candidate);
                        break;
                    }
                }
            }
        }
        if (Mode == TCheckMode::Check) {
            for (size_t q = 0; q < Count; ++q) {
                if (q != i && FFieldDefinitions[q]->FieldNum == F.FieldNum)
                    Finding("Invalid field number for field " + Name() + " in table header", false);
            }
        }

        if (F.DataType == fdtUnknown)
            Finding("Invalid field data type (Unknown) for field " + Name() + " in table header",
                    false);

        // Declared length.
        if (IsSizedType(F.DataType)) {
            const uint16_t MaxLength =
                (F.DataType == fdtString && F.SubType == fstWideChar) ? 256 : 512;
            const std::string Text = "Invalid field length for field " + Name() +
                                     " in table header (" + IntegerToText(F.Length) + ")";
            if (F.Length > MaxLength) {
                Finding(Text, true);
                if (Repair) {
                    F.Length = MaxLength;
                    ComputeFieldSize(F);
                }
            } else if (F.Length == 0) {
                Finding(Text, false);
            }
        } else if (F.Length != 0) {
            Finding("Invalid field length for field " + Name() + " in table header", true);
            if (Repair) {
                F.Length = 0;
                ComputeFieldSize(F);
            }
        }

        // Default, minimum and maximum texts.
        const struct {
            TFixedText<100>& Text;
            const char* Message;
        } ValueTexts[] = {{F.Default, "Invalid default value for field "},
                          {F.Minimum, "Invalid minimum value for field "},
                          {F.Maximum, "Invalid maximum value for field "}};
        for (const auto& Item : ValueTexts) {
            if (!IsValidFieldValueText(Item.Text.View(), F.DataType)) {
                Finding(Item.Message + Name() + " in table header", true);
                if (Repair) Item.Text.Clear();
            }
        }

        if (F.Decimals != 0 && F.DataType != fdtBcd) {
            Finding("Invalid field decimals for field " + Name() + " in table header", true);
            if (Repair) {
                F.Decimals = 0;
                ComputeFieldDecimals(F);
            }
        }

        if (F.Offset != Running) {
            // An offset beyond 16 bits cannot be stored.
            const bool Storable = Running <= UINT16_MAX;
            Finding("Invalid field offset for field " + Name() + " in table header", Storable);
            if (Repair && Storable) F.Offset = static_cast<uint16_t>(Running);
        }

        if (F.FieldNum != Position) {
            Finding("Invalid field number for field " + Name() + " in table header", true);
            if (Repair) F.FieldNum = Position;
        }

        Running += uint32_t{F.DataSize} + 1u;
    }

    // Row length.
    const int64_t ExpectedLength = RoundUpToMultiple(Running, 8);
    if (FHeader.RecordLength != ExpectedLength) {
        const bool Storable = ExpectedLength <= MaxRecordLength;
        Finding("Invalid physical record length in table header", Storable);
        if (Repair && Storable) FHeader.RecordLength = static_cast<uint16_t>(ExpectedLength);
    }

    // Rows in the file. Without a row length the rows cannot be counted.
    const int64_t RowLength = FHeader.RecordLength;
    if (RowLength > 0) {
        const int64_t DefinitionsEnd = DataHeaderSize + int64_t{FieldDefinitionSize} * int64_t(Count);
        int64_t DataBytes = std::max<int64_t>(GetSize() - DefinitionsEnd, 0);
        const int64_t Remainder = DataBytes % RowLength;
        if (Remainder != 0) {
            Finding("Physical records not aligned on even record size boundaries", true);
            if (Repair) {
                CutFile(DefinitionsEnd + DataBytes - Remainder);
                DataBytes -= Remainder;
            }
        }
        const int64_t Rows = DataBytes / RowLength;
        if (int64_t{FHeader.NextEndingRecord} != Rows + 1) {
            const bool Storable = Rows < INT32_MAX;
            Finding("Physical record count not correct", Storable);
            if (Repair && Storable) FHeader.NextEndingRecord = static_cast<int32_t>(Rows + 1);
        }
        if (FHeader.NextFreeRecord < 0 || int64_t{FHeader.NextFreeRecord} > Rows) {
            Finding("Invalid next free record pointer", true);
            if (Repair) FHeader.NextFreeRecord = 0;
        }
    }

    // BLOB field count.
    uint16_t Blobs = 0;
    for (const auto& F : FFieldDefinitions) {
        if (F->DataType == fdtBlob) ++Blobs;
    }
    if (FHeader.BlobFieldCount != Blobs) {
        Finding("Invalid BLOB field count in table header", true);
        if (Repair) FHeader.BlobFieldCount = Blobs;
    }

    if (Repair) {
        FHeader.VersionNum = DataFileVersion;
        FHeader.NextFreeRecord = 0;
        FHeader.IsDirty = 1;
        FFieldsAreDirty = true;
    }
    return Valid;
}

// --- Field definitions ----------------------------------------------------------------------------

void TDataFile::SetFieldDefinitions(uint16_t NewFieldCount, const TFieldDefinition* Definitions) {
    if (NewFieldCount > MaxFieldCount) RaiseHeaderError(VESKAR_FLDLIMIT);
    uint16_t Blobs = 0;
    uint32_t End = FirstFieldOffset;
    for (uint16_t i = 0; i < NewFieldCount; ++i) {
        const TFieldDefinition& F = Definitions[i];
        if (F.DataType == fdtBlob && ++Blobs > MaxBlobFieldCount) RaiseHeaderError(VESKAR_BLOBLIMIT);
        if (!F.ExpressionField) End += uint32_t{F.DataSize} + 1u;
    }
    const int64_t Length = RoundUpToMultiple(End, 8);
    if (Length > MaxRecordLength) RaiseHeaderError(VESKAR_RECTOOBIG);

    std::vector<std::unique_ptr<TFieldDefinition>> List;
    List.reserve(NewFieldCount);
    for (uint16_t i = 0; i < NewFieldCount; ++i)
        List.push_back(std::make_unique<TFieldDefinition>(Definitions[i]));
    FFieldDefinitions.swap(List);
    FHeader.FieldCount = NewFieldCount;
    FHeader.BlobFieldCount = Blobs;
    FHeader.RecordLength = static_cast<uint16_t>(Length);
    FFieldsAreDirty = true;
    FHeader.IsDirty = 1;
}

void TDataFile::ReadFieldDefinitions() {
    const uint16_t Count = FieldCount();
    if (Count > MaxFieldCount) RaiseHeaderError(VESKAR_HEADERCORRUPT);
    std::vector<uint8_t> Image(size_t{Count} * FieldDefinitionSize);
    std::vector<std::unique_ptr<TFieldDefinition>> List;
    List.reserve(Count);
    if (Count > 0) ReadImage(DataHeaderSize, Image.data(), static_cast<int32_t>(Image.size()), true);
    for (uint16_t i = 0; i < Count; ++i) {
        TFieldDefinition Stored;
        std::memcpy(&Stored, Image.data() + size_t{i} * FieldDefinitionSize, sizeof Stored);
        auto Definition = std::make_unique<TFieldDefinition>(StoredFieldImage(Stored));
        // The name as stored, length byte included: the header check judges
        // a name longer than 60 characters by it.
        Definition->FieldName = Stored.FieldName;
        List.push_back(std::move(Definition));
    }
    FFieldDefinitions.swap(List);
    FFieldsAreDirty = false;
}

bool TDataFile::WriteFieldDefinitions() {
    if (!FFieldsAreDirty) return false;
    const size_t Count = FFieldDefinitions.size();
    // Nothing to write for a table without fields (a write of 0 bytes would
    // cut the file).
    if (Count > 0) {
        std::vector<uint8_t> Image(Count * FieldDefinitionSize);
        for (size_t i = 0; i < Count; ++i) {
            const TFieldDefinition Stored = StoredFieldImage(*FFieldDefinitions[i]);
            std::memcpy(Image.data() + i * FieldDefinitionSize, &Stored, sizeof Stored);
        }
        WriteImage(DataHeaderSize, Image.data(), static_cast<int32_t>(Image.size()), true);
        if (ForceBufferFlush()) Flush();
    }
    FFieldsAreDirty = false;
    return true;
}

bool TDataFile::UpdateFieldDefinitionByPos(int32_t FieldIndex, const TFieldDefinition& Buffer) {
    if (FieldIndex < 1 || static_cast<size_t>(FieldIndex) > FFieldDefinitions.size()) return false;
    TFieldDefinition& F = *FFieldDefinitions[static_cast<size_t>(FieldIndex) - 1];
    F.FieldNum = Buffer.FieldNum;
    F.FieldName = Buffer.FieldName;
    F.SubType = Buffer.SubType;
    F.Description = Buffer.Description;
    F.Required = Buffer.Required;
    F.Minimum = Buffer.Minimum;
    F.Maximum = Buffer.Maximum;
    F.Default = Buffer.Default;
    FFieldsAreDirty = true;
    return true;
}

TFieldDefinition* TDataFile::GetFieldDefinitionByPos(int32_t FieldIndex) {
    if (FieldIndex == RecordIDFieldPos) return &FRecordIDField;
    if (FieldIndex == RecordHashFieldPos) return &FRecordHashField;
    if (FieldIndex < 1 || static_cast<size_t>(FieldIndex) > FFieldDefinitions.size()) return nullptr;
    return FFieldDefinitions[static_cast<size_t>(FieldIndex) - 1].get();
}

TFieldDefinition* TDataFile::GetFieldDefinitionByNumber(int32_t FieldNum) {
    const uint16_t Number = static_cast<uint16_t>(FieldNum);
    if (Number == RecordIDFieldNum) return &FRecordIDField;
    if (Number == RecordHashFieldNum) return &FRecordHashField;
    for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
        TFieldDefinition& F = *FFieldDefinitions[i];
        if (F.FieldNum == Number) {
            F.FieldPos = static_cast<uint16_t>(i + 1);
            return &F;
        }
    }
    return nullptr;
}

TFieldDefinition* TDataFile::GetFieldDefinitionByName(const std::string& NameOfField) {
    const int Pseudo = PseudoFieldPosByName(NameOfField);
    if (Pseudo != 0) return GetFieldDefinitionByPos(Pseudo);
    for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
        TFieldDefinition& F = *FFieldDefinitions[i];
        if (SameDefinitionName(F.FieldName.View(), NameOfField)) {
            F.FieldPos = static_cast<uint16_t>(i + 1);
            return &F;
        }
    }
    return nullptr;
}

int32_t TDataFile::GetFieldNumber(const std::string& NameOfField) {
    return FindFieldPosByName(FFieldDefinitions, NameOfField);
}

bool TDataFile::FieldInRecord(const TFieldDefinition& Field) const {
    if (FieldHasValueByte(Field) && Field.Offset < FirstFieldOffset) return false;
    return FieldEndOffset(Field) <= FHeader.RecordLength;
}

void TDataFile::CheckFieldInRecord(const TFieldDefinition& Field) const {
    if (FieldInRecord(Field)) return;
    TErrorContext Context = ErrorContext();
    Context.FieldName = Field.FieldName.Get();
    Engine()->RaiseError(VESKAR_HEADERCORRUPT, Context);
}

// --- Counters -------------------------------------------------------------------------------------

void TDataFile::SetRecordCount(int32_t Value) {
    if (FHeader.RecordCount == Value) return;
    FHeader.RecordCount = Value;
    FHeader.IsDirty = 1;
}

void TDataFile::IncRecordCount() {
    FHeader.RecordCount += 1;
    FHeader.IsDirty = 1;
}

void TDataFile::DecRecordCount() {
    FHeader.RecordCount -= 1;
    FHeader.IsDirty = 1;
}

void TDataFile::SetLastRecordID(int32_t Value) {
    if (FHeader.LastRecordID == Value) return;
    FHeader.LastRecordID = Value;
    FHeader.IsDirty = 1;
}

int32_t TDataFile::IncLastRecordID() {
    FHeader.LastRecordID = IncrementWrapped(FHeader.LastRecordID);
    FHeader.IsDirty = 1;
    return FHeader.LastRecordID;
}

void TDataFile::SetLastAutoIncID(int32_t Value) {
    if (FHeader.LastAutoIncID == Value) return;
    FHeader.LastAutoIncID = Value;
    FHeader.IsDirty = 1;
}

void TDataFile::SetLastBlobSignature(int32_t Value) {
    if (FHeader.LastBlobSignature == Value) return;
    FHeader.LastBlobSignature = Value;
    FHeader.IsDirty = 1;
}

int32_t TDataFile::IncLastBlobSignature() {
    FHeader.LastBlobSignature = IncrementWrapped(FHeader.LastBlobSignature);
    FHeader.IsDirty = 1;
    return FHeader.LastBlobSignature;
}

int32_t TDataFile::GetNextFreeRecordNumber() const {
    return FHeader.NextFreeRecord != 0 ? FHeader.NextFreeRecord.Get()
                                       : FHeader.NextEndingRecord.Get();
}

void TDataFile::SetNextFreeRecordNumber(int32_t Value) {
    if (FHeader.NextFreeRecord == Value) return;
    FHeader.NextFreeRecord = Value;
    FHeader.IsDirty = 1;
}

// --- Locks ------------------------------------------------------------------------------------------

namespace {

// A number outside 1..Range would land in another lock region.
bool InLockRange(int64_t Number, int64_t Range) { return Number >= 1 && Number <= Range; }

}  // namespace

bool TDataFile::LockRecord(int32_t RecordToLock) {
    if (!InLockRange(RecordToLock, Engine()->RecordLockRange())) return false;
    return LockRegion(true, Engine()->RecordLockByte() - RecordToLock, 1);
}

bool TDataFile::UnlockRecord(int32_t RecordToLock) {
    if (!InLockRange(RecordToLock, Engine()->RecordLockRange())) return false;
    return LockRegion(false, Engine()->RecordLockByte() - RecordToLock, 1);
}

bool TDataFile::LockTable() {
    const int64_t Range = Engine()->RecordLockRange();
    return LockRegion(true, Engine()->RecordLockByte() - Range, Range);
}

bool TDataFile::UnlockTable() {
    const int64_t Range = Engine()->RecordLockRange();
    return LockRegion(false, Engine()->RecordLockByte() - Range, Range);
}

bool TDataFile::LockSemaphore(int32_t SemaphoreToLock) {
    if (!InLockRange(SemaphoreToLock, Engine()->SemaphoreLockRange())) return false;
    return LockRegion(true, Engine()->SemaphoreLockByte() - SemaphoreToLock, 1);
}

bool TDataFile::UnlockSemaphore(int32_t SemaphoreToLock) {
    if (!InLockRange(SemaphoreToLock, Engine()->SemaphoreLockRange())) return false;
    return LockRegion(false, Engine()->SemaphoreLockByte() - SemaphoreToLock, 1);
}

// --- Encryption ---------------------------------------------------------------------------------------

void TDataFile::EncryptBuffer(void* Buffer, int32_t Size) const {
    if (!Encrypted() || Size <= 0) return;
    if (FCipherData == nullptr) RaiseHeaderError(VESKAR_NOTSUFFTABLERIGHTS);
    Engine()->Encrypt(FCipherData, Buffer, Size);
}

void TDataFile::DecryptBuffer(void* Buffer, int32_t Size) const {
    if (!Encrypted() || Size <= 0) return;
    if (FCipherData == nullptr) RaiseHeaderError(VESKAR_NOTSUFFTABLERIGHTS);
    Engine()->Decrypt(FCipherData, Buffer, Size);
}

// --- Remote tables ---------------------------------------------------------------------------------------

void TDataFile::UnpackStaticTableInfo(TReplyReader& Reply, int32_t RemoteEngineVersion,
                                      const TPasswordProc& SetPassword) {
    TDataHeader Image;
    Reply.Unpack(&Image, DataHeaderSize);
    if (Image.FieldCount > MaxFieldCount) RaiseHeaderError(VESKAR_HEADERCORRUPT);
    if (RemoteEngineVersion >= 41600) {
        std::string Password;
        Reply.UnpackString(Password);
        if (SetPassword) SetPassword(Password);
    }
    std::vector<std::unique_ptr<TFieldDefinition>> List;
    List.reserve(Image.FieldCount);
    for (uint16_t i = 0; i < Image.FieldCount; ++i) {
        auto Definition = std::make_unique<TFieldDefinition>();
        Reply.Unpack(Definition.get(), FieldDefinitionSize);
        Definition->ExpressionTokens = 0;
        List.push_back(std::move(Definition));
    }
    FHeader = Image;
    FFieldDefinitions.swap(List);
    FFieldsAreDirty = false;
}

void TDataFile::UnpackVariableTableInfo(TReplyReader& Reply) {
    int32_t RowsUsed = 0;
    int32_t AutoInc = 0;
    double Updated = 0;
    int32_t Records = 0;
    Reply.Unpack(&RowsUsed, sizeof RowsUsed);
    Reply.Unpack(&AutoInc, sizeof AutoInc);
    Reply.Unpack(&Updated, sizeof Updated);
    Reply.Unpack(&Records, sizeof Records);
    FHeader.NextEndingRecord = static_cast<int32_t>(static_cast<uint32_t>(RowsUsed) + 1u);
    FHeader.LastAutoIncID = AutoInc;
    FHeader.LastUpdated = Updated - LastUpdatedBias;
    FHeader.RecordCount = Records;
}

}  // namespace veskar
