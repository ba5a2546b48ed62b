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
