// Gui.Control objects: the class of each control type, the members every control has, and Value and
// Text by the control's type.
#include "ui/GuiControl.h"
#include <commctrl.h>
#include <cwchar>
#include <new>
#include "base/Messages.h"
#include "base/SortedTable.h"
#include "interop/ComObject.h"
#include "objects/Array.h"
#include "objects/NativeClass.h"
#include "runtime/KeyNames.h"
#include "system/ControlLookup.h"
#include "system/WindowSearch.h"
#include "ui/GuiEvents.h"
#include "ui/GuiFont.h"
#include "ui/GuiLayout.h"
#include "ui/GuiParams.h"
#include "ui/GuiWindow.h"
#include "ui/ListView.h"
#include "ui/Picture.h"
#include "ui/StatusBar.h"
#include "ui/TreeView.h"

namespace brm {

namespace {

// Indexed by GuiCtl, with index 0 unused. Each name is the type's class member on the Gui class,
// the suffix of its full class name Gui.<name>, and the text of its Type property.
const Char* const kTypeNames[] = {
    L"", L"Text", L"Pic", L"GroupBox", L"Button", L"CheckBox", L"Radio", L"DDL", L"ComboBox", L"ListBox",
    L"ListView", L"TreeView", L"Edit", L"DateTime", L"MonthCal", L"Hotkey", L"UpDown", L"Slider", L"Progress",
    L"Tab", L"Tab2", L"Tab3", L"ActiveX", L"Link", L"Custom", L"StatusBar",
};
// Keeps the table in step with the enumeration, since both are indexed the same way.
static_assert(sizeof(kTypeNames) / sizeof(kTypeNames[0]) == static_cast<size_t>(GuiCtl::Count));

// The prototype each control type's objects are created with, filled by BindControlClasses. Index
// 0 stays null, and Tab2 and Tab3 hold Tab's prototype.
Object* s_prototypes[static_cast<int>(GuiCtl::Count)];
// Base prototype of Gui.Control, which every control class and Gui.List derive from.
Object* s_controlPrototype = nullptr;
// Base prototype shared by DDL, ComboBox, ListBox and Tab.
Object* s_listPrototype = nullptr;

// Identities of the common members; each row below passes one to Member, whose switch acts on it.
enum ControlMember : uint8_t {
    kClassNN, kEnabled, kFocus, kFocused, kGetPos, kGui, kHwnd, kMove, kName, kOnCommand, kOnEvent, kOnNotify,
    kOpt, kRedraw, kSetFont, kText, kType, kValue, kVisible,
};

// Every row reaches Member with its identity; lo and hi bound the parameters the member takes.
#define BRM_CTL_ROW(name, id, kind, lo, hi) \
    {name, MemberThunk<GuiControlType, &GuiControlType::Member>, id, MemberKind::kind, lo, hi}
// Rows are in alphabetical order of name.
const ObjectMemberDef kControlMembers[] = {
    BRM_CTL_ROW(L"ClassNN", kClassNN, ReadOnlyProperty, 0, 0),
    BRM_CTL_ROW(L"Enabled", kEnabled, ReadWriteProperty, 0, 0),
    BRM_CTL_ROW(L"Focus", kFocus, Method, 0, 0),
    BRM_CTL_ROW(L"Focused", kFocused, ReadOnlyProperty, 0, 0),
    BRM_CTL_ROW(L"GetPos", kGetPos, Method, 0, 4),
    BRM_CTL_ROW(L"Gui", kGui, ReadOnlyProperty, 0, 0),
    BRM_CTL_ROW(L"Hwnd", kHwnd, ReadOnlyProperty, 0, 0),
    BRM_CTL_ROW(L"Move", kMove, Method, 0, 4),
    BRM_CTL_ROW(L"Name", kName, ReadWriteProperty, 0, 0),
    BRM_CTL_ROW(L"OnCommand", kOnCommand, Method, 2, 3),
    BRM_CTL_ROW(L"OnEvent", kOnEvent, Method, 2, 3),
    BRM_CTL_ROW(L"OnNotify", kOnNotify, Method, 2, 3),
    BRM_CTL_ROW(L"Opt", kOpt, Method, 1, 1),
    BRM_CTL_ROW(L"Redraw", kRedraw, Method, 0, 0),
    BRM_CTL_ROW(L"SetFont", kSetFont, Method, 0, 2),
    BRM_CTL_ROW(L"Text", kText, ReadWriteProperty, 0, 0),
    BRM_CTL_ROW(L"Type", kType, ReadOnlyProperty, 0, 0),
    BRM_CTL_ROW(L"Value", kValue, ReadWriteProperty, 0, 0),
    BRM_CTL_ROW(L"Visible", kVisible, ReadWriteProperty, 0, 0),
};
#undef BRM_CTL_ROW

// All of these reach ListMember, although UseTab is added only to the Tab class and SetFormat only
// to the DateTime class.
enum ListMemberId : uint8_t { kListAdd, kListChoose, kListDelete, kUseTab, kSetFormat };
#define BRM_LIST_ROW(name, id, lo, hi) \
    {name, MemberThunk<GuiControlType, &GuiControlType::ListMember>, id, MemberKind::Method, lo, hi}
const ObjectMemberDef kListMembers[] = {
    BRM_LIST_ROW(L"Add", kListAdd, 0, 1),
    BRM_LIST_ROW(L"Choose", kListChoose, 1, 1),
    BRM_LIST_ROW(L"Delete", kListDelete, 0, 1),
};
// Tab gets UseTab on top of the List members; DateTime gets SetFormat on top of the common ones.
const ObjectMemberDef kTabMembers[] = {BRM_LIST_ROW(L"UseTab", kUseTab, 0, 2)};
const ObjectMemberDef kDateTimeMembers[] = {BRM_LIST_ROW(L"SetFormat", kSetFormat, 0, 1)};
#undef BRM_LIST_ROW

// Raises the memory error and returns the status the raise gives, so callers can return it
// directly.
Status OutOfMemory() { return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory); }

// Creates the prototype on baseProto and adds the rows' members to it. It then creates the class
// object on baseClass and stores it as the Gui class's own property named member. proto keeps the
// prototype for creating controls.
Status MakeClass(Object* guiClass, const Char* fullName, const Char* member, Object* baseProto, IObject* baseClass,
                 const ObjectMemberDef* rows, int count, Object*& proto, Object*& cls) {
    proto = CreatePrototype(fullName, baseProto);
    if (!proto) return OutOfMemory();
    // BRM_TRY returns the failing status at once, leaving the Gui class without this member.
    if (rows) BRM_TRY(AddNativeMembers(proto, fullName, rows, count));
    cls = CreateClassObject(proto, baseClass);
    if (!cls) return OutOfMemory();
    Status st = guiClass->SetOwnPropObject(member, cls);
    cls->Release();  // the Gui class holds it, and the class its prototype
    return st;
}

// With toCrLf, a CR goes before each LF not already preceded by one; the other direction drops the
// CR of each CR LF pair. Lone CRs are kept both ways. Example: a LF b CR LF c becomes a CR LF b CR
// LF c one way, and a LF b LF c the other.
std::wstring FoldCrLf(std::wstring text, bool toCrLf) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (toCrLf) {
            // The previous character is read from the input, so an existing CR LF is not doubled.
            if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out += L'\r';
            out += text[i];
        } else if (!(text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')) {
            out += text[i];
        }
    }
    return out;
}

// A timestamp's SYSTEMTIME (missing parts as the earliest); false when it is not YYYY[MM[DD[HH24[MI[SS]]]]].
bool TimestampToSystemTime(const Char* text, SYSTEMTIME& st) {
    size_t n = wcslen(text);
    // Only 4, 6, 8, 10, 12 or 14 digits pass, so each part is whole. Example: 6 digits give year
    // and month, the day becomes 1 and the time midnight.
    if (n < 4 || n > 14 || (n & 1)) return false;
    for (size_t i = 0; i < n; ++i)
        if (text[i] < L'0' || text[i] > L'9') return false;
    // A part beyond the text takes its fallback.
    auto part = [&](size_t at, size_t len, int fallback) {
        if (at + len > n) return fallback;
        int v = 0;
        for (size_t i = 0; i < len; ++i) v = v * 10 + (text[at + i] - L'0');
        return v;
    };
    st = {};
    st.wYear = static_cast<WORD>(part(0, 4, 1601));
    st.wMonth = static_cast<WORD>(part(4, 2, 1));
    st.wDay = static_cast<WORD>(part(6, 2, 1));
    st.wHour = static_cast<WORD>(part(8, 2, 0));
    st.wMinute = static_cast<WORD>(part(10, 2, 0));
    st.wSecond = static_cast<WORD>(part(12, 2, 0));
    FILETIME ft;
    // The conversion serves as a range check: it fails for month 13, a day past the month's end,
    // hour 24, or a year before 1601. The FILETIME itself is discarded.
    return SystemTimeToFileTime(&st, &ft) != 0;
}

// Fourteen digits with the time and eight without; 20 characters hold the longest text with its
// terminator.
std::wstring SystemTimeText(const SYSTEMTIME& st, bool withTime) {
    Char buffer[20];
    if (withTime)
        swprintf(buffer, 20, L"%04u%02u%02u%02u%02u%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
    else
        swprintf(buffer, 20, L"%04u%02u%02u", st.wYear, st.wMonth, st.wDay);
    return buffer;
}

}  // namespace

// The caller must pass a type below GuiCtl::Count, since the table is indexed directly.
const Char* ControlTypeName(GuiCtl type) { return kTypeNames[static_cast<int>(type)]; }

// Null for type 0, and for every type before BindControlClasses has run.
Object* ControlPrototype(GuiCtl type) { return s_prototypes[static_cast<int>(type)]; }

// Builds Gui.Control, then Gui.List on top of it, then one class per type in enumeration order.
// That order lets Tab's prototype exist before Tab2 and Tab3 reuse it. Those two get no class
// member of their own on the Gui class.
Status BindControlClasses(Object* guiClass) {
    Object* objectClass = BuiltInClass(ClassId::Object);
    Object* objectProto = BuiltInPrototype(ClassId::Object);
    Object *controlClass, *listClass, *cls;
    BRM_TRY(MakeClass(guiClass, L"Gui.Control", L"Control", objectProto, objectClass, kControlMembers,
                      static_cast<int>(sizeof(kControlMembers) / sizeof(kControlMembers[0])), s_controlPrototype,
                      controlClass));
    BRM_TRY(MakeClass(guiClass, L"Gui.List", L"List", s_controlPrototype, controlClass, kListMembers,
                      static_cast<int>(sizeof(kListMembers) / sizeof(kListMembers[0])), s_listPrototype, listClass));
    for (int t = 1; t < static_cast<int>(GuiCtl::Count); ++t) {
        GuiCtl type = static_cast<GuiCtl>(t);
        if (type == GuiCtl::Tab2 || type == GuiCtl::Tab3) {
            s_prototypes[t] = s_prototypes[static_cast<int>(GuiCtl::Tab)];
            continue;
        }
        // These list-based types inherit Add, Choose and Delete.
        const bool list = type == GuiCtl::DDL || type == GuiCtl::ComboBox || type == GuiCtl::ListBox || type == GuiCtl::Tab;
        // Tab and DateTime each add their one extra row; the other types only inherit.
        const ObjectMemberDef* rows = type == GuiCtl::Tab ? kTabMembers : type == GuiCtl::DateTime ? kDateTimeMembers : nullptr;
        std::wstring full = std::wstring(L"Gui.") + kTypeNames[t];
        // The class name must outlive full, which ends with this pass of the loop, so the pooled
        // copy is passed on.
        const Char* pooled = Object::SharedName(full.c_str());
        if (!pooled) return OutOfMemory();
        BRM_TRY(MakeClass(guiClass, pooled, kTypeNames[t], list ? s_listPrototype : s_controlPrototype,
                          list ? listClass : controlClass, rows, rows ? 1 : 0, s_prototypes[t], cls));
    }
    // ListView, TreeView and StatusBar add their own members to prototypes that exist only from
    // here.
    BRM_TRY(BindListViewMembers());
    BRM_TRY(BindTreeViewMembers());
    BRM_TRY(BindStatusBarMembers());
    return Status::Ok;
}

// Null when allocation fails; the object starts with its type's prototype.
GuiControlType* GuiControlType::Create(GuiCtl type) {
    return new (std::nothrow) GuiControlType(ControlPrototype(type), type);
}

// The control's brush, if one was made, is deleted with it.
GuiControlType::~GuiControlType() {
    if (m_brush) DeleteObject(m_brush);
}

// --- Value and Text ---

Status GuiControlType::GetText(CallResult& result) {
    // DDL and ListBox give the selected item's text, or for a multi-select ListBox an Array of the
    // selected texts. Tabs give the selected caption, and every other type its window text. No
    // selection gives empty text.
    switch (m_type) {
    case GuiCtl::DDL:
    case GuiCtl::ListBox: {
        const bool lb = m_type == GuiCtl::ListBox;
        LONG style = GetWindowLongW(m_hwnd, GWL_STYLE);
        if (lb && (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL))) {
            Array* a = Array::Create();
            if (!a) return OutOfMemory();
            int count = static_cast<int>(SendMessageW(m_hwnd, LB_GETCOUNT, 0, 0));
            for (int i = 0; i < count; ++i) {
                if (SendMessageW(m_hwnd, LB_GETSEL, i, 0) <= 0) continue;
                int len = static_cast<int>(SendMessageW(m_hwnd, LB_GETTEXTLEN, i, 0));
                // A length of LB_ERR (-1) is read as 0. One more character holds the terminator,
                // which is trimmed after the copy.
                std::wstring item(static_cast<size_t>(len > 0 ? len : 0) + 1, L'\0');
                SendMessageW(m_hwnd, LB_GETTEXT, i, reinterpret_cast<LPARAM>(item.data()));
                item.resize(static_cast<size_t>(len > 0 ? len : 0));
                // On failure the Array is released and nothing is stored in the result.
                if (a->AppendText(item.c_str(), static_cast<int32_t>(item.size())) != Status::Ok) {
                    a->Release();
                    return Status::Fail;
                }
            }
            result.value.SetObject(a);
            return Status::Ok;
        }
        int sel = static_cast<int>(SendMessageW(m_hwnd, lb ? LB_GETCURSEL : CB_GETCURSEL, 0, 0));
        if (sel < 0) return result.value.SetString(L"", 0), Status::Ok;
        int len = static_cast<int>(SendMessageW(m_hwnd, lb ? LB_GETTEXTLEN : CB_GETLBTEXTLEN, sel, 0));
        std::wstring item(static_cast<size_t>(len > 0 ? len : 0) + 1, L'\0');
        SendMessageW(m_hwnd, lb ? LB_GETTEXT : CB_GETLBTEXT, sel, reinterpret_cast<LPARAM>(item.data()));
        item.resize(static_cast<size_t>(len > 0 ? len : 0));
        return ResultText(result, item);
    }
    case GuiCtl::Tab:
    case GuiCtl::Tab2:
    case GuiCtl::Tab3: {
        int sel = static_cast<int>(SendMessageW(m_hwnd, TCM_GETCURSEL, 0, 0));
        if (sel < 0) return result.value.SetString(L"", 0), Status::Ok;
        // Captions longer than 255 characters come back cut.
        Char buffer[256] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = buffer;
        item.cchTextMax = 256;
        SendMessageW(m_hwnd, TCM_GETITEMW, sel, reinterpret_cast<LPARAM>(&item));
        return ResultText(result, buffer);
    }
    default:
        return ResultText(result, WindowText(m_hwnd));
    }
}

// The value by type: positions for list-like controls, numbers for check, range and progress
// controls, timestamps for date controls, and text otherwise. With forSubmit set and m_altSubmit
// unset, list-like controls report their text instead.
Status GuiControlType::GetValue(CallResult& result, bool forSubmit) {
    switch (m_type) {
    case GuiCtl::ActiveX: {
        // The object the ATL host window embeds, as its IDispatch when it has one.
        using GetControl = HRESULT(WINAPI*)(HWND, IUnknown**);
        // Looked up only once atl.dll is loaded. GetModuleHandleW does not load it, so while it is
        // absent the lookup is retried on each call and the value is empty text.
        static GetControl s_getControl = nullptr;
        if (!s_getControl)
            if (HMODULE atl = GetModuleHandleW(L"atl.dll"))
                s_getControl = reinterpret_cast<GetControl>(reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxGetControl")));
        IUnknown* unknown = nullptr;
        if (!s_getControl || FAILED(s_getControl(m_hwnd, &unknown)) || !unknown) return result.SetText(L"", 0);
        IDispatch* dispatch = nullptr;
        VARTYPE vt = VT_DISPATCH;
        // The IDispatch takes the IUnknown's place, and the IUnknown's reference is released.
        // Without an IDispatch, the IUnknown is wrapped as VT_UNKNOWN.
        if (SUCCEEDED(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) && dispatch) {
            unknown->Release();
            unknown = dispatch;
        } else {
            vt = VT_UNKNOWN;
        }
        ComObject* wrapper = ComObject::Create(unknown, vt);  // takes the reference
        if (!wrapper) return OutOfMemory();
        result.value.SetObject(wrapper);
        return Status::Ok;
    }
    case GuiCtl::DDL:
    case GuiCtl::Tab:
    case GuiCtl::Tab2:
    case GuiCtl::Tab3:
    case GuiCtl::ListBox: {
        if (forSubmit && !m_altSubmit) return GetText(result);
        // A multi-select ListBox gives an Array of the 1-based positions of its selected items.
        if (m_type == GuiCtl::ListBox && (GetWindowLongW(m_hwnd, GWL_STYLE) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL))) {
            Array* a = Array::Create();
            if (!a) return OutOfMemory();
            int count = static_cast<int>(SendMessageW(m_hwnd, LB_GETCOUNT, 0, 0));
            for (int i = 0; i < count; ++i) {
                if (SendMessageW(m_hwnd, LB_GETSEL, i, 0) <= 0) continue;
                ValueToken n;
                n.SetInteger(i + 1);
                ValueToken* p = &n;
                if (a->Append(&p, 1) != Status::Ok) {
                    a->Release();
                    return Status::Fail;
                }
            }
            result.value.SetObject(a);
            return Status::Ok;
        }
        UINT msg = m_type == GuiCtl::DDL ? CB_GETCURSEL : m_type == GuiCtl::ListBox ? LB_GETCURSEL : TCM_GETCURSEL;
        // GETCURSEL's -1 for no selection becomes 0. Example: with the third item selected, 2 + 1
        // = 3.
        result.value.SetInteger(static_cast<int>(SendMessageW(m_hwnd, msg, 0, 0)) + 1);
        return Status::Ok;
    }
    case GuiCtl::ComboBox: {
        if (forSubmit && !m_altSubmit) return GetText(result);
        std::wstring text = WindowText(m_hwnd);
        int found = static_cast<int>(SendMessageW(m_hwnd, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str())));
        // The exact search ignores case; the value wants the item whose text is the same.
        if (found >= 0) {
            int len = static_cast<int>(SendMessageW(m_hwnd, CB_GETLBTEXTLEN, found, 0));
            std::wstring item(static_cast<size_t>(len > 0 ? len : 0) + 1, L'\0');
            SendMessageW(m_hwnd, CB_GETLBTEXT, found, reinterpret_cast<LPARAM>(item.data()));
            item.resize(static_cast<size_t>(len > 0 ? len : 0));
            // Example: edit text "red" with an item "Red" gives 0, not that item's position.
            if (item != text) found = -1;
        }
        result.value.SetInteger(found + 1);
        return Status::Ok;
    }
    case GuiCtl::CheckBox: {
        LRESULT state = SendMessageW(m_hwnd, BM_GETCHECK, 0, 0);
        // 1 for checked, -1 for indeterminate, 0 otherwise.
        result.value.SetInteger(state == BST_CHECKED ? 1 : state == BST_INDETERMINATE ? -1 : 0);
        return Status::Ok;
    }
    case GuiCtl::Radio:
        result.value.SetInteger(SendMessageW(m_hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0);
        return Status::Ok;
    case GuiCtl::Edit: {
        std::wstring text = WindowText(m_hwnd);
        // A multi-line edit's CR LF line breaks come back as LF alone.
        return ResultText(result, IsMultiLineEdit() ? FoldCrLf(text, false) : text);
    }
    case GuiCtl::DateTime: {
        SYSTEMTIME st{};
        // Anything but a valid date gives empty text, such as an empty date in a control with a
        // check box; otherwise the result is the 14-digit timestamp.
        if (SendMessageW(m_hwnd, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&st)) != GDT_VALID) return result.value.SetString(L"", 0), Status::Ok;
        return ResultText(result, SystemTimeText(st, true));
    }
    case GuiCtl::MonthCal: {
        // A range selection gives start-end as two 8-digit dates, and a single date gives 8
        // digits. Times are not included.
        if (GetWindowLongW(m_hwnd, GWL_STYLE) & MCS_MULTISELECT) {
            SYSTEMTIME range[2]{};
            SendMessageW(m_hwnd, MCM_GETSELRANGE, 0, reinterpret_cast<LPARAM>(range));
            return ResultText(result, SystemTimeText(range[0], false) + L"-" + SystemTimeText(range[1], false));
        }
        SYSTEMTIME st{};
        SendMessageW(m_hwnd, MCM_GETCURSEL, 0, reinterpret_cast<LPARAM>(&st));
        return ResultText(result, SystemTimeText(st, false));
    }
    case GuiCtl::Hotkey: {
        WORD hk = static_cast<WORD>(SendMessageW(m_hwnd, HKM_GETHOTKEY, 0, 0));
        // The low byte is the virtual key and the high byte the modifier flags. The modifiers
        // become the prefixes + ^ ! in that order, followed by the key's name, the form SetValue
        // reads back.
        BYTE vk = LOBYTE(hk), mods = HIBYTE(hk);
        std::wstring text;
        if (mods & HOTKEYF_SHIFT) text += L'+';
        if (mods & HOTKEYF_CONTROL) text += L'^';
        if (mods & HOTKEYF_ALT) text += L'!';
        if (vk) {
            Char name[64];
            KeyToName(vk, 0, GetKeyboardLayout(0), name, 64);
            text += name;
        }
        return ResultText(result, text);
    }
    case GuiCtl::UpDown:
        result.value.SetInteger(static_cast<int32_t>(SendMessageW(m_hwnd, UDM_GETPOS32, 0, 0)));
        return Status::Ok;
    case GuiCtl::Progress:
        result.value.SetInteger(static_cast<int32_t>(SendMessageW(m_hwnd, PBM_GETPOS, 0, 0)));
        return Status::Ok;
    case GuiCtl::Slider: {
        int pos = static_cast<int>(SendMessageW(m_hwnd, TBM_GETPOS, 0, 0));
        // An inverted slider reports its position reflected within its range as min + max - pos.
        // Example: with range 0 to 100, position 30 gives 70.
        if (m_invert)
            pos = static_cast<int>(SendMessageW(m_hwnd, TBM_GETRANGEMIN, 0, 0) + SendMessageW(m_hwnd, TBM_GETRANGEMAX, 0, 0)) - pos;
        result.value.SetInteger(pos);
        return Status::Ok;
    }
    default:
        return ResultText(result, WindowText(m_hwnd));
    }
}

bool GuiControlType::IsMultiSelect() const {
    return m_type == GuiCtl::ListBox && (GetWindowLongW(m_hwnd, GWL_STYLE) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL));
}

// Positions are 1-based, and 0 clears the choice. A position below 0 or past the item count
// returns false and changes nothing. clearFirst matters only for a multi-select ListBox, where the
// item is otherwise added to the selection.
bool GuiControlType::ChoosePosition(int64_t position, bool clearFirst) {
    const int index = static_cast<int>(position - 1);  // -1 for 0: nothing chosen
    int count;
    switch (m_type) {
    case GuiCtl::DDL:
    case GuiCtl::ComboBox:
        count = static_cast<int>(SendMessageW(m_hwnd, CB_GETCOUNT, 0, 0));
        if (position < 0 || position > count) return false;
        SendMessageW(m_hwnd, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        return true;
    case GuiCtl::ListBox:
        count = static_cast<int>(SendMessageW(m_hwnd, LB_GETCOUNT, 0, 0));
        if (position < 0 || position > count) return false;
        if (IsMultiSelect()) {
            // Position 0 clears the selection; another adds its item, after clearing when asked to.
            if (clearFirst || position == 0) SendMessageW(m_hwnd, LB_SETSEL, FALSE, static_cast<LPARAM>(-1));
            if (position > 0) SendMessageW(m_hwnd, LB_SETSEL, TRUE, index);
        } else {
            SendMessageW(m_hwnd, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
        }
        return true;
    case GuiCtl::Tab:
    case GuiCtl::Tab2:
    case GuiCtl::Tab3:
        count = static_cast<int>(SendMessageW(m_hwnd, TCM_GETITEMCOUNT, 0, 0));
        if (position < 0 || position > count) return false;
        SendMessageW(m_hwnd, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
        // Setting the selection by message sends no change notification, so the matching page is
        // shown here.
        ShowTabPage(this);
        return true;
    default:
        return false;
    }
}

// Gives the index of the first matching tab. When exact, the whole caption is compared through
// CompareFoldAZ; otherwise the caption's first n characters must equal the text, ignoring case
// under the user's locale. Example: "Set" finds "Settings" only when not exact.
int GuiControlType::FindTab(const Char* text, bool exact) const {
    // Tabs are compared by at most their first 1023 characters; a longer or empty text matches none.
    constexpr int kTabTextChars = 1024;
    const size_t n = wcslen(text);
    if (!n || n >= kTabTextChars) return -1;
    const int count = static_cast<int>(SendMessageW(m_hwnd, TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        Char buffer[kTabTextChars] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = buffer;
        item.cchTextMax = kTabTextChars;
        SendMessageW(m_hwnd, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(&item));
        if (exact) {
            if (CompareFoldAZ(buffer, text) == 0) return i;
        } else if (wcsnlen(buffer, n) == n &&
                   CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, buffer, static_cast<int>(n), text,
                                  static_cast<int>(n)) == CSTR_EQUAL) {
            return i;
        }
    }
    return -1;
}

// Selects by text: exact wants the whole item text, otherwise a prefix is enough; both list
// searches ignore case. Returns false when nothing matches; tabs go through FindTab.
bool GuiControlType::ChooseText(const Char* text, bool exact) {
    switch (m_type) {
    case GuiCtl::DDL:
    case GuiCtl::ComboBox: {
        // A start of -1 searches from the first item.
        int i = static_cast<int>(SendMessageW(m_hwnd, exact ? CB_FINDSTRINGEXACT : CB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text)));
        if (i < 0) return false;
        SendMessageW(m_hwnd, CB_SETCURSEL, i, 0);
        return true;
    }
    case GuiCtl::ListBox: {
        const UINT find = exact ? LB_FINDSTRINGEXACT : LB_FINDSTRING;
        int first = static_cast<int>(SendMessageW(m_hwnd, find, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text)));
        if (first < 0) return false;
        if (!IsMultiSelect()) {
            SendMessageW(m_hwnd, LB_SETCURSEL, first, 0);
            return true;
        }
        // Every matching item, searching on from each match until the search comes round again; a setter
        // replaces the selection, Choose adds to it.
        if (exact) SendMessageW(m_hwnd, LB_SETSEL, FALSE, static_cast<LPARAM>(-1));
        // Each search starts after i and wraps to the top, so a result at or before i means every
        // match has been seen. Example: items ab, x, abc with prefix ab select 0 and 2; the search
        // from 2 then returns 0 and the loop stops.
        for (int i = first;;) {
            SendMessageW(m_hwnd, LB_SETSEL, TRUE, i);
            int next = static_cast<int>(SendMessageW(m_hwnd, find, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text)));
            if (next <= i) break;
            i = next;
        }
        return true;
    }
    case GuiCtl::Tab:
    case GuiCtl::Tab2:
    case GuiCtl::Tab3: {
        int i = FindTab(text, exact);
        if (i < 0) return false;
        SendMessageW(m_hwnd, TCM_SETCURSEL, i, 0);
        ShowTabPage(this);
        return true;
    }
    default:
        return false;
    }
}

// exact doubles as clearFirst, so the setters (exact) replace a multi-select ListBox's selection
// while Choose adds to it. Example: 2.7 chooses position 2; a negative number chooses nothing and
// gives false.
bool GuiControlType::Choose(const ValueToken& v, bool exact) {
    // A number given as such is a position; anything else, a numeric text included, is an item's text.
    if (v.symbol == SymInteger || v.symbol == SymFloat) {
        const double position = v.symbol == SymInteger ? static_cast<double>(v.valueInt64) : v.valueDouble;
        return position >= 0 && ChoosePosition(static_cast<int64_t>(position), exact);
    }
    Char buffer[kScratchChars];
    return ChooseText(TokenToString(v, buffer), exact);
}

// Objects are refused first, and whether the value is numeric is worked out once for the types
// that need a number. Types with no case here raise an error.
Status GuiControlType::SetValue(const ValueToken& given) {
    ValueToken v = ParamValue(given);
    if (v.symbol == SymObject) return RaiseParamError(0, v);
    Char buffer[kScratchChars];
    const NumericKind numeric = TokenIsNumeric(v);
    switch (m_type) {
    case GuiCtl::DDL:
    case GuiCtl::ComboBox:
    case GuiCtl::ListBox:
    case GuiCtl::Tab:
    case GuiCtl::Tab2:
    case GuiCtl::Tab3:
        // Numbers choose by position and texts by exact text; a failure raises a ValueError
        // quoting the value.
        if (!Choose(v, true)) return RaiseMsg(ClassId::ValueError, Msg::InvalidValue, TokenToString(v, buffer));
        return Status::Ok;
    case GuiCtl::CheckBox:
    case GuiCtl::Radio: {
        if (numeric == NumericKind::None) return RaiseParamTypeError(0, L"Number", v);
        int64_t n = TokenToInt64(v);
        // 0 and 1 are valid for both types; -1 (indeterminate) is valid for a CheckBox only.
        if (n != 0 && n != 1 && !(n == -1 && m_type == GuiCtl::CheckBox)) return RaiseMsg(ClassId::ValueError, Msg::InvalidValue, TokenToString(v, buffer));
        if (m_type == GuiCtl::Radio && n == 1 && m_gui) {
            // Checking one radio unchecks the others of its group, as a click would.
            uint32_t i = m_gui->IndexOf(this);
            // Walks back to the group's first radio, stopping at a radio with WS_GROUP or at one
            // whose previous control is not a radio. The forward walk unchecks until a non-radio
            // or the next WS_GROUP. Example: with Radio(WS_GROUP), Radio, Radio, Button, setting
            // the third unchecks the first two, and the Button ends the walk.
            uint32_t first = i;
            while (first > 0 && !(GetWindowLongW(m_gui->ControlAt(first)->m_hwnd, GWL_STYLE) & WS_GROUP) &&
                   m_gui->ControlAt(first - 1)->m_type == GuiCtl::Radio)
                --first;
            for (uint32_t k = first; k < m_gui->ControlCount(); ++k) {
                GuiControlType* c = m_gui->ControlAt(k);
                if (c->m_type != GuiCtl::Radio || (k > first && (GetWindowLongW(c->m_hwnd, GWL_STYLE) & WS_GROUP))) break;
                if (c != this) SendMessageW(c->m_hwnd, BM_SETCHECK, BST_UNCHECKED, 0);
            }
        }
        SendMessageW(m_hwnd, BM_SETCHECK, n == 1 ? BST_CHECKED : n == -1 ? BST_INDETERMINATE : BST_UNCHECKED, 0);
        return Status::Ok;
    }
    case GuiCtl::Edit: {
        std::wstring text = TokenToString(v, buffer);
        if (IsMultiLineEdit()) text = FoldCrLf(text, true);
        // The flag is true only while SetWindowTextW runs, covering any notification sent while
        // the text is set.
        m_internalChange = true;
        SetWindowTextW(m_hwnd, text.c_str());
        m_internalChange = false;
        return Status::Ok;
    }
    case GuiCtl::DateTime: {
        const Char* text = TokenToString(v, buffer);
        if (!*text) {
            // Empty text sets no date.
            SendMessageW(m_hwnd, DTM_SETSYSTEMTIME, GDT_NONE, 0);
            return Status::Ok;
        }
        SYSTEMTIME st;
        if (!TimestampToSystemTime(text, st)) return RaiseMsg(ClassId::ValueError, Msg::InvalidValue, text);
        SendMessageW(m_hwnd, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st));
        return Status::Ok;
    }
    case GuiCtl::MonthCal: {
        std::wstring text = TokenToString(v, buffer);
        // start-end sets a range; without a dash both ends are the same timestamp. A
        // single-selection calendar uses only the start.
        size_t dash = text.find(L'-');
        SYSTEMTIME range[2];
        if (!TimestampToSystemTime(text.substr(0, dash).c_str(), range[0])) return RaiseMsg(ClassId::ValueError, Msg::InvalidValue, text.c_str());
        range[1] = range[0];
        if (dash != std::wstring::npos && !TimestampToSystemTime(text.substr(dash + 1).c_str(), range[1]))
            return RaiseMsg(ClassId::ValueError, Msg::InvalidValue, text.c_str());
        if (GetWindowLongW(m_hwnd, GWL_STYLE) & MCS_MULTISELECT) SendMessageW(m_hwnd, MCM_SETSELRANGE, 0, reinterpret_cast<LPARAM>(range));
        else SendMessageW(m_hwnd, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&range[0]));
        return Status::Ok;
    }
    case GuiCtl::Hotkey: {
        const Char* text = TokenToString(v, buffer);
        BYTE mods = 0;
        // Leading + ^ ! set Shift, Control and Alt. The rest must be a key name, or nothing for
        // modifiers alone. An error quotes the text after the prefixes.
        for (; *text == L'+' || *text == L'^' || *text == L'!'; ++text)
            mods |= *text == L'+' ? HOTKEYF_SHIFT : *text == L'^' ? HOTKEYF_CONTROL : HOTKEYF_ALT;
        UINT vk = *text ? KeyVirtualKey(text, GetKeyboardLayout(0)) : 0;
        if (*text && !vk) return RaiseMsg(ClassId::ValueError, Msg::InvalidValue, text);
        SendMessageW(m_hwnd, HKM_SETHOTKEY, MAKEWORD(vk, mods), 0);
        return Status::Ok;
    }
    case GuiCtl::UpDown:
    case GuiCtl::Progress:
    case GuiCtl::Slider: {
        if (numeric == NumericKind::None) return RaiseParamTypeError(0, L"Number", v);
        // The number is truncated to int. An inverted slider stores the mirror of the value: with
        // range 0 to 100, a value of 30 sets position 70.
        int n = static_cast<int>(TokenToInt64(v));
        if (m_type == GuiCtl::UpDown) SendMessageW(m_hwnd, UDM_SETPOS32, 0, n);
        else if (m_type == GuiCtl::Progress) SendMessageW(m_hwnd, PBM_SETPOS, n, 0);
        else {
            if (m_invert)
                n = static_cast<int>(SendMessageW(m_hwnd, TBM_GETRANGEMIN, 0, 0) + SendMessageW(m_hwnd, TBM_GETRANGEMAX, 0, 0)) - n;
            SendMessageW(m_hwnd, TBM_SETPOS, TRUE, n);
        }
        return Status::Ok;
    }
    case GuiCtl::Pic: {
        if (v.symbol == SymObject) return RaiseParamTypeError(0, L"String", v);
        Char fileName[kScratchChars];
        // The value is taken as the picture's file name.
        SetPictureControl(this, TokenToString(v, fileName));
        return Status::Ok;
    }
    case GuiCtl::Text:
        // A Text control's value is its text.
        return SetText(v);
    default:
        return RaiseMsg(ClassId::Error, Msg::InvalidUsage);
    }
}

// Sets text by type. List-like controls choose exactly as Value does. ComboBox clears its
// selection and then sets its edit text, so the text need not be an item. DateTime refuses, and
// Edit takes the text as given, without the line-break conversion Value applies.
Status GuiControlType::SetText(const ValueToken& given) {
    ValueToken v = ParamValue(given);
    if (v.symbol == SymObject) return RaiseParamError(0, v);
    Char buffer[kScratchChars];
    const Char* text = TokenToString(v, buffer);
    switch (m_type) {
    case GuiCtl::DDL:
    case GuiCtl::ListBox:
    case GuiCtl::Tab:
    case GuiCtl::Tab2:
    case GuiCtl::Tab3:
        if (!Choose(v, true)) return RaiseMsg(ClassId::ValueError, Msg::InvalidValue, text);
        return Status::Ok;
    case GuiCtl::ComboBox:
        SendMessageW(m_hwnd, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        SetWindowTextW(m_hwnd, text);
        return Status::Ok;
    case GuiCtl::DateTime:
        return RaiseMsg(ClassId::Error, Msg::NotSupportedForControl);
    case GuiCtl::Edit:
        m_internalChange = true;
        SetWindowTextW(m_hwnd, text);
        m_internalChange = false;
        return Status::Ok;
    default:
        SetWindowTextW(m_hwnd, text);
        // Only a Text control with a transparent background needs this.
        if (m_type == GuiCtl::Text && m_backColor == kTransparent && m_gui) {
            // A transparent control shows the Gui behind it: that area must be drawn again too.
            RECT r;
            GetWindowRect(m_hwnd, &r);
            // The rectangle's two points go from screen to the Gui's client coordinates.
            MapWindowPoints(nullptr, m_gui->m_hwnd, reinterpret_cast<POINT*>(&r), 2);
            InvalidateRect(m_gui->m_hwnd, &r, TRUE);
        }
        return Status::Ok;
    }
}

// --- Members ---

Status GuiControlType::Member(CallResult& result, int identity, int invokeKind, ValueToken** params, int paramCount) {
    // A control whose Gui or window is gone refuses every member.
    if (!m_gui || !m_hwnd) return RaiseMsg(ClassId::Error, Msg::ControlDestroyed);
    Char buffers[2][kScratchChars];
    const Char* text[2];
    switch (identity) {
    case kClassNN: {
        Char classNN[300];
        // Empty text when no ClassNN can be made for the window.
        if (!ControlClassNN(m_hwnd, classNN, 300)) return result.value.SetString(L"", 0), Status::Ok;
        return ResultText(result, classNN);
    }
    case kEnabled:
        if (invokeKind != InvokeSet) {
            result.value.SetInteger(IsWindowEnabled(m_hwnd) ? 1 : 0);
            return Status::Ok;
        }
        EnableWindow(m_hwnd, TokenToBool(ParamValue(*params[0])));
        return Status::Ok;
    case kVisible:
        if (invokeKind != InvokeSet) {
            result.value.SetInteger((GetWindowLongW(m_hwnd, GWL_STYLE) & WS_VISIBLE) ? 1 : 0);
            return Status::Ok;
        }
        // Showing does not activate the control.
        ShowWindow(m_hwnd, TokenToBool(ParamValue(*params[0])) ? SW_SHOWNOACTIVATE : SW_HIDE);
        return Status::Ok;
    case kFocus:
        SetFocus(m_hwnd);
        return Status::Ok;
    case kFocused: {
        HWND focus = GetFocus();
        // Also true when focus is in a child of the control, such as the edit inside a ComboBox.
        result.value.SetInteger(focus && (focus == m_hwnd || IsChild(m_hwnd, focus)) ? 1 : 0);
        return Status::Ok;
    }
    case kGetPos: {
        RECT r;
        GetWindowRect(m_hwnd, &r);
        // The window rectangle in the Gui's client coordinates, converted through Unscale. Each
        // value goes to its output parameter when one is given, in the order X, Y, width, height.
        MapWindowPoints(nullptr, m_gui->m_hwnd, reinterpret_cast<POINT*>(&r), 2);
        const int64_t values[4] = {m_gui->Unscale(r.left), m_gui->Unscale(r.top), m_gui->Unscale(r.right - r.left),
                                   m_gui->Unscale(r.bottom - r.top)};
        for (int i = 0; i < 4; ++i) BRM_TRY(ParamOutInt(params, paramCount, i, values[i]));
        return Status::Ok;
    }
    // Starts from the current position in the parent's coordinates; each omitted parameter keeps
    // its value.
    case kMove: {
        RECT r;
        GetWindowRect(m_hwnd, &r);
        HWND parent = GetParent(m_hwnd);
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
        // Positions are the Gui's client coordinates; a control on a Tab3 page lives in the page's dialog.
        POINT origin{0, 0};
        MapWindowPoints(parent, m_gui->m_hwnd, &origin, 1);
        int64_t v[4] = {r.left, r.top, r.right - r.left, r.bottom - r.top};
        for (int i = 0; i < 4; ++i) {
            bool given;
            int64_t n = 0;
            BRM_TRY(ParamInt(params, paramCount, i, n, &given));
            // Given values are in Gui client units: they are scaled, then moved into the parent's
            // coordinates. Example: with a scale of 1 and a Tab3 page at 10, 30 in the Gui, X 50
            // becomes 40. Width and height take no offset.
            if (given) v[i] = m_gui->Scale(static_cast<int>(n)) - (i == 0 ? origin.x : i == 1 ? origin.y : 0);
        }
        MoveWindow(m_hwnd, static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]), TRUE);
        return Status::Ok;
    }
    case kGui:
        // The result holds its own reference to the Gui.
        m_gui->AddRef();
        result.value.SetObject(m_gui);
        return Status::Ok;
    case kHwnd:
        result.value.SetInteger(static_cast<int64_t>(reinterpret_cast<uintptr_t>(m_hwnd)));
        return Status::Ok;
    case kName: {
        if (invokeKind != InvokeSet) return ResultText(result, m_name);
        BRM_TRY(ParamText(params, paramCount, 0, buffers[0], text[0]));
        // Non-empty names must be unique within the Gui, compared through CompareFoldAZ; empty
        // names may repeat.
        for (uint32_t i = 0; i < m_gui->ControlCount(); ++i) {
            GuiControlType* c = m_gui->ControlAt(i);
            if (c != this && *text[0] && CompareFoldAZ(c->m_name.c_str(), text[0]) == 0)
                return RaiseMsg(ClassId::ValueError, Msg::ControlNameExists, text[0]);
        }
        m_name = text[0];
        return Status::Ok;
    }
    case kOnEvent:
        return RegisterHandler(m_gui, this, HandlerKind::Event, params, paramCount);
    case kOnNotify:
        return RegisterHandler(m_gui, this, HandlerKind::Notify, params, paramCount);
    case kOnCommand:
        return RegisterHandler(m_gui, this, HandlerKind::Command, params, paramCount);
    case kOpt: {
        BRM_TRY(ParamText(params, paramCount, 0, buffers[0], text[0]));
        std::wstring options = text[0];
        return ApplyControlOptions(this, options.c_str());
    }
    case kRedraw:
        RedrawWindow(m_hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
        return Status::Ok;
    case kSetFont: {
        BRM_TRY(ParamText(params, paramCount, 0, buffers[0], text[0]));
        BRM_TRY(ParamText(params, paramCount, 1, buffers[1], text[1]));
        // The index of the control's current font in the font table, 0 when its handle is not
        // found. ResolveFont starts from it and gives the new index and text color.
        int current = 0;
        HFONT font = reinterpret_cast<HFONT>(SendMessageW(m_hwnd, WM_GETFONT, 0, 0));
        for (int i = 0; i < kMaxFonts; ++i)
            if (FontHandle(i) == font) {
                current = i;
                break;
            }
        int index = current;
        COLORREF color = m_textColor;
        BRM_TRY(ResolveFont(current, text[0], text[1], index, color));
        m_textColor = color;
        SendMessageW(m_hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FontHandle(index)), TRUE);
        // Repaints so the new font and color show at once.
        InvalidateRect(m_hwnd, nullptr, TRUE);
        return Status::Ok;
    }
    case kText:
        if (invokeKind != InvokeSet) return GetText(result);
        return SetText(*params[0]);
    case kType:
        result.value.SetString(ControlTypeName(m_type));  // a static name: borrowed
        return Status::Ok;
    case kValue:
        if (invokeKind != InvokeSet) return GetValue(result, false);
        return SetValue(*params[0]);
    }
    // Reached only by an identity with no case above.
    return Status::NotHandled;
}

}  // namespace brm
