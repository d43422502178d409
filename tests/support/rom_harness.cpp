#include "tests/support/rom_harness.h"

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

// The callbacks carry only the context, and one run is active per context.
RomRun* g_active_run = nullptr;

void on_serial_byte(GBContext* ctx, uint8_t byte) {
    RomRun* run = g_active_run;
    if (!run || run->ctx != ctx) return;
    run->serial.push_back(static_cast<char>(byte));
    if (run->verdict != SerialVerdict::kNone) return;
    if (run->serial.find("Passed") != std::string::npos) run->verdict = SerialVerdict::kPassed;
    else if (run->serial.find("Failed") != std::string::npos) run->verdict = SerialVerdict::kFailed;
}

// One frame of the headless loop: until the PPU completes a frame, or a frame's worth of cycles
// passed without one (the LCD is off).
void run_frame(RomRun* run) {
    GBContext* ctx = run->ctx;
    gb_reset_frame(ctx);
    const uint32_t start = ctx->cycles;
    while (!ctx->frame_done && ctx->cycles - start < kFrameCycles) gb_run_cycles(ctx, kFrameCycles);
    ++run->frames;
}

inline uint32_t widen(uint32_t channel) { return (channel << 3) | (channel >> 2); }

void init_from_image(GBContext* ctx, const void* arg) {
    const auto* image = static_cast<const std::vector<uint8_t>*>(arg);
    gb_context_load_rom(ctx, image->data(), image->size());
    ctx->mbc_type = (*image)[kCartType];
    gb_context_reset(ctx, true);
}

}  // namespace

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
    GBPlatformCallbacks callbacks{};
    callbacks.serial_byte = on_serial_byte;
    gb_set_platform_callbacks(run->ctx, &callbacks);
    machine.init(run->ctx, machine.init_arg);
    g_active_run = run;
    return true;
}

void rom_run_close(RomRun* run) {
    if (g_active_run == run) g_active_run = nullptr;
    gb_context_destroy(run->ctx);
    run->ctx = nullptr;
}

SerialVerdict rom_run_frames(RomRun* run, uint32_t max_frames) {
    for (uint32_t i = 0; i < max_frames && run->verdict == SerialVerdict::kNone; ++i) run_frame(run);
    return run->verdict;
}

void rom_run_settle(RomRun* run, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) run_frame(run);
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
            screen[i] = (widen(c & 31) << 16) | (widen((c >> 5) & 31) << 8) | widen((c >> 10) & 31);
        } else {
            screen[i] = kMonochromeShades[ppu->framebuffer[i] & 3];
        }
    }
    return screen;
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
