// The built-in variable table. Getters write short text into the caller's scratch buffer and hand longer
// text over as heap memory, so reading a built-in variable costs no allocation in the common case.
#include "objects/BuiltInVars.h"
#include "objects/BuiltInTables.h"
#include <windows.h>
#include <shlobj.h>
#include <cwchar>
#include <string>
#include "base/Messages.h"
#include "base/SortedTable.h"
#include "base/UniqueHandle.h"
#include "exec/Executor.h"
#include "exec/Raise.h"
#include "expr/Conversions.h"
#include "expr/Evaluator.h"
#include "loader/ScriptLine.h"
#include "loader/SourceFiles.h"
#include "objects/BuiltInFunctions.h"
#include "objects/Func.h"
#include "runtime/Hotkey.h"
#include "runtime/KeyNames.h"
#include "runtime/MessageLoop.h"
#include "runtime/PseudoThread.h"
#include "runtime/ShellHooks.h"
#include "base/Calendar.h"
#include "base/ScriptHost.h"
#include "base/Version.h"
#include "base/Encoding.h"

namespace brm {

// These limits are one process-wide record, not part of ThreadSettings. Every thread reads and
// writes the same values through the hotkey-limit variables.
HotkeyLimits g_hotkeyLimits;

namespace {

// Every getter receives the name it was read by, including its "A_" prefix. Getters shared by
// several rows, such as GetDelay and GetDatePart, use it to pick their field. The others ignore
// it.
Status GetIndex(CallResult& result, const Char*) {
    result.value.SetInteger(CurrentLoopIndex());
    return Status::Ok;
}

Status GetLoopField(CallResult& result, const Char*) {
    int32_t length = 0;
    const Char* field = CurrentLoopField(&length);
    // A negative length means the loop field did not record its length, so it is measured.
    if (length < 0)
        length = static_cast<int32_t>(wcslen(field));
    return result.SetText(field, static_cast<size_t>(length));
}

Status GetLineNumber(CallResult& result, const Char*) {
    // Outside any script line the value is 0.
    result.value.SetInteger(g_script.currentLine ? g_script.currentLine->lineNumber : 0);
    return Status::Ok;
}

Status GetLineFile(CallResult& result, const Char*) {
    // With no current line, the name of file index 0 is used.
    const Char* name = SourceFileName(g_script.currentLine ? g_script.currentLine->fileIndex : 0);
    return result.SetText(name, wcslen(name));
}

Status GetScriptDir(CallResult& result, const Char*) { return result.SetText(g_script.scriptDir); }
Status GetScriptName(CallResult& result, const Char*) {
    // Once SetScriptName has run, the override is returned for the rest of the run.
    return result.SetText(g_script.scriptNameOverridden ? g_script.scriptNameOverride : g_script.scriptName);
}
Status GetScriptFullPath(CallResult& result, const Char*) { return result.SetText(g_script.scriptFullPath); }
Status GetBrmPath(CallResult& result, const Char*) { return result.SetText(g_script.brmPath); }
Status GetInitialWorkingDir(CallResult& result, const Char*) { return result.SetText(g_script.initialWorkingDir); }

std::wstring CurrentDirectory() {
    // The first call, with no buffer, returns the size needed including the terminator. The second
    // returns the length without it when it fits. For "C:\Work" needed is 8 and length 7, so the
    // string is resized to 7. If the directory grew between the calls, length is not below needed
    // and the result is empty. If the first call fails, needed is 0 and the result is also empty.
    DWORD needed = GetCurrentDirectoryW(0, nullptr);
    std::wstring dir(needed ? needed : 1, L'\0');
    DWORD length = GetCurrentDirectoryW(needed, dir.data());
    dir.resize(length < needed ? length : 0);
    return dir;
}

Status GetWorkingDir(CallResult& result, const Char*) { return result.SetText(CurrentDirectory()); }

Status GetSpace(CallResult& result, const Char*) { return result.SetText(L" ", 1); }
Status GetTab(CallResult& result, const Char*) { return result.SetText(L"\t", 1); }
Status GetPtrSize(CallResult& result, const Char*) {
    // The value is 8 in a 64-bit build and 4 in a 32-bit one.
    result.value.SetInteger(static_cast<int64_t>(sizeof(void*)));
    return Status::Ok;
}
Status GetTickCount(CallResult& result, const Char*) {
    // The 64-bit tick count is used, so the value does not wrap after 49.7 days.
    result.value.SetInteger(static_cast<int64_t>(GetTickCount64()));
    return Status::Ok;
}

// The running function's name (a method's full dotted name); "" at the top level.
Status GetThisFunc(CallResult& result, const Char*) {
    result.value.SetString(g_runningFunc ? g_runningFunc->Name() : L"", -1);
    return Status::Ok;
}

// --- Helpers shared by the getters and setters below ---

// The name as written, without its "A_" prefix, compared with the A-to-Z fold.
bool NameIs(const Char* name, const Char* what) {
    // The two characters skipped are the "A_" prefix, so name must carry it. For example
    // "A_KeyDelay" is compared as "KeyDelay". Case does not matter under the fold.
    const Char* bare = name + 2;
    return CompareFoldAZ(bare, wcslen(bare), what, wcslen(what)) == 0;
}

// The whole text must match, ignoring case: "input" matches "Input", but "Input2" does not.
bool TextIs(const Char* text, const Char* what) { return CompareFoldAZ(text, wcslen(text), what, wcslen(what)) == 0; }

Status SetInteger(CallResult& result, int64_t value) {
    result.value.SetInteger(value);
    return Status::Ok;
}

// "Invalid value." names the value that was refused.
Status InvalidValue(const ValueToken& value) {
    // The refused value is converted to text in the local buffer so the message can show it.
    Char buffer[kScratchChars];
    return RaiseMsg(ClassId::ValueError, Msg::InvalidValue, TokenToString(value, buffer));
}

// A numeric setting: the value must be a number (a Float is truncated).
Status ToInteger(const ValueToken& value, int64_t& out) {
    ValueToken n;
    if (!TokenToNumber(value, n))
        return RaiseTypeError(L"Number", value);
    // A non-numeric value raises a TypeError expecting "Number". A Float such as 2.9 is truncated
    // to 2.
    out = n.symbol == SymInteger ? n.valueInt64 : FloatToInt64(n.valueDouble);
    return Status::Ok;
}

// Setters change the settings of the running thread, g_thread.
ThreadSettings& Settings() { return g_thread->settings; }

// Appends value in decimal, padded with zeros to width digits (the message formatter has no widths).
Char* PutDigits(Char* out, unsigned value, int width) {
    // The return value points at the terminator just written, so calls can chain.
    // PutDigits(buffer, 7, 2) writes "07" and returns buffer + 2.
    out = PutPaddedDecimal(out, value, width);
    *out = L'\0';
    return out;
}

// --- Settable variables ---

Status SetIndex(const ValueToken& value, const Char*) {
    int64_t n = 0;
    BRM_TRY(ToInteger(value, n));
    // Only the running thread's loop index changes.
    g_thread->loop.index = n;
    return Status::Ok;
}

Status GetEventInfo(CallResult& result, const Char*) { return SetInteger(result, static_cast<int64_t>(g_thread->eventInfo)); }
Status SetEventInfo(const ValueToken& value, const Char*) {
    int64_t n = 0;
    BRM_TRY(ToInteger(value, n));
    // The number is narrowed to 32 bits, so -1 is stored as 4294967295.
    g_thread->eventInfo = static_cast<uint32_t>(n);
    return Status::Ok;
}

Status GetLastErrorVar(CallResult& result, const Char*) { return SetInteger(result, g_thread->lastError); }
Status SetLastErrorVar(const ValueToken& value, const Char*) {
    int64_t n = 0;
    BRM_TRY(ToInteger(value, n));
    g_thread->lastError = static_cast<uint32_t>(n);
    // The value is also passed to SetLastError, so the system's last error matches A_LastError.
    SetLastError(g_thread->lastError);
    return Status::Ok;
}

// The delay family: one getter and one setter pick the field by the name they were called by.
int32_t* DelayField(const Char* name) {
    // Names are tested in turn and anything unmatched falls through to mouseDelayPlay. For
    // example, "A_MouseDelayPlay" reaches the final return.
    ThreadSettings& t = Settings();
    if (NameIs(name, L"ControlDelay")) return &t.controlDelay;
    if (NameIs(name, L"WinDelay")) return &t.winDelay;
    if (NameIs(name, L"KeyDelay")) return &t.keyDelay;
    if (NameIs(name, L"KeyDelayPlay")) return &t.keyDelayPlay;
    if (NameIs(name, L"KeyDuration")) return &t.keyDuration;
    if (NameIs(name, L"KeyDurationPlay")) return &t.keyDurationPlay;
    if (NameIs(name, L"MouseDelay")) return &t.mouseDelay;
    return &t.mouseDelayPlay;
}
Status GetDelay(CallResult& result, const Char* name) { return SetInteger(result, *DelayField(name)); }
Status SetDelay(const ValueToken& value, const Char* name) {
    int64_t n = 0;
    BRM_TRY(ToInteger(value, n));
    *DelayField(name) = static_cast<int32_t>(n);
    return Status::Ok;
}

Status GetMouseSpeed(CallResult& result, const Char*) { return SetInteger(result, Settings().defaultMouseSpeed); }
Status SetMouseSpeed(const ValueToken& value, const Char*) {
    int64_t n = 0;
    BRM_TRY(ToInteger(value, n));
    Settings().defaultMouseSpeed = static_cast<uint8_t>(n);
    return Status::Ok;
}

// The result is the bit shift of a two-bit field in coordModes. Names not listed fall through to
// CoordToolTip.
int CoordShift(const Char* name) {
    if (NameIs(name, L"CoordModeCaret")) return CoordCaret;
    if (NameIs(name, L"CoordModeMenu")) return CoordMenu;
    if (NameIs(name, L"CoordModeMouse")) return CoordMouse;
    if (NameIs(name, L"CoordModePixel")) return CoordPixel;
    return CoordToolTip;
}
Status GetCoordMode(CallResult& result, const Char* name) {
    // Each mode takes two bits, read here as (coordModes >> shift) & 3. A stored 3 has no name of
    // its own and reads as the first name.
    const Char* mode = CoordModeName((Settings().coordModes >> CoordShift(name)) & 3);
    return result.SetText(mode, wcslen(mode));
}
Status SetCoordMode(const ValueToken& value, const Char* name) {
    Char buffer[kScratchChars];
    int mode;
    if (!ParseCoordMode(TokenToString(value, buffer), mode))
        return InvalidValue(value);
    // Parsing succeeds only for modes 0 to 2, so the stored bits never hold 3 through this setter.
    SetCoordModeBits(CoordShift(name), mode);
    return Status::Ok;
}

bool* FlagField(const Char* name) {
    ThreadSettings& t = Settings();
    // Names not listed fall through to listLines.
    if (NameIs(name, L"DetectHiddenText")) return &t.detectHiddenText;
    if (NameIs(name, L"DetectHiddenWindows")) return &t.detectHiddenWindows;
    if (NameIs(name, L"StoreCapsLockMode")) return &t.storeCapsLockMode;
    return &t.listLines;
}
// The flag reads as 1 or 0. Setting it accepts any value and keeps only its truth as TokenToBool
// judges it.
Status GetFlag(CallResult& result, const Char* name) { return SetInteger(result, *FlagField(name) ? 1 : 0); }
Status SetFlag(const ValueToken& value, const Char* name) {
    *FlagField(name) = TokenToBool(value);
    return Status::Ok;
}

Status GetFileEncoding(CallResult& result, const Char*) {
    Char buffer[32];
    // The encoding is formatted into the 32-character buffer, and the returned length is used as
    // is.
    int length = FormatEncodingName(Settings().fileEncoding, buffer);
    return result.SetText(buffer, static_cast<size_t>(length));
}
Status SetFileEncoding(const ValueToken& value, const Char*) {
    Char buffer[kScratchChars];
    uint32_t encoding;
    if (!ParseEncodingName(TokenToString(value, buffer), encoding))
        return InvalidValue(value);
    Settings().fileEncoding = encoding;
    return Status::Ok;
}

Status GetTitleMatchMode(CallResult& result, const Char*) {
    // Mode 4 is shown as the word "RegEx". Modes 1 to 3 are shown as integers.
    if (Settings().titleMatchMode == 4)
        return result.SetText(L"RegEx", 5);
    return SetInteger(result, Settings().titleMatchMode);
}
Status GetTitleMatchModeSpeed(CallResult& result, const Char*) {
    return Settings().titleMatchFast ? result.SetText(L"Fast", 4) : result.SetText(L"Slow", 4);
}
// One setter for both variables: a mode or a speed, whichever the value names.
Status SetTitleMatchMode(const ValueToken& value, const Char*) {
    // Both variables accept any word, so A_TitleMatchModeSpeed := 2 sets the mode and
    // A_TitleMatchMode := "Fast" sets the speed.
    Char buffer[kScratchChars];
    if (!ApplyTitleMatchWord(TokenToString(value, buffer)))
        return InvalidValue(value);
    return Status::Ok;
}

Status GetSendMode(CallResult& result, const Char*) {
    static constexpr const Char* kNames[] = {L"Event", L"Input", L"Play", L"InputThenPlay"};
    // The name is picked by index into kNames. A stored value outside 0 to 3 reads as "Input".
    const Char* name = kNames[static_cast<uint32_t>(Settings().sendMode) < 4 ? Settings().sendMode : 1];
    return result.SetText(name, wcslen(name));
}
Status SetSendMode(const ValueToken& value, const Char*) {
    Char buffer[kScratchChars];
    const Char* text = TokenToString(value, buffer);
    int32_t mode;
    // "InputThenEvent" is accepted as another name for Input. Every comparison ignores case.
    if (TextIs(text, L"Event")) mode = SendModeEvent;
    else if (TextIs(text, L"Input") || TextIs(text, L"InputThenEvent")) mode = SendModeInput;
    else if (TextIs(text, L"InputThenPlay")) mode = SendModeInputThenPlay;
    else if (TextIs(text, L"Play")) mode = SendModePlay;
    else return InvalidValue(value);
    Settings().sendMode = mode;
    return Status::Ok;
}

Status GetSendLevel(CallResult& result, const Char*) { return SetInteger(result, Settings().sendLevel); }
Status SetSendLevel(const ValueToken& value, const Char*) {
    int64_t n = 0;
    BRM_TRY(ToInteger(value, n));
    // Levels from 0 to 100 inclusive are accepted. Anything else raises "Invalid value." and
    // leaves the level unchanged.
    if (n < 0 || n > 100)
        return InvalidValue(value);
    Settings().sendLevel = static_cast<uint8_t>(n);
    return Status::Ok;
}

bool Is64BitOS() {
    BOOL wow64 = FALSE;
    // A 64-bit build can only be running on a 64-bit system. A 32-bit build asks whether it runs
    // under WOW64. A failed IsWow64Process call counts as a 32-bit system.
    return sizeof(void*) == 8 || (IsWow64Process(GetCurrentProcess(), &wow64) && wow64);
}

Status GetRegView(CallResult& result, const Char*) {
    const Char* view = RegViewName(Settings().regView);
    return result.SetText(view, wcslen(view));
}
Status SetRegView(const ValueToken& value, const Char*) {
    Char buffer[kScratchChars];
    int32_t view;
    if (!ParseRegView(TokenToString(value, buffer), view))
        return InvalidValue(value);
    // StoreRegView keeps the setting only on a 64-bit system. On a 32-bit one a valid value is
    // accepted without error but changes nothing.
    StoreRegView(view);
    return Status::Ok;
}

int32_t* HotkeyLimitField(const Char* name) {
    // Names not listed fall through to modifierTimeout.
    if (NameIs(name, L"MaxHotkeysPerInterval")) return &g_hotkeyLimits.maxPerInterval;
    if (NameIs(name, L"HotkeyInterval")) return &g_hotkeyLimits.interval;
    return &g_hotkeyLimits.modifierTimeout;
}
Status GetHotkeyLimit(CallResult& result, const Char* name) { return SetInteger(result, *HotkeyLimitField(name)); }
Status SetHotkeyLimit(const ValueToken& value, const Char* name) {
    int64_t n = 0;
    BRM_TRY(ToInteger(value, n));
    int32_t* field = HotkeyLimitField(name);
    // At least one press per interval, and no negative interval; the modifier timeout takes any value.
    if ((field == &g_hotkeyLimits.maxPerInterval && n < 1) || (field == &g_hotkeyLimits.interval && n < 0))
        return InvalidValue(value);
    *field = static_cast<int32_t>(n);
    return Status::Ok;
}

// The key sent to mask a menu's activation; 0 for both codes when cleared.
struct MenuMaskKey {
    // Both codes being zero is the cleared state, which reads back as "".
    uint32_t vk = 0, sc = 0;
} s_menuMaskKey;
Status GetMenuMaskKey(CallResult& result, const Char*) {
    if (!s_menuMaskKey.vk && !s_menuMaskKey.sc) return result.SetText(L"", 0);
    Char text[16];
    // The codes are written as hexadecimal. vk 0x11 with sc 0x1D becomes "vk11sc01D".
    int n = swprintf(text, 16, L"vk%02Xsc%03X", s_menuMaskKey.vk, s_menuMaskKey.sc);
    return result.SetText(text, static_cast<size_t>(n));
}
Status SetMenuMaskKey(const ValueToken& value, const Char*) {
    Char buffer[kScratchChars];
    const Char* text = TokenToString(value, buffer);
    // An empty string clears the key.
    if (!*text) {
        s_menuMaskKey = {};
        return Status::Ok;
    }
    MenuMaskKey key;
    // Parsing goes into a local first, so an unknown key name leaves the previous key in place.
    if (!KeyNameToCodes(text, key.vk, key.sc)) return InvalidValue(value);
    s_menuMaskKey = key;
    return Status::Ok;
}

Status GetAllowMainWindow(CallResult& result, const Char*) { return SetInteger(result, g_script.allowMainWindow ? 1 : 0); }
Status SetAllowMainWindow(const ValueToken& value, const Char*) {
    bool allow = TokenToBool(value);
    // The shell hooks are notified only when the value actually changes.
    if (allow == g_script.allowMainWindow) return Status::Ok;
    g_script.allowMainWindow = allow;
    g_shellHooks.allowMainWindowChanged();
    return Status::Ok;
}

Status SetScriptName(const ValueToken& value, const Char*) {
    Char buffer[kScratchChars];
    int32_t length;
    const Char* text = TokenToString(value, buffer, &length);
    if (length < 0)
        length = static_cast<int32_t>(wcslen(text));
    // The override is stored with its exact length, so text holding a null character is kept
    // whole.
    g_script.scriptNameOverride.assign(text, static_cast<size_t>(length));
    g_script.scriptNameOverridden = true;
    return Status::Ok;
}

Status SetWorkingDir(const ValueToken& value, const Char*) {
    Char buffer[kScratchChars];
    // A failed change raises an OSError carrying the system's error code.
    if (!ChangeWorkingDir(TokenToString(value, buffer)))
        return RaiseOSErrorCode(GetLastError());
    return Status::Ok;
}

}  // namespace

bool ChangeWorkingDir(const Char* dir) {
    // The working directory is re-read after the change, so it holds the absolute path the system
    // reports. A relative argument such as "sub" becomes its full path.
    if (!SetCurrentDirectoryW(dir)) return false;
    g_script.workingDir = CurrentDirectory();
    return true;
}

namespace {

// --- Read-only variables ---

// The local time, re-read when more than 50 ms have passed since the last read.
const SYSTEMTIME& LocalNow(bool fresh) {
    // The time is cached across calls so that variables read together agree. A_Hour followed by
    // A_Min within 50 ms comes from one reading.
    static SYSTEMTIME s_time;
    static ULONGLONG s_tick;
    static bool s_read;
    ULONGLONG now = GetTickCount64();
    // The first call always reads. The unsigned tick difference stays correct because both ticks
    // come from the 64-bit counter.
    if (fresh || !s_read || now - s_tick > 50) {
        GetLocalTime(&s_time);
        s_tick = now;
        s_read = true;
    }
    return s_time;
}


Status GetDatePart(CallResult& result, const Char* name) {
    // Only A_MSec forces a fresh reading, so its milliseconds are current, while the other parts
    // may be up to 50 ms old.
    const SYSTEMTIME& t = LocalNow(NameIs(name, L"MSec"));
    Char buffer[16];
    // Year, month, day and the time parts are zero-padded to fixed widths. WDay, YDay and YWeek's
    // week part are not padded this way.
    if (NameIs(name, L"YYYY") || NameIs(name, L"Year")) PutDigits(buffer, t.wYear, 4);
    else if (NameIs(name, L"MM") || NameIs(name, L"Mon")) PutDigits(buffer, t.wMonth, 2);
    else if (NameIs(name, L"DD") || NameIs(name, L"MDay")) PutDigits(buffer, t.wDay, 2);
    else if (NameIs(name, L"Hour")) PutDigits(buffer, t.wHour, 2);
    else if (NameIs(name, L"Min")) PutDigits(buffer, t.wMinute, 2);
    else if (NameIs(name, L"Sec")) PutDigits(buffer, t.wSecond, 2);
    else if (NameIs(name, L"MSec")) PutDigits(buffer, t.wMilliseconds, 3);
    else if (NameIs(name, L"WDay")) PutDigits(buffer, t.wDayOfWeek + 1u, 1);
    else if (NameIs(name, L"YDay")) PutDigits(buffer, static_cast<unsigned>(DayOfYear(t)), 1);
    else {
        // Any name not matched above is treated as YWeek. It gives the ISO year in four digits
        // followed by the week in two: week 3 appends "03", six digits in all.
        int year, week;
        IsoWeek(t, year, week);
        PutDigits(PutDigits(buffer, static_cast<unsigned>(year), 4), static_cast<unsigned>(week), 2);
    }
    return result.SetText(buffer, wcslen(buffer));
}

Status GetDateName(CallResult& result, const Char* name) {
    const SYSTEMTIME& t = LocalNow(false);
    // Names other than DDD, DDDD and MMM fall through to the full month name picture.
    const Char* picture = NameIs(name, L"DDD") ? L"ddd" : NameIs(name, L"DDDD") ? L"dddd" : NameIs(name, L"MMM") ? L"MMM" : L"MMMM";
    Char buffer[kScratchChars];
    int n = GetDateFormatW(LOCALE_USER_DEFAULT, 0, &t, picture, buffer, kScratchChars);
    // GetDateFormatW counts the terminator, so it is dropped. A failure returns 0 and gives "".
    return result.SetText(buffer, n > 0 ? static_cast<size_t>(n - 1) : 0);
}

Status GetNow(CallResult& result, const Char* name) {
    SYSTEMTIME t;
    // The UTC time is read fresh every time, while A_Now uses the cached local time.
    if (NameIs(name, L"NowUTC"))
        GetSystemTime(&t);
    else
        t = LocalNow(false);
    // The buffer holds 14 digits, 4 for the year and 2 for each of the five other parts, plus the
    // terminator.
    Char buffer[16], *p = buffer;
    p = PutDigits(p, t.wYear, 4);
    for (unsigned part : {t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond})
        p = PutDigits(p, part, 2);
    return result.SetText(buffer, static_cast<size_t>(p - buffer));
}

Status GetTimeIdle(CallResult& result, const Char*) {
    // The structure's size must be set before the call. If the call fails, the value is "" rather
    // than an integer.
    LASTINPUTINFO info = {sizeof(info), 0};
    if (!GetLastInputInfo(&info))
        return result.SetText(L"", 0);
    // Both ticks are 32-bit, and the difference is taken as a DWORD so it survives a wrap. If the
    // tick is 5 and dwTime is 0xFFFFFFF0, the result is 21.
    return SetInteger(result, static_cast<int64_t>(static_cast<DWORD>(::GetTickCount() - info.dwTime)));
}

Status GetIsCompiled(CallResult& result, const Char*) {
    // Only a script whose source is a resource counts as compiled.
    return SetInteger(result, g_script.sourceKind == SourceKind::Resource ? 1 : 0);
}
Status GetScriptHwnd(CallResult& result, const Char*) {
    return SetInteger(result, static_cast<int64_t>(reinterpret_cast<uintptr_t>(g_mainWindow)));
}
Status GetIsCritical(CallResult& result, const Char*) {
    // A critical thread reports its check interval rather than 1, and a thread that is not
    // critical reports 0.
    return SetInteger(result, g_thread->settings.critical ? static_cast<int64_t>(g_thread->settings.checkInterval) : 0);
}
Status GetIsPaused(CallResult& result, const Char*) {
    // This looks at the thread that the current one interrupted, not at the current thread.
    PseudoThread* below = InterruptedThread();
    return SetInteger(result, below && below->paused ? 1 : 0);
}
Status GetBrmVersion(CallResult& result, const Char*) { return result.SetText(kVersion, wcslen(kVersion)); }
Status GetIsSuspended(CallResult& result, const Char*) { return SetInteger(result, g_suspended ? 1 : 0); }
// No registry loop exists yet, so its variables show "" as they do outside one; hotstrings, whose ending
// character A_EndChar would show, are not part of this build.
Status GetEmpty(CallResult& result, const Char*) { return result.SetText(L"", 0); }

Status GetComputerNameVar(CallResult& result, const Char*) {
    Char buffer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    // On success n is the length without the terminator. On failure n is 0, which gives "".
    if (!GetComputerNameW(buffer, &n)) n = 0;
    return result.SetText(buffer, n);
}
Status GetUserNameVar(CallResult& result, const Char*) {
    Char buffer[257];
    DWORD n = 257;
    // On success n counts the terminator, hence n - 1 below. A failure or a zero count is forced
    // to 1, which gives "".
    if (!GetUserNameW(buffer, &n) || !n) n = 1;
    return result.SetText(buffer, n - 1);  // the count includes the terminator
}
Status GetComSpec(CallResult& result, const Char*) {
    Char buffer[MAX_PATH];
    // A zero return means ComSpec is unset, and a return of MAX_PATH or more means it did not fit.
    // Either way the path is built from the system directory instead.
    DWORD n = GetEnvironmentVariableW(L"ComSpec", buffer, MAX_PATH);
    if (!n || n >= MAX_PATH) {
        // The limit MAX_PATH - 9 leaves room for the eight characters of "\cmd.exe" and a
        // terminator. If the system directory does not fit, only "\cmd.exe" remains.
        UINT m = GetSystemDirectoryW(buffer, MAX_PATH - 9);
        if (m >= MAX_PATH - 9) m = 0;
        wcscpy(buffer + m, L"\\cmd.exe");
        n = static_cast<DWORD>(wcslen(buffer));
    }
    return result.SetText(buffer, n);
}
Status GetTemp(CallResult& result, const Char*) {
    Char buffer[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    // A return above the buffer size is the size that was needed, so the path did not fit and the
    // result is "".
    if (n > MAX_PATH) n = 0;
    if (n > 3 && buffer[n - 1] == L'\\') --n;  // no trailing backslash, except after a drive
    return result.SetText(buffer, n);
}
Status GetWinDir(CallResult& result, const Char*) {
    Char buffer[MAX_PATH];
    UINT n = GetWindowsDirectoryW(buffer, MAX_PATH);
    // A return of MAX_PATH or more means the path did not fit, so "" is returned.
    return result.SetText(buffer, n < MAX_PATH ? n : 0);
}
Status GetOSVersion(CallResult& result, const Char*) {
    // GetVersionEx lies to programs without a manifest naming newer systems; the kernel's own call does not.
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    // If RtlGetVersion is missing or returns a nonzero status, GetVersionExW fills the structure
    // instead.
    if (!rtlGetVersion || rtlGetVersion(&info) != 0)
        GetVersionExW(&info);
    Char buffer[48];
    // The text has the form major.minor.build.
    FormatMessageText(buffer, 48, L"%u.%u.%u", info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
    return result.SetText(buffer, wcslen(buffer));
}
Status GetIs64bitOS(CallResult& result, const Char*) { return SetInteger(result, Is64BitOS() ? 1 : 0); }
Status GetIsAdmin(CallResult& result, const Char*) { return SetInteger(result, IsUserAnAdmin() ? 1 : 0); }
Status GetLanguage(CallResult& result, const Char*) {
    Char buffer[8];
    unsigned language = GetUserDefaultUILanguage();
    size_t n = 0;
    // The language ID becomes exactly four hexadecimal digits, high nibble first. 0x1A2B gives
    // "1A2B". The length is passed explicitly, so no terminator is written.
    for (int shift = 12; shift >= 0; shift -= 4)
        buffer[n++] = L"0123456789ABCDEF"[(language >> shift) & 0xF];
    return result.SetText(buffer, n);
}
Status GetScreenMetric(CallResult& result, const Char* name) {
    // A_ScreenDPI is the screen's horizontal pixels per logical inch. Any other name that is not
    // ScreenWidth falls through to the screen height.
    if (NameIs(name, L"ScreenDPI")) {
        ScreenDc dc(GetDC(nullptr));
        return SetInteger(result, GetDeviceCaps(dc.Get(), LOGPIXELSX));
    }
    return SetInteger(result, GetSystemMetrics(NameIs(name, L"ScreenWidth") ? SM_CXSCREEN : SM_CYSCREEN));
}

struct FolderRow {
    const Char* name;
    int csidl;
};
constexpr FolderRow kFolders[] = {
    {L"AppData", CSIDL_APPDATA},
    {L"AppDataCommon", CSIDL_COMMON_APPDATA},
    {L"Desktop", CSIDL_DESKTOPDIRECTORY},
    {L"DesktopCommon", CSIDL_COMMON_DESKTOPDIRECTORY},
    {L"MyDocuments", CSIDL_PERSONAL},
    {L"ProgramFiles", CSIDL_PROGRAM_FILES},
    {L"Programs", CSIDL_PROGRAMS},
    {L"ProgramsCommon", CSIDL_COMMON_PROGRAMS},
    {L"StartMenu", CSIDL_STARTMENU},
    {L"StartMenuCommon", CSIDL_COMMON_STARTMENU},
    {L"Startup", CSIDL_STARTUP},
    {L"StartupCommon", CSIDL_COMMON_STARTUP},
};
Status GetFolder(CallResult& result, const Char* name) {
    // The two characters skipped are "A_". The lookup uses the same FindByName as the sorted
    // tables, so kFolders must stay in A-to-Z-folded order.
    const FolderRow* row = FindByName(kFolders, name + 2, wcslen(name + 2));
    Char buffer[MAX_PATH];
    // An unknown name or a failed lookup gives "".
    if (!row || FAILED(SHGetFolderPathW(nullptr, row->csidl, nullptr, SHGFP_TYPE_CURRENT, buffer)))
        buffer[0] = L'\0';
    return result.SetText(buffer, wcslen(buffer));
}

Status GetCursorName(CallResult& result, const Char*) {
    static const struct {
        const Char* name;
        const Char* id;
    } kCursors[] = {
        {L"AppStarting", IDC_APPSTARTING}, {L"Arrow", IDC_ARROW}, {L"Cross", IDC_CROSS},
        {L"Help", IDC_HELP}, {L"IBeam", IDC_IBEAM}, {L"Icon", IDC_ICON}, {L"No", IDC_NO},
        {L"Size", IDC_SIZE}, {L"SizeAll", IDC_SIZEALL}, {L"SizeNESW", IDC_SIZENESW},
        {L"SizeNS", IDC_SIZENS}, {L"SizeNWSE", IDC_SIZENWSE}, {L"SizeWE", IDC_SIZEWE},
        {L"UpArrow", IDC_UPARROW}, {L"Wait", IDC_WAIT},
    };
    CURSORINFO info = {};
    info.cbSize = sizeof(info);
    // The current cursor is compared with each shared system cursor. A hidden cursor, a failed
    // query or a custom cursor gives "Unknown".
    if (GetCursorInfo(&info) && info.hCursor)
        for (const auto& c : kCursors)
            if (LoadCursorW(nullptr, c.id) == info.hCursor)
                return result.SetText(c.name, wcslen(c.name));
    return result.SetText(L"Unknown", 7);
}

// Names without "A_", sorted with the A-to-Z fold.
constexpr BuiltInVarDef kVars[] = {
    {L"AllowMainWindow", {GetAllowMainWindow, SetAllowMainWindow}},
    {L"AppData", {GetFolder, nullptr}},
    {L"AppDataCommon", {GetFolder, nullptr}},
    {L"BrmPath", {GetBrmPath, nullptr}},
    {L"BrmVersion", {GetBrmVersion, nullptr}},
    {L"ComputerName", {GetComputerNameVar, nullptr}},
    {L"ComSpec", {GetComSpec, nullptr}},
    {L"ControlDelay", {GetDelay, SetDelay}},
    {L"CoordModeCaret", {GetCoordMode, SetCoordMode}},
    {L"CoordModeMenu", {GetCoordMode, SetCoordMode}},
    {L"CoordModeMouse", {GetCoordMode, SetCoordMode}},
    {L"CoordModePixel", {GetCoordMode, SetCoordMode}},
    {L"CoordModeToolTip", {GetCoordMode, SetCoordMode}},
    {L"Cursor", {GetCursorName, nullptr}},
    {L"DD", {GetDatePart, nullptr}},
    {L"DDD", {GetDateName, nullptr}},
    {L"DDDD", {GetDateName, nullptr}},
    {L"DefaultMouseSpeed", {GetMouseSpeed, SetMouseSpeed}},
    {L"Desktop", {GetFolder, nullptr}},
    {L"DesktopCommon", {GetFolder, nullptr}},
    {L"DetectHiddenText", {GetFlag, SetFlag}},
    {L"DetectHiddenWindows", {GetFlag, SetFlag}},
    {L"EndChar", {GetEmpty, nullptr}},
    {L"EventInfo", {GetEventInfo, SetEventInfo}},
    {L"FileEncoding", {GetFileEncoding, SetFileEncoding}},
    {L"HotkeyInterval", {GetHotkeyLimit, SetHotkeyLimit}},
    {L"HotkeyModifierTimeout", {GetHotkeyLimit, SetHotkeyLimit}},
    {L"Hour", {GetDatePart, nullptr}},
    {L"Index", {GetIndex, SetIndex}},
    {L"InitialWorkingDir", {GetInitialWorkingDir, nullptr}},
    {L"Is64bitOS", {GetIs64bitOS, nullptr}},
    {L"IsAdmin", {GetIsAdmin, nullptr}},
    {L"IsCompiled", {GetIsCompiled, nullptr}},
    {L"IsCritical", {GetIsCritical, nullptr}},
    {L"IsPaused", {GetIsPaused, nullptr}},
    {L"IsSuspended", {GetIsSuspended, nullptr}},
    {L"KeyDelay", {GetDelay, SetDelay}},
    {L"KeyDelayPlay", {GetDelay, SetDelay}},
    {L"KeyDuration", {GetDelay, SetDelay}},
    {L"KeyDurationPlay", {GetDelay, SetDelay}},
    {L"Language", {GetLanguage, nullptr}},
    {L"LastError", {GetLastErrorVar, SetLastErrorVar}},
    {L"LineFile", {GetLineFile, nullptr}},
    {L"LineNumber", {GetLineNumber, nullptr}},
    {L"ListLines", {GetFlag, SetFlag}},
    {L"LoopField", {GetLoopField, nullptr}},
    {L"LoopFileAttrib", {GetLoopFileVar, nullptr}},
    {L"LoopFileDir", {GetLoopFileVar, nullptr}},
    {L"LoopFileExt", {GetLoopFileVar, nullptr}},
    {L"LoopFileFullPath", {GetLoopFileVar, nullptr}},
    {L"LoopFileName", {GetLoopFileVar, nullptr}},
    {L"LoopFilePath", {GetLoopFileVar, nullptr}},
    {L"LoopFileShortName", {GetLoopFileVar, nullptr}},
    {L"LoopFileShortPath", {GetLoopFileVar, nullptr}},
    {L"LoopFileSize", {GetLoopFileVar, nullptr}},
    {L"LoopFileSizeKB", {GetLoopFileVar, nullptr}},
    {L"LoopFileSizeMB", {GetLoopFileVar, nullptr}},
    {L"LoopFileTimeAccessed", {GetLoopFileVar, nullptr}},
    {L"LoopFileTimeCreated", {GetLoopFileVar, nullptr}},
    {L"LoopFileTimeModified", {GetLoopFileVar, nullptr}},
    {L"LoopReadLine", {GetLoopReadLine, nullptr}},
    {L"MaxHotkeysPerInterval", {GetHotkeyLimit, SetHotkeyLimit}},
    {L"MDay", {GetDatePart, nullptr}},
    {L"MenuMaskKey", {GetMenuMaskKey, SetMenuMaskKey}},
    {L"Min", {GetDatePart, nullptr}},
    {L"MM", {GetDatePart, nullptr}},
    {L"MMM", {GetDateName, nullptr}},
    {L"MMMM", {GetDateName, nullptr}},
    {L"Mon", {GetDatePart, nullptr}},
    {L"MouseDelay", {GetDelay, SetDelay}},
    {L"MouseDelayPlay", {GetDelay, SetDelay}},
    {L"MSec", {GetDatePart, nullptr}},
    {L"MyDocuments", {GetFolder, nullptr}},
    {L"Now", {GetNow, nullptr}},
    {L"NowUTC", {GetNow, nullptr}},
    {L"OSVersion", {GetOSVersion, nullptr}},
    {L"PriorHotkey", {GetPriorHotkey, nullptr}},
    {L"ProgramFiles", {GetFolder, nullptr}},
    {L"Programs", {GetFolder, nullptr}},
    {L"ProgramsCommon", {GetFolder, nullptr}},
    {L"PtrSize", {GetPtrSize, nullptr}},
    {L"RegView", {GetRegView, SetRegView}},
    {L"ScreenDPI", {GetScreenMetric, nullptr}},
    {L"ScreenHeight", {GetScreenMetric, nullptr}},
    {L"ScreenWidth", {GetScreenMetric, nullptr}},
    {L"ScriptDir", {GetScriptDir, nullptr}},
    {L"ScriptFullPath", {GetScriptFullPath, nullptr}},
    {L"ScriptHwnd", {GetScriptHwnd, nullptr}},
    {L"ScriptName", {GetScriptName, SetScriptName}},
    {L"Sec", {GetDatePart, nullptr}},
    {L"SendLevel", {GetSendLevel, SetSendLevel}},
    {L"SendMode", {GetSendMode, SetSendMode}},
    {L"Space", {GetSpace, nullptr}},
    {L"StartMenu", {GetFolder, nullptr}},
    {L"StartMenuCommon", {GetFolder, nullptr}},
    {L"Startup", {GetFolder, nullptr}},
    {L"StartupCommon", {GetFolder, nullptr}},
    {L"StoreCapsLockMode", {GetFlag, SetFlag}},
    {L"Tab", {GetTab, nullptr}},
    {L"Temp", {GetTemp, nullptr}},
    {L"ThisFunc", {GetThisFunc, nullptr}},
    {L"ThisHotkey", {GetThisHotkey, nullptr}},
    {L"TickCount", {GetTickCount, nullptr}},
    {L"TimeIdle", {GetTimeIdle, nullptr}},
    {L"TimeIdleKeyboard", {GetTimeIdle, nullptr}},
    {L"TimeIdleMouse", {GetTimeIdle, nullptr}},
    {L"TimeIdlePhysical", {GetTimeIdle, nullptr}},
    {L"TimeSincePriorHotkey", {GetTimeSincePriorHotkey, nullptr}},
    {L"TimeSinceThisHotkey", {GetTimeSinceThisHotkey, nullptr}},
    {L"TitleMatchMode", {GetTitleMatchMode, SetTitleMatchMode}},
    {L"TitleMatchModeSpeed", {GetTitleMatchModeSpeed, SetTitleMatchMode}},
    {L"UserName", {GetUserNameVar, nullptr}},
    {L"WDay", {GetDatePart, nullptr}},
    {L"WinDelay", {GetDelay, SetDelay}},
    {L"WinDir", {GetWinDir, nullptr}},
    {L"WorkingDir", {GetWorkingDir, SetWorkingDir}},
    {L"YDay", {GetDatePart, nullptr}},
    {L"Year", {GetDatePart, nullptr}},
    {L"YWeek", {GetDatePart, nullptr}},
    {L"YYYY", {GetDatePart, nullptr}},
};
// The fold ignores case, so "MDay" sorts before "MenuMaskKey" ('d' before 'e') and "MSec" after
// "MouseDelayPlay".
static_assert(IsSortedByName(kVars), "built-in variables must be sorted in A-to-Z-folded order for binary search");

}  // namespace

bool ParseCoordMode(const Char* text, int& mode) {
    // The loop index is the mode itself, so the modes 0 to 2 follow CoordModeName's order. On
    // failure mode is left at 3.
    for (mode = 0; mode < 3; ++mode)
        if (TextIs(text, CoordModeName(mode)))
            return true;
    return false;
}

const Char* CoordModeName(int mode) {
    static constexpr const Char* kNames[] = {L"Client", L"Window", L"Screen"};
    // An out-of-range mode reads as "Client".
    return kNames[mode >= 0 && mode < 3 ? mode : 0];
}

void SetCoordModeBits(int shift, int mode) {
    ThreadSettings& t = g_thread->settings;
    // The two bits at shift are cleared and then mode is ORed in, so mode must be 0 to 3. With
    // shift 2 and mode 2, 0b0111 becomes 0b0011 and then 0b1011.
    t.coordModes = static_cast<uint16_t>((t.coordModes & ~(3 << shift)) | (mode << shift));
}

bool ApplyTitleMatchWord(const Char* text) {
    ThreadSettings& t = g_thread->settings;
    // Only a single digit from 1 to 3 sets a numeric mode, so "12" or "01" is refused. The words
    // ignore case.
    if ((text[0] == L'1' || text[0] == L'2' || text[0] == L'3') && !text[1])
        t.titleMatchMode = text[0] - L'0';
    else if (TextIs(text, L"RegEx"))
        t.titleMatchMode = 4;
    else if (TextIs(text, L"Fast"))
        t.titleMatchFast = true;
    else if (TextIs(text, L"Slow"))
        t.titleMatchFast = false;
    else
        return false;
    return true;
}

bool ParseRegView(const Char* text, int32_t& view) {
    // The numbers must match exactly. "Default" ignores case and stores 0.
    if (!wcscmp(text, L"32"))
        view = kRegView32;
    else if (!wcscmp(text, L"64"))
        view = kRegView64;
    else if (TextIs(text, L"Default"))
        view = 0;
    else
        return false;
    return true;
}

// Any view other than the two numbered ones reads as "Default".
const Char* RegViewName(int32_t view) { return view == kRegView64 ? L"64" : view == kRegView32 ? L"32" : L"Default"; }

void StoreRegView(int32_t view) {
    // A 64-bit system has two views, which a 64-bit program chooses between as much as a 32-bit one does
    // (it reaches the 32-bit view only so); a 32-bit system has one, and the setting stays.
    if (Is64BitOS())
        g_thread->settings.regView = view;
}

std::span<const BuiltInVarDef> CoreVariableRows() { return kVars; }

const BuiltInVarDef* FindBuiltInVar(const Char* name, size_t length) {
    // This searches the merged table, so every name gives null before BindBuiltInTables, as does
    // an unknown name.
    return FindByName(g_builtIns.variables, name, length);
}

}  // namespace brm
