// Growing heap blocks without Wine's realloc, whose copy moves one byte at a time: growing a
// megabytes-long text or array through it cost more than the work the script asked for.
#pragma once
#include <cstddef>

namespace brm {

// realloc's contract (null on failure with the old block untouched; null block allocates), but a block
// that must move copies only its first keepBytes, with the runtime's fast copy. Small blocks still go
// through realloc, which often grows them in place.
void* Regrow(void* block, size_t keepBytes, size_t newBytes);

// malloc for a block that will likely be freed with FreeGrown and asked for again at about the same size
// (a function's long result, a file's text): it may be one that FreeGrown kept.
void* AllocGrown(size_t bytes);

// free for a block that Regrow may have made or grown (any block from malloc is accepted). Large blocks
// are kept a while for the next growth to reuse: the heap hands each large block back to the system, so
// making it again costs a page fault and a cleared page for every 4 KB of it.
void FreeGrown(void* block);

}  // namespace brm
