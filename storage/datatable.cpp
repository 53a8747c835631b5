// The open table: life cycle of its files, headers, flushing, change
// detection and the table password. The locks and the table's part in
// transactions are in storage/tablelocks.cpp.
#include "storage/datatable.h"

#include <exception>
#include <vector>

#include "foundation/engine.h"
#include "foundation/errorcodes.h"
#include "foundation/pathutils.h"
#include "storage/datadirectory.h"
#include "storage/datadirectorylocks.h"
#include "storage/datapassword.h"
#include "storage/datasession.h"

namespace veskar {

namespace {

// The engine error code of an exception, 0 for any other exception.
uint16_t EngineErrorCode(const std::exception_ptr& Error) {
    try {
        std::rethrow_exception(Error);
    } catch (const EVESKAREngineError& E) {
        return E.ErrorCode();
    } catch (...) {
        return 0;
    }
}

// Closes a file and ignores what that raises.
void CloseQuietly(TEngineFile& File) noexcept {
    try {
        File.CloseFile();
    } catch (...) {
    }
}

}  // namespace

// --- Construction -------------------------------------------------------------------------------

TDataTable::TDataTable(TDataDirectory* Owner) : FDataDirectory(Owner) {
    FDataPassword = std::make_unique<TDataPassword>(DataSession());
    FRecordLocks.SetBitCount(InitialRecordLockBits);
    FTransactionRecordLocks.SetBitCount(InitialRecordLockBits);
    const TDataEngine* DataEngine = Engine();
    FSemaphoreLocks.SetBitCount(
        DataEngine ? static_cast<int32_t>(DataEngine->SemaphoreLockRange()) : 0);
    FDataFile = std::make_unique<TDataFile>(this);
    FIndexFile = std::make_unique<TIndexFile>(this, FDataFile.get());
    FBlobFile = std::make_unique<TBlobFile>(this, FDataFile.get());
    FDataFile->SetVerifyDigest(
        [this](TDataFile&, const TMD5Digest& Stored) { VerifyDigest(Stored); });
}

TDataTable::~TDataTable() {
    try {
        CloseTable(true, false);
    } catch (...) {
    }
    // Still in use or in a transaction: nothing of it may outlive the object.
    ReleaseAllLocks();
    CloseFiles();
}

// --- Owner, names and flags ------------------------------------------------------------------------

TDataSession* TDataTable::DataSession() const {
    return FDataDirectory ? FDataDirectory->DataSession() : nullptr;
}

std::string TDataTable::ProperDataDirectoryName() const {
    return FDataDirectory ? FDataDirectory->ProperDataDirectoryName() : std::string();
}

bool TDataTable::IsRemote() const { return FDataDirectory && FDataDirectory->IsRemote(); }

bool TDataTable::Connected() const { return FDataDirectory && FDataDirectory->Connected(); }

std::string TDataTable::ProperTableName() const {
    return FErrorTableName.empty() ? FTableName : FErrorTableName;
}

bool TDataTable::OwnerForceBufferFlush() const {
    const TDataSession* Session = DataSession();
    return Session && Session->ForceBufferFlush();
}

bool TDataTable::OwnerStrictChangeDetection() const {
    const TDataSession* Session = DataSession();
    return Session && Session->StrictChangeDetection();
}

bool TDataTable::RestrictedTransaction() const {
    return FDataDirectory && FDataDirectory->RestrictedTransaction();
}

void TDataTable::RaiseTableError(uint16_t Code) const {
    Engine()->RaiseError(Code,
                         {.DatabaseName = ProperDataDirectoryName(), .TableName = ProperTableName()});
}

void TDataTable::SetDataPassword(const TDataPassword* Value) {
    if (Value) {
        FDataPassword->Copy(*Value);
    } else {
        FDataPassword->Clear();
    }
    FDataFile->SetCipherData(FDataPassword->Data());
}

std::string TDataTable::Password() const { return FDataPassword->Password(); }

// --- File names -------------------------------------------------------------------------------------

std::string TDataTable::TableFileName(const std::string& Directory,
                                      const std::string& Extension) const {
    const TDataEngine& DataEngine = *Engine();
    const std::string& DataExtension =
        FTemporary ? DataEngine.DataTempExtension() : DataEngine.DataExtension();
    return Directory + ReplaceOrAppendExtension(FTableName, DataExtension, Extension);
}

std::string TDataTable::IndexBackupFileName(TDataDirectory* TempDataDirectory) const {
    return TableFileName(TempDataDirectory ? TempDataDirectory->Directory() : std::string(),
                         Engine()->IndexBackupExtension());
}

void TDataTable::AssignTableParams(bool UseTemporaryFlag, bool IsResultSet) {
    const TDataEngine& DataEngine = *Engine();
    const std::string Directory = FDataDirectory ? FDataDirectory->Directory() : std::string();
    const bool InMemory = FDataDirectory && FDataDirectory->InMemory();
    FDataFile->SetFileName(TableFileName(Directory, FTemporary ? DataEngine.DataTempExtension()
                                                               : DataEngine.DataExtension()));
    FIndexFile->SetFileName(TableFileName(
        Directory, FTemporary ? DataEngine.IndexTempExtension() : DataEngine.IndexExtension()));
    FBlobFile->SetFileName(TableFileName(
        Directory, FTemporary ? DataEngine.BlobTempExtension() : DataEngine.BlobExtension()));
    for (TBufferedFile* File :
         {static_cast<TBufferedFile*>(FDataFile.get()), static_cast<TBufferedFile*>(FIndexFile.get()),
          static_cast<TBufferedFile*>(FBlobFile.get())}) {
        File->SetExclusive(FExclusive);
        File->SetReadOnly(FReadOnly);
        File->SetInMemory(InMemory);
        File->SetTemporary(UseTemporaryFlag && FTemporary);
    }
    FIndexFile->SetBufferAll(IsResultSet && !InMemory);
}

// --- Opening and closing ---------------------------------------------------------------------------

void TDataTable::SetDefaultIndexDefinitions() {
    TIndexDefinition Primary{};
    Primary.KeyUnique = 1;
    Primary.KeyFieldCount = 1;
    Primary.KeyFields[0] = RecordIDFieldNum;
    Primary.KeySize = 5;
    FIndexFile->SetIndexDefinition(PrimaryIndexPos, Primary);

    TIndexDefinition FullText{};
    FullText.IndexName.Set(std::string(FullTextIndexName));
    FullText.KeySize = FullTextKeySize;
    FullText.KeyCompressionType = KeyCompressionFull;
    FullText.NoKeyStatistics = 1;
    FIndexFile->SetIndexDefinition(FullTextIndexPos, FullText);
}

void TDataTable::RecreateIndexFile() {
    FIndexFile->CloseFile();
    FIndexFile->CreateFile();
    SetDefaultIndexDefinitions();
    FIndexFile->WriteHeader(true);
    FIndexFile->WriteIndexDefinitions(true);
    FIndexFile->CloseFile();
    FIndexFile->OpenFile();
}

void TDataTable::OpenTable(bool SystemOpen, bool DoHeaderChecks) {
    if (!SystemOpen) ++FUseCount;
    if (FIsOpen) return;
    if (IsRemote()) {
        // The server opened the table; its description arrives with the
        // cursor's open reply (UnpackStaticTableInfo).
        FIsOpen = true;
        return;
    }
    bool ReadLocked = false;
    try {
        FMissingIndex = false;
        FIsOpen = true;
        AssignTableParams(true, false);
        FDataFile->OpenFile();
        try {
            FIndexFile->OpenFile();
        } catch (...) {
            const uint16_t Code = EngineErrorCode(std::current_exception());
            if (Code != VESKAR_OSENOENT && Code != VESKAR_READERR) throw;
            FMissingIndex = true;
            RecreateIndexFile();
        }
        if (HasBlobFields()) FBlobFile->OpenFile();

        FReadOnly = FDataFile->ReadOnly() || FIndexFile->ReadOnly() ||
                    (FBlobFile->IsOpen() && FBlobFile->ReadOnly());
        FMarkedReadOnly = FDataFile->MarkedReadOnly() || FIndexFile->MarkedReadOnly() ||
                          (FBlobFile->IsOpen() && FBlobFile->MarkedReadOnly());
        if (FMarkedReadOnly) FReadOnly = true;

        FDataTableLocks = nullptr;
        TDataDirectoryLocks* Locks = FDataDirectory ? FDataDirectory->Locks() : nullptr;
        if (!FExclusive && !FMarkedReadOnly && Locks) FDataTableLocks = Locks->AddDataTable(FTableName);

        // The headers as they stand under the read lock (an exclusive table
        // has no other writer).
        if (FDataTableLocks) ReadLocked = FDataTableLocks->ReadLock();
        ReadHeaders();
        if (DoHeaderChecks) CheckHeaders();
        if (ReadLocked) {
            ReadLocked = false;
            FDataTableLocks->ReadUnlock();
        }
    } catch (...) {
        if (ReadLocked) {
            try {
                FDataTableLocks->ReadUnlock();
            } catch (...) {
            }
        }
        // A failed open leaves nothing open, also in a database that keeps
        // its tables open.
        if (!SystemOpen && FUseCount > 0) --FUseCount;
        CloseFiles();
        throw;
    }
}

void TDataTable::CloseFiles() noexcept {
    CloseQuietly(*FIndexFile);
    CloseQuietly(*FBlobFile);
    CloseQuietly(*FDataFile);
    FMissingIndex = false;
    FWrittenTo = false;
    FIsOpen = false;
}

void TDataTable::CloseTable(bool FreeIfTemporary, bool SystemOpen) {
    if (!FIsOpen) return;
    if (!SystemOpen && FUseCount > 0) --FUseCount;
    if (FInTransaction || FUseCount > 0) return;
    if (IsRemote()) {
        UnlockAll(false);
        FIsOpen = false;
        return;
    }
    if (FExclusive && !FReadOnly) {
        if (FreeIfTemporary && FTemporary) {
            FreeBuffers(true, false, false);
        } else {
            FlushBuffers(true, false, false, false, false);
        }
    }
    UnlockAll(false);
    UnlockAllSemaphores();
    ReadUnlockTable();
    WriteUnlockTable();
    if (FDataDirectory && FDataDirectory->KeepTablesOpen() && !SystemOpen && !FExclusive) return;
    FIndexFile->CloseFile();
    if (FBlobFile->IsOpen()) FBlobFile->CloseFile();
    FDataFile->CloseFile();
    FMissingIndex = false;
    FWrittenTo = false;
    FIsOpen = false;
}

void TDataTable::CreateTable(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                             uint16_t NewUserMinorVersion, bool NewEncrypted,
                             const std::string& NewPassword, const std::string& NewDescription,
                             int32_t NewIndexPageSize, int32_t NewBlobBlockSize,
                             int32_t NewLastAutoIncID, uint16_t NumberOfFields,
                             const TFieldDefinition* FieldDefinitions, uint8_t NumberOfIndexes,
                             const TIndexDefinition* const* IndexDefinitions,
                             bool UseTemporaryFlag, bool IsResultSet) {
    ++FUseCount;
    FIsOpen = true;
    // A remote table is created through a cursor request.
    if (IsRemote()) return;
    std::vector<TBufferedFile*> Created;
    try {
        AssignTableParams(UseTemporaryFlag, IsResultSet);
        FDataFile->CreateFile();
        Created.push_back(FDataFile.get());

        if (NewLastAutoIncID == -1) NewLastAutoIncID = 0;
        TMD5Digest Digest{};
        if (NewEncrypted) {
            DataSession()->AddPassword(NewPassword);
            GetDigestForPassword(NewPassword, Digest);
        }
        FDataFile->UpdateHeader(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion,
                                NewEncrypted, Digest, NewDescription, NewIndexPageSize,
                                NewBlobBlockSize, NewLastAutoIncID);
        FDataFile->SetFieldDefinitions(NumberOfFields, FieldDefinitions);
        FDataFile->WriteHeader(true);
        FDataFile->WriteFieldDefinitions();
        FDataFile->InitializeBuffers();

        FIndexFile->CreateFile();
        Created.push_back(FIndexFile.get());
        const TIndexDefinition* Primary = IndexDefinitions ? IndexDefinitions[PrimaryIndexPos] : nullptr;
        const TIndexDefinition* FullText = IndexDefinitions ? IndexDefinitions[FullTextIndexPos] : nullptr;
        if (!Primary || !FullText) SetDefaultIndexDefinitions();
        if (Primary) FIndexFile->AddPrimaryIndex(*Primary);
        for (uint8_t Slot = 1; Slot <= NumberOfIndexes && IndexDefinitions; ++Slot) {
            if (IndexDefinitions[Slot]) FIndexFile->AddSecondaryIndex(*IndexDefinitions[Slot]);
        }
        if (FullText) FIndexFile->SetIndexDefinition(FullTextIndexPos, *FullText);
        FIndexFile->WriteHeader(true);
        FIndexFile->WriteIndexDefinitions(true);
        FIndexFile->InitializeBuffers();

        if (HasBlobFields()) {
            FBlobFile->CreateFile();
            Created.push_back(FBlobFile.get());
            FBlobFile->WriteHeader(true);
            FBlobFile->InitializeBuffers();
        }
    } catch (...) {
        // Only what this call created is removed: a file that could not be
        // created may belong to someone else.
        for (auto It = Created.rbegin(); It != Created.rend(); ++It) {
            CloseQuietly(**It);
            try {
                (*It)->DeleteFile();
            } catch (...) {
            }
        }
        if (FUseCount > 0) --FUseCount;
        FIsOpen = false;
        FMissingIndex = false;
        FWrittenTo = false;
        throw;
    }
}

void TDataTable::DeleteTable() {
    if (IsRemote()) return;  // dropped through the server
    AssignTableParams(true, false);
    FDataFile->DeleteFile();
    FIndexFile->DeleteFile();
    if (FBlobFile->Exists()) FBlobFile->DeleteFile();
}

void TDataTable::RenameTable(TDataDirectory* NewDataDirectory, const std::string& NewTableName,
                             bool BackupExtensions) {
    if (IsRemote()) return;  // renamed through the server
    AssignTableParams(true, false);
    const TDataEngine& DataEngine = *Engine();
    std::string BaseName = ExtractBaseFileName(NewTableName, DataEngine.DataExtension());
    if (FTemporary) BaseName = RemoveFileExtension(BaseName, DataEngine.DataTempExtension());
    TDataDirectory* Target = NewDataDirectory ? NewDataDirectory : FDataDirectory;
    const std::string Directory = Target ? Target->Directory() : std::string();
    const bool TargetInMemory = Target && Target->InMemory();

    struct TStep {
        TBufferedFile* File;
        const std::string& Extension;
        const std::string& BackupExtension;
    };
    const TStep Steps[] = {
        {FDataFile.get(), DataEngine.DataExtension(), DataEngine.DataBackupExtension()},
        {FIndexFile.get(), DataEngine.IndexExtension(), DataEngine.IndexBackupExtension()},
        {FBlobFile.get(), DataEngine.BlobExtension(), DataEngine.BlobBackupExtension()},
    };
    // Files renamed so far with their old names: a failure puts them back,
    // so that neither table is left half renamed.
    std::vector<std::pair<TBufferedFile*, std::string>> Renamed;
    try {
        for (const TStep& Step : Steps) {
            const std::string TargetName =
                Directory + BaseName + (BackupExtensions ? Step.BackupExtension : Step.Extension);
            if (BackupExtensions && Engine()->FileExists(TargetName, TargetInMemory)) {
                const int32_t Result = Engine()->DeleteFile(TargetName, TargetInMemory);
                if (Result < 0)
                    Engine()->RaiseError(static_cast<uint16_t>(-Result),
                                         {.DatabaseName = ProperDataDirectoryName(),
                                          .TableName = TargetName});
            }
            if (!Step.File->Exists()) continue;
            const std::string OldName = Step.File->FileName();
            Step.File->RenameFile(TargetName);
            Renamed.emplace_back(Step.File, OldName);
        }
    } catch (...) {
        for (auto It = Renamed.rbegin(); It != Renamed.rend(); ++It) {
            try {
                It->first->RenameFile(It->second);
            } catch (...) {
            }
        }
        throw;
    }
}

void TDataTable::EmptyTable() {
    ClearHeaders();
    FreeBuffers(true, false, false);
}

void TDataTable::EmptyIndex() {
    ClearIndexHeader();
    FIndexFile->FreeBuffers();
}

void TDataTable::InternalBackupIndex(TDataDirectory* TempDataDirectory) {
    FlushBuffers(false, false, false, false, false);
    const TDataSession* Session = DataSession();
    FIndexFile->CopyToFile(IndexBackupFileName(TempDataDirectory), 0, nullptr, nullptr,
                           Session ? Session->ProgressPercent() : 100);
}

void TDataTable::InternalRestoreIndex(TDataDirectory* TempDataDirectory, bool RemoveOnly,
                                      bool RemoveBackup) {
    const std::string CopyName = IndexBackupFileName(TempDataDirectory);
    // The copy lives where InternalBackupIndex made it: beside the index
    // file, in its medium.
    const bool InMemory = FIndexFile->InMemory();
    const TDataSession* Session = DataSession();
    const uint16_t ProgressPercent = Session ? Session->ProgressPercent() : 100;
    if (!RemoveOnly) FIndexFile->CopyFromFile(CopyName, nullptr, nullptr, ProgressPercent);
    if (RemoveBackup) {
        if (Engine()->FileExists(CopyName, InMemory)) {
            const int32_t Result = Engine()->DeleteFile(CopyName, InMemory);
            if (Result < 0)
                Engine()->RaiseError(static_cast<uint16_t>(-Result),
                                     {.DatabaseName = ProperDataDirectoryName(),
                                      .TableName = CopyName});
        }
        return;
    }
    if (TempDataDirectory == FDataDirectory) return;
    TEngineFile Copy;
    Copy.SetFileName(CopyName);
    Copy.SetInMemory(InMemory);
    Copy.SetExclusive(true);
    Copy.OpenFile();
    try {
        Copy.CopyToFile(IndexBackupFileName(FDataDirectory), 0, nullptr, nullptr, ProgressPercent);
        Copy.CloseFile();
        Copy.DeleteFile();
    } catch (...) {
        CloseQuietly(Copy);
        try {
            Copy.DeleteFile();
        } catch (...) {
        }
        throw;
    }
}

// --- Remote tables ------------------------------------------------------------------------------------

void TDataTable::UnpackStaticTableInfo(TReplyReader& Reply, int32_t RemoteEngineVersion) {
    uint8_t Flag = 0;
    Reply.Unpack(&Flag, 1);
    FReadOnly = Flag != 0;
    Reply.Unpack(&Flag, 1);
    FMarkedReadOnly = Flag != 0;
    if (FMarkedReadOnly) FReadOnly = true;
    FDataFile->UnpackStaticTableInfo(Reply, RemoteEngineVersion,
                                     [this](const std::string& Password) {
                                         if (Password.empty()) return;
                                         FDataPassword->Initialize(Password);
                                         FDataFile->SetCipherData(FDataPassword->Data());
                                     });
    FIndexFile->UnpackStaticTableInfo(Reply);
    FBlobFile->UnpackStaticTableInfo(Reply);
}

void TDataTable::UnpackVariableTableInfo(TReplyReader& Reply) {
    FDataFile->UnpackVariableTableInfo(Reply);
}

void TDataTable::LocalUnpackVariableTableInfo(TReplyReader& CursorReply) {
    FDataFile->LocalUnpackVariableTableInfo(CursorReply);
}

// --- Headers, buffers and flushing ------------------------------------------------------------------

bool TDataTable::PerformChangeDetection() {
    if (!FDataFile->CheckForChanges()) return false;
    FDataFile->FreeBuffers();
    if (FIndexFile->IsOpen()) {
        FIndexFile->ReadHeader();
        FIndexFile->FreeBuffers();
    }
    if (BlobFileOpen()) {
        FBlobFile->ReadHeader();
        FBlobFile->FreeBuffers();
    }
    return true;
}

void TDataTable::FlushFileToOS(TBufferedFile& File) {
    if (!File.Flush()) RaiseTableError(VESKAR_WRITEERR);
}

void TDataTable::FlushBuffers(bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                              bool ForceBlobHeader, bool ForceOSFlush) {
    if (FReadOnly) return;
    if (FInTransaction) {
        UpdateHeaderStamps(ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
        return;
    }
    const bool OSFlush = ForceOSFlush || OwnerForceBufferFlush();
    bool DataHeaderWritten = false;
    bool OtherHeaderWritten = false;
    if (FDataFile->IsOpen()) {
        const bool BuffersWritten = FDataFile->FlushBuffers();
        DataHeaderWritten = FDataFile->WriteHeader(ForceDataHeader || BuffersWritten);
        const bool DefinitionsWritten = FDataFile->WriteFieldDefinitions();
        if ((BuffersWritten || DataHeaderWritten || DefinitionsWritten) && OSFlush)
            FlushFileToOS(*FDataFile);
        if (AdjustBuffers) FDataFile->AdjustBuffers();
    }
    if (FIndexFile->IsOpen()) {
        const bool BuffersWritten = FIndexFile->FlushBuffers();
        const bool HeaderWritten = FIndexFile->WriteHeader(ForceIndexHeader || BuffersWritten);
        const bool DefinitionsWritten = FIndexFile->WriteIndexDefinitions(false);
        if ((BuffersWritten || HeaderWritten || DefinitionsWritten) && OSFlush)
            FlushFileToOS(*FIndexFile);
        if (AdjustBuffers) FIndexFile->AdjustBuffers();
        OtherHeaderWritten = OtherHeaderWritten || HeaderWritten;
    }
    if (BlobFileOpen()) {
        const bool BuffersWritten = FBlobFile->FlushBuffers();
        const bool HeaderWritten = FBlobFile->WriteHeader(ForceBlobHeader || BuffersWritten);
        if ((BuffersWritten || HeaderWritten) && OSFlush) FlushFileToOS(*FBlobFile);
        if (AdjustBuffers) FBlobFile->AdjustBuffers();
        OtherHeaderWritten = OtherHeaderWritten || HeaderWritten;
    }
    // Other sessions compare only the data header's stamp.
    if (FDataFile->IsOpen() && !DataHeaderWritten && OtherHeaderWritten) {
        FDataFile->WriteHeader(true);
        if (OSFlush) FlushFileToOS(*FDataFile);
    }
}

void TDataTable::UpdateHeaderStamps(bool UpdateDataHeader, bool UpdateIndexHeader,
                                    bool UpdateBlobHeader) {
    if (UpdateDataHeader && FDataFile->IsOpen()) FDataFile->UpdateHeaderStamp();
    if (UpdateIndexHeader && FIndexFile->IsOpen()) FIndexFile->UpdateHeaderStamp();
    if (UpdateBlobHeader && BlobFileOpen()) FBlobFile->UpdateHeaderStamp();
}

void TDataTable::FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes) {
    if (FDataFile->IsOpen()) {
        FDataFile->FreeBuffers();
        if (AdjustBuffers) FDataFile->AdjustBuffers();
        if (ReadHeaders) FDataFile->ReadHeader();
    }
    if (FIndexFile->IsOpen()) {
        FIndexFile->FreeBuffers();
        if (AdjustBuffers) FIndexFile->AdjustBuffers();
        if (ReadHeaders) FIndexFile->ReadHeader();
        if (ReadIndexes) FIndexFile->ReadIndexDefinitions();
    }
    if (BlobFileOpen()) {
        FBlobFile->FreeBuffers();
        if (AdjustBuffers) FBlobFile->AdjustBuffers();
        if (ReadHeaders) FBlobFile->ReadHeader();
    }
}

void TDataTable::FlushOSBuffers() {
    if (FReadOnly || OwnerForceBufferFlush()) return;
    if (FDataFile->IsOpen()) FlushFileToOS(*FDataFile);
    if (FIndexFile->IsOpen()) FlushFileToOS(*FIndexFile);
    if (BlobFileOpen()) FlushFileToOS(*FBlobFile);
}

void TDataTable::ReadHeaders() {
    FDataFile->ReadHeader();
    FIndexFile->ReadHeader();
    if (HasBlobFields()) FBlobFile->ReadHeader();
}

void TDataTable::CheckHeaders() {
    FDataFile->CheckHeader();
    if (!FMissingIndex) FIndexFile->CheckHeader();
    if (HasBlobFields()) FBlobFile->CheckHeader();
}

void TDataTable::ClearHeaders() {
    if (FDataFile->IsOpen()) FDataFile->ClearHeader();
    if (FIndexFile->IsOpen()) FIndexFile->ClearHeader();
    if (BlobFileOpen()) FBlobFile->ClearHeader();
}

void TDataTable::ClearIndexHeader() { FIndexFile->ClearHeader(); }

void TDataTable::RepairHeaders(TDataCursor* DataCursor, bool VerifyOnly, bool& DataValid,
                               bool& IndexValid, bool& BlobValid) {
    DataValid = FDataFile->RepairHeader(DataCursor, VerifyOnly);
    IndexValid = FIndexFile->RepairHeader(DataCursor, VerifyOnly);
    BlobValid = HasBlobFields() ? FBlobFile->RepairHeader(DataCursor, VerifyOnly) : true;
}

void TDataTable::GetDataHeader(TDataHeader& Header) const { FDataFile->GetHeader(Header); }

void TDataTable::GetIndexHeader(TIndexHeader& Header) const { FIndexFile->GetHeader(Header); }

void TDataTable::GetBlobHeader(TBlobHeader& Header) const {
    if (HasBlobFields()) FBlobFile->GetHeader(Header);
}

void TDataTable::UpdateDataHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                                  uint16_t NewUserMinorVersion, bool NewEncrypted,
                                  const std::string& NewPassword,
                                  const std::string& NewDescription, int32_t NewIndexPageSize,
                                  int32_t NewBlobBlockSize, int32_t NewLastAutoIncID) {
    TMD5Digest Digest{};
    if (NewEncrypted) GetDigestForPassword(NewPassword, Digest);
    FDataFile->UpdateHeader(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted,
                            Digest, NewDescription, NewIndexPageSize, NewBlobBlockSize,
                            NewLastAutoIncID);
}

// --- Buffer access ----------------------------------------------------------------------------------

bool TDataTable::GetRecord(TBufferCursor* DataCursor, int32_t RecordNum, bool ReadAhead,
                           uint8_t Direction, TRecord*& RecordToGet) {
    TBuffer* Buffer = nullptr;
    const bool Result =
        FDataFile->GetBuffer(DataCursor, 0, RecordNum, ReadAhead, Direction, Buffer);
    RecordToGet = static_cast<TRecord*>(Buffer);
    return Result;
}

bool TDataTable::GetPage(TBufferCursor* DataCursor, uint8_t DefinitionPos, int32_t PageNum,
                         TPage*& PageToGet) {
    TBuffer* Buffer = nullptr;
    const bool Result = FIndexFile->GetBuffer(DataCursor, DefinitionPos, PageNum, false,
                                              ReadDirectionNone, Buffer);
    PageToGet = static_cast<TPage*>(Buffer);
    return Result;
}

bool TDataTable::GetBlock(TBufferCursor* DataCursor, int32_t BlockNum, bool ReadAhead,
                          uint8_t Direction, TBlock*& BlockToGet) {
    TBuffer* Buffer = nullptr;
    const bool Result =
        FBlobFile->GetBuffer(DataCursor, 0, BlockNum, ReadAhead, Direction, Buffer);
    BlockToGet = static_cast<TBlock*>(Buffer);
    return Result;
}

void TDataTable::PutRecord(TRecord* RecordToPut) { FDataFile->PutBuffer(RecordToPut); }

void TDataTable::PutPage(TPage* PageToPut) { FIndexFile->PutBuffer(PageToPut); }

void TDataTable::PutBlock(TBlock* BlockToPut) { FBlobFile->PutBuffer(BlockToPut); }

std::unique_ptr<TRecord> TDataTable::CreateRecord() {
    auto Record = std::make_unique<TRecord>(FDataFile.get());
    Record->Initialize(0);
    return Record;
}

std::unique_ptr<TPage> TDataTable::CreatePage(uint8_t IndexPos) {
    auto Page = std::make_unique<TPage>(FIndexFile.get(), FIndexFile.get());
    Page->Initialize(IndexPos);
    return Page;
}

// --- Passwords and encryption -------------------------------------------------------------------------

TDataPassword* TDataTable::CheckForDigest(const TMD5Digest& Value) const {
    const TDataSession* Session = DataSession();
    return Session ? Session->FindPasswordByDigest(Value) : nullptr;
}

TDataPassword* TDataTable::GetDataPassword(const std::string& Value) const {
    const TDataSession* Session = DataSession();
    return Session ? Session->GetDataPassword(Value) : nullptr;
}

bool TDataTable::AskForPassword() {
    TDataSession* Session = DataSession();
    return Session && Session->AskForPassword();
}

void TDataTable::VerifyDigest(const TMD5Digest& Value) {
    for (;;) {
        if (const TDataPassword* Found = CheckForDigest(Value)) {
            SetDataPassword(Found);
            return;
        }
        if (!AskForPassword()) RaiseTableError(VESKAR_NOTSUFFTABLERIGHTS);
    }
}

void TDataTable::GetDigestForPassword(const std::string& Value, TMD5Digest& Digest) {
    Digest = TMD5Digest{};
    for (;;) {
        if (const TDataPassword* Found = GetDataPassword(Value)) {
            SetDataPassword(Found);
            Digest = Found->StoredDigest();
            return;
        }
        if (!AskForPassword()) RaiseTableError(VESKAR_NOTSUFFTABLERIGHTS);
    }
}

void TDataTable::Encrypt(void* Buffer, int32_t BufferSize) {
    if (!FDataPassword->Data()) RaiseTableError(VESKAR_NOTSUFFTABLERIGHTS);
    Engine()->Encrypt(FDataPassword->Data(), Buffer, BufferSize);
}

void TDataTable::Decrypt(void* Buffer, int32_t BufferSize) {
    if (!FDataPassword->Data()) RaiseTableError(VESKAR_NOTSUFFTABLERIGHTS);
    Engine()->Decrypt(FDataPassword->Data(), Buffer, BufferSize);
}

// --- Forwarded header values --------------------------------------------------------------------------

int32_t TDataTable::RecordCount() const { return FDataFile->RecordCount(); }
void TDataTable::SetRecordCount(int32_t Value) { FDataFile->SetRecordCount(Value); }
void TDataTable::IncRecordCount() { FDataFile->IncRecordCount(); }
void TDataTable::DecRecordCount() { FDataFile->DecRecordCount(); }
uint16_t TDataTable::FieldCount() const { return FDataFile->FieldCount(); }
uint16_t TDataTable::BlobFieldCount() const { return FDataFile->BlobFieldCount(); }
int32_t TDataTable::BlobBlockSize() const { return FDataFile->BlobBlockSize(); }
int32_t TDataTable::IndexPageSize() const { return FDataFile->IndexPageSize(); }
int32_t TDataTable::LocaleID() const { return FDataFile->LocaleID(); }
uint16_t TDataTable::UserMajorVersion() const { return FDataFile->UserMajorVersion(); }
uint16_t TDataTable::UserMinorVersion() const { return FDataFile->UserMinorVersion(); }
uint8_t TDataTable::VersionNum() const { return FDataFile->VersionNum(); }
std::string TDataTable::Description() const { return FDataFile->Description(); }
bool TDataTable::Encrypted() const { return FDataFile->Encrypted(); }
TDateTime TDataTable::LastUpdated() const { return FDataFile->LastUpdated(); }
int32_t TDataTable::RecordSize() const { return FDataFile->IOBlockSize(); }
int32_t TDataTable::RecordBufferSize() const { return FDataFile->BufferSize(); }
int32_t TDataTable::GetLastRecordID() const { return FDataFile->LastRecordID(); }
void TDataTable::SetLastRecordID(int32_t Value) { FDataFile->SetLastRecordID(Value); }
int32_t TDataTable::GetNextRecordID() { return FDataFile->IncLastRecordID(); }
int32_t TDataTable::GetLastAutoIncID() const { return FDataFile->LastAutoIncID(); }
void TDataTable::SetLastAutoIncID(int32_t Value) { FDataFile->SetLastAutoIncID(Value); }
int32_t TDataTable::GetLastBlobSignature() const { return FDataFile->LastBlobSignature(); }
void TDataTable::SetLastBlobSignature(int32_t Value) { FDataFile->SetLastBlobSignature(Value); }
int32_t TDataTable::GetNextBlobSignature() { return FDataFile->IncLastBlobSignature(); }
int32_t TDataTable::GetNextFreeRecordNumber() const { return FDataFile->GetNextFreeRecordNumber(); }
void TDataTable::SetNextFreeRecordNumber(int32_t Value) {
    FDataFile->SetNextFreeRecordNumber(Value);
}
TFieldDefinition* TDataTable::GetFieldDefinitionByPos(int32_t FieldIndex) {
    return FDataFile->GetFieldDefinitionByPos(FieldIndex);
}
TFieldDefinition* TDataTable::GetFieldDefinitionByNumber(int32_t FieldNum) {
    return FDataFile->GetFieldDefinitionByNumber(FieldNum);
}
TFieldDefinition* TDataTable::GetFieldDefinitionByName(const std::string& NameOfField) {
    return FDataFile->GetFieldDefinitionByName(NameOfField);
}
int32_t TDataTable::GetFieldNumber(const std::string& NameOfField) {
    return FDataFile->GetFieldNumber(NameOfField);
}
bool TDataTable::UpdateFieldDefinitionByPos(int32_t FieldIndex, const TFieldDefinition& Buffer) {
    return FDataFile->UpdateFieldDefinitionByPos(FieldIndex, Buffer);
}

uint8_t TDataTable::IndexCount() const { return FIndexFile->IndexCount(); }
void TDataTable::SetIndexCount(uint8_t Value) { FIndexFile->SetIndexCount(Value); }
bool TDataTable::AutoPrimaryIndex() const { return FIndexFile->AutoPrimaryIndex(); }
TIndexDefinition* TDataTable::GetIndexDefinition(int32_t IndexPos) {
    return FIndexFile->GetIndexDefinition(IndexPos);
}
void TDataTable::SetIndexDefinition(int32_t IndexPos, const TIndexDefinition& Buffer) {
    FIndexFile->SetIndexDefinition(IndexPos, Buffer);
}
void TDataTable::UpdateIndexDefinition(int32_t IndexPos, const TIndexDefinition& Buffer) {
    FIndexFile->UpdateIndexDefinition(IndexPos, Buffer);
}
bool TDataTable::IndexExists(const std::string& NewName) const {
    return FIndexFile->IndexExists(NewName);
}
void TDataTable::AddPrimaryIndex(const TIndexDefinition& NewIndexDefinition) {
    FIndexFile->AddPrimaryIndex(NewIndexDefinition);
}
void TDataTable::AddSecondaryIndex(const TIndexDefinition& NewIndexDefinition) {
    FIndexFile->AddSecondaryIndex(NewIndexDefinition);
}
void TDataTable::DeleteIndex(int32_t IndexPos, bool AdjustIndexDefinitions) {
    FIndexFile->DeleteIndex(IndexPos, AdjustIndexDefinitions);
}
int32_t TDataTable::GetRootPageNumber(int32_t IndexPos) const {
    return FIndexFile->GetRootPageNumber(IndexPos);
}
void TDataTable::SetRootPageNumber(int32_t IndexPos, int32_t Value) {
    FIndexFile->SetRootPageNumber(IndexPos, Value);
}
int32_t TDataTable::GetDataRootPageNumber(int32_t IndexPos) const {
    return FIndexFile->GetDataRootPageNumber(IndexPos);
}
void TDataTable::SetDataRootPageNumber(int32_t IndexPos, int32_t Value) {
    FIndexFile->SetDataRootPageNumber(IndexPos, Value);
}
int32_t TDataTable::GetNextFreePageNumber() const { return FIndexFile->GetNextFreePageNumber(); }
void TDataTable::SetNextFreePageNumber(int32_t Value) { FIndexFile->SetNextFreePageNumber(Value); }
int32_t TDataTable::IndexPageBufferSize() const { return FIndexFile->BufferSize(); }

int32_t TDataTable::GetNextFreeBlockNumber() const { return FBlobFile->GetNextFreeBlockNumber(); }
void TDataTable::SetNextFreeBlockNumber(int32_t Value) { FBlobFile->SetNextFreeBlockNumber(Value); }
int32_t TDataTable::BlobBlockBufferSize() const { return FBlobFile->BlobBlockBufferSize(); }

uint32_t TDataTable::LastDataUpdateStamp() const { return FDataFile->LastUpdateStamp(); }
uint32_t TDataTable::LastIndexUpdateStamp() const { return FIndexFile->LastUpdateStamp(); }
uint32_t TDataTable::LastBlobUpdateStamp() const {
    return HasBlobFields() ? FBlobFile->LastUpdateStamp() : 0;
}
int32_t TDataTable::PhysicalRecordsUsed() const { return FDataFile->IOBlocksUsed(); }
int32_t TDataTable::PhysicalPagesUsed() const { return FIndexFile->IOBlocksUsed(); }
int32_t TDataTable::PhysicalBlocksUsed() const { return FBlobFile->IOBlocksUsed(); }
int64_t TDataTable::DataFileSize() const { return FDataFile->FileSize(); }
int64_t TDataTable::IndexFileSize() const { return FIndexFile->FileSize(); }
int64_t TDataTable::BlobFileSize() const { return HasBlobFields() ? FBlobFile->FileSize() : 0; }

}  // namespace veskar
