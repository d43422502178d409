/*
 * Drives the emulator core without a window and turns what a ROM leaves behind into values a test
 * can check. rom_run_open builds a context from a RomMachine and lists the run in g_active_runs,
 * where the core's serial and battery callbacks find it by its context. Frames then go through
 * run_frame, or through step_instruction when the test waits for a breakpoint, with apply_script
 * feeding input at the start of a frame. Reports and pictures are read from the context, so they
 * have to be taken before rom_run_close destroys it. The rest loads image files and writes or
 * compares pictures.
 */
#include "tests/support/rom_harness.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "ppu/ppu.h"

namespace {

constexpr uint32_t kFrameCycles = 70224;
constexpr size_t kHeaderEnd = 0x150;
constexpr size_t kCgbFlag = 0x143;
constexpr size_t kCartType = 0x147;
constexpr uint8_t kCgbCapable = 0x80;
constexpr uint8_t kCgbOnly = 0xC0;
constexpr uint32_t kReservedDefault = 100;
constexpr uint32_t kMonochromeShades[4] = {0xFFFFFF, 0xAAAAAA, 0x555555, 0x000000};
constexpr uint16_t kRegP1 = 0x00;
constexpr uint16_t kRegIF = 0x0F;
constexpr uint8_t kSelectDpad = 0x10;     // P1 bit 4 clear selects the D-pad
constexpr uint8_t kSelectButtons = 0x20;  // P1 bit 5 clear selects the buttons
constexpr uint8_t kJoypadInterrupt = 0x10;
constexpr uint8_t kRamSignature[3] = {0xDE, 0xB0, 0x61};  // at $A001-$A003 once the report is valid
constexpr size_t kRamTextStart = 4;                       // the text from $A004 on

// The callbacks carry only the context: each open run is found by its context, so that two runs
// can go side by side (the shortcut equivalence runs one image twice).
std::vector<RomRun*> g_active_runs;

RomRun* active_run(const GBContext* ctx) {
    for (RomRun* run : g_active_runs)
        if (run->ctx == ctx) return run;
    return nullptr;
}

void on_serial_byte(GBContext* ctx, uint8_t byte) {
    RomRun* run = active_run(ctx);
    if (!run) return;
    run->serial.push_back(static_cast<char>(byte));
    // The first verdict stands, while later bytes are still collected. Until then the whole text
    // is searched again, so a word that arrives letter by letter is seen at its last one: "Passe"
    // gives nothing, the "d" after it gives kPassed.
    if (run->verdict != SerialVerdict::kNone) return;
    if (run->serial.find("Passed") != std::string::npos) run->verdict = SerialVerdict::kPassed;
    else if (run->serial.find("Failed") != std::string::npos) run->verdict = SerialVerdict::kFailed;
}

bool load_battery(GBContext* ctx, const char*, void* buffer, size_t size) {
    RomRun* run = active_run(ctx);
    // An empty record counts as no save and is not an error. A record of another size sets
    // persistence_rejected: 8192 bytes offered for a 32768-byte buffer are refused and the buffer
    // stays untouched.
    if (!run || !run->battery || run->battery->empty()) return false;
    if (run->battery->size() != size) {
        ctx->persistence_rejected = 1;
        return false;
    }
    std::memcpy(buffer, run->battery->data(), size);
    return true;
}

bool save_battery(GBContext* ctx, const char*, const void* data, size_t size) {
    RomRun* run = active_run(ctx);
    if (!run || !run->battery) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    run->battery->assign(bytes, bytes + size);
    return true;
}

void apply_script(RomRun* run) {
    // script_pos moves past an entry once it is applied, so none is played twice. The <= also
    // takes entries whose frame has gone by: with frames at 10, entries for 8 and 10 are both
    // applied now, in that order, and the later one decides which keys stay held.
    while (run->script_pos < run->script.size() && run->script[run->script_pos].frame <= run->frames) {
        const RomInput& in = run->script[run->script_pos++];
        rom_run_press(run, in.dpad, in.buttons);
    }
}

// One frame of the headless loop: until the PPU completes a frame, or a frame's worth of cycles
// passed without one (the LCD is off).
void run_frame(RomRun* run) {
    GBContext* ctx = run->ctx;
    apply_script(run);
    gb_reset_frame(ctx);
    // Read after gb_reset_frame, so the reset cannot upset the measure. The unsigned difference
    // stays right when the 32-bit counter wraps: start 0xFFFFFFF0 and cycles 0x10 give 0x20.
    const uint32_t start = ctx->cycles;
    while (!ctx->frame_done && ctx->cycles - start < kFrameCycles) gb_run_cycles(ctx, kFrameCycles);
    ++run->frames;
}

// Repeats the top three bits of a 5-bit channel in the low ones, so that both ends of the range
// are reached: 31 gives 248 | 7 = 255, 16 gives 128 | 4 = 132, and 0 stays 0.
inline uint32_t widen(uint32_t channel) { return (channel << 3) | (channel >> 2); }

void init_from_image(GBContext* ctx, const void* arg) {
    const auto* image = static_cast<const std::vector<uint8_t>*>(arg);
    gb_context_load_rom(ctx, image->data(), image->size());
    ctx->mbc_type = (*image)[kCartType];
    gb_context_reset(ctx, true);
}

}  // namespace

// Leaves serial, verdict, frames and script_pos as the record holds them, so a new run needs a
// fresh RomRun. The run is listed after the last failing return, so a refused open leaves no entry
// in g_active_runs.
bool rom_run_open(RomRun* run, const RomMachine& machine, RomModel model, std::string* error) {
    run->config = machine.config;
    if (model == RomModel::kDmg) {
        if (run->config.rom_cgb_only) {
            *error = "CGB-only ROMs cannot run with --model dmg";
            return false;
        }
        run->config.model = 0;
        run->config.cgb_compatibility_mode = 0;
    } else {
        run->config.model = 1;
        run->config.cgb_compatibility_mode = run->config.rom_cgb_capable ? 0 : 1;
    }
    run->ctx = gb_context_create(&run->config);
    if (!run->ctx) {
        *error = "cannot create a context";
        return false;
    }
    // This pointer and the one in g_active_runs both go stale if the run is moved while it is
    // open.
    run->ctx->joypad_override = &run->joypad;
    GBPlatformCallbacks callbacks{};
    callbacks.serial_byte = on_serial_byte;
    if (run->battery) {
        callbacks.load_battery_ram = load_battery;
        callbacks.save_battery_ram = save_battery;
    }
    // Active before the init, which loads the battery RAM.
    g_active_runs.push_back(run);
    gb_set_platform_callbacks(run->ctx, &callbacks);
    machine.init(run->ctx, machine.init_arg);
    return true;
}

void rom_run_close(RomRun* run) {
    // The context saves its battery RAM while it is destroyed, so the run stays active until then.
    gb_context_destroy(run->ctx);
    g_active_runs.erase(std::remove(g_active_runs.begin(), g_active_runs.end(), run), g_active_runs.end());
    run->ctx = nullptr;
}

void rom_run_press(RomRun* run, uint8_t dpad, uint8_t buttons) {
    GBContext* ctx = run->ctx;
    const uint8_t p1 = ctx->io[kRegP1];
    // A key goes down where the old bit is 1 and the new one 0: with 0xFF before and dpad 0xFE
    // now, 0xFF & 0x01 & 0x0F leaves 0x01. A key that was already down gives 0 and raises no
    // second interrupt. The old state is needed for this, so it comes before the assignments to
    // run->joypad.
    const uint8_t pressed_dpad = static_cast<uint8_t>(run->joypad.dpad & ~dpad & 0x0F);
    const uint8_t pressed_buttons = static_cast<uint8_t>(run->joypad.buttons & ~buttons & 0x0F);
    run->joypad.dpad = static_cast<uint8_t>(dpad | 0xF0);
    run->joypad.buttons = static_cast<uint8_t>(buttons | 0xF0);
    if ((pressed_dpad && !(p1 & kSelectDpad)) || (pressed_buttons && !(p1 & kSelectButtons))) {
        ctx->io[kRegIF] |= kJoypadInterrupt;
        ctx->halted = 0;
    }
}

SerialVerdict rom_run_frames(RomRun* run, uint32_t max_frames) {
    for (uint32_t i = 0; i < max_frames && run->verdict == SerialVerdict::kNone; ++i) run_frame(run);
    return run->verdict;
}

void rom_run_settle(RomRun* run, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) run_frame(run);
}

RomRamReport rom_run_ram_report(const RomRun* run) {
    RomRamReport report;
    const GBContext* ctx = run->ctx;
    if (!ctx->eram || ctx->eram_size < kRamTextStart) return report;
    const uint8_t* ram = ctx->eram;
    report.valid = std::memcmp(ram + 1, kRamSignature, sizeof(kRamSignature)) == 0;
    // Status and text are filled in even when the signature is missing, so they mean something
    // only once valid is true.
    report.status = ram[0];
    // The size is checked before the byte is read, so a text without a closing zero stops at the
    // end of the RAM.
    for (size_t i = kRamTextStart; i < ctx->eram_size && ram[i]; ++i) report.text.push_back(static_cast<char>(ram[i]));
    return report;
}

std::vector<uint32_t> rom_run_screen(const RomRun* run) {
    const GBPPUState* ppu = run->ctx->ppu;
    if (!ppu) return {};
    constexpr size_t kPixels = static_cast<size_t>(kScreenPixels);
    std::vector<uint32_t> screen(kPixels);
    const bool colour = gb_is_cgb(run->ctx);
    for (size_t i = 0; i < kPixels; ++i) {
        if (colour) {
            const uint32_t c = ppu->color_framebuffer[i];
            // The lowest five bits hold red, which goes to the top byte of the result: 0x001F
            // becomes 0xFF0000 and 0x7C00 becomes 0x0000FF.
            screen[i] = (widen(c & 31) << 16) | (widen((c >> 5) & 31) << 8) | widen((c >> 10) & 31);
        } else {
            screen[i] = kMonochromeShades[ppu->framebuffer[i] & 3];
        }
    }
    return screen;
}

namespace {

void put_be32(std::vector<uint8_t>* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

void put_chunk(std::vector<uint8_t>* out, const char type[4], const std::vector<uint8_t>& data) {
    put_be32(out, static_cast<uint32_t>(data.size()));
    // The length field counts the data alone, while the CRC covers type and data, so the start is
    // marked after the length is written. The empty IEND chunk has length 0 and a CRC over its
    // four letters.
    const size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data.begin(), data.end());
    const uLong crc = crc32(0, out->data() + start, static_cast<uInt>(out->size() - start));
    put_be32(out, static_cast<uint32_t>(crc));
}

}  // namespace

bool rom_write_png(const std::string& path, const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height,
                   uint32_t scale, std::string* error) {
    if (scale == 0 || pixels.size() != static_cast<size_t>(width) * height) {
        *error = path + ": the picture does not match its size";
        return false;
    }
    const uint32_t out_w = width * scale, out_h = height * scale;
    std::vector<uint8_t> raw;
    // A filter byte and three bytes a pixel for each row: 160x144 at scale 2 gives 288 * (1 + 960)
    // = 276768 bytes.
    raw.reserve(static_cast<size_t>(out_h) * (1 + out_w * 3));
    for (uint32_t y = 0; y < out_h; ++y) {
        raw.push_back(0);  // no filter
        const uint32_t* row = pixels.data() + static_cast<size_t>(y / scale) * width;
        for (uint32_t x = 0; x < out_w; ++x) {
            const uint32_t p = row[x / scale];
            raw.push_back(static_cast<uint8_t>(p >> 16));
            raw.push_back(static_cast<uint8_t>(p >> 8));
            raw.push_back(static_cast<uint8_t>(p));
        }
    }
    // compressBound is the worst case for this input. packed_size works both ways: compress2 takes
    // it as the room there is and leaves the bytes used, to which the buffer is then cut.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) !=
        Z_OK) {
        *error = path + ": cannot compress the picture";
        return false;
    }
    packed.resize(packed_size);
    std::vector<uint8_t> header;
    put_be32(&header, out_w);
    put_be32(&header, out_h);
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no filter set, no interlace
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    put_chunk(&file, "IHDR", header);
    put_chunk(&file, "IDAT", packed);
    put_chunk(&file, "IEND", {});
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // A file that could not be opened ends up here too, since write does nothing on a failed
    // stream. Flushing now shows an error that the destructor would swallow.
    if (!out.flush()) {
        *error = path + ": cannot be written";
        return false;
    }
    return true;
}

bool rom_file_read(const std::string& path, std::vector<uint8_t>* image, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot be opened";
        return false;
    }
    image->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (image->size() < kHeaderEnd) {
        *error = path + ": too short to hold a cartridge header";
        return false;
    }
    return true;
}

// Reads the header at once and keeps a pointer to image, so the vector must have passed
// rom_file_read first and stay in place until rom_run_open has called init.
RomMachine rom_file_machine(const std::vector<uint8_t>* image) {
    RomMachine machine{};
    std::memset(&machine.config, 0, sizeof(machine.config));
    const uint8_t flag = (*image)[kCgbFlag];
    const bool capable = (flag & kCgbCapable) != 0;
    machine.config.model = capable ? 1 : 0;
    machine.config.rom_cgb_capable = capable ? 1 : 0;
    machine.config.rom_cgb_only = flag == kCgbOnly ? 1 : 0;
    machine.config.audio_enabled = 1;
    machine.config.serial_enabled = 1;
    machine.config.reserved_u32 = kReservedDefault;
    machine.init = init_from_image;
    machine.init_arg = image;
    return machine;
}

namespace {

constexpr uint8_t kOpLdBB = 0x40;
constexpr uint8_t kOpEI = 0xFB;
constexpr uint8_t kEnabledInterrupts = 0x1F;
constexpr size_t kIoIE = 0x80;
// Run budgets in clock cycles that end the run loop after one instruction: any instruction takes
// 4 on the monochrome model (so a HALT step stays 4 there), and 1 covers double speed.
constexpr uint32_t kStepDmg = 4;
constexpr uint32_t kStepCgb = 1;
// EI and the instruction after it in one call, so that the run loop never gets control between
// them: the normal run takes a pending interrupt only after that instruction.
constexpr uint32_t kStepEi = 5;
constexpr uint32_t kStepEiDoubleSpeed = 3;

// Does not look at ime: a pending interrupt ends a HALT even with ime clear, while the dispatch in
// step_instruction asks for ime separately.
inline bool interrupt_pending(const GBContext* ctx) {
    return (ctx->io[kRegIF] & ctx->io[kIoIE] & kEnabledInterrupts) != 0;
}

// The opcode at pc without touching the I/O page, or -1 there.
int opcode_at_pc(GBContext* ctx) {
    if (ctx->pc >= 0xFE00 && ctx->pc < 0xFF80) return -1;
    return gb_read8(ctx, ctx->pc);
}

// One instruction as the run loop performs it: the interrupt dispatch that its pass starts with,
// then one instruction (or one HALT or STOP step). True when that instruction was LD B,B and it
// yielded with pc just past it.
bool step_instruction(GBContext* ctx) {
    // Done first, so that the opcode looked at below is the one about to run: after a dispatch, pc
    // is at the interrupt handler.
    if (ctx->ime && interrupt_pending(ctx)) gb_handle_interrupts(ctx);
    const bool runs_code = !ctx->stop_mode_active && (!ctx->halted || interrupt_pending(ctx));
    const int opcode = runs_code ? opcode_at_pc(ctx) : -1;
    if (opcode == kOpLdBB && !ctx->halt_bug) {
        // Alone, so that its yield is seen before the run loop clears it.
        const uint16_t next = static_cast<uint16_t>(ctx->pc + 1);
        gb_debug_step(ctx, 0);
        // Both conditions count, since pc moves past LD B,B even when it does not yield.
        return ctx->stopped && ctx->pc == next;
    }
    uint32_t budget = ctx->config.model == 1 ? kStepCgb : kStepDmg;
    // At normal speed EI uses 4 of the 5 cycles, so the run loop takes one more instruction; by
    // then at least 8 have gone and it returns.
    if (opcode == kOpEI) budget = ctx->cgb_double_speed ? kStepEiDoubleSpeed : kStepEi;
    gb_run_cycles(ctx, budget);
    return false;
}

struct BreakpointSwitch {
    uint8_t saved = quon_test_breakpoint_enabled;
    BreakpointSwitch() { quon_test_breakpoint_enabled = 1; }
    ~BreakpointSwitch() { quon_test_breakpoint_enabled = saved; }
};

}  // namespace

bool rom_run_to_breakpoint(RomRun* run, uint32_t max_frames) {
    GBContext* ctx = run->ctx;
    BreakpointSwitch on;
    for (uint32_t i = 0; i < max_frames; ++i) {
        apply_script(run);
        gb_reset_frame(ctx);
        ctx->stopped = 0;
        const uint32_t start = ctx->cycles;
        while (!ctx->frame_done && ctx->cycles - start < kFrameCycles) {
            if (step_instruction(ctx)) {
                // The unfinished frame is counted too, so a later call goes on with the next frame
                // number of the script.
                ++run->frames;
                return true;
            }
        }
        ++run->frames;
    }
    return false;
}

std::string screen_differences(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want) {
    if (got.size() != want.size()) return "the screen has " + std::to_string(got.size()) + " pixels";
    std::string out;
    size_t count = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] == want[i]) continue;
        // Counts all differences but lists the first five. Positions come from the index: with 160
        // pixels a row, 325 is (5,2).
        if (++count <= 5) {
            char line[96];
            std::snprintf(line, sizeof(line), "\n  (%zu,%zu): got #%06X, want #%06X", i % kScreenWidth,
                          i / kScreenWidth, got[i], want[i]);
            out += line;
        }
    }
    return count ? std::to_string(count) + " pixels differ from the reference" + out : "";
}
