#include "foundation/numconv.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/bcd.h"
#include "platform/ansicase.h"
#include "platform/exception.h"
#include "platform/formatsettings.h"
#include "storage/datatypes.h"

namespace veskar {

namespace {

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) noexcept {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

[[noreturn]] void RaiseConvert(std::string_view text, const char* what) {
    std::string message = "'";
    message.append(text);
    message += "' is not a valid ";
    message += what;
    throw EConvertError(std::move(message));
}

std::string UnsignedToText(uint64_t magnitude) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude);
    return std::string(buffer, result.ptr);
}

// A decimal number read from text: Negative, the significant Digits (no
// leading zeros; empty for zero) and Exponent so that the magnitude is
// Digits x 10^Exponent.
struct TDecimal {
    bool Negative = false;
    std::string Digits;
    int64_t Exponent = 0;
    int Special = 0;  // 1 infinity, 2 NaN (only when allowed)
};

bool ParseDecimal(std::string_view text, char separator, bool allowSpecial,
                  TDecimal& number) {
    text = TrimBlanks(text);
    size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        number.Negative = text[pos] == '-';
        ++pos;
    }
    if (allowSpecial) {
        const std::string_view rest = text.substr(pos);
        if (AnsiCompareTextIgnoreCase(rest, "INF") == 0) {
            number.Special = 1;
            return true;
        }
        if (pos == 0 && AnsiCompareTextIgnoreCase(rest, "NAN") == 0) {
            number.Special = 2;
            return true;
        }
    }
    int mantissaDigits = 0;
    bool seenSeparator = false;
    int64_t fractionDigits = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c >= '0' && c <= '9') {
            ++mantissaDigits;
            if (seenSeparator) ++fractionDigits;
            if (!number.Digits.empty() || c != '0') number.Digits += c;
        } else if (c == separator && !seenSeparator) {
            seenSeparator = true;
        } else {
            break;
        }
    }
    if (mantissaDigits == 0) return false;
    int64_t exponent = 0;
    if (pos < text.size() && (text[pos] == 'E' || text[pos] == 'e')) {
        ++pos;
        bool negativeExponent = false;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
            negativeExponent = text[pos] == '-';
            ++pos;
        }
        int exponentDigits = 0;
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
            ++exponentDigits;
            if (exponent < 100000000) exponent = exponent * 10 + (text[pos] - '0');
        }
        if (exponentDigits == 0) return false;
        if (negativeExponent) exponent = -exponent;
    }
    if (pos != text.size()) return false;
    // Trailing zeros of the significant digits move into the exponent.
    int64_t trailing = 0;
    while (!number.Digits.empty() && number.Digits.back() == '0') {
        number.Digits.pop_back();
        ++trailing;
    }
    number.Exponent = exponent - fractionDigits + trailing;
    if (number.Digits.empty()) number.Exponent = 0;
    return true;
}

// Rounds the digit string to `keep` leading digits (keep may be <= 0) and
// returns them as an integer, ties to even; false when it exceeds limit.
bool RoundDigits(const std::string& digits, int64_t keep, uint64_t limit, bool halfEven,
                 uint64_t& result) {
    unsigned __int128 value = 0;
    const int64_t n = static_cast<int64_t>(digits.size());
    for (int64_t i = 0; i < keep && i < n; ++i) {
        value = value * 10 + static_cast<unsigned>(digits[static_cast<size_t>(i)] - '0');
        if (value > limit) return false;
    }
    for (int64_t i = n; i < keep; ++i) {
        value *= 10;
        if (value > limit) return false;
    }
    if (keep < n) {
        const char first = keep >= 0 ? digits[static_cast<size_t>(keep)] : '0';
        bool up = first > '5';
        if (first == '5') {
            bool moreNonZero = false;
            for (int64_t i = keep + 1; i < n; ++i)
                if (digits[static_cast<size_t>(i)] != '0') moreNonZero = true;
            up = moreNonZero || !halfEven || (value & 1) != 0;
        }
        if (keep < 0) up = false;
        if (up) ++value;
        if (value > limit) return false;
    }
    result = static_cast<uint64_t>(value);
    return true;
}

constexpr uint64_t PositiveCurrencyLimit = static_cast<uint64_t>(INT64_MAX);
constexpr uint64_t NegativeCurrencyLimit = static_cast<uint64_t>(INT64_MAX) + 1u;

TCurrency SignedCurrency(bool negative, uint64_t magnitude) noexcept {
    return negative ? static_cast<TCurrency>(0u - magnitude) : static_cast<TCurrency>(magnitude);
}

uint64_t CurrencyMagnitude(TCurrency value) noexcept {
    return value < 0 ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

// Shortest-form or fixed-precision decimal digits of a finite, non-zero
// magnitude: digits d1 d2 ... and exponent x with value = d1.d2... x 10^x.
void ScientificDigits(double magnitude, int precision, std::string& digits, int& exponent) {
    char buffer[64];
    const auto result =
        precision > 0
            ? std::to_chars(buffer, buffer + sizeof buffer, magnitude,
                            std::chars_format::scientific, precision - 1)
            : std::to_chars(buffer, buffer + sizeof buffer, magnitude,
                            std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    const size_t e = text.find('e');
    digits.clear();
    for (size_t i = 0; i < e; ++i)
        if (text[i] != '.') digits += text[i];
    int value = 0;
    std::from_chars(text.data() + e + 2, text.data() + text.size(), value);
    exponent = text[e + 1] == '-' ? -value : value;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

double DecimalToDouble(bool negative, const std::string& digits, int64_t exponent) {
    if (digits.empty()) return negative ? -0.0 : 0.0;
    std::string text = digits;
    text += 'e';
    text += std::to_string(exponent);
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // Beyond the largest double: infinity; below the smallest denormal: 0.
        value = static_cast<int64_t>(digits.size()) + exponent > 0
                    ? std::numeric_limits<double>::infinity()
                    : 0.0;
    }
    return negative ? -value : value;
}

// Rounds or truncates a float on its shortest decimal form.
double ReduceFloat(int places, double x, bool round) {
    if (x == 0 || !std::isfinite(x)) return x;
    if (places < 0) places = 0;
    if (places > 20) places = 20;
    std::string digits;
    int exponent = 0;
    ScientificDigits(std::fabs(x), 0, digits, exponent);
    const int64_t keep = static_cast<int64_t>(exponent) + 1 + places;
    if (keep >= static_cast<int64_t>(digits.size())) return x;
    // The kept digits as an integer K; the result is K x 10^-places.
    std::string kept = keep > 0 ? digits.substr(0, static_cast<size_t>(keep)) : std::string();
    const char first = keep >= 0 ? digits[static_cast<size_t>(keep)] : '0';
    if (round && first >= '5') {
        int i = static_cast<int>(kept.size()) - 1;
        while (i >= 0 && kept[static_cast<size_t>(i)] == '9') kept[static_cast<size_t>(i--)] = '0';
        if (i < 0)
            kept.insert(kept.begin(), '1');
        else
            ++kept[static_cast<size_t>(i)];
    }
    while (!kept.empty() && kept.front() == '0') kept.erase(kept.begin());
    if (kept.empty()) return 0.0;
    return DecimalToDouble(x < 0, kept, -static_cast<int64_t>(places));
}

uint64_t Power10(int n) noexcept {
    uint64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

template <class T>
bool TryParseSigned(std::string_view text, T& value) noexcept {
    size_t pos = 0;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos == text.size()) return false;
    uint64_t magnitude = 0;
    const uint64_t limit =
        static_cast<uint64_t>(std::numeric_limits<T>::max()) + (negative ? 1u : 0u);
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c < '0' || c > '9') return false;
        // Checked before the step: magnitude x 10 may not fit 64 bits.
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (magnitude > (limit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    value = negative ? static_cast<T>(0u - magnitude) : static_cast<T>(magnitude);
    return true;
}

}  // namespace

// ---- Integers ------------------------------------------------------------------

std::string IntegerToText(int32_t value) { return Int64ToText(value); }

std::string Int64ToText(int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

bool TryTextToInteger(std::string_view text, int32_t& value) noexcept {
    return TryParseSigned(text, value);
}

bool TryTextToInt64(std::string_view text, int64_t& value) noexcept {
    return TryParseSigned(text, value);
}

int32_t TextToInteger(std::string_view text) {
    int32_t value = 0;
    if (!TryTextToInteger(text, value)) RaiseConvert(text, "integer value");
    return value;
}

int64_t TextToInt64(std::string_view text) {
    int64_t value = 0;
    if (!TryTextToInt64(text, value)) RaiseConvert(text, "integer value");
    return value;
}

// ---- Floats --------------------------------------------------------------------

std::string FloatToGeneralText(double value, char decimalSeparator) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    if (value == 0) return "0";
    std::string digits;
    int exponent = 0;
    ScientificDigits(std::fabs(value), 15, digits, exponent);
    std::string out = value < 0 ? "-" : "";
    const int integerDigits = exponent + 1;
    if (integerDigits > 15 || integerDigits < -3) {
        out += digits[0];
        if (digits.size() > 1) {
            out += decimalSeparator;
            out.append(digits, 1);
        }
        out += 'E';
        out += std::to_string(exponent);
    } else if (integerDigits <= 0) {
        out += '0';
        out += decimalSeparator;
        out.append(static_cast<size_t>(-integerDigits), '0');
        out += digits;
    } else {
        const size_t whole = static_cast<size_t>(integerDigits);
        if (digits.size() <= whole) {
            out += digits;
            out.append(whole - digits.size(), '0');
        } else {
            out.append(digits, 0, whole);
            out += decimalSeparator;
            out.append(digits, whole);
        }
    }
    return out;
}

bool TryTextToFloat(std::string_view text, char decimalSeparator, double& value) noexcept {
    try {
        TDecimal number;
        if (!ParseDecimal(text, decimalSeparator, true, number)) return false;
        if (number.Special == 1) {
            value = number.Negative ? -std::numeric_limits<double>::infinity()
                                    : std::numeric_limits<double>::infinity();
            return true;
        }
        if (number.Special == 2) {
            value = std::numeric_limits<double>::quiet_NaN();
            return true;
        }
        // Above the largest double (about 1.8E308) is an overflow.
        if (!number.Digits.empty() &&
            static_cast<int64_t>(number.Digits.size()) + number.Exponent > 309)
            return false;
        const double result = DecimalToDouble(number.Negative, number.Digits, number.Exponent);
        if (std::isinf(result)) return false;
        value = result;
        return true;
    } catch (...) {
        return false;
    }
}

std::string FloatToText(double value) {
    return FloatToGeneralText(value, CurrentFormatSettings()->DecimalSeparator);
}

double TextToFloat(std::string_view text) {
    double value = 0;
    if (!TryTextToFloat(text, CurrentFormatSettings()->DecimalSeparator, value))
        RaiseConvert(text, "floating point value");
    return value;
}

std::string FloatToCanonicalText(double value) { return FloatToGeneralText(value, '.'); }

double CanonicalTextToFloat(std::string_view text) { return TextToFloatWithSeparator(text, '.'); }

std::string FloatToTextWithSeparator(double value, char separator) {
    return FloatToGeneralText(value, separator);
}

double TextToFloatWithSeparator(std::string_view text, char separator) {
    double value = 0;
    if (!TryTextToFloat(text, separator, value)) RaiseConvert(text, "floating point value");
    return value;
}

// ---- Currency ------------------------------------------------------------------

std::string CurrencyToGeneralText(TCurrency value, char decimalSeparator) {
    const uint64_t magnitude = CurrencyMagnitude(value);
    std::string out = value < 0 ? "-" : "";
    out += UnsignedToText(magnitude / CurrencyScale);
    uint64_t fraction = magnitude % CurrencyScale;
    if (fraction != 0) {
        std::string digits = UnsignedToText(fraction);
        digits.insert(digits.begin(), 4 - digits.size(), '0');
        while (digits.back() == '0') digits.pop_back();
        out += decimalSeparator;
        out += digits;
    }
    return out;
}

std::string CurrencyToFixedText(TCurrency value, int decimals, char decimalSeparator) {
    if (decimals < 0) decimals = 0;
    const bool negative = value < 0;
    uint64_t magnitude = CurrencyMagnitude(value);
    if (decimals < 4) {
        const uint64_t unit = Power10(4 - decimals);
        const uint64_t rest = magnitude % unit;
        magnitude /= unit;
        if (rest * 2 >= unit) ++magnitude;
    }
    std::string digits = UnsignedToText(magnitude);
    const size_t shown = static_cast<size_t>(decimals < 4 ? decimals : 4);
    if (digits.size() <= shown) digits.insert(digits.begin(), shown + 1 - digits.size(), '0');
    std::string out = (negative && magnitude != 0) ? "-" : "";
    out.append(digits, 0, digits.size() - shown);
    if (decimals > 0) {
        out += decimalSeparator;
        out.append(digits, digits.size() - shown);
        out.append(static_cast<size_t>(decimals) - shown, '0');
    }
    return out;
}

bool TryTextToCurrency(std::string_view text, char decimalSeparator, TCurrency& value) noexcept {
    try {
        TDecimal number;
        if (!ParseDecimal(text, decimalSeparator, false, number)) return false;
        uint64_t magnitude = 0;
        if (!number.Digits.empty()) {
            const int64_t keep =
                static_cast<int64_t>(number.Digits.size()) + number.Exponent + 4;
            if (keep > 20) return false;
            if (!RoundDigits(number.Digits, keep,
                             number.Negative ? NegativeCurrencyLimit : PositiveCurrencyLimit, true,
                             magnitude))
                return false;
        }
        value = SignedCurrency(number.Negative, magnitude);
        return true;
    } catch (...) {
        return false;
    }
}

std::string CurrencyToText(TCurrency value) {
    return CurrencyToGeneralText(value, CurrentFormatSettings()->DecimalSeparator);
}

TCurrency TextToCurrency(std::string_view text) {
    return TextToCurrencyWithSeparator(text, CurrentFormatSettings()->DecimalSeparator);
}

std::string CurrencyToCanonicalText(TCurrency value) { return CurrencyToGeneralText(value, '.'); }

TCurrency CanonicalTextToCurrency(std::string_view text) {
    return TextToCurrencyWithSeparator(text, '.');
}

std::string CurrencyToTextWithSeparator(TCurrency value, char separator) {
    return CurrencyToGeneralText(value, separator);
}

TCurrency TextToCurrencyWithSeparator(std::string_view text, char separator) {
    TCurrency value = 0;
    if (!TryTextToCurrency(text, separator, value)) RaiseConvert(text, "floating point value");
    return value;
}

bool TryFloatToCurrency(long double value, TCurrency& result) noexcept {
    if (!std::isfinite(value)) return false;
    const long double scaled = std::nearbyint(value * CurrencyScale);  // ties to even
    if (scaled < -9223372036854775808.0L || scaled >= 9223372036854775808.0L) return false;
    result = static_cast<TCurrency>(scaled);
    return true;
}

// ---- Booleans ------------------------------------------------------------------

std::string BooleanToText(bool value) { return value ? "True" : "False"; }

bool TextToBoolean(std::string_view text) {
    if (AnsiCompareTextIgnoreCase(text, "TRUE") == 0) return true;
    if (AnsiCompareTextIgnoreCase(text, "FALSE") == 0) return false;
    RaiseConvert(text, "boolean");
}

// ---- Validity tests --------------------------------------------------------------

bool IsValidIntegerText(std::string_view text) noexcept {
    int32_t value = 0;
    return TryTextToInteger(text, value);
}

bool IsValidSmallIntText(std::string_view text) noexcept {
    int32_t value = 0;
    return TryTextToInteger(text, value) && value >= -32768 && value <= 32767;
}

bool IsValidWordText(std::string_view text) noexcept {
    int32_t value = 0;
    return TryTextToInteger(text, value) && value >= 0 && value <= 65535;
}

bool IsValidInt64Text(std::string_view text) noexcept {
    int64_t value = 0;
    return TryTextToInt64(text, value);
}

bool IsValidBooleanText(std::string_view text) noexcept {
    return AnsiCompareTextIgnoreCase(text, "TRUE") == 0 ||
           AnsiCompareTextIgnoreCase(text, "FALSE") == 0;
}

bool IsValidFloatText(std::string_view text) noexcept {
    double value = 0;
    return TryTextToFloat(text, '.', value);
}

bool IsValidCurrencyText(std::string_view text) noexcept {
    TCurrency value = 0;
    return TryTextToCurrency(text, '.', value);
}

// ---- Rounding --------------------------------------------------------------------

double RoundFloat(int places, double x) { return ReduceFloat(places, x, true); }

double TruncateFloat(int places, double x) { return ReduceFloat(places, x, false); }

TCurrency RoundCurrency(int places, TCurrency value) {
    if (places < 0) places = 0;
    if (places >= 4) return value;
    const uint64_t unit = Power10(4 - places);
    const uint64_t magnitude = CurrencyMagnitude(value);
    uint64_t rounded = magnitude / unit;
    if (magnitude % unit * 2 >= unit) ++rounded;
    const unsigned __int128 result = static_cast<unsigned __int128>(rounded) * unit;
    if (result > (value < 0 ? NegativeCurrencyLimit : PositiveCurrencyLimit))
        throw EConvertError("Currency value out of range");
    return SignedCurrency(value < 0, static_cast<uint64_t>(result));
}

TCurrency TruncateCurrency(int places, TCurrency value) noexcept {
    if (places < 0) places = 0;
    if (places >= 4) return value;
    const int64_t unit = static_cast<int64_t>(Power10(4 - places));
    return value - value % unit;
}

TCurrency PackedDecimalToCurrency(int64_t value) {
    const bool negative = value < 0;
    const uint64_t magnitude = CurrencyMagnitude(value);
    const int places = static_cast<int>(magnitude % 10);
    const std::string digits = magnitude >= 10 ? UnsignedToText(magnitude / 10) : std::string();
    uint64_t result = 0;
    if (!digits.empty() && digits != "0") {
        const int64_t keep = static_cast<int64_t>(digits.size()) - places + 4;
        if (!RoundDigits(digits, keep, negative ? NegativeCurrencyLimit : PositiveCurrencyLimit,
                         true, result))
            throw EConvertError("Currency value out of range");
    }
    return SignedCurrency(negative, result);
}

int64_t RoundUpToMultiple(int64_t count, int64_t block) noexcept {
    if (block <= 0) return count;
    const int64_t rest = count % block;
    if (rest == 0) return count;
    return rest > 0 ? count + (block - rest) : count - rest;
}

// ---- Stored numbers --------------------------------------------------------------

bool NumberTextToStoredValue(void* buffer, uint8_t dataType, int decimals, char separator) {
    char* text = static_cast<char*>(buffer);
    if (dataType == fdtFloat) {
        double value = 0;
        const bool ok = TryTextToFloat(std::string_view(text), separator, value);
        if (!ok) value = 0;
        std::memcpy(buffer, &value, sizeof value);
        return ok;
    }
    if (dataType == fdtBcd) {
        TCurrency value = 0;
        bool ok = TryTextToCurrency(std::string_view(text), separator, value);
        TBcd bcd;
        try {
            CurrencyToBcdValue(decimals, bcd, ok ? value : 0);
        } catch (const EConvertError&) {
            ok = false;
            CurrencyToBcdValue(0, bcd, 0);
        }
        std::memcpy(buffer, &bcd, sizeof bcd);
        return ok;
    }
    return true;
}

bool StoredNumberToText(void* buffer, size_t bufferSize, uint8_t dataType, char separator) {
    if (dataType != fdtFloat && dataType != fdtBcd) return true;
    std::string text;
    bool ok = true;
    try {
        if (dataType == fdtFloat) {
            double value = 0;
            std::memcpy(&value, buffer, sizeof value);
            text = FloatToTextWithSeparator(value, separator);
        } else {
            TBcd bcd;
            std::memcpy(&bcd, buffer, sizeof bcd);
            text = CurrencyToTextWithSeparator(BcdToCurrencyValue(bcd), separator);
        }
    } catch (const EConvertError&) {
        ok = false;
    }
    if (ok && text.size() >= bufferSize) ok = false;
    if (!ok) text.clear();
    if (bufferSize > 0) {
        std::memcpy(buffer, text.c_str(), text.size() + 1);
    }
    return ok;
}

}  // namespace veskar
