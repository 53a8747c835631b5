// The 512-byte header at the start of a table's index file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "storage/dataheader.h"
#include "storage/indexdefinition.h"
#include "storage/unaligned.h"

namespace veskar {

// The current index file format.
inline constexpr uint8_t IndexFileVersion = 6;
inline constexpr int32_t IndexHeaderSize = 512;
inline constexpr int32_t IndexDefinitionSize = 768;
// The 32 definition slots follow the header; the pages follow the slots.
inline constexpr int32_t IndexDefinitionsSize = 32 * IndexDefinitionSize;
inline constexpr int32_t IndexFileHeaderSize = IndexHeaderSize + IndexDefinitionsSize;

// The header image; every member has alignment 1, so this is the packed
// little-endian record. Start it all zero with `= TIndexHeader{}`.
struct TIndexHeader {
    TUInt32LE UpdateStamp;                    // raised at every header write
    uint8_t EmptySpace1[4] = {};
    uint8_t VersionNum = 0;                   // format version, 6
    TDigestLE FileSignature;                  // the engine's signature digest
    TInt32LE NextFreePage;                    // head of the free-page chain, 0 when empty
    TInt32LE NextEndingPage;                  // pages used + 1
    uint8_t IndexCount = 0;                   // secondary indexes, 0..30
    TInt32LE RootPages[IndexDefinitionSlots];      // root page per slot, 0 = empty tree
    TInt32LE DataRootPages[IndexDefinitionSlots];  // slot 31: first text-parameter page
    uint8_t IsDirty = 0;                      // in-memory flag, stored as it stands
    uint8_t EmptySpace2[221] = {};
};
static_assert(sizeof(TIndexHeader) == IndexHeaderSize && alignof(TIndexHeader) == 1);
static_assert(std::is_trivially_copyable_v<TIndexHeader>);
static_assert(IndexFileHeaderSize == 25088);

}  // namespace veskar
