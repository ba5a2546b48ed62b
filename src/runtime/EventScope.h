// EventScope: the one way an event (a timer, a message monitor, a menu item, OnExit, OnError, a native
// callback, a COM event, a Gui event or a hotkey) runs script code: it starts the pseudo-thread, makes the
// calls, and ends the thread however the calls ended.
#pragma once
#include <cstdint>
#include "expr/ValueToken.h"

namespace brm {

struct IObject;

enum class EventThread : int {
    New,           // a new pseudo-thread at the given priority (the caller tested that it may start)
    NativeCaller,  // a new thread for native code waiting for an answer: only the thread limit is tested
    Current,       // the running thread itself (a fast native callback, the OnError callbacks)
};

class EventScope {
public:
    explicit EventScope(EventThread kind, int32_t priority = 0);
    ~EventScope();
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;

    // False when NativeCaller found no room for another thread: nothing may be called then.
    bool Started() const { return m_started; }

    // Calls the callback with the arguments; its value is left in result, initialised by the caller. The
    // callback is held for the call, since it may delete whatever registered it. An error the callback did
    // not catch has been shown as it ended the callback: it is dropped here, so that it does not end the
    // event's next callback or the thread the event interrupted. Returns the call's status.
    Status Call(IObject* callback, CallResult& result, ValueToken** params, int count);
    // The same with the value dropped: for events whose callbacks answer nothing.
    Status Call(IObject* callback, ValueToken** params = nullptr, int count = 0);

    // Before another timer of the same check: the record starts afresh at that priority, uninterruptible
    // for its first moments as a new thread is.
    void Restart(int32_t priority);
    // Before the next callback of a list (OnExit, OnError): the record starts afresh, interruptible.
    void NextCallback();

private:
    EventThread m_kind;
    bool m_started;
};

}  // namespace brm
