// Callback lists: the functions OnExit and OnError register, called in list order by the exit sequence
// and by the handling of an unhandled error.
#pragma once
#include <vector>
#include "objects/IObject.h"

namespace brm {

class EventScope;

class CallbackList {
public:
    bool Empty() const { return m_entries.empty(); }
    bool Contains(IObject* f) const;
    void AddLast(IObject* f);   // adds a reference; nothing changes when f is already listed
    void AddFirst(IObject* f);
    void Remove(IObject* f);
    // Calls each entry through the event's scope with the arguments until one returns a non-zero integer
    // (stored in *answer) or fails; each call after the first starts on a fresh thread record. Returns
    // true when an entry answered or failed; *failed tells which.
    bool CallInOrder(EventScope& scope, ValueToken** params, int count, int64_t* answer, bool* failed);

private:
    // A call in progress; calls nest through pseudo-threads, innermost first. Adding and removing entries
    // moves every position, so that a callback changing the list never makes an entry be skipped or
    // called twice, and an entry removed before its turn is not called.
    struct Position {
        Position* outer;
        size_t index;
        size_t count;
    };

    std::vector<Ref<IObject>> m_entries;
    Position* m_positions = nullptr;
};

extern CallbackList g_onExit;
extern CallbackList g_onError;
extern bool g_onErrorRunning;  // OnError callbacks never run recursively

}  // namespace brm
