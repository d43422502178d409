// Serial port: transfers clocked by the machine itself complete with nothing shifted in.
#include "core/core.h"

namespace {

constexpr size_t kRegSB = 0x01;
constexpr size_t kRegSC = 0x02;
constexpr uint8_t kScStart = 0x80;
constexpr uint8_t kScFastClock = 0x02;
constexpr uint8_t kScInternalClock = 0x01;
constexpr uint8_t kScUnusedBitsCgb = 0x7C;
constexpr uint8_t kScUnusedBitsDmg = 0x7E;  // no fast clock: bit 1 reads 1
constexpr uint32_t kTransferCycles = 4096;  // 8 bits at 8,192 Hz, in CPU cycles
constexpr uint32_t kFastTransferCycles = 128;
constexpr uint8_t kSerialInterrupt = 0x08;

}  // namespace

void gb_serial_write_sc(GBContext* ctx, uint8_t value) {
    const uint8_t stored = value | (gb_is_cgb(ctx) ? kScUnusedBitsCgb : kScUnusedBitsDmg);
    ctx->io[kRegSC] = stored;
    ctx->serial_active = 0;
    ctx->serial_fast = 0;
    ctx->serial_cycles_remaining = 0;
    const uint8_t start_internal = kScStart | kScInternalClock;
    if ((stored & start_internal) != start_internal || ctx->config.serial_enabled != 1) return;
    ctx->serial_active = 1;
    ctx->serial_fast = (gb_is_cgb_mode(ctx) && (stored & kScFastClock)) ? 1 : 0;
    ctx->serial_cycles_remaining = ctx->serial_fast ? kFastTransferCycles : kTransferCycles;
}

void gb_serial_tick(GBContext* ctx, uint32_t n) {
    if (!ctx->serial_active) return;
    if (ctx->serial_cycles_remaining > n) {
        ctx->serial_cycles_remaining -= n;
        return;
    }
    // No partner: the byte goes out, 0xFF comes in, and the surplus of this tick is dropped.
    const uint8_t sent = ctx->io[kRegSB];
    ctx->serial_active = 0;
    ctx->serial_cycles_remaining = 0;
    ctx->io[kRegSC] &= static_cast<uint8_t>(~kScStart);
    ctx->io[kRegSB] = 0xFF;
    ctx->io[kIoIndexIF] |= kSerialInterrupt;
    if (ctx->callbacks.serial_byte) ctx->callbacks.serial_byte(ctx, sent);
}
