/*
 * Keeps the expected outcome of a set of test ROMs in a table built on first use, keyed by case
 * name and model, and finds one row for a caller. String helpers build the long texts that repeat
 * a line for each wave RAM pass, and shared reason strings tie together the rows that fail under
 * one rule. The hash function turns a final screen into the one number a row can hold for it.
 */
#include "tests/conformance/reported_results.h"

#include <cstring>
#include <vector>

namespace {

// The sound tests print wave RAM as read back, one line per pass, 69 passes.
constexpr int kWavePasses = 69;
const char kWaveRamRow[] = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF";

// Joins the copies with one space between them and none at either end: piece AA with count 3 gives
// AA AA AA. A count of 0 gives an empty string.
std::string repeated(const char* piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += (i ? " " : "") + std::string(piece);
    return out;
}

// Single spaces match the collapsed white space of the text field, so title, 69 rows and end come
// out as one line. The end carries the verdict, with whatever the ROM prints before it.
std::string with_wave_rows(const char* title, const char* row, const char* end) {
    return std::string(title) + " " + repeated(row, kWavePasses) + " " + end;
}

// The rules of this machine's simpler sound unit that the failing tests run into, instead of the
// hardware's behaviour they check.
const char kPowerOffClearsWave[] = "powering the APU off clears wave RAM with the registers";
const char kNoLengthClockOnEnable[] = "no extra length clock when the length enable is switched on";
const char kShiftZeroNoOverflowCheck[] = "with a sweep shift of 0 the sweep clock makes no overflow check";
// Same rule as above, worded for runs that get no verdict. Their result shows NR10=90, whose low
// three bits, the shift, are 0, and NR52=F1, whose bit 0 says channel 1 is still on, so the test's
// wait lasts until the frame budget ends.
const char kShiftZeroWaitNeverEnds[] =
    "with a sweep shift of 0 the sweep clock makes no overflow check, so channel 1 never stops where the test "
    "waits for it";
const char kNoNegateSpecialCase[] =
    "no special case for clearing the sweep direction after a subtracting calculation";
const char kWaveTimerFromZero[] =
    "the wave channel's timer starts at 0 on a trigger, and a wave RAM read while it plays returns the byte "
    "being played at any time";
const char kWaveWriteDropped[] = "a wave RAM write while channel 3 plays is dropped";
// Given on the monochrome row only. Both models print 40 00 40 40 in this test, and the colour row
// passes with it, since clearing on power-off is what the test accepts there.
const char kDmgLengthPower[] =
    "powering the APU off clears the length counters, and no length can be written while it is off, on the "
    "monochrome model as on the colour model";
const char kDmgNr41Power[] =
    "powering the APU off clears NR41 with the other registers, on the monochrome model as on the colour model";
const char kDmgWaveTrigger[] = "a channel 3 trigger while it plays leaves wave RAM as it is";

constexpr RomModel kDmg = RomModel::kDmg;
constexpr RomModel kCgb = RomModel::kCgb;

const std::vector<ReportedResult>& reported_results() {
    // Built once, at the first call, because the texts are strings made at run time, and not
    // changed afterwards, so a pointer to a row stays good until static objects are destroyed at
    // exit. Lookup takes the first match: a second row with the same name and model would never be
    // found. The hash is 0 in rows whose result is not a screen.
    static const std::vector<ReportedResult> rows = {
        {"blargg_interrupt_time_interrupt_time", kCgb, "screen",
         "interrupt time 00 00 00 00 08 0D 01 00 00 01 08 0D Passed", nullptr, 0xDE61EA5E427C9285ull},

        {"blargg_dmg_sound_dmg_sound", kDmg, "no verdict in 4800 frames (A000 80, NR10=90 NR52=F1)",
         "dmg_sound 01:04 02:ok 03:03 04:03 05:04 06:ok 07", kShiftZeroWaitNeverEnds, 0},
        {"blargg_dmg_sound_rom_singles_01_registers", kDmg, "A000=04",
         "01-registers Powering APU shouldn't affect wave Failed #4", kPowerOffClearsWave, 0},
        {"blargg_dmg_sound_rom_singles_02_len_ctr", kDmg, "A000=00", "02-len ctr 0 1 2 3 Passed", nullptr, 0},
        {"blargg_dmg_sound_rom_singles_03_trigger", kDmg, "A000=03",
         "03-trigger 0 Enabling in first half of length period should clock length Failed #3", kNoLengthClockOnEnable,
         0},
        {"blargg_dmg_sound_rom_singles_04_sweep", kDmg, "A000=03",
         "04-sweep If shift=0, doesn't calculate on trigger Failed #3", kShiftZeroNoOverflowCheck, 0},
        {"blargg_dmg_sound_rom_singles_05_sweep_details", kDmg, "A000=04",
         "05-sweep details Exiting negate mode after calculation disables channel Failed #4", kNoNegateSpecialCase, 0},
        {"blargg_dmg_sound_rom_singles_06_overflow_on_trigger", kDmg, "A000=00",
         "06-overflow on trigger 0555 0666 071C 0787 07C1 07E0 07F0 0556 0667 071D 0788 07C2 07E1 07F1 Passed", nullptr,
         0},
        {"blargg_dmg_sound_rom_singles_07_len_sweep_period_sync", kDmg,
         "no verdict in 1200 frames (A000 80, NR10=90 NR52=F1)", "07-len sweep period sync", kShiftZeroWaitNeverEnds,
         0},
        {"blargg_dmg_sound_rom_singles_08_len_ctr_during_power", kDmg, "A000=01",
         "08-len ctr during power 40 00 40 40 3CF589B4 Failed", kDmgLengthPower, 0},
        {"blargg_dmg_sound_rom_singles_09_wave_read_while_on", kDmg, "A000=01",
         with_wave_rows("09-wave read while on", "AA", "BBF27DBB Failed"), kWaveTimerFromZero, 0},
        {"blargg_dmg_sound_rom_singles_10_wave_trigger_while_on", kDmg, "A000=01",
         with_wave_rows("10-wave trigger while on", kWaveRamRow, "8130733A Failed"), kDmgWaveTrigger, 0},
        {"blargg_dmg_sound_rom_singles_11_regs_after_power", kDmg, "A000=04",
         "11-regs after power Powering off shouldn't affect NR41 Failed #4", kDmgNr41Power, 0},
        {"blargg_dmg_sound_rom_singles_12_wave_write_while_on", kDmg, "A000=01",
         with_wave_rows("12-wave write while on", kWaveRamRow, "8130733A Failed"), kWaveWriteDropped, 0},

        {"blargg_cgb_sound_cgb_sound", kCgb, "no verdict in 4800 frames (A000 80, NR10=90 NR52=F1)",
         "cgb_sound 01:04 02:ok 03:03 04:03 05:04 06:ok 07", kShiftZeroWaitNeverEnds, 0},
        {"blargg_cgb_sound_rom_singles_01_registers", kCgb, "A000=04",
         "01-registers Powering APU shouldn't affect wave Failed #4", kPowerOffClearsWave, 0},
        {"blargg_cgb_sound_rom_singles_02_len_ctr", kCgb, "A000=00", "02-len ctr 0 1 2 3 Passed", nullptr, 0},
        {"blargg_cgb_sound_rom_singles_03_trigger", kCgb, "A000=03",
         "03-trigger 0 Enabling in first half of length period should clock length Failed #3", kNoLengthClockOnEnable,
         0},
        {"blargg_cgb_sound_rom_singles_04_sweep", kCgb, "A000=03",
         "04-sweep If shift=0, doesn't calculate on trigger Failed #3", kShiftZeroNoOverflowCheck, 0},
        {"blargg_cgb_sound_rom_singles_05_sweep_details", kCgb, "A000=04",
         "05-sweep details Exiting negate mode after calculation disables channel Failed #4", kNoNegateSpecialCase, 0},
        {"blargg_cgb_sound_rom_singles_06_overflow_on_trigger", kCgb, "A000=00",
         "06-overflow on trigger 0555 0666 071C 0787 07C1 07E0 07F0 0556 0667 071D 0788 07C2 07E1 07F1 Passed", nullptr,
         0},
        {"blargg_cgb_sound_rom_singles_07_len_sweep_period_sync", kCgb,
         "no verdict in 1200 frames (A000 80, NR10=90 NR52=F1)", "07-len sweep period sync", kShiftZeroWaitNeverEnds,
         0},
        {"blargg_cgb_sound_rom_singles_08_len_ctr_during_power", kCgb, "A000=00",
         "08-len ctr during power 40 00 40 40 Passed", nullptr, 0},
        {"blargg_cgb_sound_rom_singles_09_wave_read_while_on", kCgb, "A000=01",
         with_wave_rows("09-wave read while on", "AA", "BBF27DBB Failed"), kWaveTimerFromZero, 0},
        {"blargg_cgb_sound_rom_singles_10_wave_trigger_while_on", kCgb, "A000=00",
         with_wave_rows("10-wave trigger while on", kWaveRamRow, "Passed"), nullptr, 0},
        {"blargg_cgb_sound_rom_singles_11_regs_after_power", kCgb, "A000=00", "11-regs after power Passed", nullptr, 0},
        {"blargg_cgb_sound_rom_singles_12_wave", kCgb, "A000=06", "12-wave Write test Failed #6", kWaveWriteDropped, 0},
    };
    return rows;
}

}  // namespace

// Scans the table from the top; name must be a valid C string, as strcmp reads it. The model is
// part of the key: interrupt_time has a colour row only, so asking for it on kDmg gives null.
const ReportedResult* reported_result(const char* name, RomModel model) {
    // By reference, since the address of the row is returned; a copy would be gone after the loop
    // step.
    for (const ReportedResult& row : reported_results())
        if (row.model == model && std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

uint64_t screen_hash(const std::vector<uint32_t>& pixels) {
    // The 64-bit FNV offset basis, and so also the result for an empty screen.
    uint64_t hash = 0xCBF29CE484222325ull;
    for (uint32_t pixel : pixels) {
        // Each pixel feeds four bytes, the top one included: 0x112233 goes in as 33, 22, 11, 00,
        // whatever the host's byte order. The XOR comes before the multiplication, which wraps
        // modulo 2^64; changing any of this would invalidate the recorded hash.
        for (int shift = 0; shift < 32; shift += 8) hash = (hash ^ ((pixel >> shift) & 0xFF)) * 0x100000001B3ull;
    }
    return hash;
}
