// Exit reasons and the exit sequence.
#include "runtime/Exit.h"
#include <vector>
#include "exec/GlobalVars.h"
#include "loader/Definitions.h"
#include "objects/LiveObjects.h"
#include "runtime/CallbackList.h"
#include "runtime/EventScope.h"
#include "runtime/Hotkey.h"
#include "runtime/MessageMonitor.h"
#include "runtime/PseudoThread.h"
#include "runtime/ShellHooks.h"
#include "base/ScriptHost.h"

#ifdef BRM_PROFILE_GENERATE
extern "C" void __gcov_dump();
#endif

namespace brm {

const wchar_t* ExitReasonText(ExitReason reason) {
    switch (reason) {
        case ExitReason::Critical:
        case ExitReason::Destroy:
        case ExitReason::Close: return L"Close";
        case ExitReason::None: return L"";
        case ExitReason::Error: return L"Error";
        case ExitReason::Logoff: return L"Logoff";
        case ExitReason::Shutdown: return L"Shutdown";
        case ExitReason::Menu: return L"Menu";
        case ExitReason::Exit: return L"Exit";
        case ExitReason::Reload: return L"Reload";
        case ExitReason::Single: return L"Single";
    }
    return L"";
}

namespace {

constexpr int kMaxExitSteps = 4;  // one per layer above that owns windows
void (*s_exitSteps[kMaxExitSteps])();
int s_exitStepCount = 0;

}  // namespace

void RegisterExitStep(void (*step)()) {
    for (int i = 0; i < s_exitStepCount; ++i)
        if (s_exitSteps[i] == step) return;
    if (s_exitStepCount < kMaxExitSteps) s_exitSteps[s_exitStepCount++] = step;
}

void Terminate(ExitReason reason, int32_t exitCode) {
    StopMessageMonitors();
    g_allowInterruption = false;  // nor timers: a destructor that waits must not start one
    g_thread->paused = false;     // a destructor's lines must not wait for a resume that cannot come
    // A critical error may have left objects inconsistent: their destructors are not run then.
    if (reason != ExitReason::Critical) {
        FreeGlobals();
        FreeStaticVars();
        for (int i = 0; i < s_exitStepCount; ++i) s_exitSteps[i]();
        ReleaseHotkeys();
    }
    PostQuitMessage(exitCode);
    g_shellHooks.destroyMainWindow();
    g_shellHooks.flushFiles();  // Files still referenced (a cycle, a critical exit) keep their written data
    fflush(nullptr);
    // After a critical error the objects were abandoned on purpose, not leaked; so are the values thrown in
    // threads that this exit cuts short (ExitApp chosen in the error dialog that shows one), and the objects
    // their events hold (ExitApp in a Gui's handler).
    if (reason != ExitReason::Critical && g_liveObjectHooks) {
        std::vector<IObject*> abandoned;
        for (PseudoThread* t = &DefaultThread(); t <= g_thread; ++t) {
            if (t->thrown && t->thrown->value.symbol == SymObject) abandoned.push_back(t->thrown->value.object);
            for (IObject* held : t->eventObjects)
                if (held) abandoned.push_back(held);
        }
        LiveObjectsExitEnds(abandoned.data(), static_cast<int>(abandoned.size()));
    }
#ifdef BRM_PROFILE_GENERATE
    // The profiling build writes its record now: ExitProcess does not run the handlers that would.
    __gcov_dump();
#endif
    ExitProcess(static_cast<UINT>(exitCode));
}

void ExitWithReason(ExitReason reason, int32_t exitCode) {
    // Before the main window exists the script never ran: such an exit is a start-up failure.
    int32_t code = g_script.running ? exitCode : 2;
    if (!g_onExit.Empty() && !g_script.exitInProgress) {
        // The callbacks run in a thread of their own (the stack keeps a spare record for it), with nothing
        // able to interrupt them: a timer or a message that fires while they wait stays queued.
        {
            EventScope scope(EventThread::New, 0);
            g_shellHooks.showThreadState();
            bool allowed = g_allowInterruption;
            g_allowInterruption = false;
            g_script.exitInProgress = true;
            ValueToken reasonText, codeToken;
            reasonText.SetString(ExitReasonText(reason));
            codeToken.SetInteger(code);
            ValueToken* params[] = {&reasonText, &codeToken};
            int64_t answer = 0;
            bool failed = false;
            bool stopped = g_onExit.CallInOrder(scope, params, 2, &answer, &failed);
            // Terminate never returns: the callbacks' thread stays as it is while the process ends.
            if (!stopped || failed || static_cast<int>(reason) < 0) Terminate(reason, code);
            // Cancelled: the state before the request comes back and the caller carries on (or ends its
            // thread). The exit stays marked while the callbacks' thread ends, so that ending it cannot
            // start another exit of its own.
            g_allowInterruption = allowed;
        }
        g_script.exitInProgress = false;
        return;
    }
    g_script.exitInProgress = true;
    Terminate(reason, code);
}

void ExitApp(int32_t exitCode) {
    g_script.exitCode = exitCode;
    ExitWithReason(ExitReason::Exit, g_script.exitCode);
}

}  // namespace brm
