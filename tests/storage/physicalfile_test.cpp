// Disk files: one operating-system handle per file object, one position for
// all handles, truncation, and locks, share modes and renames against a second
// object of this process and against a forked process.

#include "storage/physicalfile.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/testing/childprocess.h"
#include "tests/testing/diskfiles.h"
#include "tests/testing/tempdirectory.h"

namespace veskar {
namespace {

constexpr int32_t InUse = -int32_t(VESKAR_OSEACCES);

// ---------------------------------------------------------------------------
// A forked process with an engine of its own, opening files through its own
// registry on command. Forked before the test opens anything, so that it
// inherits no descriptor.

enum TPeerOp : int32_t { poOpen, poClose, poLock, poUnlock, poRename, poDelete, poExit };

struct TPeerCommand {
    int32_t Op = poExit;
    int32_t Exclusive = 0;
    int64_t Offset = 0;
    int64_t Length = 0;
    char Path[512] = {};
    char Path2[512] = {};
};

class TForkedPeer {
public:
    ~TForkedPeer() {
        if (FChild.Started()) {
            TPeerCommand Exit;
            Call(Exit);
        }
    }

    bool Running() const { return FChild.Started(); }

    int64_t Open(const std::string& Path, bool Exclusive) {
        TPeerCommand C;
        C.Op = poOpen;
        C.Exclusive = Exclusive;
        std::strncpy(C.Path, Path.c_str(), sizeof(C.Path) - 1);
        return Call(C);
    }
    int64_t Close() {
        TPeerCommand C;
        C.Op = poClose;
        return Call(C);
    }
    bool Lock(int64_t Offset, int64_t Length) { return Range(poLock, Offset, Length); }
    bool Unlock(int64_t Offset, int64_t Length) { return Range(poUnlock, Offset, Length); }
    int64_t Rename(const std::string& From, const std::string& To) {
        TPeerCommand C;
        C.Op = poRename;
        std::strncpy(C.Path, From.c_str(), sizeof(C.Path) - 1);
        std::strncpy(C.Path2, To.c_str(), sizeof(C.Path2) - 1);
        return Call(C);
    }
    int64_t Delete(const std::string& Path) {
        TPeerCommand C;
        C.Op = poDelete;
        std::strncpy(C.Path, Path.c_str(), sizeof(C.Path) - 1);
        return Call(C);
    }

private:
    bool Range(int32_t Op, int64_t Offset, int64_t Length) {
        TPeerCommand C;
        C.Op = Op;
        C.Offset = Offset;
        C.Length = Length;
        return Call(C) == 1;
    }
    int64_t Call(const TPeerCommand& C) {
        int64_t Reply = INT64_MIN;
        if (!FChild.SendValue(C) || !FChild.ReceiveValue(Reply)) return INT64_MIN;
        return Reply;
    }

    static int Serve(testkit::TChildProcess& Parent) {
        TEngineHolder Engine;
        TBaseFile* File = nullptr;
        int32_t Handle = 0;
        TPeerCommand C;
        while (Parent.ReceiveValue(C)) {
            int64_t Reply = 0;
            switch (C.Op) {
                case poOpen: {
                    TFileOpenFlags Flags;
                    Flags.Exclusive = C.Exclusive != 0;
                    Reply = Engine->OpenFile(C.Path, false, File, Flags);
                    Handle = Reply > 0 ? int32_t(Reply) : 0;
                    break;
                }
                case poClose:
                    Reply = Engine->CloseFile(File, false, Handle);
                    File = nullptr;
                    break;
                case poLock:
                    Reply = File && File->Lock(C.Offset, C.Length);
                    break;
                case poUnlock:
                    Reply = File && File->Unlock(C.Offset, C.Length);
                    break;
                case poRename:
                    Reply = Engine->RenameFile(C.Path, false, C.Path2);
                    break;
                case poDelete:
                    Reply = Engine->DeleteFile(C.Path, false);
                    break;
                default:
                    break;
            }
            if (!Parent.SendValue(Reply)) break;
            if (C.Op == poExit) break;
        }
        if (File) Engine->CloseFile(File, false, Handle);
        return 0;
    }

    testkit::TChildProcess FChild{Serve};
};

// ---------------------------------------------------------------------------

class PhysicalFileTest : public ::testing::Test {
protected:
    std::string Path(const std::string& Name) const { return FDir.File(Name); }
    void MakeDiskFile(const std::string& Name, const std::string& Content) {
        testkit::WriteFileText(Path(Name), Content);
    }
    std::string DiskContent(const std::string& Name) const { return testkit::ReadFileText(Path(Name)); }
    int32_t Open(const std::string& Name, TBaseFile*& File, bool Exclusive = false) {
        TFileOpenFlags Flags;
        Flags.Exclusive = Exclusive;
        return FEngine->OpenFile(Name, false, File, Flags);
    }

    TEngineHolder FEngine;
    testkit::TTempDirectory FDir{"veskar-physical"};
};

TEST_F(PhysicalFileTest, AllHandlesShareOnePosition) {
    TPhysicalFile File(FEngine.get());
    File.SetFileName(Path("p.dat"));
    const int32_t A = File.CreateNew();
    ASSERT_EQ(A, 1);
    const int32_t B = File.Open();
    ASSERT_EQ(B, 2);
    EXPECT_EQ(File.Write(A, "0123456789", 10), 10);
    EXPECT_EQ(File.FileSize(), 10);
    EXPECT_EQ(File.Seek(B, SeekFromCurrent, 0), 10);
    EXPECT_EQ(File.Seek(B, SeekFromEnd, -4), 6);
    char Buffer[8] = {};
    EXPECT_EQ(File.Read(A, Buffer, 8), 4);
    EXPECT_EQ(std::string(Buffer, 4), "6789");
    EXPECT_EQ(File.Read(A, Buffer, 8), 0);  // at the end
    // A zero-byte write cuts the file at the position.
    EXPECT_EQ(File.Seek(A, SeekFromBeginning, 3), 3);
    EXPECT_EQ(File.Write(B, nullptr, 0), 0);
    EXPECT_EQ(File.FileSize(), 3);
    EXPECT_TRUE(File.Flush(A));
    // A seek before the start fails with a code and keeps the position.
    EXPECT_LT(File.Seek(A, SeekFromBeginning, -1), 0);
    EXPECT_EQ(File.Seek(A, SeekFromCurrent, 0), 3);
    EXPECT_EQ(File.Close(A), 0);
    EXPECT_NE(File.PhysicalHandle(), InvalidDiskFileHandle);
    EXPECT_EQ(File.Close(B), 0);
    EXPECT_EQ(File.PhysicalHandle(), InvalidDiskFileHandle);
    EXPECT_EQ(DiskContent("p.dat"), "012");
}

TEST_F(PhysicalFileTest, ProcessLockHeldByOneIsRefusedToTheOtherUntilUnlocked) {
    TForkedPeer Peer;
    ASSERT_TRUE(Peer.Running());
    MakeDiskFile("l.dat", "data");
    TBaseFile* File = nullptr;
    ASSERT_EQ(Open(Path("l.dat"), File), 1);
    ASSERT_EQ(Peer.Open(Path("l.dat"), false), 1);

    // This process locks: the other is refused until the unlock.
    ASSERT_TRUE(File->Lock(1000, 10));
    EXPECT_FALSE(Peer.Lock(1005, 1));
    EXPECT_FALSE(Peer.Lock(990, 11));
    EXPECT_TRUE(Peer.Lock(1010, 1));
    EXPECT_TRUE(File->Unlock(1000, 10));
    EXPECT_TRUE(Peer.Lock(1005, 1));
    // The other process locks: refused here until it unlocks.
    EXPECT_FALSE(File->Lock(1000, 10));
    EXPECT_TRUE(Peer.Unlock(1005, 1));
    EXPECT_TRUE(File->Lock(1000, 10));
    // The highest offsets work.
    EXPECT_TRUE(Peer.Lock(INT64_MAX - 10, 11));
    EXPECT_FALSE(File->Lock(INT64_MAX - 1, 1));
    EXPECT_TRUE(Peer.Unlock(INT64_MAX - 10, 11));
    EXPECT_TRUE(File->Lock(INT64_MAX - 1, 1));
    EXPECT_EQ(Peer.Close(), 0);
    EXPECT_EQ(FEngine->CloseFile(File, false, 1), 0);
}

TEST_F(PhysicalFileTest, TwoHandlesOfOneProcessExcludeEachOther) {
    MakeDiskFile("h.dat", "data");
    TBaseFile *A = nullptr, *B = nullptr;
    ASSERT_EQ(Open(Path("h.dat"), A), 1);
    ASSERT_EQ(Open(Path("h.dat"), B), 2);
    ASSERT_EQ(A, B);
    ASSERT_TRUE(A->Lock(50, 10));
    EXPECT_FALSE(B->Lock(59, 1));  // the lock belongs to the file, not the handle
    EXPECT_FALSE(A->Lock(50, 10));  // nor twice through the same handle
    // An unlock must match the held range exactly.
    EXPECT_FALSE(B->Unlock(50, 5));
    EXPECT_TRUE(B->Unlock(50, 10));
    EXPECT_TRUE(B->Lock(59, 1));
    // Another object of the same disk file (another spelling of its path) is
    // refused as well.
    TBaseFile* Other = nullptr;
    const std::string OtherName = FDir.Path() + "/./h.dat";
    ASSERT_EQ(Open(OtherName, Other), 1);
    ASSERT_NE(Other, A);
    EXPECT_FALSE(Other->Lock(55, 10));
    EXPECT_TRUE(Other->Lock(60, 10));
    EXPECT_FALSE(A->Lock(65, 1));
    EXPECT_EQ(FEngine->CloseFile(Other, false, 1), 0);
    EXPECT_TRUE(A->Lock(65, 1));  // its locks went with its last handle
    EXPECT_EQ(FEngine->CloseFile(A, false, 1), 0);
    EXPECT_EQ(FEngine->CloseFile(B, false, 2), 0);
}

TEST_F(PhysicalFileTest, ForkClosingAnUnrelatedHandleKeepsTheLocks) {
    TForkedPeer Peer;
    ASSERT_TRUE(Peer.Running());
    MakeDiskFile("k.dat", "data");
    TBaseFile* File = nullptr;
    ASSERT_EQ(Open(Path("k.dat"), File), 1);
    ASSERT_EQ(Open(Path("k.dat"), File), 2);
    ASSERT_TRUE(File->Lock(7, 3));
    ASSERT_EQ(Peer.Open(Path("k.dat"), false), 1);
    EXPECT_FALSE(Peer.Lock(8, 1));
    // Another handle of the same object closes.
    EXPECT_EQ(FEngine->CloseFile(File, false, 2), 0);
    EXPECT_FALSE(Peer.Lock(8, 1));
    // Another object of the same disk file opens and closes.
    TBaseFile* Other = nullptr;
    ASSERT_EQ(Open(FDir.Path() + "/./k.dat", Other), 1);
    EXPECT_EQ(FEngine->CloseFile(Other, false, 1), 0);
    EXPECT_FALSE(Peer.Lock(8, 1));
    // A copy of the file is read through a descriptor of its own.
    EXPECT_EQ(DiskContent("k.dat"), "data");
    EXPECT_FALSE(Peer.Lock(8, 1));
    // The last handle goes: the lock goes with it.
    EXPECT_EQ(FEngine->CloseFile(File, false, 1), 0);
    EXPECT_TRUE(Peer.Lock(8, 1));
    EXPECT_EQ(Peer.Close(), 0);
}

TEST_F(PhysicalFileTest, ForkShareModesDeleteAndRename) {
    TForkedPeer Peer;
    ASSERT_TRUE(Peer.Running());
    MakeDiskFile("s.dat", "shared");
    MakeDiskFile("other.dat", "other");
    // The other process holds the file exclusively.
    ASSERT_EQ(Peer.Open(Path("s.dat"), true), 1);
    TBaseFile* File = nullptr;
    EXPECT_EQ(Open(Path("s.dat"), File), InUse);
    EXPECT_EQ(FEngine->PhysicalFileList().size(), 0u);
    EXPECT_EQ(FEngine->CreateFile(Path("s.dat"), false, File), InUse);
    EXPECT_EQ(DiskContent("s.dat"), "shared");  // not emptied by the refused create
    EXPECT_EQ(FEngine->DeleteFile(Path("s.dat"), false), InUse);
    EXPECT_EQ(FEngine->RenameFile(Path("s.dat"), false, Path("t.dat")), InUse);
    EXPECT_EQ(Peer.Close(), 0);
    // Shared opens in both processes; exclusive refused on either side.
    ASSERT_EQ(Peer.Open(Path("s.dat"), false), 1);
    ASSERT_EQ(Open(Path("s.dat"), File), 1);
    EXPECT_EQ(FEngine->CloseFile(File, false, 1), 0);
    EXPECT_EQ(Open(Path("s.dat"), File, true), InUse);
    EXPECT_EQ(Peer.Close(), 0);
    ASSERT_EQ(Open(Path("s.dat"), File, true), 1);
    EXPECT_EQ(Peer.Open(Path("s.dat"), false), InUse);
    EXPECT_EQ(Peer.Rename(Path("s.dat"), Path("t.dat")), InUse);
    EXPECT_EQ(Peer.Delete(Path("s.dat")), InUse);
    EXPECT_EQ(FEngine->CloseFile(File, false, 1), 0);
    // Rename onto an existing file: refused, the target intact.
    EXPECT_EQ(Peer.Rename(Path("s.dat"), Path("other.dat")), InUse);
    EXPECT_EQ(FEngine->RenameFile(Path("s.dat"), false, Path("OTHER.DAT")), InUse);
    EXPECT_EQ(DiskContent("other.dat"), "other");
    EXPECT_EQ(DiskContent("s.dat"), "shared");
    EXPECT_EQ(Peer.Rename(Path("s.dat"), Path("t.dat")), 0);
    EXPECT_EQ(DiskContent("t.dat"), "shared");
    EXPECT_EQ(Peer.Delete(Path("T.DAT")), 0);
    EXPECT_FALSE(std::filesystem::exists(Path("t.dat")));
}

TEST_F(PhysicalFileTest, ReadOnlyHandleRefusesWrites) {
    MakeDiskFile("r.dat", "abc");
    TBaseFile* File = nullptr;
    TFileOpenFlags Flags;
    Flags.ReadOnly = true;
    ASSERT_EQ(FEngine->OpenFile(Path("r.dat"), false, File, Flags), 1);
    EXPECT_TRUE(Flags.ReadOnly);
    EXPECT_FALSE(Flags.MarkedReadOnly);
    EXPECT_LT(File->Write(1, "x", 1), 0);
    EXPECT_LT(File->Write(1, nullptr, 0), 0);  // nor truncates
    // A further open reports the shared handle's actual access.
    TFileOpenFlags Writable;
    ASSERT_EQ(FEngine->OpenFile(Path("r.dat"), false, File, Writable), 2);
    EXPECT_TRUE(Writable.ReadOnly);
    EXPECT_EQ(FEngine->CloseFile(File, false, 1), 0);
    EXPECT_EQ(FEngine->CloseFile(File, false, 2), 0);
    EXPECT_EQ(DiskContent("r.dat"), "abc");
}

}  // namespace
}  // namespace veskar
