// Whole files read and written through the engine's file objects, so that
// memory files can be looked at as disk files are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/enginefile.h"

namespace veskar::testkit {

// The bytes of the (closed) memory or disk file.
inline std::vector<uint8_t> EngineFileBytes(const std::string& Name, bool InMemory) {
    TEngineFile File;
    File.SetInMemory(InMemory);
    File.SetFileName(Name);
    File.OpenFile();
    std::vector<uint8_t> Bytes(static_cast<size_t>(File.GetSize()));
    File.Seek(SeekFromBeginning, 0);
    if (!Bytes.empty()) File.Read(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    File.CloseFile();
    return Bytes;
}

// Makes the memory or disk file anew, holding exactly Bytes.
inline void WriteEngineFile(const std::string& Name, bool InMemory,
                            const std::vector<uint8_t>& Bytes) {
    TEngineFile File;
    File.SetInMemory(InMemory);
    File.SetFileName(Name);
    File.CreateFile();
    if (!Bytes.empty()) File.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    File.CloseFile();
}

}  // namespace veskar::testkit
