// Size-class pools: each 64 KB pool serves one size; its free blocks are chained inside it, so that the
// last free block of a pool can give the whole pool back. A pool is found from a block by the address:
// the system hands out whole 64 KB regions at 64 KB boundaries.
#include "base/SmallBlocks.h"
#include <cstdint>
#include <cstdlib>
#include <windows.h>

namespace brm {

namespace {

constexpr size_t kStep = 8;
constexpr size_t kClasses = kSmallBlockMax / kStep;
constexpr uintptr_t kPoolBytes = 65536;
// Empty pools kept for the next burst, so that a script making and dropping a few thousand blocks in a
// loop does not take and give back a pool each time round.
constexpr size_t kSparePools = 16;

struct FreeBlock {
    FreeBlock* next;
};

struct Pool {
    FreeBlock* free;  // blocks given back, chained
    char* fresh;      // the first block never handed out
    char* end;        // no block begins at or after this
    Pool* prev;       // among the pools of its class with a block to give
    Pool* next;
    uint32_t live;
    uint32_t sizeClass;
};

// The header takes the first block's place, rounded up to the class's step.
constexpr size_t kHeaderBytes = (sizeof(Pool) + kStep - 1) / kStep * kStep;

Pool* s_usable[kClasses];  // pools with a free or fresh block, per class
Pool* s_spare = nullptr;   // empty pools, chained through next
size_t s_spareCount = 0;
size_t s_pools = 0;

inline Pool* PoolOf(void* block) {
    return reinterpret_cast<Pool*>(reinterpret_cast<uintptr_t>(block) & ~(kPoolBytes - 1));
}

void Link(Pool* pool) {
    Pool*& head = s_usable[pool->sizeClass];
    pool->prev = nullptr;
    pool->next = head;
    if (head) head->prev = pool;
    head = pool;
}

void Unlink(Pool* pool) {
    if (pool->prev)
        pool->prev->next = pool->next;
    else
        s_usable[pool->sizeClass] = pool->next;
    if (pool->next) pool->next->prev = pool->prev;
    pool->prev = pool->next = nullptr;
}

Pool* NewPool(size_t sizeClass) {
    Pool* pool = s_spare;
    if (pool) {
        s_spare = pool->next;
        --s_spareCount;
    } else {
        pool = static_cast<Pool*>(VirtualAlloc(nullptr, kPoolBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (!pool) return nullptr;
        ++s_pools;
    }
    const size_t blockBytes = (sizeClass + 1) * kStep;
    pool->free = nullptr;
    pool->fresh = reinterpret_cast<char*>(pool) + kHeaderBytes;
    pool->end = reinterpret_cast<char*>(pool) + kPoolBytes - blockBytes + 1;
    pool->live = 0;
    pool->sizeClass = static_cast<uint32_t>(sizeClass);
    Link(pool);
    return pool;
}

void ReleasePool(Pool* pool) {
    Unlink(pool);
    if (s_spareCount < kSparePools) {
        pool->next = s_spare;
        s_spare = pool;
        ++s_spareCount;
        return;
    }
    VirtualFree(pool, 0, MEM_RELEASE);
    --s_pools;
}

}  // namespace

void* AllocBlock(size_t size) {
    if (size > kSmallBlockMax || !size)
        return malloc(size);
    const size_t sizeClass = (size - 1) / kStep;
    Pool* pool = s_usable[sizeClass];
    if (!pool && !(pool = NewPool(sizeClass)))
        return nullptr;
    void* block;
    if (FreeBlock* b = pool->free) {
        pool->free = b->next;
        block = b;
    } else {
        block = pool->fresh;
        pool->fresh += (sizeClass + 1) * kStep;
    }
    ++pool->live;
    if (!pool->free && pool->fresh >= pool->end)
        Unlink(pool);  // full: found again through its blocks as they are freed
    return block;
}

void FreeBlockOf(void* block, size_t size) {
    if (!block)
        return;
    if (size > kSmallBlockMax || !size) {
        free(block);
        return;
    }
    Pool* pool = PoolOf(block);
    const bool wasFull = !pool->free && pool->fresh >= pool->end;
    auto* b = static_cast<FreeBlock*>(block);
    b->next = pool->free;
    pool->free = b;
    if (wasFull)
        Link(pool);
    if (--pool->live == 0)
        ReleasePool(pool);
}

size_t SmallBlockPools() { return s_pools; }

}  // namespace brm
