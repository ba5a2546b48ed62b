// The limit for win_exist.brm: 10,000 searches of the top-level windows for the first visible one of
// class "Notepad", with the calls the interpreter needs for it, against a notepad of its own.
#include <windows.h>
#include <cstdio>
#include <cwchar>

namespace {

struct Notepad {
    PROCESS_INFORMATION pi{};
    bool Start() {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        wchar_t line[] = L"notepad.exe";
        return CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) != FALSE;
    }
    ~Notepad() {
        if (pi.hProcess) {
            TerminateProcess(pi.hProcess, 0);
            WaitForSingleObject(pi.hProcess, 5000);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
    }
};

struct Search {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK FirstNotepad(HWND w, LPARAM param) {
    auto& s = *reinterpret_cast<Search*>(param);
    if (!IsWindowVisible(w))
        return TRUE;
    wchar_t cls[257];
    int n = GetClassNameW(w, cls, 257);
    if (n != 7 || wcscmp(cls, L"Notepad") != 0)
        return TRUE;
    if (s.pid) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid != s.pid)
            return TRUE;
    }
    s.found = w;
    return FALSE;
}

}  // namespace

int main() {
    Notepad pad;
    if (!pad.Start())
        return 1;
    Search wait{pad.pi.dwProcessId, nullptr};
    for (DWORD start = GetTickCount(); !wait.found && GetTickCount() - start < 10000; Sleep(50))
        EnumWindows(FirstNotepad, reinterpret_cast<LPARAM>(&wait));
    int found = 0;
    DWORD t0 = GetTickCount();
    for (int i = 0; i < 10000; ++i) {
        Search s{0, nullptr};
        EnumWindows(FirstNotepad, reinterpret_cast<LPARAM>(&s));
        if (s.found)
            ++found;
    }
    DWORD t1 = GetTickCount();
    printf("%d\n", found);
    fprintf(stderr, "time %lu\n", static_cast<unsigned long>(t1 - t0));
    return 0;
}
