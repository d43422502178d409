// The checks of the conformance cases: runs the linked machine's ROM headless on one model and
// judges it the way the ROM reports (registers at its test breakpoint with the serial bytes
// agreeing, a serial verdict, a reference screen pixel for pixel, or its report in cartridge RAM or
// its final screen against its row of reported results). A case that fails because the machine
// deliberately differs from the hardware is listed below, or in its row, with the rule it follows;
// it passes while the ROM still fails as it does, and fails once the ROM passes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dispatch/generated_layer.h"
#include "ppu/ppu.h"
#include "tests/conformance/conformance.h"
#include "tests/conformance/reported_results.h"
#include "tests/support/png.h"
#include "tests/support/rom_harness.h"

namespace {

constexpr size_t kVerdictBytes = 6;
constexpr uint8_t kPassRegisters[kVerdictBytes] = {3, 5, 8, 13, 21, 34};
constexpr uint8_t kFailRegister = 0x42;
constexpr uint32_t kSerialSettleFrames = 60;  // the screen catches up with the serial text
constexpr uint32_t kBreakpointSettleFrames = 2;  // one whole frame drawn after the breakpoint
constexpr uint32_t kSerialAfterBreakpointFrames = 10;  // the verdict's six bytes follow the breakpoint

struct ExpectedFailure {
    const char* name;
    RomModel model;
    const char* reason;
};

// Cases that fail by design, with the rule the machine follows instead of the hardware.
constexpr const char* kDmaLeavesOamOpen = "on the colour model OAM DMA leaves OAM and the rest of FE00-FFFF open to the CPU";
const ExpectedFailure kExpectedFailures[] = {
    {"acid2_dmg_acid2", RomModel::kDmg,
     "the LY=LYC interrupt of lines 1-143 comes 80 dots into the line, after the OAM scan"},
    {"mooneye_acceptance_bits_unused_hwio_GS", RomModel::kDmg,
     "unused I/O registers and the upper bits of TAC keep and read back what was written"},
    {"mooneye_acceptance_boot_hwio_dmgABCmgb", RomModel::kDmg,
     "after boot, unused I/O registers read 0, NR52 reads 0xF0 and the PPU is in VBlank on line 145"},
    {"mooneye_acceptance_serial_boot_sclk_align_dmgABCmgb", RomModel::kDmg,
     "a serial transfer takes 4,096 cycles from the SC write, not aligned to a divider-driven clock"},
    {"mooneye_emulator_only_mbc1_ram_64kb", RomModel::kDmg,
     "a cartridge RAM bank past the RAM's size reads 0xFF and drops writes instead of mirroring"},
    {"mooneye_emulator_only_mbc1_ram_64kb", RomModel::kCgb,
     "a cartridge RAM bank past the RAM's size reads 0xFF and drops writes instead of mirroring"},
    {"mooneye_acceptance_timer_rapid_toggle", RomModel::kCgb,
     "on the colour model, disabling the timer never counts a falling edge of its input"},
    {"mooneye_acceptance_add_sp_e_timing", RomModel::kCgb, kDmaLeavesOamOpen},
    {"mooneye_acceptance_call_cc_timing", RomModel::kCgb, kDmaLeavesOamOpen},
    {"mooneye_acceptance_call_cc_timing2", RomModel::kCgb, kDmaLeavesOamOpen},
    {"mooneye_acceptance_call_timing", RomModel::kCgb, kDmaLeavesOamOpen},
    {"mooneye_acceptance_call_timing2", RomModel::kCgb, kDmaLeavesOamOpen},
    {"mooneye_acceptance_jp_cc_timing", RomModel::kCgb, kDmaLeavesOamOpen},
    {"mooneye_acceptance_jp_timing", RomModel::kCgb, kDmaLeavesOamOpen},
    {"mooneye_acceptance_ld_hl_sp_e_timing", RomModel::kCgb, kDmaLeavesOamOpen},
    {"mooneye_acceptance_oam_dma_restart", RomModel::kCgb, kDmaLeavesOamOpen},
    {"mooneye_acceptance_oam_dma_start", RomModel::kCgb, kDmaLeavesOamOpen},
    {"mooneye_acceptance_oam_dma_timing", RomModel::kCgb, kDmaLeavesOamOpen},
    {"mooneye_acceptance_push_timing", RomModel::kCgb, kDmaLeavesOamOpen},
    {"mooneye_acceptance_ret_cc_timing", RomModel::kCgb, kDmaLeavesOamOpen},
    {"mooneye_acceptance_ret_timing", RomModel::kCgb, kDmaLeavesOamOpen},
    {"mooneye_acceptance_reti_timing", RomModel::kCgb, kDmaLeavesOamOpen},
    {"mooneye_acceptance_rst_timing", RomModel::kCgb, kDmaLeavesOamOpen},
};

const char* expected_failure(RomModel model) {
    for (const ExpectedFailure& e : kExpectedFailures)
        if (e.model == model && std::strcmp(e.name, kRomCase.name) == 0) return e.reason;
    return nullptr;
}

void init_layer(GBContext* ctx, const void*) { Ossivane_init(ctx); }

constexpr uint16_t kRegNR10 = 0xFF10;
constexpr uint16_t kRegNR52 = 0xFF26;

std::string hex_bytes(const uint8_t* bytes, size_t count) {
    std::string out;
    char part[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(part, sizeof(part), "%s%02X", i ? " " : "", bytes[i]);
        out += part;
    }
    return out;
}

bool all_fail(const uint8_t* bytes) {
    for (size_t i = 0; i < kVerdictBytes; ++i)
        if (bytes[i] != kFailRegister) return false;
    return true;
}

const uint8_t* serial_tail(const std::string& serial) {
    return serial.size() >= kVerdictBytes
               ? reinterpret_cast<const uint8_t*>(serial.data()) + serial.size() - kVerdictBytes
               : nullptr;
}

// The verdict in the registers at the test breakpoint and in the last six bytes sent over the
// serial port (a test may use the port itself before): empty when both say passed, else what
// was seen.
std::string breakpoint_verdict(const uint8_t (&regs)[kVerdictBytes], const std::string& serial) {
    const uint8_t* tail = serial_tail(serial);
    const bool regs_pass = std::memcmp(regs, kPassRegisters, kVerdictBytes) == 0;
    const bool serial_pass = tail && std::memcmp(tail, kPassRegisters, kVerdictBytes) == 0;
    if (regs_pass && serial_pass) return "";
    const bool reported = all_fail(regs) || (tail && all_fail(tail));
    return std::string(reported ? "the test reports failure" : "no passing verdict") + ": B C D E H L = " +
           hex_bytes(regs, kVerdictBytes) + ", serial [" +
           hex_bytes(reinterpret_cast<const uint8_t*>(serial.data()), serial.size()) + "]";
}

std::string compare_screen(const RomRun& run) {
    PngImage expected;
    std::string error;
    const std::string path = std::string(OSSIVANE_TESTROMS_DIR) + "/" + kRomCase.screen;
    if (!png_read(path, &expected, &error)) return error;
    return screen_differences(rom_run_screen(&run), expected.pixels);
}

// The verdict of a ROM that ends at its test breakpoint: the registers there, and the serial bytes
// of a second, normal run of the same ROM (the program's frame loop, which never stops at the
// breakpoint) over as many frames and a few more, so that both ways of running agree.
std::string breakpoint_case(RomRun* run, const RomMachine& machine, RomModel model) {
    const GBContext* ctx = run->ctx;
    const uint8_t regs[kVerdictBytes] = {ctx->b, ctx->c, ctx->d, ctx->e, ctx->h, ctx->l};
    RomRun normal;
    std::string error;
    if (!rom_run_open(&normal, machine, model, &error)) return error;
    rom_run_settle(&normal, run->frames + kSerialAfterBreakpointFrames);
    const std::string serial = normal.serial;
    rom_run_close(&normal);
    return breakpoint_verdict(regs, serial);
}

std::string collapse_white_space(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t';
        if (!space) out += c;
        else if (!out.empty() && out.back() != ' ') out += ' ';
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The report of a ROM that writes its result at $A000, in the form of its row's result.
std::string ram_result(RomRun* run, const RomRamReport& report) {
    char text[96];
    if (!report.valid) {
        std::snprintf(text, sizeof(text), "no report at $A000 in %u frames", run->frames);
    } else if (!report.finished()) {
        std::snprintf(text, sizeof(text), "no verdict in %u frames (A000 %02X, NR10=%02X NR52=%02X)", run->frames,
                      report.status, gb_read8(run->ctx, kRegNR10), gb_read8(run->ctx, kRegNR52));
    } else {
        std::snprintf(text, sizeof(text), "A000=%02X", report.status);
    }
    return text;
}

// Where a run's result and text differ from its row: empty when both are the row's.
std::string against_row(const ReportedResult& row, const std::string& result, const std::string& text) {
    std::string out;
    if (result != row.result) out += "\n  result " + result + ", reference " + row.result;
    if (text != row.text) out += "\n  text \"" + text + "\"\n  reference \"" + row.text + "\"";
    return out.empty() ? "" : "the result differs from the plain form's:" + out;
}

// Runs up to the budget, until the test has written its final status.
std::string ram_case(RomRun* run, const ReportedResult& row) {
    RomRamReport report;
    for (uint32_t i = 0; i < kRomCase.frames; ++i) {
        rom_run_settle(run, 1);
        report = rom_run_ram_report(run);
        if (report.finished()) break;
    }
    return against_row(row, ram_result(run, report), collapse_white_space(report.text));
}

// The final screen against the recorded hash; a screen that differs is written beside the test for a look.
std::string recorded_screen_case(RomRun* run, const ReportedResult& row, RomModel model) {
    rom_run_settle(run, kRomCase.frames);
    const std::vector<uint32_t> screen = rom_run_screen(run);
    const uint64_t hash = screen_hash(screen);
    if (hash == row.screen_hash) return "";
    char text[160];
    std::snprintf(text, sizeof(text), "the final screen's hash is %016llX, the plain form's %016llX",
                  static_cast<unsigned long long>(hash), static_cast<unsigned long long>(row.screen_hash));
    const std::string shot = std::string(kRomCase.name) + (model == RomModel::kDmg ? "_dmg" : "_cgb") + ".png";
    std::string error;
    return text + (rom_write_png(shot, screen, kScreenWidth, kScreenHeight, 1, &error) ? " (written to " + shot + ")"
                                                                                        : " (" + error + ")");
}

// Runs the case on an open run: empty when it passed, else what went wrong.
std::string run_case(RomRun* run, const RomMachine& machine, RomModel model, const ReportedResult* row) {
    switch (kRomCase.kind) {
        case RomCaseKind::kBreakpoint:
        case RomCaseKind::kBreakpointScreen:
            if (!rom_run_to_breakpoint(run, kRomCase.frames))
                return "no test breakpoint within " + std::to_string(kRomCase.frames) + " frames; serial [" +
                       hex_bytes(reinterpret_cast<const uint8_t*>(run->serial.data()), run->serial.size()) + "]";
            if (kRomCase.kind == RomCaseKind::kBreakpoint) return breakpoint_case(run, machine, model);
            rom_run_settle(run, kBreakpointSettleFrames);
            return compare_screen(*run);
        case RomCaseKind::kSerial: {
            const SerialVerdict verdict = rom_run_frames(run, kRomCase.frames);
            if (verdict != SerialVerdict::kPassed)
                return "after " + std::to_string(run->frames) + " frames the serial port said:\n" + run->serial;
            if (!*kRomCase.screen) return "";
            rom_run_settle(run, kSerialSettleFrames);
            return compare_screen(*run);
        }
        case RomCaseKind::kScreen:
            rom_run_settle(run, kRomCase.frames);
            return compare_screen(*run);
        case RomCaseKind::kCartridgeRam:
            return ram_case(run, *row);
        case RomCaseKind::kScreenRecorded:
            return recorded_screen_case(run, *row, model);
    }
    return "unknown case kind";
}

void check_case(RomModel model) {
    const std::string path = std::string(OSSIVANE_TESTROMS_DIR) + "/" + kRomCase.path;
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "test ROM absent: " << path;
    const bool reports = kRomCase.kind == RomCaseKind::kCartridgeRam || kRomCase.kind == RomCaseKind::kScreenRecorded;
    const ReportedResult* row = reports ? reported_result(kRomCase.name, model) : nullptr;
    ASSERT_TRUE(row || !reports) << kRomCase.name << " has no row of reported results on this model";
    const RomMachine machine{*Ossivane_default_config(), init_layer, nullptr};
    RomRun run;
    std::string error;
    ASSERT_TRUE(rom_run_open(&run, machine, model, &error)) << error;
    const std::string problem = run_case(&run, machine, model, row);
    // How much of the run the interpreter took, for the suite's table of results.
    std::printf("interpreted: %llu instructions in %llu fallbacks\n",
                static_cast<unsigned long long>(run.ctx->interpreter_instructions),
                static_cast<unsigned long long>(run.ctx->dispatch_fallbacks));
    rom_run_close(&run);

    if (row) {
        // The row is the whole expectation, a failing ROM's status and text included.
        EXPECT_TRUE(problem.empty()) << kRomCase.path << ": " << problem;
        if (row->reason && problem.empty()) {
            std::printf("expected failure: %s\n  %s: %s\n", row->reason, row->result, row->text.c_str());
            ::testing::Test::RecordProperty("expected_failure", row->reason);
        }
        return;
    }
    const char* reason = expected_failure(model);
    if (reason) {
        EXPECT_FALSE(problem.empty()) << kRomCase.name << " now passes: its expected failure (" << reason
                                      << ") no longer holds";
        std::printf("expected failure: %s\n  %s\n", reason, problem.c_str());
        ::testing::Test::RecordProperty("expected_failure", reason);
    } else {
        EXPECT_TRUE(problem.empty()) << kRomCase.path << ": " << problem;
    }
}

}  // namespace

bool breakpoint_verdict_sent(const std::string& serial) {
    const uint8_t* tail = serial_tail(serial);
    return tail && (std::memcmp(tail, kPassRegisters, kVerdictBytes) == 0 || all_fail(tail));
}

namespace {

TEST(RomCase, Dmg) { check_case(RomModel::kDmg); }
TEST(RomCase, Cgb) { check_case(RomModel::kCgb); }

}  // namespace
