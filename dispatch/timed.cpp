#include "dispatch/timed.h"

#include <cstring>

#include "core/core.h"

namespace {

constexpr uint8_t kMCycle = 4;
constexpr uint8_t kPushLead = 8;
constexpr uint8_t kCallLead = 16;
constexpr uint8_t kCallAfterFetchLead = 4;
constexpr uint8_t kPopLead = 4;
constexpr uint8_t kRetCcLead = 8;
constexpr uint8_t kInterruptMask = 0x1F;

// An access falls on the last cycle of its M-cycle: the first three are ticked before it.
constexpr uint8_t kBeforeAccess = kMCycle - 1;

// The flags of ADD SP,e and LD HL,SP+e come from the low byte of SP plus e taken unsigned.
uint16_t sp_plus_offset(GBContext* ctx, uint8_t e) {
    const uint16_t sp = ctx->sp;
    ctx->f_z = 0;
    ctx->f_n = 0;
    ctx->f_h = static_cast<uint8_t>((sp & 0x0F) + (e & 0x0F) > 0x0F);
    ctx->f_c = static_cast<uint8_t>((sp & 0xFF) + e > 0xFF);
    return static_cast<uint16_t>(sp + static_cast<int8_t>(e));
}

// Two stack bytes popped from work RAM or HRAM in an instruction whose `cycles` all tick inline: read
// first, then one tick (gb_cpu_ram_byte says why that is the same). False when that does not apply.
bool pop_direct(GBContext* ctx, uint32_t cycles, uint16_t* value) {
    if (!gb_tick_is_inline(ctx, cycles)) return false;
    const uint8_t* low = gb_cpu_ram_byte(ctx, ctx->sp);
    const uint8_t* high = gb_cpu_ram_byte(ctx, static_cast<uint16_t>(ctx->sp + 1));
    if (!low || !high) return false;
    *value = static_cast<uint16_t>(*high << 8 | *low);
    ctx->sp = static_cast<uint16_t>(ctx->sp + 2);
    gb_tick_inline(ctx, cycles);
    return true;
}

// RET, taken RET cc and RETI: the popped address is in pc five cycles before the end.
void timed_return(GBContext* ctx, uint8_t lead) {
    uint16_t target = 0;
    if (pop_direct(ctx, lead + 3u * kMCycle, &target)) {
        ctx->pc = target;
        return;
    }
    quon_timed_stack_read16(ctx, lead, true);
    gb_tick(ctx, kMCycle);
}

// The operand byte of an instruction whose ticks all run inline, from ROM or RAM: read first, then one
// tick (the image, the banks and the data mods stay as they are inside one instruction, and no OAM DMA
// runs in a plan).
uint8_t operand_read(GBContext* ctx, uint16_t operand_address, uint32_t before, uint32_t after) {
    const bool timeless = operand_address < 0x8000 || gb_cpu_ram_byte(ctx, operand_address);
    if (timeless && gb_tick_is_inline(ctx, before + after)) {
        const uint8_t e = gb_read8(ctx, operand_address);
        gb_tick_inline(ctx, before + after);
        return e;
    }
    gb_tick(ctx, before);
    const uint8_t e = gb_read8(ctx, operand_address);
    gb_tick(ctx, after);
    return e;
}

}  // namespace

void quon_timed_stack_write16(GBContext* ctx, uint16_t value, uint8_t lead, bool set_pc, uint16_t new_pc) {
    const uint32_t cycles = lead + 2u * kMCycle;
    if (gb_tick_is_inline(ctx, cycles)) {
        uint8_t* high = gb_cpu_ram_byte(ctx, static_cast<uint16_t>(ctx->sp - 1));
        uint8_t* low = gb_cpu_ram_byte(ctx, static_cast<uint16_t>(ctx->sp - 2));
        if (high && low) {
            *high = static_cast<uint8_t>(value >> 8);
            *low = static_cast<uint8_t>(value);
            ctx->sp = static_cast<uint16_t>(ctx->sp - 2);
            if (set_pc) ctx->pc = new_pc;
            gb_tick_inline(ctx, cycles);
            return;
        }
    }
    gb_tick(ctx, static_cast<uint32_t>(lead - kMCycle));
    quon_trigger_oam_bug_write(ctx, ctx->sp);
    gb_tick(ctx, kMCycle);
    ctx->sp = static_cast<uint16_t>(ctx->sp - 1);
    quon_trigger_oam_bug_write(ctx, ctx->sp);
    gb_tick(ctx, kBeforeAccess);
    quon_write8_impl(ctx, ctx->sp, static_cast<uint8_t>(value >> 8), false);
    gb_tick(ctx, 1);
    ctx->sp = static_cast<uint16_t>(ctx->sp - 1);
    quon_trigger_oam_bug_write(ctx, ctx->sp);
    gb_tick(ctx, kBeforeAccess);
    quon_write8_impl(ctx, ctx->sp, static_cast<uint8_t>(value), false);
    if (set_pc) ctx->pc = new_pc;
    gb_tick(ctx, 1);
}

uint16_t quon_timed_stack_read16(GBContext* ctx, uint8_t lead, bool set_pc) {
    uint16_t direct = 0;
    if (pop_direct(ctx, lead + 2u * kMCycle, &direct)) {
        if (set_pc) ctx->pc = direct;
        return direct;
    }
    gb_tick(ctx, lead);
    quon_trigger_oam_bug_read(ctx, ctx->sp);
    gb_tick(ctx, kBeforeAccess);
    const uint8_t low = quon_read8_impl(ctx, ctx->sp, false);
    ctx->sp = static_cast<uint16_t>(ctx->sp + 1);
    gb_tick(ctx, 1);
    quon_trigger_oam_bug_read(ctx, ctx->sp);
    gb_tick(ctx, kBeforeAccess);
    const uint8_t high = quon_read8_impl(ctx, ctx->sp, false);
    ctx->sp = static_cast<uint16_t>(ctx->sp + 1);
    const uint16_t value = static_cast<uint16_t>(high << 8 | low);
    if (set_pc) ctx->pc = value;
    gb_tick(ctx, 1);
    return value;
}

void quon_timed_push16(GBContext* ctx, uint16_t value) { quon_timed_stack_write16(ctx, value, kPushLead, false, 0); }

uint16_t quon_timed_pop16(GBContext* ctx) { return quon_timed_stack_read16(ctx, kPopLead, false); }

void quon_timed_call(GBContext* ctx, uint16_t target, uint16_t return_address) {
    quon_timed_stack_write16(ctx, return_address, kCallLead, true, target);
}

// The interpreter has ticked the opcode and operand fetches already; the first tick is a real
// gb_tick(0), which still counts toward the instruction limit and applies a pending EI.
void quon_timed_call_after_imm16(GBContext* ctx, uint16_t target, uint16_t return_address) {
    quon_timed_stack_write16(ctx, return_address, kCallAfterFetchLead, true, target);
}

void quon_timed_rst(GBContext* ctx, uint8_t vector, uint16_t return_address) {
    quon_timed_stack_write16(ctx, return_address, kPushLead, true, vector);
}

void quon_timed_ret(GBContext* ctx) { timed_return(ctx, kPopLead); }

void quon_timed_ret_cc(GBContext* ctx) { timed_return(ctx, kRetCcLead); }

// RETI enables interrupts at once, without EI's delay, and yields so that a pending enabled
// interrupt is serviced before the next instruction.
void quon_timed_reti(GBContext* ctx) {
    timed_return(ctx, kPopLead);
    const uint16_t ime_on_nothing_pending = 0x0001;  // ime = 1, ime_pending = 0 in one store
    std::memcpy(&ctx->ime, &ime_on_nothing_pending, sizeof ime_on_nothing_pending);
    if ((ctx->io[kIoIndexIF] & ctx->io[kIoIndexIE] & kInterruptMask) != 0) ctx->stopped = 1;
}

void quon_timed_jump(GBContext* ctx, uint16_t target, uint8_t cycles) {
    if (cycles == 0) {
        ctx->pc = target;
        return;
    }
    if (gb_tick_is_inline(ctx, cycles)) {  // both ticks would run inline: nothing tells them apart
        ctx->pc = target;
        gb_tick_inline(ctx, cycles);
        return;
    }
    gb_tick(ctx, cycles - 1u);
    ctx->pc = target;
    gb_tick(ctx, 1);
}

void quon_timed_inc16(GBContext* ctx, uint16_t* pair) {
    const uint16_t old = *pair;
    gb_tick(ctx, kMCycle);
    quon_trigger_oam_bug_write(ctx, old);
    *pair = static_cast<uint16_t>(old + 1);
    gb_tick(ctx, kMCycle);
}

void quon_timed_dec16(GBContext* ctx, uint16_t* pair) {
    const uint16_t old = *pair;
    gb_tick(ctx, kMCycle);
    quon_trigger_oam_bug_write(ctx, old);
    *pair = static_cast<uint16_t>(old - 1);
    gb_tick(ctx, kMCycle);
}

// HL already holds its new value while the access to the old address happens.
uint8_t quon_timed_hl_read_auto(GBContext* ctx, int8_t delta) {
    const uint16_t old = *gb_hl(ctx);
    if (gb_tick_is_inline(ctx, 2 * kMCycle)) {
        if (const uint8_t* byte = gb_cpu_ram_byte(ctx, old)) {
            *gb_hl(ctx) = static_cast<uint16_t>(old + delta);
            const uint8_t value = *byte;
            gb_tick_inline(ctx, 2 * kMCycle);
            return value;
        }
    }
    gb_tick(ctx, kMCycle);
    *gb_hl(ctx) = static_cast<uint16_t>(old + delta);
    quon_trigger_oam_bug_read(ctx, old);
    gb_tick(ctx, kBeforeAccess);
    const uint8_t value = quon_read8_impl(ctx, old, false);
    gb_tick(ctx, 1);
    return value;
}

void quon_timed_hl_write_auto(GBContext* ctx, uint8_t value, int8_t delta) {
    const uint16_t old = *gb_hl(ctx);
    if (gb_tick_is_inline(ctx, 2 * kMCycle)) {
        if (uint8_t* byte = gb_cpu_ram_byte(ctx, old)) {
            *gb_hl(ctx) = static_cast<uint16_t>(old + delta);
            *byte = value;
            gb_tick_inline(ctx, 2 * kMCycle);
            return;
        }
    }
    gb_tick(ctx, kMCycle);
    *gb_hl(ctx) = static_cast<uint16_t>(old + delta);
    quon_trigger_oam_bug_write(ctx, old);
    gb_tick(ctx, kBeforeAccess);
    quon_write8_impl(ctx, old, value, false);
    gb_tick(ctx, 1);
}

// The operand is read with a complete access after 7 cycles; flags and result land at the end.
uint16_t quon_timed_add_sp(GBContext* ctx, uint16_t operand_address) {
    const uint8_t e = operand_read(ctx, operand_address, 7, 9);
    const uint16_t old_sp = ctx->sp;
    ctx->sp = sp_plus_offset(ctx, e);
    return old_sp;
}

uint16_t quon_timed_ld_hl_sp_n(GBContext* ctx, uint16_t operand_address) {
    const uint8_t e = operand_read(ctx, operand_address, 7, 5);
    *gb_hl(ctx) = sp_plus_offset(ctx, e);
    return ctx->sp;
}
