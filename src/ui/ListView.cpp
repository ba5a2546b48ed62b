// The rows and columns of a Gui's ListView: Add, Insert, Modify, Delete, the counts and searches, the
// column methods, and sorting by a column with the interpreter's own comparison.
#include "ui/ListView.h"
#include <commctrl.h>
#include <shlwapi.h>
#include <algorithm>
#include <cwchar>
#include <new>
#include <string>
#include "base/Messages.h"
#include "base/OptionWords.h"
#include "base/SortedTable.h"
#include "objects/Array.h"
#include "objects/NativeClass.h"
#include "ui/GuiControl.h"
#include "ui/GuiParams.h"
#include "ui/GuiWindow.h"
#include "ui/ImageList.h"

namespace brm {

namespace {

// A column sized to its header (and content). Wine gives the last column the room left over, which is
// nothing once the columns before it took the width; Windows leaves it as wide as its header then.
void SizeColumnToHeader(HWND hwnd, int index) {
    // Autosizing first lets the control pick a width from the content and the header. The title is
    // then read back and measured, so the column is only ever widened, never narrowed, to fit its
    // title.
    SendMessageW(hwnd, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(index), LVSCW_AUTOSIZE_USEHEADER);
    Char title[256] = {};
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT;
    col.pszText = title;
    col.cchTextMax = 256;
    // When the column can't be read, for example an index past the last column, the autosized
    // width stays as it is.
    if (!SendMessageW(hwnd, LVM_GETCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&col))) return;
    constexpr int kHeaderPadding = 12;  // the header item's margins around its text
    // For example, a title measuring 40 pixels gives least = 52. A column autosized to 30 is
    // widened to 52, while one autosized to 60 keeps 60.
    const auto least = static_cast<int>(SendMessageW(hwnd, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(title))) + kHeaderPadding;
    if (SendMessageW(hwnd, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(index), 0) < least)
        SendMessageW(hwnd, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(index), least);
}


// The longest cell text read back, in characters. Buffers hold one more character for the
// terminator.
constexpr int kMaxCellChars = 8191;
// A smaller read limit, used only when a column sorts its text with the Logical comparison.
constexpr int kMaxLogicalChars = 4094;

// Each kRows entry carries one of these as its identity, and Member switches on it to pick the
// method.
enum LvMember : uint8_t {
    kAdd, kDelete, kDeleteCol, kGetCount, kGetNext, kGetText, kInsert, kInsertCol, kModify, kModifyCol,
};

// Declared ahead because kRows names Member before its definition further down.
Status Member(IObject* self, CallResult& result, int identity, int invokeKind, ValueToken** params, int paramCount);

// The last two numbers bound how many parameters a call may pass. For example, GetText reads a row
// and an optional column.
#define BRM_LV_ROW(name, id, lo, hi) {name, Member, id, MemberKind::Method, lo, hi}
// SetImageList has its own handler and doesn't go through Member, so its identity is unused.
const ObjectMemberDef kRows[] = {
    BRM_LV_ROW(L"Add", kAdd, 0, 255),
    BRM_LV_ROW(L"Delete", kDelete, 0, 1),
    BRM_LV_ROW(L"DeleteCol", kDeleteCol, 1, 1),
    BRM_LV_ROW(L"GetCount", kGetCount, 0, 1),
    BRM_LV_ROW(L"GetNext", kGetNext, 0, 2),
    BRM_LV_ROW(L"GetText", kGetText, 1, 2),
    BRM_LV_ROW(L"Insert", kInsert, 1, 255),
    BRM_LV_ROW(L"InsertCol", kInsertCol, 0, 3),
    BRM_LV_ROW(L"Modify", kModify, 1, 255),
    BRM_LV_ROW(L"ModifyCol", kModifyCol, 0, 3),
    {L"SetImageList", SetImageListMember, 0, MemberKind::Method, 1, 2},
};
#undef BRM_LV_ROW

// The state is created on first use. With nothrow the result is null when allocation fails, which
// is why callers check it before using it.
ListViewState* State(GuiControlType* c) {
    if (!c->m_listView) c->m_listView.reset(new (std::nothrow) ListViewState);
    return c->m_listView.get();
}

// Column widths are only set in report view, so callers check this before sizing.
bool IsReport(HWND hwnd) { return (GetWindowLongW(hwnd, GWL_STYLE) & LVS_TYPEMASK) == LVS_REPORT; }
int RowCount(HWND hwnd) { return static_cast<int>(SendMessageW(hwnd, LVM_GETITEMCOUNT, 0, 0)); }

// A whole decimal number (optionally signed), the text after an option word.
bool NumberText(const Char* s, size_t n, int64_t& v) {
    // At most 18 characters keeps every accepted value inside int64_t without overflow. "+42"
    // gives 42, "-7" gives -7, and a lone "-" or "+" is rejected.
    if (!n || n > 18) return false;
    size_t i = (s[0] == L'-' || s[0] == L'+') ? 1 : 0;
    if (i == n) return false;
    v = 0;
    for (size_t k = i; k < n; ++k) {
        if (s[k] < L'0' || s[k] > L'9') return false;
        v = v * 10 + (s[k] - L'0');
    }
    if (s[0] == L'-') v = -v;
    return true;
}

// Calls f(word, length, on) for each option word with its "+" or "-" taken off; stops at a failure.
template <class F>
Status ForEachWord(const Char* options, F f) {
    // Words are split on spaces and tabs only. f also gets the whole word, sign included, so an
    // error can quote it: "-Select" arrives as w = "Select", on = false, whole = "-Select".
    for (const Char* p = options; *p;) {
        while (*p == L' ' || *p == L'\t') ++p;
        if (!*p) break;
        const Char* start = p;
        while (*p && *p != L' ' && *p != L'\t') ++p;
        const Char* w = start;
        bool on = true;
        if (*w == L'+' || *w == L'-') on = *w++ == L'+';
        BRM_TRY(f(w, static_cast<size_t>(p - w), on, start, static_cast<size_t>(p - start)));
    }
    return Status::Ok;
}

// A field's text; false when the field is unset (its cell is left as it is). Objects give an empty text.
bool FieldText(ValueToken* p, Char* buffer, const Char*& text) {
    // A missing parameter or an unset variable means "leave this cell alone". The text may point
    // into buffer, so it stays valid only until buffer is reused.
    if (!p || p->symbol == SymMissing || (p->symbol == SymVariable && p->var->IsUnset())) return false;
    ValueToken v = ParamValue(*p);
    text = v.symbol == SymObject ? L"" : TokenToString(v, buffer);
    return true;
}

// Column 0 is the row's own label, and higher columns are its subitems.
void SetCell(HWND hwnd, int row, int column, const Char* text) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.iSubItem = column;
    item.pszText = const_cast<Char*>(text);
    SendMessageW(hwnd, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

// Reads at most limit characters. With the default that is 8191 characters in an 8192-character
// buffer. It returns false when the control reports a failure, such as a row past the end.
bool CellText(HWND hwnd, int row, int column, std::wstring& text, int limit = kMaxCellChars) {
    text.assign(static_cast<size_t>(limit) + 1, L'\0');
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.iSubItem = column;
    item.pszText = text.data();
    item.cchTextMax = limit + 1;
    if (!SendMessageW(hwnd, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return false;
    // The control may hand back its own buffer instead of filling ours.
    if (item.pszText != text.data()) text.assign(item.pszText ? item.pszText : L"");
    else text.resize(wcslen(text.c_str()));
    return true;
}

// --- Rows ---

struct RowOptions {
    // Which state bits an option named. Only those bits are changed on the row.
    UINT stateMask = 0;
    // The values for the bits named in stateMask.
    UINT state = 0;
    // Set only by a Check option, so rows keep their check box state unless one is given.
    bool checkGiven = false;
    bool checked = false;
    // The 1-based column that receives the first field. Col2 with three fields fills columns 2, 3
    // and 4.
    int firstColumn = 1;
    // A zero-based image index, where -1 leaves the row's image unset.
    int icon = -1;
    // Scrolls the row into view after the change.
    bool visible = false;
};

// Within flag, a bare word means on. A trailing number turns it off when zero and keeps it on
// otherwise, and a "-" prefix inverts both. "Select" and "Select1" select, "Select0" and "-Select"
// deselect, and "-Select0" selects. A word whose tail isn't a number, such as "SelectX", falls
// through to the later tests and ends as a bad option.
Status ParseRowOptions(const Char* options, RowOptions& o) {
    return ForEachWord(options, [&](const Char* w, size_t n, bool on, const Char* whole, size_t wholeLength) {
        size_t rest;
        int64_t v;
        auto flag = [&](size_t at, bool& result) {
            if (at == n) return result = on, true;
            if (!NumberText(w + at, n - at, v)) return false;
            result = v ? on : !on;
            return true;
        };
        bool value;
        if (WordStarts(w, n, L"Select", rest) && flag(rest, value)) {
            o.stateMask |= LVIS_SELECTED;
            o.state = value ? (o.state | LVIS_SELECTED) : (o.state & ~LVIS_SELECTED);
        } else if (WordStarts(w, n, L"Focus", rest) && flag(rest, value)) {
            o.stateMask |= LVIS_FOCUSED;
            o.state = value ? (o.state | LVIS_FOCUSED) : (o.state & ~LVIS_FOCUSED);
        } else if (WordStarts(w, n, L"Check", rest) && flag(rest, value)) {
            o.checkGiven = true;
            o.checked = value;
        } else if (WordStarts(w, n, L"Col", rest) && NumberText(w + rest, n - rest, v)) {
            // The column is clamped to 1 through kMaxColumns + 1. Col0 becomes 1, and a value past
            // the last allowed column puts every field beyond any real column.
            o.firstColumn = v < 1 ? 1 : v > ListViewState::kMaxColumns ? ListViewState::kMaxColumns + 1 : static_cast<int>(v);
        } else if (WordStarts(w, n, L"Icon", rest) && NumberText(w + rest, n - rest, v)) {
            // The option counts images from 1, so Icon3 sets image 2. Icon0 gives -1, which leaves
            // the image unset, and "-IconN" changes nothing.
            if (on) o.icon = static_cast<int>(v - 1);
        } else if (WordIs(w, n, L"Vis")) {
            o.visible = on;
        } else {
            return RaiseBadOption(whole, wholeLength);
        }
        return Status::Ok;
    });
}

// Add (row -1), Insert (row given) and Modify (modify set; row -1 means every row).
Status AddOrModify(GuiControlType* c, CallResult& result, int identity, ValueToken** params, int paramCount) {
    HWND hwnd = c->m_hwnd;
    int64_t row = 0;
    int at = 0;
    // Insert needs a row of at least 1. Modify also accepts 0, meaning every row. In both, the
    // options and fields shift one parameter to the right.
    if (identity != kAdd) {
        BRM_TRY(ParamInt(params, paramCount, 0, row));
        if (identity == kInsert ? row < 1 : row < 0) return RaiseParamError(0, ParamValue(*params[0]));
        at = 1;
    }
    Char optionBuffer[kScratchChars];
    const Char* options;
    BRM_TRY(ParamText(params, paramCount, at, optionBuffer, options));
    RowOptions o;
    BRM_TRY(ParseRowOptions(options, o));
    // Everything after the options is a field, one per column, starting at firstColumn.
    ValueToken** fields = params + at + 1;
    const int fieldCount = paramCount > at + 1 ? paramCount - at - 1 : 0;
    Char buffer[kScratchChars];
    const Char* text;
    // State image 2 shows a checked box and 1 an unchecked one. The macro shifts the index into
    // the state image bits.
    const UINT checkState = INDEXTOSTATEIMAGEMASK(o.checked ? 2 : 1);

    // Item-change notifications caused here are the script's own doing, not events.
    const bool wasChanging = c->m_internalChange;
    // The previous value is restored rather than cleared, so a nested call leaves an outer
    // caller's flag intact. Every return below restores it.
    c->m_internalChange = true;
    // Column 0 is skipped here because the row label goes through setState or the insert itself.
    // With Col1 and three fields, fields 2 and 3 go to subitems 1 and 2.
    auto setCells = [&](int r) {
        for (int i = 0; i < fieldCount; ++i) {
            const int column = o.firstColumn - 1 + i;
            if (column == 0 || !FieldText(fields[i], buffer, text)) continue;
            SetCell(hwnd, r, column, text);
        }
    };
    // Selection, focus, check box, image and label are combined into one LVM_SETITEMW. When there
    // is nothing to change, no message is sent.
    auto setState = [&](int r, bool withCheck) {
        LVITEMW item{};
        item.iItem = r;
        if (o.stateMask || (withCheck && o.checkGiven)) {
            item.mask |= LVIF_STATE;
            item.stateMask = o.stateMask | (withCheck && o.checkGiven ? LVIS_STATEIMAGEMASK : 0);
            item.state = o.state | (withCheck && o.checkGiven ? checkState : 0);
        }
        if (o.icon >= 0) {
            item.mask |= LVIF_IMAGE;
            item.iImage = o.icon;
        }
        if (o.firstColumn == 1 && fieldCount && FieldText(fields[0], buffer, text)) {
            item.mask |= LVIF_TEXT;
            item.pszText = const_cast<Char*>(text);
        }
        if (item.mask) SendMessageW(hwnd, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    };

    // Row 0 walks every row: with 5 rows, indices 0 to 4, and with none, last is -1 and the loop
    // doesn't run. Row 3 touches only index 2.
    if (identity == kModify) {
        const int first = row ? static_cast<int>(row - 1) : 0;
        const int last = row ? first : RowCount(hwnd) - 1;
        for (int r = first; r <= last; ++r) {
            setState(r, true);
            setCells(r);
        }
        // Vis only applies to a single named row, not to a change across every row.
        if (row && o.visible) SendMessageW(hwnd, LVM_ENSUREVISIBLE, first, FALSE);
        c->m_internalChange = wasChanging;
        return Status::Ok;
    }

    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_STATE;
    // Add passes INT_MAX so the control appends. Insert passes the 0-based row, and the control
    // appends when that is past the end.
    item.iItem = identity == kAdd ? INT_MAX : static_cast<int>(std::min<int64_t>(row - 1, INT_MAX));
    item.stateMask = o.stateMask;
    item.state = o.state;
    // LVIF_TEXT is always in the mask, so a row with no label field still gets an empty label.
    item.pszText = const_cast<Char*>(L"");
    if (o.firstColumn == 1 && fieldCount && FieldText(fields[0], buffer, text)) item.pszText = const_cast<Char*>(text);
    if (o.icon >= 0) {
        item.mask |= LVIF_IMAGE;
        item.iImage = o.icon;
    }
    // The control returns the index the row really took, or -1 on failure. A failure gives the
    // script 0 rather than an error.
    const int index = static_cast<int>(SendMessageW(hwnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    if (index < 0) {
        c->m_internalChange = wasChanging;
        result.value.SetInteger(0);
        return Status::Ok;
    }
    // The check box state is applied after the row exists, as its own state change.
    if (o.checkGiven) {
        LVITEMW check{};
        check.stateMask = LVIS_STATEIMAGEMASK;
        check.state = checkState;
        SendMessageW(hwnd, LVM_SETITEMSTATE, index, reinterpret_cast<LPARAM>(&check));
    }
    // Subitems can only be set once the row exists.
    setCells(index);
    if (o.visible) SendMessageW(hwnd, LVM_ENSUREVISIBLE, index, FALSE);
    c->m_internalChange = wasChanging;
    // A stored count hint is sent once, after the first successful Add or Insert, and then
    // cleared.
    if (ListViewState* s = State(c); s && s->rowCountHint) {
        SendMessageW(hwnd, LVM_SETITEMCOUNT, s->rowCountHint, 0);
        s->rowCountHint = 0;
    }
    // The script gets a 1-based row number.
    result.value.SetInteger(index + 1);
    return Status::Ok;
}

// --- Sorting ---

struct SortKeys {
    // Only the vector matching type is filled. Each vector is indexed by a row's position before
    // the sort.
    LvSortType type;
    LvCaseMode caseMode;
    bool ascending;
    std::vector<std::wstring> texts;
    std::vector<int64_t> integers;
    std::vector<double> floats;
};

// Numbers compare by value. Text uses the column's case mode: CompareFoldAZ when Off, ordinal
// comparison when On, lstrcmpiW when Locale, and StrCmpLogicalW when Logical, which puts "file2"
// before "file10".
int CompareRows(const SortKeys& k, size_t a, size_t b) {
    int c = 0;
    switch (k.type) {
    case LvSortType::Integer: c = k.integers[a] < k.integers[b] ? -1 : k.integers[a] > k.integers[b]; break;
    case LvSortType::Float: c = k.floats[a] < k.floats[b] ? -1 : k.floats[a] > k.floats[b]; break;
    case LvSortType::Text: {
        const std::wstring &x = k.texts[a], &y = k.texts[b];
        switch (k.caseMode) {
        case LvCaseMode::Off: c = CompareFoldAZ(x.c_str(), x.size(), y.c_str(), y.size()); break;
        case LvCaseMode::On: c = x.compare(y); break;
        case LvCaseMode::Locale: c = lstrcmpiW(x.c_str(), y.c_str()); break;
        case LvCaseMode::Logical: c = StrCmpLogicalW(x.c_str(), y.c_str()); break;
        }
        break;
    }
    }
    // Reducing c to -1, 0 or 1 before negating keeps the negation from overflowing when a
    // comparison returns INT_MIN.
    c = c < 0 ? -1 : c > 0;
    if (!k.ascending) c = -c;
    // Rows that compare equal keep their order, whichever the direction.
    return c ? c : (a < b ? -1 : a > b);
}

// LVM_SORTITEMS hands the comparator each row's lParam, which SortByColumn set to the row's old
// index, along with the keys pointer it was given as wParam.
int CALLBACK SortCallback(LPARAM a, LPARAM b, LPARAM keys) {
    return CompareRows(*reinterpret_cast<const SortKeys*>(keys), static_cast<size_t>(a), static_cast<size_t>(b));
}

// Fewer than two rows leaves both the rows and the remembered sort column unchanged. A column with
// no record sorts with a default ListViewColumn.
void SortByColumn(GuiControlType* c, ListViewState& s, int column, bool ascending) {
    HWND hwnd = c->m_hwnd;
    const int rows = RowCount(hwnd);
    if (column < 0 || column >= ListViewState::kMaxColumns || rows < 2) return;
    ListViewColumn record;
    if (static_cast<size_t>(column) < s.columns.size()) record = s.columns[static_cast<size_t>(column)];
    // Keys for a Logical text column are read with the smaller limit; every other kind reads up to
    // kMaxCellChars.
    const int limit = record.sortType == LvSortType::Text && record.caseMode == LvCaseMode::Logical ? kMaxLogicalChars
                                                                                                    : kMaxCellChars;
    SortKeys keys{record.sortType, record.caseMode, ascending, {}, {}, {}};
    // A header click sorts from inside the Gui's window procedure: nothing may be thrown out of here.
    try {
        std::wstring text;
        for (int r = 0; r < rows; ++r) {
            // A cell that can't be read sorts as empty text.
            if (!CellText(hwnd, r, column, text, limit)) text.clear();
            switch (record.sortType) {
            case LvSortType::Integer: {
                // Leading blanks are skipped before ParseIntPrefix, which takes the number at the
                // front of the text.
                const Char* p = text.c_str();
                while (*p == L' ' || *p == L'\t') ++p;
                const Char* end;
                keys.integers.push_back(ParseIntPrefix(p, &end));
                break;
            }
            // wcstod takes the leading number and ignores the rest, so "12.5 kg" sorts as 12.5 and
            // text with no number as 0.
            case LvSortType::Float: keys.floats.push_back(wcstod(text.c_str(), nullptr)); break;
            case LvSortType::Text: keys.texts.push_back(text); break;
            }
            // Each row carries its index into the keys for the comparator.
            LVITEMW item{};
            item.mask = LVIF_PARAM;
            item.iItem = r;
            // Any item data the row carried is overwritten with its index. That index matches its
            // key, because keys were pushed in row order.
            item.lParam = r;
            SendMessageW(hwnd, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        }
    } catch (const std::bad_alloc&) {
        return;  // the rows stay as they were
    }
    // keys lives on the stack, which is fine because SendMessageW to the control returns only
    // after the sort finishes.
    SendMessageW(hwnd, LVM_SORTITEMS, reinterpret_cast<WPARAM>(&keys), reinterpret_cast<LPARAM>(SortCallback));
    // Remembered so that a second header click on the same column can reverse the direction.
    s.sortedColumn = column;
    s.sortedAscending = ascending;
}

// --- Columns ---

enum class WidthChange : uint8_t { None, Explicit, Auto, AutoHeader };

// InsertCol and ModifyCol share this path. Column numbers are 1-based for the script and 0-based
// for the control and s->columns, which must stay in step with the control's columns.
Status InsertOrModifyColumn(GuiControlType* c, CallResult& result, bool insert, ValueToken** params, int paramCount) {
    HWND hwnd = c->m_hwnd;
    ListViewState* s = State(c);
    if (!s) return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
    const int count = static_cast<int>(s->columns.size());
    const bool report = IsReport(hwnd);
    int64_t number = 0;
    bool numberGiven;
    BRM_TRY(ParamInt(params, paramCount, 0, number, &numberGiven));
    const bool optionsGiven = !ParamOmitted(params, paramCount, 1);
    const bool titleGiven = !ParamOmitted(params, paramCount, 2);
    Char optionBuffer[kScratchChars], titleBuffer[kScratchChars];
    const Char *options, *title;
    BRM_TRY(ParamText(params, paramCount, 1, optionBuffer, options));
    BRM_TRY(ParamText(params, paramCount, 2, titleBuffer, title));

    int position;
    if (insert) {
        if (count >= ListViewState::kMaxColumns) return RaiseMsg(ClassId::Error, Msg::Failed);
        // An omitted number appends, and a number past the end is clamped to append. With 3
        // columns, InsertCol(10) gives position 3, and InsertCol(0) gives -1, a parameter error.
        const int64_t p = numberGiven ? std::min<int64_t>(number - 1, count) : count;
        if (p < 0 || p >= ListViewState::kMaxColumns) return RaiseParamError(0, ParamValue(*params[0]));
        position = static_cast<int>(p);
    } else {
        // ModifyCol with neither options nor a title autosizes to content. With a number that is
        // one column; without one, every recorded column. This only works in report view.
        if (!optionsGiven && !titleGiven) {
            if (!report) return RaiseMsg(ClassId::ValueError, Msg::InvalidParams);
            if (numberGiven) {
                SendMessageW(hwnd, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(number - 1), LVSCW_AUTOSIZE);
            } else {
                for (int i = 0; i < count; ++i) SendMessageW(hwnd, LVM_SETCOLUMNWIDTH, i, LVSCW_AUTOSIZE);
            }
            return Status::Ok;
        }
        if (!numberGiven) return RaiseMsg(ClassId::ValueError, Msg::InvalidParams);
        // Modify needs an existing column. With 3 columns, numbers 1 to 3 are accepted.
        if (number < 1 || number > count) return RaiseParamError(0, ParamValue(*params[0]));
        position = static_cast<int>(number - 1);
    }

    // On modify the column starts from its current record and alignment, so options that aren't
    // named keep their values.
    ListViewColumn record = insert ? ListViewColumn{} : s->columns[static_cast<size_t>(position)];
    LVCOLUMNW col{};
    col.fmt = LVCFMT_LEFT;
    if (!insert) {
        LVCOLUMNW now{};
        now.mask = LVCF_FMT;
        if (SendMessageW(hwnd, LVM_GETCOLUMNW, position, reinterpret_cast<LPARAM>(&now))) col.fmt = now.fmt;
    }
    // New columns size to their header unless an option says otherwise.
    WidthChange widthChange = insert ? WidthChange::AutoHeader : WidthChange::None;
    int width = 0;
    bool imageGiven = false;
    int sortNow = 0;  // 1 ascending, -1 descending
    // Alignment replaces only the justify bits and keeps image bits such as LVCFMT_IMAGE.
    auto align = [&](int fmt) { col.fmt = (col.fmt & ~LVCFMT_JUSTIFYMASK) | fmt; };
    BRM_TRY(ForEachWord(options, [&](const Char* w, size_t n, bool on, const Char* whole, size_t wholeLength) {
        size_t rest;
        int64_t v;
        if (WordIs(w, n, L"Integer") || WordIs(w, n, L"Float")) {
            // Or-ing 0x20 lowers the first letter, telling Integer from Float. "Float" makes a
            // right-aligned Float column, while "-Integer" or "-Float" goes back to left-aligned
            // Text.
            record.sortType = !on ? LvSortType::Text : (w[0] | 0x20) == L'i' ? LvSortType::Integer : LvSortType::Float;
            align(on ? LVCFMT_RIGHT : LVCFMT_LEFT);
        } else if (WordIs(w, n, L"Text")) {
            record.sortType = LvSortType::Text;
        } else if (WordIs(w, n, L"Right") || WordIs(w, n, L"Center")) {
            // "-Right" and "-Center" both mean left.
            align(!on ? LVCFMT_LEFT : (w[0] | 0x20) == L'r' ? LVCFMT_RIGHT : LVCFMT_CENTER);
        } else if (WordIs(w, n, L"Left")) {
            align(LVCFMT_LEFT);
        } else if (WordIs(w, n, L"Uni")) {
            record.oneDirection = on;
        } else if (WordIs(w, n, L"Desc")) {
            record.prefersDescending = on;
        } else if (WordIs(w, n, L"NoSort")) {
            record.noSort = on;
        } else if (WordIs(w, n, L"Case")) {
            // The three case words share caseMode, so the last one given wins, and any minus form
            // returns it to Off.
            record.caseMode = on ? LvCaseMode::On : LvCaseMode::Off;
        } else if (WordIs(w, n, L"CaseLocale")) {
            record.caseMode = on ? LvCaseMode::Locale : LvCaseMode::Off;
        } else if (WordIs(w, n, L"Logical")) {
            record.caseMode = on ? LvCaseMode::Logical : LvCaseMode::Off;
        } else if (WordIs(w, n, L"Sort")) {
            sortNow = 1;
        } else if (WordIs(w, n, L"SortDesc")) {
            sortNow = -1;
        } else if (WordIs(w, n, L"Auto")) {
            widthChange = WidthChange::Auto;
        } else if (WordIs(w, n, L"AutoHdr")) {
            widthChange = WidthChange::AutoHeader;
        } else if (WordIs(w, n, L"IconRight")) {
            col.fmt = on ? (col.fmt | LVCFMT_BITMAP_ON_RIGHT) : (col.fmt & ~LVCFMT_BITMAP_ON_RIGHT);
        } else if (WordStarts(w, n, L"Icon", rest) && (rest == n ? !on : NumberText(w + rest, n - rest, v))) {
            imageGiven = true;
            if (on) {
                col.fmt |= LVCFMT_IMAGE;
                col.iImage = static_cast<int>(v - 1);
            } else {
                col.fmt &= ~LVCFMT_IMAGE;
            }
        } else if (NumberText(w, n, v) && v >= 0 && w[0] != L'-') {
            widthChange = WidthChange::Explicit;
            width = c->m_gui ? c->m_gui->Scale(static_cast<int>(std::min<int64_t>(v, 100000))) : static_cast<int>(v);
        } else {
            return RaiseBadOption(whole, wholeLength);
        }
        return Status::Ok;
    }));

    col.mask = LVCF_FMT;
    if (titleGiven || insert) {
        col.mask |= LVCF_TEXT;
        col.pszText = const_cast<Char*>(title);
    }
    if (imageGiven) col.mask |= LVCF_IMAGE;
    // In report view a new column is created zero-wide, and the width step further down gives it
    // its real size.
    if (insert && report) {
        col.mask |= LVCF_WIDTH;
        col.cx = 0;
    } else if (widthChange == WidthChange::Explicit) {
        col.mask |= LVCF_WIDTH;
        col.cx = width;
    }
    int index = position;
    if (insert) {
        index = static_cast<int>(SendMessageW(hwnd, LVM_INSERTCOLUMNW, position, reinterpret_cast<LPARAM>(&col)));
        if (index < 0) {
            result.value.SetInteger(0);
            return Status::Ok;
        }
        // The record goes in at the same place as the control's column, with the index clamped so
        // it can't pass the end. The remembered sort column shifts right when a column is inserted
        // at or before it; -1 stays -1.
        s->columns.insert(s->columns.begin() + std::min<int>(index, count), record);
        if (s->sortedColumn >= index) ++s->sortedColumn;
        result.value.SetInteger(index + 1);
    } else {
        // When the control refuses the change, the stored record is left as it was.
        if (!SendMessageW(hwnd, LVM_SETCOLUMNW, position, reinterpret_cast<LPARAM>(&col)))
            return RaiseMsg(ClassId::Error, Msg::Failed);
        s->columns[static_cast<size_t>(position)] = record;
    }
    if (report) {
        // On modify, an explicit width was already sent in cx, so only an insert needs it here.
        if (widthChange == WidthChange::Explicit && insert) SendMessageW(hwnd, LVM_SETCOLUMNWIDTH, index, width);
        else if (widthChange == WidthChange::Auto) SendMessageW(hwnd, LVM_SETCOLUMNWIDTH, index, LVSCW_AUTOSIZE);
        else if (widthChange == WidthChange::AutoHeader)
            SizeColumnToHeader(hwnd, index);
    }
    if (sortNow) SortByColumn(c, *s, index, sortNow > 0);
    return Status::Ok;
}

// --- The members ---

Status Member(IObject* self, CallResult& result, int identity, int, ValueToken** params, int paramCount) {
    // Every method fails once the control or its Gui is gone.
    auto* c = static_cast<GuiControlType*>(self);
    if (!c->m_gui || !c->m_hwnd) return RaiseMsg(ClassId::Error, Msg::ControlDestroyed);
    HWND hwnd = c->m_hwnd;
    Char buffer[kScratchChars];
    const Char* text;
    int64_t n = 0;
    bool given;
    switch (identity) {
    case kAdd: case kInsert: case kModify: return AddOrModify(c, result, identity, params, paramCount);
    case kDelete:
        // With no row given, Delete empties the list. A row past the end, or past INT_MAX, is
        // ignored without an error.
        BRM_TRY(ParamInt(params, paramCount, 0, n, &given));
        if (!given) {
            SendMessageW(hwnd, LVM_DELETEALLITEMS, 0, 0);
            return Status::Ok;
        }
        if (n < 1) return RaiseParamError(0, ParamValue(*params[0]));
        if (n <= INT_MAX) SendMessageW(hwnd, LVM_DELETEITEM, static_cast<WPARAM>(n - 1), 0);
        return Status::Ok;
    case kGetCount: {
        BRM_TRY(ParamText(params, paramCount, 0, buffer, text));
        // The text chooses what to count: empty counts rows, a word starting with S counts
        // selected rows, and a word starting with Col, such as "Column", counts the recorded
        // columns. Anything else is a parameter error.
        if (!*text) result.value.SetInteger(RowCount(hwnd));
        else if ((*text | 0x20) == L's') result.value.SetInteger(SendMessageW(hwnd, LVM_GETSELECTEDCOUNT, 0, 0));
        else if (CompareFoldAZ(text, std::min<size_t>(wcslen(text), 3), L"Col", 3) == 0) {
            ListViewState* s = State(c);
            result.value.SetInteger(s ? static_cast<int64_t>(s->columns.size()) : 0);
        } else {
            return RaiseParamError(0, ParamValue(*params[0]));
        }
        return Status::Ok;
    }
    case kGetNext: {
        BRM_TRY(ParamInt(params, paramCount, 0, n));
        BRM_TRY(ParamText(params, paramCount, 1, buffer, text));
        while (*text == L' ' || *text == L'\t') ++text;
        // Row n is 1-based, so start is the 0-based index just after it, and the search starts
        // after row n. With n < 1, start - 1 is -1, which makes LVM_GETNEXTITEM search from the
        // first row.
        const int start = n < 1 ? 0 : n > INT_MAX ? INT_MAX : static_cast<int>(n);
        const Char kind = static_cast<Char>(*text | 0x20);
        // An empty kind finds selected rows, and a kind starting with F finds the focused row.
        if (!*text || kind == L'f') {
            LRESULT next = SendMessageW(hwnd, LVM_GETNEXTITEM, static_cast<WPARAM>(start - 1),
                                        *text ? LVNI_FOCUSED : LVNI_SELECTED);
            // -1 from the control means none was found, which becomes 0 for the script.
            result.value.SetInteger(next < 0 ? 0 : next + 1);
        } else if (kind == L'c') {
            // A row is checked when its state image is past the unchecked one. A row with no state image
            // at all (a list without check boxes) is not, but one given "Check" there is.
            int found = 0;
            const int rows = RowCount(hwnd);
            // The scan starts at the same place as the other kinds: GetNext(2, "C") begins at the
            // third row.
            for (int r = start; r < rows && !found; ++r) {
                UINT state = static_cast<UINT>(SendMessageW(hwnd, LVM_GETITEMSTATE, r, LVIS_STATEIMAGEMASK));
                if ((state >> 12) >= 2) found = r + 1;
            }
            result.value.SetInteger(found);
        } else {
            return RaiseParamError(1, ParamValue(*params[1]));
        }
        return Status::Ok;
    }
    case kGetText: {
        // Row 0 reads a column header instead of a cell. The column defaults to 1.
        int64_t column = 1;
        BRM_TRY(ParamInt(params, paramCount, 0, n));
        BRM_TRY(ParamInt(params, paramCount, 1, column));
        if (n < 0 || n > INT_MAX) return RaiseParamError(0, ParamValue(*params[0]));
        if (column < 1 || column > INT_MAX) return RaiseParamError(1, ParamValue(*params[1]));
        std::wstring cell;
        if (n == 0) {
            cell.assign(kMaxCellChars + 1, L'\0');
            LVCOLUMNW col{};
            col.mask = LVCF_TEXT;
            col.pszText = cell.data();
            col.cchTextMax = kMaxCellChars + 1;
            if (!SendMessageW(hwnd, LVM_GETCOLUMNW, static_cast<WPARAM>(column - 1), reinterpret_cast<LPARAM>(&col)))
                return RaiseMsg(ClassId::Error, Msg::Failed);
            cell.resize(wcslen(cell.c_str()));
        } else if (!CellText(hwnd, static_cast<int>(n - 1), static_cast<int>(column - 1), cell)) {
            return RaiseMsg(ClassId::Error, Msg::Failed);
        }
        return ResultText(result, cell);
    }
    case kInsertCol: case kModifyCol:
        return InsertOrModifyColumn(c, result, identity == kInsertCol, params, paramCount);
    case kDeleteCol: {
        BRM_TRY(ParamInt(params, paramCount, 0, n));
        // The control's column must be deleted first. Only then is the matching record removed and
        // the sort column moved back, or forgotten when it was the one deleted.
        if (n < 1 || n > INT_MAX || !SendMessageW(hwnd, LVM_DELETECOLUMN, static_cast<WPARAM>(n - 1), 0))
            return RaiseMsg(ClassId::Error, Msg::Failed);
        if (ListViewState* s = State(c); s && static_cast<size_t>(n - 1) < s->columns.size()) {
            const int k = static_cast<int>(n - 1);
            s->columns.erase(s->columns.begin() + k);
            if (s->sortedColumn == k) s->sortedColumn = -1;
            else if (s->sortedColumn > k) --s->sortedColumn;
        }
        return Status::Ok;
    }
    default: return Status::Ok;
    }
}

}  // namespace

// The deleter for the control's state pointer.
void ListViewStateFree::operator()(ListViewState* state) const { delete state; }

// The entry count comes from the table itself, so adding an entry to kRows needs no other change.
Status BindListViewMembers() {
    Object* proto = ControlPrototype(GuiCtl::ListView);
    return AddNativeMembers(proto, L"Gui.ListView", kRows, static_cast<int>(sizeof(kRows) / sizeof(kRows[0])));
}

// A string adds one column unless it is empty. An Array adds one per element, with missing
// elements getting empty titles. A non-Array object is a type error. An object element also raises
// an error, after the earlier elements were already added.
Status AddListViewColumns(GuiControlType* c, const ValueToken& given, int paramIndex) {
    ListViewState* s = State(c);
    if (!s) return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
    ValueToken v = ParamValue(given);
    Array* items = nullptr;
    if (v.symbol == SymObject) {
        items = dynamic_cast<Array*>(v.object);
        if (!items) return RaiseParamTypeError(paramIndex, L"Array", v);
    }
    const bool report = IsReport(c->m_hwnd);
    Char buffer[kScratchChars];
    auto addOne = [&](const Char* title) {
        // Columns past kMaxColumns are skipped without an error.
        if (s->columns.size() >= static_cast<size_t>(ListViewState::kMaxColumns)) return;
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_FMT;
        col.fmt = LVCFMT_LEFT;
        col.pszText = const_cast<Char*>(title);
        const int at = static_cast<int>(s->columns.size());
        const int index = static_cast<int>(SendMessageW(c->m_hwnd, LVM_INSERTCOLUMNW, at, reinterpret_cast<LPARAM>(&col)));
        // A column the control refuses gets no record, keeping s->columns in step with the
        // control.
        if (index < 0) return;
        s->columns.emplace_back();
        if (report) SizeColumnToHeader(c->m_hwnd, index);
    };
    if (!items) {
        const Char* text = TokenToString(v, buffer);
        if (*text) addOne(text);
        return Status::Ok;
    }
    for (uint32_t i = 0; i < items->Length(); ++i) {
        ValueToken t;
        items->ItemAt(i).ToToken(t);
        if (t.symbol == SymObject) return RaiseParamTypeError(paramIndex, L"String", t);
        addOne(t.symbol == SymMissing ? L"" : TokenToString(t, buffer));
    }
    return Status::Ok;
}

// The hint is applied on the next successful Add or Insert.
void SetListViewCountHint(GuiControlType* c, int rows) {
    if (ListViewState* s = State(c)) s->rowCountHint = rows;
}

// Sorting ends here without a change when headers are not sortable, the column is past
// kMaxColumns, or its record says NoSort.
void ListViewHeaderClick(GuiControlType* c, int column) {
    if (GetWindowLongW(c->m_hwnd, GWL_STYLE) & LVS_NOSORTHEADER) return;
    ListViewState* s = State(c);
    if (!s || column < 0 || column >= ListViewState::kMaxColumns) return;
    ListViewColumn record;
    if (static_cast<size_t>(column) < s->columns.size()) record = s->columns[static_cast<size_t>(column)];
    if (record.noSort) return;
    // A new column, or a one-direction column, sorts ascending unless Desc was given. Clicking the
    // same column again reverses the last direction: ascending, then descending, then ascending.
    const bool ascending = column != s->sortedColumn || record.oneDirection ? !record.prefersDescending
                                                                             : !s->sortedAscending;
    SortByColumn(c, *s, column, ascending);
}

}  // namespace brm
