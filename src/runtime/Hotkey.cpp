// The hotkey table, registration through RegisterHotKey, and the launch of WM_HOTKEY presses as pseudo-threads.
// Hotkeys and variants are never destroyed: turning one off only changes flags and its registration, so a
// running variant's record stays valid whatever its callback does to the table.
#include "runtime/Hotkey.h"
#include <cwchar>
#include <deque>
#include <new>
#include <vector>
#include "base/ScriptHost.h"
#include "base/SortedTable.h"
#include "exec/ErrorReport.h"
#include "exec/Raise.h"
#include "expr/Conversions.h"
#include "expr/Var.h"
#include "loader/Directives.h"
#include "loader/LoadError.h"
#include "loader/ScriptLine.h"
#include "loader/SourceFiles.h"
#include "objects/BuiltInVars.h"
#include "objects/Func.h"
#include "objects/Object.h"
#include "runtime/EventScope.h"
#include "runtime/Exit.h"
#include "runtime/KeyNames.h"
#include "runtime/KeyState.h"
#include "runtime/MessageLoop.h"
#include "runtime/PseudoThread.h"

namespace brm {

// Mirrors the number of presses waiting in s_held; it is set whenever that queue grows or is
// emptied.
int32_t g_heldHotkeys = 0;
// Counts the joystick hotkeys NewHotkey has made. While it is non-zero, RegisterAllHotkeys keeps
// the main timer running so that PollJoysticks runs.
int32_t g_joystickHotkeys = 0;

namespace {

// Ids 0 to 32761: the ids above are the alt-tab action codes.
constexpr size_t kMaxHotkeys = 32762;
// A buffered press replays only when the running callback ends soon after it.
constexpr uint32_t kBufferedPressWindowMs = 1000;
// HotkeyListText stops adding lines once the next one would take the text past this many
// characters.
constexpr size_t kMaxListChars = 65534;
// ParseHotkeyText only looks at this many leading characters of a hotkey name.
constexpr size_t kMaxCheckedChars = 255;

// A hotkey's id is its index here, because NewHotkey takes the id from the size before it pushes.
// This lets LaunchHotkey find the hotkey from WM_HOTKEY's wParam.
std::vector<Hotkey*> s_hotkeys;  // by id; the records live for the whole run
// A singly linked list with the newest criterion first, since AddCriterion prepends.
HotkeyCriterion* s_criteria = nullptr;
// The criterion DefineHotkeyLabel gives the variants it makes; null means a global variant.
HotkeyCriterion* s_loadCriterion = nullptr;

// A_ThisHotkey, A_PriorHotkey and their ticks.
struct HotkeyMoments {
    std::wstring thisName, priorName;
    uint32_t thisTick = 0, priorTick = 0;
};
// CriterionAllows saves and restores these values around each #HotIf test. LaunchHotkey shifts
// them forward on each launch.
HotkeyMoments s_moments;

// Together these three limit the launch rate in RunHotkey: the start tick of the current window,
// the launches counted in it, and whether the warning box is up.
uint32_t s_rateStart = 0;
uint32_t s_rateCount = 0;
bool s_rateWarningShowing = false;

// Presses another message loop handed to the main window while the thread could not be interrupted.
std::deque<std::pair<WPARAM, LPARAM>> s_held;

inline bool IsBlank(Char c) { return c == L' ' || c == L'\t'; }
// Letters, digits, underscore and every character above 127 form key-name runs. "F12" is one run,
// while "^" stands alone.
bool IsKeyNameChar(Char c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' || c > 127;
}
bool SameFold(const std::wstring& a, const std::wstring& b) {
    return CompareFoldAZ(a.data(), a.size(), b.data(), b.size()) == 0;
}

bool IsModifierVK(uint32_t vk) {
    switch (vk) {
        case VK_SHIFT: case VK_LSHIFT: case VK_RSHIFT: case VK_CONTROL: case VK_LCONTROL: case VK_RCONTROL:
        case VK_MENU: case VK_LMENU: case VK_RMENU: case VK_LWIN: case VK_RWIN: return true;
    }
    return false;
}
// The five mouse buttons plus the wheel range, which the mouse hook must see.
bool IsMouseVK(uint32_t vk) {
    return vk == VK_LBUTTON || vk == VK_RBUTTON || vk == VK_MBUTTON || vk == VK_XBUTTON1 || vk == VK_XBUTTON2 ||
           (vk >= kVkWheelLeft && vk <= kVkWheelUp);
}
bool IsWheelVK(uint32_t vk) { return vk >= kVkWheelLeft && vk <= kVkWheelUp; }

// "Joy" and 1-32, optionally after a joystick number 1-16.
bool ParseJoystickButton(const std::wstring& name, int& joystick, int& button) {
    // Example: "2Joy5" reads number 2 with i = 1, finds "Joy", then reads button 5, giving
    // joystick 1 (zero-based) and button 5. "Joy32" has no number, so it gives joystick 0.
    size_t i = 0;
    int number = 0;
    while (i < name.size() && iswdigit(name[i]) && number < 100) number = number * 10 + (name[i++] - L'0');
    if (i && (number < 1 || number > 16)) return false;
    // At least one character must follow "Joy", because the size test asks for i + 4.
    if (name.size() < i + 4 || _wcsnicmp(name.c_str() + i, L"Joy", 3)) return false;
    int b = 0;
    size_t j = i + 3;
    for (; j < name.size() && iswdigit(name[j]) && b < 100; ++j) b = b * 10 + (name[j] - L'0');
    // The digits must end the name, and the button must lie in 1 to 32.
    if (j != name.size() || b < 1 || b > 32) return false;
    joystick = i ? number - 1 : 0;
    button = b;
    return true;
}

// A run of name characters or one other character, then blanks and (for the key) a final "Up".
bool SplitPart(const std::wstring& part, bool allowUp, std::wstring& name, bool& up) {
    // The caller initialises up, because this only ever sets it to true.
    if (part.empty()) return false;
    size_t i = 0;
    // A name-character run, or a single other character: "Numpad0 Up" gives "Numpad0", while "aUp"
    // is a single run with no "Up" split off.
    if (IsKeyNameChar(part[0])) {
        while (i < part.size() && IsKeyNameChar(part[i])) ++i;
    } else {
        i = 1;
    }
    name = part.substr(0, i);
    size_t j = i;
    while (j < part.size() && IsBlank(part[j])) ++j;
    if (j == part.size()) return true;
    // "Up" counts only after at least one blank (j > i) and only as the whole remainder, so "a Up"
    // gives name "a" with up set.
    if (allowUp && j > i && part.size() - j == 2 && !_wcsicmp(part.c_str() + j, L"Up")) {
        up = true;
        return true;
    }
    return false;
}

enum class Lookup { Key, Unknown, NotInLayout };
// A name resolves as a key if either its VK under the thread's current layout or its scan code is
// non-zero. Failing that, it can resolve as a joystick button; joystick stays -1 otherwise.
Lookup LookUpKey(const std::wstring& name, bool loading, uint32_t& vk, uint32_t& sc, int& joystick, int& button) {
    HKL layout = GetKeyboardLayout(0);
    vk = KeyNameToVK(name.c_str(), layout);
    sc = KeyNameToSC(name.c_str());
    joystick = -1;
    if (vk || sc) return Lookup::Key;
    if (ParseJoystickButton(name, joystick, button)) return Lookup::Key;
    // Only a single unknown character seen while loading is reported as NotInLayout; anything else
    // unresolved is Unknown.
    return name.size() == 1 && loading ? Lookup::NotInLayout : Lookup::Unknown;
}

// A run-time error of Hotkey, with the hotkey's name as the extra text.
FResult RaiseFr(ClassId cls, Msg id, const Char* name) {
    // RaiseMsg returns Ok when the script chose to continue past the error, which becomes
    // FrContinued; any other status fails the call.
    return RaiseMsg(cls, id, name) == Status::Ok ? FrContinued : FrFail;
}

// Either output may be null, and a null output is skipped.
HotkeyText Fail(Msg id, Msg* error, std::wstring* errorText, const std::wstring& text) {
    if (error) *error = id;
    if (errorText) *errorText = text;
    return HotkeyText::Failure;
}

}  // namespace

HotkeyText ParseHotkeyText(const Char* text, size_t length, HotkeyKey& key, Msg* error, std::wstring* errorText,
                           bool loading) {
    // The key is reset first, so flags from an earlier parse never leak into this one.
    key = HotkeyKey();
    const std::wstring whole(text, length < kMaxCheckedChars ? length : kMaxCheckedChars);
    std::wstring keyPart, prefixName, keyName;
    bool up = false;
    // A " & " turns the name into a prefix and a key. The prefix loses trailing blanks and a
    // leading "~", and a "~" on the key sets passKey.
    size_t amp = whole.find(L" & ");
    if (amp != std::wstring::npos) {
        std::wstring prefix = whole.substr(0, amp);
        while (!prefix.empty() && IsBlank(prefix.back())) prefix.pop_back();
        if (!prefix.empty() && prefix[0] == L'~' && prefix.size() > 1) prefix.erase(0, 1);
        keyPart = whole.substr(amp + 3);
        size_t s = 0;
        while (s < keyPart.size() && IsBlank(keyPart[s])) ++s;
        keyPart.erase(0, s);
        if (!keyPart.empty() && keyPart[0] == L'~' && keyPart.size() > 1) {
            keyPart.erase(0, 1);
            key.passKey = true;
        }
        bool prefixUp = false;
        // A prefix may not take "Up"; a prefix that does not split is NotHotkey, not an error.
        if (!SplitPart(prefix, false, prefixName, prefixUp)) return HotkeyText::NotHotkey;
        key.hasPrefix = true;
    } else {
        size_t i = 0;
        bool left = false, right = false;
        // The scan stops with one character left, so a name like "^+" keeps "+" as the key and
        // reads "^" as Ctrl. A blank or the first non-symbol also ends it.
        while (whole.size() - i > 1 && !IsBlank(whole[i])) {
            Char c = whole[i];
            uint32_t mod = 0;
            uint8_t lbit = 0, rbit = 0;
            switch (c) {
                case L'<': left = true; break;
                case L'>': right = true; break;
                case L'*': key.wildcard = true; break;
                case L'~': key.passKey = true; break;
                case L'$': key.dollar = true; break;
                case L'^': mod = MOD_CONTROL, lbit = 1, rbit = 2; break;
                case L'!': mod = MOD_ALT, lbit = 4, rbit = 8; break;
                case L'+': mod = MOD_SHIFT, lbit = 16, rbit = 32; break;
                case L'#': mod = MOD_WIN, lbit = 64, rbit = 128; break;
                default: goto symbolsDone;
            }
            // "<" or ">" applies to the next modifier symbol only: "<^a" sets lrModifiers bit 1
            // and no neutral Ctrl, while "^a" sets MOD_CONTROL.
            if (mod) {
                if (!left && !right) key.modifiers |= mod;
                if (left) key.lrModifiers |= lbit;
                if (right) key.lrModifiers |= rbit;
                left = right = false;
            }
            ++i;
        }
    symbolsDone:
        keyPart = whole.substr(i);
    }
    // The key part must split cleanly, with an optional "Up", or the text is not a hotkey.
    if (!SplitPart(keyPart, true, keyName, up)) return HotkeyText::NotHotkey;
    key.keyUp = up;

    int joystick, button;
    if (key.hasPrefix) {
        // The prefix is looked up with loading false, so an unknown single character there is
        // InvalidKeyName rather than NotInLayout.
        Lookup found = LookUpKey(prefixName, false, key.prefixVk, key.prefixSc, joystick, button);
        if (found != Lookup::Key) return Fail(Msg::InvalidKeyName, error, errorText, whole);
        // Joystick buttons and wheel directions cannot serve as a prefix.
        if (joystick >= 0 || IsWheelVK(key.prefixVk)) return Fail(Msg::UnsupportedPrefixKey, error, errorText, whole);
        key.prefixText = prefixName;
    }
    Lookup found = LookUpKey(keyName, loading, key.vk, key.sc, key.joystick, key.joyButton);
    if (found == Lookup::NotInLayout) return HotkeyText::NotInLayout;
    if (found == Lookup::Unknown) return Fail(Msg::InvalidKeyName, error, errorText, whole);
    key.keyText = keyName;
    // givenAsVK records a key written as a "VK" name; such keys skip the character-modifier step
    // below and the named-key rule in NeedsKeyboardHook.
    key.givenAsVK = key.vk && !_wcsnicmp(keyName.c_str(), L"VK", 2);
    // Joystick buttons accept no modifiers and no prefix, and take no further processing.
    if (key.joystick >= 0) {
        if (key.modifiers || key.lrModifiers || key.hasPrefix) return Fail(Msg::InvalidHotkey, error, errorText, whole);
        return HotkeyText::Hotkey;
    }
    key.mouse = IsMouseVK(key.vk);
    if (keyName.size() == 1 && key.vk && !key.givenAsVK) {
        // The modifiers the layout needs to produce the character are part of the hotkey.
        SHORT scan = VkKeyScanExW(keyName[0], GetKeyboardLayout(0));
        if (scan != -1) {
            int shifts = (scan >> 8) & 7;
            if ((shifts & 6) == 6) key.lrModifiers |= 8;  // AltGr: the right Alt
            else if (shifts & 2) key.modifiers |= MOD_CONTROL;
            else if (shifts & 4) key.modifiers |= MOD_ALT;
            if ((shifts & 1) && !(keyName[0] >= L'A' && keyName[0] <= L'Z')) key.modifiers |= MOD_SHIFT;
        }
    }
    // A modifier key loses its own modifier: "<^LCtrl" sets lrModifiers 1 and then clears it, and
    // "+Shift" ends with no MOD_SHIFT. OwnModifier adds it back for registration.
    switch (key.vk) {
        case VK_SHIFT: key.modifiers &= ~MOD_SHIFT; break;
        case VK_CONTROL: key.modifiers &= ~MOD_CONTROL; break;
        case VK_MENU: key.modifiers &= ~MOD_ALT; break;
        case VK_LSHIFT: key.lrModifiers &= ~16; break;
        case VK_RSHIFT: key.lrModifiers &= ~32; break;
        case VK_LCONTROL: key.lrModifiers &= ~1; break;
        case VK_RCONTROL: key.lrModifiers &= ~2; break;
        case VK_LMENU: key.lrModifiers &= ~4; break;
        case VK_RMENU: key.lrModifiers &= ~8; break;
        case VK_LWIN: key.lrModifiers &= ~64; break;
        case VK_RWIN: key.lrModifiers &= ~128; break;
    }
    return HotkeyText::Hotkey;
}

// 0 means the word names no alt-tab action. The whole word must match, compared through
// CompareFoldAZ.
uint16_t AltTabAction(const Char* word, size_t length) {
    static const struct { const Char* name; uint16_t action; } kActions[] = {
        {L"AltTab", kHotkeyAltTab}, {L"ShiftAltTab", kHotkeyShiftAltTab}, {L"AltTabMenu", kHotkeyAltTabMenu},
        {L"AltTabAndMenu", kHotkeyAltTabAndMenu}, {L"AltTabMenuDismiss", kHotkeyAltTabMenuDismiss},
    };
    for (const auto& a : kActions)
        if (CompareFoldAZ(word, length, a.name, wcslen(a.name)) == 0) return a.action;
    return 0;
}

namespace {

// Hotkeys are matched by their text under CompareFoldAZ, not by VK or scan code. passKey and
// dollar are not compared, so "~a" finds the hotkey made for "a".
bool SameKey(const HotkeyKey& a, const HotkeyKey& b) {
    return a.modifiers == b.modifiers && a.lrModifiers == b.lrModifiers && a.wildcard == b.wildcard &&
           a.keyUp == b.keyUp && a.hasPrefix == b.hasPrefix && SameFold(a.keyText, b.keyText) &&
           (!a.hasPrefix || SameFold(a.prefixText, b.prefixText));
}

Hotkey* FindHotkey(const HotkeyKey& key) {
    for (Hotkey* h : s_hotkeys)
        if (SameKey(h->key, key)) return h;
    return nullptr;
}

// Each hotkey has at most one variant per criterion, and a null criterion is the global variant.
HotkeyVariant* FindVariant(Hotkey& h, HotkeyCriterion* criterion) {
    for (HotkeyVariant* v = h.firstVariant; v; v = v->next)
        if (v->criterion == criterion) return v;
    return nullptr;
}

// Null when out of memory or the table is full (the caller tells which).
Hotkey* NewHotkey(const Char* name, size_t length, const HotkeyKey& key, uint16_t action) {
    // Callers test the size first (DefineHotkeyLabel, BifHotkey), so a null return after that test
    // means out of memory.
    if (s_hotkeys.size() >= kMaxHotkeys) return nullptr;
    Hotkey* h = new (std::nothrow) Hotkey();
    if (!h) return nullptr;
    h->name.assign(name, length);
    h->key = key;
    h->action = action;
    h->id = static_cast<uint16_t>(s_hotkeys.size());
    // The defining line is the running line at run time, and the load position while the script is
    // being loaded.
    h->fileIndex = g_script.running && g_script.currentLine ? g_script.currentLine->fileIndex : g_script.loadFileIndex;
    h->lineNumber = g_script.running && g_script.currentLine ? g_script.currentLine->lineNumber : g_script.loadLineNumber;
    s_hotkeys.push_back(h);
    if (key.joystick >= 0) ++g_joystickHotkeys;
    return h;
}

// The variant holds a counted reference to the callback. Example: maxThreads 0 is raised to 1 and
// 300 is cut to 255.
HotkeyVariant* NewVariant(Hotkey& h, IObject* callback, HotkeyCriterion* criterion, const VariantDefaults& d) {
    HotkeyVariant* v = new (std::nothrow) HotkeyVariant();
    if (!v) return nullptr;
    if (callback) callback->AddRef();
    v->callback = callback;
    v->criterion = criterion;
    v->maxThreads = static_cast<uint8_t>(d.maxThreads < 1 ? 1 : d.maxThreads > 255 ? 255 : d.maxThreads);
    v->buffer = d.buffer;
    v->suspendExempt = d.suspendExempt;
    // Numbers start at 1 and rise in list order; LaunchHotkey picks a variant by this number when
    // WM_HOTKEY carries one in its high word.
    v->number = h.lastVariant ? static_cast<uint16_t>(h.lastVariant->number + 1) : 1;
    (h.lastVariant ? h.lastVariant->next : h.firstVariant) = v;
    h.lastVariant = v;
    return v;
}

// Alt-tab hotkeys written with modifiers must say which one, and have exactly one, since it acts as the prefix.
Msg CheckAltTab(const HotkeyKey& key, uint16_t action) {
    if (action != kHotkeyAltTab && action != kHotkeyShiftAltTab) return Msg::Count;
    if (!key.modifiers && !key.lrModifiers) return Msg::Count;
    if (key.modifiers) return Msg::AltTabNeedsSide;
    int bits = 0;
    for (uint8_t m = key.lrModifiers; m; m &= m - 1) ++bits;
    return bits == 1 && !key.hasPrefix ? Msg::Count : Msg::AltTabOneModifier;
}

bool VariantMayFireNow(const HotkeyVariant& v) { return v.enabled && (!g_suspended || v.suspendExempt); }

// An action hotkey follows its own flag. For the others, "enabled" and "exempt" are gathered
// separately across the variants.
bool IsActive(const Hotkey& h) {
    if (h.action) return h.enabled && !g_suspended;
    bool exempt = false, enabled = false;
    for (const HotkeyVariant* v = h.firstVariant; v; v = v->next) {
        exempt = exempt || v->suspendExempt;
        enabled = enabled || v->enabled;
    }
    return enabled && (!g_suspended || exempt);
}

// Joystick buttons are polled and never hooked. A key needs the hook when it uses a feature
// registration cannot express ($, side-specific modifiers, key-up, a prefix, a wildcard, an
// alt-tab action, pass-through), is a modifier or toggle key, or is known only by its scan code.
bool NeedsKeyboardHook(const Hotkey& h) {
    const HotkeyKey& k = h.key;
    if (k.joystick >= 0) return false;
    if (k.dollar || k.lrModifiers || k.keyUp || k.hasPrefix || k.wildcard || h.action || k.passKey) return true;
    const uint32_t vk = k.vk;
    if (IsModifierVK(vk) || vk == VK_CAPITAL || vk == VK_APPS || vk == VK_NUMLOCK || vk == VK_SCROLL) return true;
    if (!vk && k.sc) return true;
    // A key named rather than given as a VK code goes through the hook when it is one of these
    // virtual keys, which numeric keypad keys also produce.
    if (!k.givenAsVK) {
        switch (vk) {
            case VK_RETURN: case VK_PRIOR: case VK_NEXT: case VK_END: case VK_HOME: case VK_LEFT: case VK_UP:
            case VK_RIGHT: case VK_DOWN: case VK_INSERT: case VK_DELETE: return true;
        }
    }
    // A key that serves as another hotkey's prefix needs the hook as well.
    for (const Hotkey* other : s_hotkeys)
        if (other->key.hasPrefix && ((vk && other->key.prefixVk == vk) || (k.sc && other->key.prefixSc == k.sc)))
            return true;
    // Only a global variant can fire through a registration: a criterion is tested when the press arrives,
    // and a registration would take the key from every other window.
    for (const HotkeyVariant* v = h.firstVariant; v; v = v->next)
        if (!v->criterion && VariantMayFireNow(*v)) return false;
    return true;
}

// Mouse hotkeys always use the mouse hook, and also the keyboard hook when that is needed or the
// key was marked. Only a keyboard key needing no hook is registered.
HotkeyDelivery Delivery(const Hotkey& h, bool markedForHook) {
    if (h.key.joystick >= 0) return HotkeyDelivery::Joystick;
    bool keyboard = markedForHook || NeedsKeyboardHook(h);
    if (h.key.mouse) return keyboard ? HotkeyDelivery::BothHooks : HotkeyDelivery::MouseHook;
    return keyboard ? HotkeyDelivery::KeyboardHook : HotkeyDelivery::Registered;
}

// The flag is cleared even without a main window to unregister from.
void Unregister(Hotkey& h) {
    if (h.registered && g_mainWindow) UnregisterHotKey(g_mainWindow, h.id);
    h.registered = false;
}

// Added to the modifiers RegisterHotKey gets, so a hotkey on Shift registers as MOD_SHIFT with
// VK_SHIFT even though ParseHotkeyText cleared MOD_SHIFT from its key.
uint32_t OwnModifier(uint32_t vk) {
    switch (vk) {
        case VK_SHIFT: return MOD_SHIFT;
        case VK_CONTROL: return MOD_CONTROL;
        case VK_MENU: return MOD_ALT;
        case VK_LWIN: case VK_RWIN: return MOD_WIN;
    }
    return 0;
}

// Said once per hotkey: where errors go, as the other warnings are (a message box would stop a script run
// with its errors sent to the console).
void WarnHookNeeded(const Hotkey& h) {
    const Char* message = MessageText(Msg::HotkeysNeedHook);
    if (g_script.errorStdOut) {
        std::wstring text(message);
        // Carriage returns are stripped so that each line of the message goes out as a single
        // console line.
        for (size_t at; (at = text.find(L'\r')) != std::wstring::npos;) text.erase(at, 1);
        WriteErrorLines(L"**", g_script.errorStdOutCodePage, SourceFileName(h.fileIndex), h.lineNumber, L"Warning: ",
                        text.c_str(), h.name.c_str());
        return;
    }
    MessageBoxW(nullptr, message, g_script.scriptName.c_str(), MB_ICONWARNING | MB_SETFOREGROUND);
}

}  // namespace

// An exact, case-sensitive match over the whole text.
HotkeyCriterion* FindCriterion(const Char* text, size_t length) {
    for (HotkeyCriterion* c = s_criteria; c; c = c->next)
        if (wcslen(c->text) == length && !wcsncmp(c->text, text, length)) return c;
    return nullptr;
}

// If either allocation fails, both are released (delete and free accept null), and nothing is
// added. No duplicate test is made here.
HotkeyCriterion* AddCriterion(const Char* text, size_t length, IObject* callback) {
    auto* c = new (std::nothrow) HotkeyCriterion();
    Char* copy = static_cast<Char*>(malloc((length + 1) * sizeof(Char)));
    if (!c || !copy) {
        delete c;
        free(copy);
        return nullptr;
    }
    wmemcpy(copy, text, length);
    copy[length] = 0;
    c->text = copy;
    c->callback = callback;  // a script function: it lives for the whole run
    c->next = s_criteria;
    s_criteria = c;
    return c;
}

void SetLoadCriterion(HotkeyCriterion* criterion) { s_loadCriterion = criterion; }
HotkeyCriterion* LoadCriterion() { return s_loadCriterion; }

Status DefineHotkeyLabel(const Char* text, size_t length, IObject* callback, uint16_t action,
                         const VariantDefaults& defaults, Hotkey** created) {
    HotkeyKey key;
    Msg error = Msg::InvalidHotkey;
    std::wstring errorText;
    // Parsing runs in load mode. Any result other than Hotkey, NotInLayout included, becomes a
    // load error; InvalidHotkey is used when the parser set no message.
    if (ParseHotkeyText(text, length, key, &error, &errorText, true) != HotkeyText::Hotkey)
        return ReportLoadErrorMsg(error, std::wstring(text, length).c_str());
    Msg altTab = CheckAltTab(key, action);
    if (altTab != Msg::Count) return ReportLoadErrorMsg(altTab, std::wstring(text, length).c_str());
    Hotkey* h = FindHotkey(key);
    if (!h) {
        if (s_hotkeys.size() >= kMaxHotkeys) return ReportLoadErrorMsg(Msg::MaxHotkeys);
        h = NewHotkey(text, length, key, action);
        if (!h) return ReportLoadErrorMsg(Msg::OutOfMemory);
    } else if (action) {
        h->action = action;
    }
    if (!action) {
        // A second definition under the same criterion is a duplicate; the same key under another
        // #HotIf adds a variant.
        if (FindVariant(*h, s_loadCriterion)) return ReportLoadErrorMsg(Msg::DuplicateHotkey, h->name.c_str());
        if (!NewVariant(*h, callback, s_loadCriterion, defaults)) return ReportLoadErrorMsg(Msg::OutOfMemory);
    }
    if (created) *created = h;
    return Status::Ok;
}

// Each matching variant takes its reference to `to` before releasing `from`, so `from` may be
// freed on the last match.
void ReplaceHotkeyCallback(IObject* from, IObject* to) {
    for (Hotkey* h : s_hotkeys)
        for (HotkeyVariant* v = h->firstVariant; v; v = v->next)
            if (v->callback == from) {
                to->AddRef();
                v->callback = to;
                from->Release();
            }
}

bool HaveHotkeys() { return !s_hotkeys.empty(); }

void RegisterAllHotkeys() {
    const Hotkey* unreported = nullptr;
    // Indexed by id, which equals the position in s_hotkeys.
    std::vector<bool> marked(s_hotkeys.size(), false);
    // A key-up or wildcard hotkey takes its key from the registration of the others on the same key.
    for (const Hotkey* h : s_hotkeys) {
        // Only an active key-up or wildcard hotkey with a known VK marks the others.
        if (!IsActive(*h) || !(h->key.keyUp || h->key.wildcard) || !h->key.vk) continue;
        // A key-up hotkey marks every other hotkey on its VK. A wildcard marks only those holding
        // all its neutral modifiers: "*^a" marks "^!a" (Ctrl|Alt & Ctrl == Ctrl) but not "!a".
        for (const Hotkey* other : s_hotkeys)
            if (other != h && other->key.vk == h->key.vk &&
                (!h->key.wildcard || (other->key.modifiers & h->key.modifiers) == h->key.modifiers))
                marked[other->id] = true;
    }
    for (Hotkey* h : s_hotkeys) {
        // An inactive hotkey gives up its registration, and its buffered presses are dropped.
        if (!IsActive(*h)) {
            Unregister(*h);
            for (HotkeyVariant* v = h->firstVariant; v; v = v->next) v->pressPending = false;
            continue;
        }
        h->delivery = Delivery(*h, marked[h->id]);
        if (h->delivery == HotkeyDelivery::Registered) {
            // A hotkey is registered once, and the registration is kept while its delivery stays
            // Registered; the hotkey's id doubles as the registration id.
            if (!h->registered && g_mainWindow) {
                h->registered = RegisterHotKey(g_mainWindow, h->id, h->key.modifiers | OwnModifier(h->key.vk), h->key.vk) != 0;
                h->registerFailed = !h->registered;
            }
        } else {
            Unregister(*h);
            h->registerFailed = false;
            // Each hotkey is reported at most once over the run, and only the first newly reported
            // hotkey is named, so each pass shows at most one warning.
            if (h->delivery != HotkeyDelivery::Joystick && !h->hookReported) {
                h->hookReported = true;
                if (!unreported) unreported = h;
            }
        }
    }
    if (g_joystickHotkeys) EnsureMainTimer();
    if (unreported) WarnHookNeeded(*unreported);
}

// The callback is cleared and the variant disabled before the release, since a release may run
// script code that presses or inspects hotkeys; RunHotkey then finds no callback.
void ReleaseHotkeys() {
    for (Hotkey* h : s_hotkeys) {
        Unregister(*h);
        for (HotkeyVariant* v = h->firstVariant; v; v = v->next)
            if (IObject* callback = v->callback) {
                v->callback = nullptr;
                v->enabled = false;
                callback->Release();
            }
    }
}

void ClearPendingPresses() {
    for (Hotkey* h : s_hotkeys)
        for (HotkeyVariant* v = h->firstVariant; v; v = v->next) v->pressPending = false;
}

namespace {

// A #HotIf expression runs in its own critical thread; for its duration A_ThisHotkey is the hotkey tested.
bool CriterionAllows(HotkeyCriterion& c, const Hotkey& h, HWND& found) {
    const HotkeyMoments saved = s_moments;
    s_moments.priorName = s_moments.thisName;
    s_moments.priorTick = s_moments.thisTick;
    s_moments.thisName = h.name;
    s_moments.thisTick = GetTickCount();
    bool allows = false;
    {
        // NativeCaller tests only the thread limit. If there is no room, the expression is not run
        // and the variant does not fire.
        EventScope scope(EventThread::NativeCaller);
        if (scope.Started()) {
            PseudoThread& t = *g_thread;
            t.settings.critical = true;
            t.settings.checkInterval = 16;
            t.interruptible = false;
            t.uninterruptibleTime = -1;
            // Recording the criterion on the thread lets a Hotkey call made inside the expression
            // act on this criterion's variants.
            t.hotkeyCriterion = &c;
            ValueToken name;
            name.SetString(h.name.c_str(), static_cast<int32_t>(h.name.size()));
            ValueToken* params[1] = {&name};
            Char scratch[kScratchChars];
            CallResult result(scratch);
            // A failed call counts as false.
            if (scope.Call(c.callback, result, params, 1) == Status::Ok) allows = TokenToBool(result.value);
            // The window the expression last found is handed back for the hotkey's own thread
            // (LaunchHotkey sets it there).
            found = static_cast<HWND>(t.lastFoundWindow);
        }
    }
    s_moments = saved;
    return allows;
}

// Variants are tried in list order: the first whose criterion allows wins, and the first global
// variant is the fallback when none does.
HotkeyVariant* FindFiringVariant(Hotkey& h, HWND& found) {
    found = nullptr;
    // A disabled action hotkey fires nothing.
    if (h.action && !h.enabled) return nullptr;
    HotkeyVariant* global = nullptr;
    for (HotkeyVariant* v = h.firstVariant; v; v = v->next) {
        if (!VariantMayFireNow(*v) || v->inputLevel > 100) continue;
        if (v->criterion) {
            if (CriterionAllows(*v->criterion, h, found)) return v;
        } else if (!global) {
            global = v;
        }
    }
    // Tests that refused may have left a window in found, so it is cleared before the global
    // variant is returned.
    found = nullptr;
    return global;
}

// The body of a hotkey's pseudo-thread.
void RunHotkey(Hotkey& h, HotkeyVariant& v, EventScope& scope) {
    // Presses that arrive while the rate warning is up are dropped.
    if (s_rateWarningShowing) return;
    const uint32_t now = GetTickCount();
    if (!s_rateStart) s_rateStart = now;
    ++s_rateCount;
    // The unsigned subtraction keeps elapsed right across a tick wrap; a start of 0 means no
    // window has begun.
    const uint32_t elapsed = now - s_rateStart;
    // With limits of 70 per 2000 ms, a 71st launch within 2000 ms of the window's start shows the
    // warning instead of running the callback.
    if (s_rateCount > static_cast<uint32_t>(g_hotkeyLimits.maxPerInterval) &&
        elapsed < static_cast<uint32_t>(g_hotkeyLimits.interval)) {
        ClearPendingPresses();
        s_rateWarningShowing = true;
        g_allowInterruption = false;
        Char text[512];
        FormatMessageText(text, 512, MessageText(Msg::HotkeyRateWarning), s_rateCount, elapsed);
        // Answering No requests an exit with reason Close. If an OnExit callback cancels it, the
        // warning is still cleared below and counting restarts.
        if (MessageBoxW(nullptr, text, g_script.scriptName.c_str(), MB_YESNO | MB_SETFOREGROUND) == IDNO)
            ExitWithReason(ExitReason::Close, 0);
        g_allowInterruption = true;
        s_rateWarningShowing = false;
        s_rateCount = 0;
        s_rateStart = now;
        return;
    }
    // Once the interval has passed, a new window starts at this launch.
    if (elapsed > static_cast<uint32_t>(g_hotkeyLimits.interval)) {
        s_rateCount = 0;
        s_rateStart = now;
    }
    // A variant whose callback ReleaseHotkeys took does nothing.
    if (!v.callback) return;
    ValueToken name;
    name.SetString(h.name.c_str(), static_cast<int32_t>(h.name.size()));
    ValueToken* params[1] = {&name};
    // running is what LaunchHotkey compares with maxThreads.
    ++v.running;
    Status st = scope.Call(v.callback, params, 1);
    --v.running;
    // A failed call drops any buffered press.
    if (st != Status::Ok) {
        v.pressPending = false;
    } else if (v.pressPending) {
        v.pressPending = false;
        // A buffered press is reposted with only the id, so the variant is chosen afresh, and only
        // when it was blocked within 1000 ms of now. For example, a press blocked at tick 5000
        // with the callback ending at 5800 is replayed.
        if (GetTickCount() - v.lastAttempt <= kBufferedPressWindowMs && g_mainWindow)
            PostMessageW(g_mainWindow, WM_HOTKEY, h.id, 0);
    }
}

// Interruption requires it to be allowed and no menu shown, and either no thread running or the
// current one interruptible.
bool MayInterrupt() {
    return g_allowInterruption && !g_menuVisible && (!g_threadCount || IsInterruptible());
}

}  // namespace

bool LaunchHotkey(const MSG& msg) {
    // The low 15 bits carry the id, which is enough for kMaxHotkeys. Anything beyond the table is
    // not one of these hotkeys.
    const size_t index = msg.wParam & 0x7FFF;
    if (index >= s_hotkeys.size()) return false;
    Hotkey& h = *s_hotkeys[index];
    HWND found = nullptr;
    HotkeyVariant* v = nullptr;
    // A non-zero high word names a variant by number; otherwise the criteria choose one.
    if (const unsigned n = HIWORD(msg.wParam)) {
        for (v = h.firstVariant; v && v->number != n; v = v->next) {}
    } else {
        v = FindFiringVariant(h, found);
    }
    if (!v) return false;
    // At its thread limit, the press is buffered only when the variant allows it, and its time is
    // recorded for RunHotkey's replay window.
    if (v->running >= v->maxThreads) {
        if (v->buffer) v->pressPending = true;
        v->lastAttempt = GetTickCount();
        return false;
    }
    // A press refused for the thread limit or for lower priority is dropped, not buffered.
    if (g_threadCount >= MaxThreads() || v->priority < g_thread->priority) return false;
    s_moments.priorName = std::move(s_moments.thisName);
    s_moments.priorTick = s_moments.thisTick;
    s_moments.thisName = h.name;
    s_moments.thisTick = GetTickCount();
    // The scope ends the new thread when this function returns, after RunHotkey.
    EventScope scope(EventThread::New, v->priority);
    g_lastCheckTick = GetTickCount();
    PseudoThread& t = *g_thread;
    t.lastFoundWindow = found;
    t.settings.sendLevel = v->inputLevel;
    t.hotkeyCriterion = v->criterion;
    RunHotkey(h, *v, scope);
    return true;
}

// Another message loop (a message box's, a menu's) took the press from the queue and handed it to the main
// window. Posted again without a window, as a thread message, the press would be lost: such a loop
// discards what has no window. It is held here instead and posted to the main window once the running
// thread may be interrupted, when the loop takes it as any other press.
void HotkeyReachedWindow(WPARAM wParam, LPARAM lParam) {
    if (MayInterrupt() && g_mainWindow) {
        PostMessageW(g_mainWindow, WM_HOTKEY, wParam, lParam);
        // The press is posted for the main window, and messages are then pumped here.
        PumpMessages(-1, PumpMode::Nested);
        return;
    }
    // Held presses keep their arrival order; RepostHeldHotkeys posts them from the front.
    s_held.emplace_back(wParam, lParam);
    g_heldHotkeys = static_cast<int32_t>(s_held.size());
}

void RepostHeldHotkeys() {
    if (!g_mainWindow || !MayInterrupt()) return;
    while (!s_held.empty()) {
        PostMessageW(g_mainWindow, WM_HOTKEY, s_held.front().first, s_held.front().second);
        s_held.pop_front();
    }
    g_heldHotkeys = 0;
}

namespace {
// Joysticks 0 to 15, matching ParseJoystickButton's numbers 1 to 16.
constexpr UINT kJoysticks = 16;
// Button bits last seen for each joystick; a hotkey fires only on a bit that was clear before.
DWORD s_previousButtons[kJoysticks];
}  // namespace

// A button hotkey fires when its button goes down; the press is posted, so it waits like any other press
// while the running thread may not be interrupted.
void PollJoysticks() {
    // Only joysticks that some hotkey uses are queried.
    uint32_t inUse = 0;
    for (const Hotkey* h : s_hotkeys)
        if (h->key.joystick >= 0) inUse |= 1u << h->key.joystick;
    for (UINT j = 0; j < kJoysticks; ++j) {
        if (!(inUse & (1u << j))) continue;
        JOYINFOEX info = {};
        info.dwSize = sizeof(info);
        info.dwFlags = JOY_RETURNBUTTONS;
        if (QueryJoystick(j, &info) != JOYERR_NOERROR) continue;
        // Example: previous 0101 and now 0110 give pressed 0010, so button 2 fires. The new state
        // is stored even when nothing is posted.
        const DWORD pressed = info.dwButtons & ~s_previousButtons[j];
        s_previousButtons[j] = info.dwButtons;
        if (!pressed || !g_mainWindow) continue;
        // joyButton is 1-based, so button 1 is bit 0.
        for (const Hotkey* h : s_hotkeys)
            if (h->key.joystick == static_cast<int>(j) && (pressed >> (h->key.joyButton - 1)) & 1)
                PostMessageW(g_mainWindow, WM_HOTKEY, h->id, 0);
    }
}

std::wstring HotkeyListText() {
    std::wstring out = MessageText(Msg::ViewHotkeysHeader);
    for (const Hotkey* h : s_hotkeys) {
        const Char* type;
        const Char* failed = L"";
        switch (h->delivery) {
            case HotkeyDelivery::Registered:
                type = MessageText(Msg::HotkeyTypeReg);
                if (h->registerFailed) failed = MessageText(Msg::HotkeyTypeRegFailed);
                break;
            case HotkeyDelivery::KeyboardHook: type = MessageText(Msg::HotkeyTypeKeyboardHook); break;
            case HotkeyDelivery::MouseHook: type = MessageText(Msg::HotkeyTypeMouseHook); break;
            case HotkeyDelivery::BothHooks: type = MessageText(Msg::HotkeyTypeBothHooks); break;
            default: type = MessageText(Msg::HotkeyTypeJoystick); break;
        }
        // minLevel starts at 100 and maxLevel at 0, so that the first variant sets both.
        int on = 0, off = 0, running = 0, minLevel = 100, maxLevel = 0;
        for (const HotkeyVariant* v = h->firstVariant; v; v = v->next) {
            (v->enabled ? on : off) += 1;
            running += v->running;
            if (v->inputLevel < minLevel) minLevel = v->inputLevel;
            if (v->inputLevel > maxLevel) maxLevel = v->inputLevel;
        }
        // An action hotkey is off by its own flag; otherwise it is off when no variant is enabled,
        // and partly off when some are.
        const bool allOff = h->action ? !h->enabled : !on;
        const Char* offText = allOff ? MessageText(Msg::HotkeyOff) : off ? MessageText(Msg::HotkeyPartlyOff) : L"";
        Char level[24] = L"", runningText[16] = L"";
        // Mixed levels show as a range such as "5-10", and a single level only when it is
        // non-zero, so level 0 shows nothing.
        if (h->firstVariant && minLevel != maxLevel) FormatMessageText(level, 24, L"%i-%i", minLevel, maxLevel);
        else if (h->firstVariant && minLevel) FormatMessageText(level, 24, L"%i", minLevel);
        if (running) FormatMessageText(runningText, 16, L"%i", running);
        Char line[600];
        FormatMessageText(line, 600, MessageText(Msg::HotkeyListLine), type, failed, offText, level, runningText,
                          h->name.c_str());
        // The line that would pass kMaxListChars and every line after it are left out.
        if (out.size() + wcslen(line) > kMaxListChars) break;
        out += line;
    }
    return out;
}

void SetSuspended(bool suspended) {
    // Nothing happens when the state does not change; otherwise every registration is recomputed,
    // since IsActive depends on g_suspended.
    if (suspended == g_suspended) return;
    g_suspended = suspended;
    RegisterAllHotkeys();
    if (g_shellHooks.showThreadState) g_shellHooks.showThreadState();
    if (HMENU bar = g_mainWindow ? GetMenu(g_mainWindow) : nullptr)
        CheckMenuItem(bar, kMenuSuspend, MF_BYCOMMAND | (g_suspended ? MF_CHECKED : MF_UNCHECKED));
}

// Suspend [Mode]: 1 on, 0 off, -1 or omitted toggles.
FResult BifSuspend(Opt<int64_t> mode) {
    // Any other value, 2 for instance, is an error on the first parameter.
    int64_t m = mode ? *mode : -1;
    if (m != 1 && m != 0 && m != -1) return FrParam(0);
    SetSuspended(m == -1 ? !g_suspended : m == 1);
    return FrOk;
}

namespace {

// Hotkey's options: B, B0, I<level>, On, Off, P<priority>, S, S0, T<threads>.
struct HotkeyOptions {
    int buffer = -1, exempt = -1, level = -1, maxThreads = -1, onOff = -1;  // -1: not given; onOff 2 toggles
    bool hasPriority = false;
    int32_t priority = 0;
};

// Digits past 10^11 are still consumed but no longer added, so the value cannot overflow. Without
// a digit, p is put back, sign included. Example: "-12" gives -12.
bool ReadNumber(const Char*& p, int64_t& value) {
    const Char* start = p;
    bool negative = *p == L'-';
    if (*p == L'-' || *p == L'+') ++p;
    if (!iswdigit(*p)) {
        p = start;
        return false;
    }
    value = 0;
    while (iswdigit(*p)) {
        if (value < 100000000000LL) value = value * 10 + (*p - L'0');
        ++p;
    }
    if (negative) value = -value;
    return true;
}

// "On" and "Off" are tried before the single letters, and letters are lower-cased with | 0x20.
// Example: "B0 T3 I5" gives buffer 0, maxThreads 3 and level 5, while "T0" or "X" fails.
bool ParseOptions(const Char* text, HotkeyOptions& o) {
    for (const Char* p = text; *p;) {
        if (IsBlank(*p)) {
            ++p;
            continue;
        }
        if (!_wcsnicmp(p, L"On", 2)) {
            o.onOff = 1;
            p += 2;
            continue;
        }
        if (!_wcsnicmp(p, L"Off", 3)) {
            o.onOff = 0;
            p += 3;
            continue;
        }
        Char c = static_cast<Char>(*p | 0x20);
        ++p;
        int64_t n = 0;
        bool hasNumber = ReadNumber(p, n);
        switch (c) {
            case L'b':
            case L's':
                // B or S alone gives 1 and B0 or S0 gives 0; any other number fails.
                if (hasNumber && n != 0) return false;
                (c == L'b' ? o.buffer : o.exempt) = hasNumber ? 0 : 1;
                break;
            case L'i':
                if (!hasNumber || n < 0 || n > 100) return false;
                o.level = static_cast<int>(n);
                break;
            case L'p':
                if (!hasNumber) return false;
                o.hasPriority = true;
                // Any number is accepted as a priority and truncated to 32 bits.
                o.priority = static_cast<int32_t>(n);
                break;
            case L't':
                if (!hasNumber || n < 1 || n > 255) return false;
                o.maxThreads = static_cast<int>(n);
                break;
            default: return false;
        }
    }
    return true;
}

}  // namespace

// Hotkey KeyName [, Action, Options]
FResult BifHotkey(const Char* name, ValueToken* actionArg, Opt<const Char*> options) {
    HotkeyOptions o;
    // Options are checked before anything changes, so bad options leave the table untouched.
    if (options && !ParseOptions(*options, o)) return FrParam(2);
    IObject* callback = nullptr;
    uint16_t action = 0;
    int onOff = -1;
    // The running thread's criterion is used, as set by LaunchHotkey or CriterionAllows, so a call
    // inside a #HotIf expression or a hotkey's callback acts on that criterion's variant.
    HotkeyCriterion* criterion = static_cast<HotkeyCriterion*>(g_thread->hotkeyCriterion);
    HotkeyKey key;
    Msg error = Msg::InvalidHotkey;
    HotkeyText parsed = ParseHotkeyText(name, wcslen(name), key, &error, nullptr, false);
    if (parsed != HotkeyText::Hotkey) return RaiseFr(ClassId::ValueError, error, name);
    Hotkey* h = FindHotkey(key);
    // An object action must pass CallbackCheck for one parameter, since the callback gets the
    // hotkey's name.
    if (actionArg && TokenKind(*actionArg) == SymObject) {
        IObject* object = actionArg->symbol == SymObject ? actionArg->object : actionArg->var->Object();
        bool valid = true;
        if (CallbackCheck(object, 1, true, valid) != Status::Ok) return FrFail;
        callback = object;
    } else if (actionArg) {
        Char buffer[kScratchChars];
        // A text action is On, Off, Toggle, an alt-tab action, or another hotkey's name. In the
        // last case, that hotkey's variant under the same criterion lends its callback.
        const Char* word = TokenToString(*actionArg, buffer);
        size_t length = wcslen(word);
        if (!_wcsicmp(word, L"On")) onOff = 1;
        else if (!_wcsicmp(word, L"Off")) onOff = 0;
        else if (!_wcsicmp(word, L"Toggle")) onOff = 2;
        else if ((action = AltTabAction(word, length)) != 0) {}
        else if (length) {
            HotkeyKey otherKey;
            Hotkey* other = ParseHotkeyText(word, length, otherKey, nullptr, nullptr, false) == HotkeyText::Hotkey
                                ? FindHotkey(otherKey) : nullptr;
            HotkeyVariant* source = other ? FindVariant(*other, criterion) : nullptr;
            if (!source || !source->callback) return FrParam(1);
            callback = source->callback;
        }
    }
    // An On, Off or Toggle action overrides the On or Off option.
    if (onOff < 0 && o.onOff >= 0) onOff = o.onOff;
    if (action) {
        Msg altTab = CheckAltTab(key, action);
        if (altTab != Msg::Count) return RaiseFr(ClassId::ValueError, altTab, name);
    }
    HotkeyVariant* v = h ? FindVariant(*h, criterion) : nullptr;
    // With neither a callback nor an action, only an existing hotkey can be changed, and only
    // through its variant under this criterion unless it is an action hotkey.
    if (!callback && !action) {
        if (!h) return RaiseFr(ClassId::TargetError, Msg::NonexistentHotkey, name);
        if (!h->action && !v)
            return RaiseFr(ClassId::TargetError, Msg::NonexistentHotkeyVariant, name);
    }
    if (!h) {
        if (s_hotkeys.size() >= kMaxHotkeys) return RaiseFr(ClassId::Error, Msg::MaxHotkeys, name);
        h = NewHotkey(name, wcslen(name), key, action);
        if (!h) return FrOutOfMemory;
    } else if (action) {
        h->action = action;
    }
    if (callback) {
        if (!v) {
            // A variant made at run time takes the settings the directives left at the end of the script.
            const VariantDefaults defaults{g_directives.maxThreadsPerHotkey, g_directives.maxThreadsBuffer,
                                           g_directives.suspendExempt};
            v = NewVariant(*h, callback, criterion, defaults);
            if (!v) return FrOutOfMemory;
        } else if (v->callback != callback) {
            IObject* old = v->callback;
            callback->AddRef();
            v->callback = callback;
            if (old) old->Release();  // last: releasing may run a destructor
            v = FindVariant(*h, criterion);
        }
    }
    if (v) {
        // Options reach only a variant that exists or was just made. maxThreads is also cut to
        // MaxThreads().
        if (o.buffer >= 0) v->buffer = o.buffer;
        if (o.exempt >= 0) v->suspendExempt = o.exempt;
        if (o.level >= 0) v->inputLevel = static_cast<uint8_t>(o.level);
        if (o.hasPriority) v->priority = o.priority;
        if (o.maxThreads > 0) v->maxThreads = static_cast<uint8_t>(o.maxThreads > MaxThreads() ? MaxThreads() : o.maxThreads);
    }
    if (onOff >= 0) {
        // An action hotkey switches its own flag, and otherwise the variant switches; turning a
        // variant off drops its buffered press.
        if (h->action) {
            h->enabled = onOff == 2 ? !h->enabled : onOff == 1;
        } else if (v) {
            v->enabled = onOff == 2 ? !v->enabled : onOff == 1;
            if (!v->enabled) v->pressPending = false;
        }
    }
    // Every change ends with a full re-registration, since delivery can depend on other hotkeys.
    RegisterAllHotkeys();
    return FrOk;
}

Status GetThisHotkey(CallResult& result, const Char*) { return result.SetText(s_moments.thisName); }
Status GetPriorHotkey(CallResult& result, const Char*) { return result.SetText(s_moments.priorName); }
Status GetTimeSinceThisHotkey(CallResult& result, const Char*) {
    // Before any hotkey has run the answer is -1; otherwise it is the unsigned tick difference,
    // which stays right across a wrap.
    result.value.SetInteger(s_moments.thisName.empty() ? -1 : static_cast<int64_t>(GetTickCount() - s_moments.thisTick));
    return Status::Ok;
}
Status GetTimeSincePriorHotkey(CallResult& result, const Char*) {
    result.value.SetInteger(s_moments.priorName.empty() ? -1 : static_cast<int64_t>(GetTickCount() - s_moments.priorTick));
    return Status::Ok;
}

}  // namespace brm
