// LiveObjects: the hooks through which the test build (BrindlemarTest.exe) keeps count of the script objects
// alive and names, at the very end of the exit sequence, those that outlived the script. The shipped
// program leaves them unset: each hook then costs one test of a null pointer.
#pragma once

namespace brm {

class ObjectBase;
struct IObject;

struct LiveObjectHooks {
    void (*born)(ObjectBase* object);
    void (*died)(ObjectBase* object);
    // Start-up has made what lives for the whole run (built-in classes, the loader's functions and classes):
    // only objects made from here on can leak.
    void (*runStarts)();
    // Everything the exit sequence releases is released: what is still alive leaked, unless one of roots
    // (what the exit abandons on purpose) reaches it.
    void (*exitEnds)(IObject* const* roots, int count);
};

// Set by the test build's own translation unit (objects/LiveObjects.cpp) before start-up; null otherwise.
extern const LiveObjectHooks* g_liveObjectHooks;

inline void LiveObjectsRunStarts() {
    if (g_liveObjectHooks) g_liveObjectHooks->runStarts();
}
inline void LiveObjectsExitEnds(IObject* const* roots, int count) {
    if (g_liveObjectHooks) g_liveObjectHooks->exitEnds(roots, count);
}

}  // namespace brm
