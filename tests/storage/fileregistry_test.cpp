// The engine's file registry: shared objects per name, handles, exclusive
// conflicts, close, rename, delete, temporary names and listings.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/engine.h"
#include "foundation/osservices.h"
#include "platform/stringlist.h"
#include "storage/basefile.h"
#include "storage/memoryfile.h"
#include "storage/physicalfile.h"
#include "tests/testing/diskfiles.h"
#include "tests/testing/tempdirectory.h"

namespace veskar {
namespace {

constexpr int32_t NoSuchFile = -int32_t(VESKAR_OSENOENT);
constexpr int32_t InUse = -int32_t(VESKAR_OSEACCES);

class FileRegistryTest : public ::testing::Test {
protected:
    std::string Path(const std::string& Name) const { return FDir.File(Name); }
    void MakeDiskFile(const std::string& Name, const std::string& Content) {
        testkit::WriteFileText(Path(Name), Content);
    }
    std::string DiskContent(const std::string& Name) const { return testkit::ReadFileText(Path(Name)); }
    int32_t Open(const std::string& Name, bool IsMemory, TBaseFile*& File,
                 bool Exclusive = false) {
        TFileOpenFlags Flags;
        Flags.Exclusive = Exclusive;
        return FEngine->OpenFile(Name, IsMemory, File, Flags);
    }
    size_t Registered(bool IsMemory) {
        return IsMemory ? FEngine->MemoryFileList().size() : FEngine->PhysicalFileList().size();
    }
    std::string ReadAll(TBaseFile* File, int32_t Handle) {
        std::string Data(size_t(File->FileSize()), '\0');
        File->Seek(Handle, SeekFromBeginning, 0);
        Data.resize(size_t(std::max(File->Read(Handle, Data.data(), int32_t(Data.size())), 0)));
        return Data;
    }
    void WriteText(TBaseFile* File, int32_t Handle, const std::string& Text) {
        File->Seek(Handle, SeekFromBeginning, 0);
        ASSERT_EQ(File->Write(Handle, Text.data(), int32_t(Text.size())), int32_t(Text.size()));
    }

    TEngineHolder FEngine;
    testkit::TTempDirectory FDir{"veskar-registry"};
};

TEST_F(FileRegistryTest, TwoOpensShareOneObjectThatGoesWithTheLastClose) {
    MakeDiskFile("t.dat", "hello");
    TBaseFile *A = nullptr, *B = nullptr;
    EXPECT_EQ(Open(Path("t.dat"), false, A), 1);
    EXPECT_EQ(Open(Path("t.dat"), false, B), 2);
    ASSERT_EQ(A, B);
    EXPECT_EQ(A->UseCount(), 2);
    EXPECT_EQ(Registered(false), 1u);
    EXPECT_EQ(FEngine->CloseFile(A, false, 1), 0);
    EXPECT_EQ(Registered(false), 1u);
    EXPECT_EQ(FEngine->CloseFile(B, false, 2), 0);
    EXPECT_EQ(Registered(false), 0u);
    TBaseFile* C = nullptr;
    EXPECT_EQ(Open(Path("t.dat"), false, C), 1);  // a new object: numbers restart
    EXPECT_EQ(ReadAll(C, 1), "hello");
    EXPECT_EQ(FEngine->CloseFile(C, false, 1), 0);
}

TEST_F(FileRegistryTest, NamesDifferingInCaseShareOneObjectAndOneDiskFile) {
    TBaseFile *A = nullptr, *B = nullptr, *C = nullptr;
    ASSERT_EQ(FEngine->CreateFile(Path("Data.dat"), false, A), 1);
    WriteText(A, 1, "abc");
    // Blanks around the name and "\" delimiters name the same file.
    ASSERT_EQ(FEngine->CloseFile(A, false, 1), 0);
    EXPECT_EQ(Open(Path("DATA.DAT"), false, A), 1);
    EXPECT_EQ(Open("  " + Path("data.dat") + " ", false, B), 2);
    std::string Backslashed = Path("data.DAT");
    std::replace(Backslashed.begin(), Backslashed.end(), '/', '\\');
    EXPECT_EQ(Open(Backslashed, false, C), 3);
    EXPECT_EQ(A, B);
    EXPECT_EQ(A, C);
    EXPECT_EQ(Registered(false), 1u);
    EXPECT_EQ(ReadAll(B, 2), "abc");
    std::vector<std::string> OnDisk;
    for (const auto& Entry : std::filesystem::directory_iterator(FDir.Path()))
        OnDisk.push_back(Entry.path().filename().string());
    EXPECT_EQ(OnDisk, std::vector<std::string>{"Data.dat"});
    for (int32_t H = 1; H <= 3; ++H) EXPECT_EQ(FEngine->CloseFile(A, false, H), 0);
    // Memory names compare the same way.
    TBaseFile *M = nullptr, *N = nullptr;
    ASSERT_EQ(FEngine->CreateFile("Temp/Parts.dat", true, M), 1);
    ASSERT_EQ(FEngine->CloseFile(M, true, 1), 0);
    EXPECT_EQ(Open(" temp\\PARTS.DAT", true, N), 2);
    EXPECT_EQ(M, N);
    EXPECT_EQ(Registered(true), 1u);
}

TEST_F(FileRegistryTest, ExclusiveConflicts) {
    for (const bool IsMemory : {false, true}) {
        SCOPED_TRACE(IsMemory ? "memory" : "disk");
        const std::string Name = IsMemory ? "Temp/x.dat" : Path("x.dat");
        TBaseFile *F = nullptr, *G = nullptr;
        // A created file is open exclusively.
        ASSERT_EQ(FEngine->CreateFile(Name, IsMemory, F), 1);
        EXPECT_TRUE(F->Exclusive());
        EXPECT_EQ(Open(Name, IsMemory, G), InUse);
        EXPECT_EQ(FEngine->CreateFile(Name, IsMemory, G), InUse);
        ASSERT_EQ(FEngine->CloseFile(F, IsMemory, 1), 0);
        // Shared, then exclusive: refused; exclusive, then shared: refused.
        const int32_t Shared = Open(Name, IsMemory, F);
        ASSERT_GT(Shared, 0);
        EXPECT_EQ(Open(Name, IsMemory, G, true), InUse);
        EXPECT_EQ(FEngine->CreateFile(Name, IsMemory, G), InUse);
        EXPECT_EQ(FEngine->DeleteFile(Name, IsMemory), InUse);
        EXPECT_EQ(FEngine->RenameFile(Name, IsMemory, Name + ".new"), InUse);
        ASSERT_EQ(FEngine->CloseFile(F, IsMemory, Shared), 0);
        const int32_t Exclusive = Open(Name, IsMemory, F, true);
        ASSERT_GT(Exclusive, 0);
        EXPECT_EQ(Open(Name, IsMemory, G), InUse);
        ASSERT_EQ(FEngine->CloseFile(F, IsMemory, Exclusive), 0);
        EXPECT_EQ(FEngine->DeleteFile(Name, IsMemory), 0);
        EXPECT_FALSE(FEngine->FileExists(Name, IsMemory));
    }
}

TEST_F(FileRegistryTest, MemoryFilesKeepTheirContentsUnlessTemporary) {
    TBaseFile* F = nullptr;
    ASSERT_EQ(FEngine->CreateFile("Memory/keep.dat", true, F), 1);
    WriteText(F, 1, "kept");
    ASSERT_EQ(FEngine->CloseFile(F, true, 1), 0);
    EXPECT_TRUE(FEngine->FileExists("Memory/keep.dat", true));
    EXPECT_FALSE(FEngine->FileExists("Memory/keep.dat", false));
    const int32_t Handle = Open("Memory/keep.dat", true, F);
    EXPECT_EQ(Handle, 2);  // the same object
    EXPECT_EQ(ReadAll(F, Handle), "kept");
    EXPECT_EQ(FEngine->CloseFile(F, true, Handle), 0);
    // Closing again: the file has no open handle.
    EXPECT_EQ(FEngine->CloseFile(F, true, Handle), NoSuchFile);

    TFileCreateFlags Temporary;
    Temporary.Temporary = true;
    ASSERT_EQ(FEngine->CreateFile("Memory/scratch.dat", true, F, Temporary), 1);
    WriteText(F, 1, "gone");
    ASSERT_EQ(FEngine->CloseFile(F, true, 1), 0);
    EXPECT_FALSE(FEngine->FileExists("Memory/scratch.dat", true));
    EXPECT_EQ(Open("Memory/scratch.dat", true, F), NoSuchFile);
    EXPECT_EQ(FEngine->DeleteFile("Memory/scratch.dat", true), NoSuchFile);

    // Re-creating a registered memory file that is not open empties it.
    ASSERT_EQ(FEngine->CreateFile("Memory/keep.dat", true, F), 3);
    EXPECT_EQ(F->FileSize(), 0);
    EXPECT_EQ(FEngine->CloseFile(F, true, 3), 0);
}

TEST_F(FileRegistryTest, TemporaryDiskFileIsDeletedAtItsLastClose) {
    TBaseFile* F = nullptr;
    TFileCreateFlags Temporary;
    Temporary.Temporary = true;
    ASSERT_EQ(FEngine->CreateFile(Path("tmp.dat"), false, F, Temporary), 1);
    EXPECT_TRUE(std::filesystem::exists(Path("tmp.dat")));
    ASSERT_EQ(FEngine->CloseFile(F, false, 1), 0);
    EXPECT_FALSE(std::filesystem::exists(Path("tmp.dat")));
    EXPECT_EQ(Registered(false), 0u);
}

TEST_F(FileRegistryTest, UnknownFilesAndBadCloses) {
    TBaseFile* F = nullptr;
    EXPECT_EQ(Open("Memory/none.dat", true, F), NoSuchFile);
    EXPECT_EQ(F, nullptr);
    EXPECT_EQ(Open(Path("none.dat"), false, F), NoSuchFile);
    EXPECT_EQ(Registered(false), 0u);  // a failed open leaves nothing behind
    EXPECT_EQ(Open("   ", true, F), NoSuchFile);
    EXPECT_EQ(FEngine->CreateFile("", true, F), NoSuchFile);
    EXPECT_EQ(FEngine->CloseFile(nullptr, true, 1), NoSuchFile);
    // An object that the registry does not hold.
    TMemoryFile Stranger(FEngine.get());
    Stranger.SetFileName("Memory/s.dat");
    Stranger.CreateNew();
    EXPECT_EQ(FEngine->CloseFile(&Stranger, true, 1), NoSuchFile);
    // A handle that the object does not have.
    ASSERT_EQ(FEngine->CreateFile("Memory/s.dat", true, F), 1);
    EXPECT_EQ(FEngine->CloseFile(F, true, 5), NoSuchFile);
    EXPECT_EQ(F->UseCount(), 1);
    // The wrong registry.
    EXPECT_EQ(FEngine->CloseFile(F, false, 1), NoSuchFile);
    EXPECT_EQ(FEngine->CloseFile(F, true, 1), 0);
    // A directory is no file.
    EXPECT_FALSE(FEngine->FileExists(FDir.Path(), false));
    EXPECT_LT(Open(FDir.Path(), false, F), 0);
}

TEST_F(FileRegistryTest, ReadOnlyAttributeIsReported) {
    MakeDiskFile("ro.dat", "x");
    ASSERT_EQ(chmod(Path("ro.dat").c_str(), 0444), 0);
    TBaseFile* F = nullptr;
    TFileOpenFlags Flags;
    const int32_t Handle = FEngine->OpenFile(Path("ro.dat"), false, F, Flags);
    ASSERT_EQ(Handle, 1);
    EXPECT_TRUE(Flags.ReadOnly);
    EXPECT_TRUE(Flags.MarkedReadOnly);
    EXPECT_LT(F->Write(Handle, "y", 1), 0);  // refused, whoever runs the test
    EXPECT_EQ(FEngine->CloseFile(F, false, Handle), 0);
    EXPECT_EQ(DiskContent("ro.dat"), "x");
}

TEST_F(FileRegistryTest, FileThatCannotBeWrittenOpensReadOnlyWithoutTheAttribute) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the super-user";
    MakeDiskFile("grp.dat", "x");
    // Writable by the group only: the attribute is not set, yet the owner
    // cannot write.
    ASSERT_EQ(chmod(Path("grp.dat").c_str(), 0460), 0);
    TBaseFile* F = nullptr;
    TFileOpenFlags Flags;
    const int32_t Handle = FEngine->OpenFile(Path("grp.dat"), false, F, Flags);
    ASSERT_EQ(Handle, 1);
    EXPECT_TRUE(Flags.ReadOnly);
    EXPECT_FALSE(Flags.MarkedReadOnly);
    EXPECT_EQ(FEngine->CloseFile(F, false, Handle), 0);
}

TEST_F(FileRegistryTest, RenameNeverReplacesAndMovesTheEntry) {
    // Memory: renamed, found under the new name, the old one is gone.
    TBaseFile* F = nullptr;
    ASSERT_EQ(FEngine->CreateFile("Temp/a.dat", true, F), 1);
    WriteText(F, 1, "A");
    ASSERT_EQ(FEngine->CloseFile(F, true, 1), 0);
    TBaseFile* G = nullptr;
    ASSERT_EQ(FEngine->CreateFile("Temp/b.dat", true, G), 1);
    ASSERT_EQ(FEngine->CloseFile(G, true, 1), 0);
    EXPECT_EQ(FEngine->RenameFile("Temp/a.dat", true, "Temp/B.DAT"), InUse);
    EXPECT_EQ(FEngine->RenameFile("Temp/a.dat", true, "Temp/z.dat"), 0);
    EXPECT_EQ(FEngine->RenameFile("Temp/a.dat", true, "Temp/y.dat"), NoSuchFile);
    EXPECT_FALSE(FEngine->FileExists("Temp/a.dat", true));
    int32_t Pos = -1;
    {
        std::lock_guard<std::recursive_mutex> Lock(FEngine->MemoryFileListSection());
        ASSERT_TRUE(FEngine->FindFile("temp/Z.dat", true, Pos));
        EXPECT_EQ(Pos, 1);  // after b.dat
    }
    ASSERT_EQ(Open("Temp/z.dat", true, F), 2);
    EXPECT_EQ(ReadAll(F, 2), "A");
    EXPECT_EQ(FEngine->CloseFile(F, true, 2), 0);
    // A change of case only is a rename of the file itself.
    EXPECT_EQ(FEngine->RenameFile("Temp/z.dat", true, "Temp/Z.dat"), 0);
    EXPECT_TRUE(FEngine->FileExists("Temp/Z.dat", true));

    // Disk: onto an existing file is refused and the target stays intact.
    MakeDiskFile("src.dat", "source");
    MakeDiskFile("dst.dat", "target");
    EXPECT_EQ(FEngine->RenameFile(Path("src.dat"), false, Path("dst.dat")), InUse);
    EXPECT_EQ(FEngine->RenameFile(Path("src.dat"), false, Path("DST.DAT")), InUse);
    EXPECT_EQ(DiskContent("dst.dat"), "target");
    EXPECT_EQ(DiskContent("src.dat"), "source");
    EXPECT_EQ(FEngine->RenameFile(Path("src.dat"), false, Path("moved.dat")), 0);
    EXPECT_EQ(DiskContent("moved.dat"), "source");
    EXPECT_FALSE(std::filesystem::exists(Path("src.dat")));
    EXPECT_EQ(FEngine->RenameFile(Path("src.dat"), false, Path("again.dat")), NoSuchFile);
    // Onto a name that is registered (open) in this process.
    TBaseFile* Open1 = nullptr;
    ASSERT_EQ(Open(Path("dst.dat"), false, Open1), 1);
    EXPECT_EQ(FEngine->RenameFile(Path("moved.dat"), false, Path("dst.dat")), InUse);
    EXPECT_EQ(FEngine->CloseFile(Open1, false, 1), 0);
}

TEST_F(FileRegistryTest, DeleteFiles) {
    MakeDiskFile("d.dat", "x");
    EXPECT_EQ(FEngine->DeleteFile(Path("D.DAT"), false), 0);
    EXPECT_FALSE(std::filesystem::exists(Path("d.dat")));
    EXPECT_EQ(FEngine->DeleteFile(Path("d.dat"), false), NoSuchFile);
    TBaseFile* F = nullptr;
    ASSERT_EQ(FEngine->CreateFile("Memory/m.dat", true, F), 1);
    EXPECT_EQ(FEngine->DeleteFile("Memory/m.dat", true), InUse);
    ASSERT_EQ(FEngine->CloseFile(F, true, 1), 0);
    EXPECT_EQ(FEngine->DeleteFile("Memory/m.dat", true), 0);
    EXPECT_EQ(Registered(true), 0u);
}

TEST_F(FileRegistryTest, TempFileNameSkipsTakenNames) {
    const std::string First = FEngine->GetTempFileName(FDir.Path(), ".tmp", false);
    // The directory with a trailing delimiter, up to 5 digits of the thread
    // id, the counter 0 and the extension.
    ASSERT_EQ(First.substr(0, FDir.Path().size() + 1), FDir.Path() + "/");
    ASSERT_GE(First.size(), FDir.Path().size() + 1 + 2 + 4);
    ASSERT_EQ(First.substr(First.size() - 5), "0.tmp");
    const std::string Prefix = First.substr(0, First.size() - 5);
    const std::string Digits = Prefix.substr(FDir.Path().size() + 1);
    EXPECT_LE(Digits.size(), 5u);
    EXPECT_TRUE(std::all_of(Digits.begin(), Digits.end(), [](char C) { return C >= '0' && C <= '9'; }));

    std::ofstream(Prefix + "0.tmp") << "x";
    std::ofstream(Prefix + "1.tmp") << "x";
    EXPECT_EQ(FEngine->GetTempFileName(FDir.Path(), ".tmp", false), Prefix + "2.tmp");
    // A registered (open) file counts as taken too.
    TBaseFile* F = nullptr;
    ASSERT_EQ(FEngine->CreateFile(Prefix + "2.tmp", false, F), 1);
    EXPECT_EQ(FEngine->GetTempFileName(FDir.Path() + "/", ".tmp", false), Prefix + "3.tmp");
    EXPECT_EQ(FEngine->CloseFile(F, false, 1), 0);

    const std::string Memory = FEngine->GetTempFileName("Temp", ".dat", true);
    EXPECT_EQ(Memory.substr(0, 5), "Temp/");
    EXPECT_EQ(Memory.substr(Memory.size() - 5), "0.dat");
}

TEST_F(FileRegistryTest, TempFileNameFailsAfterOneFullCycle) {
    const std::string First = FEngine->GetTempFileName("Temp", ".dat", true);
    const std::string Prefix = First.substr(0, First.size() - 5);
    std::vector<std::string> Names;
    Names.reserve(65536);
    for (uint32_t I = 0; I <= 0xFFFF; ++I) Names.push_back(Prefix + std::to_string(I) + ".dat");
    // Registry order (the names differ only in digits and ".", where byte
    // order and the case-insensitive order agree), so that each one appends.
    std::sort(Names.begin(), Names.end());
    {
        std::lock_guard<std::recursive_mutex> Lock(FEngine->MemoryFileListSection());
        for (const std::string& Name : Names) {
            auto File = std::make_shared<TMemoryFile>(FEngine.get());
            File->SetFileName(Name);
            FEngine->MemoryFileList().push_back(std::move(File));
        }
    }
    EXPECT_EQ(FEngine->GetTempFileName("Temp", ".dat", true), "");
    // The last counter of the cycle is used when it is free.
    ASSERT_EQ(FEngine->DeleteFile(Prefix + "65535.dat", true), 0);
    EXPECT_EQ(FEngine->GetTempFileName("Temp", ".dat", true), Prefix + "65535.dat");
}

TEST_F(FileRegistryTest, MemoryFileNamesWithAndWithoutPathAndExtension) {
    for (const char* Name : {"Temp/b.dat", "Temp/a.idx", "Temp/a.dat", "Other/c.dat", "top.dat"}) {
        TBaseFile* F = nullptr;
        ASSERT_EQ(FEngine->CreateFile(Name, true, F), 1);
        ASSERT_EQ(FEngine->CloseFile(F, true, 1), 0);
    }
    struct TCase {
        const char* Mask;
        bool IncludePath;
        bool IncludeExtensions;
        std::vector<std::string> Expected;
    };
    const TCase Cases[] = {
        {"Temp/*.dat", true, true, {"Temp/a.dat", "Temp/b.dat"}},
        {"temp\\*.DAT", false, true, {"a.dat", "b.dat"}},
        {"Temp/*", true, false, {"Temp/a", "Temp/a", "Temp/b"}},
        {"Temp/*", false, false, {"a", "a", "b"}},
        {"*/*", true, true, {"Other/c.dat", "Temp/a.dat", "Temp/a.idx", "Temp/b.dat"}},
        {"*", false, true, {"c.dat", "a.dat", "a.idx", "b.dat", "top.dat"}},
        {"Nothing/*", true, true, {}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Mask);
        TStringList List;
        List.Add("stale");
        FEngine->GetFileNames(true, C.Mask, List, C.IncludePath, C.IncludeExtensions);
        std::vector<std::string> Got;
        for (int I = 0; I < List.Count(); ++I) Got.push_back(List[I]);
        EXPECT_EQ(Got, C.Expected);
    }
}

TEST_F(FileRegistryTest, DiskFileNamesAreListedSorted) {
    MakeDiskFile("b.dat", "");
    MakeDiskFile("A.dat", "");
    MakeDiskFile("c.idx", "");
    TStringList List;
    FEngine->GetFileNames(false, Path("*.dat"), List, true, true);
    ASSERT_EQ(List.Count(), 2);
    EXPECT_EQ(List[0], "A.dat");
    EXPECT_EQ(List[1], "b.dat");
    FEngine->GetFileNames(false, Path("*.dat"), List, true, false);
    ASSERT_EQ(List.Count(), 2);
    EXPECT_EQ(List[0], "A");
}

TEST_F(FileRegistryTest, ThreadsOpenAndCloseOneFileTogether) {
    MakeDiskFile("shared.dat", "");
    TBaseFile* Keep = nullptr;
    ASSERT_EQ(FEngine->CreateFile("Memory/shared.dat", true, Keep), 1);
    ASSERT_EQ(FEngine->CloseFile(Keep, true, 1), 0);
    std::vector<std::thread> Threads;
    std::vector<int> Failures(4, 0);
    for (int T = 0; T < 4; ++T) {
        Threads.emplace_back([&, T] {
            for (int I = 0; I < 100; ++I) {
                for (const bool IsMemory : {false, true}) {
                    const std::string Name = IsMemory ? "Memory/shared.dat" : Path("shared.dat");
                    TBaseFile* File = nullptr;
                    TFileOpenFlags Flags;
                    const int32_t Handle = FEngine->OpenFile(Name, IsMemory, File, Flags);
                    if (Handle <= 0) {
                        ++Failures[size_t(T)];
                        continue;
                    }
                    // Each thread owns 4 bytes; seek and write run under the
                    // file section, as the buffer cache does it.
                    const char Byte = char('A' + T);
                    const std::string Text(4, Byte);
                    File->EnterFileSection();
                    File->Seek(Handle, SeekFromBeginning, T * 4);
                    if (File->Write(Handle, Text.data(), 4) != 4) ++Failures[size_t(T)];
                    File->LeaveFileSection();
                    if (FEngine->CloseFile(File, IsMemory, Handle) != 0) ++Failures[size_t(T)];
                }
            }
        });
    }
    for (std::thread& Thread : Threads) Thread.join();
    EXPECT_EQ(Failures, std::vector<int>(4, 0));
    EXPECT_EQ(Registered(false), 0u);
    EXPECT_EQ(DiskContent("shared.dat"), "AAAABBBBCCCCDDDD");
    TBaseFile* File = nullptr;
    ASSERT_GT(Open("Memory/shared.dat", true, File), 0);
    EXPECT_EQ(File->FileSize(), 16);
}

}  // namespace
}  // namespace veskar
