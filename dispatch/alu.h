// The SM83's arithmetic, logic, rotate, shift and bit operations on A, HL and the four flag
// bytes. They neither tick nor touch the bus: callers place the instruction's cycles and
// accesses around them. Defined here so that generated code and the interpreter inline them.
#pragma once

#include <cstdint>

#include "core/context.h"

// Flag bytes hold 0 or 1; a condition treats any non-zero byte as set.
inline uint8_t alu_flag(bool value) { return static_cast<uint8_t>(value); }
inline unsigned alu_carry_in(const GBContext* ctx) { return ctx->f_c != 0 ? 1u : 0u; }

inline void gb_add8(GBContext* ctx, uint8_t v) {
    const unsigned a = ctx->a;
    const unsigned sum = a + v;
    ctx->a = static_cast<uint8_t>(sum);
    ctx->f_z = alu_flag(ctx->a == 0);
    ctx->f_n = 0;
    ctx->f_h = alu_flag((a & 0x0F) + (v & 0x0F) > 0x0F);
    ctx->f_c = alu_flag(sum > 0xFF);
}

inline void gb_adc8(GBContext* ctx, uint8_t v) {
    const unsigned a = ctx->a;
    const unsigned c = alu_carry_in(ctx);
    const unsigned sum = a + v + c;
    ctx->a = static_cast<uint8_t>(sum);
    ctx->f_z = alu_flag(ctx->a == 0);
    ctx->f_n = 0;
    ctx->f_h = alu_flag((a & 0x0F) + (v & 0x0F) + c > 0x0F);
    ctx->f_c = alu_flag(sum > 0xFF);
}

// The flags of A - v, shared by SUB and CP.
inline void alu_sub_flags(GBContext* ctx, uint8_t a, uint8_t v) {
    ctx->f_z = alu_flag(a == v);
    ctx->f_n = 1;
    ctx->f_h = alu_flag((v & 0x0F) > (a & 0x0F));
    ctx->f_c = alu_flag(v > a);
}

inline void gb_sub8(GBContext* ctx, uint8_t v) {
    const uint8_t a = ctx->a;
    ctx->a = static_cast<uint8_t>(a - v);
    alu_sub_flags(ctx, a, v);
}

inline void gb_sbc8(GBContext* ctx, uint8_t v) {
    const int a = ctx->a;
    const int c = static_cast<int>(alu_carry_in(ctx));
    const int difference = a - v - c;
    ctx->a = static_cast<uint8_t>(difference);
    ctx->f_z = alu_flag(ctx->a == 0);
    ctx->f_n = 1;
    ctx->f_h = alu_flag((v & 0x0F) + c > (a & 0x0F));
    ctx->f_c = alu_flag(difference < 0);
}

inline void gb_and8(GBContext* ctx, uint8_t v) {
    ctx->a &= v;
    ctx->f_z = alu_flag(ctx->a == 0);
    ctx->f_n = 0;
    ctx->f_h = 1;
    ctx->f_c = 0;
}

inline void gb_or8(GBContext* ctx, uint8_t v) {
    ctx->a |= v;
    ctx->f_z = alu_flag(ctx->a == 0);
    ctx->f_n = 0;
    ctx->f_h = 0;
    ctx->f_c = 0;
}

inline void gb_xor8(GBContext* ctx, uint8_t v) {
    ctx->a ^= v;
    ctx->f_z = alu_flag(ctx->a == 0);
    ctx->f_n = 0;
    ctx->f_h = 0;
    ctx->f_c = 0;
}

inline void gb_cp8(GBContext* ctx, uint8_t v) { alu_sub_flags(ctx, ctx->a, v); }

inline uint8_t gb_inc8(GBContext* ctx, uint8_t v) {
    const uint8_t r = static_cast<uint8_t>(v + 1);
    ctx->f_z = alu_flag(r == 0);
    ctx->f_n = 0;
    ctx->f_h = alu_flag((v & 0x0F) == 0x0F);
    return r;
}

inline uint8_t gb_dec8(GBContext* ctx, uint8_t v) {
    const uint8_t r = static_cast<uint8_t>(v - 1);
    ctx->f_z = alu_flag(r == 0);
    ctx->f_n = 1;
    ctx->f_h = alu_flag((v & 0x0F) == 0);
    return r;
}

// ADD HL,rr: the half carry comes out of bit 11; Z is untouched.
inline void gb_add16(GBContext* ctx, uint16_t v) {
    const uint32_t hl = *gb_hl(ctx);
    const uint32_t sum = hl + v;
    *gb_hl(ctx) = static_cast<uint16_t>(sum);
    ctx->f_n = 0;
    ctx->f_h = alu_flag((hl & 0x0FFF) + (v & 0x0FFF) > 0x0FFF);
    ctx->f_c = alu_flag(sum > 0xFFFF);
}

// The CB rotates and shifts set Z from the result and clear N and H.
inline uint8_t alu_shift_result(GBContext* ctx, uint8_t r, bool carry) {
    ctx->f_z = alu_flag(r == 0);
    ctx->f_n = 0;
    ctx->f_h = 0;
    ctx->f_c = alu_flag(carry);
    return r;
}

inline uint8_t gb_rlc(GBContext* ctx, uint8_t v) {
    return alu_shift_result(ctx, static_cast<uint8_t>((v << 1) | (v >> 7)), (v & 0x80) != 0);
}

inline uint8_t gb_rrc(GBContext* ctx, uint8_t v) {
    return alu_shift_result(ctx, static_cast<uint8_t>((v >> 1) | (v << 7)), (v & 0x01) != 0);
}

inline uint8_t gb_rl(GBContext* ctx, uint8_t v) {
    return alu_shift_result(ctx, static_cast<uint8_t>((v << 1) | alu_carry_in(ctx)), (v & 0x80) != 0);
}

inline uint8_t gb_rr(GBContext* ctx, uint8_t v) {
    return alu_shift_result(ctx, static_cast<uint8_t>((alu_carry_in(ctx) << 7) | (v >> 1)), (v & 0x01) != 0);
}

inline uint8_t gb_sla(GBContext* ctx, uint8_t v) {
    return alu_shift_result(ctx, static_cast<uint8_t>(v << 1), (v & 0x80) != 0);
}

inline uint8_t gb_sra(GBContext* ctx, uint8_t v) {
    return alu_shift_result(ctx, static_cast<uint8_t>((v >> 1) | (v & 0x80)), (v & 0x01) != 0);
}

inline uint8_t gb_swap(GBContext* ctx, uint8_t v) {
    return alu_shift_result(ctx, static_cast<uint8_t>((v << 4) | (v >> 4)), false);
}

inline uint8_t gb_srl(GBContext* ctx, uint8_t v) {
    return alu_shift_result(ctx, static_cast<uint8_t>(v >> 1), (v & 0x01) != 0);
}

// BIT n,v: only the flags change; v is handed back unchanged.
inline uint8_t gb_bit(GBContext* ctx, uint8_t n, uint8_t v) {
    ctx->f_z = alu_flag((v & (1u << (n & 7))) == 0);
    ctx->f_n = 0;
    ctx->f_h = 1;
    return v;
}

// The rotates of A always clear Z, unlike their CB forms.
inline void alu_rotate_a(GBContext* ctx, uint8_t r, bool carry) {
    ctx->a = r;
    ctx->f_z = 0;
    ctx->f_n = 0;
    ctx->f_h = 0;
    ctx->f_c = alu_flag(carry);
}

inline void gb_rlca(GBContext* ctx) {
    const uint8_t a = ctx->a;
    alu_rotate_a(ctx, static_cast<uint8_t>((a << 1) | (a >> 7)), (a & 0x80) != 0);
}

inline void gb_rrca(GBContext* ctx) {
    const uint8_t a = ctx->a;
    alu_rotate_a(ctx, static_cast<uint8_t>((a >> 1) | (a << 7)), (a & 0x01) != 0);
}

inline void gb_rla(GBContext* ctx) {
    const uint8_t a = ctx->a;
    alu_rotate_a(ctx, static_cast<uint8_t>((a << 1) | alu_carry_in(ctx)), (a & 0x80) != 0);
}

inline void gb_rra(GBContext* ctx) {
    const uint8_t a = ctx->a;
    alu_rotate_a(ctx, static_cast<uint8_t>((alu_carry_in(ctx) << 7) | (a >> 1)), (a & 0x01) != 0);
}

// Decimal adjust after an addition or a subtraction of two BCD bytes; the carry is only ever set.
inline void gb_daa(GBContext* ctx) {
    unsigned t = ctx->a;
    if (ctx->f_n) {
        if (ctx->f_h) t = (t - 0x06) & 0xFF;
        if (ctx->f_c) t -= 0x60;
    } else {
        if (ctx->f_h || (t & 0x0F) > 0x09) t += 0x06;
        if (ctx->f_c || t >= 0xA0) t += 0x60;
        if (t > 0xFF) ctx->f_c = 1;
    }
    ctx->a = static_cast<uint8_t>(t);
    ctx->f_z = alu_flag(ctx->a == 0);
    ctx->f_h = 0;
}

// Builds the packed F (bits 7-4: Z, N, H, C) for PUSH AF.
inline void gb_pack_flags(GBContext* ctx) {
    ctx->f = static_cast<uint8_t>((ctx->f_z != 0 ? 0x80 : 0) | (ctx->f_n != 0 ? 0x40 : 0) |
                                  (ctx->f_h != 0 ? 0x20 : 0) | (ctx->f_c != 0 ? 0x10 : 0));
}

// POP AF: the low nibble of F does not exist, and the flag bytes follow bits 7-4.
inline void gb_unpack_flags(GBContext* ctx, uint16_t af) {
    *gb_af(ctx) = static_cast<uint16_t>(af & 0xFFF0);
    ctx->f_z = alu_flag((af & 0x80) != 0);
    ctx->f_n = alu_flag((af & 0x40) != 0);
    ctx->f_h = alu_flag((af & 0x20) != 0);
    ctx->f_c = alu_flag((af & 0x10) != 0);
}
