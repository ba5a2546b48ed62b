// The limit for win_controltext.brm: 10,000 reads of the text of notepad's first Edit control, each
// finding the control among the window's children by class and reading its length then its text, as the
// interpreter does, against a notepad of its own.
#include <windows.h>
#include <cstdio>
#include <cwchar>
#include <string>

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

BOOL CALLBACK OwnNotepad(HWND w, LPARAM param) {
    auto& s = *reinterpret_cast<Search*>(param);
    wchar_t cls[257];
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid != s.pid || !IsWindowVisible(w) || !GetClassNameW(w, cls, 257) || wcscmp(cls, L"Notepad") != 0)
        return TRUE;
    s.found = w;
    return FALSE;
}

BOOL CALLBACK FirstEdit(HWND child, LPARAM param) {
    wchar_t cls[257];
    if (!GetClassNameW(child, cls, 257) || wcscmp(cls, L"Edit") != 0)
        return TRUE;
    *reinterpret_cast<HWND*>(param) = child;
    return FALSE;
}

std::wstring ReadText(HWND w) {
    DWORD_PTR length = 0, got = 0;
    if (!SendMessageTimeoutW(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length) || !length)
        return std::wstring();
    std::wstring s(length + 1, L'\0');
    if (!SendMessageTimeoutW(w, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(s.data()), SMTO_ABORTIFHUNG, 5000,
                             &got))
        return std::wstring();
    s.resize(wcsnlen(s.c_str(), length));
    return s;
}

}  // namespace

int main() {
    Notepad pad;
    if (!pad.Start())
        return 1;
    Search wait{pad.pi.dwProcessId, nullptr};
    for (DWORD start = GetTickCount(); !wait.found && GetTickCount() - start < 10000; Sleep(50))
        EnumWindows(OwnNotepad, reinterpret_cast<LPARAM>(&wait));
    HWND edit = nullptr;
    EnumChildWindows(wait.found, FirstEdit, reinterpret_cast<LPARAM>(&edit));
    DWORD_PTR r;
    SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"benchmark text"), SMTO_ABORTIFHUNG, 5000, &r);
    size_t length = 0;
    DWORD t0 = GetTickCount();
    for (int i = 0; i < 10000; ++i) {
        if (!IsWindow(wait.found))
            break;
        HWND e = nullptr;
        EnumChildWindows(wait.found, FirstEdit, reinterpret_cast<LPARAM>(&e));
        length += ReadText(e).size();
    }
    DWORD t1 = GetTickCount();
    printf("%zu\n", length);
    fprintf(stderr, "time %lu\n", static_cast<unsigned long>(t1 - t0));
    return 0;
}
