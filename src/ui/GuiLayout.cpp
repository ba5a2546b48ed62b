// Adding controls: the option words, where a control goes and how big it is, its window and first content.
#include "ui/GuiLayout.h"
#include <commctrl.h>
#include <uxtheme.h>
#include <cmath>
#include <cwchar>
#include <string>
#include "base/Messages.h"
#include "base/OptionWords.h"
#include "base/SortedTable.h"
#include "objects/Array.h"
#include "ui/GuiEvents.h"
#include "ui/GuiFont.h"
#include "ui/GuiParams.h"
#include "ui/GuiWindow.h"
#include "ui/ListView.h"
#include "ui/Picture.h"

namespace brm {

namespace {

// Where a coordinate comes from: absolute, the margin, the previous control, the section, or the
// previous control's far edge (plus a number or the margin).
enum class PosForm : uint8_t { None, Absolute, Margin, Previous, Section, After, AfterMargin };

// One parsed x or y option word. The meaning of `value` depends on `form`: for Absolute it is the
// coordinate itself, and for the other forms it is an offset added to the margin, the previous
// control, the section or the previous control's far edge.
struct Coord {
    PosForm form = PosForm::None;
    int value = 0;
};

// Why 50: the list box keeps at most this many tab stops.
constexpr int kMaxTabStops = 50;
// Marks a width or height that the options did not give, so that AddControl computes one.
constexpr int kNoValue = INT32_MIN;

// Collects every option word before anything is applied, so a bad word fails with no change made.
// Integer fields use -1 (or -2 for checked) for "not given" and 0 or 1 for off or on, so
// ApplyRuntimeOptions touches only what was mentioned. The style pairs record "+" and "-" words
// separately.
struct ControlOptions {
    Coord x, y;
    int w = kNoValue, h = kNoValue;
    // When set, the matching w or h is an offset added to the previous control's width or height
    // ("wp+10") instead of a size.
    bool wPrevious = false, hPrevious = false;
    // The "r" rows, which may be fractional. A negative value means none was given, and AddControl
    // then picks a per-type default.
    double rows = -1;
    DWORD styleAdd = 0, styleRemove = 0, exAdd = 0, exRemove = 0;
    std::wstring name;
    bool haveName = false;
    COLORREF color = CLR_DEFAULT;
    bool haveColor = false;
    // Background starts as "use the Gui's colour"; haveBack tells whether any Background word was
    // seen at all.
    COLORREF back = kUseGuiColor;
    bool haveBack = false;
    bool section = false;
    // -1 when AltSubmit was not given, else 1 or 0 for "+" or "-".
    int altSubmit = -1;
    int checked = -2;  // -2 not given; 1, 0, -1 (gray)
    int lvCount = 0;   // a ListView's "Count": the rows expected
    // A 1-based position for list and tab controls; values of 0 or less select nothing in
    // ApplyRuntimeOptions.
    int choose = -1;   // 0 for none
    std::wstring chooseDate;
    int hidden = -1, disabled = -1;
    int theme = -1;
    int wrap = -1, tabstop = -1;
    bool rangeGiven = false;
    // Defaults kept for the slider, progress and up-down ranges; they are sent only when
    // rangeGiven is set.
    int rangeMin = 0, rangeMax = 100;
    int line = -1, page = -1, thick = -1, tickInterval = -1, limit = -1;
    // The password mask character; 0 means none is sent.
    Char password = 0;
    bool check3 = false;
    bool invert = false, redraw = false, defaultButton = false, wantTab = false;
    std::wstring className;
    // The "t" tab stops, in the order given. Words beyond kMaxTabStops are dropped without error.
    int tabStops[kMaxTabStops];
    int tabStopCount = 0;
    // ListView extended styles to set or clear; they are sent as one message with both sets in the
    // mask.
    DWORD lvExAdd = 0, lvExRemove = 0;
};


// A signed decimal or 0x-hex integer making up the whole text.
bool IntText(const Char* s, size_t n, int64_t& v) {
    // The text is copied into a local buffer to terminate it, and the length is capped at 40 so it
    // fits. IsNumeric must report an integer, so "1.5" is refused here.
    if (!n || n > 40) return false;
    Char b[48];
    wmemcpy(b, s, n);
    b[n] = 0;
    if (IsNumeric(b) != NumericKind::Integer) return false;
    v = ParseInt64(b);
    return true;
}
// wcstod must use up the whole text: "2.5" gives 2.5, while "2x" and the empty text give false.
bool FloatText(const Char* s, size_t n, double& v) {
    if (!n || n > 40) return false;
    Char b[48];
    wmemcpy(b, s, n);
    b[n] = 0;
    Char* end;
    v = wcstod(b, &end);
    return *end == 0;
}

// A linear check that the control type is one of the listed ones.
bool Supports(GuiCtl t, std::initializer_list<GuiCtl> types) {
    for (GuiCtl x : types)
        if (x == t) return true;
    return false;
}

// Parses one coordinate word ("x", "y", "w" or "h" already seen): false when the rest is no coordinate.
bool ParseCoord(const Char* s, size_t n, Coord& c) {
    // Examples: "m" gives Margin 0 and "m10" Margin 10. "p+5" gives Previous 5, and "s" gives
    // Section. "+m" gives AfterMargin. "+10" gives After 10 and "-10" gives After -10, meaning 10
    // left of or above the previous control's far edge. "20" gives Absolute 20.
    int64_t v = 0;
    if (!n) return false;
    // OR-ing with 0x20 lowers an ASCII letter, so "M", "P" and "S" work as well.
    Char f = static_cast<Char>(s[0] | 0x20);
    if (f == L'm' || f == L'p' || f == L's') {
        // A form letter followed by anything other than an integer is no coordinate. ParseOptions
        // then tries the other letter forms and finally reports a bad option.
        if (n > 1 && !IntText(s + 1, n - 1, v)) return false;
        c.form = f == L'm' ? PosForm::Margin : f == L'p' ? PosForm::Previous : PosForm::Section;
        c.value = static_cast<int>(v);
        return true;
    }
    // Only the exact two characters "+m" (any case) mean "the previous far edge plus the margin".
    if (s[0] == L'+' && n == 2 && (s[1] | 0x20) == L'm') {
        c.form = PosForm::AfterMargin;
        return true;
    }
    if (!IntText(s, n, v)) return false;
    // A leading sign makes the number relative to the previous control's far edge, not a negative
    // absolute position.
    c.form = s[0] == L'+' || s[0] == L'-' ? PosForm::After : PosForm::Absolute;
    c.value = static_cast<int>(v);
    return true;
}

// The words are handled left to right, and the first matching branch wins, so the order of the
// branches matters. A failing word raises at once and leaves `o` partly filled; callers apply `o`
// only after success. `control` is the control being changed, and it is left out of the
// duplicate-name check.
Status ParseOptions(GuiType* gui, GuiControlType* control, GuiCtl type, const Char* text, ControlOptions& o) {
    const Char* p = text;
    const Char* start;
    size_t length;
    while (NextOptionWord(p, start, length)) {
        const Char* word = start;
        size_t n = length;
        bool add = true;
        // A leading "+" turns the word on and a leading "-" turns it off; a bare "+" or "-" leaves
        // nothing and is skipped below.
        if (*word == L'+' || *word == L'-') {
            add = *word == L'+';
            ++word;
            --n;
        }
        if (!n) continue;
        // Adding a style also cancels an earlier removal of it, and the reverse, so the later word
        // wins. "-Border +Border" ends with WS_BORDER only in styleAdd.
        auto bits = [&](DWORD b) { (add ? o.styleAdd : o.styleRemove) |= b, (add ? o.styleRemove : o.styleAdd) &= ~b; };
        auto exBits = [&](DWORD b) { (add ? o.exAdd : o.exRemove) |= b, (add ? o.exRemove : o.exAdd) &= ~b; };
        // The error quotes the whole word, sign included.
        auto notSupported = [&]() { return RaiseBadOption(start, length, Msg::NotSupportedForControl); };
        size_t rest;
        int64_t v;
        // Words first: many begin with one of the positional letters.
        if (WordIs(word, n, L"Section")) o.section = true;
        else if (WordIs(word, n, L"AltSubmit")) o.altSubmit = add;
        else if (WordStarts(word, n, L"Checked", rest)) {
            // "Checked" alone gives 1 or 0 by sign, "CheckedGray" gives -1, and "Checked" followed
            // by a number gives -1 for -1, 0 for 0 and 1 for any other number ("Checked5" gives
            // 1).
            if (!Supports(type, {GuiCtl::CheckBox, GuiCtl::Radio, GuiCtl::ListView, GuiCtl::TreeView})) return notSupported();
            if (rest == n) o.checked = add ? 1 : 0;
            else if (WordIs(word + rest, n - rest, L"Gray")) o.checked = -1;
            else if (IntText(word + rest, n - rest, v)) o.checked = v == -1 ? -1 : v ? 1 : 0;
            else return RaiseBadOption(start, length);
        } else if (WordIs(word, n, L"Check3")) {
            // Check3 turns the check box into one with a third state, applied in AddControl.
            if (type != GuiCtl::CheckBox) return notSupported();
            o.check3 = add;
        } else if (WordStarts(word, n, L"Choose", rest) && n > rest) {
            if (!Supports(type, {GuiCtl::DDL, GuiCtl::ComboBox, GuiCtl::ListBox, GuiCtl::Tab, GuiCtl::Tab2,
                                 GuiCtl::Tab3, GuiCtl::DateTime, GuiCtl::MonthCal}))
                return notSupported();
            // Date controls keep the text for ApplyRuntimeOptions. The other types need an integer
            // position.
            if (type == GuiCtl::DateTime || type == GuiCtl::MonthCal) o.chooseDate.assign(word + rest, n - rest);
            else if (IntText(word + rest, n - rest, v)) o.choose = static_cast<int>(v);
            else return RaiseBadOption(start, length);
        } else if (WordIs(word, n, L"Border")) bits(WS_BORDER);
        else if (WordIs(word, n, L"VScroll")) bits(WS_VSCROLL);
        else if (WordStarts(word, n, L"HScroll", rest)) bits(WS_HSCROLL);
        else if (WordIs(word, n, L"Tabstop")) { o.tabstop = add; bits(WS_TABSTOP); }
        else if (WordIs(word, n, L"NoTab")) { o.tabstop = !add; (add ? o.styleRemove : o.styleAdd) |= WS_TABSTOP; }
        else if (WordIs(word, n, L"Group")) bits(WS_GROUP);
        else if (WordIs(word, n, L"Redraw")) o.redraw = add;
        else if (WordStarts(word, n, L"Disabled", rest) && (rest == n || IntText(word + rest, n - rest, v))) {
            // "Disabled" alone follows the sign. With a number, it is on only when the sign is "+"
            // and the number is nonzero: "Disabled0" gives 0, and "-Disabled1" also gives 0.
            o.disabled = rest == n ? add : (add && v != 0);
        } else if (WordStarts(word, n, L"Hidden", rest) && (rest == n || IntText(word + rest, n - rest, v))) {
            o.hidden = rest == n ? add : (add && v != 0);
        } else if (WordIs(word, n, L"Wrap")) o.wrap = add;
        else if (WordStarts(word, n, L"Background", rest)) {
            o.haveBack = true;
            // "-Background" asks for the system colour. "Background" or "+Background" asks for the
            // Gui's colour. "BackgroundTrans" asks for transparency. Any other suffix must be a
            // colour, and there "Default" means the system colour.
            if (!add || rest == n) o.back = add ? kUseGuiColor : kSystemColor;
            else if (WordIs(word + rest, n - rest, L"Trans")) o.back = kTransparent;
            else {
                std::wstring c(word + rest, n - rest);
                if (!GuiColorFromText(c.c_str(), kSystemColor, o.back)) return RaiseBadOption(start, length);
            }
        } else if (WordIs(word, n, L"Theme")) {
            // Theme stays -1 unless given, so visual styles change only when it is mentioned.
            o.theme = add;
        } else if (WordIs(word, n, L"Default")) {
            // Only buttons take Default. Besides the style, the flag lets the caller tell the Gui
            // window which button Enter presses.
            if (type != GuiCtl::Button) return notSupported();
            o.defaultButton = add;
            bits(BS_DEFPUSHBUTTON);
        } else if (WordIs(word, n, L"ReadOnly")) {
            // A list or tree is read-only unless its labels may be edited.
            if (type == GuiCtl::Edit) bits(ES_READONLY);
            else if (type == GuiCtl::ListView) (add ? o.styleRemove : o.styleAdd) |= LVS_EDITLABELS;
            else if (type == GuiCtl::TreeView) (add ? o.styleRemove : o.styleAdd) |= TVS_EDITLABELS;
            else return notSupported();
        } else if (WordIs(word, n, L"Multi")) {
            // For an Edit, Multi adds the scrolling and Enter-keeping styles too. For a ListView
            // the sense is reversed, because the style that exists is single selection: "+Multi"
            // removes LVS_SINGLESEL.
            if (type == GuiCtl::Edit) bits(ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_VSCROLL);
            else if (type == GuiCtl::ListBox) bits(LBS_EXTENDEDSEL);
            else if (type == GuiCtl::MonthCal) bits(MCS_MULTISELECT);
            else if (type == GuiCtl::ListView) (add ? o.styleRemove : o.styleAdd) |= LVS_SINGLESEL;
            else return notSupported();
        } else if (WordIs(word, n, L"WantReturn")) {
            // WantReturn only sets ES_WANTRETURN, which lets Enter into a multi-line Edit.
            if (type != GuiCtl::Edit) return notSupported();
            bits(ES_WANTRETURN);
        } else if (WordIs(word, n, L"WantTab")) {
            // WantTab is kept as a control flag and not a style; ApplyRuntimeOptions copies it.
            if (type != GuiCtl::Edit) return notSupported();
            o.wantTab = add;
        } else if (WordIs(word, n, L"WantCtrlA") || WordIs(word, n, L"WantF2")) {
            if (!Supports(type, {GuiCtl::Edit, GuiCtl::ListView, GuiCtl::TreeView})) return notSupported();
        } else if (WordIs(word, n, L"Number")) {
            if (type != GuiCtl::Edit) return notSupported();
            // ES_NUMBER keeps the Edit to digits.
            bits(ES_NUMBER);
        } else if (WordIs(word, n, L"Lowercase")) {
            if (type != GuiCtl::Edit && type != GuiCtl::ComboBox) return notSupported();
            // The same word maps to the Edit or ComboBox form of the style.
            bits(type == GuiCtl::Edit ? ES_LOWERCASE : CBS_LOWERCASE);
        } else if (WordIs(word, n, L"Uppercase")) {
            if (type != GuiCtl::Edit && type != GuiCtl::ComboBox) return notSupported();
            bits(type == GuiCtl::Edit ? ES_UPPERCASE : CBS_UPPERCASE);
        } else if (WordStarts(word, n, L"Password", rest)) {
            if (type != GuiCtl::Edit) return notSupported();
            bits(ES_PASSWORD);
            // The character right after "Password" becomes the mask, for example "Password*" gives
            // '*'. The word alone gives a fixed default character, and "-Password" stores 0, so no
            // mask is sent.
            o.password = add ? (rest < n ? word[rest] : static_cast<Char>(0x25CF)) : 0;
        } else if (WordStarts(word, n, L"Limit", rest) && (rest == n || IntText(word + rest, n - rest, v))) {
            // With a number, "Limit20" gives 20 and "-Limit20" gives 0; EM_LIMITTEXT takes 0 as
            // its largest limit.
            if (type != GuiCtl::Edit && type != GuiCtl::ComboBox) return notSupported();
            // "Limit" alone keeps the text to what the field shows: it no longer scrolls.
            if (rest == n) (add ? o.styleRemove : o.styleAdd) |= ES_AUTOHSCROLL;
            else o.limit = add ? static_cast<int>(v) : 0;
        } else if (WordIs(word, n, L"Simple")) {
            if (type != GuiCtl::ComboBox) return notSupported();
            // Only "+Simple" has an effect: it swaps the drop-down style for the simple one.
            // "-Simple" is accepted and changes nothing.
            if (add) o.styleAdd |= CBS_SIMPLE, o.styleRemove |= CBS_DROPDOWN;
        } else if (WordStarts(word, n, L"Sort", rest) && (rest == n || WordIs(word + rest, n - rest, L"Desc"))) {
            // "Sort" or "SortDesc" picks the sort style of each list type; only the ListView has a
            // descending style.
            if (type == GuiCtl::DDL || type == GuiCtl::ComboBox) bits(CBS_SORT);
            else if (type == GuiCtl::ListBox) bits(LBS_SORT);
            else if (type == GuiCtl::ListView) bits(rest == n ? LVS_SORTASCENDING : LVS_SORTDESCENDING);
            else return notSupported();
        } else if (WordIs(word, n, L"Vertical")) {
            // Vertical has a style of its own for sliders and for progress bars.
            if (type == GuiCtl::Slider) bits(TBS_VERT);
            else if (type == GuiCtl::Progress) bits(PBS_VERTICAL);
            else return notSupported();
        } else if (WordIs(word, n, L"Horz")) {
            if (type != GuiCtl::UpDown) return notSupported();
            bits(UDS_HORZ);
        } else if (WordIs(word, n, L"Invert")) {
            if (type != GuiCtl::Slider) return notSupported();
            // Invert is stored on the control in ApplyRuntimeOptions; no style carries it.
            o.invert = add;
        } else if (WordIs(word, n, L"NoTicks")) {
            if (type != GuiCtl::Slider) return notSupported();
            bits(TBS_NOTICKS);
        } else if (WordStarts(word, n, L"TickInterval", rest)) {
            if (type != GuiCtl::Slider) return notSupported();
            bits(TBS_AUTOTICKS);
            // "TickInterval" alone gives a tick on every value (1), and "TickInterval10" one every
            // 10. The auto-ticks style is needed for the interval to show.
            o.tickInterval = rest < n && IntText(word + rest, n - rest, v) ? static_cast<int>(v) : 1;
        } else if ((WordStarts(word, n, L"Line", rest) || WordStarts(word, n, L"Page", rest)) && IntText(word + rest, n - rest, v)) {
            if (type != GuiCtl::Slider) return notSupported();
            ((word[0] | 0x20) == L'l' ? o.line : o.page) = static_cast<int>(v);
        } else if (WordStarts(word, n, L"Thick", rest) && IntText(word + rest, n - rest, v)) {
            if (type != GuiCtl::Slider) return notSupported();
            // A fixed-length style is needed before the slider accepts a thumb length.
            bits(TBS_FIXEDLENGTH);
            o.thick = static_cast<int>(v);
        } else if (WordStarts(word, n, L"ToolTip", rest)) {
            if (type != GuiCtl::Slider) return notSupported();
            bits(TBS_TOOLTIPS);
        } else if (WordStarts(word, n, L"Buddy", rest) && n > rest + 1 && (word[rest] == L'1' || word[rest] == L'2')) {
            if (type != GuiCtl::Slider) return notSupported();
        } else if (WordStarts(word, n, L"Range", rest) && n > rest) {
            if (!Supports(type, {GuiCtl::Slider, GuiCtl::Progress, GuiCtl::UpDown, GuiCtl::DateTime, GuiCtl::MonthCal}))
                return notSupported();
            const Char* r = word + rest;
            size_t rn = n - rest;
            // The search for the dash starts at index 1 so that a leading minus belongs to the
            // minimum. "Range-10-10" finds the dash at index 3 and gives -10 to 10; "Range0-100"
            // gives 0 to 100.
            size_t dash = 1;  // the minimum may itself be negative
            while (dash < rn && r[dash] != L'-') ++dash;
            int64_t lo, hi;
            // Date ranges are accepted but not read as integers; `continue` moves on to the next
            // word.
            if (type == GuiCtl::DateTime || type == GuiCtl::MonthCal) continue;
            // A missing dash or a side that is not an integer is a bad option.
            if (dash >= rn || !IntText(r, dash, lo) || !IntText(r + dash + 1, rn - dash - 1, hi)) return RaiseBadOption(start, length);
            o.rangeGiven = true;
            o.rangeMin = static_cast<int>(lo);
            o.rangeMax = static_cast<int>(hi);
        } else if (WordIs(word, n, L"Smooth")) {
            if (type != GuiCtl::Progress) return notSupported();
            bits(PBS_SMOOTH);
        } else if (WordIs(word, n, L"Buttons")) {
            if (type != GuiCtl::Tab && type != GuiCtl::Tab2 && type != GuiCtl::Tab3) return notSupported();
            // TCS_BUTTONS draws the tabs as buttons; Bottom below puts them under the pages.
            bits(TCS_BUTTONS);
        } else if (WordIs(word, n, L"Bottom")) {
            if (type != GuiCtl::Tab && type != GuiCtl::Tab2 && type != GuiCtl::Tab3) return notSupported();
            bits(TCS_BOTTOM);
        } else if (WordStarts(word, n, L"Class", rest) && n > rest) {
            if (type != GuiCtl::Custom) return notSupported();
            // The class name is checked against registered classes in AddControl, not here.
            o.className.assign(word + rest, n - rest);
        } else if (WordIs(word, n, L"Center") || WordIs(word, n, L"Right") || WordIs(word, n, L"Left")) {
            // Only the first letter tells Center, Right and Left apart. Each type maps it to its
            // own alignment style. Types with no such style, and the Slider's Right, accept the
            // word and change nothing.
            const Char k = static_cast<Char>(word[0] | 0x20);
            switch (type) {
            case GuiCtl::Text: bits(k == L'c' ? SS_CENTER : k == L'r' ? SS_RIGHT : SS_LEFT); break;
            case GuiCtl::Button: case GuiCtl::CheckBox: case GuiCtl::Radio: case GuiCtl::GroupBox:
                bits(k == L'c' ? BS_CENTER : k == L'r' ? BS_RIGHT : BS_LEFT);
                break;
            case GuiCtl::Edit: bits(k == L'c' ? ES_CENTER : k == L'r' ? ES_RIGHT : ES_LEFT); break;
            case GuiCtl::Slider: if (k == L'c') bits(TBS_BOTH); else if (k == L'l') bits(TBS_LEFT); break;
            // The UpDown control starts with UDS_ALIGNRIGHT (see DefaultStyles), so Left must also
            // remove it.
            case GuiCtl::UpDown: if (k == L'l') { bits(UDS_ALIGNLEFT); (add ? o.styleRemove : o.styleAdd) |= UDS_ALIGNRIGHT; } break;
            case GuiCtl::DateTime: if (k == L'r') bits(DTS_RIGHTALIGN); break;
            default: break;
            }
        } else if (WordStarts(word, n, L"Icon", rest) && rest < n && IntText(word + rest, n - rest, v) &&
                   type == GuiCtl::Pic) {
            // The icon number of a picture, which the picture takes from the options when it loads.
        } else if (WordStarts(word, n, L"Icon", rest) || WordIs(word, n, L"Report") || WordIs(word, n, L"List") ||
                   WordIs(word, n, L"Tile") || WordIs(word, n, L"Hdr") || WordStarts(word, n, L"NoSort", rest) ||
                   WordIs(word, n, L"Grid") || WordStarts(word, n, L"Count", rest) ||
                   WordStarts(word, n, L"ImageList", rest) ||
                   ((word[0] | 0x20) == L'l' && n > 2 && (word[1] | 0x20) == L'v' && IntText(word + 2, n - 2, v))) {
            // All list-view words are checked against the type first. "LV" followed by an integer
            // adds or removes those extended-style bits by sign. "Hdr" is reversed, because the
            // style that exists hides the header: "-Hdr" hides it. "Count" needs a positive number
            // that fits an int.
            if (type != GuiCtl::ListView) return notSupported();
            if ((word[0] | 0x20) == L'l' && n > 2 && (word[1] | 0x20) == L'v' && IntText(word + 2, n - 2, v))
                (add ? o.lvExAdd : o.lvExRemove) |= static_cast<DWORD>(v);
            else if (WordIs(word, n, L"Report")) bits(LVS_REPORT);
            else if (WordIs(word, n, L"List")) bits(LVS_LIST);
            else if (WordIs(word, n, L"Icon")) bits(LVS_ICON);
            else if (WordIs(word, n, L"IconSmall")) bits(LVS_SMALLICON);
            else if (WordIs(word, n, L"Hdr")) (add ? o.styleRemove : o.styleAdd) |= LVS_NOCOLUMNHEADER;
            else if (WordIs(word, n, L"NoSortHdr")) bits(LVS_NOSORTHEADER);
            else if (WordIs(word, n, L"Grid")) (add ? o.lvExAdd : o.lvExRemove) |= LVS_EX_GRIDLINES;
            else if (WordStarts(word, n, L"Count", rest) && IntText(word + rest, n - rest, v) && v > 0 && v <= INT_MAX)
                o.lvCount = static_cast<int>(v);
        } else {
            // The positional letters and their numbers.
            const Char f = static_cast<Char>(word[0] | 0x20);
            // The positional forms are one letter followed by its value; r and rn are that value.
            const Char* r = word + 1;
            const size_t rn = n - 1;
            double d;
            // A coordinate that parses is done. One that does not falls through to the other
            // letter forms and finally to a bad-option error.
            if ((f == L'x' || f == L'y') && ParseCoord(r, rn, f == L'x' ? o.x : o.y)) {
                continue;
            } else if ((f == L'w' || f == L'h') && rn && (r[0] | 0x20) == L'p' && (rn == 1 || IntText(r + 1, rn - 1, v))) {
                (f == L'w' ? o.wPrevious : o.hPrevious) = true;
                (f == L'w' ? o.w : o.h) = rn == 1 ? 0 : static_cast<int>(v);
            } else if ((f == L'w' || f == L'h') && IntText(r, rn, v)) {
                (f == L'w' ? o.wPrevious : o.hPrevious) = false;
                (f == L'w' ? o.w : o.h) = static_cast<int>(v);
            } else if (f == L'r' && FloatText(r, rn, d)) {
                // Rows may be fractional: "r2.5" asks for two and a half text lines, turned into
                // pixels in AddControl.
                o.rows = d;
            } else if (f == L't' && IntText(r, rn, v)) {
                // Tab stops are kept only for list boxes and edits; words after the 50th are
                // dropped.
                if (type != GuiCtl::ListBox && type != GuiCtl::Edit) return notSupported();
                if (o.tabStopCount < kMaxTabStops) o.tabStops[o.tabStopCount++] = static_cast<int>(v);
            } else if (f == L'e' && IntText(r, rn, v)) {
                // "E" followed by an integer adds or removes extended window-style bits by sign.
                exBits(static_cast<DWORD>(v));
            } else if (f == L'c' && rn) {
                std::wstring c(r, rn);
                // For the text colour, "Default" means CLR_DEFAULT.
                if (!GuiColorFromText(c.c_str(), CLR_DEFAULT, o.color)) return RaiseBadOption(start, length);
                o.haveColor = true;
            } else if (f == L'v' && rn) {
                // The name is checked case-insensitively against every other control in the Gui. A
                // control may keep its own name, because `control` itself is skipped.
                o.name.assign(r, rn);
                o.haveName = true;
                for (uint32_t i = 0; i < gui->ControlCount(); ++i) {
                    GuiControlType* c = gui->ControlAt(i);
                    if (c != control && CompareFoldAZ(c->m_name.c_str(), o.name.c_str()) == 0)
                        return RaiseMsg(ClassId::ValueError, Msg::ControlNameExists, o.name.c_str());
                }
            } else if (IntText(word, n, v)) {
                // A bare integer word gives raw window-style bits, added or removed by sign.
                bits(static_cast<DWORD>(v));
            } else {
                // Any other word raises, quoting it.
                return RaiseBadOption(start, length);
            }
        }
    }
    return Status::Ok;
}

// StatusBar has no case, because AddControl creates it with CreateStatusWindowW. Custom takes its
// class from the options. Any other type without a case gets an empty name.
const Char* WindowClassOf(GuiCtl type) {
    switch (type) {
    case GuiCtl::Text: case GuiCtl::Pic: return L"static";
    case GuiCtl::GroupBox: case GuiCtl::Button: case GuiCtl::CheckBox: case GuiCtl::Radio: return L"Button";
    case GuiCtl::DDL: case GuiCtl::ComboBox: return L"ComboBox";
    case GuiCtl::ListBox: return L"ListBox";
    case GuiCtl::ListView: return WC_LISTVIEWW;
    case GuiCtl::TreeView: return WC_TREEVIEWW;
    case GuiCtl::Edit: return L"Edit";
    case GuiCtl::DateTime: return DATETIMEPICK_CLASSW;
    case GuiCtl::MonthCal: return MONTHCAL_CLASSW;
    case GuiCtl::Hotkey: return HOTKEY_CLASSW;
    case GuiCtl::UpDown: return UPDOWN_CLASSW;
    case GuiCtl::Slider: return TRACKBAR_CLASSW;
    case GuiCtl::Progress: return PROGRESS_CLASSW;
    case GuiCtl::Tab: case GuiCtl::Tab2: case GuiCtl::Tab3: return WC_TABCONTROLW;
    case GuiCtl::ActiveX: return L"AtlAxWin";
    case GuiCtl::Link: return L"SysLink";
    default: return L"";
    }
}

// Every control starts visible as a child window. Radio gets no WS_TABSTOP here, because
// AddControl gives it only to the first radio of a group.
void DefaultStyles(GuiCtl type, DWORD& style, DWORD& ex) {
    style = WS_CHILD | WS_VISIBLE;
    ex = 0;
    switch (type) {
    case GuiCtl::GroupBox: style |= BS_GROUPBOX; break;
    case GuiCtl::Button: style |= WS_TABSTOP | BS_PUSHBUTTON; break;
    case GuiCtl::CheckBox: style |= WS_TABSTOP | BS_AUTOCHECKBOX; break;
    case GuiCtl::Radio: style |= BS_AUTORADIOBUTTON; break;
    case GuiCtl::DDL: style |= WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST; break;
    case GuiCtl::ComboBox: style |= WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL; break;
    case GuiCtl::ListBox: style |= WS_TABSTOP | WS_VSCROLL | LBS_USETABSTOPS | LBS_NOTIFY; ex |= WS_EX_CLIENTEDGE; break;
    case GuiCtl::ListView: style |= WS_TABSTOP | LVS_SHOWSELALWAYS; ex |= WS_EX_CLIENTEDGE; break;
    case GuiCtl::TreeView:
        style |= WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS;
        ex |= WS_EX_CLIENTEDGE;
        break;
    case GuiCtl::Edit: style |= WS_TABSTOP | ES_AUTOHSCROLL; ex |= WS_EX_CLIENTEDGE; break;
    case GuiCtl::DateTime: style |= WS_TABSTOP | DTS_SHORTDATECENTURYFORMAT; break;
    case GuiCtl::MonthCal: case GuiCtl::Hotkey: case GuiCtl::Slider: case GuiCtl::Link: case GuiCtl::Custom:
        style |= WS_TABSTOP;
        break;
    case GuiCtl::UpDown: style |= UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_AUTOBUDDY | UDS_ARROWKEYS; break;
    case GuiCtl::Tab: case GuiCtl::Tab2: case GuiCtl::Tab3: style |= WS_TABSTOP | TCS_MULTILINE; break;
    case GuiCtl::ActiveX: style |= WS_CLIPSIBLINGS; break;
    default: break;
    }
}

// All four values are in pixels: the measured text block, the height of one line of the font, and
// the font's average character width.
struct TextSize {
    int width, height, line, averageChar;
};

// DT_CALCRECT measures without drawing. With a wrap width, DT_WORDBREAK breaks lines within it, so
// the height grows with the lines. Without one, only the line breaks in the text add lines. Empty
// text is not drawn and gives width 0 and one line's height.
TextSize Measure(HFONT font, const std::wstring& text, int wrapWidth) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm;
    GetTextMetricsW(dc, &tm);
    RECT r{0, 0, wrapWidth > 0 ? wrapWidth : 0, 0};
    UINT flags = DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS | (wrapWidth > 0 ? DT_WORDBREAK : 0);
    if (!text.empty()) DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, flags);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    // The old font goes back into the screen DC before the DC is released.
    return {r.right - r.left, text.empty() ? tm.tmHeight : r.bottom - r.top, tm.tmHeight, tm.tmAveCharWidth};
}

// The text of a Link without its markup, for measuring.
std::wstring StripLinkTags(const std::wstring& text) {
    // Only "<a" and "</a" tags (any case) are removed, up to their ">": "Go <a
    // href=\"x\">here</a>" measures as "Go here". A tag with no closing ">" stays in the text.
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'<' && (text.compare(i, 2, L"<a") == 0 || text.compare(i, 2, L"<A") == 0 || text.compare(i, 3, L"</a") == 0 ||
                                text.compare(i, 3, L"</A") == 0)) {
            size_t close = text.find(L'>', i);
            if (close != std::wstring::npos) {
                i = close;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Counts the controls already on this tab and page; zero means the next control is the first there
// and is placed from the page's display area.
int CountTabPagePeers(GuiType* gui, GuiControlType* tab, uint8_t page) {
    int n = 0;
    for (uint32_t i = 0; i < gui->ControlCount(); ++i) {
        GuiControlType* c = gui->ControlAt(i);
        if (c->m_tabIndex == tab->m_tabNumber && c->m_tabPage == page) ++n;
    }
    return n;
}

// The tab's window rectangle is turned from screen into Gui client coordinates. TCM_ADJUSTRECT
// with FALSE then shrinks it to the display area inside the tab strip and border.
RECT TabDisplayArea(GuiType* gui, GuiControlType* tab) {
    RECT r;
    GetWindowRect(tab->m_hwnd, &r);
    MapWindowPoints(nullptr, gui->m_hwnd, reinterpret_cast<POINT*>(&r), 2);
    SendMessageW(tab->m_hwnd, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
    return r;
}

// Applies the options that need the window to exist. AddControl and ApplyControlOptions both use
// it, after the styles are set. Each option acts only when given, as ControlOptions' markers tell.
void ApplyRuntimeOptions(GuiControlType* c, const ControlOptions& o) {
    HWND hwnd = c->m_hwnd;
    if (o.haveColor) c->m_textColor = o.color;
    if (o.haveBack) {
        c->m_backColor = o.back;
        if (c->m_brush) DeleteObject(c->m_brush);
        // The old brush is deleted first, so repeated Background options do not pile up GDI
        // brushes. Only a real colour gets a brush; the three markers leave it null.
        c->m_brush = o.back != kUseGuiColor && o.back != kSystemColor && o.back != kTransparent ? CreateSolidBrush(o.back) : nullptr;
    }
    if (o.altSubmit >= 0) c->m_altSubmit = o.altSubmit;
    if (o.invert) c->m_invert = true;
    if (o.wantTab) c->m_wantTab = true;
    if (o.haveName) c->m_name = o.name;
    if (o.disabled >= 0) EnableWindow(hwnd, !o.disabled);
    // Showing uses SW_SHOWNOACTIVATE, so an option never takes the focus.
    if (o.hidden >= 0) ShowWindow(hwnd, o.hidden ? SW_HIDE : SW_SHOWNOACTIVATE);
    // The ComboBox and the Edit take the limit through different messages.
    if (o.limit >= 0) SendMessageW(hwnd, c->m_type == GuiCtl::ComboBox ? CB_LIMITTEXT : EM_LIMITTEXT, o.limit, 0);
    if (o.password) SendMessageW(hwnd, EM_SETPASSWORDCHAR, o.password, 0);
    if (o.tabStopCount) {
        UINT msg = c->m_type == GuiCtl::ListBox ? LB_SETTABSTOPS : EM_SETTABSTOPS;
        // The control reads the tab stops from the array in `o` during the call.
        SendMessageW(hwnd, msg, o.tabStopCount, reinterpret_cast<LPARAM>(o.tabStops));
    }
    // -1 ("CheckedGray") becomes the indeterminate state.
    if (o.checked != -2 && (c->m_type == GuiCtl::CheckBox || c->m_type == GuiCtl::Radio))
        SendMessageW(hwnd, BM_SETCHECK, o.checked == 1 ? BST_CHECKED : o.checked == -1 ? BST_INDETERMINATE : BST_UNCHECKED, 0);
    if (o.checked != -2 && c->m_type == GuiCtl::ListView)  // "Checked": a check box on every row
        SendMessageW(hwnd, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES, o.checked ? LVS_EX_CHECKBOXES : 0);
    if (o.checked != -2 && c->m_type == GuiCtl::TreeView)  // the tree takes its check boxes only once it exists
        SetWindowLongW(hwnd, GWL_STYLE, (GetWindowLongW(hwnd, GWL_STYLE) & ~TVS_CHECKBOXES) | (o.checked ? TVS_CHECKBOXES : 0));
    if (o.rangeGiven) {
        if (c->m_type == GuiCtl::Slider) {
            // The minimum is set without redrawing and the maximum with it, so the slider repaints
            // once.
            SendMessageW(hwnd, TBM_SETRANGEMIN, FALSE, o.rangeMin);
            SendMessageW(hwnd, TBM_SETRANGEMAX, TRUE, o.rangeMax);
        } else if (c->m_type == GuiCtl::Progress) {
            SendMessageW(hwnd, PBM_SETRANGE32, o.rangeMin, o.rangeMax);
        } else if (c->m_type == GuiCtl::UpDown) {
            SendMessageW(hwnd, UDM_SETRANGE32, o.rangeMin, o.rangeMax);
        }
    }
    // The slider's sizes are sent only when positive. The parser accepts these words only for
    // sliders.
    if (o.line > 0) SendMessageW(hwnd, TBM_SETLINESIZE, 0, o.line);
    if (o.page > 0) SendMessageW(hwnd, TBM_SETPAGESIZE, 0, o.page);
    if (o.thick > 0) SendMessageW(hwnd, TBM_SETTHUMBLENGTH, o.thick, 0);
    if (o.tickInterval > 0) SendMessageW(hwnd, TBM_SETTICFREQ, o.tickInterval, 0);
    if (c->m_type == GuiCtl::ListView && o.lvCount) SetListViewCountHint(c, o.lvCount);
    // The mask holds both the added and the removed bits, and the value holds only the added ones.
    // Removed bits are cleared, and every other extended style stays as it is.
    if (c->m_type == GuiCtl::ListView && (o.lvExAdd || o.lvExRemove))
        SendMessageW(hwnd, LVM_SETEXTENDEDLISTVIEWSTYLE, o.lvExAdd | o.lvExRemove, o.lvExAdd);
    // Only positive positions are chosen; "Choose0" selects nothing here.
    if (o.choose > 0) c->ChoosePosition(o.choose);
    if (!o.chooseDate.empty() && c->m_type == GuiCtl::DateTime) {
        // "ChooseNone" (any case) clears the date with GDT_NONE. Other text goes to SetValue as a
        // string, and its status is not checked.
        if (CompareFoldAZ(o.chooseDate.c_str(), L"None") == 0) SendMessageW(hwnd, DTM_SETSYSTEMTIME, GDT_NONE, 0);
        else {
            ValueToken t;
            t.SetString(o.chooseDate.c_str(), static_cast<int32_t>(o.chooseDate.size()));
            (void)c->SetValue(t);
        }
    }
}

// The dialog that holds a Tab3 control's pages hands its controls' notifications to the Gui window,
// whose procedure knows them.
INT_PTR CALLBACK Tab3PagesProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Notifications are forwarded to the Gui window and its answer returned through
    // DWLP_MSGRESULT, because a dialog procedure's own return value only says whether the message
    // was handled.
    switch (message) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_HSCROLL:
    case WM_VSCROLL:
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, SendMessageW(GetParent(dialog), message, wParam, lParam));
        return TRUE;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
        // A dialog procedure answers these with the brush itself; none lets the dialog choose.
        return static_cast<INT_PTR>(SendMessageW(GetParent(dialog), message, wParam, lParam));
    default:
        // FALSE leaves every other message to the default dialog handling.
        return FALSE;
    }
}

// Makes an empty child dialog over the Tab3 control's display area to hold its pages' controls,
// and records it on the tab in a window property.
bool CreateTab3Pages(GuiType* gui, GuiControlType* tab) {
    // An empty in-memory template: no menu, the default class, no title, no controls.
    struct alignas(4) {
        DLGTEMPLATE header;
        // The three zero WORDs after the header stand for no menu, the default dialog class and an
        // empty title. alignas(4) keeps the DLGTEMPLATE on the DWORD boundary that in-memory
        // templates need.
        WORD menu, windowClass, title;
    } blank{};
    // DS_CONTROL makes the dialog act as a child control of the Gui, so Tab moves through its
    // controls and the Gui's together.
    blank.header.style = WS_CHILD | WS_VISIBLE | DS_CONTROL;
    HWND pages = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), &blank.header, gui->m_hwnd, Tab3PagesProc, 0);
    if (!pages) return false;
    // ETDT_ENABLETAB paints the dialog with the tab's themed background, so the pages match the
    // Tab control.
    if (gui->m_theme) EnableThemeDialogTexture(pages, ETDT_ENABLETAB);
    // AddControl and FitTab3Pages find the pages dialog through this property.
    SetPropW(tab->m_hwnd, kTab3DialogProp, pages);
    FitTab3Pages(gui, tab);
    return true;
}

}  // namespace

// Called whenever the Tab control moves or changes size. A tab without the property is not a Tab3,
// and nothing happens.
void FitTab3Pages(GuiType* gui, GuiControlType* tab) {
    HWND pages = static_cast<HWND>(GetPropW(tab->m_hwnd, kTab3DialogProp));
    if (!pages) return;
    RECT area = TabDisplayArea(gui, tab);
    // Above the Tab control, so that the pages' controls are drawn over it.
    SetWindowPos(pages, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top, SWP_NOACTIVATE);
}

// The property holds bit 1 for an automatic width and bit 2 for an automatic height, as AddControl
// set them. The tab grows to enclose each of its controls, on any page, plus the margin, and never
// shrinks. Example: a tab from left 10 to right 310, a control ending at 350 and a margin of 10
// give a right edge of 360 and a width of 350.
void AutoSizeTab(GuiType* gui, GuiControlType* tab) {
    const auto which = static_cast<int>(reinterpret_cast<intptr_t>(GetPropW(tab->m_hwnd, kTabAutoSizeProp)));
    if (!which) return;
    gui->EnsureMargins();
    RECT tr;
    GetWindowRect(tab->m_hwnd, &tr);
    MapWindowPoints(nullptr, gui->m_hwnd, reinterpret_cast<POINT*>(&tr), 2);
    int right = tr.right, bottom = tr.bottom;
    for (uint32_t i = 0; i < gui->ControlCount(); ++i) {
        GuiControlType* c = gui->ControlAt(i);
        if (c->m_tabIndex != tab->m_tabNumber) continue;
        RECT cr;
        GetWindowRect(c->m_hwnd, &cr);
        MapWindowPoints(nullptr, gui->m_hwnd, reinterpret_cast<POINT*>(&cr), 2);
        if (cr.right + gui->m_marginX > right) right = cr.right + gui->m_marginX;
        if (cr.bottom + gui->m_marginY > bottom) bottom = cr.bottom + gui->m_marginY;
    }
    const int w = (which & 1) ? right - tr.left : tr.right - tr.left;
    const int h = (which & 2) ? bottom - tr.top : tr.bottom - tr.top;
    MoveWindow(tab->m_hwnd, tr.left, tr.top, w, h, TRUE);
    FitTab3Pages(gui, tab);
    // With the property gone, any later call returns at once, so a tab is sized at most once.
    RemovePropW(tab->m_hwnd, kTabAutoSizeProp);
    // The Gui's extents take the grown tab, so controls placed afterwards go below or beside it.
    if (tr.left + w > gui->m_maxRight) gui->m_maxRight = tr.left + w;
    if (tr.top + h > gui->m_maxBottom) gui->m_maxBottom = tr.top + h;
}

// Only controls of this tab are touched. A hidden tab hides all its pages. TCM_GETCURSEL returns
// -1 when no tab is selected, which matches no page, so all are hidden.
void ShowTabPage(GuiControlType* tab) {
    GuiType* gui = tab->m_gui;
    if (!gui) return;
    int page = static_cast<int>(SendMessageW(tab->m_hwnd, TCM_GETCURSEL, 0, 0));
    const bool tabVisible = (GetWindowLongW(tab->m_hwnd, GWL_STYLE) & WS_VISIBLE) != 0;
    for (uint32_t i = 0; i < gui->ControlCount(); ++i) {
        GuiControlType* c = gui->ControlAt(i);
        if (c->m_tabIndex != tab->m_tabNumber) continue;
        const bool show = tabVisible && c->m_tabPage == page;
        ShowWindow(c->m_hwnd, show ? SW_SHOWNOACTIVATE : SW_HIDE);
    }
}

// ListView items are column titles and are handled elsewhere. Otherwise the value is an Array of
// items or one scalar item.
Status AddListItems(GuiControlType* c, const ValueToken& given, int paramIndex) {
    if (c->m_type == GuiCtl::ListView) return AddListViewColumns(c, given, paramIndex);
    ValueToken v = ParamValue(given);
    Array* items = nullptr;
    if (v.symbol == SymObject) {
        // Any object that is not an Array is a type error for the parameter.
        items = dynamic_cast<Array*>(v.object);
        if (!items) return RaiseParamTypeError(paramIndex, L"Array", v);
    }
    auto addOne = [&](const Char* text) {
        // Besides the ListView, the other list types are the drop-downs, the list box and the Tab
        // controls, so the default case is a Tab control. Each new tab is inserted after the last.
        switch (c->m_type) {
        case GuiCtl::DDL: case GuiCtl::ComboBox: SendMessageW(c->m_hwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)); break;
        case GuiCtl::ListBox: SendMessageW(c->m_hwnd, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)); break;
        default: {
            TCITEMW item{};
            item.mask = TCIF_TEXT;
            item.pszText = const_cast<Char*>(text);
            int count = static_cast<int>(SendMessageW(c->m_hwnd, TCM_GETITEMCOUNT, 0, 0));
            SendMessageW(c->m_hwnd, TCM_INSERTITEMW, count, reinterpret_cast<LPARAM>(&item));
            break;
        }
        }
    };
    Char buffer[kScratchChars];
    if (!items) {
        const Char* text = TokenToString(v, buffer);
        // A scalar that converts to empty text adds no item. An Array's empty items, by contrast,
        // are added as empty entries below.
        if (*text) addOne(text);
        return Status::Ok;
    }
    for (uint32_t i = 0; i < items->Length(); ++i) {
        // Why 256: the tab control numbers its tabs in a byte of the page records.
        if (c->IsTab() && SendMessageW(c->m_hwnd, TCM_GETITEMCOUNT, 0, 0) >= 256) break;
        ValueToken t;
        items->ItemAt(i).ToToken(t);
        // An item that has no text (an object, an unset item) is an empty one.
        addOne(t.symbol == SymMissing || t.symbol == SymObject ? L"" : TokenToString(t, buffer));
    }
    return Status::Ok;
}

// Parses first, so a bad word changes nothing. The new style is computed from the window's current
// one. WS_VISIBLE and WS_DISABLED are put back to their current bits, because Hidden and Disabled
// act through ShowWindow and EnableWindow in ApplyRuntimeOptions.
Status ApplyControlOptions(GuiControlType* c, const Char* options) {
    ControlOptions o;
    BRM_TRY(ParseOptions(c->m_gui, c, c->m_type, options, o));
    DWORD style = static_cast<DWORD>(GetWindowLongW(c->m_hwnd, GWL_STYLE));
    DWORD ex = static_cast<DWORD>(GetWindowLongW(c->m_hwnd, GWL_EXSTYLE));
    DWORD newStyle = (style | o.styleAdd) & ~o.styleRemove;
    DWORD newEx = (ex | o.exAdd) & ~o.exRemove;
    if (o.hidden >= 0) newStyle = (newStyle & ~WS_VISIBLE) | (style & WS_VISIBLE);
    if (o.disabled >= 0) newStyle = (newStyle & ~WS_DISABLED) | (style & WS_DISABLED);
    // The styles are written only when they change. SWP_FRAMECHANGED makes the window take border
    // and edge changes at once.
    if (newStyle != style || newEx != ex) {
        // Edits keep some styles only as messages after creation.
        if (c->m_type == GuiCtl::Edit && ((newStyle ^ style) & ES_READONLY))
            SendMessageW(c->m_hwnd, EM_SETREADONLY, (newStyle & ES_READONLY) != 0, 0);
        SetWindowLongW(c->m_hwnd, GWL_STYLE, static_cast<LONG>(newStyle));
        SetWindowLongW(c->m_hwnd, GWL_EXSTYLE, static_cast<LONG>(newEx));
        SetWindowPos(c->m_hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
    // Empty theme strings turn visual styles off for the control; nulls give it back its default
    // theme.
    if (o.theme >= 0) SetWindowTheme(c->m_hwnd, o.theme ? nullptr : L"", o.theme ? nullptr : L"");
    if (o.defaultButton) {
        // DM_SETDEFID takes the control ID, which is the control's index plus kControlIdOffset, as
        // in AddControl.
        c->m_gui->m_defaultButton = c->m_gui->IndexOf(c);
        SendMessageW(c->m_gui->m_hwnd, DM_SETDEFID, c->m_gui->m_defaultButton + kControlIdOffset, 0);
    }
    ApplyRuntimeOptions(c, o);
    // InvalidateRect repaints the control. "Redraw" also erases it and redraws its frame.
    InvalidateRect(c->m_hwnd, nullptr, TRUE);
    if (o.redraw) RedrawWindow(c->m_hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
    return Status::Ok;
}

// The limits are checked before anything is made. Next come the text, then the options, styles,
// size and position, and the window itself. After that the control joins the Gui, gets its first
// content, and updates the layout state (previous control, extents, section) that the next call
// reads.
Status AddControl(GuiType* gui, CallResult& result, GuiCtl type, const Char* options, const ValueToken* textParam, int textIndex) {
    if (gui->ControlCount() >= kMaxControls) return RaiseMsg(ClassId::Error, Msg::TooManyControls);
    if (type == GuiCtl::StatusBar && gui->m_statusBar) return RaiseMsg(ClassId::Error, Msg::TooManyStatusBars);
    const bool isTab = type == GuiCtl::Tab || type == GuiCtl::Tab2 || type == GuiCtl::Tab3;
    // A Gui holds fewer Tab controls than kNoTab, which keeps every tab number below it.
    if (isTab && gui->m_tabCount >= kNoTab) return RaiseMsg(ClassId::Error, Msg::TooManyTabControls);
    const bool isList = type == GuiCtl::DDL || type == GuiCtl::ComboBox || type == GuiCtl::ListBox || isTab ||
                        type == GuiCtl::ListView;  // a ListView's items are its column titles
    // The text: a string, or for the list controls an Array of items.
    Char buffer[kScratchChars];
    std::wstring text;
    if (textParam) {
        ValueToken v = ParamValue(*textParam);
        if (v.symbol == SymObject) {
            // Only the list controls take an Array; any other object is a type error.
            if (!isList) return RaiseParamTypeError(textIndex, L"String", v);
        } else {
            text = TokenToString(v, buffer);
        }
    }
    // `hold` owns the new control, so an error before it joins the Gui releases it.
    GuiControlType* control = GuiControlType::Create(type);
    if (!control) return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
    Ref<GuiControlType> hold(control);
    ControlOptions o;
    // The options are parsed before any window exists, so a bad word leaves nothing behind.
    BRM_TRY(ParseOptions(gui, control, type, options, o));
    DWORD style, ex;
    DefaultStyles(type, style, ex);
    if (type == GuiCtl::Custom) {
        if (o.className.empty()) return RaiseMsg(ClassId::ValueError, Msg::WindowClassRequired);
        WNDCLASSEXW info{};
        info.cbSize = sizeof(info);
        // The class must be registered by this module or be a system class (null instance).
        if (!GetClassInfoExW(GetModuleHandleW(nullptr), o.className.c_str(), &info) &&
            !GetClassInfoExW(nullptr, o.className.c_str(), &info))
            return RaiseMsg(ClassId::ValueError, Msg::UnrecognizedWindowClass, o.className.c_str());
    }
    gui->EnsureMargins();
    // The new control's index, which is also its position once pushed, sets its control ID.
    const uint32_t index = gui->ControlCount();
    GuiControlType* previous = index ? gui->ControlAt(index - 1) : nullptr;
    // Radio groups: a Radio after a non-Radio starts one, and so does the first control after a Radio.
    const bool previousRadio = previous && previous->m_type == GuiCtl::Radio;
    if (type == GuiCtl::Radio && !previousRadio) {
        style |= WS_GROUP;
        // A radio that starts a group gets WS_TABSTOP unless "NoTab" gave tabstop 0. Later radios
        // of the group are reached with the arrow keys.
        if (o.tabstop != 0) style |= WS_TABSTOP;
    } else if (type != GuiCtl::Radio && previousRadio) {
        style |= WS_GROUP;
    }
    if (type == GuiCtl::Button && o.defaultButton) style |= BS_DEFPUSHBUTTON;
    const bool multiLineText = text.find_first_of(L"\r\n") != std::wstring::npos;
    // A button wraps its text unless "-Wrap" was given, but only when a size, more than one and a
    // half rows, or line breaks in the text leave room for it.
    if (type == GuiCtl::Button && o.wrap != 0 && (o.w != kNoValue || o.h != kNoValue || o.rows > 1.5 || multiLineText))
        style |= BS_MULTILINE;
    // "r2" or more, a newline in the text, or "Multi" makes the Edit multi-line. ES_AUTOHSCROLL is
    // dropped, so long lines wrap.
    if (type == GuiCtl::Edit && (o.rows > 1.5 || text.find(L'\n') != std::wstring::npos ||
                                 (o.styleAdd & ES_MULTILINE)))
        style = (style | ES_MULTILINE | WS_VSCROLL | ES_WANTRETURN | ES_AUTOVSCROLL) & ~ES_AUTOHSCROLL;
    if (type == GuiCtl::Text && o.wrap == 0) style |= SS_LEFTNOWORDWRAP;
    // The option styles come after the defaults, so they override them.
    style = (style | o.styleAdd) & ~o.styleRemove;
    ex = (ex | o.exAdd) & ~o.exRemove;
    // The button kind is a number in the low bits, not a flag.
    if (type == GuiCtl::CheckBox && o.check3) style = (style & ~BS_TYPEMASK) | BS_AUTO3STATE;
    // Only "1" acts here; a "0" leaves the default visible or enabled state.
    if (o.hidden == 1) style &= ~WS_VISIBLE;
    if (o.disabled == 1) style |= WS_DISABLED;
    // A resizable Gui gets the size grip in its status bar.
    if (type == GuiCtl::StatusBar && (gui->m_style & WS_SIZEBOX)) style |= SBARS_SIZEGRIP;
    // The Tab control and page the control joins.
    GuiControlType* tab = (!isTab && type != GuiCtl::StatusBar) ? gui->m_currentTab : nullptr;
    // A tab whose m_gui is null is not joined.
    if (tab && !tab->m_gui) tab = nullptr;
    if (tab) {
        control->m_tabIndex = tab->m_tabNumber;
        control->m_tabPage = gui->m_currentPage;
        int selected = static_cast<int>(SendMessageW(tab->m_hwnd, TCM_GETCURSEL, 0, 0));
        // The new control starts hidden unless its page is the selected one and the tab itself is
        // visible, the same rule ShowTabPage uses.
        if (selected != gui->m_currentPage || !(GetWindowLongW(tab->m_hwnd, GWL_STYLE) & WS_VISIBLE)) style &= ~WS_VISIBLE;
    }
    // Size.
    const HFONT font = FontHandle(gui->m_font);
    std::wstring measured = type == GuiCtl::Link ? StripLinkTags(text) : text;
    // List controls measure nothing, because their text is items.
    if (isList) measured.clear();
    // The wrap width comes only from an absolute "w"; a "wp" width is not known until the previous
    // width is added.
    TextSize ts = Measure(font, measured, o.w != kNoValue && !o.wPrevious ? gui->Scale(o.w) : 0);
    const int line = ts.line;
    int w = kNoValue, h = kNoValue;
    // "wp+10" gives the previous control's width plus the scaled 10; "w200" gives the scaled 200.
    if (o.w != kNoValue) w = o.wPrevious ? gui->m_prevW + gui->Scale(o.w) : gui->Scale(o.w);
    if (o.h != kNoValue) h = o.hPrevious ? gui->m_prevH + gui->Scale(o.h) : gui->Scale(o.h);
    double rows = o.rows;
    const int charWidth = ts.averageChar;
    const int checkWidth = GetSystemMetrics(SM_CXMENUCHECK) + 4;
    int autosizeTab = 0;
    // With no "h", the rows give the height. With no "r" either, each type has a default row
    // count, and a Tab marks its height for AutoSizeTab.
    if (h == kNoValue) {
        if (rows < 0) {
            switch (type) {
            case GuiCtl::ListBox: rows = 3; break;
            case GuiCtl::ListView: case GuiCtl::TreeView: rows = 5; break;
            case GuiCtl::DDL: case GuiCtl::ComboBox: rows = 5; break;
            case GuiCtl::GroupBox: rows = 2; break;
            case GuiCtl::Tab: case GuiCtl::Tab2: case GuiCtl::Tab3: rows = 10; autosizeTab |= 2; break;
            case GuiCtl::Edit: rows = (style & ES_MULTILINE) ? 3 : 1; break;
            default: rows = 1;
            }
        }
        // The rows become pixels by the line height: 3 rows at a 16-pixel line give 48.
        const int textRows = static_cast<int>(std::lround(rows * line));
        switch (type) {
        // Without "r", text takes its measured height, so every line of multi-line or wrapped text
        // fits.
        case GuiCtl::Text: case GuiCtl::Link: h = o.rows < 0 ? ts.height : textRows; break;
        // A picture starts at zero size here.
        case GuiCtl::Pic: h = 0; break;
        case GuiCtl::Button: h = (o.rows < 0 ? (ts.height > line ? ts.height : line) : textRows) + 10; break;
        case GuiCtl::CheckBox: case GuiCtl::Radio: h = o.rows < 0 ? (ts.height > line ? ts.height : line) : textRows; break;
        case GuiCtl::GroupBox: h = textRows + gui->m_marginY * 2 + line; break;
        case GuiCtl::Edit: case GuiCtl::DateTime: case GuiCtl::Hotkey: h = textRows + 8; break;
        case GuiCtl::ListBox: h = textRows + 4; break;
        // The drop-down controls count their list rows plus the edit line.
        case GuiCtl::DDL: case GuiCtl::ComboBox: h = textRows + line + 8; break;
        case GuiCtl::Slider: h = gui->Scale(30); break;
        case GuiCtl::Progress: h = textRows + 4; break;
        // An up-down control matches the previous control's height, the buddy it attaches to.
        case GuiCtl::UpDown: h = previous ? gui->m_prevH : line + 8; break;
        default: h = textRows + 8; break;
        }
    }
    if (w == kNoValue) {
        switch (type) {
        case GuiCtl::Text: case GuiCtl::Link: w = ts.width; break;
        case GuiCtl::Pic: w = 0; break;
        // A button is padded by two average characters and 10 pixels beyond its text.
        case GuiCtl::Button: w = ts.width + 2 * charWidth + 10; break;
        case GuiCtl::CheckBox: case GuiCtl::Radio: w = ts.width + checkWidth; break;
        case GuiCtl::GroupBox: w = ts.width + 2 * gui->m_marginX + 2 * charWidth; break;
        case GuiCtl::ListView: case GuiCtl::TreeView: w = 30 * charWidth; break;
        // A Tab without "w" marks its width for AutoSizeTab.
        case GuiCtl::Tab: case GuiCtl::Tab2: case GuiCtl::Tab3: w = 30 * charWidth; autosizeTab |= 1; break;
        case GuiCtl::UpDown: w = GetSystemMetrics(SM_CXVSCROLL); break;
        default: w = 15 * charWidth + 10; break;
        }
    }
    // Position.
    int x, y;
    const int mx = gui->m_marginX, my = gui->m_marginY;
    // The first control on a tab page is placed from the page's display area and not from the
    // previous control.
    const bool firstOnPage = tab && CountTabPagePeers(gui, tab, gui->m_currentPage) == 0;
    RECT page{};
    if (firstOnPage) page = TabDisplayArea(gui, tab);
    auto resolve = [&](const Coord& c, bool horizontal, int& out) {
        const int prevPos = horizontal ? gui->m_prevX : gui->m_prevY;
        const int prevSize = horizontal ? gui->m_prevW : gui->m_prevH;
        const int margin = horizontal ? mx : my;
        switch (c.form) {
        case PosForm::Absolute: out = gui->Scale(c.value); break;
        case PosForm::Margin: out = margin + gui->Scale(c.value); break;
        case PosForm::Previous: out = prevPos + gui->Scale(c.value); break;
        case PosForm::Section: out = (horizontal ? gui->m_sectionX : gui->m_sectionY) + gui->Scale(c.value); break;
        case PosForm::After:
        case PosForm::AfterMargin: {
            // For "+" forms, the edge is the previous control's right or bottom edge, or the
            // page's left or top edge for a page's first control. With prevX 10 and prevW 80,
            // "x+m" with margin 10 gives 100.
            int edge = firstOnPage ? (horizontal ? page.left : page.top) : prevPos + prevSize;
            out = edge + (c.form == PosForm::AfterMargin ? margin : gui->Scale(c.value));
            break;
        }
        default: break;
        }
    };
    // With neither coordinate, a control goes below the previous one at the same x, one margin
    // lower: prevY 10, prevH 23 and marginY 6 give y 39.
    if (o.x.form == PosForm::None && o.y.form == PosForm::None) {
        if (firstOnPage) {
            x = page.left + mx;
            y = page.top + my;
        } else if (gui->m_hasPrevious) {
            x = gui->m_prevX;
            y = gui->m_prevY + gui->m_prevH + my;
        } else {
            x = mx;
            y = my;
        }
    } else {
        x = y = 0;
        if (o.x.form != PosForm::None) resolve(o.x, true, x);
        if (o.y.form != PosForm::None) resolve(o.y, false, y);
        if (o.y.form == PosForm::None) {
            switch (o.x.form) {
            // With only "xp...", the control goes below the previous one when its x is unchanged,
            // else on the same row. "xs" goes below everything in the section, a "+" form stays on
            // the previous row, and other forms go below everything so far.
            case PosForm::Previous: y = x == gui->m_prevX ? gui->m_prevY + gui->m_prevH + my : gui->m_prevY; break;
            case PosForm::Section: y = gui->m_sectionMaxBottom + my; break;
            case PosForm::After: case PosForm::AfterMargin: y = firstOnPage ? page.top + my : gui->m_prevY; break;
            default: y = gui->m_maxBottom + my; break;
            }
        }
        if (o.x.form == PosForm::None) {
            switch (o.y.form) {
            // The same rules apply with x and y swapped when only y is given.
            case PosForm::Previous: x = y == gui->m_prevY ? gui->m_prevX + gui->m_prevW + mx : gui->m_prevX; break;
            case PosForm::Section: x = gui->m_sectionMaxRight + mx; break;
            case PosForm::After: case PosForm::AfterMargin: x = firstOnPage ? page.left + mx : gui->m_prevX; break;
            default: x = gui->m_maxRight + mx; break;
            }
        }
    }
    // The window.
    HWND parent = gui->m_hwnd;
    // A Tab3 control's pages live in its own dialog: their controls are its children, placed in its
    // coordinates.
    if (tab) {
        // The Tab3 pages dialog is the parent, so the Gui-client position is moved into the
        // dialog's coordinates by subtracting its origin.
        if (HWND pages = static_cast<HWND>(GetPropW(tab->m_hwnd, kTab3DialogProp))) {
            POINT origin{0, 0};
            MapWindowPoints(pages, gui->m_hwnd, &origin, 1);
            parent = pages;
            x -= origin.x;
            y -= origin.y;
        }
    }
    // The same ID is used with DM_SETDEFID for default buttons.
    const UINT id = index + kControlIdOffset;
    HWND hwnd = nullptr;
    if (type == GuiCtl::StatusBar) {
        // The status bar places and sizes itself, so x, y, w and h are not used.
        hwnd = CreateStatusWindowW(static_cast<LONG>(style | SBARS_TOOLTIPS), text.c_str(), parent, id);
    } else {
        if (type == GuiCtl::ActiveX) {
            // The ActiveX host class comes with the system's ATL library.
            static bool s_atlReady = false;
            // AtlAxWinInit makes the ActiveX host class available. The flag is set only when the
            // call succeeds, so a failure is tried again on the next ActiveX control.
            if (!s_atlReady) {
                if (HMODULE atl = LoadLibraryW(L"atl.dll"))
                    if (auto init = reinterpret_cast<BOOL(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxWinInit")))) s_atlReady = init();
            }
        }
        // A multi-line Edit gets its text through SetValue after creation and not as its window
        // text.
        std::wstring initial = type == GuiCtl::Edit && (style & ES_MULTILINE) ? std::wstring() : text;
        // These types take their content from items or values later, not from the window text.
        if (isList || type == GuiCtl::DateTime || type == GuiCtl::Slider || type == GuiCtl::Progress || type == GuiCtl::UpDown)
            initial.clear();
        const Char* cls = type == GuiCtl::Custom ? o.className.c_str() : WindowClassOf(type);
        hwnd = CreateWindowExW(ex, cls, initial.c_str(), style, x, y, w, h, parent,
                               reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), GetModuleHandleW(nullptr), nullptr);
    }
    if (!hwnd) return RaiseMsg(ClassId::Error, Msg::CantCreateControl);
    control->m_hwnd = hwnd;
    control->m_gui = gui;
    // The control starts with the Gui's text colour; a "c" option replaces it in
    // ApplyRuntimeOptions.
    control->m_textColor = gui->m_textColor;
    if (type == GuiCtl::ListView) {
        // Rows are selected whole and columns can be dragged, unless the options say otherwise.
        const DWORD lvEx = LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP;
        // Only these two bits are in the mask, so other extended styles are left alone; "LV"
        // options can still change them later.
        SendMessageW(hwnd, LVM_SETEXTENDEDLISTVIEWSTYLE, lvEx, lvEx);
    }
    // FALSE skips a redraw, because the control has not been painted yet.
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // Without visual styles a control draws in the classic look.
    if (o.theme == 0 || (o.theme < 0 && !gui->m_theme)) SetWindowTheme(hwnd, L"", L"");
    gui->m_controls.push_back(hold.Detach());  // the Gui holds the reference from here on
    // First content by type.
    if (isList && textParam) {
        Status st = AddListItems(control, *textParam, textIndex);
        if (st != Status::Ok) return st;
    }
    switch (type) {
    case GuiCtl::Pic:
        if (!text.empty()) SetPictureControl(control, text.c_str());
        break;
    case GuiCtl::Edit:
        if (style & ES_MULTILINE) {
            ValueToken t;
            t.SetString(text.c_str(), static_cast<int32_t>(text.size()));
            (void)control->SetValue(t);
        }
        break;
    case GuiCtl::DateTime:
        if (!text.empty()) {
            const Char* format = text.c_str();
            // "ShortDate" keeps the default format. "LongDate" and "Time" switch styles. Any other
            // text is used as a custom format string.
            if (CompareFoldAZ(format, L"ShortDate") == 0) format = nullptr;
            else if (CompareFoldAZ(format, L"LongDate") == 0) SetWindowLongW(hwnd, GWL_STYLE, GetWindowLongW(hwnd, GWL_STYLE) | DTS_LONGDATEFORMAT), format = nullptr;
            else if (CompareFoldAZ(format, L"Time") == 0) SetWindowLongW(hwnd, GWL_STYLE, GetWindowLongW(hwnd, GWL_STYLE) | DTS_TIMEFORMAT), format = nullptr;
            if (format) SendMessageW(hwnd, DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(format));
        }
        break;
    case GuiCtl::Slider:
    case GuiCtl::Progress:
    case GuiCtl::UpDown:
        break;
    case GuiCtl::MonthCal:
        // MCM_GETMINREQRECT gives the smallest size that shows a whole month, used for whichever
        // of width and height was not given.
        if (o.w == kNoValue || o.h == kNoValue) {
            RECT need{};
            SendMessageW(hwnd, MCM_GETMINREQRECT, 0, reinterpret_cast<LPARAM>(&need));
            SetWindowPos(hwnd, nullptr, 0, 0, o.w == kNoValue ? need.right : w, o.h == kNoValue ? need.bottom : h,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        break;
    default:
        break;
    }
    // The runtime options come after the first content, so "Choose" can select an item just added.
    ApplyRuntimeOptions(control, o);
    if ((type == GuiCtl::Slider || type == GuiCtl::Progress || type == GuiCtl::UpDown) && !text.empty()) {
        ValueToken t;
        t.SetString(text.c_str(), static_cast<int32_t>(text.size()));
        // The starting value is set only when the text is numeric; other text is ignored without
        // error.
        if (TokenIsNumeric(t) != NumericKind::None) (void)control->SetValue(t);
    }
    if (o.defaultButton) {
        gui->m_defaultButton = index;
        SendMessageW(gui->m_hwnd, DM_SETDEFID, id, 0);
    }
    if (isTab) {
        // Tabs are numbered in creation order, and controls record that number in m_tabIndex.
        control->m_tabNumber = gui->m_tabCount++;
        if (autosizeTab) SetPropW(hwnd, kTabAutoSizeProp, reinterpret_cast<HANDLE>(static_cast<intptr_t>(autosizeTab)));
        // A new Tab control ends the previous one, so the previous tab is auto-sized now that no
        // more controls will join it.
        if (gui->m_currentTab && gui->m_currentTab->m_gui) AutoSizeTab(gui, gui->m_currentTab);
        // With at least one tab and none selected, the first tab is selected.
        if (SendMessageW(hwnd, TCM_GETCURSEL, 0, 0) < 0 && SendMessageW(hwnd, TCM_GETITEMCOUNT, 0, 0) > 0)
            SendMessageW(hwnd, TCM_SETCURSEL, 0, 0);
        // The following controls join page 0 of this tab.
        gui->m_currentTab = control;
        gui->m_currentPage = 0;
        if (type == GuiCtl::Tab3 && !CreateTab3Pages(gui, control)) return RaiseMsg(ClassId::Error, Msg::CantCreateControl);
    }
    if (type == GuiCtl::StatusBar) {
        // A status bar does not take part in the layout.
        gui->m_statusBar = control;
    } else if (!(type == GuiCtl::UpDown && (style & UDS_AUTOBUDDY) && previous)) {
        // The layout: an up-down control that attached itself to its buddy leaves the buddy as the previous control.
        RECT r;
        // The real window rectangle is recorded, since a MonthCal may have been resized, and it
        // becomes the "previous control" for the next placement.
        GetWindowRect(hwnd, &r);
        MapWindowPoints(nullptr, gui->m_hwnd, reinterpret_cast<POINT*>(&r), 2);
        gui->m_hasPrevious = true;
        gui->m_prevX = r.left;
        gui->m_prevY = r.top;
        gui->m_prevW = r.right - r.left;
        gui->m_prevH = r.bottom - r.top;
        if (r.right > gui->m_maxRight) gui->m_maxRight = r.right;
        if (r.bottom > gui->m_maxBottom) gui->m_maxBottom = r.bottom;
        // "Section" starts a new section at this control, resetting its extents to the control's
        // edges.
        if (o.section) {
            gui->m_sectionX = r.left;
            gui->m_sectionY = r.top;
            gui->m_sectionMaxRight = r.right;
            gui->m_sectionMaxBottom = r.bottom;
        } else {
            if (r.right > gui->m_sectionMaxRight) gui->m_sectionMaxRight = r.right;
            if (r.bottom > gui->m_sectionMaxBottom) gui->m_sectionMaxBottom = r.bottom;
        }
    }
    UpdateNotifyStyles(gui, control);
    // This reference is for the returned value; the Gui's reference came from `hold`.
    control->AddRef();
    result.value.SetObject(control);
    return Status::Ok;
}

}  // namespace brm
