// Native callbacks: a small thunk of machine code per callback that native code calls like any function
// pointer, and the dispatcher it enters, which runs a script function object.
#pragma once
#include "objects/MdFunc.h"

namespace brm {

FResult BifCallbackCreate(IObject* function, Opt<const Char*> options, Opt<int64_t> paramCount, ValueRet ret);
FResult BifCallbackFree(int64_t address);

// True once, after a callback run in fast mode (inside the calling thread) ended that thread with Exit:
// the DllCall that was interrupted then ends the thread too.
bool TakeCallbackEarlyExit();
// How many callbacks were refused since the last call because native code called them from a thread
// other than the script's; DllCall reports them as its failure when its native call returns.
int TakeForeignThreadCallbacks();
// The dispatcher every thunk enters: the parameter block, the thunk, and on x86_64 the four XMM
// registers' low halves as they were at the call (null on i686).
uintptr_t DispatchCallback(uintptr_t* block, uint8_t* thunk, const uint64_t* xmm);

}  // namespace brm
