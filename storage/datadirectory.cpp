#include "storage/datadirectory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <exception>

#include "foundation/engine.h"
#include "foundation/oserrors.h"
#include "foundation/osfiles.h"
#include "foundation/osservices.h"
#include "foundation/pathutils.h"
#include "platform/exception.h"
#include "platform/stringlist.h"
#include "storage/basefile.h"
#include "storage/datasession.h"
#include "storage/datatable.h"

namespace veskar {

namespace {

// Request codes of the database's remote paths.
constexpr uint16_t REQUEST_GETTABLENAMES = 50;
constexpr uint16_t REQUEST_STARTTRANS = 110;
constexpr uint16_t REQUEST_COMMITTRANS = 120;
constexpr uint16_t REQUEST_ROLLBACKTRANS = 130;
constexpr uint16_t REQUEST_TABLEEXISTS = 450;

std::string TrimBlanks(std::string_view Value) {
    size_t First = 0;
    size_t Last = Value.size();
    while (First < Last && static_cast<unsigned char>(Value[First]) <= ' ') ++First;
    while (Last > First && static_cast<unsigned char>(Value[Last - 1]) <= ' ') --Last;
    return std::string(Value.substr(First, Last - First));
}

std::string DecimalText(uint64_t Value) {
    char Buffer[24];
    const auto Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value);
    return std::string(Buffer, Result.ptr);
}


}  // namespace

// --- Ordering functions ---------------------------------------------------------------

int CompareTableNames(const TDataTable& Table, const std::string& Name) {
    return CompareTextIgnoreCase(TrimBlanks(Table.TableName()), TrimBlanks(Name));
}

int CompareTransactionTables(const TDataTable& A, const TDataTable& B) {
    const TDataTableLocks* LocksA = A.DataTableLocks();
    const TDataTableLocks* LocksB = B.DataTableLocks();
    if (!LocksA) return LocksB ? -1 : 0;
    if (!LocksB) return 1;
    if (LocksA->TableID() < LocksB->TableID()) return -1;
    return LocksA->TableID() > LocksB->TableID() ? 1 : 0;
}

int CompareRecordIDs(int32_t A, int32_t B) { return A < B ? -1 : (A > B ? 1 : 0); }

std::string TempTableNamePrefix(uint32_t ThreadId) {
    const int64_t Id = static_cast<int32_t>(ThreadId);
    return DecimalText(uint64_t(Id < 0 ? -Id : Id)).substr(0, 5);
}

// --- Life cycle ------------------------------------------------------------------------

TDataDirectory::TDataDirectory(TDataSession* Owner, const std::string& NewDirectory,
                               const std::string& NewName)
    : FDataSession(Owner),
      FName(NewName.substr(0, MaxDataDirectoryNameLength)),
      FDirectory(NewDirectory) {
    if (!FDataSession->IsRemote()) {
        FLocks = std::make_unique<TDataDirectoryLocks>(this);
        FLocks->Open();
        FReadOnly = FLocks->ReadOnly();
    }
}

TDataDirectory::~TDataDirectory() {
    try {
        Reset(false);
    } catch (...) {
    }
    FFreeing = true;
    while (!FQueryStatementList.empty()) {
        TDirectoryStatement* Statement = FQueryStatementList.back();
        FQueryStatementList.pop_back();
        delete Statement;
    }
    while (!FDataCursorList.empty()) {
        TDirectoryCursor* Cursor = FDataCursorList.back();
        FDataCursorList.pop_back();
        delete Cursor;
    }
    FTransactionDataTableList.clear();
    while (!FDataTableList.empty()) {
        TDataTable* Table = FDataTableList.back();
        FDataTableList.pop_back();
        FreeTable(Table);
    }
    FLocks.reset();
}

void TDataDirectory::FreeTable(TDataTable* Table) noexcept { delete Table; }

void TDataDirectory::Reset(bool ResetCursors) {
    struct TResettingScope {
        bool& Flag;
        bool Old;
        explicit TResettingScope(bool& Value) : Flag(Value), Old(Value) { Flag = true; }
        ~TResettingScope() { Flag = Old; }
    } Scope(FResetting);

    std::exception_ptr FirstError;
    auto Run = [&FirstError](auto&& Step) {
        try {
            Step();
        } catch (...) {
            if (!FirstError) FirstError = std::current_exception();
        }
    };
    FCallbackDatabaseObject.reset();
    if (!IsRemote() && FInTransaction) Run([this] { RollbackTransaction(false); });
    for (TDirectoryStatement* Statement : std::vector(FQueryStatementList))
        Run([Statement] { Statement->Reset(); });
    if (ResetCursors) {
        for (TDirectoryCursor* Cursor : std::vector(FDataCursorList))
            Run([Cursor] { Cursor->Reset(); });
        for (TDataTable* Table : FDataTableList) Table->Reset();
    }
    if (FirstError) std::rethrow_exception(FirstError);
}

void TDataDirectory::IncUseCount() {
    if (FUseCount < UINT16_MAX) ++FUseCount;
}

void TDataDirectory::DecUseCount() {
    if (FUseCount > 0) --FUseCount;
}

// --- Properties ------------------------------------------------------------------------

TDataEngine* TDataDirectory::DataEngine() const { return FDataSession->DataEngine(); }

std::string TDataDirectory::ProperDataDirectoryName() const {
    if (IsRemote() || FDataSession->IsServer()) return FName;
    return RemoveTrailingBackslash(FDirectory);
}

bool TDataDirectory::IsRemote() const { return FDataSession->IsRemote(); }
bool TDataDirectory::IsEncrypted() const { return FDataSession->IsEncrypted(); }
bool TDataDirectory::Connected() const { return FDataSession->Connected(); }
bool TDataDirectory::InMemory() const { return IsMemoryDirectory(FName); }
uint16_t TDataDirectory::ProgressPercent() const { return FDataSession->ProgressPercent(); }
int32_t TDataDirectory::RemoteEngineVersion() const { return FDataSession->RemoteEngineVersion(); }
int32_t TDataDirectory::RemoteEngineBuildNumber() const {
    return FDataSession->RemoteEngineBuildNumber();
}

void TDataDirectory::SetName(const std::string& Value) {
    FName = Value.substr(0, MaxDataDirectoryNameLength);
}

void TDataDirectory::LockOwnerTableNames(std::vector<std::string>& Names) {
    TStringList List;
    ListTableNames(List, false);
    Names.clear();
    for (int I = 0; I < List.Count(); ++I) Names.push_back(List[I]);
}

// --- Open-table list ---------------------------------------------------------------------

std::string TDataDirectory::ReduceTableName(const std::string& Name, bool IsTemporary) const {
    const TDataEngine& Engine = *DataEngine();
    std::string Result = ExtractBaseFileName(
        TrimBlanks(Name), IsTemporary ? Engine.DataTempExtension() : Engine.DataExtension());
    return TrimBlanks(Result.substr(0, 60));
}

std::string TDataDirectory::TableKey(const std::string& Name, bool IsTemporary) const {
    const TDataEngine& Engine = *DataEngine();
    std::string Result = RemoveFileExtension(TrimBlanks(Name), Engine.DataExtension());
    if (IsTemporary) Result = RemoveFileExtension(Result, Engine.DataTempExtension());
    return TrimBlanks(Result);
}

bool TDataDirectory::FindDataTable(const std::string& Name, size_t& Index) const {
    size_t Low = 0;
    size_t High = FDataTableList.size();
    while (Low < High) {
        const size_t Middle = Low + (High - Low) / 2;
        const int Compare = CompareTableNames(*FDataTableList[Middle], Name);
        if (Compare == 0) {
            Index = Middle;
            return true;
        }
        if (Compare < 0)
            Low = Middle + 1;
        else
            High = Middle;
    }
    Index = Low;
    return false;
}

TDataTable* TDataDirectory::FindDataTable(const std::string& Name) const {
    size_t Index;
    return FindDataTable(TableKey(Name, false), Index) ? FDataTableList[Index] : nullptr;
}

void TDataDirectory::RemoveFromTableList(TDataTable* Table) {
    auto It = std::find(FDataTableList.begin(), FDataTableList.end(), Table);
    if (It != FDataTableList.end()) FDataTableList.erase(It);
}

void TDataDirectory::InsertIntoTableList(TDataTable* Table) {
    size_t Index;
    FindDataTable(Table->TableName(), Index);
    FDataTableList.insert(FDataTableList.begin() + std::ptrdiff_t(Index), Table);
}

void TDataDirectory::CheckNotReadOnly(const std::string& TableName) const {
    if (!FReadOnly) return;
    DataEngine()->RaiseError(
        VESKAR_OSEACCES,
        TErrorContext{.DatabaseName = ProperDataDirectoryName(), .TableName = TableName});
}

void TDataDirectory::RaiseTableInUse(const TDataTable& Table) const {
    DataEngine()->RaiseError(VESKAR_OSEACCES,
                             TErrorContext{.DatabaseName = ProperDataDirectoryName(),
                                           .TableName = Table.ProperTableName()});
}

// --- Tables --------------------------------------------------------------------------------

void TDataDirectory::ListTableNames(TStringList& TableNameList, bool PartialDirectory) {
    TableNameList.Clear();
    if (IsRemote()) {
        RemoteListTableNames(TableNameList);
        return;
    }
    TDataEngine& Engine = *DataEngine();
    const std::string Extension = "*" + Engine.DataExtension();
    if (PartialDirectory) {
        Engine.GetFileNames(InMemory(), RemoveTrailingBackslash(FDirectory) + "*/" + Extension,
                            TableNameList, false, false);
        return;
    }
    if (!InMemory()) {
        Engine.GetFileNames(false, FDirectory + Extension, TableNameList, false, false);
        return;
    }
    // Memory files of every in-memory database share one registry and the
    // mask's "*" also matches "/": keep only the files of this directory.
    TStringList Names;
    Engine.GetFileNames(true, FDirectory + Extension, Names, true, false);
    const std::string Directory = NormalizePathSeparators(FDirectory);
    for (int I = 0; I < Names.Count(); ++I) {
        const std::string& Name = Names[I];
        const size_t Slash = Name.find_last_of('/');
        const size_t NameStart = Slash == std::string::npos ? 0 : Slash + 1;
        if (CompareTextIgnoreCase(std::string_view(Name).substr(0, NameStart), Directory) != 0)
            continue;
        TableNameList.Add(Name.substr(NameStart));
    }
}

TDataTable* TDataDirectory::CreateDataTable(
    const std::string& NewTableName, int32_t NewLocaleID, uint16_t NewUserMajorVersion,
    uint16_t NewUserMinorVersion, bool NewEncrypted, const std::string& NewPassword,
    const std::string& NewDescription, int32_t NewIndexPageSize, int32_t NewBlobBlockSize,
    int32_t NewLastAutoIncID, uint16_t NumberOfFields, const TFieldDefinition* FieldDefinitions,
    uint8_t NumberOfIndexes, const TIndexDefinition* const* IndexDefinitions, bool IsTemporary,
    bool UseTemporaryFlag, bool IsResultSet) {
    CheckNotReadOnly(NewTableName);
    const std::string Key = TableKey(NewTableName, IsTemporary);
    size_t Index;
    if (FindDataTable(Key, Index)) {
        TDataTable* Table = FDataTableList[Index];
        if (Table->UseCount() > 0 || Table->InTransaction()) RaiseTableInUse(*Table);
        // Files kept open by the database are closed before they are made anew.
        CloseKeptTable(Table);
        Table->SetExclusive(true);
        Table->SetTemporary(IsTemporary);
        Table->CreateTable(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted,
                           NewPassword, NewDescription, NewIndexPageSize, NewBlobBlockSize,
                           NewLastAutoIncID, NumberOfFields, FieldDefinitions, NumberOfIndexes,
                           IndexDefinitions, UseTemporaryFlag, IsResultSet);
        return Table;
    }
    auto Table = std::make_unique<TDataTable>(this);
    Table->SetTableName(Key);
    Table->SetExclusive(true);
    Table->SetTemporary(IsTemporary);
    Table->CreateTable(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted,
                       NewPassword, NewDescription, NewIndexPageSize, NewBlobBlockSize,
                       NewLastAutoIncID, NumberOfFields, FieldDefinitions, NumberOfIndexes,
                       IndexDefinitions, UseTemporaryFlag, IsResultSet);
    FDataTableList.insert(FDataTableList.begin() + std::ptrdiff_t(Index), Table.get());
    return Table.release();
}

TDataTable* TDataDirectory::OpenDataTable(const std::string& ExistingTableName,
                                          const std::string& ExistingErrorTableName,
                                          bool IsExclusive, bool IsTemporary, bool IsResultSet,
                                          bool IsSourceTable, bool IsSystemOpen,
                                          bool DoHeaderChecks) {
    const bool ClientOpen = IsResultSet == IsSourceTable;
    const bool JoinTransaction = FInTransaction && !FRestrictedTransaction && !IsResultSet;
    const std::string Key = TableKey(ExistingTableName, IsTemporary);
    size_t Index;
    if (FindDataTable(Key, Index)) {
        TDataTable* Table = FDataTableList[Index];
        if (IsSystemOpen) return Table;
        if (Table->UseCount() > 0 || Table->InTransaction() || FKeepTablesOpen) {
            if ((Table->Exclusive() || IsExclusive) &&
                (Table->UseCount() > 0 || !Table->InTransaction()))
                RaiseTableInUse(*Table);
            Table->OpenTable(false, DoHeaderChecks);
            if (ClientOpen) Table->IncClientUseCount();
            return Table;
        }
        Table->SetExclusive(IsExclusive);
        Table->SetTemporary(IsTemporary);
        Table->OpenTable(false, DoHeaderChecks);
        if (ClientOpen) Table->IncClientUseCount();
        if (JoinTransaction) {
            try {
                Table->StartTransaction();
            } catch (...) {
                if (ClientOpen) Table->DecClientUseCount();
                try {
                    Table->CloseTable(true, false);
                } catch (...) {
                }
                throw;
            }
        }
        return Table;
    }
    auto Table = std::make_unique<TDataTable>(this);
    Table->SetTableName(Key);
    Table->SetErrorTableName(ExistingErrorTableName);
    Table->SetExclusive(IsExclusive);
    Table->SetTemporary(IsTemporary);
    Table->SetReadOnly(FReadOnly);
    Table->OpenTable(IsSystemOpen, DoHeaderChecks);
    if (!IsSystemOpen && ClientOpen) Table->IncClientUseCount();
    if (JoinTransaction) Table->StartTransaction();
    FDataTableList.insert(FDataTableList.begin() + std::ptrdiff_t(Index), Table.get());
    return Table.release();
}

void TDataDirectory::CloseDataTable(TDataTable* ExistingDataTable, bool FreeIfTemporary,
                                    bool IsResultSet, bool IsSourceTable, bool IsSystemOpen) {
    if (!ExistingDataTable) return;
    auto It = std::find(FDataTableList.begin(), FDataTableList.end(), ExistingDataTable);
    if (It == FDataTableList.end())
        DataEngine()->RaiseError(VESKAR_OSENOENT,
                                 TErrorContext{.DatabaseName = ProperDataDirectoryName(),
                                               .TableName = ExistingDataTable->ProperTableName()});
    TDataTable* Table = ExistingDataTable;
    if (IsSystemOpen) {
        Table->CloseTable(FreeIfTemporary, true);
        if (Table->UseCount() == 0 && !Table->InTransaction()) {
            RemoveFromTableList(Table);
            FreeTable(Table);
        }
        return;
    }
    if (Table->UseCount() > 0) Table->CloseTable(FreeIfTemporary, false);
    if (Table->UseCount() == 0 && !Table->InTransaction() &&
        (!FKeepTablesOpen || Table->Exclusive())) {
        RemoveFromTableList(Table);
        FreeTable(Table);
    } else if (IsResultSet == IsSourceTable) {
        Table->DecClientUseCount();
    }
}

void TDataDirectory::CloseKeptTable(TDataTable* Table) {
    if (!Table->IsOpen() || Table->UseCount() > 0 || Table->InTransaction()) return;
    const bool KeepTablesOpen = FKeepTablesOpen;
    FKeepTablesOpen = false;
    try {
        Table->CloseTable(false, true);
    } catch (...) {
        FKeepTablesOpen = KeepTablesOpen;
        throw;
    }
    FKeepTablesOpen = KeepTablesOpen;
}

void TDataDirectory::RenameDataTable(const std::string& ExistingTableName,
                                     TDataDirectory* NewDataDirectory,
                                     const std::string& NewTableName, bool BackupExtensions) {
    CheckNotReadOnly(ExistingTableName);
    size_t Index;
    if (FindDataTable(TableKey(ExistingTableName, false), Index)) {
        TDataTable* Table = FDataTableList[Index];
        // A table in a transaction keeps its files open for it.
        if (Table->UseCount() > 0 || Table->InTransaction()) RaiseTableInUse(*Table);
        CloseKeptTable(Table);
        Table->RenameTable(NewDataDirectory, NewTableName, BackupExtensions);
        FDataTableList.erase(FDataTableList.begin() + std::ptrdiff_t(Index));
        Table->SetTableName(TableKey(NewTableName, false));
        InsertIntoTableList(Table);
        return;
    }
    auto Table = std::make_unique<TDataTable>(this);
    Table->SetTableName(TableKey(ExistingTableName, false));
    Table->RenameTable(NewDataDirectory, NewTableName, BackupExtensions);
}

void TDataDirectory::DeleteDataTable(const std::string& ExistingTableName) {
    CheckNotReadOnly(ExistingTableName);
    size_t Index;
    if (FindDataTable(TableKey(ExistingTableName, false), Index)) {
        TDataTable* Table = FDataTableList[Index];
        if (Table->UseCount() > 0 || Table->InTransaction()) RaiseTableInUse(*Table);
        CloseKeptTable(Table);
        Table->DeleteTable();
        RemoveFromTableList(Table);
        FreeTable(Table);
        return;
    }
    auto Table = std::make_unique<TDataTable>(this);
    Table->SetTableName(TableKey(ExistingTableName, false));
    Table->DeleteTable();
}

bool TDataDirectory::DataTableExists(const std::string& SearchTableName, bool OpenOnly,
                                     bool IsTemporary) {
    size_t Index;
    if (FindDataTable(ReduceTableName(SearchTableName, IsTemporary), Index)) return true;
    if (OpenOnly) return false;
    if (IsRemote()) return RemoteDataTableExists(SearchTableName);
    return DataEngine()->FileExists(TableFileName(SearchTableName, IsTemporary), InMemory());
}

std::string TDataDirectory::TableFileName(const std::string& TableName, bool IsTemporary) const {
    const TDataEngine& Engine = *DataEngine();
    return FDirectory + ReplaceOrAppendExtension(
                            TableName, Engine.DataExtension(),
                            IsTemporary ? Engine.DataTempExtension() : Engine.DataExtension());
}

TDataDirectory::TReserveResult TDataDirectory::ReserveFileName(const std::string& FileName) {
    TDataEngine& Engine = *DataEngine();
    if (InMemory()) {
        // The registry's section makes the test and the creation one step
        // for every session of the process.
        std::lock_guard<std::recursive_mutex> Lock(Engine.MemoryFileListSection());
        if (Engine.FileExists(FileName, true)) return TReserveResult::Taken;
        TBaseFile* File = nullptr;
        const int32_t Handle = Engine.CreateFile(FileName, true, File);
        if (Handle < 0)
            return Handle == -int32_t(VESKAR_OSEACCES) ? TReserveResult::Taken
                                                       : TReserveResult::Failed;
        Engine.CloseFile(File, true, Handle);
        return TReserveResult::Reserved;
    }
    const int Descriptor =
        ::open(ToOsPath(FileName).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (Descriptor < 0) {
        if (errno == EEXIST) return TReserveResult::Taken;
        SetLastOsError(errno);
        return TReserveResult::Failed;
    }
    ::close(Descriptor);
    return TReserveResult::Reserved;
}

std::string TDataDirectory::GetTempDataTableName() {
    return GetTempDataTableName(TempTableNamePrefix(GetThreadIdValue()));
}

std::string TDataDirectory::GetTempDataTableName(const std::string& Prefix) {
    TDataEngine& Engine = *DataEngine();
    for (uint64_t Counter = 0;; ++Counter) {
        std::string Name = Prefix + DecimalText(Counter) + Engine.DataExtension();
        if (DataTableExists(Name, false, true)) continue;
        if (IsRemote()) return Name;
        switch (ReserveFileName(TableFileName(Name, true))) {
            case TReserveResult::Reserved:
                return Name;
            case TReserveResult::Taken:
                continue;
            case TReserveResult::Failed:
                Engine.RaiseError(
                    Engine.OSError(),
                    TErrorContext{.DatabaseName = ProperDataDirectoryName(), .TableName = Name});
        }
    }
}

// --- Transactions -----------------------------------------------------------------------------

void TDataDirectory::FireTransactionTrigger(int32_t TriggerType, const TStringList* Tables) {
    if (FSuppressTriggers) return;
    if (!Tables) {
        DataEngine()->TransactionTrigger(TriggerType, FDataSession, this, nullptr);
        return;
    }
    TStringList Copy;
    Copy.Assign(*Tables);
    DataEngine()->TransactionTrigger(TriggerType, FDataSession, this, &Copy);
}

void TDataDirectory::CheckTransaction() {
    if (FInTransaction) CommitTransaction(true, true, false);
}

void TDataDirectory::StartTransaction(bool NoRemoteCall, const TStringList* TablesList) {
    if (FReadOnly || FInTransaction) return;
    if (IsRemote() && !NoRemoteCall) RemoteStartTransaction(TablesList);
    if (TablesList && TablesList->Count() > 0)
        StartRestrictedTransaction(*TablesList);
    else
        StartUnrestrictedTransaction();
}

void TDataDirectory::StartRestrictedTransaction(const TStringList& TablesList) {
    FRestrictedTransaction = true;
    FTransactionDataTableList.clear();
    std::vector<std::string> Names;
    for (int I = 0; I < TablesList.Count(); ++I)
        Names.push_back(ReduceTableName(TablesList[I], false));
    try {
        // Tables not open yet are opened for the transaction only (system
        // opens, freed again at its end unless used meanwhile).
        for (const std::string& Name : Names) {
            size_t Index;
            if (!FindDataTable(Name, Index))
                OpenDataTable(Name, Name, false, false, false, false, true, true);
        }
        // All sessions take the transaction bytes in lock-file table ID
        // order, so that none waits on another in the opposite order.
        std::vector<TDataTable*> Tables;
        for (TDataTable* Table : FDataTableList) {
            const bool Listed = std::any_of(
                Names.begin(), Names.end(),
                [Table](const std::string& Name) { return CompareTableNames(*Table, Name) == 0; });
            if (Listed) Tables.push_back(Table);
        }
        std::stable_sort(Tables.begin(), Tables.end(), [](TDataTable* A, TDataTable* B) {
            return CompareTransactionTables(*A, *B) < 0;
        });
        FTransactionDataTableList = Tables;
        for (TDataTable* Table : FTransactionDataTableList) Table->StartTransaction();
        FInTransaction = true;
        FireTransactionTrigger(ttStartTransaction, &TablesList);
    } catch (...) {
        UndoStartTransaction(FTransactionDataTableList);
        FTransactionDataTableList.clear();
        FInTransaction = false;
        try {
            CloseUnusedDataTables();
        } catch (...) {
        }
        throw;
    }
}

void TDataDirectory::StartUnrestrictedTransaction() {
    FRestrictedTransaction = false;
    FTransactionDataTableList.clear();
    const bool Local = !IsRemote();
    if (Local) FLocks->TransLockDataDirectory();
    try {
        for (TDataTable* Table : FDataTableList) Table->StartTransaction();
        FInTransaction = true;
        FireTransactionTrigger(ttStartTransaction, nullptr);
    } catch (...) {
        UndoStartTransaction(FDataTableList);
        if (Local) {
            try {
                FLocks->TransUnlockDataDirectory();
            } catch (...) {
            }
        }
        FInTransaction = false;
        throw;
    }
}

void TDataDirectory::UndoStartTransaction(const std::vector<TDataTable*>& Started) noexcept {
    for (size_t I = Started.size(); I-- > 0;) {
        try {
            Started[I]->RollbackTransaction();
        } catch (...) {
        }
    }
}

void TDataDirectory::CommitTransaction(bool ForceFlush, bool ReleaseLocks, bool NoRemoteCall) {
    if (FReadOnly || !FInTransaction) return;
    if (IsRemote() && !NoRemoteCall) RemoteCommitTransaction(ForceFlush, ReleaseLocks);
    if (FRestrictedTransaction) {
        for (size_t I = FTransactionDataTableList.size(); I-- > 0;)
            FTransactionDataTableList[I]->CommitTransaction(ForceFlush, ReleaseLocks);
    } else {
        const bool Local = !IsRemote();
        if (Local) FLocks->TransWriteLockDataDirectory();
        try {
            for (size_t I = FDataTableList.size(); I-- > 0;)
                FDataTableList[I]->CommitTransaction(ForceFlush, ReleaseLocks);
        } catch (...) {
            try {
                if (Local) FLocks->TransWriteUnlockDataDirectory();
            } catch (...) {
            }
            throw;
        }
        if (Local) FLocks->TransWriteUnlockDataDirectory();
        if (ReleaseLocks && Local) FLocks->TransUnlockDataDirectory();
    }
    if (!ReleaseLocks) return;
    FInTransaction = false;
    FTransactionDataTableList.clear();
    FireTransactionTrigger(ttCommit, nullptr);
    CloseUnusedDataTables();
}

void TDataDirectory::RollbackTransaction(bool NoRemoteCall) {
    if (FReadOnly || !FInTransaction) return;
    if (IsRemote() && !NoRemoteCall) RemoteRollbackTransaction();
    // Every table is rolled back and the state cleared even when one step
    // fails; the first error is raised afterwards.
    std::exception_ptr FirstError;
    const std::vector<TDataTable*>& Tables =
        FRestrictedTransaction ? FTransactionDataTableList : FDataTableList;
    for (size_t I = Tables.size(); I-- > 0;) {
        try {
            Tables[I]->RollbackTransaction();
        } catch (...) {
            if (!FirstError) FirstError = std::current_exception();
        }
    }
    if (!FRestrictedTransaction && !IsRemote()) {
        try {
            FLocks->TransUnlockDataDirectory();
        } catch (...) {
            if (!FirstError) FirstError = std::current_exception();
        }
    }
    FInTransaction = false;
    FTransactionDataTableList.clear();
    try {
        FireTransactionTrigger(ttRollback, nullptr);
        CloseUnusedDataTables();
    } catch (...) {
        if (!FirstError) FirstError = std::current_exception();
    }
    if (FirstError) std::rethrow_exception(FirstError);
}

void TDataDirectory::CloseUnusedDataTables() {
    for (size_t I = FDataTableList.size(); I-- > 0;) {
        if (I >= FDataTableList.size()) continue;
        TDataTable* Table = FDataTableList[I];
        if (Table->UseCount() == 0) CloseDataTable(Table, true, false, false, false);
    }
}

// --- Cursors and statements ---------------------------------------------------------------

void TDataDirectory::AddDataCursor(TDirectoryCursor* Cursor) { FDataCursorList.push_back(Cursor); }

void TDataDirectory::RemoveDataCursor(TDirectoryCursor* Cursor) {
    if (FFreeing) return;
    auto It = std::find(FDataCursorList.begin(), FDataCursorList.end(), Cursor);
    if (It != FDataCursorList.end()) FDataCursorList.erase(It);
}

void TDataDirectory::AddQueryStatement(TDirectoryStatement* Statement) {
    FQueryStatementList.push_back(Statement);
}

void TDataDirectory::RemoveQueryStatement(TDirectoryStatement* Statement) {
    if (FFreeing) return;
    auto It = std::find(FQueryStatementList.begin(), FQueryStatementList.end(), Statement);
    if (It != FQueryStatementList.end()) FQueryStatementList.erase(It);
}

TDirectoryCursor* TDataDirectory::FindCursorByRemoteID(int32_t ID) const {
    for (TDirectoryCursor* Cursor : FDataCursorList)
        if (Cursor->RemoteID() == ID) return Cursor;
    return nullptr;
}

void TDataDirectory::CheckCallbacks(void* NewClientData) {
    if (FSteppedProgressCallback) FSteppedProgressClientData = NewClientData;
    for (TDirectoryCursor* Cursor : FDataCursorList) Cursor->CheckCallbacks(NewClientData);
    for (TDirectoryStatement* Statement : FQueryStatementList)
        Statement->CheckCallbacks(NewClientData);
}

// --- Remote paths --------------------------------------------------------------------------

void TDataDirectory::RemoteListTableNames(TStringList& /*TableNameList*/) {
    FDataSession->RunRemoteRequest(REQUEST_GETTABLENAMES);
}

void TDataDirectory::RemoteStartTransaction(const TStringList* /*TablesList*/) {
    FDataSession->RunRemoteRequest(REQUEST_STARTTRANS);
}

void TDataDirectory::RemoteCommitTransaction(bool /*ForceFlush*/, bool /*ReleaseLocks*/) {
    FDataSession->RunRemoteRequest(REQUEST_COMMITTRANS);
}

void TDataDirectory::RemoteRollbackTransaction() {
    FDataSession->RunRemoteRequest(REQUEST_ROLLBACKTRANS);
}

bool TDataDirectory::RemoteDataTableExists(const std::string& /*SearchTableName*/) {
    FDataSession->RunRemoteRequest(REQUEST_TABLEEXISTS);
}

}  // namespace veskar
