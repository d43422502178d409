// Interrupt dispatch: the CPU pushes PC, samples IE and IF between the pushes and jumps to the vector.
#include "core/core.h"

namespace {

constexpr uint8_t kInterruptBits = 0x1F;
constexpr uint16_t kIfAddress = 0xFF0F;

struct InterruptSource {
    uint8_t mask;
    const char* name;
    uint16_t vector;
};

// Highest priority first.
constexpr InterruptSource kSources[] = {
    {0x01, "VBLANK", 0x0040}, {0x02, "STAT", 0x0048}, {0x04, "TIMER", 0x0050},
    {0x08, "SERIAL", 0x0058}, {0x10, "JOYPAD", 0x0060},
};
constexpr InterruptSource kCancelled = {0x00, "CANCELLED", 0x0000};

const InterruptSource& choose_source(uint8_t requested) {
    for (const InterruptSource& source : kSources) {
        if (requested & source.mask) return source;
    }
    return kCancelled;
}

}  // namespace

// 20 cycles: high byte pushed after 11, IE sampled after 12, low byte pushed after 15, PC set after 19.
void gb_handle_interrupts(GBContext* ctx) {
    if (!ctx->ime) return;
    uint8_t* io = ctx->io;
    const uint8_t if0 = io[kIoIndexIF];
    const uint8_t ie0 = io[kIoIndexIE];
    if ((if0 & ie0 & kInterruptBits) == 0) return;

    ctx->ime = 0;
    ctx->halted = 0;
    ctx->stop_mode_active = 0;
    const uint16_t pc = ctx->pc;

    gb_tick(ctx, 11);
    ctx->sp = static_cast<uint16_t>(ctx->sp - 1);
    quon_write8_impl(ctx, ctx->sp, static_cast<uint8_t>(pc >> 8), true);
    gb_tick(ctx, 1);
    const uint8_t ie1 = io[kIoIndexIE];  // a push onto FFFF has already replaced it
    gb_tick(ctx, 3);
    ctx->sp = static_cast<uint16_t>(ctx->sp - 1);
    uint8_t if1 = io[kIoIndexIF];
    quon_write8_impl(ctx, ctx->sp, static_cast<uint8_t>(pc & 0xFF), true);
    // A push onto IF itself does not take part in the choice.
    if (ctx->sp != kIfAddress) if1 = io[kIoIndexIF];
    gb_tick(ctx, 1);

    const InterruptSource& source = choose_source(ie1 & if1 & kInterruptBits);
    quon_log_interrupt_service(ctx, source.name, source.vector, if0, ie0, source.mask, pc,
                               static_cast<uint16_t>(ctx->sp + 2));
    if (source.mask) io[kIoIndexIF] &= static_cast<uint8_t>(~source.mask);

    gb_tick(ctx, 3);
    ctx->pc = source.vector;
    gb_tick(ctx, 1);
    ctx->stopped = 1;
}
