#include "storage/fieldkeys.h"

#include <cstring>

#include "foundation/bcd.h"
#include "foundation/keyencoding.h"
#include "foundation/locales.h"

namespace veskar {

namespace {

template <class T>
T ReadValue(const void* value) {
    T v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

}  // namespace

void EncodeFieldKey(const TFieldDefinition& field, const void* value, uint8_t* key, int32_t localeID,
                    bool caseInsensitive) {
    uint8_t* out = key + 1;
    switch (field.DataType) {
        case fdtString: {
            if (field.DataSize == 0) return;
            // The text ends at its terminator; at most DataSize - 1 characters
            // are taken so the key text is always zero-terminated.
            const auto* text = static_cast<const char*>(value);
            const std::size_t length = strnlen(text, field.DataSize - 1u);
            std::memcpy(out, text, length);
            out[length] = 0;
            if (caseInsensitive) UpperCaseLocale(localeID, reinterpret_cast<char*>(out));
            return;
        }
        case fdtBytes:
        case fdtVarBytes:
            std::memcpy(out, value, field.DataSize);
            return;
        case fdtDate:
        case fdtInteger:
        case fdtTime:
            EncodeIntegerKey(ReadValue<int32_t>(value), out);
            return;
        case fdtBoolean:
        case fdtWord:
            EncodeWordKey(ReadValue<uint16_t>(value), out);
            return;
        case fdtSmallInt:
            EncodeSmallIntKey(ReadValue<int16_t>(value), out);
            return;
        case fdtFloat:
        case fdtTimeStamp:
            EncodeFloatKey(ReadValue<double>(value), out);
            return;
        case fdtLargeInt:
            EncodeInt64Key(ReadValue<int64_t>(value), out);
            return;
        case fdtBcd:
            EncodeCurrencyKey(BcdToCurrencyValue(ReadValue<TBcd>(value)), out);
            return;
        default:
            // BLOBs and unknown types have no key form.
            return;
    }
}

}  // namespace veskar
