// Conversions between text and numbers, the numeric tests, float formatting and truth values.
// Numbers are formatted and parsed by std::to_chars/from_chars, never by the C runtime: its printf
// writes three-digit exponents ("1e+017") and its parsers differ between runtime versions.
// Integer arithmetic here wraps modulo 2^64 and is done on uint64_t so that overflow is defined.
#include "expr/Conversions.h"
#include <charconv>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string>
#include "expr/Var.h"
#include "objects/IObject.h"

namespace brm {

namespace {

// Only space and tab count as blanks for the numeric tests and integer parsers here, while
// ParseDoublePrefix skips the wider IsCSpace set.
inline bool IsBlank(Char c) { return c == ' ' || c == '\t'; }
inline bool IsDigit(Char c) { return c >= '0' && c <= '9'; }
// OR-ing with 0x20 maps 'A'..'F' onto 'a'..'f', so one range test covers both cases.
inline bool IsHexDigit(Char c) { return IsDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
// Only meaningful for characters IsHexDigit accepted: '7' gives 7 and 'B' gives 11.
inline unsigned HexValue(Char c) { return IsDigit(c) ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10); }
// Needs a hex digit after the x, so "0x" alone is not a prefix and reads as the decimal 0. If p[1]
// is the terminator, the second test fails before p[2] is read.
inline bool IsHexPrefix(const Char* p) { return p[0] == '0' && (p[1] | 0x20) == 'x' && IsHexDigit(p[2]); }

// The whitespace the C library's decimal conversion skips.
inline bool IsCSpace(Char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Null text is treated as the empty string by every function that calls this.
const Char* TextOrEmpty(const Char* text) { return text ? text : L""; }

// Copies narrow ASCII digits into a wide buffer and terminates it.
int Widen(const char* from, int count, Char* to) {
    // The destination must hold count + 1 characters, because a terminator is written after the
    // copied characters.
    for (int i = 0; i < count; ++i)
        to[i] = static_cast<Char>(from[i]);
    to[count] = 0;
    return count;
}

// Length of a String token's text.
int32_t MarkerLength(const ValueToken& token) {
    // A negative markerLength means the length is not stored and the marker is measured up to its
    // terminator.
    return token.markerLength >= 0 ? token.markerLength : static_cast<int32_t>(wcslen(token.marker));
}

}  // namespace

// Text is true unless it is empty or reads as a number equal to zero. For example, "0", " 0",
// "0.0" and "-0" are false, while "abc", "0x1" and "00a" are true.
bool TextToBool(const Char* text, int32_t length) {
    text = TextOrEmpty(text);
    if (length < 0)
        length = static_cast<int32_t>(wcslen(text));
    // With a negative length the text was measured above, so only a true empty string is false
    // here.
    if (length == 0)
        return false;
    // Any first character above '0' cannot start a number, so the text is true without parsing.
    // Anything else ('0', a sign, blank or '.') still has to be parsed.
    if (text[0] > '0' || text[0] == 0)  // NUL first with a positive length: binary data, not "empty"
        return true;
    // Text that is not fully numeric, such as "0abc", is true.
    switch (IsNumeric(text)) {
    case NumericKind::Integer: return ParseInt64(text) != 0;
    case NumericKind::Float: return ParseDouble(text) != 0.0;
    default: return true;
    }
}

// Scans the whole text, so trailing garbage makes it None. Integer or Float is reported only if at
// least one digit was seen: "." gives None, ".5" and "1." give Float, "-0x1F" gives Integer.
NumericKind IsNumeric(const Char* text, AllowNegative neg, AllowEmpty empty, AllowFloat flt) {
    const Char* p = TextOrEmpty(text);
    while (IsBlank(*p))
        ++p;
    // Blank-only or empty text is Integer only when the caller allows empty.
    if (!*p)
        return empty == AllowEmpty::Yes ? NumericKind::Integer : NumericKind::None;
    if (*p == '-') {
        if (neg == AllowNegative::No)
            return NumericKind::None;
        ++p;
    } else if (*p == '+') {
        ++p;
    }
    // Hex is Integer only: '.' is refused and 'e' is taken as a hex digit.
    bool hex = IsHexPrefix(p);
    if (hex)
        p += 2;
    bool digits = false, dot = false, exponent = false;
    for (;; ++p) {
        Char c = *p;
        if (!c)
            break;
        // Blanks may only trail the number. "1 " is accepted, but "1 2" returns None.
        if (IsBlank(c)) {
            while (IsBlank(*p))
                ++p;
            if (*p)
                return NumericKind::None;
            break;
        }
        if (hex ? IsHexDigit(c) : IsDigit(c)) {
            digits = true;
            continue;
        }
        // A '.' after the exponent ("1e5.5") is refused: every parser would stop there and silently
        // drop the rest, so the text is not the number it looks like.
        if (c == '.' && !dot && !hex && !exponent && flt == AllowFloat::Yes) {
            dot = true;
            continue;
        }
        // The exponent needs a digit before it and at least one digit after its optional sign, so
        // "1e" and "1e+" return None.
        if ((c | 0x20) == 'e' && flt == AllowFloat::Yes && digits && !exponent) {  // hex mode took 'e' above
            exponent = true;
            if (p[1] == '+' || p[1] == '-')
                ++p;
            if (!IsDigit(p[1]))
                return NumericKind::None;
            continue;
        }
        return NumericKind::None;
    }
    if (!digits)
        return NumericKind::None;
    return dot || exponent ? NumericKind::Float : NumericKind::Integer;
}

// Reads an optional sign and decimal or hex digits and stops at the first other character.
// Overflow wraps modulo 2^64 instead of being detected.
int64_t ParseIntPrefix(const Char* text, const Char** end) {
    const Char* p = TextOrEmpty(text);
    while (IsBlank(*p))
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    uint64_t value = 0;
    const Char* digitsStart;
    if (IsHexPrefix(p)) {
        p += 2;
        digitsStart = p;
        for (; IsHexDigit(*p); ++p)
            value = value * 16 + HexValue(*p);
    } else {
        digitsStart = p;
        for (; IsDigit(*p); ++p)
            value = value * 10 + unsigned(*p - '0');
    }
    // When no digit was read, *end is the original text pointer, so a caller can tell "nothing
    // parsed" from a parsed prefix.
    if (end)
        *end = p == digitsStart ? text : p;
    // Negation is done on the unsigned value so that it wraps. "-0x8000000000000000" thus gives
    // the minimum int64.
    return static_cast<int64_t>(negative ? 0 - value : value);
}

// Reads a leading integer, ignoring trailing text. Decimal input may carry a fraction and exponent
// that are applied in integer arithmetic. "2.5" gives 2, "25e-1" gives 2, "0x10" gives 16 and
// "12abc" gives 12.
int64_t ParseInt64(const Char* text) {
    const Char* p = TextOrEmpty(text);
    while (IsBlank(*p))
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    uint64_t value = 0;
    if (IsHexPrefix(p)) {
        for (p += 2; IsHexDigit(*p); ++p)
            value = value * 16 + HexValue(*p);
    } else {
        for (; IsDigit(*p); ++p)
            value = value * 10 + unsigned(*p - '0');
        const Char* fraction = p;
        const Char* fractionEnd = p;
        // Fraction digits are skipped rather than added unless a positive exponent below consumes
        // them.
        if (*p == '.') {
            fraction = ++p;
            while (IsDigit(*p))
                ++p;
            fractionEnd = p;
        }
        // An 'e' not followed by digits is ignored, so "3e" gives 3.
        if ((*p | 0x20) == 'e') {
            const Char* q = p + 1;
            bool negativeExponent = *q == '-';
            if (*q == '-' || *q == '+')
                ++q;
            if (IsDigit(*q)) {
                // Saturate: anything past 64 (or 20 when dividing) already gives 0.
                int exponent = 0;
                for (; IsDigit(*q); ++q)
                    if (exponent < 100000)
                        exponent = exponent * 10 + (*q - '0');
                // With more exponent than fraction digits the rest multiplies: "1.5e3" takes the 5
                // (15, exponent 2), then 15 * 100 = 1500.
                if (!negativeExponent) {
                    // Fraction digits first, so "1.5e3" is 1500 rather than 1000.
                    for (; exponent > 0 && fraction < fractionEnd; --exponent)
                        value = value * 10 + unsigned(*fraction++ - '0');
                    if (exponent >= 64)  // 10^64 is a multiple of 2^64: the product wraps to 0
                        value = 0;
                    else
                        for (; exponent > 0; --exponent)
                            value *= 10;
                } else if (exponent >= 20) {  // 10^20 exceeds every 64-bit value
                    value = 0;
                } else {
                    // A negative exponent truncates toward zero: "199e-2" gives 1.
                    for (; exponent > 0; --exponent)
                        value /= 10;
                }
            }
        }
    }
    return static_cast<int64_t>(negative ? 0 - value : value);
}

double ParseDouble(const Char* text) { return ParseDoublePrefix(text, nullptr); }

// Parses a decimal double prefix the way the C library's conversion would, using from_chars on a
// narrowed copy. Hex and "inf"/"nan" texts are not recognised and give 0.0 with *end at the start.
double ParseDoublePrefix(const Char* text, const Char** end) {
    const Char* p = TextOrEmpty(text);
    if (end)
        *end = p;
    // from_chars neither skips whitespace nor accepts a leading '+', so both whitespace and sign
    // are handled here and only the unsigned digits are handed on.
    while (IsCSpace(*p))
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    const Char* start = p;
    int integerDigits = 0;      // significant digits before the point
    int leadingFractionZeros = 0;
    bool anyDigit = false, nonzeroSeen = false;
    // Leading zeros are not counted, so "00123" has integerDigits 3. These counts only feed the
    // out-of-range estimate below.
    for (; IsDigit(*p); ++p) {
        anyDigit = true;
        if (*p != '0')
            nonzeroSeen = true;
        if (nonzeroSeen)
            ++integerDigits;
    }
    if (*p == '.') {
        for (++p; IsDigit(*p); ++p) {
            anyDigit = true;
            if (!nonzeroSeen) {
                if (*p == '0')
                    ++leadingFractionZeros;
                else
                    nonzeroSeen = true;
            }
        }
    }
    // No digit at all (for example "." or "-") leaves *end at the start of the text and returns
    // 0.0.
    if (!anyDigit)
        return 0.0;
    long exponent = 0;
    if ((*p | 0x20) == 'e') {
        const Char* q = p + 1;
        bool negativeExponent = *q == '-';
        if (*q == '-' || *q == '+')
            ++q;
        if (IsDigit(*q)) {
            for (; IsDigit(*q); ++q)
                if (exponent < 100000000)
                    exponent = exponent * 10 + (*q - '0');
            if (negativeExponent)
                exponent = -exponent;
            // The exponent is only consumed when it has digits. For "1e" the text ends before the
            // 'e', and from_chars stops there too.
            p = q;
        }
    }
    if (end)
        *end = p;
    // The characters from the first digit to the end of the exponent are copied into a narrow
    // buffer. from_chars takes an explicit end, so no terminator is needed and exactly 128
    // characters still fit the local buffer.
    size_t length = static_cast<size_t>(p - start);
    char local[128];
    std::string large;
    char* narrow = local;
    if (length > sizeof(local)) {
        large.resize(length);
        narrow = large.data();
    }
    for (size_t i = 0; i < length; ++i)
        narrow[i] = static_cast<char>(start[i]);
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(narrow, narrow + length, value, std::chars_format::general);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone here; give what the C library gives: infinity on
        // overflow, zero on underflow.
        long magnitude = (integerDigits > 0 ? integerDigits - 1 : -(leadingFractionZeros + 1)) + exponent;
        // The magnitude is the decimal exponent of the first significant digit. "123e400" gives 2
        // + 400 = 402, which becomes infinity. "0.001e-400" gives -3 - 400, which becomes 0.0, and
        // so does an all-zero text.
        value = nonzeroSeen && magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return negative ? -value : value;
}

// Truncates toward zero: 2.9 gives 2 and -2.9 gives -2. Values of 2^63 or more in magnitude, and
// NaN, give the minimum int64.
int64_t FloatToInt64(double d) {
    // Also false for NaN.
    if (!(std::fabs(d) < 9223372036854775808.0))
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

// Writes a terminated wide text and returns its length. General format with 17 significant digits
// reproduces the exact double: 0.1 gives "0.10000000000000001", and 1e20 gives "1e+20", which is
// left without a suffix because it has an 'e'.
int FormatFloat(double value, Char* buffer) {
    // Texts for the non-finite values; the sign of a NaN carries no meaning for a script, so it is dropped.
    if (std::isnan(value))
        return Widen("nan", 3, buffer);
    if (std::isinf(value))
        return value < 0 ? Widen("-inf", 4, buffer) : Widen("inf", 3, buffer);
    char narrow[64];
    auto [end, ec] = std::to_chars(narrow, narrow + sizeof(narrow), value, std::chars_format::general, 17);
    (void)ec;  // 17 significant digits always fit in 64 characters
    int length = static_cast<int>(end - narrow);
    // A Float must not read back as an Integer: "1" becomes "1.0".
    if (!memchr(narrow, '.', length) && !memchr(narrow, 'e', length) && length + 2 < kScratchChars &&
        narrow[length - 1] >= '0' && narrow[length - 1] <= '9') {
        narrow[length++] = '.';
        narrow[length++] = '0';
    }
    return Widen(narrow, length, buffer);
}

// Writes the decimal digits of value, padded on the left with zeros to width. It does not
// terminate the text and returns the position after the last digit. Value 7 with width 3 writes
// "007".
Char* PutPaddedDecimal(Char* out, uint32_t value, int width) {
    Char digits[10];
    int n = 0;
    // The do-while makes 0 produce "0". Ten places hold every uint32_t value.
    do {
        digits[n++] = static_cast<Char>(L'0' + value % 10);
        value /= 10;
    } while (value);
    while (width-- > n)
        *out++ = L'0';
    while (n)
        *out++ = digits[--n];
    return out;
}

int FormatInt64(int64_t value, Char* buffer) {
    // Counters and indexes fit 32 bits, where a 32-bit build divides in one instruction instead of
    // calling the runtime's 64-bit division for every digit.
    if (value >= INT32_MIN && value <= INT32_MAX) {
        // Negating in unsigned arithmetic also covers INT32_MIN: -2147483648 becomes magnitude
        // 2147483648, which fits uint32_t.
        const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        Char* out = buffer;
        if (value < 0)
            *out++ = L'-';
        out = PutPaddedDecimal(out, magnitude, 0);
        *out = 0;
        return static_cast<int>(out - buffer);
    }
    // 24 characters hold the 20 characters of the longest int64 text ("-9223372036854775808").
    char narrow[24];
    auto [end, ec] = std::to_chars(narrow, narrow + sizeof(narrow), value);
    (void)ec;
    return Widen(narrow, static_cast<int>(end - narrow), buffer);
}

// With the hex check, text whose first significant characters are "0x" followed by a hex digit,
// after optional blanks and sign, is read as an integer. "-0x10" gives -16.0, while ParseDouble
// alone would stop at the x and give 0.0.
double TextToDouble(const Char* text, HexCheck hex) {
    text = TextOrEmpty(text);
    if (hex == HexCheck::Yes) {
        const Char* p = text;
        while (IsBlank(*p))
            ++p;
        if (*p == '-' || *p == '+')
            ++p;
        if (IsHexPrefix(p))
            return static_cast<double>(ParseInt64(text));
    }
    return ParseDouble(text);
}

// Returns a String token's marker itself, without copying. Numbers are formatted into buffer only
// when one is given; without a buffer they give empty text and length 0. Other symbols also give
// "".
const Char* TokenToString(const ValueToken& token, Char* buffer, int32_t* length) {
    int32_t n = 0;
    const Char* text = L"";
    switch (token.symbol) {
    case SymString:
        text = token.marker;
        n = MarkerLength(token);
        break;
    case SymInteger:
        if (buffer) {
            n = FormatInt64(token.valueInt64, buffer);
            text = buffer;
        }
        break;
    case SymFloat:
        if (buffer) {
            n = FormatFloat(token.valueDouble, buffer);
            text = buffer;
        }
        break;
    case SymVariable: {
        Var* v = token.var->Target();
        text = v->Text();
        // The length comes from the variable's byte length, not from scanning its text.
        n = static_cast<int32_t>(v->m_byteLength / sizeof(Char));
        break;
    }
    default:
        break;
    }
    if (length)
        *length = n;
    return text;
}

int64_t TokenToInt64(const ValueToken& token) {
    switch (token.symbol) {
    case SymInteger: return token.valueInt64;
    case SymFloat: return FloatToInt64(token.valueDouble);
    // String tokens use ParseInt64, so "12abc" gives 12 rather than 0.
    case SymString: return ParseInt64(token.marker);
    case SymVariable: return token.var->ToInt64();
    default: return 0;
    }
}

double TokenToDouble(const ValueToken& token, HexCheck hex) {
    switch (token.symbol) {
    case SymFloat: return token.valueDouble;
    case SymInteger: return static_cast<double>(token.valueInt64);
    case SymString: return TextToDouble(token.marker, hex);
    case SymVariable: {
        Var* v = token.var->Target();
        // A variable's stored Integer or Float is used first, and object contents give 0.0. Only
        // plain text is parsed.
        if (v->m_attrib & VarAttribInteger)
            return static_cast<double>(v->m_valueInt64);
        if (v->m_attrib & VarAttribFloat)
            return v->m_valueDouble;
        if (v->m_attrib & VarAttribObject)
            return 0.0;
        return TextToDouble(v->Text(), hex);
    }
    default: return 0.0;
    }
}

// Sets number and returns true only for an actual number or text that IsNumeric accepts in full.
// "12abc" and objects return false and leave number untouched.
bool TokenToNumber(const ValueToken& token, ValueToken& number) {
    const Char* text;
    switch (token.symbol) {
    case SymInteger: number.SetInteger(token.valueInt64); return true;
    case SymFloat: number.SetFloat(token.valueDouble); return true;
    case SymString: text = token.marker; break;
    case SymVariable: {
        Var* v = token.var->Target();
        if (v->m_attrib & VarAttribInteger) {
            number.SetInteger(v->m_valueInt64);
            return true;
        }
        if (v->m_attrib & VarAttribFloat) {
            number.SetFloat(v->m_valueDouble);
            return true;
        }
        if (v->m_attrib & VarAttribObject)
            return false;
        switch (v->TextNumeric()) {
        case NumericKind::Integer: number.SetInteger(ParseInt64(v->m_contents)); return true;
        case NumericKind::Float: number.SetFloat(ParseDouble(v->m_contents)); return true;
        default: return false;
        }
    }
    default: return false;
    }
    // The text is checked in full before parsing, so the parsers' prefix behaviour never turns
    // "12abc" into a number here.
    switch (IsNumeric(text)) {
    case NumericKind::Integer: number.SetInteger(ParseInt64(text)); return true;
    case NumericKind::Float: number.SetFloat(ParseDouble(text)); return true;
    default: return false;
    }
}

// Maps a token to the kind of value it holds. Variables resolve to the kind of their stored value,
// with plain text as String, and any other symbol reads as String.
uint32_t TokenKind(const ValueToken& token) {
    switch (token.symbol) {
    case SymInteger:
    case SymFloat:
    case SymMissing:
    case SymObject:
        return token.symbol;
    case SymVariable: {
        uint8_t attrib = token.var->Target()->m_attrib;
        if (attrib & VarAttribInteger)
            return SymInteger;
        if (attrib & VarAttribFloat)
            return SymFloat;
        if (attrib & VarAttribObject)
            return SymObject;
        return SymString;
    }
    default: return SymString;
    }
}

// Unlike TokenIsNumeric, numeric text such as "12" is not counted: only values held as Integer or
// Float.
NumericKind TokenIsPureNumeric(const ValueToken& token) {
    switch (TokenKind(token)) {
    case SymInteger: return NumericKind::Integer;
    case SymFloat: return NumericKind::Float;
    default: return NumericKind::None;
    }
}

// Numeric text counts here, so a String "1.5" gives Float, while object variables give None.
NumericKind TokenIsNumeric(const ValueToken& token) {
    switch (token.symbol) {
    case SymInteger: return NumericKind::Integer;
    case SymFloat: return NumericKind::Float;
    case SymString: return IsNumeric(token.marker);
    case SymVariable: {
        Var* v = token.var->Target();
        if (v->m_attrib & VarAttribInteger)
            return NumericKind::Integer;
        if (v->m_attrib & VarAttribFloat)
            return NumericKind::Float;
        if (v->m_attrib & VarAttribObject)
            return NumericKind::None;
        return v->TextNumeric();
    }
    default: return NumericKind::None;
    }
}

bool TokenToBool(const ValueToken& token) {
    switch (token.symbol) {
    case SymInteger: return token.valueInt64 != 0;
    case SymFloat: return token.valueDouble != 0.0;  // NaN is true
    case SymObject: return true;
    // The stored markerLength is passed on, so a negative one makes TextToBool measure the text
    // itself.
    case SymString: return TextToBool(token.marker, token.markerLength);
    case SymVariable: return token.var->Truth();
    default: return false;
    }
}

// Objects and object variables report their own type name. Symbols other than values and variables
// give the empty name.
const Char* TokenTypeName(const ValueToken& token) {
    switch (token.symbol) {
    case SymString: return L"String";
    case SymInteger: return L"Integer";
    case SymFloat: return L"Float";
    case SymObject: return token.object->TypeName();
    case SymVariable: {
        Var* v = token.var->Target();
        if (v->m_attrib & VarAttribInteger)
            return L"Integer";
        if (v->m_attrib & VarAttribFloat)
            return L"Float";
        if (v->m_attrib & VarAttribObject)
            return v->m_object->TypeName();
        // An unset variable that is not virtual has the empty type name, and any other text
        // variable is a String.
        return (v->m_attrib & VarAttribUnset) && v->m_type != VarTypeVirtual ? L"" : L"String";
    }
    default: return L"";
    }
}

}  // namespace brm
