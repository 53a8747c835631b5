// The key form of one field value inside an index key.
#pragma once

#include <cstdint>

#include "storage/fielddefinition.h"

namespace veskar {

// Writes the key form of the value (the field's DataSize value bytes as they
// lie in a record buffer) into Key[1 .. FieldKeySize]. Key[0] is the field's
// null flag, written by the caller, who has also zero-filled the key area.
//   strings: the zero-terminated text (upper-cased by the locale when the
//            index is case-insensitive); bytes and varbytes: copied as they are;
//   numbers, dates, times: the order-preserving encodings, so that the key
//            bytes compare as the values do; BCD: as currency, rounded to the
//            nearest 1/10,000 (ties to even); a malformed BCD record raises
//            EConvertError.
// A BLOB or a type without a key form writes nothing (such fields are refused
// as key fields when an index is defined).
void EncodeFieldKey(const TFieldDefinition& field, const void* value, uint8_t* key, int32_t localeID,
                    bool caseInsensitive);

}  // namespace veskar
