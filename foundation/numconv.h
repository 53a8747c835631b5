// Number texts (plain, general and canonical), number parsing, rounding of
// floats and currency values, and small numeric helpers. Nothing here reads
// the process locale: separators come from the caller or from the format
// settings in force (platform/formatsettings.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace veskar {

// A currency value: a 64-bit integer holding the value x 10,000.
using TCurrency = int64_t;
inline constexpr TCurrency CurrencyScale = 10000;

// ---- Integers --------------------------------------------------------------

std::string IntegerToText(int32_t value);
std::string Int64ToText(int64_t value);

// Decimal integers: optional leading blanks, an optional sign, digits.
// TextToInteger and TextToInt64 raise EConvertError
// "'<text>' is not a valid integer value".
bool TryTextToInteger(std::string_view text, int32_t& value) noexcept;
bool TryTextToInt64(std::string_view text, int64_t& value) noexcept;
int32_t TextToInteger(std::string_view text);
int64_t TextToInt64(std::string_view text);

// ---- Floats ------------------------------------------------------------------
// The general number text: at most 15 significant digits, trailing zeros
// dropped; fixed notation while the value has at most 15 integer digits and is
// at least 0.0001 in magnitude, otherwise an exponent written like 1E20 or
// 1.5E-5. Zero (of either sign) is "0"; the non-finite values are "NAN",
// "INF" and "-INF".
std::string FloatToGeneralText(double value, char decimalSeparator);
// Parses optional blanks, an optional sign, digits with at most one decimal
// separator (at least one digit), an optional exponent (E or e, optional sign,
// digits) and optional blanks; also INF, +INF, -INF and NAN in any case.
// Overflow fails; underflow gives 0.
bool TryTextToFloat(std::string_view text, char decimalSeparator, double& value) noexcept;

// With the decimal separator of the format settings in force. TextToFloat
// raises EConvertError "'<text>' is not a valid floating point value".
std::string FloatToText(double value);
double TextToFloat(std::string_view text);

// Canonical texts use "." whatever the settings say.
std::string FloatToCanonicalText(double value);
double CanonicalTextToFloat(std::string_view text);
// The caller's decimal separator instead of the settings' one.
std::string FloatToTextWithSeparator(double value, char separator);
double TextToFloatWithSeparator(std::string_view text, char separator);

// ---- Currency ------------------------------------------------------------------
// The general currency text: the exact value with at most 4 decimals, trailing
// zeros dropped ("12.5", "-0.0001", "922337203685477.5807").
std::string CurrencyToGeneralText(TCurrency value, char decimalSeparator);
// Exactly `decimals` decimals (0..4 is the meaningful range; more append
// zeros), rounded half away from zero when fewer than 4.
std::string CurrencyToFixedText(TCurrency value, int decimals, char decimalSeparator);
// The same grammar as TryTextToFloat without INF and NAN, read exactly and
// rounded to 4 decimals, ties to even; fails outside the currency range.
bool TryTextToCurrency(std::string_view text, char decimalSeparator, TCurrency& value) noexcept;

std::string CurrencyToText(TCurrency value);
TCurrency TextToCurrency(std::string_view text);  // EConvertError as TextToFloat
std::string CurrencyToCanonicalText(TCurrency value);
TCurrency CanonicalTextToCurrency(std::string_view text);
std::string CurrencyToTextWithSeparator(TCurrency value, char separator);
TCurrency TextToCurrencyWithSeparator(std::string_view text, char separator);

// value x 10,000 rounded to the nearest integer (ties to even); false for a
// value that is not finite or lies outside the currency range.
bool TryFloatToCurrency(long double value, TCurrency& result) noexcept;
// value / 10,000.
inline long double CurrencyToFloat(TCurrency value) noexcept {
    return static_cast<long double>(value) / CurrencyScale;
}

// ---- Booleans ------------------------------------------------------------------

std::string BooleanToText(bool value);  // "True" or "False"
// "TRUE" or "FALSE" in any letter case; otherwise EConvertError
// "'<text>' is not a valid boolean".
bool TextToBoolean(std::string_view text);

// ---- Validity tests (true when the conversion succeeds) ------------------------

bool IsValidIntegerText(std::string_view text) noexcept;
bool IsValidSmallIntText(std::string_view text) noexcept;  // -32768..32767
bool IsValidWordText(std::string_view text) noexcept;      // 0..65535
bool IsValidInt64Text(std::string_view text) noexcept;
bool IsValidBooleanText(std::string_view text) noexcept;
bool IsValidFloatText(std::string_view text) noexcept;     // canonical: "." separator
bool IsValidCurrencyText(std::string_view text) noexcept;  // canonical: "." separator

// ---- Rounding --------------------------------------------------------------------
// Floats are rounded on their shortest decimal form, so 2.57 truncated to 2
// places stays 2.57 although the double lies just below it. Places are capped
// at 20 (below 0 counts as 0); 0, infinities and NaN come back unchanged.
double RoundFloat(int places, double x);     // half away from zero
double TruncateFloat(int places, double x);  // toward zero
// Currency values; places capped at 4. RoundCurrency raises EConvertError
// when the rounded value leaves the currency range.
TCurrency RoundCurrency(int places, TCurrency value);
TCurrency TruncateCurrency(int places, TCurrency value) noexcept;

// A number whose last decimal digit gives the count of decimal places of the
// other digits (old table formats): 1232 is 1.23, 12345 is 0.01234 rounded to
// 4 places, 0.0123. Raises EConvertError when the value leaves the currency
// range.
TCurrency PackedDecimalToCurrency(int64_t value);

// Count rounded up to a multiple of Block (unchanged when already one, or when
// Block is not positive).
int64_t RoundUpToMultiple(int64_t count, int64_t block) noexcept;

// ---- Small numeric helpers ----------------------------------------------------------

// Value + 1, except that 2,147,483,647 gives 1.
inline int32_t IncrementWrapped(int32_t value) noexcept {
    return value == INT32_MAX ? 1 : static_cast<int32_t>(static_cast<uint32_t>(value) + 1u);
}
// -Value in two's complement: -2,147,483,648 stays itself.
inline int32_t NegateInteger(int32_t value) noexcept {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(value));
}

inline int32_t MaxInteger(int32_t a, int32_t b) noexcept { return a > b ? a : b; }
inline int32_t MinInteger(int32_t a, int32_t b) noexcept { return a < b ? a : b; }
inline int64_t MaxInt64(int64_t a, int64_t b) noexcept { return a > b ? a : b; }
inline int64_t MinInt64(int64_t a, int64_t b) noexcept { return a < b ? a : b; }
inline uint16_t MaxWord(uint16_t a, uint16_t b) noexcept { return a > b ? a : b; }
inline uint16_t MinWord(uint16_t a, uint16_t b) noexcept { return a < b ? a : b; }
inline int16_t MaxSmallInt(int16_t a, int16_t b) noexcept { return a > b ? a : b; }
inline int16_t MinSmallInt(int16_t a, int16_t b) noexcept { return a < b ? a : b; }
inline TCurrency MaxCurrency(TCurrency a, TCurrency b) noexcept { return a > b ? a : b; }
inline TCurrency MinCurrency(TCurrency a, TCurrency b) noexcept { return a < b ? a : b; }
inline uint8_t MaxByte(uint8_t a, uint8_t b) noexcept { return a > b ? a : b; }
inline uint8_t MinByte(uint8_t a, uint8_t b) noexcept { return a < b ? a : b; }
// Unordered (a NaN on either side): the second value.
inline long double MaxFloat(long double a, long double b) noexcept { return a > b ? a : b; }
inline long double MinFloat(long double a, long double b) noexcept { return a < b ? a : b; }

// Dest becomes a copy of Source with the same capacity, count and items.
template <class T>
void CopyPointerList(const std::vector<T*>& source, std::vector<T*>& dest) {
    dest.clear();
    dest.shrink_to_fit();
    dest.reserve(source.capacity());
    dest.assign(source.begin(), source.end());
}

// Frees a malloc'ed block, if any, and sets the pointer to null.
template <class T>
void FreeAndNilMem(T*& p) noexcept {
    std::free(p);
    p = nullptr;
}

// ---- Stored numbers in value buffers ---------------------------------------------
// The buffer holds a zero-terminated text or a stored value (data type 7: an
// IEEE double; 8: a 34-byte BCD record) and is converted in place.

// Text with the caller's decimal separator -> stored float (7), or currency
// and then BCD with `decimals` places (8). On failure 0 is stored and the
// result is false. Other types: unchanged, true. The buffer must hold at least
// 34 bytes for type 8 and 8 bytes for type 7.
bool NumberTextToStoredValue(void* buffer, uint8_t dataType, int decimals, char separator);
// Stored float or BCD -> its general text with the caller's separator,
// zero-terminated; false (and an empty text) when the value cannot be
// converted or the text does not fit bufferSize bytes with its terminator.
// Other types: unchanged, true.
bool StoredNumberToText(void* buffer, size_t bufferSize, uint8_t dataType, char separator);

}  // namespace veskar
