// Encoding names: parsing, formatting and the ANSI code page that 0 stands for.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/Encoding.h"

namespace brm {
namespace {

// value is compared only when valid is true. For invalid names the test checks instead that the
// output was left untouched.
struct ParseCase {
    const Char* name;
    bool valid;
    uint32_t value;
};

// The valid cases show that names are case-insensitive, CP is optional and leading zeros are
// allowed. The rejected ones cover trailing blanks, signs, hex, a missing number, unknown pages,
// and numbers past 32 bits.
TEST(Encoding, ParsesNames) {
    const ParseCase cases[] = {
        {L"", true, 0},
        {L"UTF-8", true, 65001},
        {L"utf-8", true, 65001},
        {L"UTF-8-RAW", true, 0x8000FDE9},
        {L"Utf-8-Raw", true, 0x8000FDE9},
        {L"UTF-16", true, 1200},
        {L"utf-16-raw", true, 0x800004B0},
        {L"CP1252", true, 1252},
        {L"cp1252", true, 1252},
        {L"1252", true, 1252},
        {L"CP0", true, 0},
        {L"0", true, 0},
        {L"CP1200", true, 1200},
        {L"65001", true, 65001},
        {L"CP65001", true, 65001},
        {L"CP01252", true, 1252},
        {L"CP99999", false, 0},
        {L"99999", false, 0},
        {L"UTF-9", false, 0},
        {L"UTF-8 ", false, 0},
        {L"UTF8", false, 0},
        {L"12x", false, 0},
        {L"CP", false, 0},
        {L"CP-1252", false, 0},
        {L"+1252", false, 0},
        {L" 1252", false, 0},
        {L"0x4E4", false, 0},
        {L"CP4294968548", false, 0},  // 1252 + 2^32 must not wrap around to a valid code page
        {L"2147484900", false, 0},    // 1252 with bit 31: the -RAW bit has no numeric spelling
    };
    // The output is preset to a marker value before each parse, so the test can tell whether a
    // failed parse wrote to it.
    for (const ParseCase& c : cases) {
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(ParseEncodingName(c.name, value), c.valid) << std::wstring(c.name).size() << " chars";
        if (c.valid)
            EXPECT_EQ(value, c.value);
        else
            EXPECT_EQ(value, 0xDEADBEEFu) << "an invalid name leaves the value alone";
    }
    // A null name parses as 0, the same as an empty one, and does overwrite the output.
    uint32_t value = 7;
    EXPECT_TRUE(ParseEncodingName(nullptr, value));
    EXPECT_EQ(value, 0u);
}

// 936 and 932 are expected to parse exactly when the system reports them installed, so this test
// passes on either kind of system.
TEST(Encoding, MultibyteCodePagesParseWhenInstalled) {
    for (uint32_t cp : {936u, 932u}) {
        uint32_t value = 0;
        std::wstring name = L"CP" + std::to_wstring(cp);
        EXPECT_EQ(ParseEncodingName(name.c_str(), value), IsValidCodePage(cp) != 0);
    }
}

// Only real encodings pass: 1201 is rejected even though it is numeric. A value carrying the -RAW
// bit, 0x8000FDE9 (65001 with bit 31), is not accepted as an integer encoding.
TEST(Encoding, ValidatesIntegers) {
    EXPECT_TRUE(ValidEncodingValue(0));
    EXPECT_TRUE(ValidEncodingValue(1200));
    EXPECT_TRUE(ValidEncodingValue(65001));
    EXPECT_TRUE(ValidEncodingValue(1252));
    EXPECT_FALSE(ValidEncodingValue(99999));
    EXPECT_FALSE(ValidEncodingValue(1201));
    EXPECT_FALSE(ValidEncodingValue(0x8000FDE9));
}

// 0 formats as CP0, not as an empty name. The -RAW bit is dropped for other code pages, so
// 0x800004E4 formats as CP1252. Any number formats, even one that is not a valid page.
TEST(Encoding, FormatsNames) {
    struct Case {
        uint32_t value;
        const Char* name;
    } const cases[] = {
        {65001, L"UTF-8"},       {0x8000FDE9, L"UTF-8-RAW"}, {1200, L"UTF-16"},
        {0x800004B0, L"UTF-16-RAW"}, {0, L"CP0"},            {1252, L"CP1252"},
        {936, L"CP936"},         {0x800004E4, L"CP1252"},    {0x7FFFFFFF, L"CP2147483647"},
    };
    for (const Case& c : cases) {
        // kEncodingNameSize has to fit the longest name here, CP2147483647, which is 12 characters
        // plus the terminator.
        Char buffer[kEncodingNameSize];
        int n = FormatEncodingName(c.value, buffer);
        EXPECT_STREQ(buffer, c.name);
        EXPECT_EQ(n, int(wcslen(c.name)));
    }
}

// Parsing a formatted name gives back the same value, including both -RAW forms.
TEST(Encoding, NamesRoundTrip) {
    for (uint32_t value : {0u, 1200u, 65001u, 0x8000FDE9u, 0x800004B0u, 1252u, 437u}) {
        Char buffer[kEncodingNameSize];
        FormatEncodingName(value, buffer);
        uint32_t parsed = 12345;
        ASSERT_TRUE(ParseEncodingName(buffer, parsed));
        EXPECT_EQ(parsed, value);
    }
}

// EncodingCodePage drops bit 31, so UTF-8-RAW is read and written as plain 65001.
TEST(Encoding, AnsiCodePageIsTheSystems) {
    EXPECT_EQ(AnsiCodePage(), GetACP());
    EXPECT_EQ(EncodingCodePage(0x8000FDE9), 65001u);
}

}  // namespace
}  // namespace brm
