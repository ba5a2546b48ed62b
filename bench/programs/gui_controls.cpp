// The Win32 calls gui_controls.brm makes, by a C++ program: a window of its own class, 500 Edit and 500
// Button controls each measured with the window's font before it is made, given that font and placed
// below the one before, the window sized to them and shown, its messages handled, then destroyed.
#include <windows.h>
#include <cstdio>

// DefDlgProcW handles every message. That is why the class reserves DLGWINDOWEXTRA bytes per
// window in cbWndExtra: the dialog procedure keeps its state in those bytes.
static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefDlgProcW(hwnd, message, wParam, lParam);
}

// Gives the size a control needs for text in the given font. DT_CALCRECT only measures, it draws
// nothing. Empty text skips DrawTextW, so r stays 0 and the font's tmHeight gives the height; the
// width is then 2 * tmAveCharWidth + 10.
static SIZE Measure(HFONT font, const wchar_t* text) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm;
    GetTextMetricsW(dc, &tm);
    RECT r{0, 0, 0, 0};
    if (*text) DrawTextW(dc, text, -1, &r, DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
    // The original object is selected back into the screen DC before it is released.
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return {r.right + tm.tmAveCharWidth * 2 + 10, (*text ? r.bottom : tm.tmHeight) + 8};
}

int main() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = Proc;
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = L"BenchGui";
    RegisterClassExW(&wc);
    HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    DWORD t0 = GetTickCount();
    int count = 0;
    for (int round = 0; round < 10; ++round) {
        // The window starts at 0 by 0 and is sized only after its children are laid out.
        HWND gui = CreateWindowExW(0, L"BenchGui", L"gui", 0x84CA0000, 0, 0, 0, 0, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
        // y is the top of the next control. right is the widest right edge so far in client
        // coordinates, and it sets the window's width.
        int y = 8, right = 0;
        for (int i = 0; i < 1000; ++i) {
            // Even i makes an Edit and odd i a Button, so each round makes 500 of each.
            const bool edit = i % 2 == 0;
            SIZE s = Measure(font, edit ? L"" : L"OK");
            int w = edit ? 100 : s.cx;
            // Each control's id is i + 3, so the ids run from 3 to 1002 within a round.
            HWND c = CreateWindowExW(edit ? WS_EX_CLIENTEDGE : 0, edit ? L"Edit" : L"Button", edit ? L"" : L"OK",
                                     WS_CHILD | WS_VISIBLE | WS_TABSTOP | (edit ? ES_AUTOHSCROLL : BS_PUSHBUTTON), 10, y,
                                     w, s.cy, gui, reinterpret_cast<HMENU>(static_cast<INT_PTR>(i + 3)),
                                     GetModuleHandleW(nullptr), nullptr);
            // lParam FALSE sets the font without asking the control to redraw.
            SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
            RECT r;
            GetWindowRect(c, &r);
            // The RECT is passed as two POINTs, so both corners go from screen to client
            // coordinates of gui. The next control then goes 5 pixels below this one's bottom.
            MapWindowPoints(nullptr, gui, reinterpret_cast<POINT*>(&r), 2);
            y = r.bottom + 5;
            if (r.right > right) right = r.right;
        }
        // The client area is right + 10 wide and 600 high. AdjustWindowRectEx, called with the
        // same style as the window, grows this to the outer size MoveWindow needs.
        RECT frame{0, 0, right + 10, 600};
        AdjustWindowRectEx(&frame, 0x84CA0000, FALSE, 0);
        MoveWindow(gui, 100, 100, frame.right - frame.left, frame.bottom - frame.top, FALSE);
        ShowWindow(gui, SW_SHOWNOACTIVATE);
        MSG msg;
        // PeekMessageW drains what is queued without waiting, so the round goes on once the queue
        // is empty.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // The count is reset each round, so the printed number is the last round's child count.
        count = 0;
        for (HWND c = GetWindow(gui, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) ++count;
        ShowWindow(gui, SW_HIDE);
        // DestroyWindow also destroys all of gui's child controls before the next round creates a
        // new window.
        DestroyWindow(gui);
    }
    DWORD t1 = GetTickCount();
    printf("%d\n", count);
    fprintf(stderr, "time %lu\n", static_cast<unsigned long>(t1 - t0));
    return 0;
}
