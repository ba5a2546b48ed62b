// Block growth: what is kept when a block moves, small and large, and growth from nothing.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include "base/Regrow.h"

using namespace brm;

TEST(Regrow, KeepsTheUsedBytesAcrossEverySizeStep) {
    // From a few bytes to megabytes, crossing the size where the copy is done here.
    size_t used = 5;
    auto* block = static_cast<unsigned char*>(Regrow(nullptr, 0, used));
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < used; ++i) block[i] = static_cast<unsigned char>(i * 7);
    for (size_t size = 8; size <= (size_t(1) << 23); size *= 4) {
        block = static_cast<unsigned char*>(Regrow(block, used, size));
        ASSERT_NE(block, nullptr);
        for (size_t i = 0; i < used; ++i) ASSERT_EQ(block[i], static_cast<unsigned char>(i * 7)) << size;
        for (size_t i = used; i < size; ++i) block[i] = static_cast<unsigned char>(i * 7);
        used = size;
    }
    free(block);
}

TEST(Regrow, ShrinkingKeepsWhatStillFits) {
    auto* block = static_cast<unsigned char*>(malloc(1 << 20));
    ASSERT_NE(block, nullptr);
    memset(block, 0xAB, 1 << 20);
    block = static_cast<unsigned char*>(Regrow(block, 1 << 20, 1 << 17));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 0xAB);
    EXPECT_EQ(block[(1 << 17) - 1], 0xAB);
    free(block);
}

TEST(Regrow, FreedLargeBlocksServeTheNextGrowthOfTheSameSizes) {
    // A text built up and dropped twice asks for the same sizes: the second round is served blocks the
    // first one freed, and each growth must still carry over exactly what the block held.
    unsigned char* block = nullptr;
    size_t used = 0;
    for (int round = 0; round < 2; ++round) {
        for (int step = 0; step < 6; ++step) {
            size_t size = size_t(65536) << step;
            block = static_cast<unsigned char*>(Regrow(block, used, size));
            ASSERT_NE(block, nullptr);
            for (size_t i = 0; i < used; ++i) ASSERT_EQ(block[i], static_cast<unsigned char>(i + round)) << size;
            for (size_t i = used; i < size; ++i) block[i] = static_cast<unsigned char>(i + round);
            used = size;
        }
        FreeGrown(block);
        block = nullptr;
        used = 0;
    }
    // Blocks larger than the store keeps, and null, are simply freed.
    FreeGrown(nullptr);
    void* huge = malloc(size_t(40) << 20);
    ASSERT_NE(huge, nullptr);
    FreeGrown(huge);
}

TEST(Regrow, KeptBlocksAreNeverHandedOutTwice) {
    // Two live blocks of one size at once must be distinct even when a freed one of that size waits.
    void* a = Regrow(nullptr, 0, 200000);
    ASSERT_NE(a, nullptr);
    FreeGrown(a);
    void* b = Regrow(nullptr, 0, 200000);
    void* c = Regrow(nullptr, 0, 200000);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(b, c);
    memset(b, 1, 200000);
    memset(c, 2, 200000);
    EXPECT_EQ(static_cast<unsigned char*>(b)[199999], 1);
    FreeGrown(b);
    FreeGrown(c);
}
