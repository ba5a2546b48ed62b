// The font table: lookup of an identical entry, creation, and the SetFont option words.
#include "ui/GuiFont.h"
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>
#include "base/ColorText.h"
#include "base/Messages.h"
#include "base/OptionWords.h"
#include "base/SortedTable.h"
#include "exec/Raise.h"
#include "base/ProcessInfo.h"

namespace brm {

namespace {

// Pairs the LOGFONTW that ResolveFont compares and edits with the GDI handle made from it.
// Controls get the handle, and the table index of the entry is the font number that Gui windows
// store.
struct FontEntry {
    LOGFONTW info;
    HFONT font;
};

// A function-local static, so the table exists on first call whatever the order of static
// initialization. Entries are only appended, so an index handed out stays valid for the life of
// the process.
std::vector<FontEntry>& Fonts() {
    static std::vector<FontEntry> s_fonts;
    return s_fonts;
}

// Entry 0 is made lazily from the stock DEFAULT_GUI_FONT, and its LOGFONTW is read back with
// GetObjectW so that later SetFont options can start from its face and height. Each public
// accessor calls this first, so index 0 exists before any lookup.
void EnsureDefault() {
    auto& fonts = Fonts();
    if (!fonts.empty()) return;
    FontEntry e{};
    e.font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    GetObjectW(e.font, sizeof(e.info), &e.info);
    fonts.push_back(e);
}

// The EnumFontFamiliesExW callback sets the bool passed through lParam and returns 0, which ends
// the enumeration at the first family found.
int CALLBACK FaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

// Asks GDI whether any installed family has this face, in any character set (DEFAULT_CHARSET). A
// longer face is cut to LF_FACESIZE - 1 characters, and the zeroed LOGFONTW keeps it terminated.
bool FaceExists(const Char* face) {
    LOGFONTW probe{};
    probe.lfCharSet = DEFAULT_CHARSET;
    wcsncpy(probe.lfFaceName, face, LF_FACESIZE - 1);
    bool found = false;
    HDC dc = GetDC(nullptr);
    EnumFontFamiliesExW(dc, &probe, FaceFound, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, dc);
    return found;
}

// Compares only the fields that ResolveFont's options can change, with the face compared
// case-insensitively. Charset, precision, width and angles are not compared, because each new
// entry gets fixed values for them.
bool SameFont(const LOGFONTW& a, const LOGFONTW& b) {
    return CompareFoldAZ(a.lfFaceName, b.lfFaceName) == 0 && a.lfHeight == b.lfHeight &&
           a.lfWeight == b.lfWeight && a.lfItalic == b.lfItalic && a.lfUnderline == b.lfUnderline &&
           a.lfStrikeOut == b.lfStrikeOut && a.lfQuality == b.lfQuality;
}


// A number that makes up the rest of an option word; false when anything else follows the letter.
bool NumberAfter(const Char* start, size_t length, long& value) {
    // The letter alone is no number. Examples: "s12" passes "12" and yields 12. "s12x" stops
    // wcstol at 'x', so the result is false. A rest of 32 characters or more is refused before the
    // copy into the buffer.
    if (!length) return false;
    Char buffer[32];
    if (length >= 32) return false;
    wmemcpy(buffer, start, length);
    buffer[length] = 0;
    Char* end;
    value = wcstol(buffer, &end, 10);
    return !*end;
}

}  // namespace

// The default font is entry 0 once EnsureDefault has run.
int DefaultFontIndex() {
    EnsureDefault();
    return 0;
}

// A negative or too-large index falls back to entry 0 instead of failing.
HFONT FontHandle(int index) {
    EnsureDefault();
    auto& fonts = Fonts();
    return index >= 0 && index < static_cast<int>(fonts.size()) ? fonts[index].font : fonts[0].font;
}

const LOGFONTW& FontInfo(int index) {
    EnsureDefault();
    auto& fonts = Fonts();
    return index >= 0 && index < static_cast<int>(fonts.size()) ? fonts[index].info : fonts[0].info;
}

// Only "Default" (any case) becomes the caller's marker, so each caller decides what default
// means. Anything else goes to ColorFromText.
bool GuiColorFromText(const Char* text, COLORREF defaultMarker, COLORREF& color) {
    if (CompareFoldAZ(text, L"Default") == 0) {
        color = defaultMarker;
        return true;
    }
    return ColorFromText(text, color);
}

// With neither options nor face, this resets to entry 0 and the default colour, whatever `current`
// was. Otherwise the options apply on top of the current entry's LOGFONTW: a bold current font
// given "s10" stays bold at the new size.
Status ResolveFont(int current, const Char* options, const Char* faceName, int& index, COLORREF& color) {
    EnsureDefault();
    if (!*options && !*faceName) {
        index = 0;
        color = kDefaultTextColor;
        return Status::Ok;
    }
    LOGFONTW lf = FontInfo(current);
    // A face that is not installed is ignored, leaving the current face.
    if (*faceName && FaceExists(faceName)) {
        wmemset(lf.lfFaceName, 0, LF_FACESIZE);
        wcsncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
    }
    const Char* p = options;
    const Char* start;
    size_t length;
    while (NextOptionWord(p, start, length)) {
        long n;
        Char letter = static_cast<Char>(towlower(*start));
        // The whole words are tried first, then single letters followed by a number. For the
        // height, "s10" at 96 dpi gives -MulDiv(10, 96, 72) = -13. A negative lfHeight asks GDI
        // for the character height and not the cell height. "w" sets the weight, "q" the quality,
        // and "c" a colour.
        if (WordIs(start, length, L"Bold")) lf.lfWeight = FW_BOLD;
        else if (WordIs(start, length, L"italic")) lf.lfItalic = TRUE;
        else if (WordIs(start, length, L"norm")) lf.lfWeight = FW_NORMAL, lf.lfItalic = lf.lfUnderline = lf.lfStrikeOut = FALSE;
        else if (WordIs(start, length, L"underline")) lf.lfUnderline = TRUE;
        else if (WordIs(start, length, L"strike")) lf.lfStrikeOut = TRUE;
        else if (letter == L's' && NumberAfter(start + 1, length - 1, n) && n > 0)
            lf.lfHeight = -MulDiv(static_cast<int>(n), g_process.screenDpi, 72);
        else if (letter == L'w' && NumberAfter(start + 1, length - 1, n)) lf.lfWeight = n;
        else if (letter == L'q' && NumberAfter(start + 1, length - 1, n)) lf.lfQuality = static_cast<BYTE>(n);
        else if (letter == L'c' && length > 1) {
            Char buffer[16];
            // The colour text must fit in the 16-character buffer with its terminator, so at most
            // 15 characters may follow "c".
            if (length - 1 >= 16) return RaiseMsg(ClassId::ValueError, Msg::InvalidOption, std::wstring(start, length).c_str());
            wmemcpy(buffer, start + 1, length - 1);
            buffer[length - 1] = 0;
            if (!GuiColorFromText(buffer, kDefaultTextColor, color))
                return RaiseMsg(ClassId::ValueError, Msg::InvalidOption, std::wstring(start, length).c_str());
        } else {
            // Any other word is an error naming the word itself; the fields changed so far are
            // dropped with the local LOGFONTW.
            return RaiseMsg(ClassId::ValueError, Msg::InvalidOption, std::wstring(start, length).c_str());
        }
    }
    // An identical existing entry is reused, so repeating the same SetFont makes no new GDI
    // object.
    auto& fonts = Fonts();
    for (size_t i = 0; i < fonts.size(); ++i)
        if (SameFont(fonts[i].info, lf)) {
            index = static_cast<int>(i);
            return Status::Ok;
        }
    // The limit applies only when a new entry is needed, so reuse still works once the table is
    // full.
    if (static_cast<int>(fonts.size()) >= kMaxFonts) return RaiseMsg(ClassId::Error, Msg::TooManyFonts);
    // These fields are set only here and are not compared by SameFont. A zero width lets GDI pick
    // one that keeps the face's proportions.
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfOutPrecision = OUT_TT_PRECIS;
    lf.lfWidth = lf.lfEscapement = lf.lfOrientation = 0;
    HFONT font = CreateFontIndirectW(&lf);
    if (!font) return RaiseMsg(ClassId::Error, Msg::CantCreateFont);
    // The table stores the normalized LOGFONTW, the one later lookups compare against.
    fonts.push_back({lf, font});
    index = static_cast<int>(fonts.size()) - 1;
    return Status::Ok;
}

}  // namespace brm
