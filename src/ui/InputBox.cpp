// InputBox: the options, the dialog (an empty template whose controls are made and laid out in pixels,
// so that resizing moves them), and the result object.
#include "ui/InputBox.h"
#include <cmath>
#include <cwchar>
#include <string>
#include "base/Messages.h"
#include "base/SortedTable.h"
#include "expr/Conversions.h"
#include "objects/Object.h"
#include "base/ProcessInfo.h"
#include "ui/DialogCommon.h"

namespace brm {

namespace {

constexpr double kMaxTimeoutSeconds = 2147483;  // SetTimer's 32-bit milliseconds
constexpr Char kDefaultMask = 0x25CF;  // black circle
constexpr int kPromptId = 100, kEditId = 101;
// The client area without W and H, in pixels at 96 DPI: room for a sentence or two of prompt.
constexpr int kDefaultClientWidth = 375;
// Dialog units of the layout: margin, gap between controls, button size, edit height.
constexpr int kMarginDlu = 7, kGapDlu = 4, kButtonWidthDlu = 50, kButtonHeightDlu = 14, kEditHeightDlu = 12;

constexpr DWORD kDialogStyle = DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;

struct InputState {
    const Char* prompt = L"";
    const Char* title = L"";
    const Char* defaultText = L"";
    bool password = false;
    Char mask = kDefaultMask;
    bool hasX = false, hasY = false;
    int x = 0, y = 0;
    int width = 0, height = 0;  // the client area in pixels; 0 for the default
    double timeout = 0;         // seconds
    // Made by the dialog.
    HWND promptWindow = nullptr, edit = nullptr, ok = nullptr, cancel = nullptr;
    int margin = 0, gap = 0, buttonWidth = 0, buttonHeight = 0, editHeight = 0;
    std::wstring value;  // the edit field's text as the dialog closed
};

int Scale(double pixels) { return static_cast<int>(std::lround(pixels * g_process.screenDpi / 96.0)); }

bool ApplyWord(const Char* word, InputState& s) {
    if (CompareFoldAZ(word, L"Password", 8) == 0 && wcslen(word) >= 8) {
        const Char* mask = word + 8;
        if (*mask && mask[1]) return false;
        s.password = true;
        s.mask = *mask ? *mask : kDefaultMask;
        return true;
    }
    const Char letter = static_cast<Char>(*word >= L'a' && *word <= L'z' ? *word - 32 : *word);
    if (!letter || !wcschr(L"XYWHT", letter)) return false;
    const bool signedValue = letter == L'X' || letter == L'Y';
    if (!word[1] || IsNumeric(word + 1, signedValue ? AllowNegative::Yes : AllowNegative::No, AllowEmpty::No,
                              AllowFloat::Yes) == NumericKind::None)
        return false;
    const double value = TextToDouble(word + 1);
    switch (letter) {
    case L'X': s.x = static_cast<int>(value); s.hasX = true; break;
    case L'Y': s.y = static_cast<int>(value); s.hasY = true; break;
    case L'W': s.width = Scale(value); break;
    case L'H': s.height = Scale(value); break;
    default: s.timeout = value > kMaxTimeoutSeconds ? kMaxTimeoutSeconds : value; break;
    }
    return true;
}

FResult ParseOptions(const Char* text, InputState& s) {
    return ApplyOptionWords(text, [&s](const Char* word) { return ApplyWord(word, s); });
}

// The buttons at the bottom right, the edit field above them across the width, the prompt above it
// taking what is left.
void Layout(HWND dlg, const InputState& s) {
    RECT c;
    GetClientRect(dlg, &c);
    const int m = s.margin, g = s.gap, bw = s.buttonWidth, bh = s.buttonHeight;
    const int buttonsTop = c.bottom - m - bh;
    MoveWindow(s.cancel, c.right - m - bw, buttonsTop, bw, bh, TRUE);
    MoveWindow(s.ok, c.right - m - bw - g - bw, buttonsTop, bw, bh, TRUE);
    const int editTop = buttonsTop - 2 * g - s.editHeight;
    MoveWindow(s.edit, m, editTop, c.right - 2 * m, s.editHeight, TRUE);
    const int promptHeight = editTop - g - m;
    MoveWindow(s.promptWindow, m, m, c.right - 2 * m, promptHeight > 0 ? promptHeight : 0, TRUE);
}

// The prompt's height at a width, in the dialog's font: at least one line.
int PromptHeight(HWND dlg, const InputState& s, int width) {
    HDC dc = GetDC(dlg);
    if (!dc) return s.buttonHeight;
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dlg, WM_GETFONT, 0, 0)));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    RECT r{0, 0, width, 0};
    DrawTextW(dc, *s.prompt ? s.prompt : L" ", -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    SelectObject(dc, old);
    ReleaseDC(dlg, dc);
    return r.bottom > tm.tmHeight ? r.bottom : tm.tmHeight;
}

HWND MakeControl(HWND dlg, DWORD exStyle, const Char* cls, const Char* text, DWORD style, int id) {
    HWND w = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, dlg,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (w) SendMessageW(w, WM_SETFONT, SendMessageW(dlg, WM_GETFONT, 0, 0), FALSE);
    return w;
}

void Initialize(HWND dlg, InputState& s) {
    SetWindowTextW(dlg, s.title);
    s.promptWindow = MakeControl(dlg, 0, L"Static", s.prompt, SS_LEFT | SS_NOPREFIX, kPromptId);
    s.edit = MakeControl(dlg, WS_EX_CLIENTEDGE, L"Edit", s.defaultText,
                         WS_TABSTOP | ES_AUTOHSCROLL | (s.password ? ES_PASSWORD : 0), kEditId);
    s.ok = MakeControl(dlg, 0, L"Button", SystemButtonText(IDOK), WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK);
    s.cancel = MakeControl(dlg, 0, L"Button", SystemButtonText(IDCANCEL), WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL);
    if (s.password) SendMessageW(s.edit, EM_SETPASSWORDCHAR, s.mask, 0);
    RECT units{kMarginDlu, kGapDlu, kButtonWidthDlu, kButtonHeightDlu};
    MapDialogRect(dlg, &units);
    RECT editUnits{0, 0, 0, kEditHeightDlu};
    MapDialogRect(dlg, &editUnits);
    s.margin = units.left, s.gap = units.top, s.buttonWidth = units.right, s.buttonHeight = units.bottom;
    s.editHeight = editUnits.bottom;

    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int clientWidth = s.width > 0 ? s.width : Scale(kDefaultClientWidth);
    int clientHeight = s.height;
    if (clientHeight <= 0) {
        clientHeight = s.margin + PromptHeight(dlg, s, clientWidth - 2 * s.margin) + s.gap + s.editHeight +
                       2 * s.gap + s.buttonHeight + s.margin;
        const int most = (work.bottom - work.top) * 3 / 4;
        if (clientHeight > most) clientHeight = most;
    }
    RECT frame{0, 0, clientWidth, clientHeight};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(dlg, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(dlg, GWL_EXSTYLE)));
    const int w = frame.right - frame.left, h = frame.bottom - frame.top;
    const int x = s.hasX ? s.x : work.left + (work.right - work.left - w) / 2;
    const int y = s.hasY ? s.y : work.top + (work.bottom - work.top - h) / 2;
    SetWindowPos(dlg, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    Layout(dlg, s);
    SetFocus(s.edit);
    SendMessageW(s.edit, EM_SETSEL, 0, -1);
}

INT_PTR CALLBACK InputDialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* s = reinterpret_cast<InputState*>(GetWindowLongPtrW(dlg, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG:
        s = reinterpret_cast<InputState*>(lParam);
        SetWindowLongPtrW(dlg, DWLP_USER, lParam);
        Initialize(dlg, *s);
        return FALSE;  // the focus was set
    case WM_SIZE:
        if (s && s->edit) Layout(dlg, *s);
        return TRUE;
    case WM_GETMINMAXINFO:
        if (s && s->edit) {
            // Both buttons and the edit field stay whole.
            RECT least{0, 0, 2 * s->buttonWidth + s->gap + 2 * s->margin,
                       2 * s->margin + s->editHeight + 3 * s->gap + s->buttonHeight};
            AdjustWindowRectEx(&least, static_cast<DWORD>(GetWindowLongPtrW(dlg, GWL_STYLE)), FALSE,
                               static_cast<DWORD>(GetWindowLongPtrW(dlg, GWL_EXSTYLE)));
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            info->ptMinTrackSize = {least.right - least.left, least.bottom - least.top};
            return TRUE;
        }
        break;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dlg, LOWORD(wParam));
            return TRUE;
        }
        break;
    case WM_DESTROY:
        // However the dialog ends (a button, its close box, the time-out), the text entered is the value.
        if (s && s->edit) {
            int n = GetWindowTextLengthW(s->edit);
            s->value.assign(static_cast<size_t>(n > 0 ? n : 0) + 1, L'\0');
            n = GetWindowTextW(s->edit, s->value.data(), n + 1);
            s->value.resize(static_cast<size_t>(n > 0 ? n : 0));
        }
        break;
    }
    return FALSE;
}

// An empty dialog template: the controls are made when the dialog starts. Its font is the shell's
// dialog font at 8 points, as the system's own dialogs use. A template starts on a 4-byte boundary.
struct alignas(4) EmptyTemplate {
    DLGTEMPLATE header{kDialogStyle, 0, 0, 0, 0, 0, 0};  // no items; position and size come later
    WORD menu = 0, windowClass = 0, title = 0;            // none, the dialog class, empty
    WORD pointSize = 8;
    WCHAR face[13] = L"MS Shell Dlg";
};

}  // namespace

FResult BifInputBox(Opt<const Char*> prompt, Opt<const Char*> title, Opt<const Char*> options,
                    Opt<const Char*> defaultText, ValueRet ret) {
    InputState s;
    if (options)
        if (FResult fr = ParseOptions(*options, s); fr.code) return fr;
    s.prompt = prompt ? *prompt : L"";
    s.title = title && **title ? *title : DefaultDialogTitle();
    s.defaultText = defaultText ? *defaultText : L"";
    const uint32_t timeoutMs = s.timeout > 0 ? static_cast<uint32_t>(std::ceil(s.timeout * 1000)) : 0;
    static const EmptyTemplate dialog;
    INT_PTR answer;
    DWORD error;
    {
        std::wstring buttons = std::wstring(SystemButtonText(IDOK)) + L", " + SystemButtonText(IDCANCEL) +
                               L" (default " + SystemButtonText(IDOK) + L")";
        ModalWait wait(timeoutMs, {MessageText(Msg::DialogInputBox), s.title, L"prompt", s.prompt, buttons,
                                   s.password ? std::wstring() : std::wstring(s.defaultText)});
        answer = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), &dialog.header,
                                         DialogOwner(), InputDialogProc, reinterpret_cast<LPARAM>(&s));
        error = GetLastError();
    }
    if (answer == -1 || answer == 0) return FrWin32(error ? error : ERROR_INVALID_PARAMETER);
    const Char* result = answer == IDOK ? L"OK" : answer == kDialogTimedOut ? L"Timeout" : L"Cancel";
    Object* object = Object::Create();
    if (!object) return FrOutOfMemory;
    Ref<Object> keep(object);
    if (object->SetOwnPropString(L"Result", result, static_cast<int32_t>(wcslen(result))) != Status::Ok ||
        object->SetOwnPropString(L"Value", s.value.c_str(), static_cast<int32_t>(s.value.size())) != Status::Ok)
        return FrFail;
    ret.result->value.SetObject(keep.Detach());
    return FrOk;
}

}  // namespace brm
