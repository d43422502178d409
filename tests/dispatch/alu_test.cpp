// The ALU helpers against references written another way (carries from the XOR of operands and
// result, 9-bit rotates, the classic DAA correction), over every input, and the examples of the
// hardware manuals as literal rows.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "dispatch/alu.h"

namespace {

// The members are int so that they can also hold kKeep. Brace lists throughout give them in the
// order Z, N, H, C.
struct Flags {
    int z, n, h, c;
    bool operator==(const Flags&) const = default;
};

// Prints four digits in the order Z, N, H, C, so 1011 means all but N are set.
std::ostream& operator<<(std::ostream& os, const Flags& f) { return os << f.z << f.n << f.h << f.c; }

// A bare context made without gb_context_create, enough for helpers that work on registers and
// flags. The conversion operator lets a Cpu be passed straight to them, while the unique_ptr keeps
// ownership.
struct Cpu {
    std::unique_ptr<GBContext> ctx = std::make_unique<GBContext>();
    GBContext* operator->() const { return ctx.get(); }
    operator GBContext*() const { return ctx.get(); }
    // Sets the four separate flag bytes and leaves the packed register f alone; PackAndUnpackFlags
    // relies on that difference.
    void set(uint8_t a, Flags f) {
        ctx->a = a;
        ctx->f_z = static_cast<uint8_t>(f.z);
        ctx->f_n = static_cast<uint8_t>(f.n);
        ctx->f_h = static_cast<uint8_t>(f.h);
        ctx->f_c = static_cast<uint8_t>(f.c);
    }
    Flags flags() const { return {ctx->f_z, ctx->f_n, ctx->f_h, ctx->f_c}; }
};

constexpr int kKeep = -1;  // the flag must come out as it went in

// Flags as expected, with kKeep replaced by the incoming value.
Flags expect(Flags want, Flags before) {
    return {want.z == kKeep ? before.z : want.z, want.n == kKeep ? before.n : want.n,
            want.h == kKeep ? before.h : want.h, want.c == kKeep ? before.c : want.c};
}

struct Outcome {
    unsigned result;
    Flags flags;
};

using AluOp = void (*)(GBContext*, uint8_t);
using Reference = Outcome (*)(unsigned a, unsigned v, unsigned carry);

// The XOR of both operands and the sum leaves the carry that entered each bit, so bit 4 is the
// half carry. For 0F+01=10 the XOR is 1E, which has bit 4 set.
Outcome ref_add(unsigned a, unsigned v, unsigned carry) {
    const unsigned r = a + v + carry;
    return {r & 0xFF, {(r & 0xFF) == 0, 0, ((a ^ v ^ r) & 0x10) != 0, (r & 0x100) != 0}};
}

// Nine bits are kept so that bit 8 shows the borrow. 00-00-1 wraps to 1FF: result FF with H and C
// set. The lowest case, 00-FF-1, gives 100: result 00 with C set.
Outcome ref_sub(unsigned a, unsigned v, unsigned carry) {
    const unsigned r = (a - v - carry) & 0x1FF;
    return {r & 0xFF, {(r & 0xFF) == 0, 1, ((a ^ v ^ r) & 0x10) != 0, (r & 0x100) != 0}};
}

TEST(Alu, EightBitArithmeticAndLogicOverEveryInput) {
    // uses_carry decides whether the reference sees the incoming carry, and writes_a is false for
    // CP, which must leave A as it was.
    struct Row {
        const char* name;
        AluOp op;
        Reference ref;
        bool uses_carry;
        bool writes_a;
    };
    const Row rows[] = {
        {"ADD", gb_add8, ref_add, false, true},
        {"ADC", gb_adc8, ref_add, true, true},
        {"SUB", gb_sub8, ref_sub, false, true},
        {"SBC", gb_sbc8, ref_sub, true, true},
        {"CP", gb_cp8, ref_sub, false, false},
        {"AND", gb_and8, [](unsigned a, unsigned v, unsigned) { return Outcome{a & v, {(a & v) == 0, 0, 1, 0}}; },
         false, true},
        {"OR", gb_or8, [](unsigned a, unsigned v, unsigned) { return Outcome{a | v, {(a | v) == 0, 0, 0, 0}}; },
         false, true},
        {"XOR", gb_xor8, [](unsigned a, unsigned v, unsigned) { return Outcome{a ^ v, {a == v, 0, 0, 0}}; }, false,
         true},
    };
    Cpu cpu;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int failures = 0;
        for (unsigned a = 0; a < 256; ++a) {
            for (unsigned v = 0; v < 256; ++v) {
                for (int carry = 0; carry < 2; ++carry) {
                    // Each flag comes in as 0 in one pass and 1 in the other, so an operation that
                    // forgets to write a flag is wrong in at least one of them.
                    const Flags before{carry, 1 - carry, carry, carry};
                    cpu.set(static_cast<uint8_t>(a), before);
                    row.op(cpu, static_cast<uint8_t>(v));
                    // ADD, SUB and CP are run with the carry flag set too, but their reference
                    // gets 0. A helper that wrongly adds the carry in therefore fails.
                    const Outcome want = row.ref(a, v, row.uses_carry ? carry : 0);
                    const unsigned want_a = row.writes_a ? want.result : a;
                    if (cpu->a != want_a || cpu.flags() != want.flags) {
                        ADD_FAILURE() << "A=" << a << " v=" << v << " carry=" << carry << ": got A=" << int(cpu->a)
                                      << " flags " << cpu.flags() << ", want A=" << want_a << " flags " << want.flags;
                        // The sixth mismatch ends the whole test, so the operations further down
                        // the table are not run after that.
                        if (++failures > 5) return;
                    }
                }
            }
        }
    }
}

TEST(Alu, IncAndDecKeepCarryAndLeaveA) {
    Cpu cpu;
    for (unsigned v = 0; v < 256; ++v) {
        for (int carry = 0; carry < 2; ++carry) {
            SCOPED_TRACE(testing::Message() << "v=" << v << " carry=" << carry);
            // N comes in as 1 and as 0 over the two passes, which catches both an INC that does
            // not clear it and a DEC that does not set it.
            const Flags before{1 - carry, 1 - carry, 1 - carry, carry};
            cpu.set(0x5A, before);
            const unsigned up = (v + 1) & 0xFF;
            EXPECT_EQ(gb_inc8(cpu, static_cast<uint8_t>(v)), up);
            EXPECT_EQ(cpu.flags(), (Flags{up == 0, 0, ((v ^ up) & 0x10) != 0, carry}));
            cpu.set(0x5A, before);
            // For v=0 the unsigned subtraction wraps and the mask leaves FF. Bit 4 differs between
            // 00 and FF, so H is expected.
            const unsigned down = (v - 1) & 0xFF;
            EXPECT_EQ(gb_dec8(cpu, static_cast<uint8_t>(v)), down);
            EXPECT_EQ(cpu.flags(), (Flags{down == 0, 1, ((v ^ down) & 0x10) != 0, carry}));
            EXPECT_EQ(cpu->a, 0x5A);
        }
    }
}

TEST(Alu, AddHlCarriesOutOfBits11And15AndKeepsZ) {
    // Every nibble pattern that can carry or not: each 16-bit value built from nibbles 0, 1, 7, 8, E, F.
    const unsigned nibbles[] = {0x0, 0x1, 0x7, 0x8, 0xE, 0xF};
    // The lowest nibble takes just 0, 1 and F, enough for sums with and without a carry out of it.
    // That makes 6*6*6*3 = 648 values and 419,904 pairs, each run with both values of Z.
    std::vector<unsigned> values;
    for (unsigned n3 : nibbles)
        for (unsigned n2 : nibbles)
            for (unsigned n1 : nibbles)
                for (unsigned n0 : {0x0u, 0x1u, 0xFu}) values.push_back(n3 << 12 | n2 << 8 | n1 << 4 | n0);
    Cpu cpu;
    for (unsigned hl : values) {
        for (unsigned v : values) {
            for (int z = 0; z < 2; ++z) {
                cpu.set(0x00, {z, 1, 0, 0});
                *gb_hl(cpu) = static_cast<uint16_t>(hl);
                gb_add16(cpu, static_cast<uint16_t>(v));
                const unsigned r = hl + v;
                // H is the carry into bit 12: 0FFF+0001=1000 gives the XOR 1FFE, with bit 12 set.
                // N went in as 1 and must come out as 0.
                const Flags want{z, 0, ((hl ^ v ^ r) & 0x1000) != 0, r > 0xFFFF};
                if (*gb_hl(cpu) != (r & 0xFFFF) || cpu.flags() != want) {
                    FAIL() << "HL=" << hl << " v=" << v << ": got " << *gb_hl(cpu) << " " << cpu.flags();
                }
            }
        }
    }
}

using ShiftOp = uint8_t (*)(GBContext*, uint8_t);

// Negative, so that these markers cannot be mistaken for the bit numbers 0 to 7.
constexpr int kCarryIn = -1;
constexpr int kZero = -2;
constexpr int kNoCarryOut = -3;

// Bit i of the result taken from bit from[i] of v, the incoming carry, or 0.
unsigned permute(unsigned v, unsigned carry, const int (&from)[8]) {
    unsigned r = 0;
    for (int i = 0; i < 8; ++i) {
        // The markers are tested before the shift, because shifting by a negative count is
        // undefined. RL of 80 with carry 1 takes bit 0 from the carry and drops bit 7, which gives
        // 01.
        const unsigned bit = from[i] == kCarryIn ? carry : from[i] == kZero ? 0 : (v >> from[i]) & 1;
        r |= bit << i;
    }
    return r;
}

TEST(Alu, CbRotatesShiftsAndSwapOverEveryInput) {
    struct Row {
        const char* name;
        ShiftOp op;
        int from[8];    // where each result bit comes from
        int carry_bit;  // the bit of v that becomes the carry
    };
    // Each list starts with the source of result bit 0. SRA names bit 7 twice because the sign
    // stays in place: 81 becomes C0, and the old bit 0 goes to the carry.
    const Row rows[] = {
        {"RLC", gb_rlc, {7, 0, 1, 2, 3, 4, 5, 6}, 7},
        {"RRC", gb_rrc, {1, 2, 3, 4, 5, 6, 7, 0}, 0},
        {"RL", gb_rl, {kCarryIn, 0, 1, 2, 3, 4, 5, 6}, 7},
        {"RR", gb_rr, {1, 2, 3, 4, 5, 6, 7, kCarryIn}, 0},
        {"SLA", gb_sla, {kZero, 0, 1, 2, 3, 4, 5, 6}, 7},
        {"SRA", gb_sra, {1, 2, 3, 4, 5, 6, 7, 7}, 0},
        {"SWAP", gb_swap, {4, 5, 6, 7, 0, 1, 2, 3}, kNoCarryOut},
        {"SRL", gb_srl, {1, 2, 3, 4, 5, 6, 7, kZero}, 0},
    };
    Cpu cpu;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (unsigned v = 0; v < 256; ++v) {
            for (int carry = 0; carry < 2; ++carry) {
                const unsigned r = permute(v, static_cast<unsigned>(carry), row.from);
                const int c_out = row.carry_bit == kNoCarryOut ? 0 : int((v >> row.carry_bit) & 1);
                // N and H go in as 1 and have to be cleared by each of these operations. A holds
                // 5A to show that the result is only returned.
                cpu.set(0x5A, {1 - carry, 1, 1, carry});
                const unsigned got = row.op(cpu, static_cast<uint8_t>(v));
                if (got != r || cpu.flags() != (Flags{r == 0, 0, 0, c_out})) {
                    FAIL() << "v=" << v << " carry=" << carry << ": got " << got << " " << cpu.flags() << ", want "
                           << r;
                }
                EXPECT_EQ(cpu->a, 0x5A);
            }
        }
    }
}

// Compares each short form with its CB form, which CbRotatesShiftsAndSwapOverEveryInput checks
// against permute. The difference is Z: for A=00 without carry RLC sets it, while RLCA must clear
// it.
TEST(Alu, RotatesOfAClearZWhateverTheResult) {
    struct Row {
        const char* name;
        void (*op)(GBContext*);
        ShiftOp cb_form;
    };
    const Row rows[] = {{"RLCA", gb_rlca, gb_rlc}, {"RRCA", gb_rrca, gb_rrc}, {"RLA", gb_rla, gb_rl}, {"RRA", gb_rra, gb_rr}};
    Cpu cpu;
    Cpu cb;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (unsigned a = 0; a < 256; ++a) {
            for (int carry = 0; carry < 2; ++carry) {
                cpu.set(static_cast<uint8_t>(a), {1, 1, 1, carry});
                // The second machine needs the same incoming carry, since RL and RR shift it into
                // the result.
                cb.set(0, {1, 1, 1, carry});
                row.op(cpu);
                const uint8_t want = row.cb_form(cb, static_cast<uint8_t>(a));
                ASSERT_EQ(cpu->a, want) << "A=" << a;
                ASSERT_EQ(cpu.flags(), (Flags{0, 0, 0, cb->f_c})) << "A=" << a;
            }
        }
    }
}

TEST(Alu, BitTestsOneBitAndKeepsCarry) {
    Cpu cpu;
    for (unsigned n = 0; n < 8; ++n) {
        for (unsigned v = 0; v < 256; ++v) {
            for (int carry = 0; carry < 2; ++carry) {
                cpu.set(0x5A, {carry, 1, 0, carry});
                // The helper hands v back unchanged, and Z is the inverse of the tested bit. N
                // goes in as 1 and H as 0, so both have to be written.
                EXPECT_EQ(gb_bit(cpu, static_cast<uint8_t>(n), static_cast<uint8_t>(v)), v);
                ASSERT_EQ(cpu.flags(), (Flags{(v & (1u << n)) == 0, 0, 1, carry})) << "n=" << n << " v=" << v;
            }
        }
    }
}

// The classic correction form: decide the adjustment from the incoming A and flags, apply it.
Outcome ref_daa(unsigned a, Flags f) {
    unsigned correction = 0;
    int carry = f.c;
    // After a subtraction only the flags count and the digits are not looked at. This branch also
    // leaves the carry as it came in.
    if (f.n) {
        if (f.h) correction |= 0x06;
        if (f.c) correction |= 0x60;
        a = (a - correction) & 0xFF;
    } else {
        // Both comparisons use A before any correction. For 9A the low digit adds 06 and the value
        // above 99 adds 60, so 9A+66 wraps to 00 with carry.
        if (f.h || (a & 0x0F) > 9) correction |= 0x06;
        if (f.c || a > 0x99) {
            correction |= 0x60;
            carry = 1;
        }
        a = (a + correction) & 0xFF;
    }
    return {a, {a == 0, f.n, 0, carry}};
}

TEST(Alu, DaaOverEveryAWithEveryNhcCombination) {
    Cpu cpu;
    for (unsigned a = 0; a < 256; ++a) {
        for (int nhc = 0; nhc < 8; ++nhc) {
            for (int z = 0; z < 2; ++z) {
                // N, H and C are bits 2, 1 and 0 of nhc, so 5 means N and C. Z is varied as well,
                // to show that its old value has no influence.
                const Flags before{z, (nhc >> 2) & 1, (nhc >> 1) & 1, nhc & 1};
                cpu.set(static_cast<uint8_t>(a), before);
                gb_daa(cpu);
                const Outcome want = ref_daa(a, before);
                ASSERT_EQ(cpu->a, want.result) << "A=" << a << " nhc=" << nhc;
                ASSERT_EQ(cpu.flags(), want.flags) << "A=" << a << " nhc=" << nhc;
            }
        }
    }
}

TEST(Alu, ManualExamples) {
    struct Row {
        const char* name;
        // Takes nothing but the context, so operations that return their result are wrapped to
        // store it in A, where want_a can check it.
        void (*run)(GBContext*);
        uint8_t a;
        Flags before;
        unsigned want_a;
        Flags want;  // kKeep: as before
    };
    const Flags none{0, 0, 0, 0};
    const Flags carry{0, 0, 0, 1};
    const Row rows[] = {
        {"ADD 0F+01", [](GBContext* c) { gb_add8(c, 0x01); }, 0x0F, none, 0x10, {0, 0, 1, 0}},
        {"ADD FF+01", [](GBContext* c) { gb_add8(c, 0x01); }, 0xFF, none, 0x00, {1, 0, 1, 1}},
        {"ADC FF+00+c", [](GBContext* c) { gb_adc8(c, 0x00); }, 0xFF, carry, 0x00, {1, 0, 1, 1}},
        {"SUB 10-01", [](GBContext* c) { gb_sub8(c, 0x01); }, 0x10, none, 0x0F, {0, 1, 1, 0}},
        {"SBC 00-00-c", [](GBContext* c) { gb_sbc8(c, 0x00); }, 0x00, carry, 0xFF, {0, 1, 1, 1}},
        {"CP equal", [](GBContext* c) { gb_cp8(c, 0x42); }, 0x42, none, 0x42, {1, 1, 0, 0}},
        {"INC FF", [](GBContext* c) { c->a = gb_inc8(c, 0xFF); }, 0x00, carry, 0x00, {1, 0, 1, kKeep}},
        {"DEC 10", [](GBContext* c) { c->a = gb_dec8(c, 0x10); }, 0x00, none, 0x0F, {0, 1, 1, kKeep}},
        {"DEC 01", [](GBContext* c) { c->a = gb_dec8(c, 0x01); }, 0x00, carry, 0x00, {1, 1, 0, kKeep}},
        {"RLCA 00", gb_rlca, 0x00, {1, 0, 0, 0}, 0x00, {0, 0, 0, 0}},
        {"RLC 00", [](GBContext* c) { c->a = gb_rlc(c, 0x00); }, 0x00, none, 0x00, {1, 0, 0, 0}},
        {"RLC 80", [](GBContext* c) { c->a = gb_rlc(c, 0x80); }, 0x00, none, 0x01, {0, 0, 0, 1}},
        {"RL 80+c", [](GBContext* c) { c->a = gb_rl(c, 0x80); }, 0x00, carry, 0x01, {0, 0, 0, 1}},
        {"RR 01+c", [](GBContext* c) { c->a = gb_rr(c, 0x01); }, 0x00, carry, 0x80, {0, 0, 0, 1}},
        {"SRA 81", [](GBContext* c) { c->a = gb_sra(c, 0x81); }, 0x00, none, 0xC0, {0, 0, 0, 1}},
        {"SWAP F0", [](GBContext* c) { c->a = gb_swap(c, 0xF0); }, 0x00, carry, 0x0F, {0, 0, 0, 0}},
        {"SWAP 00", [](GBContext* c) { c->a = gb_swap(c, 0x00); }, 0x00, none, 0x00, {1, 0, 0, 0}},
        {"BIT 7 of 7F", [](GBContext* c) { gb_bit(c, 7, 0x7F); }, 0x00, {0, 1, 0, 1}, 0x00, {1, 0, 1, kKeep}},
        {"DAA 9A after add", gb_daa, 0x9A, none, 0x00, {1, 0, 0, 1}},
        {"DAA 00 after sub with H", gb_daa, 0x00, {0, 1, 1, 0}, 0xFA, {0, 1, 0, 0}},
        {"DAA 45+38=7D", gb_daa, 0x7D, none, 0x83, {0, 0, 0, 0}},
        {"DAA 83-38=4B", gb_daa, 0x4B, {0, 1, 1, 0}, 0x45, {0, 1, 0, 0}},
        {"DAA keeps a carry in", gb_daa, 0x12, {0, 0, 0, 1}, 0x72, {0, 0, 0, 1}},
    };
    Cpu cpu;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        cpu.set(row.a, row.before);
        row.run(cpu);
        EXPECT_EQ(cpu->a, row.want_a);
        // The expected flags need the incoming ones to resolve kKeep: INC FF expects C=1 here only
        // because the row starts with carry set.
        EXPECT_EQ(cpu.flags(), expect(row.want, row.before));
    }
}

TEST(Alu, AddHlExamplesKeepZ) {
    Cpu cpu;
    // Z goes in as 1 and survives the non-zero result 1000. The second half is the reverse: Z goes
    // in as 0 and stays 0 although HL wraps to 0000.
    cpu.set(0, {1, 1, 0, 0});
    *gb_hl(cpu) = 0x0FFF;
    gb_add16(cpu, 0x0001);
    EXPECT_EQ(*gb_hl(cpu), 0x1000);
    EXPECT_EQ(cpu.flags(), (Flags{1, 0, 1, 0}));
    cpu.set(0, {0, 1, 0, 0});
    *gb_hl(cpu) = 0xFFFF;
    gb_add16(cpu, 0x0001);
    EXPECT_EQ(*gb_hl(cpu), 0x0000);
    EXPECT_EQ(cpu.flags(), (Flags{0, 0, 1, 1}));
}

TEST(Alu, PackAndUnpackFlags) {
    Cpu cpu;
    gb_unpack_flags(cpu, 0x12FF);
    EXPECT_EQ(cpu->a, 0x12);
    EXPECT_EQ(cpu->f, 0xF0);
    EXPECT_EQ(cpu.flags(), (Flags{1, 1, 1, 1}));

    cpu->a = 0x3C;
    cpu.set(0x3C, {1, 0, 0, 0});
    // A stale value in f shows that packing builds it anew from the flag bytes: with only Z set,
    // AF becomes 3C80.
    cpu->f = 0x0F;
    gb_pack_flags(cpu);
    EXPECT_EQ(*gb_af(cpu), 0x3C80);

    // Any non-zero flag byte counts as set.
    cpu->f_z = 2;
    // Z and C land on bits 7 and 4, giving 90. Shifting the raw values 2 and 7 into place without
    // reducing them to 1 would give something else.
    cpu->f_c = 7;
    gb_pack_flags(cpu);
    EXPECT_EQ(cpu->f, 0x90);

    // Every packed value survives a round trip with its low nibble dropped.
    for (unsigned af = 0; af < 0x10000; af += 0x0F) {
        // A step of 0F moves the low nibble down by one each time, so all sixteen values of it get
        // dropped, and 4369 steps end exactly on FFFF.
        gb_unpack_flags(cpu, static_cast<uint16_t>(af));
        gb_pack_flags(cpu);
        ASSERT_EQ(*gb_af(cpu), af & 0xFFF0);
    }
}

}  // namespace
