// HALT, with its bug when an interrupt is already pending while IME is clear, and STOP, which either
// switches the colour model's speed or enters stop mode until a key or an interrupt ends it.
#include "core/core.h"

namespace {

constexpr uint8_t kInterruptBits = 0x1F;
constexpr uint16_t kIeAddress = 0xFFFF;
constexpr uint16_t kIfAddress = 0xFF0F;
constexpr uint16_t kP1Address = 0xFF00;
constexpr size_t kRegKEY1 = 0x4D;
constexpr uint8_t kKey1SwitchArmed = 0x01;
constexpr uint8_t kP1KeyBits = 0x0F;

}  // namespace

void quon_execute_halt(GBContext* ctx, uint16_t next_pc, uint32_t cycles) {
    ctx->pc = next_pc;
    bool bug = false;
    if (!ctx->ime) {
        const uint8_t ie = quon_read8_impl(ctx, kIeAddress, true);
        const uint8_t iflags = quon_read8_impl(ctx, kIfAddress, true);
        bug = (ie & iflags & kInterruptBits) != 0;
    }
    if (bug) {
        ctx->halted = 0;
        ctx->halt_bug = 1;
    } else {
        ctx->halt_bug = 0;
        ctx->halted = 1;
    }
    gb_tick(ctx, cycles);
}

void gb_stop(GBContext* ctx) {
    if (!ctx) return;
    if (gb_is_cgb_mode(ctx) && (ctx->io[kRegKEY1] & kKey1SwitchArmed)) {
        quon_audio_sync(ctx);  // the APU gets every cycle deferred at the old speed
        ctx->io[kRegKEY1] &= static_cast<uint8_t>(~kKey1SwitchArmed);
        ctx->cgb_double_speed = ctx->cgb_double_speed ? 0 : 1;
        gb_replan(ctx);
    } else {
        ctx->stop_mode_active = 1;
    }
    ctx->stopped = 1;
}

bool gb_stop_should_resume(GBContext* ctx) {
    if (!ctx || !ctx->stop_mode_active) return false;
    if (ctx->io[kIoIndexIF] & ctx->io[kIoIndexIE] & kInterruptBits) return true;
    const uint8_t p1 = quon_read8_impl(ctx, kP1Address, true);
    return (p1 & kP1KeyBits) != kP1KeyBits;  // a key of a selected group is held
}
