// The statement executor: runs ScriptLines by the parent and related links the block linker made, with
// the loops, Try/Catch/Finally, Switch and the jumps. No block structure is searched for at run time.
//
// A jump (Goto, a labelled Break or Continue) travels upward as a target line: each block runner takes it
// when the target lies directly in its own block, and otherwise hands it to its caller.
#include "exec/Executor.h"
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include "exec/ErrorReport.h"
#include "exec/ExecutorLoops.h"
#include "exec/Raise.h"
#include "exec/StackGuard.h"
#include "expr/Compiler.h"
#include "expr/Conversions.h"
#include "expr/Evaluator.h"
#include "expr/Var.h"
#include "loader/BlockLinker.h"
#include "objects/BuiltInFunctions.h"
#include "objects/Func.h"
#include "objects/Enumerator.h"
#include "objects/IObject.h"
#include "objects/VarRef.h"
#include "runtime/LineHistory.h"
#include "runtime/MessageLoop.h"
#include "runtime/PseudoThread.h"
#include "runtime/Exit.h"
#include "base/ScriptHost.h"

namespace brm {

namespace {

// Parse loops copy their input; up to this many characters the copy lives on the machine stack.
constexpr size_t kParseStackChars = 40000;

// Restores the thread's loop state when a loop ends, however it ends.
class LoopStateSaver {
public:
    // Copies the whole loop state (index and parse field) on entry, so a nested loop can overwrite
    // it freely; the destructor writes the copy back on every exit from the enclosing scope,
    // including early returns.
    LoopStateSaver() : m_saved(g_thread->loop) {}
    ~LoopStateSaver() { g_thread->loop = m_saved; }
    // Copying is disabled so that one saved state can never be restored twice.
    LoopStateSaver(const LoopStateSaver&) = delete;
    LoopStateSaver& operator=(const LoopStateSaver&) = delete;

private:
    LoopState m_saved;
};

}  // namespace

// A loop closed by Until links to it through relatedLine, and the Until's attribute points back at
// the loop; anything else there (an Else, or the line after the loop) gives null.
ScriptLine* UntilOf(ScriptLine* loop) {
    ScriptLine* r = loop->relatedLine;
    return r && r->action == LineAction::Until && r->attribute == loop ? r : nullptr;
}

// Runs one pass of the body and returns true when the loop should go on. On false, *status and
// *jump say how the loop ended. A Continue with no target, or one aimed at this loop, ends only
// the pass, and Until is still checked. A plain Break ends the loop with Ok. Any other status
// (Fail, Return, EarlyExit, or a Continue aimed at an outer loop), or any jump target, is handed
// up unchanged.
bool RunLoopBody(ScriptLine* loop, ScriptLine* until, CallResult* ret, Status* status, ScriptLine** jump) {
    ScriptLine* target = nullptr;
    // OneLine runs the single body line, or the whole block when that line is "{".
    Status st = ExecUntil(loop->nextLine, ExecMode::OneLine, ret, &target);
    if (st == Status::Continue && (!target || target == loop)) {
        st = Status::Ok;
        target = nullptr;
    } else if (st == Status::Break && !target) {
        *status = Status::Ok;
        return false;
    }
    if (st != Status::Ok || target) {
        *status = st;
        *jump = target;
        return false;
    }
    if (until) {
        // Errors in the Until condition are reported against the Until line, not the last body
        // line.
        g_script.currentLine = until;
        bool done = false;
        st = EvaluateCondition(*until, until->args[0], done);
        // A true Until condition ends the loop with Ok, because st is Ok at this point.
        if (st != Status::Ok || done) {
            *status = st;
            return false;
        }
    }
    // The index grows only after a complete pass. With Loop 3, it is 4 after the third pass, so
    // the test 4 <= 3 in ExecLoop stops the loop.
    ++g_thread->loop.index;
    return true;
}

// Sets *next to where execution resumes and runs the loop's Else if one applies. A loop with Until
// resumes after the Until line. Otherwise relatedLine is either an Else tied to this loop,
// resuming after the Else's body, or simply the line after the loop.
Status FinishLoop(ScriptLine* loop, ScriptLine* until, bool ran, Status st, CallResult* ret, ScriptLine** jump,
                  ScriptLine** next) {
    if (until) {
        *next = until->nextLine;
        return st;
    }
    ScriptLine* after = loop->relatedLine;
    if (after && after->action == LineAction::Else && after->attribute == loop) {
        *next = after->relatedLine;
        // The Else body runs only when the body never ran and the loop ended normally with no
        // jump, e.g. Loop 0 or a While whose condition is false at once.
        if (!ran && st == Status::Ok && !*jump) {
            g_script.currentLine = after;
            return ExecUntil(after->nextLine, ExecMode::OneLine, ret, jump);
        }
        return st;
    }
    *next = after;
    return st;
}

namespace {

// A missing argument (index at or past argCount) leaves the text "" with length 0. A Loop Parse
// with only its input therefore has no delimiters and no omitted characters. The text may point
// into result.buffer, so result must outlive its use.
Status EvaluateText(ScriptLine& line, int index, CallResult& result, const Char** text, int32_t* length) {
    *text = L"";
    *length = 0;
    if (index >= line.argCount) return Status::Ok;
    BRM_TRY(EvaluateExpr(line, line.args[index], result));
    // A statement that reads its argument as text has no text for an object.
    if (result.value.symbol == SymObject) return RaiseTypeError(L"String", result.value);
    *text = TokenToString(result.value, result.buffer, length);
    // A negative length from TokenToString means the length was not known, so the text is measured
    // instead.
    if (*length < 0) *length = static_cast<int32_t>(wcslen(*text));
    return Status::Ok;
}

// The count is evaluated once, before the first pass. No argument means an endless loop, ended
// only by Break, a jump, an error, Return or Until. A count of 0 or less runs no pass, leaving ran
// false so an Else runs.
Status ExecLoop(ScriptLine* line, CallResult* ret, ScriptLine** jump, ScriptLine** next) {
    ScriptLine* until = UntilOf(line);
    bool infinite = line->argCount == 0;
    int64_t count = 0;
    if (!infinite) {
        Char scratch[kScratchChars];
        CallResult r(scratch);
        BRM_TRY(EvaluateExpr(*line, line->args[0], r));
        if (r.value.symbol == SymObject) return RaiseTypeError(L"String", r.value);
        count = TokenToInt64(r.value);
    }
    Status st = Status::Ok;
    bool ran = false;
    {
        // The saver lives in this inner scope so that its destructor restores the outer loop state
        // before FinishLoop runs an Else.
        LoopStateSaver saver;  // restored before an Else runs
        // The index is 1 during the first pass.
        g_thread->loop.index = 1;
        while (infinite || g_thread->loop.index <= count) {
            ran = true;
            if (!RunLoopBody(line, until, ret, &st, jump)) break;
        }
    }
    return FinishLoop(line, until, ran, st, ret, jump, next);
}

// The condition is tested before every pass, the first one included. A false or failing first test
// leaves ran false; FinishLoop then returns the failure, or runs an Else.
Status ExecWhile(ScriptLine* line, CallResult* ret, ScriptLine** jump, ScriptLine** next) {
    ScriptLine* until = UntilOf(line);
    Status st = Status::Ok;
    bool ran = false;
    {
        LoopStateSaver saver;  // restored before an Else runs
        g_thread->loop.index = 1;
        for (;;) {
            // The body moves currentLine elsewhere, so it is reset before each test to report
            // condition errors against the While line.
            g_script.currentLine = line;
            bool truth = false;
            st = EvaluateCondition(*line, line->args[0], truth);
            if (st != Status::Ok || !truth) break;
            ran = true;
            if (!RunLoopBody(line, until, ret, &st, jump)) break;
        }
    }
    return FinishLoop(line, until, ran, st, ret, jump, next);
}

// Linear search by explicit length: an empty set never matches, and a zero character inside the
// set counts like any other.
bool InSet(Char c, const Char* set, int32_t setLength) {
    for (int32_t i = 0; i < setLength; ++i)
        if (set[i] == c) return true;
    return false;
}

// Splits the input in one of three ways. Delimiters "CSV" give comma fields with quoting; no
// delimiters give one field per character; otherwise any delimiter character ends a field. Omitted
// characters are trimmed from both ends of each field. An empty input runs no pass. Adjacent
// delimiters give empty fields: "a,,b" gives "a", "", "b", and "a," gives "a" then "".
Status ExecLoopParse(ScriptLine* line, CallResult* ret, ScriptLine** jump, ScriptLine** next) {
    ScriptLine* until = UntilOf(line);
    Char s1[kScratchChars], s2[kScratchChars], s3[kScratchChars];
    CallResult r1(s1), r2(s2), r3(s3);
    const Char *input, *delims, *omit;
    int32_t inputLength, delimsLength, omitLength;
    BRM_TRY(EvaluateText(*line, 0, r1, &input, &inputLength));
    BRM_TRY(EvaluateText(*line, 1, r2, &delims, &delimsLength));
    BRM_TRY(EvaluateText(*line, 2, r3, &omit, &omitLength));

    // The body may change the variable the input came from, so it is split in a private copy.
    std::unique_ptr<Char[]> heapCopy;
    Char* buf;
    // The copy lives on the stack below 40000 characters and on the heap otherwise; heapCopy frees
    // the heap copy on every return.
    if (inputLength < static_cast<int32_t>(kParseStackChars)) {
        buf = static_cast<Char*>(__builtin_alloca((static_cast<size_t>(inputLength) + 1) * sizeof(Char)));
    } else {
        heapCopy.reset(new (std::nothrow) Char[static_cast<size_t>(inputLength) + 1]);
        // A failed heap allocation is raised as a MemoryError before any pass runs.
        if (!heapCopy) return RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
        buf = heapCopy.get();
    }
    memcpy(buf, input, static_cast<size_t>(inputLength) * sizeof(Char));
    // The terminator lets the quote scan read p[1] at the last character, and lets the last field
    // be cut off with *fieldEnd = 0.
    buf[inputLength] = 0;

    Status st = Status::Ok;
    bool ran = false;
    // Saved by hand rather than with LoopStateSaver, and restored before FinishLoop so an Else
    // sees the outer loop's state.
    LoopState saved = g_thread->loop;  // restored before an Else runs
    g_thread->loop.index = 1;
    // Only a delimiter argument of exactly three characters, matching "CSV" under CompareFoldAZ,
    // selects CSV mode.
    const bool csv = delimsLength == 3 && CompareFoldAZ(delims, 3, L"CSV", 3) == 0;
    Char* const end = buf + inputLength;
    Char* p = buf;
    // p == end still yields one more (empty) field after a trailing delimiter. Each branch then
    // steps p past end, which ends the loop.
    while (inputLength && p <= end) {
        Char* field = p;
        Char* fieldEnd;
        bool last;
        if (csv) {
            // The field is unescaped in place; out never passes p, so no unread character is
            // overwritten. For "a""b",c the first field is a"b and the scan then skips to the
            // comma.
            if (*p == L'"') {
                // A quoted field: "" stands for one quote; text after the closing quote is dropped.
                Char* out = p;
                ++p;
                while (p < end) {
                    if (*p == L'"') {
                        // p[1] is at most end, which holds the terminator, so this read stays
                        // inside the copy.
                        if (p[1] == L'"') {
                            *out++ = L'"';
                            p += 2;
                            continue;
                        }
                        ++p;
                        break;
                    }
                    *out++ = *p++;
                }
                fieldEnd = out;
                while (p < end && *p != L',') ++p;
            } else {
                while (p < end && *p != L',') ++p;
                fieldEnd = p;
            }
            // A field with no comma after it is the last one; p then moves past end.
            last = p >= end;
            ++p;
        } else if (!delimsLength) {
            // Every character is a field, except those listed to be omitted.
            if (p >= end) break;
            // An omitted character is skipped without a pass of its own.
            if (InSet(*p, omit, omitLength)) {
                ++p;
                continue;
            }
            fieldEnd = p + 1;
            last = fieldEnd >= end;
            // The character after the field is needed intact for the next field: copy it aside.
            Char single[2] = {*p, 0};
            ++p;
            // single is the field storage for this pass only; the body reads it through
            // CurrentLoopField while it runs.
            g_thread->loop.field = single;
            g_thread->loop.fieldLength = 1;
            ran = true;
            if (!RunLoopBody(line, until, ret, &st, jump)) break;
            // Stops after the last character without a further round through the loop head.
            if (last) break;
            continue;
        } else {
            while (p < end && !InSet(*p, delims, delimsLength)) ++p;
            fieldEnd = p;
            last = p >= end;
            ++p;
        }
        while (field < fieldEnd && InSet(*field, omit, omitLength)) ++field;
        while (fieldEnd > field && InSet(fieldEnd[-1], omit, omitLength)) --fieldEnd;
        *fieldEnd = 0;  // the delimiter (or terminator) there is already consumed
        // The field points into the private copy and stays valid until the next pass overwrites
        // the copy.
        g_thread->loop.field = field;
        g_thread->loop.fieldLength = static_cast<int32_t>(fieldEnd - field);
        ran = true;
        bool goOn = RunLoopBody(line, until, ret, &st, jump);
        // Stops once the body ends the loop or the last field has run.
        if (!goOn || last) break;
    }
    // Restored on every path, because every exit from the loop above is a break.
    g_thread->loop = saved;
    return FinishLoop(line, until, ran, st, ret, jump, next);
}

// A For line has at most 20 arguments: the value and up to 19 variables.
constexpr int kMaxForVars = 19;

// For: the loop variables are set aside and the enumerator writes through references to them; afterwards
// each variable gets its old state back.
Status ExecFor(ScriptLine* line, CallResult* ret, ScriptLine** jump, ScriptLine** next) {
    // The value to enumerate is the last argument; those before it are the loop variables, so
    // argCount must be at least 1.
    Char scratch[kScratchChars];
    CallResult r(scratch);
    BRM_TRY(EvaluateExpr(*line, line->args[line->argCount - 1], r));
    const int varCount = line->argCount - 1;
    IObject* enumerator = nullptr;
    // The enumerator is asked for varCount parameters; owner releases it on every return after
    // this point.
    BRM_TRY(GetEnumerator(r.value, varCount, enumerator));
    Ref<IObject> owner(enumerator);

    // Each saved variable keeps its earlier bytes, the variable itself, and the reference handed
    // to the enumerator.
    struct SavedVar {
        Var* var;
        // Raw storage keeps the old Var bitwise, without running its copy constructor or
        // destructor.
        alignas(Var) unsigned char state[sizeof(Var)];
        VarRef* ref;
    };
    // The fixed arrays hold at most 19 variables, the limit a For line allows.
    SavedVar saved[kMaxForVars];
    ValueToken tokens[kMaxForVars];
    ValueToken* params[kMaxForVars];
    int savedCount = 0;
    Status st = Status::Ok;
    for (int i = 0; i < varCount; ++i) {
        params[i] = &tokens[i];
        // A position with no variable, such as an empty argument, is passed to the enumerator as a
        // missing parameter.
        tokens[i].SetMissing();
        Var* v = line->args[i].length ? ArgVar(line->args[i]) : nullptr;
        if (!v) continue;
        // A variable shared with closures is one variable wherever it is named: the loop sets the shared
        // one, so that a closure made in the body sees each value. (A by-reference parameter becomes a
        // variable of the loop's own.)
        if (v->m_type == VarTypeAlias && !(v->m_scope & VarScopeParam)) v = v->Target();
        SavedVar& sv = saved[savedCount];
        // Moves the variable's state aside bitwise; placement-new then builds a fresh plain
        // variable over the same memory, with the same name and scope, without destroying the old
        // contents. Those now exist only in sv.state.
        memcpy(sv.state, static_cast<void*>(v), sizeof(Var));
        const Var& old = *reinterpret_cast<const Var*>(sv.state);
        new (v) Var(old.m_name, old.m_scope, VarTypeNormal);
        sv.var = v;
        sv.ref = v->MakeRef();
        // Counted before the reference is checked, so even a variable whose MakeRef failed is
        // restored below.
        ++savedCount;
        // A failed reference ends with Fail: the loop does not run, but the variables set aside so
        // far are still restored.
        if (!sv.ref) {
            st = Status::Fail;
            break;
        }
        tokens[i].SetObject(sv.ref);
    }

    ScriptLine* until = UntilOf(line);
    bool ran = false;
    if (st == Status::Ok) {
        LoopStateSaver saver;  // restored before an Else runs
        g_thread->loop.index = 1;
        for (;;) {
            g_script.currentLine = line;
            bool more = false;
            // Each call stores the next values into the variables through their references; more
            // false ends the loop.
            st = CallEnumerator(enumerator, params, varCount, more);
            if (st != Status::Ok || !more) break;
            ran = true;
            if (!RunLoopBody(line, until, ret, &st, jump)) break;
        }
    }
    // The enumerator is released before the variables get their old state back.
    owner = Ref<IObject>();
    // Restored in reverse, so a variable saved twice ends with the state that was saved first.
    for (int i = savedCount - 1; i >= 0; --i) {
        SavedVar& sv = saved[i];
        sv.var->Free(VarFreeMemory | VarFreeDropAlias);  // drops the alias and its reference
        memcpy(static_cast<void*>(sv.var), sv.state, sizeof(Var));
        if (sv.ref) sv.ref->Release();  // owned: from MakeRef; only once the variable is restored
    }
    // On failure *next is left unset and no Else runs; ExecUntil returns the status without
    // reading next.
    if (st != Status::Ok) return st;
    return FinishLoop(line, until, ran, st, ret, jump, next);
}

// A Catch with no classes catches only values for which IsError holds. Otherwise the thrown
// value's prototype chain is walked through GetBase, so a Catch naming a base class also catches
// values of derived classes.
bool CatchMatches(const ScriptLine* c, const ThrownValue* ex) {
    auto* info = static_cast<const CatchInfo*>(c->attribute);
    if (!info || !info->classCount) return ex->IsError();
    for (IObject* b = ex->FirstPrototype(); b; b = b->GetBase())
        for (int i = 0; i < info->classCount; ++i)
            if (b == info->prototypes[i]) return true;
    return false;
}

// The body starts with no pending thrown value. A value pending from an enclosing Catch is set
// aside and given back at the end, unless a new one replaced it.
Status ExecTry(ScriptLine* line, CallResult* ret, ScriptLine** jump, ScriptLine** next) {
    PseudoThread& thread = *g_thread;
    const uint8_t savedMode = thread.errorMode;
    ThrownValue* const savedThrown = thread.thrown;
    thread.thrown = nullptr;

    // The clauses that follow the body: Catch..., an Else that follows the last Catch, Finally.
    ScriptLine* p = line->relatedLine;
    ScriptLine* firstCatch = p && p->action == LineAction::Catch ? p : nullptr;
    ScriptLine* lastCatch = nullptr;
    while (p && p->action == LineAction::Catch) {
        lastCatch = p;
        p = p->relatedLine;
    }
    // An Else belongs to this Try only when it is tied to the last Catch through its attribute.
    ScriptLine* elseLine = lastCatch && p && p->action == LineAction::Else && p->attribute == lastCatch ? p : nullptr;
    if (elseLine) p = elseLine->relatedLine;
    ScriptLine* finallyLine = p && p->action == LineAction::Finally ? p : nullptr;
    *next = finallyLine ? finallyLine->relatedLine : p;

    // A Try followed directly by Finally catches nothing: errors in its body are shown where raised.
    const bool catches = !(line->relatedLine && line->relatedLine->action == LineAction::Finally);
    // The body runs with ErrorModeCaughtHere set and ErrorModeInCatch cleared, so a Throw without
    // a value in the body is not taken as a rethrow.
    if (catches) thread.errorMode = static_cast<uint8_t>((savedMode | ErrorModeCaughtHere) & ~ErrorModeInCatch);
    Status st = ExecUntil(line->nextLine, ExecMode::OneLine, ret, jump);
    // Catch, Else and Finally run under the caller's mode, not the body's.
    thread.errorMode = savedMode;
    const bool completed = st == Status::Ok && !*jump;

    // Only a failure carrying a thrown value is matched against the Catches; other failures pass
    // through to the Finally handling.
    if (st == Status::Fail && thread.thrown) {
        ThrownValue* ex = thread.thrown;
        ScriptLine* handler = nullptr;
        // Catches are tried in source order from firstCatch to lastCatch; the first match wins.
        for (ScriptLine* c = firstCatch; c; c = c == lastCatch ? nullptr : c->relatedLine) {
            if (CatchMatches(c, ex)) {
                handler = c;
                break;
            }
        }
        if (handler) {
            // The pending slot is cleared before the handler runs, so a new throw inside it is
            // kept apart from ex, which is still owned here.
            thread.thrown = nullptr;
            g_script.currentLine = handler;
            auto* info = static_cast<CatchInfo*>(handler->attribute);
            // A nonzero outputSlot is 1-based into the current frame (slot 3 is g_frame[2]); zero
            // means the output is the static variable outputVar.
            Var* out = !info || !info->outputVar ? nullptr
                       : info->outputSlot        ? g_frame + (info->outputSlot - 1)
                                                 : info->outputVar;
            st = out ? out->Assign(ex->value) : Status::Ok;
            if (st == Status::Ok) {
                // ErrorModeInCatch makes a valueless Throw in the handler return Fail with nothing
                // pending (see ExecThrow).
                thread.errorMode = static_cast<uint8_t>(savedMode | ErrorModeInCatch);
                st = ExecUntil(handler->nextLine, ExecMode::OneLine, ret, jump);
                thread.errorMode = savedMode;
            }
            if (st == Status::Fail && !thread.thrown) {
                // A Throw without a value in the Catch body: the caught value is thrown on.
                thread.thrown = ex;
                if (!(savedMode & ErrorModeCaughtHere)) ReportUnhandled(ex);
            } else {
                FreeThrownValue(ex);
            }
        } else if (!firstCatch && !finallyLine && ex->IsError()) {
            ClearThrown(thread);
            st = Status::Ok;
        } else if (catches && !(savedMode & ErrorModeCaughtHere)) {
            // Nothing here or outside will catch it: it was not shown when raised, so show it now.
            ReportUnhandled(ex);
        }
    } else if (completed && elseLine) {
        g_script.currentLine = elseLine;
        st = ExecUntil(elseLine->nextLine, ExecMode::OneLine, ret, jump);
    }

    // After normal completion the Finally simply runs and its result stands. Otherwise the pending
    // value is set aside while it runs. If the Finally completes, the earlier status, jump and
    // value resume. If it fails or exits, that replaces them. A jump, Break, Continue or Return
    // out of it is raised as an error instead.
    if (finallyLine) {
        g_script.currentLine = finallyLine;
        if (st == Status::Ok && !*jump) {
            st = ExecUntil(finallyLine->nextLine, ExecMode::OneLine, ret, jump);
        } else {
            ThrownValue* aside = thread.thrown;
            thread.thrown = nullptr;
            ScriptLine* finallyJump = nullptr;
            Status fs = ExecUntil(finallyLine->nextLine, ExecMode::OneLine, ret, &finallyJump);
            if (fs == Status::Ok && !finallyJump) {
                thread.thrown = aside;
            } else {
                FreeThrownValue(aside);
                *jump = nullptr;
                st = fs == Status::Fail || fs == Status::EarlyExit ? fs : RaiseMsg(ClassId::Error, Msg::JumpOutOfFinally);
            }
        }
    }

    // A value that was pending before this Try is freed if a new one is now pending, and put back
    // otherwise.
    if (savedThrown) {
        if (thread.thrown) FreeThrownValue(savedThrown);
        else thread.thrown = savedThrown;
    }
    return st;
}

// Without a value inside a Catch, this returns Fail with nothing pending, and ExecTry throws the
// caught value on. Outside a Catch, a generic Error is raised. A value replaces any pending one
// and is shown at once unless a Try here catches it.
Status ExecThrow(ScriptLine* line) {
    PseudoThread& thread = *g_thread;
    if (!line->argCount) {
        if (thread.errorMode & ErrorModeInCatch) return Status::Fail;  // re-thrown by the enclosing Catch
        return RaiseWithKind(ErrorKind::Error, ClassId::Error, MessageText(Msg::ExceptionThrown));
    }
    Char scratch[kScratchChars];
    CallResult r(scratch);
    BRM_TRY(EvaluateExpr(*line, line->args[0], r));
    ThrownValue* v = NewThrownValue(r.value);
    if (!v) return CriticalError(Msg::OutOfMemoryThreadExit);
    ClearThrown(thread);
    thread.thrown = v;
    if (!(thread.errorMode & ErrorModeCaughtHere)) ReportUnhandled(v);
    return Status::Fail;
}

enum class CaseSense : uint8_t { On, Off, Locale };

// Objects match only another object with the same identity; an object never matches a non-object.
// Numbers are compared numerically when the switch value is numeric and either side is pure
// numeric. Two integers compare exactly; a mix is compared as doubles, so 5 matches 5.0. Anything
// else is compared as text under the chosen case sense.
bool CaseMatches(const ValueToken& sw, const ValueToken& cv, CaseSense sense) {
    uint32_t swKind = TokenKind(sw), cvKind = TokenKind(cv);
    if (swKind == SymObject || cvKind == SymObject) {
        // A variable token is read through its variable; a variable without an object gives null
        // here.
        IObject* a = sw.symbol == SymVariable ? (sw.var->IsObject() ? sw.var->Object() : nullptr) : sw.object;
        IObject* b = cv.symbol == SymVariable ? (cv.var->IsObject() ? cv.var->Object() : nullptr) : cv.object;
        return swKind == cvKind && a == b;
    }
    if (TokenIsNumeric(sw) != NumericKind::None &&
        (TokenIsPureNumeric(sw) != NumericKind::None || TokenIsPureNumeric(cv) != NumericKind::None)) {
        ValueToken a, b;
        if (TokenToNumber(sw, a) && TokenToNumber(cv, b)) {
            if (a.symbol == SymInteger && b.symbol == SymInteger) return a.valueInt64 == b.valueInt64;
            double x = a.symbol == SymInteger ? static_cast<double>(a.valueInt64) : a.valueDouble;
            double y = b.symbol == SymInteger ? static_cast<double>(b.valueInt64) : b.valueDouble;
            return x == y;
        }
    }
    Char b1[kScratchChars], b2[kScratchChars];
    int32_t l1 = 0, l2 = 0;
    const Char* t1 = TokenToString(sw, b1, &l1);
    const Char* t2 = TokenToString(cv, b2, &l2);
    if (l1 < 0) l1 = static_cast<int32_t>(wcslen(t1));
    if (l2 < 0) l2 = static_cast<int32_t>(wcslen(t2));
    switch (sense) {
    case CaseSense::On:
        // On compares case-sensitively, needing equal lengths and the same characters.
        return l1 == l2 && memcmp(t1, t2, static_cast<size_t>(l1) * sizeof(Char)) == 0;
    case CaseSense::Off:
        return CompareFoldAZ(t1, static_cast<size_t>(l1), t2, static_cast<size_t>(l2)) == 0;
    case CaseSense::Locale:
        // Locale compares ignoring case under the user's default locale.
        return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, t1, l1, t2, l2) == CSTR_EQUAL;
    }
    return false;
}

// *next is set first, so every early Ok return still resumes after the switch block.
Status ExecSwitch(ScriptLine* line, CallResult* ret, ScriptLine** jump, ScriptLine** next) {
    *next = line->relatedLine;
    Char s1[kScratchChars], s2[kScratchChars];
    CallResult value(s1), sense(s2);
    // Without a switch value, each Case argument is evaluated as a condition, and the first true
    // one selects its Case.
    const bool hasValue = line->argCount >= 1;
    CaseSense mode = CaseSense::On;
    if (hasValue) BRM_TRY(EvaluateExpr(*line, line->args[0], value));
    // The second argument accepts "1" or "On", "0" or "Off", and "Locale", all compared by
    // CompareFoldAZ; anything else raises a ValueError. An object switch value is rejected only
    // when this argument is present.
    if (line->argCount >= 2) {
        BRM_TRY(EvaluateExpr(*line, line->args[1], sense));
        const Char* text = TokenToString(sense.value, sense.buffer);
        if (!wcscmp(text, L"1") || CompareFoldAZ(text, wcslen(text), L"On", 2) == 0) mode = CaseSense::On;
        else if (!wcscmp(text, L"0") || CompareFoldAZ(text, wcslen(text), L"Off", 3) == 0) mode = CaseSense::Off;
        else if (CompareFoldAZ(text, wcslen(text), L"Locale", 6) == 0) mode = CaseSense::Locale;
        else return RaiseMsg(ClassId::ValueError, Msg::Param2Invalid, text);
        if (TokenKind(value.value) == SymObject)
        {
            const Char* type = TokenTypeName(value.value);
            Char first = type[0] >= L'A' && type[0] <= L'Z' ? static_cast<Char>(type[0] + 32) : type[0];
            // wcschr also finds the terminator when searching for a zero character, hence the
            // extra test on first. An empty type name therefore gets no "n".
            const Char* article = wcschr(L"aeiou", first) && first ? L"n" : L"";
            return RaiseFormatted(ClassId::TypeError, nullptr, Msg::TypeMismatch, L"", L"String", article, type);
        }
    }

    ScriptLine* body = line->nextLine;
    // Without a block directly under this Switch there are no Cases, and nothing runs.
    if (!body || body->action != LineAction::BlockBegin || body->parentLine != line) return Status::Ok;
    ScriptLine* selected = nullptr;
    ScriptLine* fallback = nullptr;
    // Cases are chained through relatedLine. A Case without arguments is kept as the fallback
    // rather than chosen, so a later matching Case wins wherever the fallback stands.
    for (ScriptLine* c = body->nextLine; c && c->action == LineAction::Case && !selected; c = c->relatedLine) {
        if (!c->argCount) {
            fallback = c;
            continue;
        }
        g_script.currentLine = c;
        for (int i = 0; i < c->argCount; ++i) {
            if (!hasValue) {
                bool truth = false;
                BRM_TRY(EvaluateCondition(*c, c->args[i], truth));
                if (truth) {
                    selected = c;
                    break;
                }
                continue;
            }
            Char s3[kScratchChars];
            CallResult cv(s3);
            BRM_TRY(EvaluateExpr(*c, c->args[i], cv));
            if (CaseMatches(value.value, cv.value, mode)) {
                selected = c;
                break;
            }
        }
    }
    if (!selected) selected = fallback;
    if (!selected) return Status::Ok;
    // The chosen Case is the line the switch went through; the lines view shows it like any other.
    if (g_thread->settings.listLines) RecordLine(selected, GetTickCount());
    // The body runs only until the next Case or the closing brace, both of which make ExecUntil
    // return Ok, so control never falls into the next Case.
    return ExecUntil(selected->nextLine, ExecMode::UntilBlockEnd, ret, jump);
}

// Break, Continue or Goto whose target is written as an expression.
Status ComputedJumpTarget(ScriptLine* line, ScriptLine** target, bool* innermost) {
    // Goto resolves its label at run time. For Break and Continue, an integer counts enclosing
    // loops outward, 1 being the innermost; any other value must name a label on an enclosing
    // loop. The search stops at a Finally or a function body, so no jump leaves them. With two
    // nested loops, Break 2 reaches the outer loop, targets the line after it and sets innermost
    // false. A level of 0 or less never matches and raises a ValueError.
    Char scratch[kScratchChars];
    CallResult r(scratch);
    BRM_TRY(EvaluateExpr(*line, line->args[0], r));
    if (r.value.symbol == SymObject) return RaiseTypeError(L"String", r.value);
    int32_t length = 0;
    const Char* text = TokenToString(r.value, r.buffer, &length);
    if (length < 0) length = static_cast<int32_t>(wcslen(text));
    if (line->action == LineAction::Goto)
        return ResolveGoto(line, text, static_cast<size_t>(length), JumpCheck::RunTime, target);
    int64_t levels = 0;
    Label* label = nullptr;
    if (TokenIsNumeric(r.value) == NumericKind::Integer) levels = TokenToInt64(r.value);
    else if (!(label = FindLabel(text, static_cast<size_t>(length), LabelScopeOf(line))))
        return RaiseMsg(ClassId::Error, Msg::LabelNotFound, text);
    int64_t level = 0;
    for (ScriptLine* p = line->parentLine; p; p = p->parentLine) {
        if (p->action == LineAction::Finally || (p->action == LineAction::BlockBegin && p->attribute)) break;
        if (!IsLoopAction(p->action)) continue;
        ++level;
        if (label ? label->line == p : level == levels) {
            *innermost = level == 1;
            if (line->action == LineAction::Continue) {
                *target = p;
            } else {
                ScriptLine* after = p->relatedLine;
                // Break skips past a closing Until. If the target is the loop's Else, ExecUntil
                // skips the Else body on reaching it.
                if (after && after->action == LineAction::Until && after->attribute == p) after = after->nextLine;
                *target = after;
            }
            return Status::Ok;
        }
    }
    return RaiseMsg(ClassId::ValueError, Msg::Param1Invalid, text);
}

}  // namespace

// Lines run in source order, each one's handler choosing the next line. A jump whose target has
// the same parent as the first line is taken here; any other jump is handed to the caller in
// *jumpTo.
Status ExecUntil(ScriptLine* line, ExecMode mode, CallResult* ret, ScriptLine** jumpTo) {
    *jumpTo = nullptr;
    // Deep recursion through nested blocks and calls is stopped before the machine stack runs out.
    if (StackNearlyExhausted()) RecursionLimitExceeded();
    ScriptLine* const blockParent = line ? line->parentLine : nullptr;
    while (line) {
        // A function's body is stepped over, never run inline.
        if (line->action == LineAction::BlockBegin && line->attribute) {
            line = LineAfterFunctionBody(line);  // a function body runs only when called
            continue;
        }
        BeginLine(line);
        ScriptLine* next = line->nextLine;
        ScriptLine* jump = nullptr;
        Status st = Status::Ok;
        switch (line->action) {
        case LineAction::Assign:
            st = EvaluateAssign(*line);
            break;
        case LineAction::Expression:
            st = EvaluateForEffect(*line, line->args[0]);
            break;
        case LineAction::Static:
            // A static initialiser runs once; the line's attribute records that it has (a failed one runs
            // again at the next call).
            if (!line->attribute) {
                st = EvaluateForEffect(*line, line->args[0]);
                // The line's own address marks the initialiser as done; the line is not run again.
                if (st == Status::Ok) line->attribute = line;
            }
            break;
        case LineAction::BlockBegin:
            // A function body runs only when the function is called.
            if (!line->attribute) st = ExecUntil(line->nextLine, ExecMode::UntilBlockEnd, ret, &jump);
            next = line->relatedLine;
            break;
        // The end of a block, or the start of the next Case, ends the run of a block or a Case
        // body.
        case LineAction::BlockEnd:
        case LineAction::Case:
            return Status::Ok;
        case LineAction::Exit:
            return Status::EarlyExit;
        case LineAction::If: {
            bool truth = false;
            st = EvaluateCondition(*line, line->args[0], truth);
            if (st != Status::Ok) break;
            ScriptLine* other = line->relatedLine;
            // relatedLine is either an Else tied back to this If or the line after the If's body.
            bool hasElse = other && other->action == LineAction::Else && other->attribute == line;
            if (truth && line->nextLine->action == LineAction::Return) {
                // `if cond` + `return x`: the Return ends this run whatever level runs it, so it runs here,
                // also when this If is itself the one line of a loop's or another If's body.
                line = line->nextLine;
                continue;
            }
            if (truth) {
                st = ExecUntil(line->nextLine, ExecMode::OneLine, ret, &jump);
                // After a true branch the Else body, if any, is skipped.
                next = hasElse ? other->relatedLine : other;
            } else if (hasElse) {
                g_script.currentLine = other;
                st = ExecUntil(other->nextLine, ExecMode::OneLine, ret, &jump);
                next = other->relatedLine;
            } else {
                next = other;
            }
            break;
        }
        case LineAction::Else:
        case LineAction::Catch:
            // Reached by falling through (its statement completed): its body is skipped.
            next = line->relatedLine;
            break;
        // Until is tested by its loop, so reaching it as a plain line does nothing.
        case LineAction::Until:
        case LineAction::HotIf:
            break;
        case LineAction::Finally:
            st = ExecUntil(line->nextLine, ExecMode::OneLine, ret, &jump);
            next = line->relatedLine;
            break;
        // Each loop handler sets next itself: past its Until, its Else, or the loop.
        case LineAction::Loop:
            st = ExecLoop(line, ret, &jump, &next);
            break;
        case LineAction::While:
            st = ExecWhile(line, ret, &jump, &next);
            break;
        case LineAction::LoopParse:
            st = ExecLoopParse(line, ret, &jump, &next);
            break;
        case LineAction::For:
            st = ExecFor(line, ret, &jump, &next);
            break;
        case LineAction::LoopFiles:
            st = ExecLoopFiles(line, ret, &jump, &next);
            break;
        case LineAction::LoopRead:
            st = ExecLoopRead(line, ret, &jump, &next);
            break;
        case LineAction::LoopReg:
            st = ExecLoopReg(line, ret, &jump, &next);
            break;
        case LineAction::Break:
        case LineAction::Continue:
        case LineAction::Goto: {
            // A linked target comes from the loader; none means a plain Break or Continue for the
            // innermost loop.
            ScriptLine* target = line->relatedLine;
            bool innermost = target == nullptr;
            if (line->argCount && line->args[0].isExpression) {
                st = ComputedJumpTarget(line, &target, &innermost);
                if (st != Status::Ok) break;
            }
            if (line->action == LineAction::Goto) {
                jump = target;
            } else if (line->action == LineAction::Continue) {
                st = Status::Continue;
                // A Continue for an outer loop carries that loop as its target; RunLoopBody at
                // that loop turns it back into an ordinary end of pass.
                if (!innermost) jump = target;
            } else if (innermost) {
                st = Status::Break;
            } else {
                // A Break out of an outer loop travels as an ordinary jump to the line after that
                // loop, handed up until the block holding that line takes it.
                jump = target;
            }
            break;
        }
        case LineAction::Return:
            // The value is evaluated only when the caller wants one; Return passes up through
            // loops and blocks until a FunctionBody run turns it into Ok.
            if (line->argCount && line->args[0].length && ret) {
                st = EvaluateExpr(*line, line->args[0], *ret);
                if (st != Status::Ok) break;
            }
            return mode == ExecMode::FunctionBody ? Status::Ok : Status::Return;
        case LineAction::Throw:
            st = ExecThrow(line);
            break;
        case LineAction::Try:
            st = ExecTry(line, ret, &jump, &next);
            break;
        case LineAction::Switch:
            st = ExecSwitch(line, ret, &jump, &next);
            next = line->relatedLine;
            break;
        case LineAction::Invalid:
            break;
        }
        // The jump goes up together with the failure or Break/Continue status, so an outer loop
        // can see which loop a Continue was meant for.
        if (st != Status::Ok) {
            *jumpTo = jump;
            return st;
        }
        if (jump) {
            // A target beside the lines of this run is continued at directly, backward as well as
            // forward.
            if (jump->parentLine == blockParent) {
                line = jump;
                continue;
            }
            *jumpTo = jump;
            return Status::Ok;
        }
        // A single-line run ends only after any jump it made has been dealt with.
        if (mode == ExecMode::OneLine) return Status::Ok;
        line = next;
    }
    return Status::Ok;
}

// Runs with no place for a return value. currentLine and any leftover thrown value are cleared
// afterwards; a Return, Break or Continue reaching the top level counts as a normal end.
Status RunAutoExecute() {
    ScriptLine* jump = nullptr;
    Status st = ExecUntil(g_script.firstLine, ExecMode::UntilBlockEnd, nullptr, &jump);
    g_script.currentLine = nullptr;
    ClearThrown(*g_thread);
    if (st == Status::Return || st == Status::Break || st == Status::Continue) st = Status::Ok;
    return st;
}

// Reads the current pseudo-thread's state, which every loop saves and restores, so after a nested
// loop ends the outer loop's index is back.
int64_t CurrentLoopIndex() { return g_thread->loop.index; }

// The field points into the running parse loop's copy or its per-character array, and is valid
// only while that pass runs.
const Char* CurrentLoopField(int32_t* length) {
    if (length) *length = g_thread->loop.fieldLength;
    return g_thread->loop.field;
}

}  // namespace brm
