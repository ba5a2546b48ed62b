// Callouts into script functions: resolving the function, the match object it receives, A_EventInfo,
// and keeping every failure on this side of the engine.
#include "lib/RegExCallout.h"
#include <climits>
#include <cstring>
#include <cwchar>
#include "exec/Call.h"
#include "exec/Raise.h"
#include "exec/Scope.h"
#include "expr/Conversions.h"
#include "expr/Var.h"
#include "lib/RegExMatchInfo.h"
#include "objects/Object.h"
#include "runtime/PseudoThread.h"

namespace brm {

namespace {

// Turns one engine callout into a script call: it maps a private number back to the one written in
// the pattern, finds the function, builds the match object and arguments, and turns the function's
// result into the engine's return code.
int RunCallout(RegExRun& run, const pcre16_callout_block& block) {
    CompiledRegEx* pattern = run.pattern;
    int number = block.callout_number;
    const Char* name = nullptr;
    // Only patterns with named callouts have this table, indexed by the private numbers 1 to
    // kMaxRenamedCallouts; a callout written without a name keeps a null name here and still gets
    // its written number back.
    if (pattern->callouts && number >= 1 && number <= kMaxRenamedCallouts) {
        name = pattern->callouts[number].name;
        number = pattern->callouts[number].number;
    }
    const Char* functionName = name ? name : L"pcre_callout";
    bool globalOnly = false;
    Var* var = FindVarRunTime(functionName, wcslen(functionName), false, &globalOnly);
    // The engine is stopped with a callout error and the name is kept, so TakeCalloutFailure
    // raises the ValueError once the engine has returned.
    if (!var || !var->IsObject()) {
        run.missingCallout = functionName;
        return PCRE_ERROR_CALLOUT;
    }
    Ref<IObject> function = Ref<IObject>::Borrow(var->Object());

    RegExCalloutInfo info;
    info.block = block;
    info.block.callout_number = number;
    // The end is mapped before pattern_position is overwritten, so the item's length is measured
    // in the text as written; adding the prefix length then makes the position count from the
    // start of the whole needle.
    int end = pattern->OriginalPosition(block.pattern_position + block.next_item_length);
    info.block.pattern_position = pattern->OriginalPosition(block.pattern_position);
    info.block.next_item_length = end - info.block.pattern_position;
    info.block.pattern_position += pattern->prefixLength;
    info.name = name;

    // Group 0 in the object is the match so far, from its start to the engine's current position.
    const int group0[2] = {block.start_match, block.current_position};
    bool outOfMemory = false;
    Ref<RegExMatchObject> match(RegExMatchObject::Create(run.haystack, block.offset_vector, run.pairCount,
                                                         block.capture_top, reinterpret_cast<const Char*>(block.mark), pattern, group0,
                                                         &outOfMemory));
    if (!match) {
        run.outOfMemory = true;
        return PCRE_ERROR_CALLOUT;
    }
    ValueToken args[5];
    args[0].SetObject(match.get());
    args[1].SetInteger(number);
    args[2].SetInteger(static_cast<int64_t>(block.start_match) + 1);
    args[3].SetString(run.haystack, run.haystackLength);
    args[4].SetString(run.needle, -1);
    ValueToken* params[5] = {&args[0], &args[1], &args[2], &args[3], &args[4]};

    // The previous value is put back before the status is looked at, so a callout inside a nested
    // match leaves the outer callout's info in place.
    uintptr_t previousEventInfo = g_thread->eventInfo;
    g_thread->eventInfo = reinterpret_cast<uintptr_t>(&info);
    Char scratch[kScratchChars];
    CallResult r(scratch);
    Status st = CallFunction(function.get(), r, params, 5);
    g_thread->eventInfo = previousEventInfo;
    if (st == Status::Fail || st == Status::EarlyExit) {
        run.calloutStatus = st;
        return PCRE_ERROR_CALLOUT;
    }
    // A result that is not a number counts as 0, and matching goes on; a number is clamped to int
    // range before the engine sees it.
    if (TokenIsNumeric(r.value) == NumericKind::None)
        return 0;
    int64_t value = TokenToInt64(r.value);
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

}  // namespace

int RegExCalloutHook(pcre16_callout_block* block) {
    auto* run = static_cast<RegExRun*>(block->callout_data);
    if (!run)
        return 0;  // the window matcher runs without callouts
    // The engine's frames have no unwind tables of ours: nothing may be thrown through them.
    try {
        return RunCallout(*run, *block);
    } catch (...) {
        run->thrown = std::current_exception();
        return PCRE_ERROR_CALLOUT;
    }
}

// The study block is copied so that limits, mark and callout data set for one run never touch the
// block shared through the cache.
void PrepareRegExRun(RegExRun& run, bool withCallouts) {
    if (run.pattern->study)
        run.extra = *run.pattern->study;
    else
        memset(&run.extra, 0, sizeof run.extra);
    run.extra.flags |= PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION | PCRE_EXTRA_MARK;
    run.extra.match_limit = kMatchLimit;
    run.extra.match_limit_recursion = kMatchLimitRecursion;
    run.extra.mark = &run.mark;
    if (withCallouts) {
        run.extra.flags |= PCRE_EXTRA_CALLOUT_DATA;
        run.extra.callout_data = &run;
    }
}

// An exception is rethrown first, then a script status, a missing function and out of memory in
// that order; each case is taken only when no earlier one is pending.
bool RegExRun::TakeCalloutFailure(Status& status) {
    if (thrown) {
        std::exception_ptr e = thrown;
        thrown = nullptr;
        std::rethrow_exception(e);
    }
    if (calloutStatus != Status::Ok) {
        status = calloutStatus;
        return true;
    }
    if (missingCallout) {
        status = RaiseMsg(ClassId::ValueError, Msg::InvalidCallout, missingCallout);
        return true;
    }
    if (outOfMemory) {
        status = RaiseMsg(ClassId::MemoryError, Msg::OutOfMemory);
        return true;
    }
    return false;
}

}  // namespace brm
