// Message retrieval and dispatch, the pseudo-threads it launches, and the script's thread functions.
#include "runtime/MessageLoop.h"
#include <windows.h>
#include <cwchar>
#include "base/SortedTable.h"
#include "expr/Conversions.h"
#include "objects/MdFunc.h"
#include "runtime/Hotkey.h"
#include "runtime/MessageMonitor.h"
#include "runtime/ScriptTimer.h"
#include "runtime/Exit.h"
#include "base/ScriptHost.h"

namespace brm {

// Set by BifPersistent; it is one of the conditions IsPersistent checks.
bool g_persistent = false;
bool g_suspended = false;
int32_t g_visibleGuis = 0;

namespace {

// Tracks whether the kMainTimerId timer is set, so it is never set twice and only a timer that
// exists is killed.
bool s_mainTimerOn = false;
// While a Nested pump runs, every pump (including those it starts) polls with PeekMessage and
// never blocks in GetMessage. Only the pump that set this flag clears it.
bool s_nestedPump = false;

// Messages at and above WM_HOTKEY start threads; they stay queued while the thread may not be interrupted.
constexpr UINT kUninterruptibleFilter = 0x311;
// Used in place of kPumpUnspecified; in that case the pump also returns at the first empty poll.
constexpr int32_t kUnspecifiedMs = 10;

// Compares whole words through CompareFoldAZ, passing each word's full length.
bool SameWord(const Char* a, const Char* b) { return CompareFoldAZ(a, wcslen(a), b, wcslen(b)) == 0; }

// A handful each: the shell and the user interface register theirs once at start-up.
constexpr int kMaxQueueHandlers = 8;
struct QueueHandler {
    UINT message;
    QueueMessageHandler handler;
};
// Entries are kept in registration order. Once kMaxQueueHandlers is reached, further registrations
// are dropped without notice.
QueueHandler s_queueHandlers[kMaxQueueHandlers];
int s_queueHandlerCount = 0;
// Filters run in registration order on messages that nothing earlier took; the first one that
// returns true consumes the message.
bool (*s_filters[kMaxQueueHandlers])(MSG&);
int s_filterCount = 0;

QueueMessageHandler FindQueueHandler(UINT message) {
    for (int i = 0; i < s_queueHandlerCount; ++i)
        if (s_queueHandlers[i].message == message) return s_queueHandlers[i].handler;
    return nullptr;
}

}  // namespace

// Registering the same message again replaces its handler, so each message has at most one
// handler.
void RegisterQueueMessage(UINT message, QueueMessageHandler handler) {
    for (int i = 0; i < s_queueHandlerCount; ++i)
        if (s_queueHandlers[i].message == message) {
            s_queueHandlers[i].handler = handler;
            return;
        }
    if (s_queueHandlerCount < kMaxQueueHandlers) s_queueHandlers[s_queueHandlerCount++] = {message, handler};
}

// There is no duplicate check: a filter registered twice runs twice.
void RegisterMessageFilter(bool (*filter)(MSG& msg)) {
    if (s_filterCount < kMaxQueueHandlers) s_filters[s_filterCount++] = filter;
}

bool IsPersistent() {
    return g_persistent || g_enabledTimers > 0 || g_visibleGuis > 0 || HaveHotkeys() || (g_mainWindow && IsWindowVisible(g_mainWindow));
}

// With no argument, the script becomes persistent. The return value is the previous setting.
bool BifPersistent(Opt<bool> persist) {
    bool previous = g_persistent;
    g_persistent = persist ? *persist : true;
    return previous;
}

void EnsureMainTimer() {
    if (s_mainTimerOn || !g_mainWindow) return;
    // Needs the main window. If SetTimer fails, the flag stays false and the next call tries
    // again.
    s_mainTimerOn = SetTimer(g_mainWindow, kMainTimerId, 10, nullptr) != 0;
}

void KillMainTimerIfUnneeded() {
    // The timer is kept while anything needs its 10 ms ticks: enabled timers, timed waits or
    // joystick hotkeys.
    if (!s_mainTimerOn || g_enabledTimers || g_timedWaits || g_joystickHotkeys) return;
    KillTimer(g_mainWindow, kMainTimerId);
    s_mainTimerOn = false;
}

void LineCheckSlow(uint32_t now) {
    // The unsigned subtraction stays correct when the tick count wraps around.
    if (now - g_lastCheckTick > g_thread->settings.checkInterval) {
        MSG msg;
        // A timeout of -1 is at most 5, so this pump does not block, is not counted as a timed
        // wait, and returns once the queue is empty.
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) PumpMessages(-1, PumpMode::Timed);
        g_lastCheckTick = GetTickCount();
    }
    while (g_thread->paused) PumpMessages(kPumpUnspecified, PumpMode::Timed);
}

bool PumpMessages(int32_t timeout, PumpMode mode) {
    bool clearNested = false;
    // Nested becomes Timed. clearNested records whether this call set s_nestedPump, so only that
    // call clears it.
    if (mode == PumpMode::Nested) {
        mode = PumpMode::Timed;
        if (!s_nestedPump) s_nestedPump = clearNested = true;
    }
    const bool timed = mode == PumpMode::Timed;
    bool returnAtEmpty, waitOver = false, yielded = false, launched = false;
    uint32_t start;
    if (timeout == kPumpUnspecified) {
        timeout = kUnspecifiedMs;
        returnAtEmpty = true;
        start = 0;
    } else {
        // Timeouts of 5 ms or less return at the first empty poll. Longer ones record the start
        // time for remaining(): Sleep 3 returns early, while Sleep 100 waits.
        returnAtEmpty = timeout <= 5;
        start = timeout > 5 ? GetTickCount() : 0;
    }
    if (g_joystickHotkeys) PollJoysticks();
    if (g_enabledTimers && CheckTimers()) launched = true;
    bool countedWait = false;
    // A counted timed wait keeps the main timer running, so a blocked GetMessage wakes every 10 ms
    // to check timers and joysticks.
    if (timeout > 0 && timed) {
        ++g_timedWaits;
        countedWait = true;
        EnsureMainTimer();
    }
    int retrieved = 0;
    // Unsigned arithmetic survives a tick-count wrap. For example, with start 1000, timeout 100
    // and now 1095, the result is 5.
    auto remaining = [&]() { return static_cast<int32_t>(start + static_cast<uint32_t>(timeout) - GetTickCount()); };
    for (;;) {
        MSG msg;
        if (g_heldHotkeys) RepostHeldHotkeys();
        // While the thread cannot be interrupted, only messages below 0x311 are retrieved; a bound
        // of 0 means all messages.
        UINT upper = IsInterruptible() ? 0 : kUninterruptibleFilter;
        bool got;
        // Blocks only for a positive timeout, and not once the wait is over or inside a nested
        // pump.
        if (timeout > 0 && !waitOver && !s_nestedPump) {
            BOOL r = GetMessageW(&msg, nullptr, 0, upper);
            if (r == -1) continue;
            got = true;
        } else {
            got = PeekMessageW(&msg, nullptr, 0, upper, PM_REMOVE) != 0;
        }
        if (!got) {
            if (!timed) {  // the idle loop never returns
                WaitMessage();
                continue;
            }
            // A zero timeout yields once with Sleep(0) and then polls again before returning.
            if (timeout == 0 && !yielded) {
                Sleep(0);
                yielded = true;
                continue;
            }
            // The first empty poll sleeps 5 ms when the timeout is positive, then allows exactly
            // one more poll. Setting retrieved to 1 makes the next empty poll break.
            if (!retrieved && returnAtEmpty) {
                if (timeout > 0) Sleep(5);
                retrieved = 1;
                continue;
            }
            // Long waits keep sleeping and polling in 5 ms steps until less than 6 ms remain.
            if (returnAtEmpty || !timed || remaining() < 6) break;
            Sleep(5);
            continue;
        }
        ++retrieved;
        if (HaveMessageMonitors()) {
            LRESULT answer = 0;
            // A message monitor that answers the message consumes it.
            if (OfferToMonitors(msg.hwnd, msg.message, msg.wParam, msg.lParam, &msg, &answer)) continue;
        }
        switch (msg.message) {
            case WM_QUIT:
                // ExitWithReason returns only when the exit was cancelled.
                ExitWithReason(ExitReason::Close, static_cast<int32_t>(msg.wParam));
                continue;  // an OnExit callback cancelled the exit
            case WM_HOTKEY:
                if (LaunchHotkey(msg)) {
                    launched = true;
                    // A hotkey thread that ran past the deadline ends any blocking; the queue is
                    // drained and the pump returns at the first empty poll.
                    if (timed && (returnAtEmpty || remaining() <= 5)) waitOver = returnAtEmpty = true;
                }
                continue;
            case WM_CANCELJOURNAL:
                // Stops blocking in GetMessage; polling still goes on until the wait ends.
                waitOver = true;
                continue;
            case WM_TIMER:
                if (msg.hwnd == g_mainWindow && g_mainWindow && msg.wParam == kInterruptCheckTimerId) {
                    // A thread whose uninterruptible time has run out while it waits becomes interruptible.
                    if (g_allowInterruption && !g_menuVisible && g_threadCount) IsInterruptible();
                    continue;
                }
                // lParam 0 means the timer has no callback procedure, as with the main timer set
                // in EnsureMainTimer.
                if (msg.hwnd == g_mainWindow && g_mainWindow && msg.lParam == 0) {
                    if (g_joystickHotkeys) PollJoysticks();
                    if (g_enabledTimers && CheckTimers()) launched = true;
                    // The goto skips the filters and dispatch for this tick and ends a wait that
                    // is within 5 ms of its end.
                    if (timed && timeout >= 1 && (returnAtEmpty || remaining() <= 5)) goto done;
                    continue;
                }
                break;
            default:
                if (QueueMessageHandler handler = FindQueueHandler(msg.message)) {
                    QueueAnswer answer = handler(msg);
                    // NotMine passes the message on to the filters and normal dispatch.
                    if (answer == QueueAnswer::NotMine) break;
                    if (answer == QueueAnswer::LaunchedThread) {
                        launched = true;
                        // A wait that ran out while the thread ran handles what is queued without blocking
                        // and returns at the first empty poll.
                        if (timed && (returnAtEmpty || remaining() <= 5)) waitOver = returnAtEmpty = true;
                    }
                    continue;
                }
                break;
        }
        {
            bool consumed = false;
            for (int i = 0; i < s_filterCount && !consumed; ++i) consumed = s_filters[i](msg);
            if (consumed) continue;
        }
        // A dialog of this thread in the foreground (a message box whose wait runs this loop nested) gets
        // its keys through the dialog manager: Tab, Enter and Escape work in it as in its own loop.
        if (HWND foreground = GetForegroundWindow();
            foreground && GetWindowThreadProcessId(foreground, nullptr) == GetCurrentThreadId()) {
            wchar_t cls[8];
            // "#32770" is the dialog class; GetClassNameW returns its six characters only when the
            // whole class name fits.
            if (GetClassNameW(foreground, cls, 8) == 6 && wcscmp(cls, L"#32770") == 0) {
                PseudoThread& current = *g_thread;
                // The dispatching flag is set around the dialog manager's call as well, because it
                // may run the window procedure.
                current.dispatching = true;
                current.dispatchedMessage = msg.message;
                const BOOL took = IsDialogMessageW(foreground, &msg);
                current.dispatching = false;
                if (took) continue;
            }
        }
        // The window procedure must not offer this message to the monitors a second time.
        PseudoThread& current = *g_thread;
        current.dispatching = true;
        current.dispatchedMessage = msg.message;
        // TranslateMessage has to run before dispatch so that key messages produce their character
        // messages.
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        current.dispatching = false;
    }
done:
    // Starting the line check again from now stops LineCheckSlow from pumping straight after this
    // pump.
    g_lastCheckTick = GetTickCount();
    if (clearNested) s_nestedPump = false;
    if (countedWait) {
        --g_timedWaits;
        KillMainTimerIfUnneeded();
    }
    return launched;
}

// Sleep Delay
void BifSleep(int32_t delay) { PumpMessages(delay, PumpMode::Timed); }

// Critical [OnOffNumeric]: the previous check interval when the thread was critical, else 0.
int64_t BifCritical(Opt<const Char*> setting) {
    PseudoThread& t = *g_thread;
    int64_t previous = t.settings.critical ? static_cast<int64_t>(t.settings.checkInterval) : 0;
    // "On" or no setting gives 16. A number gives that interval; any other text, such as "Off",
    // gives 0, which turns critical off.
    uint32_t interval = 16;
    if (setting && **setting && !SameWord(*setting, L"On"))
        interval = static_cast<uint32_t>(IsNumeric(*setting) != NumericKind::None ? ParseInt64(*setting) : 0);
    if (!interval) {
        t.settings.critical = false;
        // Turning critical off always sets the check interval back to 5.
        t.settings.checkInterval = 5;
        t.interruptible = true;
    } else {
        t.settings.checkInterval = interval;
        t.settings.critical = true;
        t.interruptible = false;
        t.uninterruptibleTime = -1;
    }
    // The previous value is nonzero only when the thread was critical.
    return previous;
}

// Pause [NewState]: without a value the calling thread waits here until a newer thread unpauses it;
// 1, 0 and -1 pause, unpause or toggle the thread the current one interrupted.
FResult BifPause(Opt<int64_t> state) {
    if (!state) {
        PseudoThread& t = *g_thread;
        if (!t.paused) {
            // Pending presses are cleared, and the paused count is raised only on the first Pause,
            // so repeated calls are not counted twice.
            ClearPendingPresses();
            t.paused = true;
            ++g_pausedThreads;
            g_shellHooks.showThreadState();
        }
        while (t.paused) PumpMessages(kPumpUnspecified, PumpMode::Timed);
        return FrOk;
    }
    if (*state != 1 && *state != 0 && *state != -1) return FrParam(0);
    PseudoThread* below = InterruptedThread();
    // With no interrupted thread, nothing changes.
    if (!below) return FrOk;
    bool pause = *state == -1 ? !below->paused : *state == 1;
    // The count changes only when the state actually changes, so Pause 1 on a thread that is
    // already paused adds nothing.
    if (pause != below->paused) {
        below->paused = pause;
        g_pausedThreads += pause ? 1 : -1;
    }
    return FrOk;
}

// Thread SubFunction [, Value1, Value2]
FResult BifThread(const Char* command, Opt<int64_t> value1, Opt<int64_t> value2) {
    if (SameWord(command, L"Priority")) {
        if (value1) g_thread->priority = static_cast<int32_t>(*value1);
    } else if (SameWord(command, L"Interrupt")) {
        if (value1) g_interruptTime = static_cast<int32_t>(*value1);
        if (value2) g_interruptLines = static_cast<int32_t>(*value2);
    } else if (SameWord(command, L"NoTimers")) {
        // "Thread NoTimers" with no value forbids timers, 0 allows them, and any other number
        // forbids them.
        g_thread->settings.timersAllowed = value1 && *value1 == 0;
    } else {
        // Any other subcommand is an error in the first parameter.
        return FrParam(0);
    }
    return FrOk;
}

}  // namespace brm
