// Menu and MenuBar: item references, options, command ids, the Win32 mirror of the items, and the launch
// of an item's callback when its command arrives.
#include "startup/UserMenu.h"
#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <new>
#include "base/ColorText.h"
#include "base/Messages.h"
#include "base/OptionWords.h"
#include "base/SortedTable.h"
#include "exec/Raise.h"
#include "expr/Conversions.h"
#include "expr/Evaluator.h"
#include "expr/Var.h"
#include "objects/Func.h"
#include "objects/MdFunc.h"
#include "objects/NativeClass.h"
#include "runtime/EventScope.h"
#include "runtime/KeyNames.h"
#include "runtime/MessageLoop.h"
#include "runtime/PseudoThread.h"
#include "startup/MainViews.h"
#include "startup/MainWindow.h"
#include "base/ScriptHost.h"
#include "startup/TrayIcon.h"
#include "ui/GuiWindow.h"

namespace brm {

namespace {

// Longer names are refused: the menu functions that read items back copy names into buffers of this size.
constexpr size_t kMaxItemName = 260;
// Allocated command ids stay below the standard commands (65300 and up) and above the ids of the
// main window's own controls and dialogs.
constexpr uint32_t kFirstItemId = 11003;
// Allocated ids run from kFirstItemId to this one inclusive: 65299 - 11003 + 1 = 54297 ids in all,
// which is how many candidates AllocateId tries before it gives up.
constexpr uint32_t kLastItemId = 65299;
// Ids from here to kLastStandardId belong to the standard tray commands. AddItem uses this range
// to tell a standard item that must get a fresh id before it can take a script callback.
constexpr uint32_t kFirstStandardId = 65300;
constexpr uint32_t kLastStandardId = 65309;
// At most this many characters of a menu option word are examined. An invalid word is shown with
// at most one character more.
constexpr size_t kOptionWordChars = 15;
// Only these bits are kept in MenuItem::state. MFS_DEFAULT is added each time the state is written
// to the handle, taken from whether the item is m_default.
constexpr uint16_t kStateBits = MFS_CHECKED | MFS_DISABLED;
// ApplyOptions masks an item's type to these bits. A separator's MFT_SEPARATOR is never stored:
// InsertIntoHandle adds it from the empty name.
constexpr uint16_t kTypeBits = MFT_RADIOCHECK | MFT_MENUBREAK | MFT_MENUBARBREAK | MFT_RIGHTJUSTIFY;

// How many items (of all menus) hold each command id; standard items share theirs across menus.
uint16_t s_idUse[65536];
// The next id to try. It walks round the range, so an id just freed is not handed out again until
// every later id has been tried.
uint32_t s_nextId = kFirstItemId;
// Every live UserMenu, added by the constructor and removed by the destructor. FindById and
// FromHandle search it in order.
std::vector<UserMenu*> s_menus;

// Tries each allocatable id at most once, starting at s_nextId and wrapping after kLastItemId. For
// example, with s_nextId at 65299 the candidate is 65299 and the next start is 11003. On success
// the id's use count goes to 1. Returns false with id untouched when all 54297 are in use.
bool AllocateId(uint32_t& id) {
    for (uint32_t n = 0; n <= kLastItemId - kFirstItemId; ++n) {
        uint32_t candidate = s_nextId;
        s_nextId = candidate >= kLastItemId ? kFirstItemId : candidate + 1;
        if (!s_idUse[candidate]) {
            ++s_idUse[candidate];
            id = candidate;
            return true;
        }
    }
    return false;
}

// Lowers the id's use count and never takes it below zero. Standard ids have one count shared by
// all menus that show them, so one menu freeing its item leaves the others' count in place.
void FreeId(uint32_t id) {
    if (s_idUse[id]) --s_idUse[id];
}

// The identity each kMenuMembers entry passes to UserMenu::Member, which switches on it.
enum MenuMember : uint8_t {
    kAdd, kAddStandard, kCheck, kClickCount, kDefault, kDelete, kDisable, kEnable, kHandle, kInsert, kRename,
    kSetColor, kSetIcon, kShow, kToggleCheck, kToggleEnable, kUncheck,
};

// Every Menu member goes through UserMenu::Member with its MenuMember identity. MenuBar is
// registered with no member table of its own.
const ObjectMemberDef kMenuMembers[] = {
    {L"Add", MemberThunk<UserMenu, &UserMenu::Member>, kAdd, MemberKind::Method, 0, 3},
    {L"AddStandard", MemberThunk<UserMenu, &UserMenu::Member>, kAddStandard, MemberKind::Method, 0, 0},
    {L"Check", MemberThunk<UserMenu, &UserMenu::Member>, kCheck, MemberKind::Method, 1, 1},
    {L"ClickCount", MemberThunk<UserMenu, &UserMenu::Member>, kClickCount, MemberKind::ReadWriteProperty, 0, 0},
    {L"Default", MemberThunk<UserMenu, &UserMenu::Member>, kDefault, MemberKind::ReadWriteProperty, 0, 0},
    {L"Delete", MemberThunk<UserMenu, &UserMenu::Member>, kDelete, MemberKind::Method, 0, 1},
    {L"Disable", MemberThunk<UserMenu, &UserMenu::Member>, kDisable, MemberKind::Method, 1, 1},
    {L"Enable", MemberThunk<UserMenu, &UserMenu::Member>, kEnable, MemberKind::Method, 1, 1},
    {L"Handle", MemberThunk<UserMenu, &UserMenu::Member>, kHandle, MemberKind::ReadOnlyProperty, 0, 0},
    {L"Insert", MemberThunk<UserMenu, &UserMenu::Member>, kInsert, MemberKind::Method, 0, 4},
    {L"Rename", MemberThunk<UserMenu, &UserMenu::Member>, kRename, MemberKind::Method, 1, 2},
    {L"SetColor", MemberThunk<UserMenu, &UserMenu::Member>, kSetColor, MemberKind::Method, 0, 2},
    {L"SetIcon", MemberThunk<UserMenu, &UserMenu::Member>, kSetIcon, MemberKind::Method, 2, 4},
    {L"Show", MemberThunk<UserMenu, &UserMenu::Member>, kShow, MemberKind::Method, 0, 2},
    {L"ToggleCheck", MemberThunk<UserMenu, &UserMenu::Member>, kToggleCheck, MemberKind::Method, 1, 1},
    {L"ToggleEnable", MemberThunk<UserMenu, &UserMenu::Member>, kToggleEnable, MemberKind::Method, 1, 1},
    {L"Uncheck", MemberThunk<UserMenu, &UserMenu::Member>, kUncheck, MemberKind::Method, 1, 1},
};

// An embedded script's menu keeps this separator only while "&Open" is there (AddStandard,
// SetStandardOpen).
constexpr uint32_t kOpenSeparatorId = 65308;  // the separator after "&Open" and "&Help"

// One entry of the standard tray items. The name is empty for a separator.
struct StandardItem {
    const Char* name;
    uint32_t id;
    bool embedded;  // also in the menu of a script embedded as a resource
};
// AddStandard appends these in this order. The two empty names become separators in
// InsertIntoHandle.
const StandardItem kStandardItems[] = {
    {L"&Open", kTrayOpen, true},
    {L"&Help", kTrayHelp, false},
    {L"", kOpenSeparatorId, true},
    {L"&Frame Peek", kTrayFramePeek, false},
    {L"&Reload Script", kTrayReload, false},
    {L"&Edit Script", kTrayEditScript, false},
    {L"", 65309, false},
    {L"&Suspend Hotkeys", kTraySuspend, true},
    {L"&Pause Script", kTrayPause, true},
    {L"E&xit", kTrayExit, true},
};

// A parameter counts as omitted when it lies past count, is a null pointer, is the missing marker,
// or is a variable that is unset.
bool IsOmitted(ValueToken** params, int count, int i) {
    if (i >= count || !params[i]) return true;
    const ValueToken* t = params[i];
    return t->symbol == SymMissing || (t->symbol == SymVariable && t->var->IsUnset());
}

// A variable token becomes a copy of the variable's value. Any other token is copied as it is.
ValueToken Deref(const ValueToken& t) {
    ValueToken v = t;
    if (v.symbol == SymVariable) t.var->ToToken(v);
    return v;
}

// A String parameter: omitted gives have = false and "". An object is a type error.
Status TextParam(ValueToken** params, int count, int i, Char* buffer, const Char*& text, bool& have) {
    text = L"";
    have = !IsOmitted(params, count, i);
    if (!have) return Status::Ok;
    ValueToken v = Deref(*params[i]);
    if (v.symbol == SymObject) return RaiseParamTypeError(i, L"String", v);
    text = TokenToString(v, buffer);
    return Status::Ok;
}

// "12&" is the twelfth item; "x&&" is a name (an escaped ampersand).
bool ParsePosition(const Char* ref, size_t& position) {
    size_t n = wcslen(ref);
    if (n < 2 || ref[n - 1] != L'&') return false;
    uint64_t value = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
        if (ref[i] < L'0' || ref[i] > L'9') return false;
        value = value * 10 + static_cast<uint64_t>(ref[i] - L'0');
        if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu;  // no menu has that many items
    }
    position = static_cast<size_t>(value);
    return true;
}

// A colour as the script gives it: an integer RGB, a name, "Default" or "" for the system colour, or
// six hexadecimal digits. False for anything else.
bool ParseColor(const ValueToken& v, Char* buffer, COLORREF& color) {
    if (v.symbol == SymInteger) {
        if (v.valueInt64 < 0 || v.valueInt64 > 0xFFFFFF) return false;
        color = ColorFromRgb(static_cast<uint32_t>(v.valueInt64));
        return true;
    }
    if (v.symbol != SymString) return false;
    const Char* text = TokenToString(v, buffer);
    if (!*text || CompareFoldAZ(text, L"Default") == 0) {
        color = UserMenu::kDefaultMenuColor;
        return true;
    }
    return ColorFromText(text, color);
}

// An item's picture at the given width: a bitmap file as it is (scaled), otherwise an icon of the file
// (number n counted from 1, a negative number a resource id, 0 the first) drawn into a 32-bit bitmap with
// its transparency, since menus show bitmaps only. Null when nothing could be loaded.
HBITMAP LoadItemBitmap(const Char* file, int32_t number, int width) {
    size_t n = wcslen(file);
    if (n > 4 && CompareFoldAZ(file + n - 4, L".bmp") == 0) {
        // A picture keeps its proportions: its height follows the width asked for.
        auto natural = static_cast<HBITMAP>(LoadImageW(nullptr, file, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
        BITMAP size{};
        // An unreadable size, or a width already equal to the one asked for, returns the bitmap at
        // its natural size.
        if (!natural || !GetObjectW(natural, sizeof(size), &size) || size.bmWidth <= 0 || size.bmWidth == width)
            return natural;
        // For example, a 32x24 bitmap asked for at width 16 becomes MulDiv(24, 16, 32) = 12 pixels
        // high. A height that rounds to 0 is made 1.
        int height = MulDiv(std::abs(size.bmHeight), width, size.bmWidth);
        auto scaled = static_cast<HBITMAP>(CopyImage(natural, IMAGE_BITMAP, width, height > 0 ? height : 1,
                                                     LR_COPYDELETEORG));
        // LR_COPYDELETEORG deletes the natural bitmap only when the copy is made. If the copy
        // fails, the unscaled one is returned.
        return scaled ? scaled : natural;
    }
    HICON extracted = nullptr;
    UINT iconId = 0;
    // Number 1 and number 0 both become index 0. A negative number is passed on unchanged as a
    // resource id.
    int index = number > 0 ? number - 1 : number;
    // Any count other than one icon is taken as no icon, and the plain icon-file load below is
    // tried instead.
    if (PrivateExtractIconsW(file, index, width, width, &extracted, &iconId, 1, 0) != 1) extracted = nullptr;
    IconHandle icon(extracted);
    if (!icon.Valid()) {
        icon.Reset(static_cast<HICON>(LoadImageW(nullptr, file, IMAGE_ICON, width, width, LR_LOADFROMFILE)));
        if (!icon.Valid()) return nullptr;
    }
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = width;
    // A negative height makes a top-down DIB, so row 0 is the top of the picture.
    bi.bmiHeader.biHeight = -width;
    bi.bmiHeader.biPlanes = 1;
    // 32 bits per pixel keep the alpha channel that DrawIconEx writes, so the picture stays
    // transparent in the menu.
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap;
    MemoryDc dc;
    {
        ScreenDc screen(GetDC(nullptr));
        bitmap = CreateDIBSection(screen.Get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        dc.Reset(CreateCompatibleDC(screen.Get()));
    }
    if (bitmap && dc.Valid()) {
        // The bitmap is selected only while drawing, so the caller gets a bitmap that no DC holds.
        HGDIOBJ old = SelectObject(dc.Get(), bitmap);
        DrawIconEx(dc.Get(), 0, 0, icon.Get(), width, width, 0, nullptr, DI_NORMAL);
        SelectObject(dc.Get(), old);
    }
    // The icon is destroyed by IconHandle on return. Only the bitmap, or null if CreateDIBSection
    // failed, goes to the caller, who owns it.
    return bitmap;
}

// setType and clearType never share a bit: each word moves its bit from one to the other, so a
// later word wins. For example, "Radio -Radio" leaves MFT_RADIOCHECK in clearType only.
struct ParsedOptions {
    uint16_t setType = 0;
    uint16_t clearType = 0;
    bool havePriority = false;
    int32_t priority = 0;
};


// Words are separated by blanks. "+" or "-" before a word sets or clears its bit. "Right" is
// accepted in a popup menu but sets no bit there. "P" followed by an integer ("P5", "P-2") sets
// the priority, while "P" alone is invalid. The first bad word raises a ValueError and stops
// parsing.
Status ParseOptions(const Char* text, UserMenu::Kind kind, ParsedOptions& out) {
    const Char* start;
    size_t whole;
    for (const Char* p = text; NextOptionWord(p, start, whole);) {
        const Char* word = start;
        bool clear = false;
        if (*word == L'+' || *word == L'-') {
            clear = *word == L'-';
            ++word;
        }
        // The length is counted after the sign and capped at kOptionWordChars, so the digits of a
        // "P" word fit the buffer below.
        size_t length = std::min(static_cast<size_t>(p - word), kOptionWordChars);
        uint16_t bit = 0;
        if (WordIs(word, length, L"Radio")) bit = MFT_RADIOCHECK;
        else if (WordIs(word, length, L"Right")) bit = kind == UserMenu::Kind::Bar ? MFT_RIGHTJUSTIFY : 0;
        else if (WordIs(word, length, L"Break")) bit = MFT_MENUBREAK;
        else if (WordIs(word, length, L"BarBreak")) bit = MFT_MENUBARBREAK;
        else if (length > 1 && (*word == L'P' || *word == L'p')) {
            // Room for at most 14 digits (the word minus its "P") and the terminator.
            Char digits[kOptionWordChars + 1];
            wmemcpy(digits, word + 1, length - 1);
            digits[length - 1] = 0;
            if (IsNumeric(digits, AllowNegative::Yes, AllowEmpty::No, AllowFloat::No) != NumericKind::Integer)
                goto invalid;
            out.havePriority = true;
            out.priority = static_cast<int32_t>(ParseInt64(digits));
            continue;
        } else {
            goto invalid;
        }
        if (clear) {
            out.clearType |= bit;
            out.setType &= static_cast<uint16_t>(~bit);
        } else {
            out.setType |= bit;
            out.clearType &= static_cast<uint16_t>(~bit);
        }
        continue;
    // The word is shown with its sign, cut to kOptionWordChars + 1 characters.
    invalid:
        Char shown[kOptionWordChars + 2];
        size_t n = std::min(whole, kOptionWordChars + 1);
        wmemcpy(shown, start, n);
        shown[n] = 0;
        return RaiseMsg(ClassId::ValueError, Msg::InvalidOption, shown);
    }
    return Status::Ok;
}

// For example, an item of type Radio|Break given "BarBreak -Break" becomes Radio|BarBreak. Masking
// with kTypeBits drops any bit outside the supported types.
void ApplyOptions(MenuItem& item, const ParsedOptions& o) {
    item.type = static_cast<uint16_t>((item.type | o.setType) & ~o.clearType & kTypeBits);
    if (o.havePriority) item.priority = o.priority;
}

}  // namespace

// Submenus are detached first, from the last position down so that positions stay valid, because
// DestroyMenu would destroy them too. Each submenu's handle belongs to its own UserMenu, which
// closes it itself.
void MenuTraits::Close(HMENU menu) {
    for (int i = GetMenuItemCount(menu) - 1; i >= 0; --i)
        if (GetSubMenu(menu, i)) RemoveMenu(menu, static_cast<UINT>(i), MF_BYPOSITION);
    DestroyMenu(menu);
}

// Registration in s_menus makes the menu reachable by FindById and FromHandle for as long as it
// lives.
UserMenu::UserMenu(IObject* base, Kind kind) : Object(base), m_kind(kind) { s_menus.push_back(this); }

// The handle is closed before the items are removed, so RemoveItemAt finds no handle to update and
// only frees ids and releases callbacks and submenus.
UserMenu::~UserMenu() {
    s_menus.erase(std::remove(s_menus.begin(), s_menus.end(), this), s_menus.end());
    m_default = nullptr;
    m_handle.Reset();
    RemoveAllItems();
}

// The prototype follows the kind. The result is null when allocation fails.
UserMenu* UserMenu::Create(Kind kind) {
    IObject* base = BuiltInPrototype(kind == Kind::Popup ? ClassId::Menu : ClassId::MenuBar);
    return new (std::nothrow) UserMenu(base, kind);
}

// Both classes create UserMenu objects. Only Menu gets the member table; MenuBar objects differ
// only in their kind.
void RegisterMenuClasses() {
    constexpr int count = static_cast<int>(sizeof(kMenuMembers) / sizeof(kMenuMembers[0]));
    RegisterNativeClass(ClassId::Menu,
                        {kMenuMembers, count, []() -> Object* { return UserMenu::Create(UserMenu::Kind::Popup); }});
    RegisterNativeClass(ClassId::MenuBar,
                        {nullptr, 0, []() -> Object* { return UserMenu::Create(UserMenu::Kind::Bar); }});
}

// An id with no recorded use is refused without a search. A standard id shown in several menus
// resolves to the first menu in s_menus that holds it. The out parameters are written only when an
// item is found.
MenuItem* UserMenu::FindById(uint32_t id, UserMenu** menu, size_t* position) {
    if (id >= 65536 || !s_idUse[id]) return nullptr;
    for (UserMenu* m : s_menus)
        for (size_t i = 0; i < m->m_items.size(); ++i)
            if (m->m_items[i]->id == id) {
                *menu = m;
                *position = i;
                return m->m_items[i].get();
            }
    return nullptr;
}

// Only handles that EnsureHandle created for a live menu are found. Null matches nothing.
UserMenu* UserMenu::FromHandle(HMENU menu) {
    if (!menu) return nullptr;
    for (UserMenu* m : s_menus)
        if (m->m_handle.Get() == menu) return m;
    return nullptr;
}

// A reference that looks like a position is never tried as a name: "3&" in a menu of two items
// gives null. Names compare case-insensitively with lstrcmpiW and the first match wins. A
// separator has an empty name and is never found by name.
MenuItem* UserMenu::FindItem(const Char* ref, size_t* position) {
    size_t n;
    if (ParsePosition(ref, n)) {
        if (n < 1 || n > m_items.size()) return nullptr;
        *position = n - 1;
        return m_items[n - 1].get();
    }
    for (size_t i = 0; i < m_items.size(); ++i)
        if (!m_items[i]->name.empty() && lstrcmpiW(m_items[i]->name.c_str(), ref) == 0) {
            *position = i;
            return m_items[i].get();
        }
    return nullptr;
}

// Depth-first through every submenu. AddItem uses it to refuse a submenu that would make a menu
// contain itself.
bool UserMenu::Contains(const UserMenu* other) const {
    for (const auto& item : m_items)
        if (item->submenu && (item->submenu.get() == other || item->submenu->Contains(other))) return true;
    return false;
}

namespace {

// "Ctrl+Shift+S", "Alt+F4", "Del": modifiers joined by "+" before one key name. False when the text names no key.
bool ParseShortcut(const std::wstring& text, ACCEL& out) {
    out.fVirt = FVIRTKEY;
    size_t from = 0;
    for (;;) {
        size_t plus = text.find(L'+', from);
        // A "+" at the very end is the key itself ("Ctrl++").
        if (plus == std::wstring::npos || plus + 1 >= text.size()) break;
        std::wstring word = text.substr(from, plus - from);
        if (CompareFoldAZ(word.c_str(), L"Ctrl") == 0) out.fVirt |= FCONTROL;
        else if (CompareFoldAZ(word.c_str(), L"Shift") == 0) out.fVirt |= FSHIFT;
        else if (CompareFoldAZ(word.c_str(), L"Alt") == 0) out.fVirt |= FALT;
        else return false;
        from = plus + 1;
    }
    std::wstring key = text.substr(from);
    // The key name is resolved with the calling thread's current keyboard layout. Only a virtual
    // key from 1 to 255 is taken.
    uint32_t vk = key.empty() ? 0 : KeyNameToVK(key.c_str(), GetKeyboardLayout(0));
    if (!vk || vk > 0xFF) return false;
    out.key = static_cast<WORD>(vk);
    return true;
}

// The shortcut is the text after the first tab of an item's name. Items with id 0 are skipped, and
// each item's id becomes the accelerator's command.
void CollectShortcuts(const std::vector<std::unique_ptr<MenuItem>>& items, std::vector<ACCEL>& out, int depth) {
    if (depth > 32) return;  // a menu that contains itself is refused elsewhere; this only bounds the walk
    for (const auto& item : items) {
        size_t tab = item->name.find(L'\t');
        ACCEL accel;
        if (tab != std::wstring::npos && item->id && ParseShortcut(item->name.substr(tab + 1), accel)) {
            accel.cmd = static_cast<WORD>(item->id);
            out.push_back(accel);
        }
        if (item->submenu) CollectShortcuts(item->submenu->Items(), out, depth + 1);
    }
}

}  // namespace

// A new table is built on every call from this menu and all its submenus. The result is null when
// no item names a shortcut.
HACCEL UserMenu::BuildAccelerators() const {
    std::vector<ACCEL> accels;
    CollectShortcuts(m_items, accels, 0);
    return accels.empty() ? nullptr : CreateAcceleratorTableW(accels.data(), static_cast<int>(accels.size()));
}

// The handle is made on first need and then built whole: style, background, every item in order
// (each submenu builds its own handle through InsertIntoHandle), and the default. Until then every
// change lives only in m_items. MNS_CHECKORBMP lets an item's picture share the column of the
// check mark.
HMENU UserMenu::EnsureHandle() {
    if (m_handle.Get()) return m_handle.Get();
    HMENU menu = m_kind == Kind::Bar ? CreateMenu() : CreatePopupMenu();
    if (!menu) return nullptr;
    m_handle.Reset(menu);
    MENUINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = MIM_STYLE;
    info.dwStyle = MNS_CHECKORBMP;
    SetMenuInfo(menu, &info);
    ApplyBackground();
    for (size_t i = 0; i < m_items.size(); ++i) InsertIntoHandle(*m_items[i], i);
    ApplyDefault();
    return menu;
}

// The stored item is the source of every field. MFS_DEFAULT comes from m_default, and an empty
// name makes a separator. If the submenu's handle cannot be made, the item is inserted without its
// submenu. Returns false when the insert fails.
bool UserMenu::InsertIntoHandle(MenuItem& item, size_t position) {
    MENUITEMINFOW mii{};
    mii.cbSize = sizeof(mii);
    mii.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STATE;
    mii.wID = item.id;
    mii.fType = item.type;
    mii.fState = item.state | (m_default == &item ? MFS_DEFAULT : 0u);
    if (item.name.empty()) {
        mii.fType |= MFT_SEPARATOR;
    } else {
        mii.fMask |= MIIM_STRING;
        mii.dwTypeData = const_cast<LPWSTR>(item.name.c_str());
    }
    if (item.icon.Get()) {
        mii.fMask |= MIIM_BITMAP;
        mii.hbmpItem = item.icon.Get();
    }
    if (item.submenu) {
        if (HMENU sub = item.submenu->EnsureHandle()) {
            mii.fMask |= MIIM_SUBMENU;
            mii.hSubMenu = sub;
        }
    }
    return InsertMenuItemW(m_handle.Get(), static_cast<UINT>(position), TRUE, &mii) != 0;
}

// Re-inserting is the one change that also takes a new or removed submenu and a separator's change of kind.
void UserMenu::RefreshInHandle(size_t position) {
    // Without a handle the stored item is enough: EnsureHandle inserts it as it is when the handle
    // is made.
    if (!m_handle.Get()) return;
    RemoveMenu(m_handle.Get(), static_cast<UINT>(position), MF_BYPOSITION);
    InsertIntoHandle(*m_items[position], position);
}

// Position -1 clears the handle's default, which is the result when m_default is null or no longer
// one of the items.
void UserMenu::ApplyDefault() {
    if (!m_handle.Get()) return;
    UINT position = static_cast<UINT>(-1);
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].get() == m_default) position = static_cast<UINT>(i);
    SetMenuDefaultItem(m_handle.Get(), position, TRUE);
}

// Each menu paints with its own brush; MIM_APPLYTOSUBMENUS would lend this menu's brush to submenus
// that may outlive it (a shared submenu), so submenus are given the colour one by one instead.
void UserMenu::ApplyBackground() {
    if (!m_handle.Get()) return;
    MENUINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = MIM_BACKGROUND;
    info.hbrBack = m_brush.Get();
    SetMenuInfo(m_handle.Get(), &info);
}

// Brush creation failure changes nothing. With toSubmenus, each submenu takes its own brush in
// turn, and the first failure stops the walk with the earlier menus already changed.
bool UserMenu::SetBackground(COLORREF color, bool toSubmenus) {
    HBRUSH brush = nullptr;
    if (color != kDefaultMenuColor && !(brush = CreateSolidBrush(color))) return false;
    MenuBrush old(m_brush.Detach());  // deleted on return, once the handle no longer paints with it
    m_brush.Reset(brush);
    m_color = color;
    ApplyBackground();
    if (toSubmenus)
        for (const auto& item : m_items)
            if (item->submenu && !item->submenu->SetBackground(color, true)) return false;
    return true;
}

// The handle entry and the vector entry are removed at the same position, so the two stay in step.
// RemoveMenu only detaches a submenu's handle, which stays with its UserMenu.
void UserMenu::RemoveItemAt(size_t position) {
    if (m_handle.Get()) RemoveMenu(m_handle.Get(), static_cast<UINT>(position), MF_BYPOSITION);
    std::unique_ptr<MenuItem> item = std::move(m_items[position]);
    m_items.erase(m_items.begin() + static_cast<ptrdiff_t>(position));
    if (m_default == item.get()) m_default = nullptr;
    FreeId(item->id);
    // The item's callback and submenu are released last: a destructor they run may touch this menu.
}

// Removing from the last position keeps each remaining position valid in both the vector and the
// handle.
void UserMenu::RemoveAllItems() {
    while (!m_items.empty()) RemoveItemAt(m_items.size() - 1);
    m_default = nullptr;
}

// Four outcomes: an empty or omitted name adds a separator; a name that matches an item updates
// it; a position with no such item is an error; a new name needs a target. before may name an item
// or a position, and one past the end appends. For example, with three items "4&" appends and "5&"
// raises.
Status UserMenu::AddItem(const Char* name, bool haveName, const ValueToken* target, const Char* options,
                         bool haveOptions, const Char* before, bool haveBefore) {
    const int base = haveBefore ? 1 : 0;  // Insert's parameters are Add's shifted by one
    size_t at = m_items.size();
    if (haveBefore && *before) {
        size_t position;
        if (FindItem(before, &position)) {
            at = position;
        } else if (!(ParsePosition(before, position) && position == m_items.size() + 1)) {
            return RaiseMsg(ClassId::ValueError, Msg::NonexistentMenuItem, before);
        }
    }
    ParsedOptions parsed;
    // A separator takes no target or options: either one is reported as an error on its own
    // parameter.
    if (!haveName || !*name) {
        if (target) return RaiseParamError(base + 1, *target);
        if (haveOptions) {
            ValueToken t;
            t.SetString(options);
            return RaiseParamError(base + 2, t);
        }
        auto item = std::make_unique<MenuItem>();
        item->owner = this;
        // When no id is free the new separator is discarded and the menu stays unchanged.
        if (!AllocateId(item->id)) return RaiseMsg(ClassId::Error, Msg::TooManyMenuItems);
        m_items.insert(m_items.begin() + static_cast<ptrdiff_t>(at), std::move(item));
        if (m_handle.Get()) InsertIntoHandle(*m_items[at], at);
        return Status::Ok;
    }
    // Options are parsed before anything changes, so a bad word leaves the menu as it was.
    if (haveOptions) BRM_TRY(ParseOptions(options, m_kind, parsed));
    UserMenu* submenu = nullptr;
    if (target) {
        ValueToken v = Deref(*target);
        if (v.symbol != SymObject) return RaiseParamTypeError(base + 1, L"Object", v);
        submenu = dynamic_cast<UserMenu*>(v.object);
        if (submenu) {
            // A menu bar can never be a submenu, and neither can this menu or one that already
            // contains it.
            if (submenu == this || submenu->Contains(this) || submenu->m_kind == Kind::Bar)
                return RaiseParamError(base + 1, v);
        } else {
            bool valid = true;
            // Any object that is not a menu must pass as a callback for the three arguments
            // LaunchMenuItem passes: the name, the position and the menu.
            BRM_TRY(CallbackCheck(v.object, 3, true, valid));
            if (!valid) return RaiseMsg(ClassId::ValueError, Msg::InvalidCallback);
        }
    }
    size_t position;
    // An existing item may be matched by position ("2&"), in which case its name stays as it was.
    MenuItem* existing = FindItem(name, &position);
    if (!existing && ParsePosition(name, position)) {
        ValueToken t;
        t.SetString(name);
        return RaiseParamError(base, t);
    }
    // Options apply even with no target. A submenu target replaces the submenu and drops the
    // callback; a callback target replaces the callback and drops the submenu.
    if (existing) {
        ApplyOptions(*existing, parsed);
        Ref<IObject> oldCallback;
        Ref<UserMenu> oldSubmenu;
        if (target) {
            if (submenu) {
                oldSubmenu = std::move(existing->submenu);
                existing->submenu = Ref<UserMenu>::Borrow(submenu);
                oldCallback = std::move(existing->callback);
            } else {
                if (existing->id >= kFirstStandardId && existing->id <= kLastStandardId) {
                    // A standard command keeps running its own command; a script callback needs its own id.
                    uint32_t fresh;
                    if (!AllocateId(fresh)) return RaiseMsg(ClassId::Error, Msg::TooManyMenuItems);
                    FreeId(existing->id);
                    existing->id = fresh;
                }
                oldCallback = std::move(existing->callback);
                existing->callback = Ref<IObject>::Borrow(Deref(*target).object);
                oldSubmenu = std::move(existing->submenu);
            }
        }
        // Re-inserting makes the handle take the new submenu, or lose the old one.
        RefreshInHandle(position);
        return Status::Ok;  // the replaced callback and submenu are released here, after the item is whole
    }
    // A new item needs a target, and the error names that parameter with an empty value.
    if (!target) {
        ValueToken none;
        none.SetString(L"", 0);
        return RaiseParamError(base + 1, none);
    }
    // The length limit applies only when a name is stored: updating an existing item leaves its
    // name as it was.
    if (wcslen(name) > kMaxItemName) return RaiseMsg(ClassId::ValueError, Msg::MenuItemNameTooLong);
    auto item = std::make_unique<MenuItem>();
    item->owner = this;
    item->name = name;
    if (submenu) item->submenu = Ref<UserMenu>::Borrow(submenu);
    else item->callback = Ref<IObject>::Borrow(Deref(*target).object);
    ApplyOptions(*item, parsed);
    // The id is taken last, so a failure drops the fully built item without touching the menu.
    if (!AllocateId(item->id)) return RaiseMsg(ClassId::Error, Msg::TooManyMenuItems);
    m_items.insert(m_items.begin() + static_cast<ptrdiff_t>(at), std::move(item));
    if (m_handle.Get()) InsertIntoHandle(*m_items[at], at);
    return Status::Ok;
}

// mode: 1 sets, 0 clears, -1 flips. The handle's state wins over the stored one: the menu functions of
// other scripts may have changed it.
Status UserMenu::SetState(const Char* ref, uint16_t bit, int mode) {
    size_t position;
    MenuItem* item = FindItem(ref, &position);
    if (!item) return RaiseMsg(ClassId::ValueError, Msg::NonexistentMenuItem, ref);
    uint16_t current = item->state;
    MENUITEMINFOW mii{};
    mii.cbSize = sizeof(mii);
    mii.fMask = MIIM_STATE;
    if (m_handle.Get() && GetMenuItemInfoW(m_handle.Get(), static_cast<UINT>(position), TRUE, &mii))
        current = static_cast<uint16_t>(mii.fState & kStateBits);
    bool on = (current & bit) != 0;
    bool want = mode < 0 ? !on : mode != 0;
    item->state = static_cast<uint16_t>((want ? current | bit : current & ~bit) & kStateBits);
    if (m_handle.Get()) {
        // MIIM_STATE replaces the whole state, so the default bit is written again each time.
        mii.fState = item->state | (m_default == item ? MFS_DEFAULT : 0u);
        SetMenuItemInfoW(m_handle.Get(), static_cast<UINT>(position), TRUE, &mii);
    }
    return Status::Ok;
}

// Returns Status::NotHandled for an identity not handled here. Each text parameter has its own
// scratch buffer, since its text may live in it.
Status UserMenu::Member(CallResult& result, int identity, int invokeKind, ValueToken** params, int paramCount) {
    Char buffers[4][kScratchChars];
    const Char* text[4];
    bool have[4];
    switch (identity) {
    case kAdd:
    case kInsert: {
        const bool insert = identity == kInsert;
        // Insert's first parameter is the item to insert before. Add has none, so its name is
        // parameter 0.
        const int first = insert ? 1 : 0;
        if (insert) BRM_TRY(TextParam(params, paramCount, 0, buffers[0], text[0], have[0]));
        else text[0] = L"", have[0] = false;
        BRM_TRY(TextParam(params, paramCount, first, buffers[1], text[1], have[1]));
        BRM_TRY(TextParam(params, paramCount, first + 2, buffers[2], text[2], have[2]));
        // The target is passed as its token. AddItem dereferences it and checks its type.
        const ValueToken* target = IsOmitted(params, paramCount, first + 1) ? nullptr : params[first + 1];
        BRM_TRY(AddItem(text[1], have[1], target, text[2], have[2], text[0], insert));
        // A tab in the name marks a shortcut, so the accelerator tables are rebuilt to take it in.
        if (wcschr(text[1], L'\t')) GuiType::RebuildAccelerators();
        return Status::Ok;
    }
    case kAddStandard:
        AddStandard();
        return Status::Ok;
    case kDelete: {
        BRM_TRY(TextParam(params, paramCount, 0, buffers[0], text[0], have[0]));
        // Delete with no parameter empties the whole menu.
        if (!have[0]) {
            RemoveAllItems();
            return Status::Ok;
        }
        if (!*text[0]) return RaiseParamError(0, *params[0]);
        size_t position;
        if (!FindItem(text[0], &position)) return RaiseMsg(ClassId::ValueError, Msg::NonexistentMenuItem, text[0]);
        RemoveItemAt(position);
        return Status::Ok;
    }
    case kRename: {
        BRM_TRY(TextParam(params, paramCount, 0, buffers[0], text[0], have[0]));
        BRM_TRY(TextParam(params, paramCount, 1, buffers[1], text[1], have[1]));
        size_t position;
        MenuItem* item = FindItem(text[0], &position);
        if (!item) return RaiseMsg(ClassId::ValueError, Msg::NonexistentMenuItem, text[0]);
        if (wcslen(text[1]) > kMaxItemName) return RaiseMsg(ClassId::ValueError, Msg::MenuRenameFailed);
        // The tables are rebuilt when the old or the new name holds a shortcut, so a shortcut that
        // was removed is dropped too.
        const bool shortcuts = item->name.find(L'\t') != std::wstring::npos || wcschr(text[1], L'\t');
        item->name = text[1];
        if (shortcuts) GuiType::RebuildAccelerators();
        // Renaming to "" turns the item into a separator when it is next inserted.
        if (item->name.empty() && m_default == item) {
            m_default = nullptr;  // a separator cannot be the default
            ApplyDefault();
        }
        RefreshInHandle(position);
        return Status::Ok;
    }
    case kCheck:
    case kUncheck:
    case kToggleCheck:
    case kEnable:
    case kDisable:
    case kToggleEnable: {
        BRM_TRY(TextParam(params, paramCount, 0, buffers[0], text[0], have[0]));
        const bool check = identity == kCheck || identity == kUncheck || identity == kToggleCheck;
        // Check and Disable set the bit (1), Uncheck and Enable clear it (0), and the two toggles
        // flip it (-1).
        int mode = identity == kCheck || identity == kDisable ? 1 : identity == kUncheck || identity == kEnable ? 0 : -1;
        return SetState(text[0], check ? MFS_CHECKED : MFS_DISABLED, mode);
    }
    case kClickCount: {
        if (invokeKind != InvokeSet) {
            result.value.SetInteger(m_clickCount);
            return Status::Ok;
        }
        ValueToken v = Deref(*params[0]);
        // Any numeric value is accepted, but only 1 or 2 is stored.
        if (TokenIsNumeric(v) == NumericKind::None) return RaiseParamTypeError(0, L"Integer", v);
        int64_t n = TokenToInt64(v);
        if (n != 1 && n != 2) return RaiseParamError(0, v);
        m_clickCount = static_cast<uint8_t>(n);
        return Status::Ok;
    }
    case kDefault: {
        // Reading gives the default item's name, or "" when there is none.
        if (invokeKind != InvokeSet) return result.SetText(m_default ? m_default->name : std::wstring());
        BRM_TRY(TextParam(params, paramCount, 0, buffers[0], text[0], have[0]));
        MenuItem* item = nullptr;
        // An empty name clears the default. A separator cannot be chosen.
        if (*text[0]) {
            size_t position;
            item = FindItem(text[0], &position);
            if (!item || item->name.empty())
                return RaiseMsg(ClassId::ValueError, Msg::NonexistentMenuItem, text[0]);
        }
        m_default = item;
        ApplyDefault();
        return Status::Ok;
    }
    case kHandle: {
        // Reading Handle makes the handle if there is none yet, so the menu is built in full.
        HMENU menu = EnsureHandle();
        if (!menu) return RaiseOSErrorCode(GetLastError());
        result.value.SetInteger(static_cast<int64_t>(reinterpret_cast<uintptr_t>(menu)));
        return Status::Ok;
    }
    case kSetColor: {
        // An omitted colour means the system colour, and an omitted second parameter applies the
        // colour to submenus too.
        COLORREF color = kDefaultMenuColor;
        if (!IsOmitted(params, paramCount, 0)) {
            ValueToken v = Deref(*params[0]);
            if (!ParseColor(v, buffers[0], color)) return RaiseParamError(0, v);
        }
        bool toSubmenus = IsOmitted(params, paramCount, 1) || TokenToBool(Deref(*params[1]));
        if (!SetBackground(color, toSubmenus)) return RaiseOSErrorCode(GetLastError());
        return Status::Ok;
    }
    case kSetIcon: {
        BRM_TRY(TextParam(params, paramCount, 0, buffers[0], text[0], have[0]));
        BRM_TRY(TextParam(params, paramCount, 1, buffers[1], text[1], have[1]));
        // Number 0 picks the first icon. The width defaults to the small-icon width, and a width
        // outside 1..256 falls back to it.
        int64_t number = 0, width = GetSystemMetrics(SM_CXSMICON);
        for (int i = 2; i < 4; ++i) {
            if (IsOmitted(params, paramCount, i)) continue;
            ValueToken v = Deref(*params[i]);
            if (TokenIsNumeric(v) == NumericKind::None) return RaiseParamTypeError(i, L"Integer", v);
            (i == 2 ? number : width) = TokenToInt64(v);
        }
        if (width <= 0 || width > 256) width = GetSystemMetrics(SM_CXSMICON);
        size_t position;
        MenuItem* item = FindItem(text[0], &position);
        if (!item) return RaiseMsg(ClassId::ValueError, Msg::NonexistentMenuItem, text[0]);
        HBITMAP bitmap = nullptr;
        // "" or "*" removes the picture: bitmap stays null.
        if (*text[1] && wcscmp(text[1], L"*") != 0) {
            bitmap = LoadItemBitmap(text[1], static_cast<int32_t>(number), static_cast<int>(width));
            if (!bitmap) return RaiseMsg(ClassId::Error, Msg::CantLoadIcon, text[1]);
        }
        GdiObject<HBITMAP> old(item->icon.Detach());  // deleted once the handle shows the new picture
        item->icon.Reset(bitmap);
        if (m_handle.Get()) {
            MENUITEMINFOW mii{};
            mii.cbSize = sizeof(mii);
            mii.fMask = MIIM_BITMAP;
            mii.hbmpItem = bitmap;
            SetMenuItemInfoW(m_handle.Get(), static_cast<UINT>(position), TRUE, &mii);
        }
        return Status::Ok;
    }
    case kShow: {
        // A menu bar cannot be shown as a popup.
        if (m_kind == Kind::Bar) return RaiseMsg(ClassId::Error, Msg::InvalidMenuType);
        ValueToken coords[2];
        bool given[2];
        for (int i = 0; i < 2; ++i) {
            given[i] = !IsOmitted(params, paramCount, i);
            if (!given[i]) continue;
            coords[i] = Deref(*params[i]);
            if (TokenIsNumeric(coords[i]) == NumericKind::None) return RaiseParamTypeError(i, L"Integer", coords[i]);
        }
        // The coordinates are checked even for an empty menu, which then shows nothing.
        if (m_items.empty()) return Status::Ok;
        if (!EnsureHandle()) return RaiseOSErrorCode(GetLastError());
        POINT at{};
        GetCursorPos(&at);
        if (given[0] || given[1]) {
            POINT origin{};
            // Two bits of the coordinate mode: 1 is relative to the foreground window, 0 to its
            // client area, anything else to the screen (origin 0,0). For example, with mode 1 and
            // the window at (100,50), Show(10,20) opens at (110,70). A coordinate left out keeps
            // the cursor's.
            int mode = (g_thread->settings.coordModes >> CoordMenu) & 3;
            HWND foreground = GetForegroundWindow();
            if (foreground && mode == 1) {
                RECT r;
                if (GetWindowRect(foreground, &r)) origin = {r.left, r.top};
            } else if (foreground && mode == 0) {
                ClientToScreen(foreground, &origin);
            }
            if (given[0]) at.x = origin.x + static_cast<LONG>(TokenToInt64(coords[0]));
            if (given[1]) at.y = origin.y + static_cast<LONG>(TokenToInt64(coords[1]));
        }
        TrackAt(at, ShownFrom::Script);
        return Status::Ok;
    }
    }
    return Status::NotHandled;
}

// Looks only in this menu, unlike FindById.
MenuItem* UserMenu::FindOwnId(uint32_t id, size_t* position) {
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->id == id) {
            *position = i;
            return m_items[i].get();
        }
    return nullptr;
}

// A standard item uses its fixed id, with no allocation. The count still rises, so that FreeId on
// removal and FindById both see the item.
MenuItem* UserMenu::InsertStandardItem(const Char* name, uint32_t id, size_t position) {
    auto item = std::make_unique<MenuItem>();
    item->owner = this;
    item->name = name;
    item->id = id;
    ++s_idUse[id];  // standard ids are shared by every menu that shows the item
    m_items.insert(m_items.begin() + static_cast<ptrdiff_t>(position), std::move(item));
    if (m_handle.Get()) InsertIntoHandle(*m_items[position], position);
    return m_items[position].get();
}

// Items already in this menu are skipped, so a second call adds nothing. Missing ones are appended
// at the end. "&Open" becomes the default only in the tray menu and only when no default is set.
void UserMenu::AddStandard() {
    const bool embedded = g_script.sourceKind == SourceKind::Resource;
    MenuItem* open = nullptr;
    size_t position;
    for (const StandardItem& s : kStandardItems) {
        if (embedded && !s.embedded) continue;
        // Without "&Open" an embedded script's menu would start with its separator.
        if (!g_script.allowMainWindow && (s.id == kTrayOpen || (embedded && s.id == kOpenSeparatorId))) continue;
        if (FindOwnId(s.id, &position)) continue;
        MenuItem* item = InsertStandardItem(s.name, s.id, m_items.size());
        if (s.id == kTrayOpen) open = item;
    }
    if (open && !m_default && this == TrayMenu()) {
        m_default = open;
        ApplyDefault();
    }
}

// Removing drops "&Open" and, in an embedded script, the separator that then leads the menu.
// Adding puts "&Open" back only in a menu that holds another standard item, one with an id above
// kTrayOpen up to kTrayExit.
void UserMenu::SetStandardOpen(bool present) {
    const bool embedded = g_script.sourceKind == SourceKind::Resource;
    size_t position;
    if (!present) {
        if (!FindOwnId(kTrayOpen, &position)) return;
        RemoveItemAt(position);
        if (embedded && !m_items.empty() && m_items[0]->id == kOpenSeparatorId) RemoveItemAt(0);
        return;
    }
    if (FindOwnId(kTrayOpen, &position)) return;
    bool standard = false;
    for (const auto& item : m_items) standard = standard || (item->id > kTrayOpen && item->id <= kTrayExit);
    if (!standard) return;
    // The separator goes in at 0 first, so "&Open", inserted at 0 after it, ends up above it.
    if (embedded && !FindOwnId(kOpenSeparatorId, &position)) InsertStandardItem(L"", kOpenSeparatorId, 0);
    MenuItem* open = InsertStandardItem(L"&Open", kTrayOpen, 0);
    if (!m_default && this == TrayMenu()) {
        m_default = open;
        ApplyDefault();
    }
}

// Updates every item of this menu with that id, both the stored state and the handle's.
void UserMenu::SetCheckedById(uint32_t id, bool checked) {
    for (size_t i = 0; i < m_items.size(); ++i) {
        MenuItem& item = *m_items[i];
        if (item.id != id) continue;
        item.state = static_cast<uint16_t>(checked ? item.state | MFS_CHECKED : item.state & ~MFS_CHECKED);
        if (!m_handle.Get()) continue;
        MENUITEMINFOW mii{};
        mii.cbSize = sizeof(mii);
        mii.fMask = MIIM_STATE;
        mii.fState = item.state | (m_default == &item ? MFS_DEFAULT : 0u);
        SetMenuItemInfoW(m_handle.Get(), static_cast<UINT>(i), TRUE, &mii);
    }
}

// An empty menu shows nothing. In the tray menu the Suspend and Pause checks are brought up to
// date first.
void UserMenu::TrackAt(POINT at, ShownFrom from) {
    if (m_items.empty()) return;
    HMENU menu = EnsureHandle();
    if (!menu || !g_mainWindow) return;
    const bool tray = this == TrayMenu();
    if (tray) {
        SetCheckedById(kTraySuspend, g_suspended);
        SetCheckedById(kTrayPause, g_thread->paused);
    }
    Ref<UserMenu> keep = Ref<UserMenu>::Borrow(this);  // a callback may release the last reference
    const PumpMode pump = from == ShownFrom::WindowProcedure ? PumpMode::Nested : PumpMode::Timed;
    // A popup menu closes only if its owner is the foreground window (TrackPopupMenuEx).
    HWND previous = GetForegroundWindow();
    // Foreign means there is no foreground window, or it belongs to another thread, so the main
    // window must come to the front for the menu to close properly.
    const bool foreign = !previous || GetWindowThreadProcessId(previous, nullptr) != GetCurrentThreadId();
    if (foreign) BringToFront(g_mainWindow);
    // A key-up before the first menu settles the keyboard state a change of foreground leaves behind, so
    // that the menu does not take its first key for one still held.
    static bool s_shownBefore = false;
    // Done once per process, before the first menu shown by any menu object.
    if (!s_shownBefore) {
        s_shownBefore = true;
        if (HWND fg = GetForegroundWindow()) PostMessageW(fg, WM_KEYUP, 0, 0);
        PumpMessages(-1, pump);
    }
    g_menuVisible = 1;
    // No TPM_RETURNCMD is given, so a chosen item arrives as a WM_COMMAND to the main window
    // rather than as a return value. g_menuVisible is set only while the menu is tracked.
    TrackPopupMenuEx(menu, TPM_LEFTBUTTON, at.x, at.y, g_mainWindow, nullptr);
    g_menuVisible = 0;
    // The user goes back to the window that was in front, unless another one was chosen meanwhile.
    if (foreign && previous && IsWindow(previous) && GetForegroundWindow() == g_mainWindow) BringToFront(previous);
    // A menu shown for a notification icon needs a message posted after it, or the next click on the
    // icon may not open it (TrackPopupMenuEx's documented quirk).
    if (tray) PostMessageW(g_mainWindow, WM_NULL, 0, 0);
    // A chosen item's thread runs before Show returns.
    PumpMessages(-1, pump);
}

// MenuFromHandle Handle: the menu object, or "" for a handle that is not one of this script's menus.
FResult BifMenuFromHandle(int64_t handle, ValueRet ret) {
    // A zero handle, or one that no live menu owns, gives "".
    UserMenu* menu = UserMenu::FromHandle(reinterpret_cast<HMENU>(static_cast<uintptr_t>(handle)));
    if (menu) {
        menu->AddRef();  // owned: by the result
        ret.result->value.SetObject(menu);
    } else {
        ret.result->value.SetString(L"", 0);
    }
    return FrOk;
}

// Standard items have no callback, so their ids give false.
bool HasMenuItemCallback(uint32_t id) {
    UserMenu* menu;
    size_t position;
    MenuItem* item = UserMenu::FindById(id, &menu, &position);
    return item && item->callback;
}

// The launch is deferred: the id travels in lParam of kMenuItemMessage, and LaunchMenuItem looks
// it up again when the message arrives. Returns false when there is nothing to run.
bool PostMenuItemCommand(uint32_t id) {
    if (!HasMenuItemCallback(id) || !g_mainWindow) return false;
    PostMessageW(g_mainWindow, kMenuItemMessage, 0, static_cast<LPARAM>(id));
    return true;
}

// Refused when the thread limit is reached, or when another thread runs and the item's priority is
// below it. For example, an item of priority 0 chosen while a thread of priority 5 runs returns
// false. The callback gets the name, the 1-based position and the menu.
bool LaunchMenuItem(uint32_t id) {
    UserMenu* menu;
    size_t position;
    MenuItem* item = UserMenu::FindById(id, &menu, &position);
    if (!item || !item->callback) return false;  // deleted since it was chosen
    if (g_threadCount >= MaxThreads() || (g_threadCount && item->priority < g_thread->priority)) return false;
    // The callback may delete its own item or menu: everything it is passed is held here.
    Ref<IObject> callback = item->callback;
    Ref<UserMenu> owner = Ref<UserMenu>::Borrow(menu);
    // The name is copied because the callback may rename or delete the item while it runs.
    std::wstring name = item->name;
    EventScope scope(EventThread::New, item->priority);
    ValueToken args[3];
    args[0].SetString(name.c_str(), static_cast<int32_t>(name.size()));
    args[1].SetInteger(static_cast<int64_t>(position) + 1);
    args[2].SetObject(owner.get());
    ValueToken* params[] = {&args[0], &args[1], &args[2]};
    (void)scope.Call(callback.get(), params, 3);  // an error ended the callback; the menu stays as it was
    return true;
}

}  // namespace brm
