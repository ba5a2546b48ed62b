// The items of a Gui's TreeView: Add and Modify with their option words, Delete, the attributes, the
// navigation (GetNext also walks the whole tree, or only its checked items) and the item texts.
#include "ui/TreeView.h"
#include <commctrl.h>
#include <cwchar>
#include <string>
#include "base/Messages.h"
#include "base/OptionWords.h"
#include "base/SortedTable.h"
#include "ui/GuiControl.h"
#include "ui/GuiParams.h"
#include "ui/ImageList.h"

namespace brm {

namespace {

// GetText's buffer holds this many characters plus one for the terminator. The control writes no
// more than cchTextMax units into it.
constexpr int kMaxItemChars = 8191;

// These are the identities that the rows of kRows pass to Member, which switches on them. Each row
// names its identity explicitly, so the order here does not have to match the table.
enum TvMember : uint8_t {
    kAdd, kDelete, kGet, kGetChild, kGetCount, kGetNext, kGetParent, kGetPrev, kGetSelection, kGetText, kModify,
};

// Declared ahead because kRows refers to Member before its definition further down.
Status Member(IObject* self, CallResult& result, int identity, int invokeKind, ValueToken** params, int paramCount);

// Each row names the method, sends it to the shared Member dispatcher with its identity, and gives
// the least and most parameter counts. For example, Add takes 1 to 3.
#define BRM_TV_ROW(name, id, lo, hi) {name, Member, id, MemberKind::Method, lo, hi}
// The rows are listed in name order. SetImageList is the one row that does not go through Member:
// it uses its own handler with identity 0.
const ObjectMemberDef kRows[] = {
    BRM_TV_ROW(L"Add", kAdd, 1, 3),
    BRM_TV_ROW(L"Delete", kDelete, 0, 1),
    BRM_TV_ROW(L"Get", kGet, 2, 2),
    BRM_TV_ROW(L"GetChild", kGetChild, 1, 1),
    BRM_TV_ROW(L"GetCount", kGetCount, 0, 0),
    BRM_TV_ROW(L"GetNext", kGetNext, 0, 2),
    BRM_TV_ROW(L"GetParent", kGetParent, 1, 1),
    BRM_TV_ROW(L"GetPrev", kGetPrev, 1, 1),
    BRM_TV_ROW(L"GetSelection", kGetSelection, 0, 0),
    BRM_TV_ROW(L"GetText", kGetText, 1, 1),
    BRM_TV_ROW(L"Modify", kModify, 1, 3),
    {L"SetImageList", SetImageListMember, 0, MemberKind::Method, 1, 2},
};
#undef BRM_TV_ROW

// An item id is the item's handle value passed through uintptr_t. Id 0 therefore maps to a null
// handle, which the methods treat as "no item" or as the root.
HTREEITEM ToItem(int64_t id) { return reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(id)); }
int64_t ToId(HTREEITEM item) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(item)); }

// Returns a null handle when the control has no item in the requested relation.
HTREEITEM Next(HWND hwnd, HTREEITEM item, UINT code) {
    return reinterpret_cast<HTREEITEM>(SendMessageW(hwnd, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}

// Only the bits in mask are meaningful in the result.
UINT ItemState(HWND hwnd, HTREEITEM item, UINT mask) {
    return static_cast<UINT>(SendMessageW(hwnd, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), mask));
}

// The state image index sits in bits 12 to 15. Index 2 is written for a ticked box and 1 for an
// empty box, as ParseOptions does with INDEXTOSTATEIMAGEMASK. An item with no state image reads as
// index 0, so it counts as unchecked.
bool IsChecked(HWND hwnd, HTREEITEM item) { return (ItemState(hwnd, item, TVIS_STATEIMAGEMASK) >> 12) == 2; }

// The item after this one in display order, whether or not its parent is expanded.
HTREEITEM WalkNext(HWND hwnd, HTREEITEM item) {
    // A null start begins at the first root item. This lets GetNext(0, "Full") return that root
    // item itself.
    if (!item) return Next(hwnd, nullptr, TVGN_ROOT);
    // Pre-order walk: the first child comes next. TVGN_CHILD finds it even when the item is
    // collapsed.
    if (HTREEITEM child = Next(hwnd, item, TVGN_CHILD)) return child;
    // With no child, climb toward the root until some ancestor has a next sibling. For the last
    // child of the last root item, every level lacks a sibling, so the walk ends with null.
    for (HTREEITEM at = item; at; at = Next(hwnd, at, TVGN_PARENT))
        if (HTREEITEM sibling = Next(hwnd, at, TVGN_NEXT)) return sibling;
    return nullptr;
}

// Accepts only plain decimal digits, 1 to 20 of them, with no sign or blanks. v is reset and built
// up before every digit has been checked, so callers read v only after a true result.
bool NumberText(const Char* s, size_t n, int64_t& v) {
    if (!n || n > 20) return false;
    v = 0;
    for (size_t k = 0; k < n; ++k) {
        if (s[k] < L'0' || s[k] > L'9') return false;
        v = v * 10 + (s[k] - L'0');
    }
    return true;
}

// stateMask records which state bits some option touched, so only those bits are sent and the
// others stay as they are. An icon of -1 leaves the image unchanged. insertAfter defaults to
// TVI_LAST, which appends the item after its siblings.
struct ItemOptions {
    UINT stateMask = 0;
    UINT state = 0;
    int icon = -1;
    bool select = false, visible = false, visibleFirst = false, sort = false;
    // The default of -1 sends no TVM_EXPAND at all.
    int expand = -1;  // for Modify: 1 expand, 0 collapse
    HTREEITEM insertAfter = TVI_LAST;
};

// Words are separated by spaces or tabs, and a later word overrides an earlier one. A leading + or
// - switches a word on or off. Flag words may also carry a number where 0 inverts the sign:
// "Bold0" clears bold, "-Check0" ticks the box, and "-Bold1" clears bold.
Status ParseOptions(const Char* options, bool add, ItemOptions& o) {
    for (const Char* p = options; *p;) {
        while (*p == L' ' || *p == L'\t') ++p;
        if (!*p) break;
        const Char* start = p;
        while (*p && *p != L' ' && *p != L'\t') ++p;
        const Char* w = start;
        bool on = true;
        // The sign is consumed here, so w and n describe the word without it. A word with no sign
        // counts as on.
        if (*w == L'+' || *w == L'-') on = *w++ == L'+';
        const size_t n = static_cast<size_t>(p - w);
        size_t rest;
        int64_t v;
        bool value = on;
        // The lambda returns true for a bare word (at == n) or a word followed only by digits. Any
        // other suffix makes the word fall through to the later checks, and in the end to the
        // error.
        auto flag = [&](size_t at) {
            if (at == n) return value = on, true;
            if (!NumberText(w + at, n - at, v)) return false;
            value = v ? on : !on;
            return true;
        };
        // Sets or clears the bit in state and always records it in stateMask, so an explicit
        // "-Bold" clears bold even on an item that had it.
        auto setState = [&](UINT bit) {
            o.stateMask |= bit;
            o.state = value ? (o.state | bit) : (o.state & ~bit);
        };
        if (WordIs(w, n, L"Select")) o.select = on;
        else if (WordIs(w, n, L"Vis")) o.visible = on;
        else if (WordIs(w, n, L"VisFirst")) o.visibleFirst = on;
        else if (WordStarts(w, n, L"Bold", rest) && flag(rest)) setState(TVIS_BOLD);
        else if (WordStarts(w, n, L"Expand", rest) && flag(rest)) {
            // On Add, expansion can only be part of the initial state. On Modify, it is carried
            // out with TVM_EXPAND after the other changes.
            if (add) setState(TVIS_EXPANDED);
            else o.expand = value ? 1 : 0;
        } else if (WordStarts(w, n, L"Check", rest) && flag(rest)) {
            // Check replaces the whole state image field with index 2 (ticked) or 1 (empty).
            o.stateMask |= TVIS_STATEIMAGEMASK;
            o.state = (o.state & ~TVIS_STATEIMAGEMASK) | INDEXTOSTATEIMAGEMASK(value ? 2 : 1);
        } else if (WordStarts(w, n, L"Icon", rest) && NumberText(w + rest, n - rest, v)) {
            // The option's icon number is 1-based. "Icon5" selects image 4, while "Icon0" yields
            // -1, which leaves the image alone. A "-Icon" word is accepted but changes nothing.
            if (on) o.icon = static_cast<int>(v - 1);
        } else if (WordIs(w, n, L"Sort")) {
            o.sort = on;
            // On Add, Sort inserts the item at its sorted place. On Modify, it sorts the item's
            // children at the end of the call.
            if (add && on) o.insertAfter = TVI_SORT;
        } else if (add && WordIs(w, n, L"First")) {
            if (on) o.insertAfter = TVI_FIRST;
        } else if (add && *start != L'-' && NumberText(w, n, v)) {
            o.insertAfter = ToItem(v);
        } else {
            // The error reports the whole word, including its sign.
            return RaiseBadOption(start, static_cast<size_t>(p - start));
        }
    }
    return Status::Ok;
}

// Add takes (name, parent id, options) and Modify takes (id, options, name). In both cases options
// and name are read into stack buffers before anything is sent to the control.
Status AddOrModify(GuiControlType* c, CallResult& result, bool add, ValueToken** params, int paramCount) {
    HWND hwnd = c->m_hwnd;
    Char nameBuffer[kScratchChars], optionBuffer[kScratchChars];
    const Char *name, *options;
    int64_t id = 0;
    HTREEITEM item;
    if (add) {
        ParamItemText(params, paramCount, 0, nameBuffer, name);
        BRM_TRY(ParamInt(params, paramCount, 1, id));
    } else {
        BRM_TRY(ParamInt(params, paramCount, 0, id));
        ParamItemText(params, paramCount, 2, nameBuffer, name);
    }
    BRM_TRY(ParamText(params, paramCount, add ? 2 : 1, optionBuffer, options));
    item = ToItem(id);
    // For Modify, the text changes only when the third parameter is present, so an empty string
    // clears the text while an omitted one keeps it.
    const bool nameGiven = add || !ParamOmitted(params, paramCount, 2);
    // Modify(id) with nothing else just selects the item and returns its id, without parsing any
    // options.
    if (!add && ParamOmitted(params, paramCount, 1) && !nameGiven) {
        // The script's own selection, not an event.
        const bool wasChanging = c->m_internalChange;
        c->m_internalChange = true;
        SendMessageW(hwnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
        c->m_internalChange = wasChanging;
        result.value.SetInteger(id);
        return Status::Ok;
    }
    ItemOptions o;
    BRM_TRY(ParseOptions(options, add, o));

    // A single TVITEMW serves both paths: it becomes the item of the insert, or the argument of
    // TVM_SETITEMW.
    TVITEMW tv{};
    tv.hItem = item;
    if (o.stateMask) {
        tv.mask |= TVIF_STATE;
        tv.stateMask = o.stateMask;
        tv.state = o.state;
    }
    if (o.icon >= 0) {
        tv.mask |= TVIF_IMAGE | TVIF_SELECTEDIMAGE;
        tv.iImage = tv.iSelectedImage = o.icon;
    }
    if (nameGiven) {
        tv.mask |= TVIF_TEXT;
        tv.pszText = const_cast<Char*>(name);
    }
    // Selection and expansion notifications caused here are the script's own doing, not events.
    const bool wasChanging = c->m_internalChange;
    c->m_internalChange = true;
    if (add) {
        TVINSERTSTRUCTW insert{};
        // A parent id of 0, or an omitted one, inserts at the top level.
        insert.hParent = id ? item : TVI_ROOT;
        insert.hInsertAfter = o.insertAfter;
        insert.item = tv;
        item = reinterpret_cast<HTREEITEM>(SendMessageW(hwnd, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
        // A failed insert returns 0 rather than raising. The flag is restored first, because this
        // return skips the restore further down.
        if (!item) {
            c->m_internalChange = wasChanging;
            result.value.SetInteger(0);
            return Status::Ok;
        }
    } else {
        // TVM_SETITEMW is skipped when no field was set. For example, Modify(id, "Expand") only
        // sends TVM_EXPAND.
        if (tv.mask) SendMessageW(hwnd, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&tv));
        if (o.expand >= 0)
            SendMessageW(hwnd, TVM_EXPAND, o.expand ? TVE_EXPAND : TVE_COLLAPSE, reinterpret_cast<LPARAM>(item));
        if (o.sort) SendMessageW(hwnd, TVM_SORTCHILDREN, FALSE, reinterpret_cast<LPARAM>(item));
    }
    // These run for both Add and Modify on the resulting item, in this order: scroll into view,
    // make it the first visible item, then select it.
    if (o.visible) SendMessageW(hwnd, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
    if (o.visibleFirst) SendMessageW(hwnd, TVM_SELECTITEM, TVGN_FIRSTVISIBLE, reinterpret_cast<LPARAM>(item));
    if (o.select) SendMessageW(hwnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
    c->m_internalChange = wasChanging;
    // Add returns the new item's id, and Modify returns the id it was given.
    result.value.SetInteger(ToId(item));
    return Status::Ok;
}

// The first letter of a kind parameter after its blanks; 0 when omitted or empty.
Status KindLetter(ValueToken** params, int paramCount, int i, Char& letter) {
    Char buffer[kScratchChars];
    const Char* text;
    BRM_TRY(ParamText(params, paramCount, i, buffer, text));
    while (*text == L' ' || *text == L'\t') ++text;
    letter = static_cast<Char>(*text ? (*text | 0x20) : 0);
    return Status::Ok;
}

Status Member(IObject* self, CallResult& result, int identity, int, ValueToken** params, int paramCount) {
    auto* c = static_cast<GuiControlType*>(self);
    // Checked before any message is sent, so calls on a destroyed control raise instead of sending
    // to a stale window.
    if (!c->m_gui || !c->m_hwnd) return RaiseMsg(ClassId::Error, Msg::ControlDestroyed);
    HWND hwnd = c->m_hwnd;
    int64_t id = 0;
    bool given;
    Char letter;
    switch (identity) {
    case kAdd: case kModify: return AddOrModify(c, result, identity == kAdd, params, paramCount);
    case kDelete:
        BRM_TRY(ParamInt(params, paramCount, 0, id, &given));
        // An explicit id of 0 is rejected. Delete() with no argument removes every item through
        // TVI_ROOT, and a failure in that case is ignored.
        if (given && !id) return RaiseParamError(0, ParamValue(*params[0]));
        if (!SendMessageW(hwnd, TVM_DELETEITEM, 0, given ? reinterpret_cast<LPARAM>(ToItem(id)) : reinterpret_cast<LPARAM>(TVI_ROOT)))
            return given ? RaiseMsg(ClassId::Error, Msg::Failed) : Status::Ok;
        return Status::Ok;
    // Returns the id itself when the attribute is on and 0 when it is off, so the result can be
    // tested as a truth value. Unknown kinds raise on parameter 1.
    case kGet: {
        BRM_TRY(ParamInt(params, paramCount, 0, id));
        BRM_TRY(KindLetter(params, paramCount, 1, letter));
        bool on;
        switch (letter) {
        case L'b': on = ItemState(hwnd, ToItem(id), TVIS_BOLD) & TVIS_BOLD; break;
        case L'e': on = ItemState(hwnd, ToItem(id), TVIS_EXPANDED) & TVIS_EXPANDED; break;
        case L'c': on = IsChecked(hwnd, ToItem(id)); break;
        default: return RaiseParamError(1, ParamValue(*params[1]));
        }
        result.value.SetInteger(on ? id : 0);
        return Status::Ok;
    }
    case kGetChild: case kGetParent: case kGetPrev:
        BRM_TRY(ParamInt(params, paramCount, 0, id));
        // Each of these returns 0 when the relation does not exist, for example GetParent of a
        // top-level item.
        result.value.SetInteger(ToId(Next(hwnd, ToItem(id), identity == kGetChild    ? TVGN_CHILD
                                                            : identity == kGetParent ? TVGN_PARENT
                                                                                     : TVGN_PREVIOUS)));
        return Status::Ok;
    case kGetNext: {
        BRM_TRY(ParamInt(params, paramCount, 0, id));
        BRM_TRY(KindLetter(params, paramCount, 1, letter));
        HTREEITEM item = ToItem(id);
        // With no kind, this returns the next sibling only. An id of 0 yields the first top-level
        // item.
        if (!letter) {
            result.value.SetInteger(ToId(id ? Next(hwnd, item, TVGN_NEXT) : Next(hwnd, nullptr, TVGN_ROOT)));
        } else if (letter == L'f' || letter == L'c') {
            do item = WalkNext(hwnd, item);
            while (item && letter == L'c' && !IsChecked(hwnd, item));
            result.value.SetInteger(ToId(item));
        } else {
            return RaiseParamError(1, ParamValue(*params[1]));
        }
        return Status::Ok;
    }
    case kGetCount: result.value.SetInteger(static_cast<int64_t>(SendMessageW(hwnd, TVM_GETCOUNT, 0, 0))); return Status::Ok;
    // Returns 0 when nothing is selected.
    case kGetSelection: result.value.SetInteger(ToId(Next(hwnd, nullptr, TVGN_CARET))); return Status::Ok;
    case kGetText: {
        BRM_TRY(ParamInt(params, paramCount, 0, id));
        // The string is pre-filled with zeros so that its data can serve as the control's text
        // buffer. After the call it is shrunk to the first terminator.
        std::wstring text(kMaxItemChars + 1, L'\0');
        TVITEMW tv{};
        tv.mask = TVIF_TEXT;
        tv.hItem = ToItem(id);
        tv.pszText = text.data();
        tv.cchTextMax = kMaxItemChars + 1;
        // An id of 0 raises without sending the message, as does a failed TVM_GETITEMW.
        if (!id || !SendMessageW(hwnd, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv)))
            return RaiseMsg(ClassId::Error, Msg::Failed);
        text.resize(wcslen(text.c_str()));
        return ResultText(result, text);
    }
    // An identity with no case does nothing and succeeds.
    default: return Status::Ok;
    }
}

}  // namespace

// Registers every row on the TreeView control's prototype. The row count is taken from the array,
// so adding a row needs no other change.
Status BindTreeViewMembers() {
    return AddNativeMembers(ControlPrototype(GuiCtl::TreeView), L"Gui.TreeView", kRows,
                            static_cast<int>(sizeof(kRows) / sizeof(kRows[0])));
}

}  // namespace brm
