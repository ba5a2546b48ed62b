// GetKeyState and KeyWait: the state of a key, a mouse button or a joystick button, read and waited for.
// Without a keyboard hook the physical state is the system's asynchronous state (GetAsyncKeyState), which
// follows the keyboard whatever window has the focus; the logical and toggle states are this thread's
// (GetKeyState), as the messages it has taken from its queue left them.
#include "runtime/KeyState.h"
#include <cwchar>
#include <string>
#include <cmath>
#include "expr/Conversions.h"
#include "runtime/KeyNames.h"
#include "runtime/MessageLoop.h"

namespace brm {

namespace {

// Between two looks at the key: one tick of the main timer, so other threads run meanwhile.
constexpr int32_t kKeyWaitPollMs = 10;

enum class KeyStateMode { Physical, Logical, Toggle };

struct KeyRef {
    uint32_t vk = 0;
    int joystick = -1;  // 0-15 for a joystick control
    int button = 0;     // 1-32 for a button
};

bool ParseJoystickName(const Char* name, KeyRef& key) {
    const Char* p = name;
    int number = 0;
    while (iswdigit(*p) && number < 100) number = number * 10 + (*p++ - L'0');
    if (p != name && (number < 1 || number > 16)) return false;
    if (_wcsnicmp(p, L"Joy", 3)) return false;
    p += 3;
    int button = 0;
    const Char* digits = p;
    while (iswdigit(*p) && button < 100) button = button * 10 + (*p++ - L'0');
    if (p == digits || *p || button < 1 || button > 32) return false;
    key.joystick = number ? number - 1 : 0;
    key.button = button;
    return true;
}

bool ParseKey(const Char* name, KeyRef& key) {
    if ((key.vk = KeyVirtualKey(name, GetKeyboardLayout(0))) != 0) return true;
    return ParseJoystickName(name, key);
}

// The joystick's other controls, which GetKeyState reads: an axis as a percentage of its range, the
// point-of-view hat in hundredths of a degree (-1 centred), and what the driver says of the device.
enum class JoystickControl { None, X, Y, Z, R, U, V, Pov, Name, Buttons, Axes, Info };

JoystickControl ParseJoystickControl(const Char* name, int& joystick) {
    const Char* p = name;
    int number = 0;
    while (iswdigit(*p) && number < 100) number = number * 10 + (*p++ - L'0');
    if (p != name && (number < 1 || number > 16)) return JoystickControl::None;
    joystick = number ? number - 1 : 0;
    if (_wcsnicmp(p, L"Joy", 3)) return JoystickControl::None;
    p += 3;
    static const struct { const Char* name; JoystickControl control; } kControls[] = {
        {L"X", JoystickControl::X}, {L"Y", JoystickControl::Y}, {L"Z", JoystickControl::Z},
        {L"R", JoystickControl::R}, {L"U", JoystickControl::U}, {L"V", JoystickControl::V},
        {L"POV", JoystickControl::Pov}, {L"Name", JoystickControl::Name}, {L"Buttons", JoystickControl::Buttons},
        {L"Axes", JoystickControl::Axes}, {L"Info", JoystickControl::Info},
    };
    for (const auto& c : kControls)
        if (!_wcsicmp(p, c.name)) return c.control;
    return JoystickControl::None;
}

MMRESULT QueryJoystickCaps(UINT joystick, JOYCAPSW* caps) {
    using JoyGetDevCaps = MMRESULT(WINAPI*)(UINT_PTR, LPJOYCAPSW, UINT);
    static JoyGetDevCaps s_caps = [] {
        HMODULE winmm = LoadLibraryW(L"winmm.dll");  // stays loaded for the process: never freed
        return winmm ? reinterpret_cast<JoyGetDevCaps>(reinterpret_cast<void*>(GetProcAddress(winmm, "joyGetDevCapsW")))
                     : nullptr;
    }();
    return s_caps ? s_caps(joystick, caps, sizeof(*caps)) : static_cast<MMRESULT>(JOYERR_NOCANDO);
}

double AxisPercent(DWORD value, UINT low, UINT high) {
    return high > low ? (static_cast<double>(value) - low) * 100.0 / (high - low) : 0.0;
}

// "" when the joystick does not answer.
FResult JoystickValue(UINT joystick, JoystickControl control, ValueRet ret) {
    CallResult& r = *ret.result;
    JOYCAPSW caps = {};
    JOYINFOEX info = {};
    info.dwSize = sizeof(info);
    info.dwFlags = JOY_RETURNALL;
    if (QueryJoystickCaps(joystick, &caps) != JOYERR_NOERROR || QueryJoystick(joystick, &info) != JOYERR_NOERROR) {
        r.value.SetString(L"", 0);
        return FrOk;
    }
    switch (control) {
        case JoystickControl::X: r.value.SetFloat(AxisPercent(info.dwXpos, caps.wXmin, caps.wXmax)); break;
        case JoystickControl::Y: r.value.SetFloat(AxisPercent(info.dwYpos, caps.wYmin, caps.wYmax)); break;
        case JoystickControl::Z: r.value.SetFloat(AxisPercent(info.dwZpos, caps.wZmin, caps.wZmax)); break;
        case JoystickControl::R: r.value.SetFloat(AxisPercent(info.dwRpos, caps.wRmin, caps.wRmax)); break;
        case JoystickControl::U: r.value.SetFloat(AxisPercent(info.dwUpos, caps.wUmin, caps.wUmax)); break;
        case JoystickControl::V: r.value.SetFloat(AxisPercent(info.dwVpos, caps.wVmin, caps.wVmax)); break;
        case JoystickControl::Pov:
            r.value.SetInteger(info.dwPOV == JOY_POVCENTERED ? -1 : static_cast<int64_t>(info.dwPOV));
            break;
        case JoystickControl::Buttons: r.value.SetInteger(caps.wNumButtons); break;
        case JoystickControl::Axes: r.value.SetInteger(caps.wNumAxes); break;
        case JoystickControl::Name:
            return r.SetText(caps.szPname, wcsnlen(caps.szPname, MAXPNAMELEN)) == Status::Ok ? FrOk : FrFail;
        case JoystickControl::Info: {
            // The optional axes and the hat the device has, by their letters.
            std::wstring text;
            if (caps.wCaps & JOYCAPS_HASZ) text += L'Z';
            if (caps.wCaps & JOYCAPS_HASR) text += L'R';
            if (caps.wCaps & JOYCAPS_HASU) text += L'U';
            if (caps.wCaps & JOYCAPS_HASV) text += L'V';
            if (caps.wCaps & JOYCAPS_HASPOV) {
                text += L'P';
                if (caps.wCaps & JOYCAPS_POV4DIR) text += L'D';
                if (caps.wCaps & JOYCAPS_POVCTS) text += L'C';
            }
            return r.SetText(text) == Status::Ok ? FrOk : FrFail;
        }
        case JoystickControl::None: break;
    }
    return FrOk;
}

// -1 when the joystick does not answer.
int JoystickButtonDown(const KeyRef& key) {
    JOYINFOEX info = {};
    info.dwSize = sizeof(info);
    info.dwFlags = JOY_RETURNBUTTONS;
    if (QueryJoystick(static_cast<UINT>(key.joystick), &info) != JOYERR_NOERROR) return -1;
    return (info.dwButtons >> (key.button - 1)) & 1;
}

// The wheel codes are the program's own: no key state exists for them.
bool IsDown(const KeyRef& key, KeyStateMode mode) {
    if (key.joystick >= 0) return JoystickButtonDown(key) == 1;
    if (key.vk >= kVkWheelLeft && key.vk <= kVkWheelUp) return false;
    const int vk = static_cast<int>(key.vk);
    switch (mode) {
        case KeyStateMode::Physical: return (GetAsyncKeyState(vk) & 0x8000) != 0;
        case KeyStateMode::Logical: return (GetKeyState(vk) & 0x8000) != 0;
        case KeyStateMode::Toggle: return (GetKeyState(vk) & 1) != 0;
    }
    return false;
}

}  // namespace

MMRESULT QueryJoystick(UINT joystick, JOYINFOEX* info) {
    // winmm comes in with the first joystick query: loading it brings the audio codec manager with it,
    // which a script that never reads a joystick has no use for.
    using JoyGetPosEx = MMRESULT(WINAPI*)(UINT, LPJOYINFOEX);
    static JoyGetPosEx s_query = [] {
        HMODULE winmm = LoadLibraryW(L"winmm.dll");  // stays loaded for the process: never freed
        return winmm ? reinterpret_cast<JoyGetPosEx>(reinterpret_cast<void*>(GetProcAddress(winmm, "joyGetPosEx")))
                     : nullptr;
    }();
    return s_query ? s_query(joystick, info) : static_cast<MMRESULT>(JOYERR_NOCANDO);
}

// GetKeyState KeyName [, Mode]: 1 or 0; "" for a joystick that does not answer.
FResult BifGetKeyState(const Char* name, Opt<const Char*> mode, ValueRet ret) {
    KeyRef key;
    if (!ParseKey(name, key)) {
        int joystick;
        JoystickControl control = ParseJoystickControl(name, joystick);
        if (control == JoystickControl::None) return FrParam(0);
        return JoystickValue(static_cast<UINT>(joystick), control, ret);
    }
    KeyStateMode m = KeyStateMode::Physical;
    if (mode && **mode) {
        if (!_wcsicmp(*mode, L"P")) m = KeyStateMode::Physical;
        else if (!_wcsicmp(*mode, L"L")) m = KeyStateMode::Logical;
        else if (!_wcsicmp(*mode, L"T")) m = KeyStateMode::Toggle;
        else return FrParam(1);
    }
    if (key.joystick >= 0) {
        int down = JoystickButtonDown(key);
        if (down < 0) ret.result->value.SetString(L"", 0);
        else ret.result->value.SetInteger(down);
        return FrOk;
    }
    ret.result->value.SetInteger(IsDown(key, m) ? 1 : 0);
    return FrOk;
}

// KeyWait KeyName [, Options]: "D" waits for the key to go down, "L" reads the logical state, "T" and seconds
// ends the wait; 1 when the state was reached, 0 at the time-out.
FResult BifKeyWait(const Char* name, Opt<const Char*> options, ValueRet ret) {
    KeyRef key;
    if (!ParseKey(name, key)) return FrParam(0);
    bool wantDown = false, hasTimeout = false;
    KeyStateMode mode = KeyStateMode::Physical;
    double seconds = 0;
    for (const Char* p = options ? *options : L""; *p;) {
        Char c = static_cast<Char>(*p | 0x20);
        ++p;
        if (c == L'd') {
            wantDown = true;
        } else if (c == L'l') {
            mode = KeyStateMode::Logical;
        } else if (c == L't') {
            Char* end;
            seconds = wcstod(p, &end);
            if (end == p || seconds < 0 || std::isnan(seconds)) return FrParam(1);
            hasTimeout = true;
            p = end;
        }
    }
    const uint32_t timeoutMs = hasTimeout ? static_cast<uint32_t>(seconds * 1000 > 4e9 ? 4e9 : seconds * 1000) : 0;
    const uint32_t start = GetTickCount();
    for (;;) {
        if (IsDown(key, mode) == wantDown) {
            ret.result->value.SetInteger(1);
            return FrOk;
        }
        if (hasTimeout && GetTickCount() - start >= timeoutMs) {
            ret.result->value.SetInteger(0);
            return FrOk;
        }
        PumpMessages(kKeyWaitPollMs, PumpMode::Timed);
    }
}

}  // namespace brm
