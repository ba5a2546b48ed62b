// The global script record and the process-wide values captured before the entry point runs.
#include "base/ScriptHost.h"
#include "base/ProcessInfo.h"
#include "base/UniqueHandle.h"

namespace brm {

ScriptHost g_script;

namespace {

using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);

ProcessInfo CaptureProcessInfo() {
    ProcessInfo info{};
    info.mainThreadId = GetCurrentThreadId();
    // The screen DC is released when this if ends; if GetDC fails, screenDpi keeps its zero value.
    if (ScreenDc screen{GetDC(nullptr)}; screen.Valid()) info.screenDpi = GetDeviceCaps(screen.Get(), LOGPIXELSX);
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof(v);
    // RtlGetVersion is looked up at run time, and GetVersionExW is used only when it is absent or
    // returns a nonzero status.
    auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    if (!rtlGetVersion || rtlGetVersion(&v) != 0) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        GetVersionExW(&v);
#pragma GCC diagnostic pop
    }
    // Formats major.minor.build, writing at most 32 characters including the terminator.
    swprintf(info.osVersion, 32, L"%u.%u.%u", static_cast<unsigned>(v.dwMajorVersion),
             static_cast<unsigned>(v.dwMinorVersion), static_cast<unsigned>(v.dwBuildNumber));
    const DWORD major = v.dwMajorVersion, minor = v.dwMinorVersion;
    info.isWinXP = major == 5 && minor == 1;
    info.isWin2003 = major == 5 && minor == 2;
    info.isWinVista = major == 6 && minor == 0;
    info.isWin7 = major == 6 && minor == 1;
    info.isWin8 = major == 6 && minor == 2;
    info.isWin81 = major == 6 && minor == 3;
    info.isWinVistaOrLater = major >= 6;
    // Example: version 10.0 passes through major > 6, while 6.0 fails because its minor is 0.
    info.isWin7OrLater = major > 6 || (major == 6 && minor >= 1);
    info.startTick = GetTickCount();
    info.ansiCodePage = GetACP();
    return info;
}

}  // namespace

// Filled during dynamic initialization, before the entry point; its order against other
// translation units' globals is unspecified.
const ProcessInfo g_process = CaptureProcessInfo();

}  // namespace brm
