// The notepad a C++ twin of a window benchmark works against: started, waited for (its visible top-level
// window of class "Notepad", for at most 10 s) and ended by the destructor on every way out.
#pragma once
#include <windows.h>
#include <cwchar>

class Notepad {
public:
    Notepad() {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        wchar_t line[] = L"notepad.exe";
        if (!CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_))
            return;
        for (DWORD start = GetTickCount(); !window_ && GetTickCount() - start < 10000; Sleep(50))
            EnumWindows(Find, reinterpret_cast<LPARAM>(this));
    }
    ~Notepad() {
        if (pi_.hProcess) {
            TerminateProcess(pi_.hProcess, 0);
            WaitForSingleObject(pi_.hProcess, 5000);
            CloseHandle(pi_.hProcess);
            CloseHandle(pi_.hThread);
        }
    }
    Notepad(const Notepad&) = delete;
    Notepad& operator=(const Notepad&) = delete;
    HWND Window() const { return window_; }

private:
    static BOOL CALLBACK Find(HWND w, LPARAM param) {
        auto& self = *reinterpret_cast<Notepad*>(param);
        wchar_t cls[257];
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid != self.pi_.dwProcessId || !IsWindowVisible(w) || !GetClassNameW(w, cls, 257) ||
            wcscmp(cls, L"Notepad") != 0)
            return TRUE;
        self.window_ = w;
        return FALSE;
    }
    PROCESS_INFORMATION pi_{};
    HWND window_ = nullptr;
};
