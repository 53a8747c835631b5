#include "storage/datadirectorylocks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include "foundation/engine.h"
#include "foundation/errorcodes.h"
#include "foundation/numconv.h"
#include "foundation/osfiles.h"
#include "foundation/osservices.h"
#include "platform/ansicase.h"
#include "platform/random.h"
#include "storage/physicalfile.h"

namespace veskar {

namespace {

// The stored form of a name holds at most 255 characters.
constexpr size_t MaxStoredNameLength = 255;
// Counter and list length.
constexpr size_t ListHeaderSize = 8;
// The longest list a lock file can hold: 4096 names of 255 characters.
constexpr int64_t MaxListBytes = int64_t(MaxLockFileTables) * int64_t(1 + MaxStoredNameLength);

// Tries and pauses of opening the lock file.
constexpr int32_t DiskOpenTries = 10;
constexpr uint32_t DiskOpenPause = 100;
constexpr int32_t MemoryOpenTries = 32768;
constexpr uint32_t MemoryOpenPause = 5;

// Retries and pause of the table-list locks.
constexpr uint16_t ListLockRetries = 32768;
constexpr uint16_t ListLockWait = 3;

std::string_view StoredName(std::string_view Name) {
    return Name.substr(0, std::min(Name.size(), MaxStoredNameLength));
}

int32_t GetInt32(const uint8_t* Buffer) {
    int32_t Value;
    std::memcpy(&Value, Buffer, sizeof Value);
    return Value;
}

void PutInt32(uint8_t* Buffer, int32_t Value) { std::memcpy(Buffer, &Value, sizeof Value); }

bool ValidTableID(int32_t TableID) { return TableID >= 1 && TableID <= MaxLockFileTables; }

// A random read-lock slot 1 to 65534.
uint16_t RandomSlot() { return uint16_t(std::max<int32_t>(1, Random(int32_t(MaxLockSlot) + 1))); }

}  // namespace

// --- Lock ranges -------------------------------------------------------------------

TLockRange TableListLockRange(const TDataEngine& DataEngine) {
    return {DataEngine.FileLockByte() - DataEngine.FileLockRange(), DataEngine.FileLockRange()};
}

TLockRange TableTransLockRange(const TDataEngine& DataEngine, int32_t TableID) {
    return {DataEngine.TransLockByte() - TableID, 1};
}

TLockRange DatabaseTransLockRange(const TDataEngine& DataEngine) {
    return {DataEngine.TransLockByte() - DataEngine.TransLockRange(), DataEngine.TransLockRange()};
}

TLockRange TableReadWriteLockRange(const TDataEngine& DataEngine, int32_t TableID) {
    return {DataEngine.ReadLockByte() - int64_t(TableID) * DataEngine.ReadLockRange(),
            DataEngine.ReadLockRange()};
}

TLockRange DatabaseWriteLockRange(const TDataEngine& DataEngine) {
    return {DataEngine.WriteLockByte() - DataEngine.TransWriteLockRange(),
            DataEngine.TransWriteLockRange()};
}

// --- TDataTableLocks -----------------------------------------------------------------

TDataTableLocks::TDataTableLocks(TDataDirectoryLocks* Owner) : FDataDirectoryLocks(Owner) {}

size_t TDataTableLocks::StoredSize() const { return 1 + StoredName(FTableName).size(); }

size_t TDataTableLocks::Read(const uint8_t* Buffer, size_t Size) {
    if (Size < 1) return 0;
    const size_t Length = Buffer[0];
    if (Length + 1 > Size) return 0;
    FTableName.assign(reinterpret_cast<const char*>(Buffer + 1), Length);
    return Length + 1;
}

size_t TDataTableLocks::Write(uint8_t* Buffer) const {
    const std::string_view Name = StoredName(FTableName);
    Buffer[0] = uint8_t(Name.size());
    if (!Name.empty()) std::memcpy(Buffer + 1, Name.data(), Name.size());
    return Name.size() + 1;
}

std::string TDataTableLocks::ProperDataDirectoryName() const {
    return FDataDirectoryLocks->ProperDataDirectoryName();
}

void TDataTableLocks::RaiseTableError(uint16_t Code) const {
    Engine()->RaiseError(Code, {.DatabaseName = ProperDataDirectoryName(), .TableName = FTableName});
}

void TDataTableLocks::RaiseDatabaseError(uint16_t Code) const {
    Engine()->RaiseError(Code, {.DatabaseName = ProperDataDirectoryName()});
}

bool TDataTableLocks::ReadLock() {
    if (!FLockStates.Empty()) return false;
    if (!ValidTableID(FTableID)) RaiseTableError(VESKAR_READLOCK);
    TDataEngine& E = *Engine();
    TDataDirectoryLocks& Owner = *FDataDirectoryLocks;
    const TLockRange Range = TableReadWriteLockRange(E, FTableID);
    uint16_t Slot = 0;
    if (!Owner.LockRandomSlot(Slot, E.ReadLockRetries(), E.ReadLockWaitTime(), Range.Start))
        RaiseTableError(VESKAR_READLOCK);
    Owner.CheckLockFileIdentity(VESKAR_LOCKREADLOCK,
                                [&] { Owner.UnlockSlot(Slot, Range.Start); });
    FReadLockSlot = Slot;
    FLockStates.Include(lsReadLocked);
    FHeldLocks.Include(lsReadLocked);
    return true;
}

void TDataTableLocks::ReadUnlock() {
    if (!FLockStates.Contains(lsReadLocked)) return;
    if (FHeldLocks.Contains(lsReadLocked)) {
        const TLockRange Range = TableReadWriteLockRange(*Engine(), FTableID);
        if (!FDataDirectoryLocks->UnlockSlot(FReadLockSlot, Range.Start))
            RaiseTableError(VESKAR_READUNLOCK);
        FHeldLocks.Exclude(lsReadLocked);
    }
    FLockStates.Exclude(lsReadLocked);
}

bool TDataTableLocks::WriteLock(bool TransLock) {
    if (FLockStates.Contains(lsWriteLocked)) return false;
    if (!ValidTableID(FTableID)) RaiseTableError(VESKAR_WRITELOCK);
    TDataEngine& E = *Engine();
    TDataDirectoryLocks& Owner = *FDataDirectoryLocks;
    const TLockRange TransRange = TableTransLockRange(E, FTableID);
    const TLockRange Range = TableReadWriteLockRange(E, FTableID);
    // Only a transaction byte taken by this call is given back on failure:
    // one held before belongs to an enclosing transaction.
    bool TransTaken = false;
    const auto ReleaseTransTaken = [&] {
        if (!TransTaken) return;
        Owner.UnlockRange(TransRange.Length, TransRange.Start);
        FLockStates.Exclude(lsTransLocked);
        FHeldLocks.Exclude(lsTransLocked);
        TransTaken = false;
    };
    if (TransLock && !FLockStates.Contains(lsTransLocked)) {
        if (!Owner.LockRange(E.WriteLockRetries(), E.WriteLockWaitTime(), TransRange.Length,
                             TransRange.Start))
            RaiseTableError(VESKAR_WRITELOCK);
        TransTaken = true;
        FLockStates.Include(lsTransLocked);
        FHeldLocks.Include(lsTransLocked);
        Owner.CheckLockFileIdentity(VESKAR_LOCKWRITELOCK, ReleaseTransTaken);
    }
    const bool Result = TransTaken;
    if (!Owner.LockRange(E.WriteLockRetries(), E.WriteLockWaitTime(), Range.Length,
                         Range.Start)) {
        ReleaseTransTaken();
        RaiseTableError(VESKAR_WRITELOCK);
    }
    Owner.CheckLockFileIdentity(VESKAR_LOCKWRITELOCK, [&] {
            Owner.UnlockRange(Range.Length, Range.Start);
        ReleaseTransTaken();
    });
    FLockStates.Include(lsWriteLocked);
    FHeldLocks.Include(lsWriteLocked);
    return Result;
}

void TDataTableLocks::WriteUnlock(bool TransUnlock) {
    if (!FLockStates.Contains(lsWriteLocked)) return;
    TDataEngine& E = *Engine();
    if (FHeldLocks.Contains(lsWriteLocked)) {
        const TLockRange Range = TableReadWriteLockRange(E, FTableID);
        if (!FDataDirectoryLocks->UnlockRange(Range.Length, Range.Start))
            RaiseTableError(VESKAR_WRITEUNLOCK);
        FHeldLocks.Exclude(lsWriteLocked);
    }
    FLockStates.Exclude(lsWriteLocked);
    if (TransUnlock && FLockStates.Contains(lsTransLocked)) {
        if (FHeldLocks.Contains(lsTransLocked)) {
            const TLockRange TransRange = TableTransLockRange(E, FTableID);
            if (!FDataDirectoryLocks->UnlockRange(TransRange.Length, TransRange.Start))
                RaiseTableError(VESKAR_WRITEUNLOCK);
            FHeldLocks.Exclude(lsTransLocked);
        }
        FLockStates.Exclude(lsTransLocked);
    }
}

bool TDataTableLocks::TransLock() {
    if (FLockStates.Contains(lsTransLocked)) return false;
    if (!ValidTableID(FTableID)) RaiseDatabaseError(VESKAR_TRANSLOCK);
    TDataEngine& E = *Engine();
    TDataDirectoryLocks& Owner = *FDataDirectoryLocks;
    const TLockRange Range = TableTransLockRange(E, FTableID);
    if (!Owner.LockRange(E.TransLockRetries(), E.TransLockWaitTime(), Range.Length, Range.Start))
        RaiseDatabaseError(VESKAR_TRANSLOCK);
    Owner.CheckLockFileIdentity(VESKAR_LOCKWRITELOCK,
                                [&] { Owner.UnlockRange(Range.Length, Range.Start); });
    FLockStates.Include(lsTransLocked);
    FHeldLocks.Include(lsTransLocked);
    return true;
}

void TDataTableLocks::ReleaseHeldLocks() noexcept {
    TDataDirectoryLocks& Owner = *FDataDirectoryLocks;
    if (FHeldLocks.Empty() || !ValidTableID(FTableID)) return;
    const TDataEngine& E = *Engine();
    const TLockRange Range = TableReadWriteLockRange(E, FTableID);
    const TLockRange TransRange = TableTransLockRange(E, FTableID);
    if (FHeldLocks.Contains(lsReadLocked)) Owner.UnlockSlot(FReadLockSlot, Range.Start);
    if (FHeldLocks.Contains(lsWriteLocked)) Owner.UnlockRange(Range.Length, Range.Start);
    if (FHeldLocks.Contains(lsTransLocked)) Owner.UnlockRange(TransRange.Length, TransRange.Start);
    FHeldLocks = {};
    FLockStates = {};
}

void TDataTableLocks::TransUnlock() {
    if (!FLockStates.Contains(lsTransLocked)) return;
    if (FHeldLocks.Contains(lsTransLocked)) {
        const TLockRange Range = TableTransLockRange(*Engine(), FTableID);
        if (!FDataDirectoryLocks->UnlockRange(Range.Length, Range.Start))
            RaiseDatabaseError(VESKAR_TRANSUNLOCK);
        FHeldLocks.Exclude(lsTransLocked);
    }
    FLockStates.Exclude(lsTransLocked);
}

// --- TDataDirectoryLocks ---------------------------------------------------------------

TDataDirectoryLocks::TDataDirectoryLocks(TLockFileOwner* Owner)
    : FDataDirectory(Owner), FLockFile(std::make_unique<TEngineFile>()) {}

TDataDirectoryLocks::~TDataDirectoryLocks() {
    try {
        // Other objects of this process may keep the file open: the locks of
        // this object must not outlive it.
        if (FLockFile->IsOpen() && Engine()) {
            for (const auto& Entry : FDataTableLocksList) Entry->ReleaseHeldLocks();
            const TDataEngine& E = *Engine();
            if (FDatabaseWriteHeld) {
                const TLockRange Range = DatabaseWriteLockRange(E);
                UnlockRange(Range.Length, Range.Start);
            }
            if (FDatabaseTransHeld) {
                const TLockRange Range = DatabaseTransLockRange(E);
                UnlockRange(Range.Length, Range.Start);
            }
            if (FLockSlot != 0) UnlockSlot(FLockSlot, TableListLockRange(E).Start);
        }
        ClearTableList();
        FLockFile->CloseFile();
    } catch (...) {
    }
}

std::string TDataDirectoryLocks::LockFileName() const {
    std::string Directory = FDataDirectory->LockOwnerDirectory();
    if (!Directory.empty() && Directory.back() != '/' && Directory.back() != '\\')
        Directory += PathDelimiter;
    return Directory + Engine()->LockFileName();
}

std::string TDataDirectoryLocks::ProperDataDirectoryName() const {
    return FDataDirectory->LockOwnerDatabaseName();
}

void TDataDirectoryLocks::RaiseDatabaseError(uint16_t Code) const {
    Engine()->RaiseError(Code, {.DatabaseName = ProperDataDirectoryName()});
}

// --- Primitive lock steps ---------------------------------------------------------------

bool TDataDirectoryLocks::LockRandomSlot(uint16_t& Slot, uint16_t Count, uint16_t Wait,
                                         int64_t Start) {
    Slot = RandomSlot();
    if (FReadOnly) return true;
    uint32_t Failures = 0;
    for (;;) {
        if (FLockFile->LockRegion(true, Start + Slot - 1, 1)) return true;
        if (++Failures > Count) return false;
        Slot = RandomSlot();
        SleepMilliseconds(Wait);
    }
}

bool TDataDirectoryLocks::UnlockSlot(uint16_t Slot, int64_t Start) {
    if (FReadOnly) return true;
    return FLockFile->LockRegion(false, Start + Slot - 1, 1);
}

bool TDataDirectoryLocks::LockRange(uint16_t Count, uint16_t Wait, int64_t Length,
                                    int64_t Start) {
    if (FReadOnly) return true;
    uint32_t Failures = 0;
    for (;;) {
        if (FLockFile->LockRegion(true, Start, Length)) return true;
        if (++Failures > Count) return false;
        SleepMilliseconds(Wait);
    }
}

bool TDataDirectoryLocks::UnlockRange(int64_t Length, int64_t Start) {
    if (FReadOnly) return true;
    return FLockFile->LockRegion(false, Start, Length);
}

bool TDataDirectoryLocks::LockFileReplaced() const {
    if (FReadOnly || FLockFile->InMemory() || !FLockFile->IsOpen()) return false;
    const auto* Physical = dynamic_cast<const TPhysicalFile*>(FLockFile->BaseFile());
    if (!Physical) return false;
    struct stat Open {};
    if (fstat(Physical->PhysicalHandle(), &Open) != 0 || Open.st_nlink == 0) return true;
    struct stat Named {};
    if (stat(ResolveDiskFileName(Physical->FileName()).c_str(), &Named) != 0) return true;
    return Open.st_dev != Named.st_dev || Open.st_ino != Named.st_ino;
}

template <class TUndo>
void TDataDirectoryLocks::CheckLockFileIdentity(uint16_t Code, TUndo Undo) {
    // Sessions that lock on a file no longer under the lock file's name would
    // not exclude the sessions that opened the file now under it.
    if (!LockFileReplaced()) return;
    Undo();
    RaiseDatabaseError(Code);
}

// --- Table-list locks -----------------------------------------------------------------

void TDataDirectoryLocks::ReadLockLockFile() {
    const TLockRange Range = TableListLockRange(*Engine());
    uint16_t Slot = 0;
    if (!LockRandomSlot(Slot, ListLockRetries, ListLockWait, Range.Start))
        RaiseDatabaseError(VESKAR_LOCKREADLOCK);
    CheckLockFileIdentity(VESKAR_LOCKREADLOCK, [&] { UnlockSlot(Slot, Range.Start); });
    FLockSlot = Slot;
}

void TDataDirectoryLocks::ReadUnlockLockFile() {
    const TLockRange Range = TableListLockRange(*Engine());
    if (!UnlockSlot(FLockSlot, Range.Start)) RaiseDatabaseError(VESKAR_LOCKREADUNLOCK);
    FLockSlot = 0;
}

void TDataDirectoryLocks::WriteLockLockFile() {
    const TLockRange Range = TableListLockRange(*Engine());
    if (!LockRange(ListLockRetries, ListLockWait, Range.Length, Range.Start))
        RaiseDatabaseError(VESKAR_LOCKWRITELOCK);
    CheckLockFileIdentity(VESKAR_LOCKWRITELOCK, [&] { UnlockRange(Range.Length, Range.Start); });
}

void TDataDirectoryLocks::WriteUnlockLockFile() {
    const TLockRange Range = TableListLockRange(*Engine());
    if (!UnlockRange(Range.Length, Range.Start)) RaiseDatabaseError(VESKAR_LOCKWRITEUNLOCK);
}

// --- Table list -------------------------------------------------------------------------

void TDataDirectoryLocks::ClearTableList() { FDataTableLocksList.clear(); }

void TDataDirectoryLocks::SizeLockFileBuffer(size_t Size) {
    if (FLockFileBuffer.size() < Size) FLockFileBuffer.resize(Size);
}

TDataTableLocks* TDataDirectoryLocks::AppendEntry(const std::string& TableName) {
    auto Entry = std::make_unique<TDataTableLocks>(this);
    Entry->SetTableID(DataTableCount() + 1);
    Entry->SetTableName(std::string(StoredName(TableName)));
    FDataTableLocksList.push_back(std::move(Entry));
    return FDataTableLocksList.back().get();
}

void TDataDirectoryLocks::BuildTableList() {
    ClearTableList();
    std::vector<std::string> Names;
    FDataDirectory->LockOwnerTableNames(Names);
    for (const std::string& Name : Names) {
        if (DataTableCount() >= MaxLockFileTables) break;
        AppendEntry(Name);
    }
}

void TDataDirectoryLocks::EncodeTableList(int32_t Counter) {
    size_t Size = ListHeaderSize;
    for (const auto& Entry : FDataTableLocksList) Size += Entry->StoredSize();
    SizeLockFileBuffer(Size);
    PutInt32(FLockFileBuffer.data(), Counter);
    PutInt32(FLockFileBuffer.data() + 4, int32_t(Size - 4));
    size_t Pos = ListHeaderSize;
    for (const auto& Entry : FDataTableLocksList) Pos += Entry->Write(FLockFileBuffer.data() + Pos);
}

void TDataDirectoryLocks::SaveTableList() {
    if (FReadOnly) return;
    TFileSectionLock Section(*FLockFile);
    FUpdateCount = IncrementWrapped(FUpdateCount);
    EncodeTableList(FUpdateCount);
    const int32_t Size = GetInt32(FLockFileBuffer.data() + 4) + 4;
    FLockFile->Seek(SeekFromBeginning, 0);
    FLockFile->Write(FLockFileBuffer.data(), Size);
    FLockFile->Flush();
}

void TDataDirectoryLocks::LoadTableList() {
    if (FReadOnly) return;
    TFileSectionLock Section(*FLockFile);
    // The file is written by other processes: every length read from it is
    // bounded by the bytes that are really there.
    const int64_t FileSize = FLockFile->GetSize();
    if (FileSize < int64_t(ListHeaderSize)) return;
    uint8_t Header[ListHeaderSize];
    FLockFile->Seek(SeekFromBeginning, 0);
    FLockFile->Read(Header, int32_t(ListHeaderSize));
    const int32_t Counter = GetInt32(Header);
    if (Counter == FUpdateCount) return;
    const int64_t Stated = int64_t(GetInt32(Header + 4)) - 4;
    const int64_t Bytes =
        std::clamp<int64_t>(Stated, 0, std::min(FileSize - int64_t(ListHeaderSize), MaxListBytes));
    SizeLockFileBuffer(size_t(Bytes));
    if (Bytes > 0) FLockFile->Read(FLockFileBuffer.data(), int32_t(Bytes));
    // Only a list read completely counts as seen: after a failed read the
    // next load must read it again, or its names would be registered twice.
    FUpdateCount = Counter;
    size_t Pos = 0;
    for (int32_t Position = 1; Position <= MaxLockFileTables && Pos < size_t(Bytes); ++Position) {
        const uint8_t* Item = FLockFileBuffer.data() + Pos;
        const size_t Left = size_t(Bytes) - Pos;
        if (Position <= DataTableCount()) {
            // Held entries keep their names; only the stored size is needed.
            const size_t Used = size_t(Item[0]) + 1;
            if (Used > Left) break;
            Pos += Used;
            continue;
        }
        auto Entry = std::make_unique<TDataTableLocks>(this);
        const size_t Used = Entry->Read(Item, Left);
        if (Used == 0) break;
        Entry->SetTableID(Position);
        FDataTableLocksList.push_back(std::move(Entry));
        Pos += Used;
    }
}

int32_t TDataDirectoryLocks::FindDataTable(const std::string& TableName) const {
    const std::string_view Name = StoredName(TableName);
    for (int32_t I = 0; I < DataTableCount(); ++I)
        if (AnsiCompareTextIgnoreCase(FDataTableLocksList[size_t(I)]->TableName(), Name) == 0)
            return I;
    return -1;
}

void TDataDirectoryLocks::CheckTableLimit() const {
    if (DataTableCount() >= MaxLockFileTables) RaiseDatabaseError(VESKAR_DATABASEFULL);
}

TDataTableLocks* TDataDirectoryLocks::AddDataTable(const std::string& TableName) {
    WriteLockLockFile();
    TDataTableLocks* Result = nullptr;
    try {
        LoadTableList();
        const int32_t Index = FindDataTable(TableName);
        if (Index >= 0) {
            Result = DataTableLocks(Index);
        } else {
            CheckTableLimit();
            Result = AppendEntry(TableName);
            try {
                SaveTableList();
            } catch (...) {
                // The name did not reach the file: it has no ID.
                FDataTableLocksList.pop_back();
                throw;
            }
        }
    } catch (...) {
        const TLockRange Range = TableListLockRange(*Engine());
        UnlockRange(Range.Length, Range.Start);
        throw;
    }
    WriteUnlockLockFile();
    return Result;
}

// --- Database-wide locks -----------------------------------------------------------------

void TDataDirectoryLocks::TransLockDataDirectory() {
    TDataEngine& E = *Engine();
    const TLockRange Range = DatabaseTransLockRange(E);
    if (!LockRange(E.TransLockRetries(), E.TransLockWaitTime(), Range.Length, Range.Start))
        RaiseDatabaseError(VESKAR_TRANSLOCK);
    CheckLockFileIdentity(VESKAR_LOCKWRITELOCK, [&] { UnlockRange(Range.Length, Range.Start); });
    FDatabaseTransHeld = true;
    for (const auto& Entry : FDataTableLocksList) {
        TLockStates States = Entry->LockStates();
        States.Include(lsTransLocked);
        Entry->SetLockStates(States);
    }
}

void TDataDirectoryLocks::TransUnlockDataDirectory() {
    const TLockRange Range = DatabaseTransLockRange(*Engine());
    if (!UnlockRange(Range.Length, Range.Start)) RaiseDatabaseError(VESKAR_TRANSUNLOCK);
    FDatabaseTransHeld = false;
    for (auto It = FDataTableLocksList.rbegin(); It != FDataTableLocksList.rend(); ++It) {
        TLockStates States = (*It)->LockStates();
        States.Exclude(lsTransLocked);
        (*It)->SetLockStates(States);
    }
}

void TDataDirectoryLocks::TransWriteLockDataDirectory() {
    TDataEngine& E = *Engine();
    const TLockRange Range = DatabaseWriteLockRange(E);
    if (!LockRange(E.WriteLockRetries(), E.WriteLockWaitTime(), Range.Length, Range.Start))
        RaiseDatabaseError(VESKAR_TRANSLOCK);
    CheckLockFileIdentity(VESKAR_LOCKWRITELOCK, [&] { UnlockRange(Range.Length, Range.Start); });
    FDatabaseWriteHeld = true;
    for (const auto& Entry : FDataTableLocksList) {
        TLockStates States = Entry->LockStates();
        States.Include(lsWriteLocked);
        Entry->SetLockStates(States);
    }
}

void TDataDirectoryLocks::TransWriteUnlockDataDirectory() {
    const TLockRange Range = DatabaseWriteLockRange(*Engine());
    if (!UnlockRange(Range.Length, Range.Start)) RaiseDatabaseError(VESKAR_TRANSUNLOCK);
    FDatabaseWriteHeld = false;
    for (auto It = FDataTableLocksList.rbegin(); It != FDataTableLocksList.rend(); ++It) {
        TLockStates States = (*It)->LockStates();
        States.Exclude(lsWriteLocked);
        (*It)->SetLockStates(States);
    }
}

// --- Creating and opening ------------------------------------------------------------------

bool TDataDirectoryLocks::CreateLockFile() {
    TDataEngine& E = *Engine();
    const std::string Name = LockFileName();
    if (FLockFile->InMemory()) {
        // Memory files live in this process only: the registry's section
        // makes the test for the file and its creation one step.
        std::lock_guard<std::recursive_mutex> Guard(E.MemoryFileListSection());
        if (E.FileExists(Name, true)) return true;
        FLockFile->CreateFile();
        try {
            FUpdateCount = 0;
            BuildTableList();
            SaveTableList();
        } catch (...) {
            FLockFile->CloseFile();
            E.DeleteFile(Name, true);
            ClearTableList();
            throw;
        }
        FLockFile->CloseFile();
        return true;
    }

    // On disk the complete file is written under a name of its own and then
    // linked into place, so no process ever sees a half-written lock file;
    // when the link finds a file there, another process won and its file is
    // the one to open.
    const std::string Final = ToOsPath(Name);
    const size_t Slash = Final.rfind('/');
    const std::string Directory = Slash == std::string::npos ? std::string() : Final.substr(0, Slash + 1);
    const std::string Base = Slash == std::string::npos ? Final : Final.substr(Slash + 1);
    static std::atomic<uint32_t> Counter{0};
    std::string Temporary;
    int Fd = -1;
    for (int Attempt = 0; Attempt < 100 && Fd < 0; ++Attempt) {
        Temporary = Directory + "." + Base + "." + Int64ToText(int64_t(GetProcessIdValue())) +
                    "." + Int64ToText(int64_t(Counter.fetch_add(1))) + ".tmp";
        Fd = ::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (Fd < 0 && errno != EEXIST) return false;
    }
    if (Fd < 0) return false;

    FUpdateCount = 0;
    bool Written = false;
    try {
        BuildTableList();
        EncodeTableList(1);
        const size_t Size = size_t(GetInt32(FLockFileBuffer.data() + 4)) + 4;
        size_t Done = 0;
        while (Done < Size) {
            const ssize_t Count = ::pwrite(Fd, FLockFileBuffer.data() + Done, Size - Done,
                                           off_t(Done));
            if (Count < 0 && errno == EINTR) continue;
            if (Count <= 0) break;
            Done += size_t(Count);
        }
        Written = Done == Size && ::fdatasync(Fd) == 0;
    } catch (...) {
        ::close(Fd);
        ::unlink(Temporary.c_str());
        ClearTableList();
        throw;
    }
    ::close(Fd);
    const int Linked = Written ? ::link(Temporary.c_str(), Final.c_str()) : -1;
    const int LinkError = errno;
    ::unlink(Temporary.c_str());
    if (Linked == 0) {
        FUpdateCount = 1;
        return true;
    }
    ClearTableList();
    return Written && LinkError == EEXIST;
}

void TDataDirectoryLocks::Open() {
    const bool InMemory = FDataDirectory->LockOwnerInMemory();
    FLockFile->CloseFile();
    FLockFile->SetFileName(LockFileName());
    FLockFile->SetInMemory(InMemory);
    FLockFile->SetHidden(true);
    FReadOnly = false;
    const int32_t Tries = InMemory ? MemoryOpenTries : DiskOpenTries;
    const uint32_t Pause = InMemory ? MemoryOpenPause : DiskOpenPause;

    // Creation.
    for (int32_t Attempt = 0; !FLockFile->Exists() && Attempt < Tries + 1; ++Attempt) {
        try {
            if (CreateLockFile()) break;
        } catch (...) {
        }
        SleepMilliseconds(Pause);
    }
    if (!FLockFile->Exists()) {
        FReadOnly = true;
        return;
    }

    // Opening.
    bool Replaced = false;
    for (int32_t Attempt = 0; FLockFile->Exists() && Attempt < Tries + 1; ++Attempt) {
        try {
            FLockFile->SetReadOnly(false);
            FLockFile->OpenFile();
            if (LockFileReplaced()) {
                Replaced = true;
                FLockFile->CloseFile();
                break;
            }
            // A file that cannot be written to cannot carry exclusive locks
            // either: it makes the database read-only like the attribute.
            FReadOnly = FLockFile->MarkedReadOnly() || FLockFile->ReadOnly();
            if (FDataTableLocksList.empty()) {
                ReadLockLockFile();
                try {
                    LoadTableList();
                } catch (...) {
                    UnlockSlot(FLockSlot, TableListLockRange(*Engine()).Start);
                    FLockSlot = 0;
                    throw;
                }
                ReadUnlockLockFile();
            }
            break;
        } catch (...) {
            FLockFile->CloseFile();
            FReadOnly = false;
            SleepMilliseconds(Pause);
        }
    }
    if (Replaced) RaiseDatabaseError(VESKAR_LOCKREADLOCK);
    if (!FLockFile->IsOpen()) FReadOnly = true;
}

}  // namespace veskar
