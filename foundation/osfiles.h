// Disk files: open and create with share modes, positioned reads and writes,
// byte-range locks, delete, rename, attributes and listings.
//
// No routine throws: each returns a Boolean, -1 or a count and, on failure,
// stores the errno value as the calling thread's last operating-system error
// (GetLastOsError, OsErrorToEngineError in foundation/oserrors.h).
//
// Names: a "\" is taken as "/". When the exact name does not exist, its last
// component is looked up without regard to case in its directory; a unique
// match is used instead (so "CUSTOMER.DAT" opens "customer.dat").
//
// Share modes are flock locks on the descriptor: a shared open takes
// LOCK_SH, an exclusive open or a create LOCK_EX, never waiting; a refusal is
// a sharing violation (EWOULDBLOCK, engine code 11013). Delete and rename
// refuse a file that any descriptor, in this process or another, holds open
// through these routines.
//
// Byte-range locks behave as the engine needs them: a lock fails at once when
// any overlapping range is held, through another descriptor, another process
// or the same descriptor; an unlock must name a held range exactly; closing a
// descriptor drops only its own locks. Within the process one sorted lock list
// per physical file decides; across processes open file description locks
// (F_OFD_SETLK) do, taken after the list accepted the range and taken back
// from the list when refused. Offsets are 0 to INT64_MAX.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veskar {

class TStringList;

// A disk file handle (the descriptor); -1 means failure.
using TDiskFileHandle = int;
inline constexpr TDiskFileHandle InvalidDiskFileHandle = -1;

// The name with every "\" turned into "/".
std::string ToOsPath(std::string_view Name);
// ToOsPath, then: when nothing exists under that exact name, the unique entry
// of its directory whose name equals the last component without regard to
// case; otherwise the converted name unchanged.
std::string ResolveDiskFileName(std::string_view Name);

// 1 when the file has no write permission bit at all (the read-only
// attribute), 0 when it has one, -1 when its attributes cannot be read.
int GetFileReadOnlyAttribute(std::string_view Name, bool Hidden = false);
// The last-write time of a file (not a directory) as a local DOS date-time
// stamp (date in the high 16 bits, time in the low 16 bits; the value may be
// negative for years from 2044 on); -1 when there is no such file or its time
// lies outside the DOS range 1980-2107.
int32_t FileDosTimeStamp(std::string_view Name, bool Hidden = false);
// True when the name exists and is not a directory.
bool DiskFileExists(std::string_view Name, bool Hidden = false);

// Opens an existing file: read access when ReadOnly, else read and write; an
// exclusive share mode when Exclusive, else a shared one. Temporary and Hidden
// have no effect on this platform. Returns the handle or -1.
TDiskFileHandle OpenDiskFile(std::string_view Name, bool ReadOnly, bool Exclusive,
                             bool Temporary = false, bool Hidden = false);
// Creates the file, or empties an existing one that nobody holds open, with
// read and write access and an exclusive share mode. Returns the handle or -1.
TDiskFileHandle CreateDiskFile(std::string_view Name, bool Temporary = false,
                               bool Hidden = false);
// Closes the handle; its byte-range locks and share mode go with it.
bool CloseDiskFile(TDiskFileHandle Handle);
// Deletes the file; refused while it is open anywhere.
bool DeleteDiskFile(std::string_view Name);
// Renames (moves) the file; refused while it is open anywhere and when the
// new name exists (compared without regard to case); never replaces a file.
bool RenameDiskFile(std::string_view OldName, std::string_view NewName);

// Sets the end of the file at the handle's position.
bool TruncateDiskFile(TDiskFileHandle Handle);
// Writes the file's data to the device (fdatasync).
bool FlushDiskFile(TDiskFileHandle Handle);

// Locks Length bytes from Offset without waiting; false at once when any
// overlapping range is held anywhere, also through this handle.
bool LockFileRegion(TDiskFileHandle Handle, int64_t Offset, int64_t Length);
// Unlocks a range held through this handle with exactly this offset and length.
bool UnlockFileRegion(TDiskFileHandle Handle, int64_t Offset, int64_t Length);

// Moves the handle's position: Origin 0 from the start, 1 from the current
// position, 2 from the end. Returns the new position, or -1 (position kept)
// for a bad handle or origin or a position that would be negative.
int64_t SeekDiskFile(TDiskFileHandle Handle, int Origin, int64_t Distance);
// Reads or writes Count bytes at the handle's position and advances it.
// Returns the number of bytes transferred (0 at the end of the file), -1 on
// failure. A write through a handle opened read-only fails (EACCES).
int32_t ReadDiskFile(TDiskFileHandle Handle, void* Buffer, int32_t Count);
int32_t WriteDiskFile(TDiskFileHandle Handle, const void* Buffer, int32_t Count);
// The same at an explicit offset; the handle's position is not used or moved.
int32_t ReadDiskFileAt(TDiskFileHandle Handle, int64_t Offset, void* Buffer, int32_t Count);
int32_t WriteDiskFileAt(TDiskFileHandle Handle, int64_t Offset, const void* Buffer,
                        int32_t Count);
// The file's size in bytes, -1 on failure.
int64_t DiskFileSize(TDiskFileHandle Handle);

// Clears Strings and adds the name (without directory) of every regular file
// that matches the mask's last component ("*" any run, "?" one character,
// without regard to case; a trailing ".*" also matches names without an
// extension), sorted without regard to case. Names starting with "." (hidden
// files) and directories are left out. Without IncludeExtensions each name
// loses its extension.
void ListFiles(TStringList& Strings, std::string_view Mask, bool IncludeExtensions);

// True when the kernel supports open file description locks. The engine checks
// it once at start-up: without them byte-range locks cannot work.
bool OfdLocksSupported();

}  // namespace veskar
