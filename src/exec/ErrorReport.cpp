// Error and warning reports: to standard error with /ErrorStdOut, else the error dialog. The dialog is
// built from an in-memory template so that both programs carry it without a resource of their own.
#include "exec/ErrorReport.h"
#include <richedit.h>
#include <string>
#include <vector>
#include "base/Messages.h"
#include "base/SortedTable.h"
#include "loader/LineParser.h"
#include "loader/ScriptLine.h"
#include "loader/SourceFiles.h"
#include "runtime/PseudoThread.h"
#include "runtime/Exit.h"
#include "runtime/ShellHooks.h"
#include "base/ScriptHost.h"
#include "base/Version.h"
#include "base/TextStream.h"

namespace brm {

namespace {

// Dialog units of the layout, and the limits of what the report quotes.
constexpr short kDialogWidth = 380, kDialogHeight = 176;
// The text area fills the top 148 units; the button row starts at 155 and ends at 169, inside the
// 176-unit dialog, so changing one of these means checking the other two.
constexpr short kTextHeight = 148;
constexpr short kButtonY = 155, kButtonWidth = 50, kButtonHeight = 14;
// The same inset is mapped to pixels in WM_INITDIALOG to set the formatting rectangle and in
// Resize to size the text area, so both places must keep using this constant.
constexpr int kTextInset = 7;             // formatting rectangle inset, dialog units
// With no ellipsis, a 600-character message shows only its first 500 characters.
constexpr int kMaxHeadingChars = 500;     // a longer message is cut in the heading
constexpr int kMaxExtraChars = 80;        // a longer extra text is cut and followed by an ellipsis
// Used for both directions, and only when g_script.allowMainWindow is set; otherwise the listing
// shows just the failing line.
constexpr int kLinesAround = 2;           // lines listed before and after the failing line
constexpr LONG kTabStopTwips = 300;
// Rich edit sizes are in twips, 20 per point: 9 * 20 = 180 is 9-point body text and 10 * 20 = 200
// is the 10-point heading.
constexpr LONG kDefaultTwips = 9 * 20, kHeadingTwips = 10 * 20;
constexpr COLORREF kHeadingColour = RGB(153, 51, 0);
constexpr COLORREF kHighlightColour = RGB(255, 255, 96);
constexpr Char kEllipsis = 0x2026, kMarker = 0x25B6;

// The buttons that run standard commands carry the menu bar's ids for them.
constexpr bool SameId(ErrorDialogId button, MenuCommandId command) {
    return static_cast<int>(button) == static_cast<int>(command);
}
// WM_COMMAND passes the ids of Help and Exit straight to runCommand, and Edit and Reload pass
// their own ids, so these ids must equal the menu commands; the check fails the build if they
// drift apart. Continue and Abort are handled inside the dialog and need no match.
static_assert(SameId(kErrorHelpId, kMenuUserManual) && SameId(kErrorEditId, kMenuEditScript) &&
              SameId(kErrorReloadId, kMenuReload) && SameId(kErrorExitAppId, kMenuExit));

// Passed to the dialog as its creation parameter and kept in DWLP_USER, so it must outlive the
// modal loop; ReportErrorAtLine keeps it on its stack.
struct DialogState {
    ErrorKind kind;
    // Null when the report names no loaded line; FillReport then writes the Line and File fields,
    // and Edit runs the general edit command instead of opening the file.
    const ScriptLine* line;
    std::wstring fileName;  // the failing line's file, or the file named by the caller
    int32_t lineNumber;
    // Never null here, because ReportErrorAtLine puts the unknown-message text in its place.
    const Char* message;
    const Char* extra;
    int initialHeight = 0;  // the text area's height in pixels as the template made it
};

// A DLGTEMPLATE with its items, written word by word.
class TemplateWriter {
public:
    // Every part of the template is pushed as 16-bit words, so the DWORD fields are split low word
    // first.
    void Word(WORD w) { m_words.push_back(w); }
    void DoubleWord(DWORD d) { Word(LOWORD(d)); Word(HIWORD(d)); }
    // Writes each character as one word and then a terminating zero word, the layout the template
    // expects for names and titles.
    void Text(const Char* s) {
        for (; *s; ++s) Word(static_cast<WORD>(*s));
        Word(0);
    }
    // Each item template must start on a DWORD boundary; an odd word count gets one padding word.
    void AlignDoubleWord() {
        if (m_words.size() % 2) Word(0);
    }
    // Writes one item: its style, a zero extended style, position and size, id, the class given by
    // name or by atom, the title text, and a zero creation-data size.
    void Item(DWORD style, short x, short y, short cx, short cy, WORD id, const Char* cls, WORD atom,
              const Char* text) {
        AlignDoubleWord();
        // WS_CHILD is added here, so callers pass only the visible, tab-stop and control styles.
        DoubleWord(style | WS_CHILD);
        DoubleWord(0);
        Word(static_cast<WORD>(x)); Word(static_cast<WORD>(y)); Word(static_cast<WORD>(cx)); Word(static_cast<WORD>(cy));
        Word(id);
        if (cls) {
            Text(cls);
        } else {
            // 0xFFFF marks that a predefined class atom follows in place of a class name.
            Word(0xFFFF);
            Word(atom);
        }
        Text(text);
        Word(0);  // no creation data
    }
    // The pointer is into the vector, so it stays valid only while the writer lives and no more
    // words are added; ShowDialog keeps the writer alive through the whole modal call.
    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(m_words.data()); }

private:
    std::vector<WORD> m_words;
};

constexpr WORD kButtonAtom = 0x0080;

// Writes the header, then one rich edit and six buttons; the item count written below must equal
// those seven Item calls.
void BuildTemplate(TemplateWriter& t) {
    // DS_SETFONT requires the point size and typeface right after the title, which are written as
    // 8 and Segoe UI below.
    t.DoubleWord(DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU);
    t.DoubleWord(0);
    t.Word(7);  // items
    // The position is 0,0 because DS_CENTER places the dialog; Resize later moves it up by half of
    // any growth so it stays centred.
    t.Word(0); t.Word(0); t.Word(kDialogWidth); t.Word(kDialogHeight);
    t.Word(0);  // no menu
    t.Word(0);  // the standard dialog class
    // A placeholder title, since WM_INITDIALOG replaces it with the script's name.
    t.Text(MessageText(Msg::HeadingError));
    t.Word(8);
    t.Text(L"Segoe UI");
    // The RICHEDIT50W class comes from msftedit.dll, which ShowDialog loads before building the
    // dialog; without it, dialog creation fails.
    t.Item(WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
           0, 0, kDialogWidth, kTextHeight, kErrorTextId, L"RICHEDIT50W", 0, L"");
    struct ButtonRow { short x; WORD id; Msg text; DWORD style; };
    // Abort is the default button in the template; ArrangeButtons hands that role to Continue for
    // warnings. The last button ends at 319 + 50 = 369 units, inside the width of 380.
    const ButtonRow buttons[] = {
        {10, kErrorHelpId, Msg::ButtonHelp, BS_PUSHBUTTON},
        {66, kErrorEditId, Msg::ButtonEdit, BS_PUSHBUTTON},
        {122, kErrorReloadId, Msg::ButtonReload, BS_PUSHBUTTON},
        {178, kErrorExitAppId, Msg::ButtonExitApp, BS_PUSHBUTTON},
        {263, kErrorContinueId, Msg::ButtonContinue, BS_PUSHBUTTON},
        {319, kErrorAbortId, Msg::ButtonAbort, BS_DEFPUSHBUTTON},
    };
    for (const ButtonRow& b : buttons)
        t.Item(WS_VISIBLE | WS_TABSTOP | b.style, b.x, kButtonY, kButtonWidth, kButtonHeight, b.id, nullptr,
               kButtonAtom, MessageText(b.text));
}

// Appends text to the rich edit at its end in the given format.
void AppendText(HWND edit, const std::wstring& text, const CHARFORMAT2W* format = nullptr) {
    // The selection is set at the end of the text, so the format applied next covers only the
    // inserted text; with no format, the text takes whatever format is at that point.
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(-1), -1);
    if (format) SendMessageW(edit, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(format));
    SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

// The mask always includes size, colour, background, link and bold, so each appended piece resets
// them and never inherits a link or highlight from the piece before it.
CHARFORMAT2W Format(DWORD mask, DWORD effects, LONG height = kDefaultTwips, COLORREF colour = 0) {
    CHARFORMAT2W f{};
    f.cbSize = sizeof(f);
    f.dwMask = mask | CFM_SIZE | CFM_COLOR | CFM_BACKCOLOR | CFM_LINK | CFM_BOLD;
    // The automatic background is on by default; the highlight format clears it so that
    // crBackColor takes effect.
    f.dwEffects = effects | CFE_AUTOBACKCOLOR;
    f.yHeight = height;
    f.crTextColor = colour;
    return f;
}

// Cuts text to at most limit characters; the ellipsis is added only when something was cut. For
// example, 100 characters with a limit of 80 give 80 characters plus the ellipsis, and 50
// characters stay as they are.
std::wstring Truncated(const Char* text, size_t limit, bool ellipsis) {
    size_t n = wcslen(text);
    std::wstring s(text, n < limit ? n : limit);
    if (ellipsis && n > limit) s += kEllipsis;
    return s;
}

// Gives the note on what closing the report leads to; for Continuable it returns null, and
// FillReport then adds nothing.
const Char* ContinuationText(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::Critical: return MessageText(Msg::ContinueUnstable);
    case ErrorKind::Warning: return MessageText(Msg::ContinueWarnDocs);
    case ErrorKind::Continuable: return nullptr;
    // For Error the note depends on state, checked in this order: inside a delete, after loading
    // finished, a load started by a reload, and otherwise a failed load.
    case ErrorKind::Error: break;
    }
    if (g_thread && (g_thread->errorMode & ErrorModeInDelete)) return MessageText(Msg::ContinueDeleteReturns);
    if (g_script.loadFinished) return MessageText(Msg::ContinueThreadExits);
    // A load failure of an instance started by a reload leaves the instance that started it running.
    if (g_script.restart) return MessageText(Msg::ContinueNotReloaded);
    return MessageText(Msg::ContinueProgramExits);
}

const Char* HeadingText(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::Warning: return MessageText(Msg::HeadingWarning);
    case ErrorKind::Critical: return MessageText(Msg::HeadingCritical);
    default: return MessageText(Msg::HeadingError);
    }
}

// Sets the default character format for all text and one tab stop, then appends the heading, any
// extra text, the listing or the Line and File fields, and the continuation note. Last, it puts
// the caret at the start.
void FillReport(HWND edit, const DialogState& s) {
    CHARFORMAT2W plain = Format(0, 0);
    SendMessageW(edit, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&plain));
    PARAFORMAT2 para{};
    para.cbSize = sizeof(para);
    para.dwMask = PFM_TABSTOPS;
    para.cTabCount = 1;
    para.rgxTabs[0] = kTabStopTwips;
    SendMessageW(edit, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&para));

    CHARFORMAT2W heading = Format(0, 0, kHeadingTwips, kHeadingColour);
    AppendText(edit, std::wstring(HeadingText(s.kind)) + L": " + Truncated(s.message, kMaxHeadingChars, false) +
                         L"\n\n", &heading);
    // With a line, the extra text reads as a "Specifically:" paragraph; without one, it becomes a
    // tab-aligned "Text:" field.
    if (s.extra && *s.extra) {
        std::wstring extra = Truncated(s.extra, kMaxExtraChars, true);
        AppendText(edit, s.line ? L"Specifically: " + extra + L"\n\n" : L"Text:\t" + extra + L"\n", &plain);
    }
    if (s.line) {
        const ScriptLine* first = s.line;
        int before = g_script.allowMainWindow ? kLinesAround : 0;
        for (int i = 0; i < before && first->prevLine; ++i) first = first->prevLine;
        const ScriptLine* last = s.line;
        for (int i = 0; i < before && last->nextLine; ++i) last = last->nextLine;
        CHARFORMAT2W highlight = Format(0, 0);
        highlight.dwEffects &= ~CFE_AUTOBACKCOLOR;
        highlight.crBackColor = kHighlightColour;
        // Starting at -1 makes sure a file header comes before the first listed line, and a new
        // header appears wherever the listing crosses into another source file.
        int previousFile = -1;
        // last is reached from first by nextLine, since both were found by walking out from
        // s.line, so the loop stops at last.
        for (const ScriptLine* l = first;; l = l->nextLine) {
            if (l->fileIndex != previousFile) {
                AppendText(edit, std::wstring(L"\t---- ") + SourceFileName(l->fileIndex) + L"\n", &plain);
                previousFile = l->fileIndex;
            }
            std::wstring text;
            AppendLineListing(text, l);
            if (l == s.line) {
                AppendText(edit, std::wstring(1, kMarker) + L"\t", &plain);
                AppendText(edit, text, &highlight);
                AppendText(edit, L"\n", &plain);
            } else {
                AppendText(edit, L"\t" + text + L"\n", &plain);
            }
            if (l == last) break;
        }
    } else {
        // Without a line, the file name is set as a link; clicking it reaches EN_LINK in
        // DialogProc, which opens the file.
        AppendText(edit, L"Line:\t" + std::to_wstring(s.lineNumber) + L"\nFile:\t", &plain);
        CHARFORMAT2W link = Format(0, CFE_LINK);
        AppendText(edit, s.fileName, &link);
        AppendText(edit, L"\n\n", &plain);
    }
    // The leading newline is added only after a listing, because the Line and File branch already
    // ends with a blank line.
    if (const Char* cont = ContinuationText(s.kind)) AppendText(edit, (s.line ? L"\n" : L"") + std::wstring(cont), &plain);
    SendMessageW(edit, EM_SETSEL, 0, 0);
}

// For a warning, Abort is hidden and Continue takes its place, style and default role. Otherwise
// Continue is hidden unless the error is Continuable, and the focus goes to Abort.
void ArrangeButtons(HWND dlg, ErrorKind kind) {
    HWND cont = GetDlgItem(dlg, kErrorContinueId), abort = GetDlgItem(dlg, kErrorAbortId);
    if (kind == ErrorKind::Warning) {
        RECT r;
        GetWindowRect(abort, &r);
        // Maps the two corner points from screen coordinates to the dialog's client coordinates,
        // which SetWindowPos needs for a child window.
        MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
        ShowWindow(abort, SW_HIDE);
        SetWindowPos(cont, nullptr, r.left, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        // Both style changes and DM_SETDEFID are needed: the first two change how the buttons are
        // drawn, and the third decides which button Enter presses.
        SendMessageW(abort, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        SendMessageW(cont, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        SendMessageW(dlg, DM_SETDEFID, kErrorContinueId, 0);
        SetFocus(cont);
    } else {
        if (kind != ErrorKind::Continuable) ShowWindow(cont, SW_HIDE);
        SetFocus(abort);
    }
}

// The wanted height is the height the rich edit asks for, plus the insets above and below and both
// edges. It is kept at least initialHeight and at most the limit; the text area then grows, every
// other child moves down by the growth, and the dialog grows and moves up by half of it. For
// example, growing from 300 to 400 pixels moves the buttons 100 pixels down and the dialog 50
// pixels up.
void Resize(HWND dlg, const REQRESIZE& req, int initialHeight) {
    HWND edit = GetDlgItem(dlg, kErrorTextId);
    RECT er;
    GetWindowRect(edit, &er);
    int width = er.right - er.left, height = er.bottom - er.top;
    RECT inset = {kTextInset, kTextInset, kTextInset, kTextInset};
    MapDialogRect(dlg, &inset);
    int wanted = (req.rc.bottom - req.rc.top) + inset.top * 2 + GetSystemMetrics(SM_CYEDGE) * 2;
    // When the content is wider than the text area inside its insets, the horizontal scroll bar is
    // shown and its height is added.
    if (req.rc.right - req.rc.left > width - inset.left * 2) {
        ShowScrollBar(edit, SB_HORZ, TRUE);
        wanted += GetSystemMetrics(SM_CYHSCROLL);
    }
    if (wanted < initialHeight) wanted = initialHeight;
    RECT dr;
    GetWindowRect(dlg, &dr);
    // Limits the whole dialog to three quarters of the screen height: that share minus the height
    // of everything in the dialog besides the text area.
    int limit = GetSystemMetrics(SM_CYSCREEN) * 3 / 4 - ((dr.bottom - dr.top) - height);
    if (wanted > limit) wanted = limit;
    int growth = wanted - height;
    if (growth == 0) return;
    SetWindowPos(edit, nullptr, 0, 0, width, wanted, SWP_NOMOVE | SWP_NOZORDER);
    // Walks every sibling of the text area, which means every other control of the dialog.
    for (HWND child = GetWindow(edit, GW_HWNDFIRST); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (child == edit) continue;
        RECT cr;
        GetWindowRect(child, &cr);
        MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&cr), 2);
        SetWindowPos(child, nullptr, cr.left, cr.top + growth, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    SetWindowPos(dlg, nullptr, dr.left, dr.top - growth / 2, dr.right - dr.left, dr.bottom - dr.top + growth,
                 SWP_NOZORDER);
}

// The state pointer is read from DWLP_USER on every message; it is null until WM_INITDIALOG stores
// it, which is why the handlers below check s.
INT_PTR CALLBACK DialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* s = reinterpret_cast<DialogState*>(GetWindowLongPtrW(dlg, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG: {
        s = reinterpret_cast<DialogState*>(lParam);
        SetWindowLongPtrW(dlg, DWLP_USER, lParam);
        // Same order as NoteUnseenDialog: the overridden name, then the script name, then the
        // version banner.
        const Char* title = g_script.scriptNameOverridden ? g_script.scriptNameOverride.c_str()
                            : !g_script.scriptName.empty() ? g_script.scriptName.c_str() : kVersionBanner;
        SetWindowTextW(dlg, title);
        HWND edit = GetDlgItem(dlg, kErrorTextId);
        RECT client;
        GetClientRect(edit, &client);
        // The client height in pixels as the template made it; Resize never makes the text area
        // shorter than this.
        s->initialHeight = client.bottom;
        RECT inset = {kTextInset, kTextInset, kTextInset, kTextInset};
        MapDialogRect(dlg, &inset);
        RECT area = {client.left + inset.left, client.top + inset.top, client.right - inset.right,
                     client.bottom - inset.bottom};
        SendMessageW(edit, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&area));
        // Hidden at first; Resize shows it only when the content is wider than the text area.
        ShowScrollBar(edit, SB_HORZ, FALSE);
        FillReport(edit, *s);
        // Set after FillReport and before EM_REQUESTRESIZE, so that the resize request reflects
        // the full text. ENM_KEYEVENTS is what brings EN_MSGFILTER below.
        SendMessageW(edit, EM_SETEVENTMASK, 0, ENM_LINK | ENM_REQUESTRESIZE | ENM_KEYEVENTS);
        // Edit is disabled when the file name begins with "*" or when, with no line, the script's
        // source kind is Resource.
        bool embedded = s->fileName.starts_with(L"*") || (!s->line && g_script.sourceKind == SourceKind::Resource);
        if (embedded) EnableWindow(GetDlgItem(dlg, kErrorEditId), FALSE);
        ArrangeButtons(dlg, s->kind);
        SendMessageW(edit, EM_REQUESTRESIZE, 0, 0);
        return FALSE;  // the focus was set above
    }
    case WM_NOTIFY: {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        // Messages from other controls, and any that arrive before the state is stored, get the
        // default handling.
        if (!s || hdr->idFrom != kErrorTextId) break;
        if (hdr->code == EN_REQUESTRESIZE) {
            Resize(dlg, *reinterpret_cast<REQRESIZE*>(lParam), s->initialHeight);
            return TRUE;
        }
        if (hdr->code == EN_LINK) {
            auto* link = reinterpret_cast<ENLINK*>(lParam);
            // Only the button release opens the file; the press and mouse moves go on to the
            // default handling.
            if (link->msg != WM_LBUTTONUP) break;
            g_shellHooks.editSource(s->fileName.c_str());
            // Posted so that, after this notification is handled, the focus moves from the text to
            // the next control.
            PostMessageW(dlg, WM_NEXTDLGCTL, 0, FALSE);
            return TRUE;
        }
        if (hdr->code == EN_MSGFILTER) {
            auto* filter = reinterpret_cast<MSGFILTER*>(lParam);
            // A typed character in the text is sent to the Abort button instead, and a nonzero
            // result tells the rich edit to ignore the key.
            if (filter->msg == WM_CHAR) {
                SendMessageW(GetDlgItem(dlg, kErrorAbortId), WM_CHAR, filter->wParam, filter->lParam);
                SetWindowLongPtrW(dlg, DWLP_MSGRESULT, 1);
                return TRUE;
            }
        }
        break;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kErrorAbortId:
        case kErrorContinueId:
            // The dialog returns the button's id; ShowDialog turns it into the caller's choice.
            EndDialog(dlg, LOWORD(wParam));
            return TRUE;
        case kErrorEditId:
            // With a line, the failing file is opened directly; otherwise the edit id, equal to
            // the menu's edit command, runs the general command.
            if (s && s->line) g_shellHooks.editSource(s->fileName.c_str());
            else g_shellHooks.runCommand(kErrorEditId);
            return TRUE;
        case kErrorHelpId:
        case kErrorExitAppId:
            // Exit returns only when an OnExit callback cancelled it: the dialog then stays.
            g_shellHooks.runCommand(LOWORD(wParam));
            return TRUE;
        // The reload command runs first; the dialog then ends as Abort.
        case kErrorReloadId:
            g_shellHooks.runCommand(kErrorReloadId);
            EndDialog(dlg, kErrorAbortId);
            return TRUE;
        }
        break;
    // Closing the window counts as Abort.
    case WM_CLOSE:
        EndDialog(dlg, kErrorAbortId);
        return TRUE;
    }
    return FALSE;
}

// On a display no one sees (the launcher's private one, which it names in BRM_UNSEEN_DISPLAY) the dialog
// would wait in silence, also when a /ErrorStdOut with an encoding no one can use sent the report here:
// standard error says what it reports and how to end the run, in UTF-8 as the dialogs' notes are.
void NoteUnseenDialog(const DialogState& s) {
    Char probe[8];
    // Only checks whether the variable exists: an unset variable returns 0, and a value longer
    // than the buffer returns its needed size, which is also nonzero.
    if (!GetEnvironmentVariableW(L"BRM_UNSEEN_DISPLAY", probe, 8)) return;
    Char line[200];
    FormatMessageText(line, 200, MessageText(Msg::UnseenDialogWaits), MessageText(Msg::DialogError));
    std::wstring text = L"brindlemar: ";
    text += line;
    text += L"\n  title: ";
    text += g_script.scriptNameOverridden ? g_script.scriptNameOverride.c_str()
            : !g_script.scriptName.empty() ? g_script.scriptName.c_str() : kVersionBanner;
    text += L"\n  text: ";
    if (!s.fileName.empty()) {
        FormatMessageText(line, 200, L"%s (%d) : ==> ", s.fileName.c_str(), s.lineNumber);
        text += line;
    }
    text += s.message ? s.message : L"";
    if (s.extra && *s.extra) {
        text += L"\n        Specifically: ";
        text += s.extra;
    }
    text += L"\n";
    text += MessageText(Msg::UnseenDialogEnd);
    // Two passes: the first call measures the UTF-8 length and the second converts. If measuring
    // fails, an empty string is written.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), bytes, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

// Writes the note for an unseen display first. If the rich edit library did not load or the dialog
// could not be created, a plain message box shows the message and the result is Abort.
ErrorChoice ShowDialog(DialogState& state) {
    NoteUnseenDialog(state);
    static HMODULE s_richEdit = LoadLibraryW(L"msftedit.dll");  // loaded once, kept for the process
    TemplateWriter t;
    BuildTemplate(t);
    INT_PTR result = s_richEdit ? DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t.Get(), nullptr, DialogProc,
                                                          reinterpret_cast<LPARAM>(&state))
                                : -1;
    if (result == -1 || result == 0) {
        MessageBoxW(nullptr, state.message, HeadingText(state.kind), MB_TOPMOST | MB_ICONERROR | MB_SETFOREGROUND);
        return ErrorChoice::Abort;
    }
    // Continue is returned only for Warning and Continuable; an Error or Critical report always
    // gives Abort.
    return result == kErrorContinueId && state.kind != ErrorKind::Error && state.kind != ErrorKind::Critical
               ? ErrorChoice::Continue
               : ErrorChoice::Abort;
}

}  // namespace

namespace {

// An argument as source text: the control characters its escapes stood for are shown as escapes again.
void AppendArgText(std::wstring& out, const ArgRecord& arg) {
    // Goes by the stored length, not by a terminating character.
    for (uint32_t i = 0; i < arg.length; ++i) {
        switch (Char c = arg.text[i]) {
        case L'\n': out += L"`n"; break;
        case L'\r': out += L"`r"; break;
        case L'\t': out += L"`t"; break;
        default: out += c; break;
        }
    }
}

}  // namespace

// Pads the line number to at least three digits, so 7 becomes "007: " and 1234 stays as it is. An
// assignment with two arguments is shown as "a := b", an expression line as its first argument
// only, and any other line as its action word followed by its arguments, separated by commas.
void AppendLineListing(std::wstring& out, const ScriptLine* line) {
    std::wstring number = std::to_wstring(static_cast<unsigned>(line->lineNumber));
    if (number.size() < 3) number.insert(0, 3 - number.size(), L'0');
    out += number + L": ";
    const Char* word = ActionWord(line->action);
    switch (line->action) {
    case LineAction::Assign:
        if (line->argCount == 2) {
            AppendArgText(out, line->args[0]);
            out += L" := ";
            AppendArgText(out, line->args[1]);
            return;
        }
        break;
    case LineAction::Expression:
        if (line->argCount) {
            AppendArgText(out, line->args[0]);
            return;
        }
        break;
    default: break;
    }
    // Also reached by an assignment or expression line of another shape, which is then listed by
    // its action word.
    out += word;
    for (int i = 0; i < line->argCount; ++i) {
        out += i ? L", " : L" ";
        AppendArgText(out, line->args[i]);
    }
}

// Searches every loaded line in order, matching the number and comparing file names with
// CompareFoldAZ. Gives null for a null name or when nothing matches.
const ScriptLine* FindScriptLine(const Char* fileName, int32_t lineNumber) {
    if (!fileName) return nullptr;
    for (const ScriptLine* l = g_script.firstLine; l; l = l->nextLine)
        if (l->lineNumber == lineNumber && CompareFoldAZ(SourceFileName(l->fileIndex), fileName) == 0) return l;
    return nullptr;
}

// Writes "file (line) : ==> prefix message" and an optional indented "Specifically" line to the
// named stream in the given code page. If the stream cannot be opened, nothing is written.
void WriteErrorLines(const Char* streamName, uint32_t codePage, const Char* fileName, int32_t line,
                     const Char* prefix, const Char* message, const Char* extra) {
    std::wstring text = fileName ? fileName : L"";
    text += L" (" + std::to_wstring(line) + L") : ==> " + prefix + (message ? message : L"") + L"\n";
    if (extra && *extra) text += std::wstring(L"     Specifically: ") + extra + L"\n";
    TextFile out;
    if (!out.Open(streamName, TextStream::Write, codePage)) return;
    out.WriteText(text.c_str(), static_cast<uint32_t>(text.size()));
    out.Flush();
}

ErrorChoice ReportErrorAtLine(ErrorKind kind, const ScriptLine* line, const Char* fileName, int32_t lineNumber,
                              const Char* message, const Char* extra) {
    // A given line decides the file and number, overriding whatever the caller passed.
    if (line) {
        fileName = SourceFileName(line->fileIndex);
        lineNumber = line->lineNumber;
    }
    if (!fileName) fileName = g_script.scriptFullPath.c_str();
    if (!message) message = MessageText(Msg::UnknownMessage);
    if (g_script.errorStdOut) {
        // A console user asked for text: no dialog appears unasked, warnings included.
        WriteErrorLines(L"**", g_script.errorStdOutCodePage, fileName, lineNumber,
                        kind == ErrorKind::Warning ? L"Warning: " : L"", message, extra);
        return kind == ErrorKind::Warning ? ErrorChoice::Continue : ErrorChoice::Abort;
    }
    // Kept on this frame, where DialogProc reaches it through DWLP_USER for the whole modal run.
    DialogState state{kind, line, fileName, lineNumber, message, extra};
    ErrorChoice choice = ShowDialog(state);
    // Abort on a warning while loading: the script is not started.
    if (kind == ErrorKind::Warning && choice == ErrorChoice::Abort && !g_script.loadFinished &&
        !g_script.exitInProgress)
        ExitWithReason(ExitReason::Exit, 2);
    return choice;
}

// Looks up the loaded line so that the dialog can list its neighbours; when there is none, the
// report falls back to the Line and File fields.
ErrorChoice ReportError(ErrorKind kind, const Char* fileName, int32_t line, const Char* message,
                        const Char* extra) {
    if (!fileName) fileName = g_script.scriptFullPath.c_str();
    return ReportErrorAtLine(kind, FindScriptLine(fileName, line), fileName, line, message, extra);
}

}  // namespace brm
