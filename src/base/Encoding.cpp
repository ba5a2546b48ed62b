// Encoding names, parsed and formatted, and the process's ANSI code page.
#include "base/Encoding.h"

#include <windows.h>

namespace brm {

namespace {

// Folds only a to z, so only ASCII letters compare without case.
Char FoldAscii(Char c) { return (c >= L'a' && c <= L'z') ? Char(c - (L'a' - L'A')) : c; }

// Both strings must end together, so a name that only starts like a table entry does not match.
bool EqualsFolded(const Char* a, const Char* b) {
    for (; *a && *b; ++a, ++b)
        if (FoldAscii(*a) != FoldAscii(*b)) return false;
    return *a == *b;
}

struct NamedEncoding {
    const Char* name;
    uint32_t value;
};

constexpr NamedEncoding kNamedEncodings[] = {
    {L"UTF-8", kCodePageUtf8},
    {L"UTF-8-RAW", kEncodingUtf8Raw},
    {L"UTF-16", kCodePageUtf16},
    {L"UTF-16-RAW", kEncodingUtf16Raw},
};

}  // namespace

bool ParseEncodingName(const Char* name, uint32_t& value) {
    // A null or empty name means code page 0.
    if (!name || !*name) {
        value = 0;
        return true;
    }
    for (const NamedEncoding& e : kNamedEncodings) {
        if (EqualsFolded(name, e.name)) {
            value = e.value;
            return true;
        }
    }
    const Char* p = name;
    // The "CP" prefix is optional and may be in any case. "CP" alone leaves nothing to parse and
    // is rejected by the next line.
    if (FoldAscii(p[0]) == L'C' && FoldAscii(p[1]) == L'P') p += 2;
    if (!*p) return false;
    uint64_t number = 0;
    for (; *p; ++p) {
        if (*p < L'0' || *p > L'9') return false;
        number = number * 10 + uint64_t(*p - L'0');
        // The check runs after every digit, so the value never goes beyond 32 bits. For example,
        // "4294967296" fails at its last digit.
        if (number > 0xFFFFFFFFu) return false;
    }
    if (!ValidEncodingValue(uint32_t(number))) return false;
    value = uint32_t(number);
    return true;
}

bool ValidEncodingValue(uint32_t value) {
    return value == 0 || value == kCodePageUtf16 || IsValidCodePage(value);
}

// Digits come out lowest first and are then copied in reverse. For example, 1252 gives 2, 5, 2, 1,
// then "CP1252".
int FormatEncodingName(uint32_t value, Char* buffer) {
    for (const NamedEncoding& e : kNamedEncodings) {
        if (value == e.value) {
            int n = 0;
            for (const Char* s = e.name; *s; ++s) buffer[n++] = *s;
            buffer[n] = 0;
            return n;
        }
    }
    // The no-BOM bit is masked off here, so an unnamed value with that bit prints only its code
    // page.
    uint32_t codePage = EncodingCodePage(value);
    Char digits[10];
    int count = 0;
    do {
        digits[count++] = Char(L'0' + codePage % 10);
        codePage /= 10;
    } while (codePage);
    int n = 0;
    buffer[n++] = L'C';
    buffer[n++] = L'P';
    while (count) buffer[n++] = digits[--count];
    buffer[n] = 0;
    return n;
}

uint32_t AnsiCodePage() {
    // GetACP is read on the first call only; later calls return the stored value.
    static const uint32_t s_ansiCodePage = GetACP();
    return s_ansiCodePage;
}

uint32_t StandardStreamEncoding() {
    static const uint32_t s_encoding = [] {
        Char name[kEncodingNameSize + 1];
        const DWORD n = GetEnvironmentVariableW(L"BRM_STDIO_ENCODING", name, kEncodingNameSize + 1);
        uint32_t value = 0;
        // A result above kEncodingNameSize means the value did not fit in the buffer. A value that
        // does not fit, an unset variable, and an invalid name all fall back to 0.
        if (n == 0 || n > kEncodingNameSize || !ParseEncodingName(name, value)) return uint32_t(0);
        return value;
    }();
    return s_encoding;
}

}  // namespace brm
