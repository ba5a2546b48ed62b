// Size-class pools: blocks of every class are distinct and hold what is written to them, freed blocks
// are used again, and pools whose blocks are all freed go back to the system.
#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include <vector>
#include "base/SmallBlocks.h"

using namespace brm;

TEST(SmallBlocks, EverySizeGetsDistinctAlignedBlocksThatKeepTheirBytes) {
    std::vector<std::pair<unsigned char*, size_t>> blocks;
    for (int round = 0; round < 40; ++round) {
        for (size_t size = 1; size <= kSmallBlockMax + 8; size += 3) {
            auto* b = static_cast<unsigned char*>(AllocBlock(size));
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u) << size;
            memset(b, static_cast<int>(blocks.size() & 0xFF), size);
            blocks.push_back({b, size});
        }
    }
    for (size_t i = 0; i < blocks.size(); ++i)
        for (size_t k = 0; k < blocks[i].second; ++k) ASSERT_EQ(blocks[i].first[k], i & 0xFF) << i;
    for (auto& [b, size] : blocks) FreeBlockOf(b, size);
    FreeBlockOf(nullptr, 16);
}

TEST(SmallBlocks, PoolsEmptiedByFreeingGoBack) {
    const size_t before = SmallBlockPools();
    // Far more blocks than the pools kept spare hold, freed in an order unlike the one they were made in.
    std::vector<void*> blocks;
    for (int i = 0; i < 200000; ++i) {
        void* b = AllocBlock(48);
        ASSERT_NE(b, nullptr);
        blocks.push_back(b);
    }
    EXPECT_GT(SmallBlockPools(), before + 100);
    for (size_t i = 0; i < blocks.size(); i += 2) FreeBlockOf(blocks[i], 48);
    // Half freed: every pool still has live blocks, and the freed ones serve new requests first.
    const size_t half = SmallBlockPools();
    for (int i = 0; i < 1000; ++i) blocks[size_t(i) * 2] = AllocBlock(48);
    EXPECT_EQ(SmallBlockPools(), half);
    for (int i = 0; i < 1000; ++i) FreeBlockOf(blocks[size_t(i) * 2], 48);
    for (size_t i = 1; i < blocks.size(); i += 2) FreeBlockOf(blocks[i], 48);
    EXPECT_LE(SmallBlockPools(), before + 16);
}
