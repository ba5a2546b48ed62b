// The message loop: the one place messages are retrieved. Every wait runs inside it.
#pragma once
#include <windows.h>
#include <cstdint>
#include "runtime/PseudoThread.h"
#include "runtime/ShellHooks.h"

namespace brm {

enum class PumpMode {
    Resident,  // the idle loop of a resident script: waits for messages forever, never returns
    Timed,     // returns when the time-out has run out (Sleep and every other wait)
    Nested,    // as Timed, from inside a window procedure: never blocks in GetMessageW
};

// 10 ms, returning as soon as the queue is found empty (the periodic check and Pause).
constexpr int32_t kPumpUnspecified = static_cast<int32_t>(0x8000012Fu);

// Retrieves and dispatches messages, launching pseudo-threads for timers and the script's events when the
// running thread may be interrupted. True when at least one pseudo-thread ran.
bool PumpMessages(int32_t timeoutMs, PumpMode mode);

// The main window's timer that drives script timers and timed waits; it exists only while needed, so an
// idle script gets no periodic wake-ups.
constexpr UINT_PTR kMainTimerId = 9;
// Started with the auto-execute section: lets a waiting thread's uninterruptible time run out.
constexpr UINT_PTR kInterruptCheckTimerId = 14;
constexpr UINT kInterruptCheckPeriodMs = 82800000;
void EnsureMainTimer();
void KillMainTimerIfUnneeded();

// The slow half of the check the executor makes before each line.
void LineCheckSlow(uint32_t now);

// Before each line: looks at the message queue once the thread's check interval has passed; counts the
// lines an uninterruptible thread runs, so that it becomes interruptible after Thread "Interrupt"'s lines.
inline void LineCheck() {
    PseudoThread& t = *g_thread;
    // The clock is read every few lines only: lines are far shorter than the check interval, and a line
    // that waits (Sleep, a dialog) looks at the queue itself.
    if (--g_linesUntilClock <= 0 || t.paused) {
        g_linesUntilClock = kLinesPerClockRead;
        uint32_t now = GetTickCount();
        if (now - g_lastCheckTick > t.settings.checkInterval || t.paused) LineCheckSlow(now);
    }
    if (!g_thread->interruptible && !g_thread->settings.critical) {
        PseudoThread& u = *g_thread;
        if (++u.uninterruptedLines > g_interruptLines && g_interruptLines >= 0) {
            u.interruptible = true;
            u.settings.checkInterval = 5;
        }
    }
}

// How a handler registered for a queued message answers.
enum class QueueAnswer {
    NotMine,         // the loop goes on with the message as with any other
    Consumed,        // nothing more to do with it
    LaunchedThread,  // consumed, and a pseudo-thread ran for it
};
using QueueMessageHandler = QueueAnswer (*)(MSG& msg);
// The layers above register the private messages they post (a menu item's launch, a window's event): the loop
// runs the handler when it takes such a message from the queue. Messages at and above WM_HOTKEY stay queued
// while the running thread may not be interrupted. A later registration for the same message replaces one.
void RegisterQueueMessage(UINT message, QueueMessageHandler handler);
// Filters offered every message the loop would dispatch (accelerators, dialog keys), in the order registered;
// a filter that returns true has consumed the message.
void RegisterMessageFilter(bool (*filter)(MSG& msg));

// Suspend: hotkeys are off; the tray icon and the menus' check marks show it.
extern bool g_suspended;

// Shown Gui windows: each keeps the script running.
extern int32_t g_visibleGuis;

// Persistent [Flag]: the flag the persistence test reads.
extern bool g_persistent;
// The persistence test: Persistent, enabled timers, a shown main window. Message monitors and menus do
// not keep a script running: a script that waits only for them calls Persistent.
bool IsPersistent();

}  // namespace brm
