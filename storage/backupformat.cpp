#include "storage/backupformat.h"

#include <algorithm>
#include <cstring>

#include "foundation/engine.h"
#include "storage/enginefile.h"

namespace veskar {

namespace {

static_assert(sizeof(TMD5Digest) == 16);
static_assert(sizeof(TDateTime) == 8);

template <class T>
void AppendValue(std::vector<uint8_t>& Target, T Value) {
    uint8_t Bytes[sizeof(T)];
    std::memcpy(Bytes, &Value, sizeof(T));  // little-endian host (storage/unaligned.h)
    Target.insert(Target.end(), Bytes, Bytes + sizeof(T));
}

void AppendFileString(std::vector<uint8_t>& Target, const std::string& Text) {
    const size_t Length = std::min<size_t>(Text.size(), 255);
    Target.push_back(static_cast<uint8_t>(Length));
    Target.insert(Target.end(), Text.begin(), Text.begin() + static_cast<std::ptrdiff_t>(Length));
}

template <class T>
T ReadValue(TEngineFile& File) {
    T Value;
    File.Read(&Value, sizeof(T));
    return Value;
}

[[noreturn]] void RaiseNotValid(const std::string& Name) {
    Engine()->RaiseError(VESKAR_BADSIGNATURE, {.TableName = Name});
}

}  // namespace

std::vector<uint8_t> EncodeBackupHeader(const TBackupHeader& Header) {
    std::vector<uint8_t> Result;
    const auto* Digest = reinterpret_cast<const uint8_t*>(&Header.SignatureDigest);
    Result.insert(Result.end(), Digest, Digest + sizeof(TMD5Digest));
    AppendValue<int64_t>(Result, Header.FormatNumber);
    AppendValue<double>(Result, Header.BackupDateTime);
    AppendFileString(Result, Header.Description);
    AppendValue<int32_t>(Result, static_cast<int32_t>(Header.TableNames.size()));
    for (const std::string& Name : Header.TableNames) AppendFileString(Result, Name);
    return Result;
}

void WriteBackupHeader(TEngineFile& File, const TBackupHeader& Header) {
    const std::vector<uint8_t> Bytes = EncodeBackupHeader(Header);
    File.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
}

void ReadBackupHeader(TEngineFile& File, const TDataEngine& DataEngine, TBackupHeader& Header) {
    const int32_t Count = File.Read(&Header.SignatureDigest, sizeof(TMD5Digest), true);
    if (Count != int32_t(sizeof(TMD5Digest)) ||
        !DataEngine.IsAcceptedSignature(Header.SignatureDigest))
        RaiseNotValid(File.FileName());
    Header.FormatNumber = ReadValue<int64_t>(File);
    Header.BackupDateTime = ReadValue<double>(File);
    File.ReadString(Header.Description);
    const int32_t TableCount = ReadValue<int32_t>(File);
    if (TableCount < 0) RaiseNotValid(File.FileName());
    Header.TableNames.clear();
    // Each name takes at least its length byte, so a count beyond the file's
    // end fails with a short read before the list grows without bound.
    for (int32_t I = 0; I < TableCount; ++I) {
        std::string Name;
        File.ReadString(Name);
        Header.TableNames.push_back(std::move(Name));
    }
}

void WriteBackupDataEntry(TEngineFile& File, const TBackupFileEntry& Entry,
                          int32_t BlobFieldCount) {
    std::vector<uint8_t> Bytes;
    AppendFileString(Bytes, Entry.FileName);
    AppendValue<int32_t>(Bytes, BlobFieldCount);
    AppendValue<int64_t>(Bytes, Entry.FileSize);
    File.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
}

void WriteBackupFileEntry(TEngineFile& File, const TBackupFileEntry& Entry) {
    std::vector<uint8_t> Bytes;
    AppendFileString(Bytes, Entry.FileName);
    AppendValue<int64_t>(Bytes, Entry.FileSize);
    File.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
}

void ReadBackupDataEntry(TEngineFile& File, TBackupFileEntry& Entry, int32_t& BlobFieldCount) {
    File.ReadString(Entry.FileName);
    BlobFieldCount = ReadValue<int32_t>(File);
    Entry.FileSize = ReadValue<int64_t>(File);
    if (Entry.FileSize < 0) RaiseNotValid(File.FileName());
}

void ReadBackupFileEntry(TEngineFile& File, TBackupFileEntry& Entry) {
    File.ReadString(Entry.FileName);
    Entry.FileSize = ReadValue<int64_t>(File);
    if (Entry.FileSize < 0) RaiseNotValid(File.FileName());
}

bool IsPlainFileName(std::string_view Name) noexcept {
    for (const char Ch : Name)
        if (static_cast<unsigned char>(Ch) < ' ' || Ch == '/' || Ch == '\\') return false;
    // The file registry trims blanks from a name, so " .. " would reach ".." there.
    size_t First = 0, Last = Name.size();
    while (First < Last && Name[First] == ' ') ++First;
    while (Last > First && Name[Last - 1] == ' ') --Last;
    const std::string_view Trimmed = Name.substr(First, Last - First);
    return !Trimmed.empty() && Trimmed != "." && Trimmed != "..";
}

}  // namespace veskar
