// EventScope: starting, calling and ending an event's pseudo-thread in one place.
#include "runtime/EventScope.h"
#include "exec/Call.h"
#include "objects/Object.h"
#include "runtime/PseudoThread.h"

namespace brm {

// A Current scope starts nothing but still counts as started, so Call works and the destructor
// ends nothing. Only NativeCaller can fail to start.
EventScope::EventScope(EventThread kind, int32_t priority) : m_kind(kind), m_started(true) {
    switch (kind) {
    case EventThread::New: StartPseudoThread(priority); break;
    case EventThread::NativeCaller: m_started = StartThreadForNativeCaller(); break;
    case EventThread::Current: break;
    }
}

EventScope::~EventScope() {
    if (m_kind != EventThread::Current && m_started) EndPseudoThread();
}

Status EventScope::Call(IObject* callback, CallResult& result, ValueToken** params, int count) {
    if (!m_started) return Status::Fail;
    Ref<IObject> hold = Ref<IObject>::Borrow(callback);
    Status st = CallFunction(callback, result, params, count);
    // Only a scope with a thread of its own drops the thrown error. With Current the error stays
    // with the running thread.
    if (m_kind != EventThread::Current) ClearThrown(*g_thread);
    return st;
}

// The value lands in a local scratch result and is discarded when the call returns.
Status EventScope::Call(IObject* callback, ValueToken** params, int count) {
    Char scratch[kScratchChars];
    CallResult result(scratch);
    return Call(callback, result, params, count);
}

void EventScope::Restart(int32_t priority) { ResetPseudoThread(priority); }

void EventScope::NextCallback() { ResetForNextCallback(); }

}  // namespace brm
