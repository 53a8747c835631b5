// Field definitions as a table creation gives them.
#pragma once

#include <cstdint>
#include <string>

#include "storage/fielddefinition.h"

namespace veskar::testkit {

// A field with its value size and decimals computed (its offset is set by
// AssignFieldOffsets on the whole list).
inline TFieldDefinition MakeField(uint16_t Number, const std::string& Name, TFieldDataType Type,
                                  uint16_t Length = 0, TFieldSubType SubType = fstNone) {
    TFieldDefinition F{};
    F.FieldNum = Number;
    F.FieldName.Set(Name);
    F.DataType = Type;
    F.SubType = SubType;
    F.Length = Length;
    ComputeFieldSize(F);
    ComputeFieldDecimals(F);
    return F;
}

}  // namespace veskar::testkit
