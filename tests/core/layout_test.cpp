/*
 * Fails when GBConfig, GBPPUState or GBAPUState changes size, padding included.
 */
#include <gtest/gtest.h>

#include "apu/apu.h"
#include "core/core.h"
#include "ppu/ppu.h"

TEST(Layout, RecordSizesAreFixed) {
    EXPECT_EQ(sizeof(GBConfig), 256u);
    EXPECT_EQ(sizeof(GBPPUState), 161520u);
    EXPECT_EQ(sizeof(GBAPUState), 192u);
}
