// Callback thunks and their dispatcher. On i686 the thunk is the documented 28 bytes: it pushes the
// address of the caller's first stack parameter and its own data, calls the dispatcher through a
// process-wide cell, then removes the caller's parameters itself for stdcall. On x86_64 the thunk only
// loads its own address and jumps to an entry routine with unwind data of its own, which spills the four
// register arguments into their shadow space so that all parameters lie in one block, as on i686; a
// parameter the options mark as floating-point (a digit 1 to 4: its position) is taken from its XMM
// register instead, which is where that convention passes it. The i686 build ignores the digits: there
// every parameter lies on the stack.
#include "interop/Callback.h"
#include <windows.h>
#include <atomic>
#include <cstring>
#include <vector>
#include "interop/NativeCall.h"
#include "interop/NativeMemory.h"
#include "objects/Func.h"
#include "objects/Object.h"
#include "runtime/EventScope.h"
#include "runtime/PseudoThread.h"
#include "base/ProcessInfo.h"

#if !defined(__i386__)
extern "C" uintptr_t BrmThunkDispatch64(uintptr_t* block, uint8_t* thunk, const uint64_t* xmm)
    asm("brm_callback_dispatch");
extern "C" void BrmCallbackEntry() asm("brm_callback_entry");
#endif

namespace brm {

namespace {

enum CallbackFlags : uint8_t {
    CallbackNewThread = 0x01,
    CallbackParamBlock = 0x02,
};

// The largest stdcall parameter count: the thunk removes 4 bytes a parameter with a signed 8-bit
// immediate, so 31 parameters (124 bytes) is as far as it reaches.
constexpr int kMaxStdcallParams = 31;
constexpr int kMaxParams = 255;

bool s_earlyExit = false;

// Where the thunk keeps its parameter count and flags (both layouts).
constexpr size_t kThunkCountAt = 22;
constexpr size_t kThunkFlagsAt = 23;
#if !defined(__i386__)
constexpr size_t kThunkFloatMaskAt = 24;  // bit i: parameter i arrives in XMMi
constexpr size_t kThunkFunctionAt = 32;
#endif

IObject* ThunkFunction(const uint8_t* t) {
    IObject* f;
#if defined(__i386__)
    memcpy(&f, t + 24, sizeof f);
#else
    memcpy(&f, t + kThunkFunctionAt, sizeof f);
#endif
    return f;
}

// The thunks CallbackCreate made and CallbackFree has not taken back yet, or has taken back while one of
// their own dispatches still runs. Only the main thread touches these.
struct LiveThunk {
    uint8_t* thunk;
    int running;  // dispatches entered through it that have not returned
    bool freed;
};
std::vector<LiveThunk> s_thunks;
// Thunks freed inside their own dispatch, whose memory is not given back yet: on i686 the dispatcher
// returns into the thunk's last three instructions. Any later code on the main thread runs after those.
std::vector<uint8_t*> s_retired;
// Calls refused because they came from a thread other than the main one, not reported yet. The only
// state a foreign thread touches.
std::atomic<int> s_foreignCalls{0};

LiveThunk* FindThunk(const uint8_t* thunk) {
    for (LiveThunk& t : s_thunks)
        if (t.thunk == thunk) return &t;
    return nullptr;
}

void FreeRetiredThunks() {
    for (uint8_t* t : s_retired) GlobalFree(t);
    s_retired.clear();
}

}  // namespace

// Runs the function a thunk names, for native code on the main thread; any other thread is refused
// without touching the script's state.
uintptr_t DispatchCallback(uintptr_t* block, uint8_t* thunk, const uint64_t* xmm) {
    if (GetCurrentThreadId() != g_process.mainThreadId) {
        s_foreignCalls.fetch_add(1);
        return 0;
    }
    if (!s_retired.empty()) FreeRetiredThunks();
    const int count = thunk[kThunkCountAt];
    const uint8_t flags = thunk[kThunkFlagsAt];
    IObject* function = ThunkFunction(thunk);
#if defined(__i386__)
    (void)xmm;
#else
    // The register parameters' home slots are the callee's to use: a floating one is put where the
    // script reads every parameter from.
    for (int i = 0; i < 4; ++i)
        if (thunk[kThunkFloatMaskAt] & (1 << i)) block[i] = static_cast<uintptr_t>(xmm[i]);
#endif
    const bool newThread = flags & CallbackNewThread;
    // Native code waits for an answer: no priority or interruptibility test, only the thread limit.
    if (newThread && g_threadCount >= MaxThreads()) return 0;
    bool wasPaused = false;
    if (!newThread && g_thread->paused) {
        wasPaused = true;
        g_thread->paused = false;
        --g_pausedThreads;
    }
    const int given = (flags & CallbackParamBlock) ? 1 : count;
    ValueToken* args = static_cast<ValueToken*>(__builtin_alloca(sizeof(ValueToken) * static_cast<size_t>(given + 1)));
    ValueToken** params = static_cast<ValueToken**>(__builtin_alloca(sizeof(ValueToken*) * static_cast<size_t>(given + 1)));
    if (flags & CallbackParamBlock) {
        args[0].SetInteger(static_cast<int64_t>(reinterpret_cast<uintptr_t>(block)));
    } else {
        for (int i = 0; i < count; ++i) {
            if constexpr (sizeof(void*) == 8) args[i].SetInteger(static_cast<int64_t>(block[i]));
            else args[i].SetInteger(static_cast<int64_t>(static_cast<uint32_t>(block[i])));
        }
    }
    for (int i = 0; i < given; ++i) params[i] = &args[i];
    uintptr_t answer = 0;
    if (LiveThunk* live = FindThunk(thunk)) ++live->running;
    {
        EventScope scope(newThread ? EventThread::NativeCaller : EventThread::Current);
        g_lastCheckTick = GetTickCount();
        NativeGuardSuspended scriptRuns;
        Char scratch[kScratchChars];
        CallResult result(scratch);
        // The scope holds the function: CallbackFree inside it must not end it while it runs.
        Status s = scope.Call(function, result, params, given);
        if (s == Status::Ok) {
            const ValueToken& v = result.value;
            bool empty = v.symbol == SymString && (v.markerLength == 0 || (v.markerLength < 0 && !*v.marker));
            if (!empty && v.symbol != SymMissing && v.symbol != SymObject)
                answer = static_cast<uintptr_t>(TokenToInt64(v));
        } else if (s == Status::EarlyExit && !newThread) {
            s_earlyExit = true;
        }
    }
    if (!newThread) {
        if (g_thread == &DefaultThread() && g_threadCount == 0) g_thread->priority = INT32_MIN;
        if (wasPaused && !g_thread->paused) {
            g_thread->paused = true;
            ++g_pausedThreads;
        }
    }
    // Found again: the function may have made or freed callbacks, moving the table.
    LiveThunk* live = FindThunk(thunk);
    if (live && --live->running == 0 && live->freed) {
        s_thunks.erase(s_thunks.begin() + (live - s_thunks.data()));
        s_retired.push_back(thunk);
    }
    return answer;
}

namespace {

#if defined(__i386__)

constexpr size_t kThunkBytes = 28;

// Entered from a thunk: the parameter block and the address of the thunk's offset 5. Native callers
// keep the stack only 4-byte aligned, and this code's SSE spills assume 16.
uintptr_t __attribute__((stdcall, force_align_arg_pointer)) ThunkDispatch(uintptr_t* block, uint8_t* at5) {
    return DispatchCallback(block, at5 - 5, nullptr);
}

void* s_dispatchCell = reinterpret_cast<void*>(&ThunkDispatch);

void FillThunk(uint8_t* t, int count, uint8_t flags, uint8_t, bool isCdecl, IObject* function) {
    static const uint8_t kCode[22] = {0xE8, 0, 0, 0, 0, 0x8D, 0x44, 0x24, 0x08, 0x50, 0xFF, 0x15, 0, 0, 0, 0,
                                      0x59, 0x83, 0xC4, 0, 0xFF, 0xE1};
    memcpy(t, kCode, sizeof kCode);
    void** cell = &s_dispatchCell;
    memcpy(t + 12, &cell, 4);
    t[19] = static_cast<uint8_t>(isCdecl ? 0 : 4 * count);
    t[22] = static_cast<uint8_t>(count);
    t[23] = flags;
    memcpy(t + 24, &function, 4);
}

#else

constexpr size_t kThunkBytes = 40;


asm(R"(
    .intel_syntax noprefix
    .text
    .globl brm_callback_entry
    .def brm_callback_entry; .scl 2; .type 32; .endef
    .seh_proc brm_callback_entry
brm_callback_entry:
    mov [rsp+8], rcx
    mov [rsp+16], rdx
    mov [rsp+24], r8
    mov [rsp+32], r9
    push rbp
    .seh_pushreg rbp
    sub rsp, 64
    .seh_stackalloc 64
    .seh_endprologue
    movsd qword ptr [rsp+32], xmm0
    movsd qword ptr [rsp+40], xmm1
    movsd qword ptr [rsp+48], xmm2
    movsd qword ptr [rsp+56], xmm3
    lea rcx, [rsp+80]
    mov rdx, r10
    lea r8, [rsp+32]
    call brm_callback_dispatch
    add rsp, 64
    pop rbp
    ret
    .seh_endproc
    .att_syntax prefix
)");

void FillThunk(uint8_t* t, int count, uint8_t flags, uint8_t floatMask, bool, IObject* function) {
    memset(t, 0xCC, kThunkBytes);
    t[0] = 0x49, t[1] = 0xBA;  // mov r10, imm64: the thunk itself
    memcpy(t + 2, &t, 8);
    t[10] = 0x48, t[11] = 0xB8;  // mov rax, imm64: the entry routine
    void* entry = reinterpret_cast<void*>(&BrmCallbackEntry);
    memcpy(t + 12, &entry, 8);
    t[20] = 0xFF, t[21] = 0xE0;  // jmp rax
    t[22] = static_cast<uint8_t>(count);
    t[23] = flags;
    t[kThunkFloatMaskAt] = floatMask;
    memcpy(t + kThunkFunctionAt, &function, 8);
}

#endif

}  // namespace

bool TakeCallbackEarlyExit() {
    bool pending = s_earlyExit;
    s_earlyExit = false;
    return pending;
}

int TakeForeignThreadCallbacks() { return s_foreignCalls.load() ? s_foreignCalls.exchange(0) : 0; }

// CallbackCreate Function [, Options, ParamCount]
FResult BifCallbackCreate(IObject* function, Opt<const Char*> options, Opt<int64_t> paramCount, ValueRet ret) {
    bool isCdecl = false, block = false, fast = false;
    uint8_t floatMask = 0;
    if (options)
        for (const Char* p = *options; *p; ++p) {
            if (*p == L'C' || *p == L'c') isCdecl = true;
            else if (*p == L'&') block = true;
            else if (*p == L'F' || *p == L'f') fast = true;
            else if (*p >= L'1' && *p <= L'4') floatMask = static_cast<uint8_t>(floatMask | 1 << (*p - L'1'));
        }
    if (!s_retired.empty()) FreeRetiredThunks();
    int count = 0;
    bool valid = true;
    if (paramCount) {
        if (*paramCount < 0 || *paramCount > kMaxParams) return FrParam(2);
        count = static_cast<int>(*paramCount);
        if (CallbackCheck(function, block ? 1 : count, true, valid) != Status::Ok || !valid) return FrFail;
    } else if (block) {
        if (!isCdecl) return FrParam(2);
        if (CallbackCheck(function, 1, true, valid) != Status::Ok || !valid) return FrFail;
    } else {
        int minParams = 0;
        if (CallbackCheck(function, -1, true, valid, &minParams) != Status::Ok || !valid) return FrFail;
        count = minParams;
    }
    if (!isCdecl && count > kMaxStdcallParams) return FrParam(2);
    auto* thunk = static_cast<uint8_t*>(GlobalAlloc(GMEM_FIXED, kThunkBytes));
    if (!thunk) return FrOutOfMemory;
    uint8_t flags = static_cast<uint8_t>((fast ? 0 : CallbackNewThread) | (block ? CallbackParamBlock : 0));
    FillThunk(thunk, count, flags, floatMask, isCdecl, function);
    DWORD old;
    if (!VirtualProtect(thunk, kThunkBytes, PAGE_EXECUTE_READWRITE, &old)) {
        GlobalFree(thunk);
        return FrWin32(0);
    }
    FlushInstructionCache(GetCurrentProcess(), thunk, kThunkBytes);
    s_thunks.push_back({thunk, 0, false});
    function->AddRef();  // owned: by the thunk, which holds it as raw code; released in BifCallbackFree
    ret.result->value.SetInteger(static_cast<int64_t>(reinterpret_cast<uintptr_t>(thunk)));
    return FrOk;
}

// CallbackFree Address: only an address CallbackCreate returned and that is not freed yet; anything else
// would free memory the program does not own.
FResult BifCallbackFree(int64_t address) {
    if (!s_retired.empty()) FreeRetiredThunks();
    auto* thunk = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
    LiveThunk* live = FindThunk(thunk);
    if (!live || live->freed) return FrParam(0);
    IObject* function = ThunkFunction(thunk);
    if (live->running) {
        live->freed = true;  // its dispatch returns into it: given back when the last one has
    } else {
        s_thunks.erase(s_thunks.begin() + (live - s_thunks.data()));
        GlobalFree(thunk);
    }
    function->Release();  // last: it may run a destructor that makes or frees callbacks
    return FrOk;
}

}  // namespace brm

#if !defined(__i386__)
extern "C" uintptr_t BrmThunkDispatch64(uintptr_t* block, uint8_t* thunk, const uint64_t* xmm) {
    return brm::DispatchCallback(block, thunk, xmm);
}
#endif
