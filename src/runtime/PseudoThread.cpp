// The thread record and the thrown-value mechanics Throw, Try and Catch rely on.
#include "runtime/PseudoThread.h"
#include "runtime/CallbackList.h"
#include "runtime/EventScope.h"
#include <cstdlib>
#include <cstring>
#include "exec/ErrorReport.h"
#include "expr/Conversions.h"
#include "expr/Var.h"
#include "loader/ScriptLine.h"
#include "loader/SourceFiles.h"
#include "objects/BuiltInFunctions.h"
#include "objects/ErrorObjects.h"
#include "objects/IObject.h"
#include "objects/Object.h"
#include "loader/Directives.h"
#include "objects/Func.h"
#include "runtime/MessageLoop.h"
#include "runtime/Exit.h"
#include "base/ScriptHost.h"
#include "runtime/ShellHooks.h"
#include <windows.h>

namespace brm {

namespace {

// Record 0, the #MaxThreads limit (at most 255), and one spare record for the exit callbacks.
constexpr int kThreadStackSize = 255 + 2;
// The thread stack: g_thread points into it, and a record's depth is its distance from record 0.
PseudoThread s_threads[kThreadStackSize];

// What the interrupted thread was doing, restored when the thread on top of it ends.
struct InterruptedState {
    ScriptLine* line;
    UserFunc* func;
    Var* frame;
};
// Entry d holds the line, function and frame of the thread at depth d, saved when a thread starts
// above it and restored by EndPseudoThread.
InterruptedState s_interrupted[kThreadStackSize];

constexpr int32_t kAutoExecuteUninterruptibleMs = 100;

}  // namespace

PseudoThread* g_thread = &s_threads[0];
int32_t g_threadCount = 0;
bool g_allowInterruption = true;
int32_t g_interruptTime = 17;
int32_t g_interruptLines = 1000;
uint32_t g_lastCheckTick = 0;
// Starting at 0 makes the first LineCheck read the clock at once, since 0 decremented is already
// at or below 0.
int32_t g_linesUntilClock = 0;
int32_t g_pausedThreads = 0;
uint8_t g_menuVisible = 0;

int32_t MaxThreads() { return g_directives.maxThreads; }

PseudoThread& DefaultThread() { return s_threads[0]; }

// Record 0 is set up directly, without InitRecord, so its settings stay the ones every later
// thread copies.
void BeginAutoExecuteThread() {
    PseudoThread& t = s_threads[0];
    g_threadCount = 1;
    t.interruptible = false;
    t.uninterruptibleTime = kAutoExecuteUninterruptibleMs;
    t.startTick = GetTickCount();
    t.uninterruptedLines = 0;
    // The first check interval counts from the section's start.
    g_lastCheckTick = t.startTick;
    if (g_mainWindow) SetTimer(g_mainWindow, kInterruptCheckTimerId, kInterruptCheckPeriodMs, nullptr);
}

void EndAutoExecuteThread() {
    PseudoThread& t = s_threads[0];
    g_threadCount = 0;
    t.priority = INT32_MIN;  // any event may now start a thread
    t.interruptible = true;
    t.uninterruptibleTime = 0;
}

static void InitRecord(PseudoThread& t, int32_t priority) {
    ClearThrown(t);
    // ClearThrown runs first because this assignment would drop the thrown pointer without freeing
    // it.
    t = PseudoThread{};
    t.settings = s_threads[0].settings;
    t.priority = priority;
    // With Thread "Interrupt" 0 time or 0 lines, a non-critical thread starts interruptible.
    // Otherwise, with the defaults 17 and 1000, it stays uninterruptible for 17 ms and looks at
    // the queue every 16 ms.
    if ((g_interruptTime && g_interruptLines) || t.settings.critical) {
        t.settings.checkInterval = 16;
        t.interruptible = false;
        if (!t.settings.critical) {
            // A negative interrupt time becomes -1, which IsInterruptible never lets run out; only
            // the line count can then end it.
            t.uninterruptibleTime = g_interruptTime < 0 ? -1 : g_interruptTime;
            t.startTick = GetTickCount();
        } else {
            t.uninterruptibleTime = -1;
        }
    }
}

void StartPseudoThread(int32_t priority) {
    int depth = static_cast<int>(g_thread - s_threads);
    // Saved at the current depth before moving up, so EndPseudoThread finds it after stepping back
    // down.
    s_interrupted[depth] = {g_script.currentLine, g_runningFunc, g_frame};
    ++g_threadCount;
    // Record 0 belongs to the auto-execute section: a thread launched while it runs, or from the idle state,
    // takes the next record either way.
    g_thread = &s_threads[depth + 1 < kThreadStackSize ? depth + 1 : depth];
    InitRecord(*g_thread, priority);
    g_runningFunc = nullptr;
    g_frame = nullptr;
    g_shellHooks.showThreadState();
}

bool StartThreadForNativeCaller() {
    // Native code waits for an answer: no priority or interruptibility test, only the thread limit.
    if (g_threadCount >= MaxThreads()) return false;
    StartPseudoThread(0);
    // The new thread's check interval counts from now, not from the last look at the queue.
    g_lastCheckTick = GetTickCount();
    return true;
}

// Keeps the depth and the saved state of the interrupted thread; only this record starts over.
void ResetPseudoThread(int32_t priority) {
    InitRecord(*g_thread, priority);
    g_runningFunc = nullptr;
    g_frame = nullptr;
}

void ResetForNextCallback() {
    ClearThrown(*g_thread);
    *g_thread = PseudoThread{};
    g_thread->settings = s_threads[0].settings;
    g_runningFunc = nullptr;
    g_frame = nullptr;
}

void EndPseudoThread() {
    ClearThrown(*g_thread);
    // A paused thread ending leaves the paused count.
    if (g_thread->paused) {
        g_thread->paused = false;
        --g_pausedThreads;
    }
    // Record 0 never moves lower: ending the auto-execute section only lowers the count.
    if (g_thread > s_threads) --g_thread;
    --g_threadCount;
    int depth = static_cast<int>(g_thread - s_threads);
    g_script.currentLine = s_interrupted[depth].line;
    g_runningFunc = s_interrupted[depth].func;
    g_frame = s_interrupted[depth].frame;
    g_shellHooks.showThreadState();
    // The count is clamped at 0. The script then exits unless an exit is already running or
    // something keeps it persistent, and the exit code is reset either way.
    if (g_threadCount <= 0) {
        g_threadCount = 0;
        if (!g_script.exitInProgress && !IsPersistent()) ExitWithReason(ExitReason::Exit, g_script.exitCode);
        g_script.exitCode = 0;
    }
}

PseudoThread* InterruptedThread() { return g_thread > s_threads ? g_thread - 1 : nullptr; }

bool IsInterruptible() {
    // Nothing is interrupted while the exit sequence runs or a menu is shown; with no running
    // thread, the idle state always is interruptible.
    if (!g_allowInterruption || g_menuVisible) return false;
    if (!g_threadCount) return true;
    PseudoThread& t = *g_thread;
    // Time runs out only after at least one line has run. The unsigned subtraction survives the
    // tick counter wrapping: start 1000 and time 17 become interruptible at tick 1017. A time of
    // -1 never runs out.
    if (!t.interruptible && t.uninterruptibleTime != -1 &&
        GetTickCount() - t.startTick >= static_cast<uint32_t>(t.uninterruptibleTime) && t.uninterruptedLines) {
        t.interruptible = true;
        if (!t.settings.critical) t.settings.checkInterval = 5;
    }
    return t.interruptible;
}

namespace {

// Copies length characters and terminates them; null when malloc fails.
Char* DupText(const Char* text, size_t length) {
    Char* copy = static_cast<Char*>(malloc((length + 1) * sizeof(Char)));
    if (!copy) return nullptr;
    memcpy(copy, text, length * sizeof(Char));
    copy[length] = 0;
    return copy;
}

}  // namespace

IObject* ThrownValue::FirstPrototype() const {
    // An object's own base starts the chain; any other value uses the prototype stored when it was
    // thrown.
    return value.symbol == SymObject ? value.object->GetBase() : prototype;
}

bool ThrownValue::IsError() const {
    // Raised values are errors even when they are not objects; for any other value, only an object
    // whose chain of bases includes Error's prototype is one.
    if (raised) return true;
    IObject* error = BuiltInPrototype(ClassId::Error);
    if (value.symbol != SymObject || !error) return false;
    for (IObject* b = value.object->GetBase(); b; b = b->GetBase())
        if (b == error) return true;
    return false;
}

static ThrownValue* AllocThrown() {
    // calloc leaves every pointer null, raised false and the location zero when there is no
    // current line.
    auto* v = static_cast<ThrownValue*>(calloc(1, sizeof(ThrownValue)));
    if (!v) return nullptr;
    if (g_script.currentLine) {
        v->fileIndex = g_script.currentLine->fileIndex;
        v->lineNumber = g_script.currentLine->lineNumber;
    }
    return v;
}

ThrownValue* NewThrownValue(const ValueToken& value) {
    ThrownValue* v = AllocThrown();
    if (!v) return nullptr;
    // TokenKind can report SymObject for a variable holding an object, so the object is taken from
    // the variable; without one the value falls through to string conversion.
    switch (TokenKind(value)) {
    case SymInteger:
        v->value.SetInteger(TokenToInt64(value));
        v->prototype = BuiltInPrototype(ClassId::Integer);
        break;
    case SymFloat:
        v->value.SetFloat(TokenToDouble(value));
        v->prototype = BuiltInPrototype(ClassId::Float);
        break;
    case SymObject: {
        IObject* obj = value.symbol == SymObject ? value.object : value.symbol == SymVariable ? value.var->Object() : nullptr;
        if (obj) {
            obj->AddRef();
            v->value.SetObject(obj);
            break;
        }
        [[fallthrough]];
    }
    default: {
        Char scratch[kScratchChars];
        int32_t length = 0;
        const Char* text = TokenToString(value, scratch, &length);
        // A negative length means unknown, so the text is measured.
        if (length < 0) length = static_cast<int32_t>(wcslen(text));
        v->ownedText = DupText(text, static_cast<size_t>(length));
        if (!v->ownedText) {
            free(v);
            return nullptr;
        }
        v->value.SetString(v->ownedText, length);
        v->prototype = BuiltInPrototype(ClassId::String);
        break;
    }
    }
    return v;
}

ThrownValue* NewThrownObject(IObject* error) {
    ThrownValue* v = AllocThrown();
    if (!v) {
        // Ownership of the reference was taken, so it is released even on failure.
        error->Release();
        return nullptr;
    }
    v->value.SetObject(error);
    v->raised = true;
    return v;
}

ThrownValue* NewThrownError(ClassId cls, const Char* message, const Char* extra) {
    ThrownValue* v = AllocThrown();
    if (!v) return nullptr;
    size_t length = message ? wcslen(message) : 0;
    // A null message becomes an empty string; extra is copied only when it is not empty, and its
    // failed copy just leaves it null.
    v->ownedText = DupText(message ? message : L"", length);
    if (extra && *extra) v->extra = DupText(extra, wcslen(extra));
    if (!v->ownedText) {
        free(v->extra);
        free(v);
        return nullptr;
    }
    v->value.SetString(v->ownedText, static_cast<int32_t>(length));
    v->prototype = BuiltInPrototype(cls);
    v->raised = true;
    return v;
}

void FreeThrownValue(ThrownValue* v) {
    if (!v) return;
    if (v->value.symbol == SymObject && v->value.object) v->value.object->Release();
    free(v->ownedText);
    free(v->extra);
    free(v);
}

bool ReportUnhandled(ThrownValue* v, ErrorKind kind) {
    // OnError callbacks see the value first; one that answers decides instead of the dialog.
    if (!g_onError.Empty() && !g_onErrorRunning && kind != ErrorKind::Warning) {
        ValueToken mode;
        // The callbacks learn what happens next: Return for a continuable error, ExitApp for a
        // critical one, Exit otherwise.
        mode.SetString(kind == ErrorKind::Continuable ? L"Return" : kind == ErrorKind::Critical ? L"ExitApp" : L"Exit");
        ValueToken* params[] = {&v->value, &mode};
        int64_t answer = 0;
        bool failed = false;
        g_onErrorRunning = true;
        // The callbacks run in this thread, each after the first on a fresh record; the thread's own record
        // (its A_Index, loop items and settings) comes back afterwards, so a thread that continues after the
        // error goes on where it was. The pending value is set aside, so nothing the callbacks do frees it.
        PseudoThread saved = *g_thread;
        UserFunc* savedFunc = g_runningFunc;
        Var* savedFrame = g_frame;
        g_thread->thrown = nullptr;
        // A cleared error mode keeps an enclosing Try's flags from catching the callbacks' errors.
        g_thread->errorMode = 0;
        bool answered;
        {
            EventScope scope(EventThread::Current);
            answered = g_onError.CallInOrder(scope, params, 2, &answer, &failed);
        }
        // Frees whatever the callbacks left thrown before the saved record, which still points at
        // v, comes back.
        ClearThrown(*g_thread);
        *g_thread = saved;
        g_runningFunc = savedFunc;
        g_frame = savedFrame;
        g_onErrorRunning = false;
        // When a callback answered, the dialog is skipped: the result is true only for a
        // continuable error answered with a negative number by callbacks that did not fail.
        if (answered) return !failed && answer < 0 && kind == ErrorKind::Continuable;
    }
    Char scratch[kScratchChars];
    const Char* message;
    const Char* extra = v->extra;
    // By default the location is where the value was thrown.
    const Char* file = SourceFileName(v->fileIndex);
    int32_t line = v->lineNumber;
    ErrorFields fields;
    if (v->value.symbol == SymObject && ReadErrorFields(v->value.object, fields)) {
        message = fields.message;
        extra = fields.extra;
        // The error's own File and Line name the line to show, when that is a line of the script.
        if (*fields.file && FindScriptLine(fields.file, fields.line)) {
            file = fields.file;
            line = fields.line;
        }
    } else {
        message = TokenToString(v->value, scratch);
    }
    // An empty message is replaced by the standard unhandled-exception text.
    if (!*message) message = MessageText(Msg::UnhandledException);
    return ReportError(kind, file, line, message, extra) == ErrorChoice::Continue;
}

void ClearThrown(PseudoThread& thread) {
    // Nulling after the free makes a second ClearThrown harmless.
    FreeThrownValue(thread.thrown);
    thread.thrown = nullptr;
}

}  // namespace brm
