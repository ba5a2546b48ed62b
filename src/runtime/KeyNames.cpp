// The key-name tables and notations, and the script's key functions over them.
#include "runtime/KeyNames.h"
#include <cwchar>

namespace brm {

namespace {

// One entry of a name table: in kVirtualKeyNames the code is a virtual key, and in kScanCodeNames
// it is a scan code in which 0x100 marks an extended key.
struct KeyName {
    const Char* name;
    uint16_t code;
};

// Searched in this order: where two names share a key, the first is the one a key is named by.
const KeyName kVirtualKeyNames[] = {
    {L"Numpad0", 0x60}, {L"Numpad1", 0x61}, {L"Numpad2", 0x62}, {L"Numpad3", 0x63}, {L"Numpad4", 0x64},
    {L"Numpad5", 0x65}, {L"Numpad6", 0x66}, {L"Numpad7", 0x67}, {L"Numpad8", 0x68}, {L"Numpad9", 0x69},
    {L"NumpadMult", 0x6A}, {L"NumpadDiv", 0x6F}, {L"NumpadAdd", 0x6B}, {L"NumpadSub", 0x6D},
    {L"NumpadDot", 0x6E}, {L"Numlock", VK_NUMLOCK}, {L"ScrollLock", VK_SCROLL}, {L"CapsLock", VK_CAPITAL},
    {L"Escape", VK_ESCAPE}, {L"Esc", VK_ESCAPE}, {L"Tab", VK_TAB}, {L"Space", VK_SPACE},
    {L"Backspace", VK_BACK}, {L"BS", VK_BACK}, {L"Enter", VK_RETURN}, {L"NumpadDel", VK_DELETE},
    {L"NumpadIns", VK_INSERT}, {L"NumpadClear", VK_CLEAR}, {L"NumpadUp", VK_UP}, {L"NumpadDown", VK_DOWN},
    {L"NumpadLeft", VK_LEFT}, {L"NumpadRight", VK_RIGHT}, {L"NumpadHome", VK_HOME}, {L"NumpadEnd", VK_END},
    {L"NumpadPgUp", VK_PRIOR}, {L"NumpadPgDn", VK_NEXT}, {L"PrintScreen", VK_SNAPSHOT},
    {L"CtrlBreak", VK_CANCEL}, {L"Pause", VK_PAUSE}, {L"Help", VK_HELP}, {L"Sleep", VK_SLEEP},
    {L"AppsKey", VK_APPS}, {L"LControl", VK_LCONTROL}, {L"RControl", VK_RCONTROL}, {L"LCtrl", VK_LCONTROL},
    {L"RCtrl", VK_RCONTROL}, {L"LShift", VK_LSHIFT}, {L"RShift", VK_RSHIFT}, {L"LAlt", VK_LMENU},
    {L"RAlt", VK_RMENU}, {L"LWin", VK_LWIN}, {L"RWin", VK_RWIN}, {L"Control", VK_CONTROL},
    {L"Ctrl", VK_CONTROL}, {L"Alt", VK_MENU}, {L"Shift", VK_SHIFT},
    {L"F1", 0x70}, {L"F2", 0x71}, {L"F3", 0x72}, {L"F4", 0x73}, {L"F5", 0x74}, {L"F6", 0x75},
    {L"F7", 0x76}, {L"F8", 0x77}, {L"F9", 0x78}, {L"F10", 0x79}, {L"F11", 0x7A}, {L"F12", 0x7B},
    {L"F13", 0x7C}, {L"F14", 0x7D}, {L"F15", 0x7E}, {L"F16", 0x7F}, {L"F17", 0x80}, {L"F18", 0x81},
    {L"F19", 0x82}, {L"F20", 0x83}, {L"F21", 0x84}, {L"F22", 0x85}, {L"F23", 0x86}, {L"F24", 0x87},
    {L"LButton", VK_LBUTTON}, {L"RButton", VK_RBUTTON}, {L"MButton", VK_MBUTTON},
    {L"XButton1", VK_XBUTTON1}, {L"XButton2", VK_XBUTTON2}, {L"WheelDown", kVkWheelDown},
    {L"WheelUp", kVkWheelUp}, {L"WheelLeft", kVkWheelLeft}, {L"WheelRight", kVkWheelRight},
    {L"Browser_Back", VK_BROWSER_BACK}, {L"Browser_Forward", VK_BROWSER_FORWARD},
    {L"Browser_Refresh", VK_BROWSER_REFRESH}, {L"Browser_Stop", VK_BROWSER_STOP},
    {L"Browser_Search", VK_BROWSER_SEARCH}, {L"Browser_Favorites", VK_BROWSER_FAVORITES},
    {L"Browser_Home", VK_BROWSER_HOME}, {L"Volume_Mute", VK_VOLUME_MUTE}, {L"Volume_Down", VK_VOLUME_DOWN},
    {L"Volume_Up", VK_VOLUME_UP}, {L"Media_Next", VK_MEDIA_NEXT_TRACK}, {L"Media_Prev", VK_MEDIA_PREV_TRACK},
    {L"Media_Stop", VK_MEDIA_STOP}, {L"Media_Play_Pause", VK_MEDIA_PLAY_PAUSE},
    {L"Launch_Mail", VK_LAUNCH_MAIL}, {L"Launch_Media", VK_LAUNCH_MEDIA_SELECT},
    {L"Launch_App1", VK_LAUNCH_APP1}, {L"Launch_App2", VK_LAUNCH_APP2},
};

// Keys that exist twice on a keyboard (the numpad has the other one) are named by scan code.
const KeyName kScanCodeNames[] = {
    {L"NumpadEnter", 0x11C}, {L"Delete", 0x153}, {L"Del", 0x153}, {L"Insert", 0x152}, {L"Ins", 0x152},
    {L"Up", 0x148},          {L"Down", 0x150},   {L"Left", 0x14B}, {L"Right", 0x14D},  {L"Home", 0x147},
    {L"End", 0x14F},         {L"PgUp", 0x149},   {L"PgDn", 0x151},
};

// Linear search with case ignored, so "esc" finds "Esc". The pointer it returns points into the
// static table.
template <size_t N>
const KeyName* FindName(const KeyName (&table)[N], const Char* name) {
    for (const KeyName& k : table)
        if (!_wcsicmp(k.name, name)) return &k;
    return nullptr;
}

// The first entry with the code wins, so VK_ESCAPE is named "Escape" and not "Esc", and scan code
// 0x153 is named "Delete" and not "Del".
template <size_t N>
const KeyName* FindCode(const KeyName (&table)[N], uint32_t code) {
    for (const KeyName& k : table)
        if (k.code == code) return &k;
    return nullptr;
}

// Hexadecimal digits up to the end or up to stop (case ignored); false when there are none or others.
bool ParseHex(const Char*& p, const Char* stop, uint32_t& value) {
    value = 0;
    const Char* start = p;
    // Stops at the terminator or where the stop text begins (case ignored), and leaves p there so
    // the caller can see what follows the digits.
    for (; *p && !(stop && !_wcsnicmp(p, stop, wcslen(stop))); ++p) {
        Char c = *p;
        // A digit of 16 marks a character that is not hexadecimal. OR-ing with 0x20 folds an
        // upper-case letter to lower case: 'B' (0x42) becomes 'b' (0x62), which gives 11.
        uint32_t digit = c >= L'0' && c <= L'9' ? c - L'0' : (c | 0x20) >= L'a' && (c | 0x20) <= L'f' ? (c | 0x20) - L'a' + 10 : 16;
        // Above 0xFFFFFFF, one more shift by four bits would overflow 32 bits. With "123456789",
        // value is 0x12345678 after eight digits, so the ninth digit fails.
        if (digit == 16 || value > 0xFFFFFFF) return false;
        value = value * 16 + digit;
    }
    // No digits at all is a failure, so "VKSC1C" is rejected.
    return p > start;
}

// "VK" digits, "SC" digits, or "VK" digits and "SC" digits; false when the name is none of them.
bool ParseNotation(const Char* name, uint32_t& vk, uint32_t& sc) {
    // Both are zeroed so that a name with only an "SC" part reports vk 0, and one with only a "VK"
    // part reports sc 0.
    vk = sc = 0;
    const Char* p = name;
    if (!_wcsnicmp(p, L"VK", 2)) {
        p += 2;
        // The "VK" part is limited to one byte. For "VK1BSC001", vk becomes 0x1B and p is left on
        // "SC".
        if (!ParseHex(p, L"SC", vk) || vk > 0xFF) return false;
        // "VK1B" with nothing after it succeeds with sc 0.
        if (!*p) return true;
        // ParseHex stops before the end only at "SC", so skipping two characters passes over it.
        p += 2;  // "SC" follows
    } else if (_wcsnicmp(p, L"SC", 2)) {
        return false;
    } else {
        p += 2;
    }
    // Up to nine bits are allowed so that the 0x100 extended mark fits. For example, "sc01C" gives
    // 0x1C and "sc153" gives 0x153.
    return ParseHex(p, nullptr, sc) && sc <= 0x1FF && !*p;
}

// VkKeyScanExW returns the shift state in the high byte and the virtual key in the low byte, or -1
// when the layout cannot type the character.
uint32_t CharacterVK(Char c, HKL layout) {
    if (c == L'\n') return VK_RETURN;
    SHORT scan = VkKeyScanExW(c, layout);
    if (scan == -1) {
        // A layout without Latin letters still has the keys they are named by.
        if (c >= L'a' && c <= L'z') return c - 32;
        if (c >= L'A' && c <= L'Z') return c;
        return 0;
    }
    // Shift, Ctrl and Alt are bits 1, 2 and 4. If any other state bit is set, the character has no
    // plain key.
    if ((scan >> 8) & ~7) return 0;  // it needs more than Shift, Ctrl and Alt
    return uint32_t(scan & 0xFF);
}

// 0x45 is answered with VK_PAUSE directly, matching VKToScanCode, which gives 0x45 for VK_PAUSE,
// so the pair round-trips.
uint32_t ScanCodeToVK(uint32_t sc, HKL layout) {
    if (sc == 0x45) return VK_PAUSE;
    // Turns the 0x100 extended mark into the 0xE0 prefix form that the _EX mapping takes, so 0x153
    // becomes 0xE053.
    const UINT code = (sc & 0x100) ? 0xE000 | (sc & 0xFF) : sc;
    return MapVirtualKeyExW(code, MAPVK_VSC_TO_VK_EX, layout);
}

// Three keys are given fixed scan codes instead of asking the layout.
uint32_t VKToScanCode(uint32_t vk, HKL layout) {
    switch (vk) {
        case VK_SNAPSHOT: return 0x137;
        case VK_NUMLOCK: return 0x145;
        case VK_PAUSE: return 0x45;
    }
    const UINT code = MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC_EX, layout);
    // Turns the 0xE0 prefix back into the 0x100 mark, so 0xE04B becomes 0x14B; any other result is
    // kept to nine bits.
    return (code & 0xFF00) == 0xE000 ? 0x100 | (code & 0xFF) : code & 0x1FF;
}

HKL CurrentLayout() { return GetKeyboardLayout(0); }

}  // namespace

uint32_t KeyNameToVK(const Char* name, HKL layout) {
    // An empty name gives 0; this also makes reading name[1] further down valid.
    if (!name[0]) return 0;
    if (const KeyName* k = FindName(kVirtualKeyNames, name)) return k->code;
    uint32_t vk, sc;
    if (ParseNotation(name, vk, sc)) return vk;
    // Only a name that is one character long is looked up on the layout. An unknown longer name,
    // such as "Del", gives 0 here.
    if (!name[1]) return CharacterVK(name[0], layout);
    return 0;
}

// Only the scan-code names and the "SC" notation count, so "Enter" gives 0 and callers fall back
// to its virtual key.
uint32_t KeyNameToSC(const Char* name) {
    if (const KeyName* k = FindName(kScanCodeNames, name)) return k->code;
    uint32_t vk, sc;
    return ParseNotation(name, vk, sc) ? sc : 0;
}

size_t KeyToName(uint32_t vk, uint32_t sc, HKL layout, Char* out, size_t capacity) {
    // The output is cleared first so that every path returning 0 leaves "". This needs a capacity
    // of at least 1.
    out[0] = 0;
    // Wheel codes have no scan code or character, so sc is ignored for them and they never reach
    // ToUnicodeEx.
    const bool wheel = vk >= kVkWheelLeft && vk <= kVkWheelUp;
    // The scan-code name is tried first, so scan code 0x153 is named "Delete" even though its
    // virtual key is named "NumpadDel".
    const KeyName* k = !wheel && sc ? FindCode(kScanCodeNames, sc) : nullptr;
    if (!k && vk) k = FindCode(kVirtualKeyNames, vk);
    if (k) {
        // Long names are cut to capacity - 1 characters, and the next line supplies the
        // terminator.
        wcsncpy(out, k->name, capacity - 1);
        out[capacity - 1] = 0;
        return wcslen(out);
    }
    // For a key given only by scan code, such as "sc01E", the virtual key comes from the layout.
    if (!vk && sc) vk = ScanCodeToVK(sc, layout);
    if (!vk || wheel) return 0;
    // An all-zero key state means no modifier is down, so the unshifted character is returned.
    BYTE state[256] = {};
    Char chars[8];
    // The scan code is put in the 0xE0 form when given, and otherwise taken from the layout.
    const UINT scan = sc ? ((sc & 0x100) ? 0xE000 | (sc & 0xFF) : sc) : MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC, layout);
    int n = ToUnicodeEx(vk, scan, state, chars, 8, 0, layout);
    if (n < 0) {
        // A dead key: its character is the name, and the state it left in the layout is cleared.
        const Char dead = chars[0];
        // The repeated call consumes the dead-key state left in the layout and overwrites chars,
        // which is why the first character was saved.
        ToUnicodeEx(vk, scan, state, chars, 8, 0, layout);
        chars[0] = dead;
        n = 1;
    }
    // If there are no characters, or no room for them plus the terminator, the result is "".
    if (n <= 0 || size_t(n) >= capacity) return 0;
    wmemcpy(out, chars, size_t(n));
    out[n] = 0;
    return size_t(n);
}

// "Home" is not in the virtual-key table (only "NumpadHome" is), so its virtual key comes from its
// scan code 0x147 through the layout.
uint32_t KeyVirtualKey(const Char* name, HKL layout) {
    if (uint32_t vk = KeyNameToVK(name, layout)) return vk;
    const uint32_t sc = KeyNameToSC(name);
    return sc ? ScanCodeToVK(sc, layout) : 0;
}

bool KeyNameToCodes(const Char* name, uint32_t& vk, uint32_t& sc) {
    const HKL layout = CurrentLayout();
    vk = KeyVirtualKey(name, layout);
    sc = KeyNameToSC(name);
    // The scan code from the name is preferred; failing that, it is derived from the name's
    // virtual key. The result is true when either code is found.
    if (!sc)
        if (uint32_t named = KeyNameToVK(name, layout)) sc = VKToScanCode(named, layout);
    return vk || sc;
}

// An unknown name gives 0 and not an error.
FResult BifGetKeyVK(const Char* name, ValueRet ret) {
    ret.result->value.SetInteger(KeyVirtualKey(name, CurrentLayout()));
    return FrOk;
}

FResult BifGetKeySC(const Char* name, ValueRet ret) {
    uint32_t sc = KeyNameToSC(name);
    if (!sc)
        if (uint32_t vk = KeyNameToVK(name, CurrentLayout())) sc = VKToScanCode(vk, CurrentLayout());
    ret.result->value.SetInteger(sc);
    return FrOk;
}

// Name to codes and back to a name puts names in their standard form: both "esc" and "vk1B" give
// "Escape".
FResult BifGetKeyName(const Char* name, StrRet ret) {
    const HKL layout = CurrentLayout();
    Char text[64];
    // A key given by its scan code alone ("sc01C") is named by the virtual key it maps to, as any other.
    size_t n = KeyToName(KeyVirtualKey(name, layout), KeyNameToSC(name), layout, text, 64);
    return ret.Set(text, n) ? FrOk : FrOutOfMemory;
}

}  // namespace brm
