// The frame stack: blocks of Vars that are never moved or given back while the script runs. A frame lies
// wholly in one block; one that does not fit in the rest of the current block starts the next, whose
// first frame is therefore always the one that moved there.
#include "objects/FrameStack.h"
#include <cstdlib>
#include <new>
#include <vector>

namespace brm {

Var* g_frameBase = nullptr;
Var* g_frameTop = nullptr;
Var* g_frameLimit = nullptr;

namespace {

struct Block {
    Var* items;
    int32_t capacity;
    Var* belowTop;  // the top of the block below when this one became the current one
};

// 2,048 Vars a block: a recursion thousands of calls deep with a few locals each takes a handful.
constexpr int32_t kBlockVars = 2048;

std::vector<Block> s_blocks;

bool NewBlock(size_t index, int32_t atLeast) {
    const int32_t capacity = atLeast > kBlockVars ? atLeast : kBlockVars;
    auto* items = static_cast<Var*>(malloc(sizeof(Var) * static_cast<size_t>(capacity)));
    if (!items) return false;
    for (int32_t i = 0; i < capacity; ++i) new (&items[i]) Var();
    try {
        if (index == s_blocks.size()) {
            s_blocks.push_back(Block{items, capacity, nullptr});
        } else {
            // An empty block too small for this frame: its Vars hold only the small blocks calls left.
            Block& old = s_blocks[index];
            for (int32_t i = 0; i < old.capacity; ++i) old.items[i].Free(VarFreeMemory);
            free(old.items);
            old = Block{items, capacity, nullptr};
        }
    } catch (const std::bad_alloc&) {
        free(items);
        return false;
    }
    return true;
}

// The index of the current block; -1 before the first.
ptrdiff_t CurrentBlock() {
    for (size_t i = 0; i < s_blocks.size(); ++i)
        if (s_blocks[i].items + s_blocks[i].capacity == g_frameLimit) return static_cast<ptrdiff_t>(i);
    return -1;
}

void MakeCurrent(size_t index, Var* top) {
    const Block& b = s_blocks[index];
    // The first block has none below: a frame at its start is given back as any other.
    g_frameBase = index ? b.items : nullptr;
    g_frameTop = top;
    g_frameLimit = b.items + b.capacity;
}

}  // namespace

bool ReserveFrames() {
    if (s_blocks.empty() && !NewBlock(0, 0)) return false;
    if (!g_frameLimit) MakeCurrent(0, s_blocks[0].items);
    return true;
}

Var* PushFrameInNextBlock(int32_t count) {
    // The blocks above the current one are empty: the next is used, made larger first if need be.
    const size_t next = static_cast<size_t>(CurrentBlock() + 1);
    if ((next == s_blocks.size() || s_blocks[next].capacity < count) && !NewBlock(next, count)) return nullptr;
    Block& b = s_blocks[next];
    b.belowTop = g_frameTop;
    MakeCurrent(next, b.items + count);
    return b.items;
}

void PopFrameToBlockBelow(Var* frame) {
    const ptrdiff_t current = CurrentBlock();
    if (current <= 0) {
        g_frameTop = frame;
        return;
    }
    MakeCurrent(static_cast<size_t>(current - 1), s_blocks[static_cast<size_t>(current)].belowTop);
}

}  // namespace brm
