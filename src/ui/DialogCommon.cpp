// The standard dialogs' shared conventions: default title, owner, open-dialog limits, the modal wait and
// the shown notice, and the note for a display no one sees.
#include "ui/DialogCommon.h"
#include <cwchar>
#include <vector>
#include "base/Messages.h"
#include "exec/Raise.h"
#include "runtime/MessageLoop.h"
#include "runtime/PseudoThread.h"
#include "runtime/ShellHooks.h"
#include "base/ScriptHost.h"
#include "base/Version.h"
#include "base/Encoding.h"
#include "base/TextStream.h"

namespace brm {

namespace {

// At most this many of each kind open at once: each open dialog holds a modal loop and a pseudo-thread's
// frame on the one stack, so a timer that opens a box on every run cannot pile them up without end.
constexpr int32_t kDialogLimits[] = {7, 4, 4};
constexpr Msg kDialogLimitMessages[] = {Msg::MaxMsgBoxes, Msg::MaxFileDialogs, Msg::MaxFolderDialogs};
int32_t s_openDialogs[3];

ModalWait* s_innermostWait = nullptr;

// Set by the launcher when the program runs on a display no one sees (a private X server): every modal
// dialog then says on standard error that it waits, since no one can answer it.
constexpr const Char* kUnseenDisplayVariable = L"BRM_UNSEEN_DISPLAY";
// The time-out's timer lives on the dialog's own window, under an id the system's dialogs do not use.
constexpr UINT_PTR kTimeoutTimerId = 1027;

struct DialogSearch {
    HWND found = nullptr;
};

bool TakenByAWait(HWND dialog) {
    for (ModalWait* w = s_innermostWait; w; w = w->Outer())
        if (w->Dialog() == dialog) return true;
    return false;
}

// Top-level windows come in Z order, so the first dialog of this thread that no wait has taken is the one
// just opened (a dialog's class is "#32770": message boxes, the input box and the common dialogs alike).
BOOL CALLBACK FindNewestDialog(HWND hwnd, LPARAM param) {
    if (GetWindowThreadProcessId(hwnd, nullptr) != GetCurrentThreadId()) return TRUE;
    Char cls[16];
    if (!GetClassNameW(hwnd, cls, 16) || wcscmp(cls, L"#32770") != 0 || TakenByAWait(hwnd)) return TRUE;
    reinterpret_cast<DialogSearch*>(param)->found = hwnd;
    return FALSE;
}

// The time-out ends the dialog's modal loop as a button would, with a code no button has.
void CALLBACK DialogTimedOut(HWND dialog, UINT, UINT_PTR id, DWORD) {
    KillTimer(dialog, id);
    EndDialog(dialog, kDialogTimedOut);
}

void AppendIndented(std::wstring& out, const std::wstring& text) {
    for (Char c : text) {
        if (c == L'\r') continue;
        out += c;
        if (c == L'\n') out += L"      ";
    }
}

void WriteUnseenNote(const DialogNote& note, uint32_t timeoutMs) {
    std::wstring text = L"brindlemar: ";
    Char line[200];
    FormatMessageText(line, 200, MessageText(Msg::UnseenDialogWaits), note.what);
    text += line;
    text += L"\n  title: ";
    AppendIndented(text, note.title);
    if (!note.text.empty()) {
        text += L"\n  " + std::wstring(note.label) + L": ";
        AppendIndented(text, note.text);
    }
    if (!note.field.empty()) {
        text += L"\n  field: ";
        AppendIndented(text, note.field);
    }
    text += L"\n  buttons: " + note.buttons + L"\n";
    if (timeoutMs) {
        Char seconds[32];
        FormatMessageText(seconds, 32, L"%u.%u", timeoutMs / 1000, timeoutMs % 1000 / 100);
        FormatMessageText(line, 200, MessageText(Msg::UnseenDialogTimeout), seconds);
        text += L"  " + std::wstring(line) + L"\n";
    }
    text += MessageText(Msg::UnseenDialogEnd);
    TextFile err;
    if (!err.Open(L"**", TextStream::Write, g_script.errorStdOut ? g_script.errorStdOutCodePage : kCodePageUtf8))
        return;
    err.WriteText(text.c_str(), static_cast<uint32_t>(text.size()));
    err.Flush();
}

}  // namespace

bool DisplayUnseen() {
    static const bool unseen = [] {
        Char value[8];
        DWORD n = GetEnvironmentVariableW(kUnseenDisplayVariable, value, 8);
        return n > 0;
    }();
    return unseen;
}

void NoteUnseenPrompt(const DialogNote& note) {
    if (DisplayUnseen()) WriteUnseenNote(note, 0);
}

void NoteUnseenWindow(const DialogNote& note) {
    if (!DisplayUnseen()) return;
    // The first few titles say what waits and how to end the run; a script that shows hundreds of windows
    // would otherwise bury its own output under the same advice.
    constexpr size_t kMaxNotedWindows = 5;
    static std::vector<std::wstring> s_notedTitles;
    if (s_notedTitles.size() >= kMaxNotedWindows) return;
    for (const std::wstring& t : s_notedTitles)
        if (t == note.title) return;
    s_notedTitles.push_back(note.title);
    WriteUnseenNote(note, 0);
}

const Char* DefaultDialogTitle() {
    if (g_script.scriptNameOverridden) return g_script.scriptNameOverride.c_str();
    return g_script.scriptName.empty() ? kVersionBanner : g_script.scriptName.c_str();
}

HWND DialogOwner() {
    // A Gui window named by +OwnDialogs owns the thread's dialogs while it exists; a destroyed one leaves
    // them without owner.
    HWND owner = static_cast<HWND>(g_thread->dialogOwner);
    return owner && IsWindow(owner) ? owner : nullptr;
}

DialogSlot::DialogSlot(DialogKind kind) : m_kind(kind) {
    int32_t& open = s_openDialogs[static_cast<int>(kind)];
    m_taken = open < kDialogLimits[static_cast<int>(kind)];
    if (m_taken) ++open;
}

DialogSlot::~DialogSlot() {
    if (m_taken) --s_openDialogs[static_cast<int>(m_kind)];
}

Status DialogSlot::RaiseLimit() const {
    return RaiseMsg(ClassId::Error, kDialogLimitMessages[static_cast<int>(m_kind)]);
}

int32_t OpenDialogCount(DialogKind kind) { return s_openDialogs[static_cast<int>(kind)]; }

ModalWait::ModalWait(uint32_t timeoutMs, DialogNote note)
    : m_outer(s_innermostWait), m_thread(g_thread), m_wasInterruptible(g_thread->interruptible),
      m_timeoutMs(timeoutMs), m_note(std::move(note)) {
    m_thread->interruptible = true;
    // Input that arrived before the dialog is handled now rather than by the dialog's loop, which would
    // hand a queued hotkey or menu item to a window procedure instead of starting its thread.
    if (HIWORD(GetQueueStatus(QS_ALLEVENTS))) PumpMessages(-1, PumpMode::Timed);
    s_innermostWait = this;
    const LPARAM notice = static_cast<LPARAM>(timeoutMs);
    if (!g_mainWindow || !PostMessageW(g_mainWindow, WM_COMMNOTIFY, kDialogShownNotice, notice)) {
        // No notice will come: no help to the foreground and no time-out, but the note is written.
        m_noticed = true;
        if (DisplayUnseen()) WriteUnseenNote(m_note, 0);
    }
}

ModalWait::~ModalWait() {
    s_innermostWait = m_outer;
    m_thread->interruptible = m_wasInterruptible;
}

void DialogShown() {
    // Notices come in the order the waits began: this one is the oldest wait still without its notice.
    ModalWait* wait = nullptr;
    for (ModalWait* w = s_innermostWait; w; w = w->Outer())
        if (!w->m_noticed) wait = w;
    if (!wait) return;
    wait->m_noticed = true;
    DialogSearch search;
    EnumWindows(FindNewestDialog, reinterpret_cast<LPARAM>(&search));
    wait->m_dialog = search.found;
    if (search.found) {
        SetForegroundWindow(search.found);
        if (wait->m_timeoutMs) SetTimer(search.found, kTimeoutTimerId, wait->m_timeoutMs, DialogTimedOut);
    }
    if (!DisplayUnseen()) return;
    if (wait->m_note.title.empty() && search.found) {  // a title the system gave (the folder browser's)
        Char title[256];
        int n = GetWindowTextW(search.found, title, 256);
        wait->m_note.title.assign(title, static_cast<size_t>(n > 0 ? n : 0));
    }
    WriteUnseenNote(wait->m_note, search.found ? wait->m_timeoutMs : 0);
}

const Char* SystemButtonText(int id) {
    // user32's MB_GetString (not in every version) words the buttons in the system's language.
    using GetStringFn = const Char*(WINAPI*)(UINT);
    static const auto getString = reinterpret_cast<GetStringFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "MB_GetString")));
    const Char* text = getString && id >= IDOK && id <= IDCANCEL ? getString(static_cast<UINT>(id - 1)) : nullptr;
    if (text && *text) return text;
    return MessageText(id == IDOK ? Msg::ButtonOK : Msg::ButtonCancel);
}

}  // namespace brm
