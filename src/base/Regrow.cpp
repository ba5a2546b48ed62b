// Heap growth by allocate, copy and free for blocks large enough for the copy to matter, and a small
// store of freed large blocks for it to reuse.
#include "base/Regrow.h"
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <windows.h>

namespace brm {

namespace {
// Below this the copy is cheap whichever way it is done, and realloc may avoid it altogether.
constexpr size_t kCopyItselfBytes = 16384;

// A script that builds a large array or text again and again (splitting a text in a loop, reading lines)
// grows it through the same sizes each time: the blocks it frees fit the next round's requests. The
// store is bounded in slots and bytes, and the oldest block leaves first.
constexpr size_t kKeepFromBytes = 65536;
constexpr size_t kKeptSlots = 8;
constexpr size_t kMaxKeptBytes = 32u << 20;
struct KeptBlock {
    void* block;
    size_t bytes;
};
KeptBlock s_kept[kKeptSlots];
size_t s_keptCount = 0;
size_t s_keptBytes = 0;
// Blocks are freed by the script thread almost always, but a native callback on another thread may
// release a value too: the lock is uncontended and cheap next to a large block's work.
SRWLOCK s_keptLock = SRWLOCK_INIT;

struct KeptLock {
    KeptLock() { AcquireSRWLockExclusive(&s_keptLock); }
    ~KeptLock() { ReleaseSRWLockExclusive(&s_keptLock); }
    KeptLock(const KeptLock&) = delete;
    KeptLock& operator=(const KeptLock&) = delete;
};

// The smallest kept block of at least the bytes asked for and not more than twice them, or null.
void* TakeKept(size_t bytes) {
    KeptLock lock;
    size_t best = kKeptSlots;
    for (size_t i = 0; i < s_keptCount; ++i)
        if (s_kept[i].bytes >= bytes && s_kept[i].bytes / 2 <= bytes &&
            (best == kKeptSlots || s_kept[i].bytes < s_kept[best].bytes))
            best = i;
    if (best == kKeptSlots)
        return nullptr;
    void* block = s_kept[best].block;
    s_keptBytes -= s_kept[best].bytes;
    s_kept[best] = s_kept[--s_keptCount];
    return block;
}

}  // namespace

void* AllocGrown(size_t bytes) {
    if (bytes >= kKeepFromBytes)
        if (void* block = TakeKept(bytes))
            return block;
    return malloc(bytes);
}

void* Regrow(void* block, size_t keepBytes, size_t newBytes) {
    if (newBytes < kCopyItselfBytes)
        return realloc(block, newBytes);
    void* grown = AllocGrown(newBytes);
    if (!grown)
        return nullptr;
    if (block) {
        memcpy(grown, block, keepBytes < newBytes ? keepBytes : newBytes);
        FreeGrown(block);
    }
    return grown;
}

void FreeGrown(void* block) {
    if (!block)
        return;
    const size_t bytes = _msize(block);
    if (bytes < kKeepFromBytes || bytes > kMaxKeptBytes) {
        free(block);
        return;
    }
    KeptLock lock;
    // The oldest blocks make room: the newest are the likeliest to be asked for again.
    while (s_keptCount && (s_keptCount == kKeptSlots || s_keptBytes + bytes > kMaxKeptBytes)) {
        free(s_kept[0].block);
        s_keptBytes -= s_kept[0].bytes;
        memmove(s_kept, s_kept + 1, (s_keptCount - 1) * sizeof(KeptBlock));
        --s_keptCount;
    }
    s_kept[s_keptCount++] = {block, bytes};
    s_keptBytes += bytes;
}

}  // namespace brm
