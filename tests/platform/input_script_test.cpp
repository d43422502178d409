// Input scripts: the grammar's accepted and refused tokens, evaluation over frames, cycles and
// periods with the joypad interrupt for new presses, a recording that replays to the same bytes, and
// a script whose copy cannot be made.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "core/context.h"
#include "platform/input.h"
#include "platform/input_script.h"
#include "platform/platform.h"
#include "platform/present.h"

namespace {

// One allocation of at least this many bytes is refused (0: none), so that a test can make the
// script's copy fail as on a heap that is short of memory.
std::size_t g_refuse_allocation_from = 0;

}  // namespace

// Replaces the global allocator for the whole test program. The refusal works once: the threshold
// is cleared before the throw, so allocations made while the failure is handled or reported go
// through.
void* operator new(std::size_t size) {
    if (g_refuse_allocation_from != 0 && size >= g_refuse_allocation_from) {
        g_refuse_allocation_from = 0;
        throw std::bad_alloc();
    }
    // malloc(0) may return null, but operator new must return a valid pointer for size 0, so one
    // byte is requested instead.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc and has to go back through free. The
// sized form is replaced too, since the compiler may call either one.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Installs a script with its console output captured, handing the error text back on request.
// gtest allows one capture per stream at a time, so a caller must not have its own capture open
// around this call.
bool install(const std::string& script, std::string* err = nullptr) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const bool ok = gb_platform_set_input_script(script.c_str());
    ::testing::internal::GetCapturedStdout();
    const std::string e = ::testing::internal::GetCapturedStderr();
    if (err) *err = e;
    return ok;
}

// Builds a script of n valid one-frame entries: many(3) gives "0:A:1,1:A:1,2:A:1". It serves to
// reach the entry limit and to make a script long enough for the allocation test.
std::string many(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(i) + ":A:1";
    return s;
}

TEST(InputScript, Grammar) {
    // The rows sit on both sides of a limit where there is one: 2048 entries pass and 2049 fail,
    // 15 button letters pass and 16 fail. A period must exceed the press it repeats, so 100 cycles
    // every 100 is refused. A start of 18446744073709551615 fits 64 bits, but adding the duration
    // of 1 would overflow, so it is refused as well.
    struct Case {
        std::string script;
        bool accepted;
        const char* line;  // the refusal's line
    } cases[] = {
        {"0:A:1", true, nullptr},
        {" F 10 : A : 3 ", true, nullptr},
        {"C100:RB:50,P1000-5000/1000:A:100", true, nullptr},
        {"10:UDLRABSTUDLRABS:5", true, nullptr},
        {many(2048), true, nullptr},
        {"", false, "[AUTO] Invalid input script: empty token\n"},
        {",0:A:1", false, "[AUTO] Invalid input script: empty token\n"},
        {"0:A:1,", false, "[AUTO] Invalid input script: empty token\n"},
        {"0:A:1,,1:A:1", false, "[AUTO] Invalid input script: empty token\n"},
        {many(2049), false, "[AUTO] Invalid input script: exceeds 2048 entries\n"},
        {"P1000-5000/100:A:100", false, "[AUTO] Invalid input token 'P1000-5000/100:A:100'\n"},
        {"P5000-1000/2000:A:1", false, "[AUTO] Invalid input token 'P5000-1000/2000:A:1'\n"},
        {"P1000/2000-3000:A:1", false, "[AUTO] Invalid input token 'P1000/2000-3000:A:1'\n"},
        {"10:a:5", false, "[AUTO] Invalid input token '10:a:5'\n"},
        {"10:UDLRABSTUDLRABST:5", false, "[AUTO] Invalid input token '10:UDLRABSTUDLRABST:5'\n"},
        {"10::5", false, "[AUTO] Invalid input token '10::5'\n"},
        {"10:A:0", false, "[AUTO] Invalid input token '10:A:0'\n"},
        {"10:A:-1", false, "[AUTO] Invalid input token '10:A:-1'\n"},
        {"10:A:5x", false, "[AUTO] Invalid input token '10:A:5x'\n"},
        {"10:A", false, "[AUTO] Invalid input token '10:A'\n"},
        {"18446744073709551615:A:1", false, "[AUTO] Invalid input token '18446744073709551615:A:1'\n"},
        {"99999999999999999999:A:1", false, "[AUTO] Invalid input token '99999999999999999999:A:1'\n"},
        {"0:A:1,5:X:1", false, "[AUTO] Invalid input token '5:X:1'\n"},
    };
    // The rows share the installed script on purpose. The first refused row follows an accepted
    // one of 2048 entries, so its count of 0 proves that a refusal clears what was there before.
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(install(c.script, &err), c.accepted) << c.script.substr(0, 40);
        if (!c.accepted) {
            // The whole error output is compared, so a refusal prints exactly one line. For
            // "0:A:1,5:X:1" that line names the bad token, not the valid one before it.
            EXPECT_EQ(err, c.line) << c.script.substr(0, 40);
            EXPECT_EQ(g_script_count, 0) << "a refused script leaves none installed";
        }
    }
    ::testing::internal::CaptureStdout();
    // Called directly because install() throws the standard output away, and this check needs it.
    gb_platform_set_input_script("0:A:1,3:B:2");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[AUTO] Installed 2 input entries\n");
}

TEST(InputScript, AScriptThatCannotBeCopiedIsRefused) {
    ASSERT_TRUE(install("0:A:1"));
    // At 689 characters the script is far longer than the small strings around it, so the
    // threshold picks out an allocation the size of the script.
    const std::string script = many(100);
    ::testing::internal::CaptureStderr();
    // Armed after the capture has begun, so the capture's own buffers can't use up the single
    // refusal.
    g_refuse_allocation_from = script.size();
    const bool installed = gb_platform_set_input_script(script.c_str());
    // Disarmed by hand as well, in case nothing reached the threshold. Otherwise a later large
    // allocation in the test would fail.
    g_refuse_allocation_from = 0;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[AUTO] Invalid input script: allocation failed\n");
    EXPECT_FALSE(installed);
    EXPECT_EQ(g_script_count, 0) << "the script before it is gone, as after any refusal";
    EXPECT_TRUE(install(script)) << "the next copy is made";
    gb_platform_set_input_script(nullptr);
}

// A bare context with just an I/O array behind it, enough for evaluating and recording scripts.
// ctx.io points into the object itself, so a copied Machine would still use the first one's array.
struct Machine {
    GBContext ctx{};
    uint8_t io[129] = {};
    Machine() {
        ctx.io = io;
        // P1 starts with neither key group selected, so presses raise no interrupt until a test
        // changes it.
        io[0x00] = 0xFF;
    }
    // Evaluates the script at a cycle count and frame count; returns (dpad, buttons) of the script.
    std::pair<uint8_t, uint8_t> at(uint64_t cycles, int32_t frames) {
        // Scripts run on two clocks: cycles come from the context and frames from a global. Both
        // are set on each call so that a result depends on the arguments alone.
        ctx.total_cycles = cycles;
        g_frame_count = frames;
        evaluate_input_script(&ctx);
        return {g_script_joypad_dpad, g_script_joypad_buttons};
    }
};

TEST(InputScript, EvaluationOverFramesCyclesAndPeriods) {
    ASSERT_TRUE(install("0:A:1,C100:RB:50,P1000-5000/1000:A:100,F10:U:3,F11:D:1"));
    Machine m;
    // Presses cover a half-open span. C100 for 50 holds at 149 and is over at 150. The periodic
    // entry presses at 5050, since (5050 - 1000) % 1000 is 50 and below 100, but 6000 lies past
    // its end of 5000. Up covers frames 10 to 12 and Down frame 11, which together give 0xFF -
    // 0x04 - 0x08 = 0xF3.
    struct Case {
        uint64_t cycles;
        int32_t frames;
        uint8_t dpad;
        uint8_t buttons;
    } cases[] = {
        {0, 0, 0xFF, 0xFE},       {0, 1, 0xFF, 0xFF},       {99, 1, 0xFF, 0xFF},      {100, 1, 0xFE, 0xFD},
        {149, 1, 0xFE, 0xFD},     {150, 1, 0xFF, 0xFF},     {1099, 1, 0xFF, 0xFE},    {1100, 1, 0xFF, 0xFF},
        {5050, 1, 0xFF, 0xFE},    {6000, 1, 0xFF, 0xFF},    {0, 10, 0xFB, 0xFF},      {0, 11, 0xF3, 0xFF},
        {0, 12, 0xFB, 0xFF},      {0, 13, 0xFF, 0xFF},
    };
    for (const Case& c : cases) {
        const auto [dpad, buttons] = m.at(c.cycles, c.frames);
        EXPECT_EQ(dpad, c.dpad) << c.cycles << " " << c.frames;
        EXPECT_EQ(buttons, c.buttons) << c.cycles << " " << c.frames;
    }
    // The frame counter is a global, so it goes back to 0 for the tests that follow.
    g_frame_count = 0;
}

TEST(InputScript, NewPressesRaiseTheJoypadInterruptInASelectedGroup) {
    // A and Right start at different cycles, so each row can try one of them against either group
    // selection.
    ASSERT_TRUE(install("C10:A:10,C30:R:10"));
    struct Case {
        uint8_t p1;
        uint64_t cycles;
        bool interrupt;
    } cases[] = {
        {0xDF, 10, true},   // buttons selected, A newly pressed
        {0xEF, 10, false},  // only the directions selected
        {0xEF, 30, true},   // directions selected, Right newly pressed
        {0xDF, 30, false},
    };
    for (const Case& c : cases) {
        Machine m;
        // Evaluating at cycle 0 gives a baseline with nothing pressed. The script bytes are
        // global, and a key still held from the previous row would not count as a new press.
        m.at(0, 0);
        m.io[0x00] = c.p1;
        // A halted CPU is woken together with the interrupt, so the flag must drop exactly in the
        // rows that raise one.
        m.ctx.halted = 1;
        m.at(c.cycles, 0);
        EXPECT_EQ((m.io[0x0F] & 0x10) != 0, c.interrupt) << c.cycles << " " << int(c.p1);
        EXPECT_EQ(m.ctx.halted, c.interrupt ? 0 : 1);
        // With the flag cleared and the key still down one cycle later, a flag that came back
        // would mean a held key counts as pressed again.
        m.io[0x0F] = 0;
        m.at(c.cycles + 1, 0);
        EXPECT_EQ(m.io[0x0F] & 0x10, 0) << "a held press is not new";
    }
}

TEST(InputScript, ARecordingReplaysToTheSameJoypadBytes) {
    // The process id keeps parallel runs of the test program from writing to the same file.
    const std::string file =
        (std::filesystem::temp_directory_path() / ("ossivane_record_" + std::to_string(getpid()) + ".txt")).string();
    ::testing::internal::CaptureStderr();
    gb_platform_set_input_record_file(file.c_str());
    ::testing::internal::GetCapturedStderr();
    // Live input as the manual bytes at successive polls, one chunk apart.
    struct Poll {
        uint8_t dpad;
        uint8_t buttons;
    } live[] = {{0xFF, 0xFF}, {0xFF, 0xFE}, {0xFF, 0xFE}, {0xFF, 0xFC}, {0xFF, 0xFF}, {0xFB, 0xFF}, {0xFF, 0xFF}};
    Machine m;
    uint64_t cycles = 0;
    // Each poll is 70224 cycles after the one before, the length of one Game Boy frame. The
    // recorder is fed the manual bytes, which hold live input apart from scripted input.
    for (const Poll& p : live) {
        g_manual_joypad_dpad = p.dpad;
        g_manual_joypad_buttons = p.buttons;
        m.ctx.total_cycles = cycles;
        record_input_poll(&m.ctx);
        cycles += 70224;
    }
    g_manual_joypad_dpad = g_manual_joypad_buttons = 0xFF;
    // The file is closed before it is read, so that buffered entries have reached it.
    close_input_record_file();
    std::string recorded;
    std::getline(std::ifstream(file), recorded);
    std::filesystem::remove(file);
    // A change of the held set starts a new entry. A alone lasts two polls, 70224 to 210672, hence
    // 140448. When B joins, the entry ends and AB begins at the same cycle. Up starts at poll 5, 5
    // * 70224 = 351120.
    EXPECT_EQ(recorded, "c70224:A:140448,c210672:AB:70224,c351120:U:70224");

    ASSERT_TRUE(install(recorded));
    cycles = 0;
    // The replay is sampled at the recorded cycle counts. At 210672 the A entry has just ended and
    // AB has begun, so neither a gap nor an extra release shows.
    for (const Poll& p : live) {
        const auto [dpad, buttons] = m.at(cycles, 0);
        EXPECT_EQ(dpad, p.dpad) << cycles;
        EXPECT_EQ(buttons, p.buttons) << cycles;
        cycles += 70224;
    }
    gb_platform_set_input_script(nullptr);
}

}  // namespace
