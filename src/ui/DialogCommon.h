// What the standard dialogs share: the default title, the owner, the limits on dialogs open at once, and
// the wait around a modal dialog (the thread made interruptible, the shown notice, the time-out, the note
// a run on a display no one sees writes to standard error).
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>
#include "base/OptionWords.h"
#include "exec/Raise.h"
#include "expr/ValueToken.h"
#include "objects/MdFunc.h"

namespace brm {

struct PseudoThread;

// Posted to the main window as WM_COMMNOTIFY just before a modal dialog opens, lParam the time-out in ms
// (0 none). The dialog's own modal loop retrieves it once the dialog exists; the main window's procedure
// hands it to DialogShown.
constexpr WPARAM kDialogShownNotice = 1027;
// The code a dialog closed by its time-out ends its modal loop with (the system's IDTIMEOUT): no button
// of a message box or of the input box has it.
constexpr INT_PTR kDialogTimedOut = 32000;

// The script's dialog-title override (A_ScriptName assigned), else its file name, else the banner.
const Char* DefaultDialogTitle();
// The running thread's dialog owner while it is still a window; null (no owner) otherwise.
HWND DialogOwner();

// The kinds of dialog whose number open at once is limited; each has its own count.
enum class DialogKind : int { MsgBox, File, Folder };

// Counts one dialog of a kind as open for its lifetime. At the limit nothing is counted and Taken() is
// false; the caller raises the limit's error (RaiseLimit).
class DialogSlot {
public:
    explicit DialogSlot(DialogKind kind);
    ~DialogSlot();
    DialogSlot(const DialogSlot&) = delete;
    DialogSlot& operator=(const DialogSlot&) = delete;
    bool Taken() const { return m_taken; }
    // "The maximum number of ... has been reached." for the kind; Status::Fail.
    Status RaiseLimit() const;

private:
    DialogKind m_kind;
    bool m_taken;
};

// Open dialogs of a kind (the message loop's rules for file dialogs read it).
int32_t OpenDialogCount(DialogKind kind);

// What a dialog asks, for the note written when no one can see it.
struct DialogNote {
    const Char* what;      // "a message box", ...
    std::wstring title;    // empty: the title the system gave the dialog
    const Char* label;     // what the text is: "text", "prompt", "starts at"
    std::wstring text;     // may be empty
    std::wstring buttons;  // "Yes, No (default No)"
    std::wstring field;    // an input field's text
};

// The note for one of the program's own prompts, which waits outside a ModalWait (before the script runs:
// the single-instance questions), written when no one can see the display.
void NoteUnseenPrompt(const DialogNote& note);

// True when the program runs on a display no one sees (the launcher names it in BRM_UNSEEN_DISPLAY).
bool DisplayUnseen();

// The note for a window of the script's own that keeps it waiting (a shown Gui window), written when no one
// can see the display: once per title, for the first few titles of the run, so that a script that shows
// and hides its windows again and again does not fill standard error with the same note.
void NoteUnseenWindow(const DialogNote& note);

// Around the system call that shows a modal dialog, made just before it: the waiting thread becomes
// interruptible, so that timers and other events keep running while the dialog waits (they run from the
// dialog's own message loop, through the main window), input already queued is handled, and the shown
// notice is posted. The thread's interruptibility comes back when the wait ends, however it ends. Waits
// nest: a thread started while a dialog waits may show its own.
class ModalWait {
public:
    ModalWait(uint32_t timeoutMs, DialogNote note);
    ~ModalWait();
    ModalWait(const ModalWait&) = delete;
    ModalWait& operator=(const ModalWait&) = delete;

    ModalWait* Outer() const { return m_outer; }
    HWND Dialog() const { return m_dialog; }

private:
    friend void DialogShown();
    ModalWait* m_outer;  // the wait this one interrupted, if any
    PseudoThread* m_thread;
    bool m_wasInterruptible;
    bool m_noticed = false;  // its shown notice has arrived
    HWND m_dialog = nullptr;
    uint32_t m_timeoutMs;
    DialogNote m_note;
};

// The shown notice, from the main window's procedure: the newest dialog of the program not yet taken by
// another wait is brought to the foreground, its time-out armed, and, on a display no one sees, the note
// written. The time-out is the wait's own, so that a notice left over from a dialog that never showed
// arms nothing it should not.
void DialogShown();

// A raised error as a typed built-in's result: Ok means the user chose to continue after it was shown.
inline FResult RaisedResult(Status s) { return s == Status::Ok ? FrContinued : FrFail; }

// The option words of a dialog, separated by spaces or tabs, each handed to apply (a terminated copy);
// the first word apply refuses, or one longer than any valid word can be, is raised as "Invalid option."
// quoting it (cut to that length).
template <class Apply>
FResult ApplyOptionWords(const Char* text, Apply apply) {
    // A longer word cannot be a valid option; refusing it keeps the quoted word short.
    constexpr size_t kMaxOptionWordChars = 256;
    const Char* start;
    size_t length;
    for (const Char* p = text; NextOptionWord(p, start, length);) {
        std::wstring word(start, length < kMaxOptionWordChars ? length : kMaxOptionWordChars);
        if (length > kMaxOptionWordChars || !apply(word.c_str()))
            return RaisedResult(RaiseMsg(ClassId::ValueError, Msg::InvalidOption, word.c_str()));
    }
    return FrOk;
}

// "OK" and "Cancel" as the system words them for its own dialogs.
const Char* SystemButtonText(int id);

}  // namespace brm
