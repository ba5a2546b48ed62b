// FrameStack: the locals of running script function calls. Every call takes a frame of Vars from the top
// of one stack and gives it back when it returns, so a recursive call needs neither a heap allocation nor
// a copy of the interrupted call's locals. Frames never move once taken: variables of a caller's frame are
// reached by pointer (by-reference parameters, the evaluator's operands) while callees run.
#pragma once
#include <cstdint>
#include "expr/Var.h"

namespace brm {

// The current block of the stack: where it starts (null for the first block), where its free part starts
// and where it ends.
extern Var* g_frameBase;
extern Var* g_frameTop;
extern Var* g_frameLimit;

// Makes the first block, so that calls from the script's top level find room at once. False when out of
// memory.
bool ReserveFrames();
// Takes a frame from the next block when the current one has no room for it; null when the stack cannot
// grow (nothing raised).
Var* PushFrameInNextBlock(int32_t count);
// Gives back the first frame of the current block: the block below becomes the current one again.
void PopFrameToBlockBelow(Var* frame);

// A frame of count Vars, each an empty Var; null when the stack cannot grow (nothing raised). The Vars hold
// no value: at most an emptied block of the small-block pool that an earlier call left for reuse (pool
// memory is never given back, so a buffer stays with its place as it stays with a variable).
inline Var* PushFrame(int32_t count) {
    Var* frame = g_frameTop;
    if (g_frameLimit - frame < count) return PushFrameInNextBlock(count);
    g_frameTop = frame + count;
    return frame;
}

// Gives back the newest frame. Its Vars must hold no value but such a buffer.
inline void PopFrame(Var* frame) {
    if (frame != g_frameBase) g_frameTop = frame;
    else PopFrameToBlockBelow(frame);
}

}  // namespace brm
