// The backup file of a database (little-endian; always a disk file):
//
//   position  size     field
//   0         16       signature digest of the writing engine
//   16        8        format number 44300
//   24        8        date-time of the backup (local time)
//   32        1 + n    description (file string: length byte, at most 255 bytes)
//   33 + n    4        table count N, signed
//   then      N x (1+n) the table names (file strings), no directory, no data extension
//   then               one table record per table, in the same order
//
// Table record:
//   file string  data file name (no directory, with extension)
//   4            BLOB field count (0: no BLOB part)
//   8            data file size
//   ...          the data file as a copy stream (storage/filecopy.h)
//   file string  index file name;  8  its size;  its copy stream
//   file string  BLOB file name;   8  its size;  its copy stream  (BLOB count > 0)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/md5.h"
#include "platform/datetime.h"

namespace veskar {

class TEngineFile;
class TDataEngine;

inline constexpr int64_t BackupFormatNumber = 44300;
// Digest, format number and date-time.
inline constexpr int32_t BackupFixedHeaderSize = 32;

struct TBackupHeader {
    TMD5Digest SignatureDigest{};
    int64_t FormatNumber = BackupFormatNumber;
    TDateTime BackupDateTime = 0;
    std::string Description;
    std::vector<std::string> TableNames;
};

// The header as stored (the description and the names cut to 255 bytes).
std::vector<uint8_t> EncodeBackupHeader(const TBackupHeader& Header);
// Writes the header at the file's position.
void WriteBackupHeader(TEngineFile& File, const TBackupHeader& Header);
// Reads the header from the file's position. A digest that the engine does
// not accept (also a file too short to hold one) raises 12036 naming the
// file; so does a negative table count. A short read raises 9217.
void ReadBackupHeader(TEngineFile& File, const TDataEngine& DataEngine, TBackupHeader& Header);

// One file of a table record: its name and size (the copy stream follows).
struct TBackupFileEntry {
    std::string FileName;
    int64_t FileSize = 0;
};

// The data file's entry carries the BLOB field count between name and size.
void WriteBackupDataEntry(TEngineFile& File, const TBackupFileEntry& Entry,
                          int32_t BlobFieldCount);
void WriteBackupFileEntry(TEngineFile& File, const TBackupFileEntry& Entry);
// A negative size raises 12036 naming the backup file.
void ReadBackupDataEntry(TEngineFile& File, TBackupFileEntry& Entry, int32_t& BlobFieldCount);
void ReadBackupFileEntry(TEngineFile& File, TBackupFileEntry& Entry);

// A name that can only address a file directly inside one directory: no "/"
// or "\", no control characters, and with blanks trimmed neither empty nor
// "." or "..".
bool IsPlainFileName(std::string_view Name) noexcept;

}  // namespace veskar
