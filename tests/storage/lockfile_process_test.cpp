// The database lock file between processes: creation races, the exclusion
// of the table locks and database-wide locks, and a lock file replaced while
// another process uses it. Every other process is a real child (fork) with
// an engine of its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/engine.h"
#include "foundation/errorcodes.h"
#include "foundation/osservices.h"
#include "storage/datadirectorylocks.h"
#include "tests/storage/lockfile_testing.h"

namespace veskar {
namespace {

using namespace lockfiletest;

class LockFileProcess : public LockFileFixture {};

// Eight processes open a new database at the same moment and each registers
// a table of its own: one lock file results, and every process got the IDs
// that the file holds.
TEST_F(LockFileProcess, EightProcessesOpeningAFreshDirectoryAgree) {
    constexpr int Processes = 8;
    for (int Round = 0; Round < 4; ++Round) {
        SCOPED_TRACE("round " + std::to_string(Round));
        TTempDirectory Directory{"veskar-lockfile"};
        Directory.Touch("alpha.dat");
        Directory.Touch("beta.dat");
        const std::string Path = Directory.Dir();
        int Gate[2];
        ASSERT_EQ(pipe(Gate), 0);
        std::vector<std::unique_ptr<TChildProcess>> Children;
        for (int I = 0; I < Processes; ++I) {
            auto Body = [&, I](TChildProcess& Parent) {
                close(Gate[1]);
                char Byte;
                if (read(Gate[0], &Byte, 1) != 0) return 2;  // wait for the gate to open
                TSession Session(Path);
                Session.Locks->Open();
                if (Session.Locks->ReadOnly()) return 3;
                const int32_t Own = Session.Locks->AddDataTable("t" + std::to_string(I))->TableID();
                Parent.Send(Session.Locks->FindDataTable("alpha") + 1);
                Parent.Send(Session.Locks->FindDataTable("BETA") + 1);
                Parent.Send(Own);
                return 0;
            };
            Children.push_back(std::make_unique<TChildProcess>(WithOwnEngine(Body)));
            ASSERT_TRUE(Children.back()->Started());
        }
        close(Gate[0]);
        close(Gate[1]);  // all children start at once

        std::vector<int32_t> Own(Processes);
        for (int I = 0; I < Processes; ++I) {
            EXPECT_EQ(Children[size_t(I)]->Receive(), 1);
            EXPECT_EQ(Children[size_t(I)]->Receive(), 2);
            Own[size_t(I)] = Children[size_t(I)]->Receive();
            EXPECT_EQ(Children[size_t(I)]->Wait(), 0);
        }
        // One lock file beside the two tables, and nothing else.
        std::vector<std::string> Entries;
        for (const auto& Entry : std::filesystem::directory_iterator(Path))
            Entries.push_back(Entry.path().filename().string());
        std::sort(Entries.begin(), Entries.end());
        EXPECT_EQ(Entries, (std::vector<std::string>{"alpha.dat", "beta.dat", "veskar.lck"}));

        const std::vector<std::string> Names = ImageNames(ReadFileBytes(Path + "veskar.lck"));
        ASSERT_EQ(Names.size(), size_t(2 + Processes));
        EXPECT_EQ(Names[0], "alpha");
        EXPECT_EQ(Names[1], "beta");
        for (int I = 0; I < Processes; ++I) {
            ASSERT_GE(Own[size_t(I)], 3);
            ASSERT_LE(Own[size_t(I)], 2 + Processes);
            EXPECT_EQ(Names[size_t(Own[size_t(I)] - 1)], "t" + std::to_string(I));
        }
    }
}

// The first lock is held by a child; this process tries the second.
TEST_F(LockFileProcess, ExclusionMatrixAcrossProcesses) {
    FDirectory.Touch("a.dat");
    const std::string Path = Dir();
    for (const TExclusionCase& Case : ExclusionMatrix()) {
        SCOPED_TRACE(std::string(LockOpName(Case.First)) + " then " + LockOpName(Case.Second));
        TChildProcess Child(WithOwnEngine([&](TChildProcess& Parent) {
            TSession Session(Path);
            Session.Locks->Open();
            TDataTableLocks& Table = *Session.Locks->AddDataTable("a");
            Parent.Send(TakeLock(*Session.Locks, Table, Case.First));
            Parent.Receive();  // hold until told
            Parent.Send(ReleaseLock(*Session.Locks, Table, Case.First));
            Parent.Receive();
            return 0;
        }));
        ASSERT_TRUE(Child.Started());
        TSession Session(Path);
        Session.Locks->Open();
        TDataTableLocks& Table = *Session.Locks->AddDataTable("a");
        ASSERT_EQ(Child.Receive(), 0);
        EXPECT_EQ(TakeLock(*Session.Locks, Table, Case.Second), Case.Expected);
        if (Case.Expected == 0) {
            EXPECT_EQ(ReleaseLock(*Session.Locks, Table, Case.Second), 0);
        }
        Child.Send(1);
        EXPECT_EQ(Child.Receive(), 0);
        // Released in the child: the second lock is possible now.
        EXPECT_EQ(TakeLock(*Session.Locks, Table, Case.Second), 0);
        EXPECT_EQ(ReleaseLock(*Session.Locks, Table, Case.Second), 0);
        Child.Send(1);
        EXPECT_EQ(Child.Wait(), 0);
    }
}

TEST_F(LockFileProcess, FailedWriteLockLeavesNothingHeldForOtherProcesses) {
    FDirectory.Touch("a.dat");
    const std::string Path = Dir();
    TSession Session(Path);
    Session.Locks->Open();
    TDataTableLocks& Table = *Session.Locks->AddDataTable("a");
    ASSERT_TRUE(Table.ReadLock());
    TChildProcess Child(WithOwnEngine([&](TChildProcess& Parent) {
        TSession Own(Path);
        Own.Locks->Open();
        TDataTableLocks& T = *Own.Locks->AddDataTable("a");
        Parent.Send(ErrorOf([&] { T.WriteLock(true); }));
        Parent.Send(T.LockStates().Empty() ? 1 : 0);
        Parent.Receive();  // stay alive while the parent checks
        return 0;
    }));
    EXPECT_EQ(Child.Receive(), VESKAR_WRITELOCK);
    EXPECT_EQ(Child.Receive(), 1);
    // The living child holds neither the transaction byte nor the range.
    Table.ReadUnlock();
    EXPECT_TRUE(Table.TransLock());
    EXPECT_FALSE(Table.WriteLock(true));
    Child.Send(1);
    EXPECT_EQ(Child.Wait(), 0);
}

TEST_F(LockFileProcess, WriterWaitsUntilTheReaderLetsGo) {
    const std::string Path = Dir();
    TChildProcess Child(WithOwnEngine([&](TChildProcess& Parent) {
        TSession Session(Path);
        Session.Locks->Open();
        TDataTableLocks& Table = *Session.Locks->AddDataTable("a");
        Table.ReadLock();
        Parent.Send(0);
        SleepMilliseconds(50);
        Table.ReadUnlock();
        Parent.Receive();
        return 0;
    }));
    TSession Session(Path);
    Session.Locks->Open();
    TDataTableLocks& Table = *Session.Locks->AddDataTable("a");
    ASSERT_EQ(Child.Receive(), 0);
    // Enough retries to outlast the reader by far.
    FEngine->SetWriteLockRetries(20000);
    FEngine->SetWriteLockWaitTime(1);
    EXPECT_TRUE(Table.WriteLock(true));
    Table.WriteUnlock(true);
    Child.Send(1);
    EXPECT_EQ(Child.Wait(), 0);
}

// A process whose lock file was removed and created anew by another process
// refuses to lock instead of locking on the old file unseen by the other.
TEST_F(LockFileProcess, ReplacedLockFileIsDetectedAcrossProcesses) {
    const std::string Path = Dir();
    TSession Session(Path);
    Session.Locks->Open();
    TDataTableLocks& Table = *Session.Locks->AddDataTable("a");
    ASSERT_EQ(unlink(LockName().c_str()), 0);
    TChildProcess Child(WithOwnEngine([&](TChildProcess& Parent) {
        TSession Own(Path);
        Own.Locks->Open();
        TDataTableLocks& T = *Own.Locks->AddDataTable("a");
        Parent.Send(Own.Locks->ReadOnly() ? -2 : T.TableID());
        Parent.Send(TakeLock(*Own.Locks, T, opWriteLock));
        Parent.Receive();
        return 0;
    }));
    EXPECT_EQ(Child.Receive(), 1);
    EXPECT_EQ(Child.Receive(), 0);
    EXPECT_EQ(ErrorOf([&] { Table.WriteLock(true); }), VESKAR_LOCKWRITELOCK);
    EXPECT_EQ(ErrorOf([&] { Table.ReadLock(); }), VESKAR_LOCKREADLOCK);
    Child.Send(1);
    EXPECT_EQ(Child.Wait(), 0);
}

TEST_F(LockFileProcess, ReadOnlyLockFileLocksNothingInAnyProcess) {
    WriteFileBytes(LockName(), LockFileImage(1, {"a"}));
    ASSERT_EQ(chmod(LockName().c_str(), 0444), 0);
    const std::string Path = Dir();
    TSession Session(Path);
    Session.Locks->Open();
    ASSERT_TRUE(Session.Locks->ReadOnly());
    ASSERT_TRUE(Session.Locks->AddDataTable("a")->WriteLock(true));
    TChildProcess Child(WithOwnEngine([&](TChildProcess& Parent) {
        TSession Own(Path);
        Own.Locks->Open();
        Parent.Send(Own.Locks->ReadOnly() ? 1 : 0);
        Parent.Send(TakeLock(*Own.Locks, *Own.Locks->AddDataTable("a"), opWriteLock));
        return 0;
    }));
    EXPECT_EQ(Child.Receive(), 1);
    EXPECT_EQ(Child.Receive(), 0);
    EXPECT_EQ(Child.Wait(), 0);
}

}  // namespace
}  // namespace veskar
