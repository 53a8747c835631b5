// Disk files within one process: names, attributes, reads and writes,
// delete, rename and listings.

#include "foundation/osfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/oserrors.h"
#include "platform/stringlist.h"
#include "tests/testing/diskfiles.h"
#include "tests/testing/tempdirectory.h"

namespace veskar {
namespace {

class OsFilesTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (TDiskFileHandle H : FOpen) CloseDiskFile(H);
    }

    std::string Path(const std::string& Name) const { return FDir.File(Name); }

    void WriteText(const std::string& Name, const std::string& Text) const {
        testkit::WriteFileText(Path(Name), Text);
    }
    std::string ReadText(const std::string& Name) const { return testkit::ReadFileText(Path(Name)); }
    TDiskFileHandle Track(TDiskFileHandle H) {
        if (H >= 0) FOpen.push_back(H);
        return H;
    }
    void Close(TDiskFileHandle H) {
        std::erase(FOpen, H);
        EXPECT_TRUE(CloseDiskFile(H));
    }
    static uint16_t LastCode() { return OsErrorToEngineError(GetLastOsError()); }

    testkit::TTempDirectory FDir{"veskar-files"};
    std::vector<TDiskFileHandle> FOpen;
};

// --- Names -----------------------------------------------------------------

TEST_F(OsFilesTest, UpperCaseNameOpensLowerCaseFile) {
    WriteText("customer.dat", "rows");
    const TDiskFileHandle H = Track(OpenDiskFile(Path("CUSTOMER.DAT"), true, false));
    ASSERT_GE(H, 0);
    char Buffer[8] = {};
    EXPECT_EQ(ReadDiskFile(H, Buffer, sizeof(Buffer)), 4);
    EXPECT_EQ(std::string(Buffer, 4), "rows");
    EXPECT_TRUE(DiskFileExists(Path("Customer.Dat")));
    EXPECT_EQ(ResolveDiskFileName(Path("CUSTOMER.DAT")), Path("customer.dat"));
}

TEST_F(OsFilesTest, ExactNameWinsAndAmbiguousNameIsNotGuessed) {
    WriteText("Orders.dat", "a");
    WriteText("ORDERS.dat", "b");
    EXPECT_EQ(ResolveDiskFileName(Path("Orders.dat")), Path("Orders.dat"));
    // Two files answer to orders.dat without regard to case: none is chosen.
    EXPECT_EQ(ResolveDiskFileName(Path("orders.dat")), Path("orders.dat"));
    EXPECT_LT(OpenDiskFile(Path("orders.dat"), true, false), 0);
    EXPECT_EQ(LastCode(), 11010);
}

TEST_F(OsFilesTest, BackslashesAreDelimiters) {
    std::filesystem::create_directory(Path("sub"));
    WriteText("sub/table.dat", "x");
    std::string Name = Path("sub") + "\\TABLE.DAT";
    EXPECT_EQ(ToOsPath("a\\b\\c"), "a/b/c");
    EXPECT_TRUE(DiskFileExists(Name));
    const TDiskFileHandle H = Track(OpenDiskFile(Name, false, true));
    EXPECT_GE(H, 0);
}

TEST_F(OsFilesTest, CreateUnderOtherCaseReusesTheExistingFile) {
    WriteText("items.dat", "old contents");
    const TDiskFileHandle H = Track(CreateDiskFile(Path("ITEMS.DAT")));
    ASSERT_GE(H, 0);
    EXPECT_EQ(DiskFileSize(H), 0);
    EXPECT_EQ(WriteDiskFile(H, "new", 3), 3);
    Close(H);
    EXPECT_EQ(ReadText("items.dat"), "new");
    EXPECT_FALSE(std::filesystem::exists(Path("ITEMS.DAT")));
}

// --- Existence and attributes ----------------------------------------------

TEST_F(OsFilesTest, ExistenceDoesNotDependOnTheTimeStamp) {
    WriteText("old.dat", "x");
    // 1975: before the DOS time range, so no time stamp can be made.
    struct timespec Times[2] = {{173000000, 0}, {173000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path("old.dat").c_str(), Times, 0), 0);
    EXPECT_EQ(FileDosTimeStamp(Path("old.dat")), -1);
    EXPECT_TRUE(DiskFileExists(Path("old.dat")));

    std::filesystem::create_directory(Path("dir.dat"));
    EXPECT_FALSE(DiskFileExists(Path("dir.dat")));
    EXPECT_EQ(FileDosTimeStamp(Path("dir.dat")), -1);
    EXPECT_FALSE(DiskFileExists(Path("missing.dat")));
    EXPECT_EQ(LastCode(), 11010);
}

TEST_F(OsFilesTest, DosTimeStampIsLocalTimeOfLastWrite) {
    WriteText("stamp.dat", "x");
    struct tm Local = {};
    Local.tm_year = 2021 - 1900;
    Local.tm_mon = 2;  // March
    Local.tm_mday = 4;
    Local.tm_hour = 5;
    Local.tm_min = 6;
    Local.tm_sec = 9;  // DOS keeps seconds in steps of 2
    Local.tm_isdst = -1;
    const time_t Seconds = mktime(&Local);
    struct timespec Times[2] = {{Seconds, 0}, {Seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path("stamp.dat").c_str(), Times, 0), 0);
    const uint32_t Expected = ((2021u - 1980u) << 25) | (3u << 21) | (4u << 16) | (5u << 11) |
                              (6u << 5) | 4u;
    EXPECT_EQ(static_cast<uint32_t>(FileDosTimeStamp(Path("STAMP.DAT"))), Expected);
}

TEST_F(OsFilesTest, ReadOnlyAttribute) {
    WriteText("ro.dat", "x");
    EXPECT_EQ(GetFileReadOnlyAttribute(Path("ro.dat")), 0);
    ASSERT_EQ(chmod(Path("ro.dat").c_str(), 0444), 0);
    EXPECT_EQ(GetFileReadOnlyAttribute(Path("RO.DAT")), 1);
    EXPECT_EQ(GetFileReadOnlyAttribute(Path("none.dat")), -1);
    EXPECT_EQ(LastCode(), 11010);
}

// --- Reads, writes, positions ------------------------------------------------

TEST_F(OsFilesTest, ReadWriteSeekAndTruncate) {
    const TDiskFileHandle H = Track(CreateDiskFile(Path("rw.dat")));
    ASSERT_GE(H, 0);
    EXPECT_EQ(WriteDiskFile(H, "0123456789", 10), 10);
    EXPECT_EQ(SeekDiskFile(H, 1, 0), 10);
    EXPECT_EQ(SeekDiskFile(H, 0, 2), 2);
    char Buffer[100] = {};
    EXPECT_EQ(ReadDiskFile(H, Buffer, 100), 8);
    EXPECT_EQ(std::string(Buffer, 8), "23456789");
    EXPECT_EQ(ReadDiskFile(H, Buffer, 100), 0);  // at the end: 0, not -1
    EXPECT_EQ(SeekDiskFile(H, 2, -4), 6);
    EXPECT_EQ(SeekDiskFile(H, 1, -7), -1);  // before the start: refused,
    EXPECT_EQ(SeekDiskFile(H, 1, 0), 6);    // position kept
    EXPECT_EQ(SeekDiskFile(H, 7, 0), -1);
    EXPECT_TRUE(TruncateDiskFile(H));
    EXPECT_EQ(DiskFileSize(H), 6);
    EXPECT_EQ(SeekDiskFile(H, 2, 0), 6);
    EXPECT_TRUE(FlushDiskFile(H));
    EXPECT_EQ(ReadDiskFileAt(H, 1, Buffer, 3), 3);
    EXPECT_EQ(std::string(Buffer, 3), "123");
    EXPECT_EQ(WriteDiskFileAt(H, 0, "AB", 2), 2);
    EXPECT_EQ(SeekDiskFile(H, 1, 0), 6);  // positioned calls do not move it
    Close(H);
    EXPECT_EQ(ReadText("rw.dat"), "AB2345");
}

TEST_F(OsFilesTest, WritesBeyondFourGigabytes) {
    const TDiskFileHandle H = Track(CreateDiskFile(Path("big.dat")));
    ASSERT_GE(H, 0);
    const int64_t Far = 0x100000000ll + 17;
    EXPECT_EQ(SeekDiskFile(H, 0, Far), Far);
    EXPECT_EQ(WriteDiskFile(H, "z", 1), 1);
    EXPECT_EQ(DiskFileSize(H), Far + 1);
    char C = 0;
    EXPECT_EQ(ReadDiskFileAt(H, Far, &C, 1), 1);
    EXPECT_EQ(C, 'z');
}

TEST_F(OsFilesTest, ReadOnlyHandleRefusesWrites) {
    WriteText("ro.dat", "data");
    const TDiskFileHandle H = Track(OpenDiskFile(Path("ro.dat"), true, false));
    ASSERT_GE(H, 0);
    EXPECT_EQ(WriteDiskFile(H, "x", 1), -1);
    EXPECT_EQ(LastCode(), 11013);
    EXPECT_EQ(WriteDiskFileAt(H, 0, "x", 1), -1);
    EXPECT_FALSE(TruncateDiskFile(H));
    // Even a read-only handle takes byte-range locks.
    EXPECT_TRUE(LockFileRegion(H, 0x7FFFFFFFFFFFFFF0ll, 4));
    Close(H);
    EXPECT_EQ(ReadText("ro.dat"), "data");
}

TEST_F(OsFilesTest, FileWithoutWritePermissionOpensReadOnly) {
    WriteText("perm.dat", "data");
    ASSERT_EQ(chmod(Path("perm.dat").c_str(), 0444), 0);
    const TDiskFileHandle H = Track(OpenDiskFile(Path("perm.dat"), true, false));
    ASSERT_GE(H, 0);
    char Buffer[4];
    EXPECT_EQ(ReadDiskFile(H, Buffer, 4), 4);
    EXPECT_TRUE(LockFileRegion(H, 100, 1));
    EXPECT_TRUE(UnlockFileRegion(H, 100, 1));
}

TEST_F(OsFilesTest, HandleFailures) {
    const TDiskFileHandle H = CreateDiskFile(Path("h.dat"));
    ASSERT_GE(H, 0);
    EXPECT_TRUE(CloseDiskFile(H));
    EXPECT_FALSE(CloseDiskFile(H));
    EXPECT_EQ(LastCode(), 11014);
    char C;
    EXPECT_EQ(ReadDiskFile(H, &C, 1), -1);
    EXPECT_EQ(LastCode(), 11014);
    EXPECT_EQ(SeekDiskFile(H, 0, 0), -1);
    std::filesystem::create_directory(Path("adir"));
    EXPECT_LT(OpenDiskFile(Path("adir"), true, false), 0);
    EXPECT_EQ(LastCode(), 11013);
    EXPECT_LT(CreateDiskFile(Path("nodir/x.dat")), 0);
    EXPECT_EQ(LastCode(), 11010);
}

// --- Create, delete, rename --------------------------------------------------

TEST_F(OsFilesTest, CreateEmptiesAnUnusedFile) {
    WriteText("c.dat", "previous");
    const TDiskFileHandle H = Track(CreateDiskFile(Path("c.dat")));
    ASSERT_GE(H, 0);
    EXPECT_EQ(DiskFileSize(H), 0);
}

TEST_F(OsFilesTest, CreateOfAnOpenFileKeepsItsContents) {
    WriteText("keep.dat", "precious");
    const TDiskFileHandle H = Track(OpenDiskFile(Path("keep.dat"), true, false));
    ASSERT_GE(H, 0);
    EXPECT_LT(CreateDiskFile(Path("keep.dat")), 0);
    EXPECT_EQ(LastCode(), 11013);
    EXPECT_EQ(ReadText("keep.dat"), "precious");
}

TEST_F(OsFilesTest, RenameNeverReplacesAnExistingFile) {
    WriteText("from.dat", "source");
    WriteText("to.dat", "target");
    EXPECT_FALSE(RenameDiskFile(Path("from.dat"), Path("to.dat")));
    EXPECT_EQ(LastCode(), 11013);
    EXPECT_FALSE(RenameDiskFile(Path("from.dat"), Path("TO.DAT")));
    EXPECT_EQ(LastCode(), 11013);
    EXPECT_EQ(ReadText("to.dat"), "target");
    EXPECT_EQ(ReadText("from.dat"), "source");

    EXPECT_TRUE(RenameDiskFile(Path("FROM.DAT"), Path("moved.dat")));
    EXPECT_EQ(ReadText("moved.dat"), "source");
    EXPECT_FALSE(std::filesystem::exists(Path("from.dat")));
}

TEST_F(OsFilesTest, RenameMayChangeOnlyTheCase) {
    WriteText("name.dat", "x");
    EXPECT_TRUE(RenameDiskFile(Path("name.dat"), Path("NAME.DAT")));
    EXPECT_TRUE(std::filesystem::exists(Path("NAME.DAT")));
    EXPECT_FALSE(std::filesystem::exists(Path("name.dat")));
    EXPECT_TRUE(RenameDiskFile(Path("NAME.DAT"), Path("NAME.DAT")));
}

TEST_F(OsFilesTest, RenameIntoAnotherDirectory) {
    WriteText("m.dat", "x");
    std::filesystem::create_directory(Path("d"));
    EXPECT_TRUE(RenameDiskFile(Path("m.dat"), Path("d\\m.dat")));
    EXPECT_TRUE(std::filesystem::exists(Path("d/m.dat")));
    EXPECT_FALSE(RenameDiskFile(Path("d/m.dat"), Path("nodir/m.dat")));
    EXPECT_EQ(LastCode(), 11010);
}

TEST_F(OsFilesTest, DeleteFailures) {
    EXPECT_FALSE(DeleteDiskFile(Path("none.dat")));
    EXPECT_EQ(LastCode(), 11010);
    std::filesystem::create_directory(Path("dir"));
    EXPECT_FALSE(DeleteDiskFile(Path("dir")));
    EXPECT_EQ(LastCode(), 11013);
    WriteText("d.dat", "x");
    EXPECT_TRUE(DeleteDiskFile(Path("D.DAT")));
    EXPECT_FALSE(std::filesystem::exists(Path("d.dat")));
}

// --- Listings ------------------------------------------------------------------

TEST_F(OsFilesTest, ListFilesSortedWithoutCase) {
    for (const char* Name : {"beta.dat", "Alpha.DAT", "gamma.idx", "alpha2.dat", ".hidden.dat",
                             "noext", "delta.dat.bak"})
        WriteText(Name, "x");
    std::filesystem::create_directory(Path("zeta.dat"));
    TStringList List;
    List.Add("stale");

    ListFiles(List, Path("*.dat"), true);
    ASSERT_EQ(List.Count(), 3);
    EXPECT_EQ(List[0], "Alpha.DAT");
    EXPECT_EQ(List[1], "alpha2.dat");
    EXPECT_EQ(List[2], "beta.dat");

    ListFiles(List, Path("*.DAT"), false);
    ASSERT_EQ(List.Count(), 3);
    EXPECT_EQ(List[0], "Alpha");
    EXPECT_EQ(List[2], "beta");

    ListFiles(List, Path("*.*"), true);
    EXPECT_EQ(List.Count(), 6);  // also "noext"; not the directory nor the hidden file
    EXPECT_NE(List.IndexOf("noext"), -1);

    ListFiles(List, Path("?amma.*"), false);
    ASSERT_EQ(List.Count(), 1);
    EXPECT_EQ(List[0], "gamma");

    ListFiles(List, FDir.Path() + "\\*.bak", true);
    ASSERT_EQ(List.Count(), 1);
    EXPECT_EQ(List[0], "delta.dat.bak");
}

TEST_F(OsFilesTest, ListFilesWithoutMatchLeavesTheListEmpty) {
    WriteText("a.dat", "x");
    TStringList List;
    List.Add("stale");
    ListFiles(List, Path("*.blb"), true);
    EXPECT_EQ(List.Count(), 0);
    List.Add("stale");
    ListFiles(List, Path("nodir/*.dat"), true);
    EXPECT_EQ(List.Count(), 0);
}

}  // namespace
}  // namespace veskar
