// The limit for win_exist.brm: 10,000 searches of the top-level windows for the first visible one of
// class "Notepad", with the calls the interpreter needs for it, against a notepad of its own.
#include <cstdio>
#include "win_notepad.h"

namespace {

BOOL CALLBACK FirstNotepad(HWND w, LPARAM param) {
    if (!IsWindowVisible(w))
        return TRUE;
    wchar_t cls[257];
    if (GetClassNameW(w, cls, 257) != 7 || wcscmp(cls, L"Notepad") != 0)
        return TRUE;
    *reinterpret_cast<HWND*>(param) = w;
    return FALSE;
}

}  // namespace

int main() {
    Notepad pad;
    if (!pad.Window())
        return 1;
    int found = 0;
    DWORD t0 = GetTickCount();
    for (int i = 0; i < 10000; ++i) {
        HWND w = nullptr;
        EnumWindows(FirstNotepad, reinterpret_cast<LPARAM>(&w));
        if (w)
            ++found;
    }
    DWORD t1 = GetTickCount();
    printf("%d\n", found);
    fprintf(stderr, "time %lu\n", static_cast<unsigned long>(t1 - t0));
    return 0;
}
