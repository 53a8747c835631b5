// Disk files read and written whole, past the engine: to prepare a file's
// bytes and to look at what the engine left on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/md5.h"

namespace veskar::testkit {

// The file's bytes (none when it cannot be read).
inline std::vector<uint8_t> ReadFileBytes(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Makes the file hold exactly Bytes.
inline void WriteFileBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

// The file's bytes as a string ("" when it cannot be read).
inline std::string ReadFileText(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Makes the file hold exactly Text.
inline void WriteFileText(const std::string& Path, const std::string& Text) {
    std::ofstream(Path, std::ios::binary | std::ios::trunc) << Text;
}

inline bool FileExists(const std::string& Path) { return std::filesystem::exists(Path); }

// The MD5 of the file's bytes as hex text, "" for a missing file: equal
// hashes before and after an action show that it left the file alone.
inline std::string FileHash(const std::string& Path) {
    if (!FileExists(Path)) return {};
    const std::vector<uint8_t> Bytes = ReadFileBytes(Path);
    TMD5Digest Digest;
    MD5DigestOfBuffer(Bytes.data(), Bytes.size(), Digest);
    return MD5DigestToHex(Digest);
}

}  // namespace veskar::testkit
