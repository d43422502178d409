/*
 * Drives the process-wide trace settings and the trace files of single contexts, then compares the
 * text that lands on disk. A test puts file names and frame window in place first, because
 * gb_context_create opens the files from the settings it finds at that moment. It then calls the
 * log functions directly and reads the files back after gb_context_destroy. The settings outlive a
 * context, so the fixture resets them before and after each test and deletes the files handed out
 * by temp_path.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/trace.h"
#include "ppu/ppu.h"
#include "tests/support/fixtures.h"

namespace {

// Per-process names, so that test runs of several build trees do not share files.
std::vector<std::string> created_paths;

// Only builds and registers the name, so that TearDown can delete the file; nothing is created
// here. The same name gives the same path again within one process.
std::string temp_path(const char* name) {
    std::string path = ::testing::TempDir() + "trace_test_" + std::to_string(getpid()) + "_" + name;
    created_paths.push_back(path);
    return path;
}

// A file that cannot be opened gives an empty vector, just like an empty file, so an empty result
// does not prove that the file exists.
std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Uses malloc because set_ppu_trace releases the stored name with std::free. The text must not be
// null.
char* copy_of(const char* text) {
    char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    std::strcpy(copy, text);
    return copy;
}

// Puts the process-wide settings into a known state; the guard stays set so that context
// creation does not read the environment behind the test's back.
void set_ppu_trace(const char* name, uint64_t start, uint64_t end) {
    quon_ppu_trace_config_loaded = 1;
    // The old name is freed before the new one is copied, so name must not point into the current
    // quon_ppu_trace_filename.
    std::free(quon_ppu_trace_filename);
    quon_ppu_trace_filename = name ? copy_of(name) : nullptr;
    quon_ppu_trace_start_frame = start;
    quon_ppu_trace_end_frame = end;
}

class Trace : public ::testing::Test {
protected:
    void SetUp() override {
        set_ppu_trace(nullptr, 0, 0);
        quon_set_trace_file(nullptr);
    }
    void TearDown() override {
        set_ppu_trace(nullptr, 0, 0);
        quon_set_trace_file(nullptr);
        // Environment variables last for the whole process. Left in place, they would reach the
        // next test that clears the loaded flag.
        unsetenv("QUON_PPU_TRACE");
        unsetenv("QUON_PPU_TRACE_FRAMES");
        // The result of remove is ignored because some registered paths, such as "once", are never
        // opened.
        for (const std::string& path : created_paths) std::remove(path.c_str());
        created_paths.clear();
    }
};

TEST_F(Trace, FramesSettingIsReadOncePerProcess) {
    struct Row { const char* value; uint64_t start; uint64_t end; };
    // One number sets both ends, and a side missing around the dash becomes 0. Parsing stops at
    // the first character that does not fit: " 7x" gives 7 to 7, and "3-5-9" gives 3 to 5.
    const Row rows[] = {
        {"120", 120, 120}, {"100-200", 100, 200}, {"-50", 0, 50}, {"50-", 50, 0},
        {"abc", 0, 0},     {"", 0, 0},            {" 7x", 7, 7},  {"3-5-9", 3, 5},
    };
    for (const Row& row : rows) {
        set_ppu_trace(nullptr, 0, 0);
        // Must follow set_ppu_trace, which sets this flag to 1 and would keep the environment from
        // being read.
        quon_ppu_trace_config_loaded = 0;
        setenv("QUON_PPU_TRACE_FRAMES", row.value, 1);
        quon_trace_load_settings();
        EXPECT_EQ(quon_ppu_trace_start_frame, row.start) << '"' << row.value << '"';
        EXPECT_EQ(quon_ppu_trace_end_frame, row.end) << '"' << row.value << '"';
    }

    // An empty name is ignored; a later change of the environment is not seen again.
    set_ppu_trace(nullptr, 0, 0);
    quon_ppu_trace_config_loaded = 0;
    setenv("QUON_PPU_TRACE", "", 1);
    setenv("QUON_PPU_TRACE_FRAMES", "8", 1);
    quon_trace_load_settings();
    EXPECT_EQ(quon_ppu_trace_filename, nullptr);
    std::string path = temp_path("once");
    setenv("QUON_PPU_TRACE", path.c_str(), 1);
    setenv("QUON_PPU_TRACE_FRAMES", "1-2", 1);
    // The environment now holds a usable path and the window 1-2. Creating a context must still
    // leave the start at 8 and open no file, since the settings were already loaded.
    ContextHolder ctx(nullptr);
    EXPECT_EQ(quon_ppu_trace_filename, nullptr);
    EXPECT_EQ(quon_ppu_trace_start_frame, 8u);
    EXPECT_EQ(ctx->ppu_trace_file, nullptr);
}

TEST_F(Trace, EveryLineFormat) {
    std::string ppu_path = temp_path("formats_ppu");
    std::string entry_path = temp_path("formats_entry");
    set_ppu_trace(ppu_path.c_str(), 0, 0);
    quon_set_trace_file(entry_path.c_str());
    GBConfig config = test_config(1);
    ::testing::internal::CaptureStderr();
    GBContext* ctx = gb_context_create(&config);
    std::string messages = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(ctx, nullptr);
    EXPECT_NE(messages.find("[QUON] Tracing entry points to " + entry_path + "\n"), std::string::npos);
    EXPECT_NE(messages.find("[QUON] Tracing PPU state to " + ppu_path + " (frames 0-0)\n"), std::string::npos);
    ASSERT_NE(ctx->ppu_trace_file, nullptr);
    EXPECT_EQ(ctx->entry_trace_enabled, 1);

    // Trace lines number the frame in progress, so six completed frames print as frame=7.
    ctx->completed_frames = 6;
    ctx->frame_cycles = 1234;
    ctx->pc = 0x0150;
    // Printed in decimal as ly=18 by the calls that take no line argument. STAT, visible_mode and
    // irq_mode all say mode 3, so those lines do not show which of them the mode came from.
    ctx->io[0x44] = 0x12;
    ctx->io[0x41] = 0x83;
    ctx->io[kIoIndexIF] = 0xE1;
    ctx->io[kIoIndexIE] = 0x1F;
    for (int i = 0; i < 160; ++i) ctx->oam[i] = static_cast<uint8_t>(i);
    ctx->ppu->visible_mode = 3;
    ctx->ppu->irq_mode = 3;
    ctx->ppu->mode3_dots = 177;
    ctx->ppu->hblank_dots = 199;
    ctx->ppu->sprites = 2;

    quon_log_trace(ctx, 0, 0x0150);
    quon_log_trace(ctx, 0x12, 0x4A3F);
    quon_log_ppu_scanline(ctx, 5, 3, 0x91, 0x83, 5, 6, 7, 8, 0xE4, 0xD2, 0x1B, 2, 1);
    GBPPUState* ppu = ctx->ppu;
    // Without PPU state the line is still written, with mode3_dots, hblank_dots and sprites as 0.
    // The pointer is put back before gb_context_destroy, which would otherwise not see it.
    ctx->ppu = nullptr;
    quon_log_ppu_scanline(ctx, 5, 3, 0x91, 0x83, 5, 6, 7, 8, 0xE4, 0xD2, 0x1B, 2, 1);
    ctx->ppu = ppu;
    quon_log_ppu_register_write(ctx, 0xFF41, 0x81, 0xC5, 0x12, 3);
    quon_log_oam_snapshot(ctx, "scanline-0");
    quon_log_stat_irq_check(ctx, "stat-write", 0x12, 3, 0x45, 0x9, 0x8, 0x8, 0, 1);
    quon_log_stat_irq_request(ctx, "lyc-write", 0x12, 3, 0x45, 0x8, 0xE1, 0xE3);
    quon_log_interrupt_service(ctx, "VBLANK", 0x0040, 0xE1, 0x1F, 0x01, 0x0150, 0xDFF0);
    quon_log_interrupt_service(ctx, nullptr, 0x0000, 0xE0, 0x00, 0x00, 0x0150, 0xDFF0);
    quon_log_vram_write(ctx, 0x9800, 0xAB, false, "mode-blocked");
    quon_log_oam_write(ctx, 0xFE00, 0x10, true, "cpu");
    quon_log_dma_start(ctx, 0xC1);
    gb_context_destroy(ctx);

    EXPECT_EQ(read_lines(entry_path), (std::vector<std::string>{"0:0150", "18:4a3f"}));
    std::vector<std::string> lines = read_lines(ppu_path);
    // Two scanlines, one register write and the snapshot header make 4 lines, the 40 OAM entries
    // follow, then 7 single events: 51. The assertion also protects the indexing below.
    ASSERT_EQ(lines.size(), 51u);
    EXPECT_EQ(lines[0],
              "[PPU-LINE] frame=7 cyc=1234 ly=5 mode=3 visible_mode=3 irq_mode=3 mode3_dots=177 hblank_dots=199 "
              "sprites=2 lcdc=91 stat=83 scx=5 scy=6 wx=7 wy=8 bgp=E4 obp0=D2 obp1=1B window_line=2 "
              "window_triggered=1");
    EXPECT_EQ(lines[1],
              "[PPU-LINE] frame=7 cyc=1234 ly=5 mode=3 visible_mode=3 irq_mode=3 mode3_dots=0 hblank_dots=0 "
              "sprites=0 lcdc=91 stat=83 scx=5 scy=6 wx=7 wy=8 bgp=E4 obp0=D2 obp1=1B window_line=2 "
              "window_triggered=1");
    EXPECT_EQ(lines[2], "[PPU-WRITE] frame=7 cyc=1234 ly=18 mode=3 addr=FF41 old=81 new=C5");
    EXPECT_EQ(lines[3], "[OAM-SNAPSHOT] frame=7 cyc=1234 pc=0150 bank=0 ly=18 mode=3 reason=scanline-0");
    for (int idx = 0; idx < 40; ++idx) {
        char expected[96];
        std::snprintf(expected, sizeof(expected), "[OAM] frame=7 idx=%02d y=%02X x=%02X tile=%02X flags=%02X", idx,
                      idx * 4, idx * 4 + 1, idx * 4 + 2, idx * 4 + 3);
        EXPECT_EQ(lines[4 + idx], expected);
    }
    // Here stat=45 is the argument of the call, while if=E1 and ie=1F come from the I/O registers
    // set above.
    EXPECT_EQ(lines[44],
              "[STAT-CHECK] frame=7 cyc=1234 pc=0150 bank=0 ly=18 mode=3 stat=45 if=E1 ie=1F reason=stat-write "
              "state=9 enable=8 active=8 prev=0 line=1");
    EXPECT_EQ(lines[45],
              "[STAT-REQ] frame=7 cyc=1234 pc=0150 bank=0 ly=18 mode=3 stat=45 reason=lyc-write active=8 "
              "if_before=E1 if_after=E3");
    EXPECT_EQ(lines[46],
              "[IRQ-SVC] frame=7 cyc=1234 pc=0150 bank=0 sp=DFF0 vec=0040 name=VBLANK bit=01 if_before=E1 ie=1F");
    EXPECT_EQ(lines[47],
              "[IRQ-SVC] frame=7 cyc=1234 pc=0150 bank=0 sp=DFF0 vec=0000 name=- bit=00 if_before=E0 ie=00");
    EXPECT_EQ(lines[48],
              "[VRAM-WRITE] frame=7 cyc=1234 pc=0150 bank=0 ly=18 mode=3 addr=9800 val=AB accepted=0 "
              "reason=mode-blocked");
    EXPECT_EQ(lines[49],
              "[OAM-WRITE] frame=7 cyc=1234 pc=0150 bank=0 ly=18 mode=3 addr=FE00 val=10 accepted=1 reason=cpu");
    EXPECT_EQ(lines[50], "[DMA-START] frame=7 cyc=1234 pc=0150 bank=0 ly=18 mode=3 src=C100");
}

TEST_F(Trace, FrameWindow) {
    struct Row { uint64_t start; uint64_t end; std::vector<std::string> frames; };
    // Both ends are inclusive. An end of 0 lifts the limit only together with a start of 0: the
    // window 5-0 logs nothing.
    const Row rows[] = {
        {0, 0, {"01", "02", "03", "04", "05", "06", "07"}},
        {3, 3, {"03"}},
        {3, 5, {"03", "04", "05"}},
        {0, 5, {"01", "02", "03", "04", "05"}},
        {5, 0, {}},
    };
    // The rows share one path, so each new context has to start the file afresh, or the lines of
    // earlier rows would show up in later ones.
    std::string path = temp_path("window");
    for (const Row& row : rows) {
        set_ppu_trace(path.c_str(), row.start, row.end);
        ::testing::internal::CaptureStderr();
        GBContext* ctx = gb_context_create(nullptr);
        std::string messages = ::testing::internal::GetCapturedStderr();
        ASSERT_NE(ctx, nullptr);
        std::string announced = "(frames " + std::to_string(row.start) + "-" + std::to_string(row.end) + ")";
        EXPECT_NE(messages.find(announced), std::string::npos) << messages;
        for (uint64_t completed = 0; completed < 7; ++completed) {
            ctx->completed_frames = completed;
            // The source page equals the frame number, so frame 3 logs src=0300 and the two digits
            // after "src=" name the frame.
            quon_log_dma_start(ctx, static_cast<uint8_t>(completed + 1));
        }
        gb_context_destroy(ctx);
        std::vector<std::string> frames;
        for (const std::string& line : read_lines(path)) frames.push_back(line.substr(line.find("src=") + 4, 2));
        EXPECT_EQ(frames, row.frames) << "window " << row.start << "-" << row.end;
    }
}

TEST_F(Trace, OnlyTheFirstLiveContextWritesAFile) {
    std::string ppu_path = temp_path("shared_ppu");
    std::string entry_path = temp_path("shared_entry");
    set_ppu_trace(ppu_path.c_str(), 0, 0);
    quon_set_trace_file(entry_path.c_str());

    GBContext* first = gb_context_create(nullptr);
    quon_log_trace(first, 1, 0x4000);
    quon_log_dma_start(first, 0xC0);
    GBContext* second = gb_context_create(nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->entry_trace_file, nullptr);
    EXPECT_EQ(second->entry_trace_enabled, 0);
    EXPECT_EQ(second->ppu_trace_file, nullptr);
    quon_log_trace(second, 2, 0x5000);
    quon_log_dma_start(second, 0xC2);
    quon_log_trace(first, 1, 0x4001);
    gb_context_destroy(second);
    // Logged after the second context is gone: destroying a context that owns no file must not
    // close the one held by the first.
    quon_log_trace(first, 1, 0x4002);
    gb_context_destroy(first);

    EXPECT_EQ(read_lines(entry_path), (std::vector<std::string>{"1:4000", "1:4001", "1:4002"}));
    ASSERT_EQ(read_lines(ppu_path).size(), 1u);

    // Once the first owner is gone the file is free again.
    GBContext* third = gb_context_create(nullptr);
    EXPECT_NE(third->entry_trace_file, nullptr);
    EXPECT_NE(third->ppu_trace_file, nullptr);
    gb_context_destroy(third);
    // Opening truncates. The third context logged nothing, so the three old entries must have
    // vanished.
    EXPECT_TRUE(read_lines(entry_path).empty());
}

TEST_F(Trace, OneNameForBothTracesIsOpenedOnce) {
    std::string path = temp_path("same_name");
    set_ppu_trace(path.c_str(), 0, 0);
    quon_set_trace_file(path.c_str());
    ContextHolder ctx(nullptr);
    // The entry trace gets the file, and the PPU trace finds the name taken and stays off, so the
    // two never mix their lines.
    EXPECT_NE(ctx->entry_trace_file, nullptr);
    EXPECT_EQ(ctx->ppu_trace_file, nullptr);
}

TEST_F(Trace, UnopenableFileLeavesTracingOffSilently) {
    set_ppu_trace("/nonexistent-dir/ppu.log", 0, 0);
    quon_set_trace_file("/nonexistent-dir/entries.log");
    ::testing::internal::CaptureStderr();
    GBContext* ctx = gb_context_create(nullptr);
    std::string messages = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(messages.find("[QUON] Tracing"), std::string::npos);
    EXPECT_EQ(ctx->entry_trace_file, nullptr);
    EXPECT_EQ(ctx->entry_trace_enabled, 0);
    EXPECT_EQ(ctx->ppu_trace_file, nullptr);
    // Logging on a context without trace files must simply return.
    quon_log_trace(ctx, 0, 0x0100);
    quon_log_dma_start(ctx, 0xC1);
    gb_context_destroy(ctx);
}

}  // namespace
