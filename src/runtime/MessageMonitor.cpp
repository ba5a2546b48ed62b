// The monitor list and its dispatch: a monitor may add or remove monitors, even of the message being
// dispatched, while it runs; the positions of every dispatch in progress follow those changes, so that
// no monitor is skipped or called twice.
#include "runtime/MessageMonitor.h"
#include <vector>
#include "expr/Conversions.h"
#include "expr/ValueToken.h"
#include "objects/Func.h"
#include "objects/MdFunc.h"
#include "objects/Object.h"
#include "runtime/EventScope.h"
#include "runtime/PseudoThread.h"

namespace brm {

namespace {

// Upper limit of a monitor's MaxThreads: BifOnMessage clamps larger values to it, and it fits the
// uint8_t counters below.
constexpr int kMaxMonitorThreads = 255;

// One OnMessage registration, found by message and callback together, so one callback may watch
// several messages, each with its own entry and limit.
struct Monitor {
    Ref<IObject> callback;
    uint32_t message;
    // Threads of this monitor now running; RunMonitor starts no other once this reaches
    // maxThreads.
    uint8_t running;
    uint8_t maxThreads;
};

// A dispatch in progress; they nest through pseudo-threads, innermost first.
struct DispatchPosition {
    DispatchPosition* outer;
    // The entry being examined; RemoveAt and BifOnMessage shift it so it keeps naming the same
    // monitor, or the entry before a removed one, so the loop's increment lands on the next.
    size_t index;
    // How many entries the dispatch may reach, fixed when it starts: monitors appended while it
    // runs stay beyond it and are not called by it.
    size_t count;
    // Set when the monitor being run is removed, so RunMonitor does not decrement the running
    // count of whatever entry now sits at index.
    bool currentRemoved;
};

std::vector<Monitor> s_monitors;
DispatchPosition* s_positions = nullptr;
// Set by StopMessageMonitors: from then on no message is offered, though the list is kept.
bool s_stopped = false;

// Linear search on message and callback identity; at receives the index. Null when absent.
Monitor* Find(uint32_t message, IObject* callback, size_t* at) {
    for (size_t i = 0; i < s_monitors.size(); ++i)
        if (s_monitors[i].message == message && s_monitors[i].callback.get() == callback) {
            *at = i;
            return &s_monitors[i];
        }
    return nullptr;
}

void RemoveAt(size_t k) {
    // Every dispatch in progress, innermost to outermost, is adjusted before the entry goes away.
    for (DispatchPosition* p = s_positions; p; p = p->outer) {
        if (p->index >= k && p->index != static_cast<size_t>(-1)) {
            if (p->index == k) p->currentRemoved = true;
            --p->index;  // wraps below 0 for entry 0; the loop's increment brings it back
        }
        if (p->count) --p->count;
    }
    Ref<IObject> keep = std::move(s_monitors[k].callback);  // released after the list no longer holds it
    s_monitors.erase(s_monitors.begin() + static_cast<ptrdiff_t>(k));
}

// Runs one monitor; true when it answered.
bool RunMonitor(DispatchPosition& pos, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, const MSG* msg,
                LRESULT* answer) {
    Monitor& m = s_monitors[pos.index];
    // No thread when the thread limit is reached, this monitor already runs maxThreads threads, or
    // the current thread's priority is above 0; OfferToMonitors then tries the next matching
    // monitor.
    if (g_threadCount >= MaxThreads() || m.running >= m.maxThreads || g_thread->priority > 0) return false;
    IObject* callback = m.callback.get();  // the scope holds it: the monitor may remove itself
    ++m.running;
    bool answered = false;
    {
        EventScope scope(EventThread::New);
        HWND top = hwnd;
        // Climbs from a child control to its top-level window, which becomes the new thread's last
        // found window.
        while (top && (GetWindowLongW(top, GWL_STYLE) & WS_CHILD)) {
            HWND parent = GetParent(top);
            if (!parent) break;
            top = parent;
        }
        g_thread->lastFoundWindow = top;
        if (msg) g_thread->eventInfo = msg->time;
        ValueToken args[4];
        // wParam passes through uintptr_t so it arrives unsigned; lParam keeps its sign.
        args[0].SetInteger(static_cast<int64_t>(static_cast<uintptr_t>(wParam)));
        args[1].SetInteger(static_cast<int64_t>(lParam));
        args[2].SetInteger(message);
        args[3].SetInteger(static_cast<int64_t>(reinterpret_cast<uintptr_t>(hwnd)));
        ValueToken* params[] = {&args[0], &args[1], &args[2], &args[3]};
        Char scratch[kScratchChars];
        CallResult result(scratch);
        if (scope.Call(callback, result, params, 4) == Status::Ok) {
            const ValueToken& v = result.value;
            // An empty string counts as no answer, whether its length is 0 or it is
            // null-terminated with an unknown length, so later monitors still see the message.
            bool empty = v.symbol == SymString && (v.markerLength == 0 || (v.markerLength < 0 && !*v.marker));
            if (!empty) {
                answered = true;
                *answer = static_cast<LRESULT>(TokenToInt64(v));
            }
        }
    }
    // When the monitor removed itself, the entry at index is another monitor, so only the flag is
    // cleared.
    if (pos.currentRemoved) pos.currentRemoved = false;
    else if (pos.index < s_monitors.size() && s_monitors[pos.index].running) --s_monitors[pos.index].running;
    return answered;
}

}  // namespace

bool HaveMessageMonitors() { return !s_stopped && !s_monitors.empty(); }

void StopMessageMonitors() { s_stopped = true; }

bool OfferToMonitors(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, const MSG* msg, LRESULT* result) {
    if (!HaveMessageMonitors()) return false;
    DispatchPosition pos{s_positions, 0, s_monitors.size(), false};
    s_positions = &pos;
    bool answered = false;
    // Ends at the fixed count or the list's end, whichever comes first: removals may shrink the
    // list below count.
    for (; pos.index < pos.count && pos.index < s_monitors.size(); ++pos.index) {
        if (s_monitors[pos.index].message != message) continue;
        if (RunMonitor(pos, hwnd, message, wParam, lParam, msg, result)) {
            answered = true;
            // The first monitor that answers ends the dispatch; later monitors of this message are
            // not called.
            break;
        }
    }
    s_positions = pos.outer;
    return answered;
}

// OnMessage MsgNumber, Callback [, MaxThreads]
FResult BifOnMessage(uint32_t message, IObject* callback, Opt<int64_t> maxThreads) {
    // MaxThreads 0 removes; a negative value puts a new monitor first with the absolute value as
    // its limit (-3 gives the front and limit 3); values above 255 are clamped. When it is
    // omitted, the limit is 1.
    bool remove = false, atFront = false;
    int64_t limit = 1;
    if (maxThreads) {
        limit = *maxThreads;
        if (limit == 0) remove = true;
        else if (limit < 0) {
            atFront = true;
            limit = -limit;
        }
        if (limit > kMaxMonitorThreads) limit = kMaxMonitorThreads;
    }
    size_t at = 0;
    // An existing registration is only removed or given a new limit: a negative MaxThreads does
    // not move it to the front.
    if (Monitor* m = Find(message, callback, &at)) {
        if (remove) RemoveAt(at);
        else if (maxThreads) m->maxThreads = static_cast<uint8_t>(limit);
        return FrOk;
    }
    if (remove) return FrOk;
    bool valid = true;
    // The callback must accept 4 parameters; if the check fails, the call fails and nothing is
    // added.
    if (CallbackCheck(callback, 4, true, valid) != Status::Ok) return FrFail;
    Monitor entry{Ref<IObject>::Borrow(callback), message, 0, static_cast<uint8_t>(limit)};
    if (atFront) {
        s_monitors.insert(s_monitors.begin(), std::move(entry));
        // Each dispatch in progress moves up by one, so it stays on the same monitor and its count
        // covers the same entries; the new first entry is behind all of them.
        for (DispatchPosition* p = s_positions; p; p = p->outer) {
            ++p->index;
            ++p->count;
        }
    } else {
        s_monitors.push_back(std::move(entry));
    }
    return FrOk;
}

}  // namespace brm
