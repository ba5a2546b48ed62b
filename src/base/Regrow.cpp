// Heap growth by allocate, copy and free for blocks large enough for the copy to matter.
#include "base/Regrow.h"
#include <cstdlib>
#include <cstring>

namespace brm {

namespace {
// Below this the copy is cheap whichever way it is done, and realloc may avoid it altogether.
constexpr size_t kCopyItselfBytes = 16384;
}  // namespace

void* Regrow(void* block, size_t keepBytes, size_t newBytes) {
    if (!block || newBytes < kCopyItselfBytes)
        return realloc(block, newBytes);
    void* grown = malloc(newBytes);
    if (!grown)
        return nullptr;
    memcpy(grown, block, keepBytes < newBytes ? keepBytes : newBytes);
    free(block);
    return grown;
}

}  // namespace brm
