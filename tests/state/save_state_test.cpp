// Save-state files of the built-in cartridge: the file's layout, a byte-identical round trip, a run
// that continues across a load exactly as it would have without one, a table of damaged and
// foreign files that are refused with their line while the machine stays byte for byte as it was,
// and the program's say on the save id a load brings.
#include <functional>

#include <sys/stat.h>

#include "apu/apu.h"
#include "ppu/ppu.h"
#include "tests/core/machine_state.h"
#include "tests/state/state_files.h"
#include "tests/support/fixtures.h"

namespace {

// The built-in cartridge's file: 32 KiB of cartridge RAM, PPU and APU records.
constexpr size_t kFileSize = 245360;
constexpr size_t kCore = 56;
constexpr size_t kEram = kCore + 1256;
constexpr size_t kWram = kEram + 0x8000;
constexpr size_t kVram = kWram + 0x8000;
constexpr size_t kOam = kVram + 0x4000;
constexpr size_t kHram = kOam + 160;
constexpr size_t kIo = kHram + 127;
constexpr size_t kPpu = kIo + 129;
constexpr size_t kApu = kPpu + 161520;
static_assert(kApu + 192 == kFileSize);

TEST_F(StateFile, RoundTripIsByteIdenticalAtTheFixedOffsets) {
    RomRun* a = open();
    rom_run_settle(a, 120);
    const std::string file = path("a.state");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gb_context_save_state_file(a->ctx, file.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[QUON] Saved state to " + file + "\n");
    const Bytes saved = read_file(file);
    ASSERT_EQ(saved.size(), kFileSize);

    // The header, and core fields at the offsets of the format (not the writer's own table).
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "GBSV");
    const uint32_t header[] = {9, 0, 0, 0x400000, 0x8000, 0x8000, 0x4000, 160, 127, 129, 161520, 192, 0};
    for (size_t i : {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) EXPECT_EQ(get<uint32_t>(saved, 4 + 4 * i), header[i]) << i;
    const GBContext* ctx = a->ctx;
    EXPECT_EQ(get<uint8_t>(saved, kCore + 0x001), ctx->a);
    EXPECT_EQ(get<uint16_t>(saved, kCore + 0x008), ctx->sp);
    EXPECT_EQ(get<uint16_t>(saved, kCore + 0x00A), ctx->pc);
    EXPECT_EQ(get<uint32_t>(saved, kCore + 0x020), 1u) << "configuration model";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&saved[kCore + 0x120])), ctx->save_id);
    EXPECT_EQ(get<uint16_t>(saved, kCore + 0x160), ctx->rom_bank);
    EXPECT_EQ(get<uint8_t>(saved, kCore + 0x163), ctx->wram_bank);
    EXPECT_EQ(get<uint16_t>(saved, kCore + 0x180), ctx->div_counter);
    EXPECT_EQ(get<uint32_t>(saved, kCore + 0x1C8), ctx->cycles);
    EXPECT_EQ(get<uint64_t>(saved, kCore + 0x1D0), ctx->total_cycles);
    EXPECT_EQ(get<uint64_t>(saved, kCore + 0x230), ctx->interpreter_entries);
    EXPECT_EQ(get<uint64_t>(saved, kCore + 0x4E0), ctx->completed_frames);
    EXPECT_GT(ctx->completed_frames, 100u);
    EXPECT_EQ(0, std::memcmp(&saved[kOam], ctx->oam, kOamSize));
    EXPECT_EQ(0, std::memcmp(&saved[kPpu], ctx->ppu, sizeof(GBPPUState)));
    EXPECT_EQ(0, std::memcmp(&saved[kApu], ctx->apu, sizeof(GBAPUState)));

    RomRun* b = open();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gb_context_load_state_file(b->ctx, file.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[QUON] Loaded state from " + file + "\n");
    EXPECT_EQ(save(b, "b.state"), saved);
}

// The padding inside the records copied whole is 0 in the file, whatever the runtime left there, so
// two machines in the same state always write the same file.
TEST_F(StateFile, PaddingOfCopiedRecordsIsZeroInTheFile) {
    RomRun* a = open();
    rom_run_settle(a, 10);
    auto* dma = reinterpret_cast<uint8_t*>(&a->ctx->dma);
    dma[offsetof(GBDmaState, progress) + 1] = 0x5D;
    dma[sizeof(GBDmaState) - 1] = 0x6D;
    reinterpret_cast<uint8_t*>(&a->ctx->rtc)[offsetof(GBRealTimeClock, latch_state) + 1] = 0x11;
    reinterpret_cast<uint8_t*>(&a->ctx->interpreter_hotspots[3])[1] = 0x22;
    const Bytes saved = save(a, "padded.state");
    for (size_t at : {0x189, 0x18D, 0x1B3, 0x260 + 3 * 40 + 1}) EXPECT_EQ(saved[kCore + at], 0) << std::hex << at;
}

TEST_F(StateFile, RunContinuesAcrossALoadAsIfUninterrupted) { expect_continuity(100, 50); }

struct Refusal {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::string line;  // %s stands for the path
};

Bytes cut(const Bytes& b, size_t size) { return Bytes(b.begin(), b.begin() + size); }

constexpr const char* kMagic = "[QUON] Savestate has invalid magic: %s\n";
constexpr const char* kRom = "[QUON] Savestate ROM mismatch for %s\n";
constexpr const char* kLayout = "[QUON] Savestate memory layout mismatch for %s\n";
constexpr const char* kHeaderShort = "[QUON] Failed to read savestate header: %s\n";
constexpr const char* kData = "[QUON] Failed to load savestate data: %s\n";

std::string damaged(const char* field) { return std::string("[QUON] Savestate damaged for %s (") + field + " out of range)\n"; }

std::vector<Refusal> refusals() {
    std::vector<Refusal> rows = {
        {"wrong magic", [](Bytes& b) { b[0] = 'X'; }, kMagic},
        {"version 8", [](Bytes& b) { put<uint32_t>(b, 4, 8); },
         "[QUON] Savestate version mismatch for %s (got 8, expected 9)\n"},
        {"another ROM image", [](Bytes& b) { b[8] ^= 1; }, kRom},
        {"another ROM size", [](Bytes& b) { put<uint32_t>(b, 0x10, 0x200000); }, kRom},
        {"another cartridge RAM size", [](Bytes& b) { put<uint32_t>(b, 0x14, 0x2000); }, kLayout},
        {"another WRAM size", [](Bytes& b) { put<uint32_t>(b, 0x18, 0x4000); }, kLayout},
        {"another I/O size", [](Bytes& b) { put<uint32_t>(b, 0x28, 128); }, kLayout},
        {"no PPU record", [](Bytes& b) { put<uint32_t>(b, 0x2C, 0); }, "[QUON] Savestate PPU layout mismatch for %s\n"},
        {"no APU record", [](Bytes& b) { put<uint32_t>(b, 0x30, 0); }, "[QUON] Savestate APU layout mismatch for %s\n"},
        {"empty file", [](Bytes& b) { b.clear(); }, kHeaderShort},
        {"cut in the header", [](Bytes& b) { b = cut(b, 30); }, kHeaderShort},
        {"wrong magic and cut in the header", [](Bytes& b) { b[0] = 'X', b = cut(b, 55); }, kHeaderShort},
    };
    const std::pair<const char*, size_t> cuts[] = {
        {"core block", kCore + 100}, {"cartridge RAM", kEram + 100}, {"WRAM", kWram + 100}, {"VRAM", kVram + 100},
        {"OAM", kOam + 10},          {"HRAM", kHram + 10},           {"I/O", kIo + 10},      {"PPU record", kPpu + 1000},
        {"APU record", kApu + 191},
    };
    for (const auto& [section, size] : cuts) {
        rows.push_back({section, [size = size](Bytes& b) { b = cut(b, size); }, kData});
    }
    struct Index {
        const char* field;
        size_t at;
        uint32_t value;
        size_t width;
    };
    const Index indices[] = {
        {"wram_bank", kCore + 0x163, 0, 1},
        {"wram_bank", kCore + 0x163, 8, 1},
        {"vram_bank", kCore + 0x164, 2, 1},
        {"ram_bank", kCore + 0x162, 16, 1},
        {"rom_bank", kCore + 0x160, 256, 2},  // the image has 256 banks
        {"dma.progress", kCore + 0x188, 161, 1},
        {"dma.cycles_remaining", kCore + 0x18A, 641, 2},
        {"dma.start_delay", kCore + 0x18C, 9, 1},
        {"hdma.blocks_remaining", kCore + 0x192, 129, 1},
        {"ppu.ly", kPpu + offsetof(GBPPUState, ly), 154, 1},
        {"ppu.line", kPpu + offsetof(GBPPUState, line), 154, 1},
        {"ppu.mode", kPpu + offsetof(GBPPUState, mode), 4, 4},
        {"ppu.visible_mode", kPpu + offsetof(GBPPUState, visible_mode), 4, 1},
        {"ppu.irq_mode", kPpu + offsetof(GBPPUState, irq_mode), 4, 1},
        {"ppu.startup", kPpu + offsetof(GBPPUState, startup), 4, 1},
        {"ppu.pixel_x", kPpu + offsetof(GBPPUState, pixel_x), 161, 2},
        {"ppu.sprites", kPpu + offsetof(GBPPUState, sprites), 11, 1},
    };
    for (const Index& index : indices) {
        rows.push_back({index.field,
                        [index](Bytes& b) {
                            if (index.width == 1) put<uint8_t>(b, index.at, static_cast<uint8_t>(index.value));
                            if (index.width == 2) put<uint16_t>(b, index.at, static_cast<uint16_t>(index.value));
                            if (index.width == 4) put<uint32_t>(b, index.at, index.value);
                        },
                        damaged(index.field)});
    }
    // Flags hold 0 or 1, and the DMA and HDMA records hold only combinations the machine reaches.
    struct ByteRow {
        const char* field;
        std::vector<std::pair<size_t, uint8_t>> bytes;  // core block offset, value
    };
    const ByteRow combinations[] = {
        {"f_c", {{0x00F, 2}}},
        {"ime", {{0x010, 2}}},
        {"halted", {{0x012, 0xFF}}},
        {"cgb_double_speed", {{0x017, 2}}},
        {"ram_enabled", {{0x166, 0x0A}}},
        {"mbc_mode", {{0x167, 2}}},
        {"serial_active", {{0x19C, 2}}},
        {"lcd_off", {{0x1E9, 3}}},
        {"interpreter_hotspots.used", {{0x260 + 5 * 40, 2}}},
        {"dma.active", {{0x184, 2}}},
        {"dma.pending", {{0x185, 0x20}}},
        {"dma.start_delay", {{0x185, 1}, {0x18C, 0}}},  // pending with no delay left
        {"dma.start_delay", {{0x185, 0}, {0x18C, 3}}},  // a delay with nothing pending
        // Running with 600 cycles left, so 10 bytes written, but none are.
        {"dma.progress", {{0x184, 1}, {0x188, 0}, {0x18A, 0x58}, {0x18B, 0x02}}},
        {"dma.cycles_remaining", {{0x184, 1}, {0x188, 160}, {0x18A, 0}, {0x18B, 0}}},  // running, no cycles left
        {"dma.cycles_remaining", {{0x184, 0}, {0x185, 0}, {0x18C, 0}, {0x18A, 100}, {0x18B, 0}}},  // idle, cycles left
        {"dma.progress", {{0x184, 0}, {0x185, 0}, {0x18C, 0}, {0x18A, 0}, {0x18B, 0}, {0x188, 40}}},  // idle, part way
        {"hdma.active", {{0x193, 2}}},
        {"hdma.hblank_mode", {{0x194, 2}}},
        {"hdma.active", {{0x192, 3}, {0x193, 1}, {0x194, 1}}},            // a block copying while armed
        {"hdma.blocks_remaining", {{0x192, 0}, {0x193, 0}, {0x194, 1}}},  // armed with no blocks
        {"hdma.source", {{0x18E, 0x01}}},                                 // not on a block boundary
        {"hdma.dest", {{0x190, 0x08}, {0x191, 0x80}}},
        {"hdma.dest", {{0x190, 0x10}, {0x191, 0xA0}}},  // past the end of VRAM
        {"hdma.dest", {{0x190, 0x00}, {0x191, 0xA0}, {0x192, 3}, {0x193, 0}, {0x194, 0}}},  // blocks, no VRAM left
    };
    for (const ByteRow& row : combinations) {
        rows.push_back({row.field,
                        [bytes = row.bytes](Bytes& b) {
                            for (const auto& [at, value] : bytes) b[kCore + at] = value;
                        },
                        damaged(row.field)});
    }
    rows.push_back({"save_id without its terminator",
                    [](Bytes& b) { std::memset(&b[kCore + 0x120], 'A', 64); }, damaged("save_id")});
    rows.push_back({"ppu.sprite_oam_index",
                    [](Bytes& b) {
                        put<uint8_t>(b, kPpu + offsetof(GBPPUState, sprites), 3);
                        put<uint8_t>(b, kPpu + offsetof(GBPPUState, sprite_oam_index) + 2, 40);
                    },
                    damaged("ppu.sprite_oam_index")});
    rows.push_back({"PPU a frame behind with the LCD on",
                    [](Bytes& b) { put<uint32_t>(b, kCore + 0x1DC, get<uint32_t>(b, kCore + 0x1C8) - 70225); },
                    damaged("last_sync_cycles")});
    rows.push_back({"APU duty position",
                    [](Bytes& b) { put<uint32_t>(b, kApu + offsetof(GBAPUState, ch1_duty_position), 8); },
                    "[QUON] Failed to restore APU state from savestate: %s\n"});
    return rows;
}

// Each row's damage applied to `good` gives a file that `ctx` refuses with the row's line alone,
// leaving the machine byte for byte as it was.
void expect_refusals(GBContext* ctx, const Bytes& good, const std::vector<Refusal>& rows, const std::string& file) {
    for (const Refusal& row : rows) {
        Bytes bytes = good;
        row.damage(bytes);
        write_file(file, bytes);
        const std::vector<uint8_t> before = machine_state(ctx);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(gb_context_load_state_file(ctx, file.c_str())) << row.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << row.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), with_path(row.line, file)) << row.name;
        EXPECT_EQ(first_difference(before, machine_state(ctx)), "") << row.name;
    }
}

TEST_F(StateFile, RefusedFilesLeaveTheMachineByteForByteAsItWas) {
    RomRun* run = open();
    rom_run_settle(run, 60);
    const Bytes good = save(run, "good.state");
    ASSERT_EQ(good.size(), kFileSize);
    ASSERT_TRUE(good[kPpu] & 0x80) << "the LCD is on";
    rom_run_settle(run, 10);  // the machine now differs from the file, so any change would show

    const std::string file = path("refused.state");
    expect_refusals(run->ctx, good, refusals(), file);

    // The same file undamaged is taken, with extra bytes after its last section.
    Bytes longer = good;
    longer.resize(good.size() + 100, 0xAB);
    write_file(file, longer);
    EXPECT_TRUE(gb_context_load_state_file(run->ctx, file.c_str()));
    EXPECT_EQ(save(run, "reloaded.state"), good);
}

// A clock cartridge runs its clock on every tick: a clock fraction of a second or more would have
// the next tick step through that many seconds one by one.
TEST_F(StateFile, ClockCartridgeRefusesAClockFractionOfASecondOrMore) {
    constexpr uint8_t kMbc3TimerRamBattery = 0x10;
    constexpr size_t kClockAt = kCore + 0x1A8;
    constexpr size_t kLastTimeAt = kClockAt + offsetof(GBRealTimeClock, last_time);
    const GBConfig config = test_config(1);
    ContextHolder clock(&config);
    const std::vector<uint8_t> rom = test_rom(0x8000, kMbc3TimerRamBattery, 0x00, 0x02, "CLOCK", 0x80);
    ASSERT_TRUE(gb_context_load_rom(clock, rom.data(), rom.size()));
    gb_context_reset(clock, true);
    clock->rtc.s = 5;
    const std::string file = path("clock.state");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gb_context_save_state_file(clock, file.c_str()));
    testing::internal::GetCapturedStdout();
    const Bytes good = read_file(file);
    clock->rtc.s = 9;  // differs from the file, so a load would show

    std::vector<Refusal> rows;
    for (const uint64_t last_time : {uint64_t{0x7FFFFFFFFFFFFFFF}, uint64_t{0x400000}, ~uint64_t{0}}) {
        rows.push_back({"rtc.last_time", [last_time](Bytes& b) { put<uint64_t>(b, kLastTimeAt, last_time); },
                        damaged("rtc.last_time")});
    }
    // Running exactly while the day-high byte's halt bit is clear.
    const std::pair<uint8_t, uint8_t> day_high_and_active[] = {{0x40, 1}, {0x00, 0}, {0x00, 2}};
    for (const auto& [day_high, active] : day_high_and_active) {
        rows.push_back({"rtc.active",
                        [day_high = day_high, active = active](Bytes& b) {
                            b[kClockAt + offsetof(GBRealTimeClock, dh)] = day_high;
                            b[kClockAt + offsetof(GBRealTimeClock, active)] = active;
                        },
                        damaged("rtc.active")});
    }
    expect_refusals(clock, good, rows, file);

    // One cycle short of a second is a state the clock reaches: it loads, and the next cycle ends the second.
    Bytes almost = good;
    put<uint64_t>(almost, kLastTimeAt, 0x3FFFFF);
    write_file(file, almost);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gb_context_load_state_file(clock, file.c_str()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(clock->rtc.s, 5);
    gb_rtc_tick(clock, 1);
    EXPECT_EQ(clock->rtc.s, 6);
    EXPECT_EQ(clock->rtc.last_time, 0u);
}

TEST_F(StateFile, RefusedLoadLetsTheExitWriteTheBatteryUnchanged) {
    RomRun* other = open();
    rom_run_settle(other, 30);
    Bytes foreign = save(other, "foreign.state");
    rom_run_close(other);
    std::memset(&foreign[kEram], 0xA5, 0x8000);                 // battery RAM a load would bring
    put<uint8_t>(foreign, kPpu + offsetof(GBPPUState, ly), 200);  // and a damage that refuses it
    const std::string file = path("foreign_damaged.state");
    write_file(file, foreign);

    std::vector<uint8_t> battery(0x8000);
    for (size_t i = 0; i < battery.size(); ++i) battery[i] = static_cast<uint8_t>(i * 7);
    RomRun* run = open(&battery);
    rom_run_settle(run, 30);
    const std::vector<uint8_t> before(run->ctx->eram, run->ctx->eram + run->ctx->eram_size);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gb_context_load_state_file(run->ctx, file.c_str()));
    testing::internal::GetCapturedStderr();
    rom_run_close(run);
    EXPECT_EQ(battery, before);
}

// The program's say on the save id a load brings: asked with the id the machine would run under
// (the ROM title for a file without one), it can keep the id the machine had, while the rest of the
// state is restored all the same.
std::string g_asked_id;
bool refuses_elsewhere_and_the_title(const GBContext*, const char* id) {
    g_asked_id = id;
    return std::strcmp(id, "ELSEWHERE") != 0 && std::strcmp(id, "OSSIVANE") != 0;
}

TEST_F(StateFile, TheProgramMayKeepTheSaveIdTheMachineHadBeforeALoad) {
    struct Case {
        const char* file_id;
        bool (*allowed)(const GBContext*, const char*);
        const char* asked;  // the id the program is asked about
        const char* id;     // the machine's id after the load
    } cases[] = {
        {"ELSEWHERE", nullptr, "", "ELSEWHERE"},
        {"ELSEWHERE", refuses_elsewhere_and_the_title, "ELSEWHERE", "Before"},
        {"THIRD", refuses_elsewhere_and_the_title, "THIRD", "THIRD"},
        {"", refuses_elsewhere_and_the_title, "OSSIVANE", "Before"},
    };
    RomRun* a = open();
    rom_run_settle(a, 20);
    Bytes saved = save(a, "a.state");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file_id);
        std::memset(&saved[kCore + 0x120], 0, 64);
        std::memcpy(&saved[kCore + 0x120], c.file_id, std::strlen(c.file_id));
        const std::string file = path(std::string("id_") + c.file_id + ".state");
        write_file(file, saved);
        RomRun* b = open();
        gb_context_set_save_id(b->ctx, "Before");
        g_asked_id.clear();
        quon_state_save_id_allowed = c.allowed;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const bool loaded = gb_context_load_state_file(b->ctx, file.c_str());
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        quon_state_save_id_allowed = nullptr;
        ASSERT_TRUE(loaded);
        EXPECT_EQ(g_asked_id, c.asked);
        EXPECT_STREQ(b->ctx->save_id, c.id);
        const bool kept = std::strcmp(c.id, "Before") == 0;
        EXPECT_EQ(err, kept ? "[QUON] Savestate save id '" + std::string(c.asked) +
                                  "' names another game's files; keeping 'Before' for " + file + "\n"
                            : "");
        EXPECT_EQ(b->ctx->pc, a->ctx->pc);
        EXPECT_EQ(b->ctx->total_cycles, a->ctx->total_cycles);
        rom_run_close(b);
    }
}

TEST_F(StateFile, WithoutAnApuRecordTheFileIsShorterAndTheRecordsMustAgree) {
    RomRun* silent = open(nullptr, false);
    RomRun* sound = open();
    rom_run_settle(silent, 30);
    rom_run_settle(sound, 30);
    const std::string silent_file = path("silent.state");
    const std::string sound_file = path("sound.state");
    ASSERT_TRUE(gb_context_save_state_file(silent->ctx, silent_file.c_str()));
    ASSERT_TRUE(gb_context_save_state_file(sound->ctx, sound_file.c_str()));
    const Bytes silent_bytes = read_file(silent_file);
    EXPECT_EQ(silent_bytes.size(), kFileSize - 192);
    EXPECT_EQ(get<uint32_t>(silent_bytes, 0x30), 0u);

    for (const auto& [ctx, file] : {std::pair{silent->ctx, sound_file}, std::pair{sound->ctx, silent_file}}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(gb_context_load_state_file(ctx, file.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  with_path("[QUON] Savestate APU layout mismatch for %s\n", file));
    }
    RomRun* again = open(nullptr, false);
    ASSERT_TRUE(gb_context_load_state_file(again->ctx, silent_file.c_str()));
    EXPECT_EQ(save(again, "again.state"), silent_bytes);
}

TEST_F(StateFile, FailedSaveSaysWhyAndKeepsThePreviousFile) {
    RomRun* run = open();
    rom_run_settle(run, 5);
    const std::string file = path("kept.state");
    const Bytes previous = {'o', 'l', 'd'};
    write_file(file, previous);

    // A folder holding the stage's name is gone around, not written into, and stays.
    const std::string stage = file + ".tmp-v1";
    ASSERT_EQ(mkdir(stage.c_str(), 0700), 0);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(gb_context_save_state_file(run->ctx, file.c_str()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file(file).size(), kFileSize);
    EXPECT_EQ(rmdir(stage.c_str()), 0);
    write_file(file, previous);

    // The stage is written but cannot replace the target (a folder): the stage goes, the folder stays.
    const std::string folder = path("folder.state");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gb_context_save_state_file(run->ctx, folder.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[QUON] Failed to write savestate: " + folder + ": Is a directory\n");
    struct stat info{};
    EXPECT_TRUE(stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
    EXPECT_NE(access((folder + ".tmp-v1").c_str(), F_OK), 0);
    rmdir(folder.c_str());

    // A folder that does not exist.
    const std::string missing = prefix_ + "_no_such_folder/x.state";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gb_context_save_state_file(run->ctx, missing.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[QUON] Failed to open savestate for writing: " + missing + ": No such file or directory\n");

    // Then a good save replaces the previous file.
    EXPECT_EQ(save(run, "kept.state").size(), kFileSize);
}

TEST_F(StateFile, MissingArgumentsFailSilentlyAndAMissingFileIsReported) {
    RomRun* run = open();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(gb_context_save_state_file(nullptr, path("x.state").c_str()));
    EXPECT_FALSE(gb_context_save_state_file(run->ctx, nullptr));
    EXPECT_FALSE(gb_context_save_state_file(run->ctx, ""));
    EXPECT_FALSE(gb_context_load_state_file(nullptr, path("x.state").c_str()));
    EXPECT_FALSE(gb_context_load_state_file(run->ctx, nullptr));
    EXPECT_FALSE(gb_context_load_state_file(run->ctx, ""));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(access(made_[0].c_str(), F_OK), 0);

    const std::string missing = path("missing.state");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gb_context_load_state_file(run->ctx, missing.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[QUON] Failed to open savestate for reading: " + missing + "\n");
}

}  // namespace
