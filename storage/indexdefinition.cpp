#include "storage/indexdefinition.h"

namespace veskar {

int KeyFieldListLength(const TIndexDefinition& definition) {
    int count = 0;
    while (count < static_cast<int>(MaxKeyFields) && definition.KeyFields[count] != 0) ++count;
    return count;
}

uint32_t KeyPartSize(const TFieldDefinition& field) { return uint32_t{FieldKeySize(field)} + 1; }

bool IsValidKeyFieldsSize(uint32_t keyFieldsSize, uint32_t indexPageSize) {
    if (keyFieldsSize < 1 || keyFieldsSize > MaxKeySize) return false;
    if (indexPageSize < IndexPageHeaderSize) return false;
    return keyFieldsSize <= (indexPageSize - IndexPageHeaderSize) / 3;
}

uint16_t IndexKeySize(uint32_t keyFieldsSize, bool unique) {
    return static_cast<uint16_t>(keyFieldsSize + (unique ? 0u : NonUniqueKeySuffixSize));
}

void SetAutoPrimaryIndex(TIndexDefinition& definition) {
    definition = TIndexDefinition{};
    definition.KeyUnique = 1;
    definition.KeyFieldCount = 1;
    definition.KeyFields[0] = RecordIDFieldNum;
    definition.KeySize = static_cast<uint16_t>(KeyPartSize(RecordIDFieldDefinition()));
    definition.KeyCompressionType = KeyCompressionNone;
}

TIndexDefinition MakeAutoPrimaryIndex() {
    TIndexDefinition definition;
    SetAutoPrimaryIndex(definition);
    return definition;
}

bool IsAutoPrimaryIndex(const TIndexDefinition& definition) {
    return definition.KeyFields[0] == RecordIDFieldNum;
}

void ApplyFullTextIndexSettings(TIndexDefinition& definition) {
    definition.IndexName.Set(FullTextIndexName);
    definition.KeySize = FullTextKeySize;
    definition.KeyCompressionType = KeyCompressionFull;
    definition.NoKeyStatistics = 1;
}

TIndexDefinition MakeEmptyFullTextIndex() {
    TIndexDefinition definition;
    ApplyFullTextIndexSettings(definition);
    return definition;
}

bool IsFullTextKeyField(const TFieldDefinition& field) {
    return field.DataType == fdtString || (field.DataType == fdtBlob && field.SubType == fstMemo);
}

}  // namespace veskar
