// The limit for win_controltext.brm: 10,000 reads of the text of notepad's first Edit control, each
// finding the control among the window's children by class and reading its length then its text, as the
// interpreter does, against a notepad of its own.
#include <cstdio>
#include <string>
#include "win_notepad.h"

namespace {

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
    if (!pad.Window())
        return 1;
    HWND edit = nullptr;
    EnumChildWindows(pad.Window(), FirstEdit, reinterpret_cast<LPARAM>(&edit));
    DWORD_PTR r;
    SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"benchmark text"), SMTO_ABORTIFHUNG, 5000, &r);
    size_t length = 0;
    DWORD t0 = GetTickCount();
    for (int i = 0; i < 10000 && IsWindow(pad.Window()); ++i) {
        HWND e = nullptr;
        EnumChildWindows(pad.Window(), FirstEdit, reinterpret_cast<LPARAM>(&e));
        length += ReadText(e).size();
    }
    DWORD t1 = GetTickCount();
    printf("%zu\n", length);
    fprintf(stderr, "time %lu\n", static_cast<unsigned long>(t1 - t0));
    return 0;
}
