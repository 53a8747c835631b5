// The engine's registry of shared files: one sorted list of disk files and
// one of memory files, each guarded by its own section of the engine.
#include <charconv>
#include <cstdlib>
#include <memory>
#include <string>

#include "foundation/engine.h"
#include "foundation/osfiles.h"
#include "foundation/osservices.h"
#include "foundation/pathutils.h"
#include "foundation/strutils.h"
#include "platform/stringlist.h"
#include "storage/basefile.h"
#include "storage/memoryfile.h"
#include "storage/physicalfile.h"

namespace veskar {

namespace {

constexpr int32_t NoSuchFile = -int32_t(VESKAR_OSENOENT);
constexpr int32_t FileInUse = -int32_t(VESKAR_OSEACCES);

// The registry's form of a name: blanks trimmed on both sides, "\" as "/".
std::string RegistryName(std::string_view Value) {
    size_t First = 0, Last = Value.size();
    while (First < Last && static_cast<unsigned char>(Value[First]) <= ' ') ++First;
    while (Last > First && static_cast<unsigned char>(Value[Last - 1]) <= ' ') --Last;
    return NormalizePathSeparators(Value.substr(First, Last - First));
}

using TFileList = std::vector<std::shared_ptr<TBaseFile>>;

// Binary search for a name already in registry form.
bool FindName(const TFileList& List, const std::string& Key, int32_t& IndexPos) {
    int32_t Low = 0, High = static_cast<int32_t>(List.size()) - 1;
    while (Low <= High) {
        const int32_t Middle = Low + (High - Low) / 2;
        const int Compare = CompareTextIgnoreCase(List[size_t(Middle)]->FileName(), Key);
        if (Compare == 0) {
            IndexPos = Middle;
            return true;
        }
        if (Compare < 0)
            Low = Middle + 1;
        else
            High = Middle - 1;
    }
    IndexPos = Low;
    return false;
}

std::string DecimalText(uint64_t Value) {
    char Buffer[24];
    const auto Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value);
    return std::string(Buffer, Result.ptr);
}

}  // namespace

bool TDataEngine::FindFile(const std::string& Value, bool IsMemory, int32_t& IndexPos) {
    return FindName(IsMemory ? FMemoryFileList : FPhysicalFileList, RegistryName(Value), IndexPos);
}

bool TDataEngine::FileExists(const std::string& Value, bool IsMemory, bool IsHidden) {
    const std::string Name = RegistryName(Value);
    if (Name.empty()) return false;
    std::recursive_mutex& Section = IsMemory ? FMemoryFileListSection : FPhysicalFileListSection;
    std::lock_guard<std::recursive_mutex> Lock(Section);
    int32_t Pos;
    if (FindName(IsMemory ? FMemoryFileList : FPhysicalFileList, Name, Pos)) return true;
    return !IsMemory && DiskFileExists(Name, IsHidden);
}

std::string TDataEngine::GetTempFileName(const std::string& TempDirectory,
                                         const std::string& Extension, bool IsMemory,
                                         bool IsHidden) {
    const int64_t ThreadId = static_cast<int32_t>(GetThreadIdValue());
    const std::string Prefix = AddTrailingBackslash(TempDirectory) +
                               DecimalText(uint64_t(std::llabs(ThreadId))).substr(0, 5);
    // One full cycle of the 16-bit counter; then every name is taken.
    for (uint32_t Counter = 0; Counter <= UINT16_MAX; ++Counter) {
        std::string Name = Prefix + DecimalText(Counter) + Extension;
        if (!FileExists(Name, IsMemory, IsHidden)) return Name;
    }
    return {};
}

int32_t TDataEngine::CreateFile(const std::string& Value, bool IsMemory, TBaseFile*& NewFile,
                                const TFileCreateFlags& Flags) {
    NewFile = nullptr;
    const std::string Name = RegistryName(Value);
    if (Name.empty()) return NoSuchFile;
    std::recursive_mutex& Section = IsMemory ? FMemoryFileListSection : FPhysicalFileListSection;
    TFileList& List = IsMemory ? FMemoryFileList : FPhysicalFileList;
    std::lock_guard<std::recursive_mutex> Lock(Section);
    int32_t Pos;
    if (FindName(List, Name, Pos)) {
        TBaseFile* File = List[size_t(Pos)].get();
        if (File->UseCount() > 0) return FileInUse;
        File->SetExclusive(true);
        File->SetReadOnly(false);
        File->SetTemporary(Flags.Temporary);
        File->SetHidden(Flags.Hidden);
        const int32_t Result = File->CreateNew();
        if (Result < 0) {
            // A disk file object lives only while it is open.
            if (!IsMemory) List.erase(List.begin() + Pos);
            return Result;
        }
        NewFile = File;
        return Result;
    }
    std::unique_ptr<TBaseFile> File;
    if (IsMemory)
        File = std::make_unique<TMemoryFile>(this);
    else
        File = std::make_unique<TPhysicalFile>(this);
    File->SetFileName(Name);
    File->SetExclusive(true);
    File->SetTemporary(Flags.Temporary);
    File->SetHidden(Flags.Hidden);
    const int32_t Result = File->CreateNew();
    if (Result < 0) return Result;
    TBaseFile* Created = File.get();
    List.insert(List.begin() + Pos, std::shared_ptr<TBaseFile>(std::move(File)));
    NewFile = Created;
    return Result;
}

int32_t TDataEngine::CreateFile(const std::string& Value, bool IsMemory, TBaseFile*& NewFile) {
    return CreateFile(Value, IsMemory, NewFile, TFileCreateFlags());
}

int32_t TDataEngine::OpenFile(const std::string& Value, bool IsMemory, TBaseFile*& NewFile,
                              TFileOpenFlags& Flags) {
    NewFile = nullptr;
    const std::string Name = RegistryName(Value);
    if (Name.empty()) return NoSuchFile;
    std::recursive_mutex& Section = IsMemory ? FMemoryFileListSection : FPhysicalFileListSection;
    TFileList& List = IsMemory ? FMemoryFileList : FPhysicalFileList;
    std::lock_guard<std::recursive_mutex> Lock(Section);
    int32_t Pos;
    TBaseFile* File = nullptr;
    int32_t Result;
    if (FindName(List, Name, Pos)) {
        File = List[size_t(Pos)].get();
        if (File->UseCount() == 0) {
            File->SetExclusive(Flags.Exclusive);
            File->SetTemporary(Flags.Temporary);
            File->SetHidden(Flags.Hidden);
        } else if (File->Exclusive() || Flags.Exclusive) {
            return FileInUse;
        }
        File->SetReadOnly(Flags.ReadOnly);
        Result = File->Open();
        if (Result < 0) {
            if (!IsMemory && File->UseCount() == 0) List.erase(List.begin() + Pos);
            return Result;
        }
    } else {
        if (IsMemory) return NoSuchFile;
        auto Physical = std::make_unique<TPhysicalFile>(this);
        Physical->SetFileName(Name);
        Physical->SetExclusive(Flags.Exclusive);
        Physical->SetTemporary(Flags.Temporary);
        Physical->SetHidden(Flags.Hidden);
        Physical->SetReadOnly(Flags.ReadOnly);
        Result = Physical->Open();
        if (Result < 0) return Result;
        File = Physical.get();
        List.insert(List.begin() + Pos, std::shared_ptr<TBaseFile>(std::move(Physical)));
    }
    Flags.ReadOnly = File->ReadOnly();
    Flags.MarkedReadOnly = File->MarkedReadOnly();
    NewFile = File;
    return Result;
}

int32_t TDataEngine::CloseFile(TBaseFile* ExistingFile, bool IsMemory, int32_t FileHandle) {
    if (!ExistingFile) return NoSuchFile;
    std::recursive_mutex& Section = IsMemory ? FMemoryFileListSection : FPhysicalFileListSection;
    TFileList& List = IsMemory ? FMemoryFileList : FPhysicalFileList;
    std::lock_guard<std::recursive_mutex> Lock(Section);
    int32_t Pos;
    if (!FindName(List, ExistingFile->FileName(), Pos) ||
        List[size_t(Pos)].get() != ExistingFile)
        return NoSuchFile;
    if (ExistingFile->UseCount() == 0) return NoSuchFile;
    const int32_t Result = ExistingFile->Close(FileHandle);
    if (Result < 0) return Result;
    if (ExistingFile->UseCount() == 0) {
        if (ExistingFile->Temporary()) {
            // Nothing to report: the file goes from the registry either way.
            ExistingFile->Delete();
            List.erase(List.begin() + Pos);
        } else if (!IsMemory) {
            List.erase(List.begin() + Pos);
        }
    }
    return 0;
}

int32_t TDataEngine::RenameFile(const std::string& Value, bool IsMemory,
                                const std::string& NewName) {
    const std::string Name = RegistryName(Value);
    const std::string Target = RegistryName(NewName);
    if (Name.empty() || Target.empty()) return NoSuchFile;
    std::recursive_mutex& Section = IsMemory ? FMemoryFileListSection : FPhysicalFileListSection;
    TFileList& List = IsMemory ? FMemoryFileList : FPhysicalFileList;
    std::lock_guard<std::recursive_mutex> Lock(Section);
    int32_t Pos, TargetPos;
    const bool Found = FindName(List, Name, Pos);
    // A change of case only names the file itself.
    if (FindName(List, Target, TargetPos) && !(Found && TargetPos == Pos)) return FileInUse;
    if (Found) {
        std::shared_ptr<TBaseFile> File = List[size_t(Pos)];
        if (File->UseCount() > 0) return FileInUse;
        const int32_t Result = File->Rename(Target);
        if (Result < 0) return Result;
        List.erase(List.begin() + Pos);
        FindName(List, Target, TargetPos);
        List.insert(List.begin() + TargetPos, std::move(File));
        return 0;
    }
    if (IsMemory) return NoSuchFile;
    TPhysicalFile Temporary(this);
    Temporary.SetFileName(Name);
    return Temporary.Rename(Target);
}

int32_t TDataEngine::DeleteFile(const std::string& Value, bool IsMemory) {
    const std::string Name = RegistryName(Value);
    if (Name.empty()) return NoSuchFile;
    std::recursive_mutex& Section = IsMemory ? FMemoryFileListSection : FPhysicalFileListSection;
    TFileList& List = IsMemory ? FMemoryFileList : FPhysicalFileList;
    std::lock_guard<std::recursive_mutex> Lock(Section);
    int32_t Pos;
    if (FindName(List, Name, Pos)) {
        TBaseFile* File = List[size_t(Pos)].get();
        if (File->UseCount() > 0) return FileInUse;
        const int32_t Result = File->Delete();
        if (Result < 0) return Result;
        List.erase(List.begin() + Pos);
        return 0;
    }
    if (IsMemory) return NoSuchFile;
    TPhysicalFile Temporary(this);
    Temporary.SetFileName(Name);
    return Temporary.Delete();
}

void TDataEngine::GetFileNames(bool IsMemory, const std::string& DirMask, TStringList& List,
                               bool IncludePath, bool IncludeExtensions) {
    List.Clear();
    if (!IsMemory) {
        ListFiles(List, DirMask, IncludeExtensions);
        return;
    }
    const std::string Mask = RegistryName(DirMask);
    std::lock_guard<std::recursive_mutex> Lock(FMemoryFileListSection);
    for (const std::shared_ptr<TBaseFile>& File : FMemoryFileList) {
        const std::string& Name = File->FileName();
        if (!MatchWildcardPattern(Name, Mask, false, false, {})) continue;
        const size_t Slash = Name.find_last_of("/");
        const size_t NameStart = Slash == std::string::npos ? 0 : Slash + 1;
        std::string Item;
        if (IncludePath) Item = Name.substr(0, NameStart);
        if (IncludeExtensions)
            Item += Name.substr(NameStart);
        else
            Item += RemoveFileExtension(std::string_view(Name).substr(NameStart), {});
        List.Add(std::move(Item));
    }
}

}  // namespace veskar
