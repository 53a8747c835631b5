#include "storage/recordbuffer.h"

namespace veskar {

uint32_t StoredFieldsEnd(std::span<const TFieldDefinition> fields) {
    uint32_t end = FirstFieldOffset;
    for (const TFieldDefinition& field : fields) {
        if (!field.ExpressionField) end += uint32_t{field.DataSize} + 1;
    }
    return end;
}

uint32_t AssignFieldOffsets(std::span<TFieldDefinition> fields) {
    const uint32_t end = StoredFieldsEnd(fields);
    if (end > 0xFFFF) return end;
    uint32_t running = FirstFieldOffset;
    for (TFieldDefinition& field : fields) {
        if (field.ExpressionField) continue;
        field.Offset = static_cast<uint16_t>(running);
        running += uint32_t{field.DataSize} + 1;
    }
    return end;
}

}  // namespace veskar
