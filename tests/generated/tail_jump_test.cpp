// Tail jumps between generated functions do not grow the native stack: a loop that makes more than
// ten million of them, with no return to gb_dispatch in between, runs on a 128 KiB stack.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>

#include "core/core.h"
#include "dispatch/dispatch.h"
#include "dispatch/generated_layer.h"

namespace {

#ifdef OSSIVANE_TEST_MACHINE

constexpr size_t kStackBytes = 128 * 1024;
constexpr uint16_t kLoopStart = 0x0150;
constexpr uint32_t kOuterPasses = 80;
constexpr uint32_t kInnerPasses = 65536;
constexpr uint64_t kTailJumpsPerPass = 2;  // JP 4000 in bank 0, JP NZ,0158 in bank 1

// The LCD is switched off by the image's first instruction, so no frame end yields; the HALT at
// the end returns to the run loop.
void* run_loop(void* arg) {
    GBContext* ctx = static_cast<GBContext*>(arg);
    gb_dispatch(ctx, kLoopStart);
    return nullptr;
}

size_t count_lines(FILE* file) {
    std::rewind(file);
    size_t lines = 0;
    for (int c; (c = std::fgetc(file)) != EOF;) lines += c == '\n' ? 1 : 0;
    return lines;
}

TEST(GeneratedTailJumps, TenMillionTailJumpsRunOnASmallStack) {
    // The side file settles bank 1, so both jumps of the loop are direct tail jumps.
    GBConfig config = *Ossivane_default_config();
    config.audio_enabled = 0;
    GBContext* ctx = gb_context_create(&config);
    ASSERT_NE(ctx, nullptr);
    Ossivane_init(ctx);

    // Every pass of gb_dispatch writes one entry-trace line.
    FILE* trace = std::tmpfile();
    ASSERT_NE(trace, nullptr);
    ctx->entry_trace_file = trace;
    ctx->entry_trace_enabled = 1;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, kStackBytes), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, run_loop, ctx), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);

    EXPECT_EQ(ctx->halted, 1) << "the loop did not reach its HALT";
    EXPECT_EQ(ctx->b, 0);
    EXPECT_EQ(ctx->c, 0);
    EXPECT_EQ(ctx->d, 0);
    // Entered once at 0150; every jump after that stayed in generated code.
    ctx->entry_trace_enabled = 0;
    ctx->entry_trace_file = nullptr;
    EXPECT_EQ(count_lines(trace), 1u);
    std::fclose(trace);
    EXPECT_GE(uint64_t{kOuterPasses} * kInnerPasses * kTailJumpsPerPass, 10'000'000u);
    gb_context_destroy(ctx);
}

#else

TEST(GeneratedTailJumps, NeedsTheTailLoopMachine) { GTEST_SKIP() << "built without its machine"; }

#endif

}  // namespace
