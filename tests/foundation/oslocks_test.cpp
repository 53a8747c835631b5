// Byte-range locks and share modes of disk files, each case table run twice:
// against a second descriptor in this process and against a forked child.

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/oserrors.h"
#include "foundation/osfiles.h"
#include "tests/testing/childprocess.h"
#include "tests/testing/tempdirectory.h"

namespace veskar {
namespace {

// ---------------------------------------------------------------------------
// One side of a test: a descriptor of the file, in this or another process.

enum TOp : int32_t {
    opOpen,            // Path, ReadOnly, Exclusive
    opCreate,          // Path
    opClose,
    opLock,            // Offset, Length
    opUnlock,          // Offset, Length
    opOpenCloseExtra,  // Path: another descriptor of the file, opened and closed
    opDelete,          // Path
    opRename,          // Path -> Path2
    opExit
};

struct TCommand {
    int32_t Op = opExit;
    int32_t ReadOnly = 0;
    int32_t Exclusive = 0;
    int64_t Offset = 0;
    int64_t Length = 0;
    char Path[512] = {};
    char Path2[512] = {};
};

struct TReply {
    int32_t Ok = 0;
    int32_t Code = 0;  // engine code of the failure
};

// Runs commands on one descriptor of its own.
class TExecutor {
public:
    ~TExecutor() {
        if (FHandle >= 0) CloseDiskFile(FHandle);
    }

    TReply Execute(const TCommand& C) {
        bool Ok = false;
        switch (C.Op) {
            case opOpen:
                FHandle = OpenDiskFile(C.Path, C.ReadOnly != 0, C.Exclusive != 0);
                Ok = FHandle >= 0;
                break;
            case opCreate:
                FHandle = CreateDiskFile(C.Path);
                Ok = FHandle >= 0;
                break;
            case opClose:
                Ok = CloseDiskFile(FHandle);
                FHandle = -1;
                break;
            case opLock:
                Ok = LockFileRegion(FHandle, C.Offset, C.Length);
                break;
            case opUnlock:
                Ok = UnlockFileRegion(FHandle, C.Offset, C.Length);
                break;
            case opOpenCloseExtra: {
                const TDiskFileHandle Extra = OpenDiskFile(C.Path, false, false);
                Ok = Extra >= 0 && CloseDiskFile(Extra);
                break;
            }
            case opDelete:
                Ok = DeleteDiskFile(C.Path);
                break;
            case opRename:
                Ok = RenameDiskFile(C.Path, C.Path2);
                break;
            default:
                break;
        }
        TReply R;
        R.Ok = Ok ? 1 : 0;
        R.Code = Ok ? 0 : OsErrorToEngineError(GetLastOsError());
        return R;
    }

private:
    TDiskFileHandle FHandle = -1;
};

class TActor {
public:
    virtual ~TActor() = default;
    virtual TReply Run(const TCommand& C) = 0;
};

class TLocalActor : public TActor {
public:
    TReply Run(const TCommand& C) override { return FExecutor.Execute(C); }

private:
    TExecutor FExecutor;
};

// A forked child that runs the commands it is sent. It must be created while
// this process has no disk file open through the layer, so that it starts
// with nothing of the parent's.
class TForkActor : public TActor {
public:
    ~TForkActor() override {
        TCommand C;
        C.Op = opExit;
        FChild.SendValue(C);
    }

    bool Alive() const { return FChild.Started(); }

    TReply Run(const TCommand& C) override {
        TReply R;
        if (!FChild.SendValue(C) || !FChild.ReceiveValue(R)) R.Ok = -1;  // no answer from the child
        return R;
    }

private:
    static int RunChild(testkit::TChildProcess& Parent) {
        TExecutor Executor;
        TCommand C;
        while (Parent.ReceiveValue(C) && C.Op != opExit) {
            if (!Parent.SendValue(Executor.Execute(C))) break;
        }
        return 0;
    }

    testkit::TChildProcess FChild{RunChild};
};

// ---------------------------------------------------------------------------

class TempDirFixture : public ::testing::Test {
protected:
    std::string Path(const std::string& Name) const { return FDir.File(Name); }

    testkit::TTempDirectory FDir{"veskar-locks"};
};

enum TSide { A, B };

TCommand MakeCommand(TOp Op, const std::string& Path = std::string(), int64_t Offset = 0,
                     int64_t Length = 0) {
    TCommand C;
    C.Op = Op;
    C.Offset = Offset;
    C.Length = Length;
    std::strncpy(C.Path, Path.c_str(), sizeof(C.Path) - 1);
    return C;
}

// ---------------------------------------------------------------------------
// Byte-range locks

struct TLockStep {
    TSide Side;
    TOp Op;  // opLock, opUnlock or opOpenCloseExtra
    int64_t Offset;
    int64_t Length;
    bool Expected;
};

struct TLockCase {
    const char* Name;
    std::vector<TLockStep> Steps;
};

constexpr int64_t kTop32 = 0xFFFFFFFFll;
constexpr int64_t kTop64 = 0x7FFFFFFFFFFFFFFFll;

const std::vector<TLockCase>& LockCases() {
    static const std::vector<TLockCase> Cases = {
        {"overlapping range refused",
         {{A, opLock, 100, 10, true},
          {B, opLock, 105, 10, false},
          {B, opLock, 95, 6, false},
          {B, opLock, 109, 1, false},
          {B, opLock, 90, 10, true},
          {B, opLock, 110, 1, true},
          {A, opLock, 99, 1, false}}},
        {"re-lock through the same descriptor refused",
         {{A, opLock, 200, 1, true},
          {A, opLock, 200, 1, false},
          {A, opLock, 195, 10, false},
          {B, opLock, 200, 1, false},
          {B, opLock, 201, 1, true},
          {B, opLock, 201, 1, false}}},
        {"unlock must match a held range exactly",
         {{A, opLock, 300, 10, true},
          {A, opUnlock, 300, 5, false},
          {A, opUnlock, 300, 11, false},
          {A, opUnlock, 301, 9, false},
          {B, opUnlock, 300, 10, false},
          {B, opLock, 305, 1, false},
          {A, opUnlock, 300, 10, true},
          {A, opUnlock, 300, 10, false}}},
        {"exact unlock then relock",
         {{A, opLock, 400, 4, true},
          {A, opUnlock, 400, 4, true},
          {A, opLock, 400, 4, true},
          {A, opUnlock, 400, 4, true},
          {B, opLock, 400, 4, true},
          {A, opLock, 402, 1, false},
          {B, opUnlock, 400, 4, true},
          {A, opLock, 402, 1, true}}},
        {"closing an unrelated descriptor keeps the lock",
         {{A, opLock, 500, 5, true},
          {A, opOpenCloseExtra, 0, 0, true},
          {B, opLock, 500, 5, false},
          {B, opOpenCloseExtra, 0, 0, true},
          {B, opLock, 504, 1, false},
          {B, opLock, 600, 1, true},
          {A, opOpenCloseExtra, 0, 0, true},
          {B, opOpenCloseExtra, 0, 0, true},
          {A, opLock, 600, 1, false},
          {A, opLock, 500, 5, false}}},
        {"offsets near 0xFFFFFFFF",
         {{A, opLock, kTop32 - 0xFFFF, 0xFFFF, true},  // just below the top byte
          {B, opLock, kTop32 - 1, 1, false},
          {B, opLock, kTop32, 1, true},
          {B, opLock, kTop32 - 0x10000, 2, false},
          {A, opLock, kTop32 - 0x10000 - 10, 10, true},
          {B, opLock, kTop32 + 1, 0x100000000ll, true},  // beyond 32 bits
          {A, opLock, 0x1FFFFFFFFll, 1, false},
          {A, opUnlock, kTop32 - 0xFFFF, 0xFFFF, true},
          {B, opLock, kTop32 - 0x10000, 2, true}}},
        {"offsets near 0x7FFFFFFFFFFF0000",
         {{A, opLock, 0x7FFFFFFFFFFF0000ll, 0xFFFF, true},
          {B, opLock, 0x7FFFFFFFFFFFFFFEll, 1, false},
          {B, opLock, 0x7FFFFFFFFFFF0000ll, 1, false},
          {B, opLock, kTop64, 1, true},
          {A, opLock, kTop64, 1, false},
          {B, opLock, 0x7FFFFFFFFFFEF000ll - 4096, 4096, true},
          {A, opLock, 0x7FFFFFFFFFFEF000ll - 1, 1, false},
          {A, opLock, 0x7FFFFFFFC46535FFll - 1024, 1024, true},  // semaphores
          {B, opLock, 0x7FFFFFFFC46535FFll - 1, 1, false},
          {A, opUnlock, 0x7FFFFFFFFFFF0000ll, 0xFFFF, true},
          {B, opLock, 0x7FFFFFFFFFFFFFFEll, 1, true}}},
        {"invalid ranges refused",
         {{A, opLock, -1, 1, false},
          {A, opLock, 10, 0, false},
          {A, opLock, 10, -5, false},
          {A, opLock, kTop64, 2, false},
          {A, opLock, 10, 1, true},
          {B, opLock, 10, 1, false}}},
    };
    return Cases;
}

void RunLockCases(const std::string& Dir, TActor& Other) {
    TLocalActor Self;
    int Number = 0;
    for (const TLockCase& Case : LockCases()) {
        SCOPED_TRACE(Case.Name);
        const std::string File = Dir + "/locks" + std::to_string(Number++) + ".dat";
        ASSERT_EQ(Self.Run(MakeCommand(opCreate, File)).Ok, 1);
        ASSERT_EQ(Self.Run(MakeCommand(opClose)).Ok, 1);
        ASSERT_EQ(Self.Run(MakeCommand(opOpen, File)).Ok, 1);
        ASSERT_EQ(Other.Run(MakeCommand(opOpen, File)).Ok, 1);
        int StepNumber = 0;
        for (const TLockStep& Step : Case.Steps) {
            SCOPED_TRACE("step " + std::to_string(StepNumber++));
            TActor& Actor = Step.Side == A ? static_cast<TActor&>(Self) : Other;
            const TReply R = Actor.Run(MakeCommand(Step.Op, File, Step.Offset, Step.Length));
            EXPECT_EQ(R.Ok, Step.Expected ? 1 : 0);
        }
        EXPECT_EQ(Self.Run(MakeCommand(opClose)).Ok, 1);
        EXPECT_EQ(Other.Run(MakeCommand(opClose)).Ok, 1);
    }
}

using OsLocksTest = TempDirFixture;

TEST_F(OsLocksTest, CaseTableTwoDescriptorsOneProcess) {
    TLocalActor Other;
    RunLockCases(FDir.Path(), Other);
}

TEST_F(OsLocksTest, CaseTableForkedChild) {
    TForkActor Other;
    ASSERT_TRUE(Other.Alive());
    RunLockCases(FDir.Path(), Other);
}

TEST_F(OsLocksTest, ClosingTheHolderReleasesItsLocksForkedChild) {
    TForkActor Other;
    ASSERT_TRUE(Other.Alive());
    TLocalActor Self;
    const std::string File = Path("release.dat");
    ASSERT_EQ(Self.Run(MakeCommand(opCreate, File)).Ok, 1);
    ASSERT_EQ(Other.Run(MakeCommand(opOpen, File)).Ok, 0);  // created exclusively
    ASSERT_EQ(Self.Run(MakeCommand(opClose)).Ok, 1);
    ASSERT_EQ(Self.Run(MakeCommand(opOpen, File)).Ok, 1);
    ASSERT_EQ(Other.Run(MakeCommand(opOpen, File)).Ok, 1);
    ASSERT_EQ(Other.Run(MakeCommand(opLock, File, kTop64 - 10, 5)).Ok, 1);
    EXPECT_EQ(Self.Run(MakeCommand(opLock, File, kTop64 - 8, 1)).Ok, 0);
    ASSERT_EQ(Other.Run(MakeCommand(opClose)).Ok, 1);
    EXPECT_EQ(Self.Run(MakeCommand(opLock, File, kTop64 - 8, 1)).Ok, 1);
}

// Threads taking one byte through a shared handle and through handles of
// their own: never two holders at once.
TEST_F(OsLocksTest, ThreadsExcludeEachOther) {
    const std::string File = Path("threads.dat");
    const TDiskFileHandle Shared = CreateDiskFile(File);
    ASSERT_GE(Shared, 0);
    ASSERT_TRUE(CloseDiskFile(Shared));
    const TDiskFileHandle Common = OpenDiskFile(File, false, false);
    ASSERT_GE(Common, 0);
    std::atomic<int> Holders{0};
    std::atomic<int> Overlaps{0};
    std::atomic<int> Taken{0};
    std::vector<std::thread> Threads;
    for (int T = 0; T < 4; ++T) {
        Threads.emplace_back([&, T] {
            const TDiskFileHandle Own = OpenDiskFile(File, false, false);
            const TDiskFileHandle H = T % 2 == 0 ? Common : Own;
            for (int I = 0; I < 2000; ++I) {
                if (!LockFileRegion(H, kTop64 - 100, 1)) continue;
                if (Holders.fetch_add(1) != 0) ++Overlaps;
                ++Taken;
                Holders.fetch_sub(1);
                UnlockFileRegion(H, kTop64 - 100, 1);
            }
            CloseDiskFile(Own);
        });
    }
    for (auto& T : Threads) T.join();
    EXPECT_EQ(Overlaps.load(), 0);
    EXPECT_GT(Taken.load(), 0);
    EXPECT_TRUE(LockFileRegion(Common, kTop64 - 100, 1));
    EXPECT_TRUE(CloseDiskFile(Common));
}

TEST(OsLocksSupportTest, OpenFileDescriptionLocksAvailable) {
    EXPECT_TRUE(OfdLocksSupported());
}

TEST_F(OsLocksTest, BadHandleIsRefused) {
    EXPECT_FALSE(LockFileRegion(-1, 0, 1));
    EXPECT_EQ(OsErrorToEngineError(GetLastOsError()), 11014);
    EXPECT_FALSE(UnlockFileRegion(123456, 0, 1));
    EXPECT_EQ(OsErrorToEngineError(GetLastOsError()), 11014);
}

// ---------------------------------------------------------------------------
// Share modes, delete and rename of open files

struct TShareStep {
    TSide Side;
    TOp Op;  // opOpen, opCreate, opClose, opDelete, opRename
    bool ReadOnly;
    bool Exclusive;
    bool Expected;
    uint16_t Code;  // expected engine code when refused
    bool OtherName = false;  // the rename goes to / the name is the second file
};

struct TShareCase {
    const char* Name;
    std::vector<TShareStep> Steps;
};

const std::vector<TShareCase>& ShareCases() {
    static const std::vector<TShareCase> Cases = {
        {"exclusive open against a shared one",
         {{A, opOpen, false, false, true, 0},
          {B, opOpen, false, true, false, 11013},
          {B, opOpen, true, false, true, 0}}},
        {"shared open against an exclusive one",
         {{A, opOpen, false, true, true, 0},
          {B, opOpen, false, false, false, 11013},
          {B, opOpen, true, false, false, 11013},
          {B, opOpen, false, true, false, 11013},
          {A, opClose, false, false, true, 0},
          {B, opOpen, false, true, true, 0}}},
        {"create against an open file",
         {{A, opOpen, true, false, true, 0},
          {B, opCreate, false, false, false, 11013},
          {A, opClose, false, false, true, 0},
          {B, opCreate, false, false, true, 0},
          {A, opOpen, true, false, false, 11013}}},
        {"delete and rename of an open file",
         {{A, opOpen, true, false, true, 0},
          {B, opDelete, false, false, false, 11013},
          {B, opRename, false, false, false, 11013},
          {A, opClose, false, false, true, 0},
          {B, opRename, false, false, true, 0},
          {A, opOpen, false, false, false, 11010},
          {A, opOpen, false, false, true, 0, true},
          {B, opDelete, false, false, false, 11013, true},
          {A, opClose, false, false, true, 0},
          {B, opDelete, false, false, true, 0, true}}},
        {"missing file",
         {{A, opDelete, false, false, true, 0},
          {B, opOpen, false, false, false, 11010},
          {B, opDelete, false, false, false, 11010},
          {B, opRename, false, false, false, 11010}}},
    };
    return Cases;
}

void RunShareCases(const std::string& Dir, TActor& Other) {
    TLocalActor Self;
    int Number = 0;
    for (const TShareCase& Case : ShareCases()) {
        SCOPED_TRACE(Case.Name);
        const std::string File = Dir + "/share" + std::to_string(Number) + ".dat";
        const std::string Moved = Dir + "/moved" + std::to_string(Number) + ".dat";
        ++Number;
        ASSERT_EQ(Self.Run(MakeCommand(opCreate, File)).Ok, 1);
        ASSERT_EQ(Self.Run(MakeCommand(opClose)).Ok, 1);
        int StepNumber = 0;
        for (const TShareStep& Step : Case.Steps) {
            SCOPED_TRACE("step " + std::to_string(StepNumber++));
            TActor& Actor = Step.Side == A ? static_cast<TActor&>(Self) : Other;
            TCommand C = MakeCommand(Step.Op, Step.OtherName ? Moved : File);
            C.ReadOnly = Step.ReadOnly;
            C.Exclusive = Step.Exclusive;
            std::strncpy(C.Path2, Moved.c_str(), sizeof(C.Path2) - 1);
            const TReply R = Actor.Run(C);
            EXPECT_EQ(R.Ok, Step.Expected ? 1 : 0);
            if (!Step.Expected) {
                EXPECT_EQ(R.Code, Step.Code);
            }
        }
        Self.Run(MakeCommand(opClose));
        Other.Run(MakeCommand(opClose));
    }
}

using OsShareTest = TempDirFixture;

TEST_F(OsShareTest, CaseTableTwoDescriptorsOneProcess) {
    TLocalActor Other;
    RunShareCases(FDir.Path(), Other);
}

TEST_F(OsShareTest, CaseTableForkedChild) {
    TForkActor Other;
    ASSERT_TRUE(Other.Alive());
    RunShareCases(FDir.Path(), Other);
}

}  // namespace
}  // namespace veskar
