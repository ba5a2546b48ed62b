// OnExit and OnError: registration and calling in list order.
#include "runtime/CallbackList.h"
#include "exec/Raise.h"
#include "runtime/EventScope.h"
#include "expr/Conversions.h"
#include "expr/Var.h"
#include "objects/MdFunc.h"
#include "objects/Func.h"
#include "objects/Object.h"

namespace brm {

// Each list holds one reference per callback, and a callback is listed at most once because
// AddLast and AddFirst test Contains first.
CallbackList g_onExit;
CallbackList g_onError;
bool g_onErrorRunning = false;

bool CallbackList::Contains(IObject* f) const {
    for (const auto& e : m_entries)
        if (e.get() == f) return true;
    return false;
}

void CallbackList::AddLast(IObject* f) {
    if (!Contains(f)) m_entries.push_back(Ref<IObject>::Borrow(f));
}

// Each call in progress moves both its index and its count up by one, so the entry it is running
// keeps its turn and the new first entry is not reached by calls already under way.
void CallbackList::AddFirst(IObject* f) {
    if (Contains(f)) return;
    m_entries.insert(m_entries.begin(), Ref<IObject>::Borrow(f));
    for (Position* p = m_positions; p; p = p->outer) {
        ++p->index;
        ++p->count;
    }
}

void CallbackList::Remove(IObject* f) {
    for (size_t k = 0; k < m_entries.size(); ++k) {
        if (m_entries[k].get() != f) continue;
        for (Position* p = m_positions; p; p = p->outer) {
            // An entry appended after the call began lies beyond its count and leaves it alone.
            if (k < p->count) --p->count;
            // Removing the running entry (index equal to k) steps the index back, so the loop's
            // increment lands on the entry that moved into its place; removing entry 0 while it
            // runs wraps the index to -1, and the increment brings it back to 0.
            if (p->index >= k && p->index != static_cast<size_t>(-1)) --p->index;  // -1 comes back to 0
        }
        Ref<IObject> keep = std::move(m_entries[k]);  // released after the list no longer holds it
        m_entries.erase(m_entries.begin() + static_cast<ptrdiff_t>(k));
        return;
    }
}

bool CallbackList::CallInOrder(EventScope& scope, ValueToken** params, int count, int64_t* answer, bool* failed) {
    // The count is fixed when the call begins, so entries appended by a callback are not reached;
    // the size test also ends the loop when entries are removed.
    Position pos{m_positions, 0, m_entries.size()};
    m_positions = &pos;
    bool stopped = false, first = true;
    for (; !stopped && pos.index < pos.count && pos.index < m_entries.size(); ++pos.index) {
        if (!first) scope.NextCallback();
        first = false;
        Char scratch[kScratchChars];
        CallResult result(scratch);
        // The scope holds the callback: it may remove itself.
        if (scope.Call(m_entries[pos.index].get(), result, params, count) != Status::Ok) {
            *failed = stopped = true;
        } else if (TokenIsNumeric(result.value) == NumericKind::Integer && TokenToInt64(result.value)) {
            *answer = TokenToInt64(result.value);
            *failed = false;
            // A callback returning 1 stops the list with *answer 1; returning 0, text or a float
            // lets the next entry run.
            stopped = true;
        }
    }
    m_positions = pos.outer;
    return stopped;
}

namespace {

// Mode 1 or omitted appends and -1 puts the callback first, while 0 removes it. Any other mode is
// a parameter error, and a failed CallbackCheck leaves the list unchanged.
FResult Register(CallbackList& list, IObject* f, Opt<int32_t> mode) {
    bool valid = true;
    if (CallbackCheck(f, 2, true, valid) != Status::Ok) return FrFail;
    switch (mode ? *mode : 1) {
        case 1: list.AddLast(f); break;
        case -1: list.AddFirst(f); break;
        case 0: list.Remove(f); break;
        default: return FrParam(1);
    }
    return FrOk;
}

}  // namespace

FResult BifOnExit(IObject* callback, Opt<int32_t> mode) { return Register(g_onExit, callback, mode); }

FResult BifOnError(IObject* callback, Opt<int32_t> mode) { return Register(g_onError, callback, mode); }

}  // namespace brm
