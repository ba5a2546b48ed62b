// Small blocks (objects, property tables, names, short texts) by size class, carved from 64 KB pools:
// scripts make and drop them at a high rate, and the system heap takes a lock and far longer for each
// request than the work a block is made for. A pool whose blocks are all free goes back to the system.
// Only the script thread makes and frees them.
#pragma once
#include <cstddef>

namespace brm {

// Sizes up to this come from the pools, in steps of 8 bytes; larger ones from the heap.
constexpr size_t kSmallBlockMax = 256;

// Null when out of memory. A block of 0 bytes is a heap block of its own.
void* AllocBlock(size_t size);
// The size must be the one the block was asked for (a sized delete's).
void FreeBlockOf(void* block, size_t size);

// For tests: the pools held now (in use or kept empty for the next burst).
size_t SmallBlockPools();

}  // namespace brm
