/*
 * Turns a colour as a script writes it into a COLORREF. The text is first compared, without regard
 * to case, against the sixteen names in the table. Otherwise it must be exactly six hexadecimal
 * digits, read high digit first.
 */
#include "base/ColorText.h"
#include "base/SortedTable.h"

namespace brm {

namespace {

struct ColorName {
    const Char* name;
    uint32_t rgb;
};
// Each entry's rgb is written as 0xRRGGBB, the order scripts use; ColorFromRgb reorders it into a
// COLORREF.
constexpr ColorName kColorNames[] = {
    {L"Black", 0x000000}, {L"Silver", 0xC0C0C0}, {L"Gray", 0x808080},   {L"White", 0xFFFFFF},
    {L"Maroon", 0x800000}, {L"Red", 0xFF0000},   {L"Purple", 0x800080}, {L"Fuchsia", 0xFF00FF},
    {L"Green", 0x008000}, {L"Lime", 0x00FF00},   {L"Olive", 0x808000},  {L"Yellow", 0xFFFF00},
    {L"Navy", 0x000080},  {L"Blue", 0x0000FF},   {L"Teal", 0x008080},   {L"Aqua", 0x00FFFF},
};
constexpr int kHexDigits = 6;

}  // namespace

bool ColorFromText(const Char* text, COLORREF& color) {
    for (const ColorName& c : kColorNames)
        if (CompareFoldAZ(text, c.name) == 0) {
            color = ColorFromRgb(c.rgb);
            return true;
        }
    uint32_t rgb = 0;
    for (int i = 0; i < kHexDigits; ++i) {
        Char ch = text[i];
        // Each digit is shifted in below the ones before it, so "80FF00" builds 0x8, 0x80, 0x80F
        // and so on, ending at 0x80FF00. The check runs before the next character is read, so a
        // short text stops at its terminator and never reads past it.
        uint32_t digit = ch >= L'0' && ch <= L'9'   ? ch - L'0'
                         : ch >= L'a' && ch <= L'f' ? ch - L'a' + 10
                         : ch >= L'A' && ch <= L'F' ? ch - L'A' + 10
                                                    : 16;  // also the NUL of a shorter text
        if (digit > 15) return false;
        rgb = rgb << 4 | digit;
    }
    // A seventh character, as in "FFFFFF0", rejects the text even though the first six digits were
    // valid.
    if (text[kHexDigits]) return false;
    color = ColorFromRgb(rgb);
    return true;
}

}  // namespace brm
