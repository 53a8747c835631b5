// Helpers of the lock-file tests: a database stand-in that owns the lock
// file object, directory fixtures, raw lock-file images and child processes.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/engine.h"
#include "foundation/errorcodes.h"
#include "platform/random.h"
#include "platform/stringlist.h"
#include "storage/datadirectorylocks.h"

namespace veskar::lockfiletest {

// What the database object gives its lock file: a directory (or the
// in-memory database) whose tables are the data files in it.
class TTestDatabase : public TLockFileOwner {
public:
    explicit TTestDatabase(std::string Directory, bool InMemory = false)
        : FDirectory(std::move(Directory)), FInMemory(InMemory) {}
    std::string LockOwnerDirectory() const override { return FDirectory; }
    bool LockOwnerInMemory() const override { return FInMemory; }
    std::string LockOwnerDatabaseName() const override {
        std::string Name = FDirectory;
        if (!Name.empty() && Name.back() == '/') Name.pop_back();
        return Name;
    }
    void LockOwnerTableNames(std::vector<std::string>& Names) override {
        TStringList List;
        Engine()->GetFileNames(FInMemory, FDirectory + "*" + Engine()->DataExtension(), List,
                               false, false);
        Names.clear();
        for (int I = 0; I < List.Count(); ++I) Names.push_back(List[I]);
    }

private:
    std::string FDirectory;
    bool FInMemory;
};

// A database object's lock file: the stand-in database and its locks.
struct TSession {
    explicit TSession(const std::string& Directory, bool InMemory = false)
        : Database(Directory, InMemory), Locks(std::make_unique<TDataDirectoryLocks>(&Database)) {}
    TTestDatabase Database;
    std::unique_ptr<TDataDirectoryLocks> Locks;
};

// The engine error code raised by Action; 0 when none, 1 for any other
// exception.
inline uint16_t ErrorOf(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const EVESKAREngineError& E) {
        return E.ErrorCode();
    } catch (...) {
        return 1;
    }
    return 0;
}

// Quick failures: two retries, one millisecond apart.
inline void LowerLockRetries(TDataEngine& E) {
    E.SetReadLockRetries(2);
    E.SetReadLockWaitTime(1);
    E.SetWriteLockRetries(2);
    E.SetWriteLockWaitTime(1);
    E.SetTransLockRetries(2);
    E.SetTransLockWaitTime(1);
}

// A fresh directory (with a trailing "/"), removed afterwards.
class TTempDirectory {
public:
    TTempDirectory() {
        char Template[] = "/tmp/veskar-lockfile-XXXXXX";
        if (mkdtemp(Template)) FPath = std::string(Template) + "/";
    }
    ~TTempDirectory() {
        std::error_code Error;
        if (!FPath.empty()) std::filesystem::remove_all(FPath, Error);
    }
    const std::string& Path() const { return FPath; }
    // An empty file in the directory.
    void Touch(const std::string& Name) const { std::ofstream(FPath + Name).flush(); }

private:
    std::string FPath;
};

inline std::vector<uint8_t> ReadBytes(const std::string& Name) {
    std::ifstream In(Name, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& Name, const std::vector<uint8_t>& Bytes) {
    std::ofstream Out(Name, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

inline void PutLE32(std::vector<uint8_t>& Bytes, int32_t Value) {
    const uint32_t V = uint32_t(Value);
    for (int I = 0; I < 4; ++I) Bytes.push_back(uint8_t(V >> (8 * I)));
}

// A lock-file image: counter, list length and the names.
inline std::vector<uint8_t> LockFileImage(int32_t Counter, const std::vector<std::string>& Names) {
    std::vector<uint8_t> Bytes;
    int32_t Length = 4;
    for (const std::string& Name : Names) Length += 1 + int32_t(Name.size());
    PutLE32(Bytes, Counter);
    PutLE32(Bytes, Length);
    for (const std::string& Name : Names) {
        Bytes.push_back(uint8_t(Name.size()));
        Bytes.insert(Bytes.end(), Name.begin(), Name.end());
    }
    return Bytes;
}

// The names of a well-formed lock-file image (bytes past the stated length,
// left over from an earlier longer list, do not count).
inline std::vector<std::string> ImageNames(const std::vector<uint8_t>& Bytes) {
    std::vector<std::string> Names;
    if (Bytes.size() < 8) return Names;
    int32_t Length;
    std::memcpy(&Length, &Bytes[4], 4);
    const size_t End = std::min(Bytes.size(), size_t(Length) + 4);
    size_t Pos = 8;
    while (Pos < End && Pos + 1 + Bytes[Pos] <= End) {
        const size_t Length = Bytes[Pos];
        Names.emplace_back(reinterpret_cast<const char*>(&Bytes[Pos + 1]), Length);
        Pos += 1 + Length;
    }
    return Names;
}

// The names held by a lock file object, in table-ID order.
inline std::vector<std::string> HeldNames(const TDataDirectoryLocks& Locks) {
    std::vector<std::string> Names;
    for (int32_t I = 0; I < Locks.DataTableCount(); ++I) {
        EXPECT_EQ(Locks.DataTableLocks(I)->TableID(), I + 1);
        Names.push_back(Locks.DataTableLocks(I)->TableName());
    }
    return Names;
}

// The locks of the exclusion tests, taken on one table entry or on the
// whole database.
enum TLockOp : int32_t {
    opReadLock,       // ReadLock
    opWriteLock,      // WriteLock(TransLock = true)
    opRangeLock,      // WriteLock(TransLock = false): the read/write range only
    opTransLock,      // TransLock
    opDatabaseTrans,  // TransLockDataDirectory
    opDatabaseWrite   // TransWriteLockDataDirectory
};

inline const char* LockOpName(TLockOp Op) {
    static const char* const Names[] = {"ReadLock",  "WriteLock",     "RangeLock",
                                        "TransLock", "DatabaseTrans", "DatabaseWrite"};
    return Names[Op];
}

// Takes the lock: the error code (0 when taken).
inline uint16_t TakeLock(TDataDirectoryLocks& Locks, TDataTableLocks& Table, TLockOp Op) {
    return ErrorOf([&] {
        switch (Op) {
            case opReadLock: Table.ReadLock(); break;
            case opWriteLock: Table.WriteLock(true); break;
            case opRangeLock: Table.WriteLock(false); break;
            case opTransLock: Table.TransLock(); break;
            case opDatabaseTrans: Locks.TransLockDataDirectory(); break;
            case opDatabaseWrite: Locks.TransWriteLockDataDirectory(); break;
        }
    });
}

// Gives it back: the error code (0 when released).
inline uint16_t ReleaseLock(TDataDirectoryLocks& Locks, TDataTableLocks& Table, TLockOp Op) {
    return ErrorOf([&] {
        switch (Op) {
            case opReadLock: Table.ReadUnlock(); break;
            case opWriteLock: Table.WriteUnlock(true); break;
            case opRangeLock: Table.WriteUnlock(false); break;
            case opTransLock: Table.TransUnlock(); break;
            case opDatabaseTrans: Locks.TransUnlockDataDirectory(); break;
            case opDatabaseWrite: Locks.TransWriteUnlockDataDirectory(); break;
        }
    });
}

// One line of the exclusion matrix: Second tried while First is held.
struct TExclusionCase {
    TLockOp First;
    TLockOp Second;
    uint16_t Expected;  // 0: allowed
};

// Table "a" (ID 1) unless said otherwise.
inline const std::vector<TExclusionCase>& ExclusionMatrix() {
    static const std::vector<TExclusionCase> Cases = {
        {opReadLock, opReadLock, 0},
        {opReadLock, opWriteLock, VESKAR_WRITELOCK},
        {opReadLock, opRangeLock, VESKAR_WRITELOCK},
        {opReadLock, opTransLock, 0},
        {opWriteLock, opReadLock, VESKAR_READLOCK},
        {opWriteLock, opWriteLock, VESKAR_WRITELOCK},
        {opWriteLock, opTransLock, VESKAR_TRANSLOCK},
        {opRangeLock, opReadLock, VESKAR_READLOCK},
        {opTransLock, opTransLock, VESKAR_TRANSLOCK},
        {opTransLock, opWriteLock, VESKAR_WRITELOCK},
        {opTransLock, opReadLock, 0},
        {opTransLock, opRangeLock, 0},
        {opDatabaseTrans, opTransLock, VESKAR_TRANSLOCK},
        {opDatabaseTrans, opWriteLock, VESKAR_WRITELOCK},
        {opDatabaseTrans, opReadLock, 0},
        {opDatabaseTrans, opDatabaseTrans, VESKAR_TRANSLOCK},
        {opTransLock, opDatabaseTrans, VESKAR_TRANSLOCK},
        {opDatabaseWrite, opReadLock, VESKAR_READLOCK},
        {opDatabaseWrite, opRangeLock, VESKAR_WRITELOCK},
        {opDatabaseWrite, opTransLock, 0},
        {opDatabaseWrite, opDatabaseWrite, VESKAR_TRANSLOCK},
        {opReadLock, opDatabaseWrite, VESKAR_TRANSLOCK},
        {opWriteLock, opDatabaseWrite, VESKAR_TRANSLOCK},
        {opDatabaseWrite, opDatabaseTrans, 0},
    };
    return Cases;
}

// A child process running Body with its own engine (the parent's open files
// are not used: their locks belong to the parent's open file descriptions).
// Parent and child exchange 32-bit values; the child's exit code is Body's
// result.
class TChildProcess {
public:
    using TBody = std::function<int(TChildProcess& Channel)>;

    explicit TChildProcess(const TBody& Body) {
        int Ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Ends) != 0) return;
        FPid = fork();
        if (FPid == 0) {
            close(Ends[0]);
            FChannel = Ends[1];
            int Result = 100;
            try {
                TEngineHolder Holder;
                LowerLockRetries(*Holder);
                Holder->Initialize("veskar.lck");
                Randomize();
                Result = Body(*this);
            } catch (...) {
                Result = 101;
            }
            _exit(Result);
        }
        close(Ends[1]);
        FChannel = Ends[0];
    }
    ~TChildProcess() {
        Wait();
        if (FChannel >= 0) close(FChannel);
    }
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    bool Started() const { return FPid > 0; }
    // -1 when the other side is gone.
    int32_t Receive() {
        int32_t Value = -1;
        size_t Done = 0;
        auto* P = reinterpret_cast<uint8_t*>(&Value);
        while (Done < sizeof Value) {
            const ssize_t N = read(FChannel, P + Done, sizeof Value - Done);
            if (N <= 0) return -1;
            Done += size_t(N);
        }
        return Value;
    }
    void Send(int32_t Value) {
        const ssize_t N = write(FChannel, &Value, sizeof Value);
        (void)N;
    }
    // The child's exit code (-1 when it did not exit normally).
    int Wait() {
        if (FPid > 0) {
            int Status = 0;
            waitpid(FPid, &Status, 0);
            FPid = -1;
            FExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
        }
        return FExitCode;
    }

private:
    pid_t FPid = -1;
    int FChannel = -1;
    int FExitCode = -1;
};

}  // namespace veskar::lockfiletest
