#include "foundation/osfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/oserrors.h"
#include "foundation/osservices.h"
#include "platform/ansicase.h"
#include "platform/filelocklist.h"
#include "platform/stringlist.h"

static_assert(sizeof(off_t) == 8, "64-bit file offsets are required");

namespace veskar {

namespace {

// ---------------------------------------------------------------------------
// Open descriptors and the per-file lock lists

using TFileKey = std::pair<dev_t, ino_t>;

// The byte-range locks that this process holds on one physical file, shared
// by every descriptor of that file.
struct TPhysicalLocks {
    std::mutex FMutex;
    TFileLockList FList;
};

struct TDiskFile {
    int FFd = -1;
    bool FCanWrite = false;    // the caller asked for write access
    bool FFdWritable = false;  // the descriptor itself was opened read-write
    uint64_t FOwner = 0;       // this descriptor's tag in the lock list
    TFileKey FKey{};
    std::shared_ptr<TPhysicalLocks> FLocks;
    std::mutex FIoMutex;       // guards FPosition
    int64_t FPosition = 0;

    TDiskFile() = default;
    TDiskFile(const TDiskFile&) = delete;
    TDiskFile& operator=(const TDiskFile&) = delete;

    ~TDiskFile() {
        if (!FLocks) {  // registration failed before the lock list was found
            if (FFd >= 0) close(FFd);
            return;
        }
        // Closing the descriptor drops its OFD locks; its entries leave the
        // list at the same moment, so no other descriptor sees the list and
        // the kernel disagree.
        std::lock_guard<std::mutex> Guard(FLocks->FMutex);
        FLocks->FList.RemoveOwner(FOwner);
        close(FFd);
    }
};

struct TRegistry {
    std::mutex FMutex;
    std::unordered_map<int, std::shared_ptr<TDiskFile>> FFiles;
    std::map<TFileKey, std::weak_ptr<TPhysicalLocks>> FLocks;
    uint64_t FNextOwner = 1;
};

TRegistry& Registry() {
    // Never destroyed: descriptors may still be closed during process exit.
    static TRegistry* Instance = new TRegistry();
    return *Instance;
}

bool Fail(int ErrorNumber) {
    SetLastOsError(ErrorNumber);
    return false;
}

// Registers an open descriptor; closes it and returns -1 on failure.
TDiskFileHandle RegisterDescriptor(int Fd, bool CanWrite, bool FdWritable) {
    struct stat Info;
    if (fstat(Fd, &Info) != 0) {
        const int Error = errno;
        close(Fd);
        SetLastOsError(Error);
        return InvalidDiskFileHandle;
    }
    // Only running out of memory can throw below; the layer never throws, so
    // that becomes a failure with the descriptor closed.
    std::shared_ptr<TDiskFile> File;
    try {
        File = std::make_shared<TDiskFile>();
    } catch (...) {
        close(Fd);
        SetLastOsError(ENOMEM);
        return InvalidDiskFileHandle;
    }
    File->FFd = Fd;  // from here File closes the descriptor
    File->FCanWrite = CanWrite;
    File->FFdWritable = FdWritable;
    File->FKey = TFileKey(Info.st_dev, Info.st_ino);
    try {
        TRegistry& R = Registry();
        std::lock_guard<std::mutex> Guard(R.FMutex);
        std::weak_ptr<TPhysicalLocks>& Slot = R.FLocks[File->FKey];
        std::shared_ptr<TPhysicalLocks> Locks = Slot.lock();
        if (!Locks) {
            Locks = std::make_shared<TPhysicalLocks>();
            Slot = Locks;
        }
        auto& Entry = R.FFiles[Fd];
        File->FLocks = std::move(Locks);
        File->FOwner = R.FNextOwner++;
        Entry = std::move(File);
    } catch (...) {
        SetLastOsError(ENOMEM);
        return InvalidDiskFileHandle;
    }
    return Fd;
}

std::shared_ptr<TDiskFile> FindDiskFile(TDiskFileHandle Handle) {
    TRegistry& R = Registry();
    std::lock_guard<std::mutex> Guard(R.FMutex);
    const auto It = R.FFiles.find(Handle);
    if (It == R.FFiles.end()) {
        SetLastOsError(EBADF);
        return nullptr;
    }
    return It->second;
}

// ---------------------------------------------------------------------------
// Names

void SplitPath(const std::string& Path, std::string& Dir, std::string& Last) {
    const size_t Slash = Path.rfind('/');
    if (Slash == std::string::npos) {
        Dir = ".";
        Last = Path;
    } else {
        Dir = Slash == 0 ? std::string("/") : Path.substr(0, Slash);
        Last = Path.substr(Slash + 1);
    }
}

// Wildcard match without regard to case: "*" any run, "?" one character.
bool MatchMask(std::string_view Name, std::string_view Mask) {
    size_t N = 0, M = 0;
    size_t StarM = std::string_view::npos, StarN = 0;
    while (N < Name.size()) {
        if (M < Mask.size() &&
            (Mask[M] == '?' || AnsiUpperChar(Mask[M]) == AnsiUpperChar(Name[N]))) {
            ++N;
            ++M;
        } else if (M < Mask.size() && Mask[M] == '*') {
            StarM = M++;
            StarN = N;
        } else if (StarM != std::string_view::npos) {
            M = StarM + 1;
            N = ++StarN;
        } else {
            return false;
        }
    }
    while (M < Mask.size() && Mask[M] == '*') ++M;
    return M == Mask.size();
}

bool MatchFileMask(std::string_view Name, std::string_view Mask) {
    if (MatchMask(Name, Mask)) return true;
    // "name.*" also matches "name": a trailing ".*" stands for any or no extension.
    if (Mask.size() >= 2 && Mask.substr(Mask.size() - 2) == ".*" &&
        Name.find('.') == std::string_view::npos)
        return MatchMask(Name, Mask.substr(0, Mask.size() - 2));
    return false;
}

// A fresh descriptor on Path holding LOCK_EX: proof that no descriptor of
// this layer, in any process, has the file open, for as long as it is held.
// Returns the descriptor; -2 when the file cannot be opened for the probe (no
// read permission: then no descriptor of this layer can hold it either, as
// all of them read); -1 with the last error set on any other failure.
int ProbeUnused(const std::string& Path) {
    const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (Fd < 0) {
        if (errno == EACCES) return -2;
        SetLastOsError(errno);
        return -1;
    }
    int Result;
    do {
        Result = flock(Fd, LOCK_EX | LOCK_NB);
    } while (Result != 0 && errno == EINTR);
    if (Result != 0) {
        const int Error = errno;
        close(Fd);
        SetLastOsError(Error);  // EWOULDBLOCK: a sharing violation
        return -1;
    }
    return Fd;
}

void CloseProbe(int Fd) {
    if (Fd >= 0) close(Fd);
}

// errno of a failed call on a directory: Windows reports access denied.
int DirectoryErrorToAccess(int ErrorNumber) {
    return ErrorNumber == EISDIR ? EACCES : ErrorNumber;
}

bool TakeShareMode(int Fd, bool Exclusive) {
    int Result;
    do {
        Result = flock(Fd, (Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (Result != 0 && errno == EINTR);
    return Result == 0;
}

// ---------------------------------------------------------------------------
// Reads and writes

int32_t ReadAll(int Fd, void* Buffer, int32_t Count, int64_t Offset) {
    int32_t Done = 0;
    while (Done < Count) {
        const ssize_t N = pread(Fd, static_cast<char*>(Buffer) + Done,
                                static_cast<size_t>(Count - Done), Offset + Done);
        if (N < 0) {
            if (errno == EINTR) continue;
            SetLastOsError(errno);
            return -1;
        }
        if (N == 0) break;  // end of file
        Done += static_cast<int32_t>(N);
    }
    return Done;
}

int32_t WriteAll(int Fd, const void* Buffer, int32_t Count, int64_t Offset) {
    int32_t Done = 0;
    while (Done < Count) {
        const ssize_t N = pwrite(Fd, static_cast<const char*>(Buffer) + Done,
                                 static_cast<size_t>(Count - Done), Offset + Done);
        if (N < 0) {
            if (errno == EINTR) continue;
            SetLastOsError(errno);
            return -1;
        }
        Done += static_cast<int32_t>(N);
    }
    return Done;
}

bool ValidTransfer(const void* Buffer, int32_t Count, int64_t Offset) {
    if (Count < 0 || (Count > 0 && !Buffer) || Offset < 0 ||
        Offset > INT64_MAX - static_cast<int64_t>(Count))
        return Fail(EINVAL);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------

std::string ToOsPath(std::string_view Name) {
    std::string Path(Name);
    std::replace(Path.begin(), Path.end(), '\\', '/');
    return Path;
}

std::string ResolveDiskFileName(std::string_view Name) {
    std::string Path = ToOsPath(Name);
    if (Path.empty()) return Path;
    const int SavedError = errno;
    struct stat Info;
    if (lstat(Path.c_str(), &Info) == 0 || errno != ENOENT) {
        errno = SavedError;
        return Path;
    }
    std::string Dir, Last;
    SplitPath(Path, Dir, Last);
    if (Last.empty() || Last == "." || Last == "..") return Path;
    std::string Match;
    int Matches = 0;
    if (DIR* D = opendir(Dir.c_str())) {
        while (const dirent* Entry = readdir(D)) {
            if (CompareTextIgnoreCase(Entry->d_name, Last) == 0) {
                Match = Entry->d_name;
                ++Matches;
            }
        }
        closedir(D);
    }
    errno = SavedError;
    if (Matches != 1) return Path;
    return Path.substr(0, Path.size() - Last.size()) + Match;
}

int GetFileReadOnlyAttribute(std::string_view Name, bool) {
    struct stat Info;
    if (stat(ResolveDiskFileName(Name).c_str(), &Info) != 0) {
        SetLastOsError(errno);
        return -1;
    }
    return (Info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? 1 : 0;
}

int32_t FileDosTimeStamp(std::string_view Name, bool) {
    struct stat Info;
    if (stat(ResolveDiskFileName(Name).c_str(), &Info) != 0) {
        SetLastOsError(errno);
        return -1;
    }
    if (S_ISDIR(Info.st_mode)) {
        SetLastOsError(ENOENT);
        return -1;
    }
    struct tm Local;
    const time_t Seconds = Info.st_mtim.tv_sec;
    if (!localtime_r(&Seconds, &Local)) {
        SetLastOsError(EOVERFLOW);
        return -1;
    }
    const int Year = Local.tm_year + 1900;
    if (Year < 1980 || Year > 2107) {
        SetLastOsError(EOVERFLOW);
        return -1;
    }
    const uint32_t Date = (static_cast<uint32_t>(Year - 1980) << 9) |
                          (static_cast<uint32_t>(Local.tm_mon + 1) << 5) |
                          static_cast<uint32_t>(Local.tm_mday);
    const uint32_t Time = (static_cast<uint32_t>(Local.tm_hour) << 11) |
                          (static_cast<uint32_t>(Local.tm_min) << 5) |
                          static_cast<uint32_t>(Local.tm_sec / 2);
    return static_cast<int32_t>((Date << 16) | Time);
}

bool DiskFileExists(std::string_view Name, bool) {
    struct stat Info;
    if (stat(ResolveDiskFileName(Name).c_str(), &Info) != 0) return Fail(errno);
    return !S_ISDIR(Info.st_mode);
}

TDiskFileHandle OpenDiskFile(std::string_view Name, bool ReadOnly, bool Exclusive, bool, bool) {
    const std::string Path = ResolveDiskFileName(Name);
    constexpr int Flags = O_CLOEXEC | O_NOCTTY;
    // Even a read-only open asks for a read-write descriptor where the file
    // allows it, so that its byte-range locks can be exclusive ones; writes
    // through it are refused by this layer.
    bool FdWritable = true;
    int Fd = open(Path.c_str(), O_RDWR | Flags);
    if (Fd < 0 && ReadOnly && (errno == EACCES || errno == EPERM || errno == EROFS ||
                               errno == ETXTBSY)) {
        FdWritable = false;
        Fd = open(Path.c_str(), O_RDONLY | Flags);
    }
    if (Fd < 0) {
        SetLastOsError(DirectoryErrorToAccess(errno));
        return InvalidDiskFileHandle;
    }
    struct stat Info;
    if (fstat(Fd, &Info) != 0) {
        const int Error = errno;
        close(Fd);
        SetLastOsError(Error);
        return InvalidDiskFileHandle;
    }
    if (S_ISDIR(Info.st_mode)) {
        close(Fd);
        SetLastOsError(EACCES);
        return InvalidDiskFileHandle;
    }
    if (!TakeShareMode(Fd, Exclusive)) {
        const int Error = errno;
        close(Fd);
        SetLastOsError(Error);
        return InvalidDiskFileHandle;
    }
    return RegisterDescriptor(Fd, !ReadOnly, FdWritable);
}

TDiskFileHandle CreateDiskFile(std::string_view Name, bool, bool) {
    const std::string Path = ResolveDiskFileName(Name);
    // No O_TRUNC: the file is emptied only once the exclusive share mode is
    // held, so a file that someone has open stays intact.
    const int Fd = open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (Fd < 0) {
        SetLastOsError(DirectoryErrorToAccess(errno));
        return InvalidDiskFileHandle;
    }
    if (!TakeShareMode(Fd, true) || ftruncate(Fd, 0) != 0) {
        const int Error = errno;
        close(Fd);
        SetLastOsError(Error);
        return InvalidDiskFileHandle;
    }
    return RegisterDescriptor(Fd, true, true);
}

bool CloseDiskFile(TDiskFileHandle Handle) {
    TRegistry& R = Registry();
    std::shared_ptr<TDiskFile> File;
    {
        std::lock_guard<std::mutex> Guard(R.FMutex);
        const auto It = R.FFiles.find(Handle);
        if (It == R.FFiles.end()) return Fail(EBADF);
        File = std::move(It->second);
        R.FFiles.erase(It);
    }
    const TFileKey Key = File->FKey;
    // The descriptor is closed when the last user lets go of it: here, or
    // when a call running on another thread returns.
    File.reset();
    std::lock_guard<std::mutex> Guard(R.FMutex);
    const auto It = R.FLocks.find(Key);
    if (It != R.FLocks.end() && It->second.expired()) R.FLocks.erase(It);
    return true;
}

bool DeleteDiskFile(std::string_view Name) {
    const std::string Path = ResolveDiskFileName(Name);
    const int Probe = ProbeUnused(Path);
    if (Probe == -1) return false;
    const bool Done = unlink(Path.c_str()) == 0;
    const int Error = errno;
    CloseProbe(Probe);
    return Done || Fail(DirectoryErrorToAccess(Error));
}

bool RenameDiskFile(std::string_view OldName, std::string_view NewName) {
    const std::string OldPath = ResolveDiskFileName(OldName);
    const std::string NewPath = ToOsPath(NewName);
    if (OldPath == NewPath) {
        struct stat Info;
        return stat(OldPath.c_str(), &Info) == 0 || Fail(errno);
    }
    // The new name must not exist in any case: only the file itself may
    // answer to it (a change of case).
    const std::string Existing = ResolveDiskFileName(NewName);
    struct stat OldInfo, NewInfo;
    if (lstat(Existing.c_str(), &NewInfo) == 0) {
        if (lstat(OldPath.c_str(), &OldInfo) != 0) return Fail(errno);
        if (OldInfo.st_dev != NewInfo.st_dev || OldInfo.st_ino != NewInfo.st_ino)
            return Fail(EEXIST);
    }
    const int Probe = ProbeUnused(OldPath);
    if (Probe == -1) return false;
    bool Done = renameat2(AT_FDCWD, OldPath.c_str(), AT_FDCWD, NewPath.c_str(),
                          RENAME_NOREPLACE) == 0;
    int Error = errno;
    if (!Done && (Error == EINVAL || Error == ENOSYS)) {
        // A file system without RENAME_NOREPLACE: link fails on an existing
        // name, so nothing is ever replaced.
        Done = link(OldPath.c_str(), NewPath.c_str()) == 0;
        Error = errno;
        if (Done && unlink(OldPath.c_str()) != 0) {
            Error = errno;
            unlink(NewPath.c_str());
            Done = false;
        }
    }
    CloseProbe(Probe);
    return Done || Fail(DirectoryErrorToAccess(Error));
}

bool TruncateDiskFile(TDiskFileHandle Handle) {
    const auto File = FindDiskFile(Handle);
    if (!File) return false;
    if (!File->FCanWrite) return Fail(EACCES);
    std::lock_guard<std::mutex> Guard(File->FIoMutex);
    int Result;
    do {
        Result = ftruncate(File->FFd, File->FPosition);
    } while (Result != 0 && errno == EINTR);
    return Result == 0 || Fail(errno);
}

bool FlushDiskFile(TDiskFileHandle Handle) {
    const auto File = FindDiskFile(Handle);
    if (!File) return false;
    int Result;
    do {
        Result = fdatasync(File->FFd);
    } while (Result != 0 && errno == EINTR);
    return Result == 0 || Fail(errno);
}

bool LockFileRegion(TDiskFileHandle Handle, int64_t Offset, int64_t Length) {
    const auto File = FindDiskFile(Handle);
    if (!File) return false;
    if (!TFileLockList::ValidRange(Offset, Length)) return Fail(EINVAL);
    TPhysicalLocks& Locks = *File->FLocks;
    std::lock_guard<std::mutex> Guard(Locks.FMutex);
    if (!Locks.FList.Lock(Offset, Length, File->FOwner)) return Fail(EAGAIN);
    struct flock Range = {};
    // A descriptor that could only be opened for reading can hold only a
    // shared lock: it still excludes other processes' exclusive locks.
    Range.l_type = File->FFdWritable ? F_WRLCK : F_RDLCK;
    Range.l_whence = SEEK_SET;
    Range.l_start = Offset;
    Range.l_len = Length;
    Range.l_pid = 0;
    if (fcntl(File->FFd, F_OFD_SETLK, &Range) != 0) {
        const int Error = errno;
        Locks.FList.Unlock(Offset, Length, File->FOwner);
        return Fail(Error == EACCES ? EAGAIN : Error);
    }
    return true;
}

bool UnlockFileRegion(TDiskFileHandle Handle, int64_t Offset, int64_t Length) {
    const auto File = FindDiskFile(Handle);
    if (!File) return false;
    if (!TFileLockList::ValidRange(Offset, Length)) return Fail(EINVAL);
    TPhysicalLocks& Locks = *File->FLocks;
    std::lock_guard<std::mutex> Guard(Locks.FMutex);
    if (!Locks.FList.Holds(Offset, Length, File->FOwner)) return Fail(ENOLCK);
    struct flock Range = {};
    Range.l_type = F_UNLCK;
    Range.l_whence = SEEK_SET;
    Range.l_start = Offset;
    Range.l_len = Length;
    Range.l_pid = 0;
    if (fcntl(File->FFd, F_OFD_SETLK, &Range) != 0) return Fail(errno);
    Locks.FList.Unlock(Offset, Length, File->FOwner);
    return true;
}

int64_t SeekDiskFile(TDiskFileHandle Handle, int Origin, int64_t Distance) {
    const auto File = FindDiskFile(Handle);
    if (!File) return -1;
    std::lock_guard<std::mutex> Guard(File->FIoMutex);
    int64_t Base;
    switch (Origin) {
        case 0:
            Base = 0;
            break;
        case 1:
            Base = File->FPosition;
            break;
        case 2: {
            struct stat Info;
            if (fstat(File->FFd, &Info) != 0) {
                SetLastOsError(errno);
                return -1;
            }
            Base = Info.st_size;
            break;
        }
        default:
            SetLastOsError(EINVAL);
            return -1;
    }
    int64_t Position;
    if (__builtin_add_overflow(Base, Distance, &Position) || Position < 0) {
        SetLastOsError(EINVAL);
        return -1;
    }
    File->FPosition = Position;
    return Position;
}

int32_t ReadDiskFile(TDiskFileHandle Handle, void* Buffer, int32_t Count) {
    const auto File = FindDiskFile(Handle);
    if (!File) return -1;
    std::lock_guard<std::mutex> Guard(File->FIoMutex);
    if (!ValidTransfer(Buffer, Count, File->FPosition)) return -1;
    const int32_t Done = ReadAll(File->FFd, Buffer, Count, File->FPosition);
    if (Done > 0) File->FPosition += Done;
    return Done;
}

int32_t WriteDiskFile(TDiskFileHandle Handle, const void* Buffer, int32_t Count) {
    const auto File = FindDiskFile(Handle);
    if (!File) return -1;
    if (!File->FCanWrite) {
        SetLastOsError(EACCES);
        return -1;
    }
    std::lock_guard<std::mutex> Guard(File->FIoMutex);
    if (!ValidTransfer(Buffer, Count, File->FPosition)) return -1;
    const int32_t Done = WriteAll(File->FFd, Buffer, Count, File->FPosition);
    if (Done > 0) File->FPosition += Done;
    return Done;
}

int32_t ReadDiskFileAt(TDiskFileHandle Handle, int64_t Offset, void* Buffer, int32_t Count) {
    const auto File = FindDiskFile(Handle);
    if (!File) return -1;
    if (!ValidTransfer(Buffer, Count, Offset)) return -1;
    return ReadAll(File->FFd, Buffer, Count, Offset);
}

int32_t WriteDiskFileAt(TDiskFileHandle Handle, int64_t Offset, const void* Buffer,
                        int32_t Count) {
    const auto File = FindDiskFile(Handle);
    if (!File) return -1;
    if (!File->FCanWrite) {
        SetLastOsError(EACCES);
        return -1;
    }
    if (!ValidTransfer(Buffer, Count, Offset)) return -1;
    return WriteAll(File->FFd, Buffer, Count, Offset);
}

int64_t DiskFileSize(TDiskFileHandle Handle) {
    const auto File = FindDiskFile(Handle);
    if (!File) return -1;
    struct stat Info;
    if (fstat(File->FFd, &Info) != 0) {
        SetLastOsError(errno);
        return -1;
    }
    return Info.st_size;
}

void ListFiles(TStringList& Strings, std::string_view Mask, bool IncludeExtensions) {
    Strings.Clear();
    std::string Dir, Pattern;
    SplitPath(ToOsPath(Mask), Dir, Pattern);
    if (Pattern.empty()) return;
    DIR* D = opendir(Dir.c_str());
    if (!D) {
        SetLastOsError(errno);
        return;
    }
    std::vector<std::string> Names;
    while (const dirent* Entry = readdir(D)) {
        const std::string_view Name(Entry->d_name);
        if (Name.empty() || Name[0] == '.' || !MatchFileMask(Name, Pattern)) continue;
        struct stat Info;
        if (fstatat(dirfd(D), Entry->d_name, &Info, 0) != 0 || !S_ISREG(Info.st_mode)) continue;
        Names.emplace_back(Name);
    }
    closedir(D);
    std::sort(Names.begin(), Names.end(), [](const std::string& A, const std::string& B) {
        const int C = CompareTextIgnoreCase(A, B);
        return C != 0 ? C < 0 : AnsiCompareText(A, B) < 0;
    });
    for (std::string& Name : Names) {
        if (!IncludeExtensions) {
            const size_t Dot = Name.rfind('.');
            if (Dot != std::string::npos) Name.resize(Dot);
        }
        Strings.Add(std::move(Name));
    }
}

bool OfdLocksSupported() {
    static const bool Supported = [] {
        int Fd = memfd_create("veskar-ofd-probe", MFD_CLOEXEC);
        std::string TempName;
        if (Fd < 0) {
            TempName = GetTempDirectory() + "veskar-ofd-probe-XXXXXX";
            Fd = mkostemp(TempName.data(), O_CLOEXEC);
            if (Fd < 0) return false;
            unlink(TempName.c_str());
        }
        struct flock Range = {};
        Range.l_type = F_WRLCK;
        Range.l_whence = SEEK_SET;
        Range.l_start = INT64_MAX - 1;
        Range.l_len = 1;
        const bool Result = fcntl(Fd, F_OFD_GETLK, &Range) == 0;
        close(Fd);
        return Result;
    }();
    return Supported;
}

}  // namespace veskar
