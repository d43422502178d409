// Every translated boundary of a machine, entered through gb_dispatch with single_step, runs
// exactly one instruction with the same registers, flags, cycles and memory effects as the
// interpreter from the same state. Built once per machine (OSSIVANE_MANIFEST names its manifest).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/core.h"
#include "dispatch/dispatch.h"
#include "dispatch/fallback.h"
#include "dispatch/generated_layer.h"
#include "interpreter/interpreter.h"

void Ossivane_dispatch_ff(GBContext* ctx, uint16_t addr, uint16_t bank);

namespace {

constexpr uint16_t kHramStart = 0xFF80;
constexpr uint8_t kHramRoutine[] = {0x3E, 0xC0, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
constexpr int kStatesPerBoundary = 4;

struct Boundary {
    uint16_t bank;
    uint16_t address;
};

std::vector<Boundary> manifest_boundaries() {
    std::ifstream in(OSSIVANE_MANIFEST);
    std::vector<Boundary> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind, address;
        unsigned bank = 0;
        if (!(fields >> kind) || kind != "boundary") continue;
        fields >> bank >> address;
        out.push_back({static_cast<uint16_t>(bank), static_cast<uint16_t>(std::stoul(address, nullptr, 16))});
    }
    return out;
}

uint64_t next_random(uint64_t* state) {
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Random bytes that the memories of each start state are cut from.
const std::vector<uint8_t>& noise() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(2 * kWramSize);
        uint64_t state = 1;
        for (uint8_t& v : b) v = static_cast<uint8_t>(next_random(&state));
        return b;
    }();
    return bytes;
}

// The same start state in both machines: the bank mapped, memories and registers from the seed.
// State 0 points HL, BC and DE into work RAM, state 1 into HRAM, the others anywhere.
bool prepare(GBContext* ctx, const Boundary& at, uint64_t seed, int variant) {
    gb_context_reset(ctx, true);
    if (at.bank != 0) gb_write8(ctx, 0x2100, static_cast<uint8_t>(at.bank));
    uint64_t state = seed;
    const size_t offset = next_random(&state) % kWramSize;
    std::memcpy(ctx->wram, noise().data() + offset, kWramSize);
    std::memcpy(ctx->hram, noise().data() + offset / 2, kHramSize);
    auto pointer = [&]() -> uint16_t {
        const uint16_t r = static_cast<uint16_t>(next_random(&state));
        if (variant == 0) return static_cast<uint16_t>(0xC000 + (r & 0x1FFF));
        if (variant == 1) return static_cast<uint16_t>(0xFF80 + (r % 0x7F));
        return r;
    };
    const uint64_t r = next_random(&state);
    ctx->a = static_cast<uint8_t>(r);
    *gb_bc(ctx) = pointer();
    *gb_de(ctx) = pointer();
    *gb_hl(ctx) = pointer();
    ctx->sp = static_cast<uint16_t>(0xC100 + ((r >> 8) & 0x1EFE));
    ctx->f_z = (r >> 32) & 1;
    ctx->f_n = (r >> 33) & 1;
    ctx->f_h = (r >> 34) & 1;
    ctx->f_c = (r >> 35) & 1;
    ctx->ime = (r >> 36) & 1;
    ctx->ime_pending = (r >> 37) & 1;
    ctx->pc = at.address;
    return gb_resolve_rom_bank(ctx, at.address) == at.bank;
}

std::string difference(const GBContext* gen, const GBContext* ref) {
    std::ostringstream out;
    auto field = [&](const char* name, unsigned g, unsigned r) {
        if (g != r) out << " " << name << " generated " << std::hex << g << " interpreter " << r << ";";
    };
    field("a", gen->a, ref->a);
    field("f", gen->f, ref->f);
    field("b", gen->b, ref->b);
    field("c", gen->c, ref->c);
    field("d", gen->d, ref->d);
    field("e", gen->e, ref->e);
    field("h", gen->h, ref->h);
    field("l", gen->l, ref->l);
    field("sp", gen->sp, ref->sp);
    field("pc", gen->pc, ref->pc);
    field("f_z", gen->f_z, ref->f_z);
    field("f_n", gen->f_n, ref->f_n);
    field("f_h", gen->f_h, ref->f_h);
    field("f_c", gen->f_c, ref->f_c);
    field("ime", gen->ime, ref->ime);
    field("ime_pending", gen->ime_pending, ref->ime_pending);
    field("halted", gen->halted, ref->halted);
    field("halt_bug", gen->halt_bug, ref->halt_bug);
    field("stopped", gen->stopped, ref->stopped);
    field("stop_mode_active", gen->stop_mode_active, ref->stop_mode_active);
    field("cycles", gen->cycles, ref->cycles);
    field("total_cycles", static_cast<unsigned>(gen->total_cycles), static_cast<unsigned>(ref->total_cycles));
    field("div_counter", gen->div_counter, ref->div_counter);
    field("rom_bank", gen->rom_bank, ref->rom_bank);
    field("ram_enabled", gen->ram_enabled, ref->ram_enabled);
    field("dma.active", gen->dma.active, ref->dma.active);
    field("dma.pending", gen->dma.pending, ref->dma.pending);
    auto block = [&](const char* name, const uint8_t* g, const uint8_t* r, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            if (g[i] != r[i]) {
                out << " " << name << "[" << std::hex << i << "] generated " << unsigned{g[i]} << " interpreter "
                    << unsigned{r[i]} << ";";
                return;
            }
        }
    };
    block("wram", gen->wram, ref->wram, kWramSize);
    block("hram", gen->hram, ref->hram, kHramSize);
    block("io", gen->io, ref->io, kIoSize);
    block("vram", gen->vram, ref->vram, kVramSize);
    block("oam", gen->oam, ref->oam, kOamSize);
    if (gen->eram_size == ref->eram_size && gen->eram_size) block("eram", gen->eram, ref->eram, gen->eram_size);
    return out.str();
}

TEST(GeneratedEquivalence, EveryBoundaryStepsLikeTheInterpreter) {
    // The HRAM routine's boundaries are checked against the executors in HramRoutine below; the
    // interpreter runs the executors there too, so it offers no single-instruction reference.
    std::vector<Boundary> boundaries;
    for (const Boundary& b : manifest_boundaries())
        if (b.address < 0x8000) boundaries.push_back(b);
    ASSERT_FALSE(boundaries.empty()) << "no boundaries in " << OSSIVANE_MANIFEST;
    GBConfig config = *Ossivane_default_config();
    config.audio_enabled = 0;
    GBContext* gen = gb_context_create(&config);
    GBContext* ref = gb_context_create(&config);
    ASSERT_TRUE(gen && ref);
    Ossivane_init(gen);
    Ossivane_init(ref);
    quon_dispatch_fallback_tracking_enabled = 1;
    int checked = 0, failures = 0;
    for (const Boundary& at : boundaries) {
        for (int variant = 0; variant < kStatesPerBoundary && failures < 20; ++variant) {
            const uint64_t seed = (uint64_t{at.bank} << 32) ^ (uint64_t{at.address} << 8) ^ static_cast<uint64_t>(variant);
            const bool mapped = prepare(gen, at, seed, variant);
            prepare(ref, at, seed, variant);
            ASSERT_TRUE(mapped) << "bank " << at.bank << " cannot be mapped at " << std::hex << at.address;
            const uint64_t fallbacks = gen->dispatch_fallbacks;
            // Half the states run with the test breakpoint on, so LD B,B is compared both ways.
            quon_test_breakpoint_enabled = static_cast<uint8_t>(variant & 1);
            gen->single_step = 1;
            ref->single_step = 1;
            gb_dispatch(gen, at.address);
            gb_interpret(ref, at.address);
            gen->single_step = 0;
            ref->single_step = 0;
            ++checked;
            const std::string diff = difference(gen, ref);
            if (!diff.empty()) {
                ++failures;
                const size_t offset = at.address < 0x4000 ? at.address : at.bank * 0x4000u + at.address - 0x4000u;
                const unsigned opcode = rom_data[offset];
                ADD_FAILURE() << at.bank << ":" << std::hex << at.address << " opcode " << opcode << " state "
                              << variant << ":" << diff;
            }
            if (gen->dispatch_fallbacks != fallbacks) {
                ++failures;
                ADD_FAILURE() << at.bank << ":" << std::hex << at.address << " ran in the interpreter";
            }
        }
    }
    quon_dispatch_fallback_tracking_enabled = 0;
    quon_test_breakpoint_enabled = 0;
    std::printf("[EQUIVALENCE] %zu boundaries, %d steps compared\n", boundaries.size(), checked);
    gb_context_destroy(gen);
    gb_context_destroy(ref);
}

// The bank-0 translation of the game's HRAM routine, run from FF80 to its RET, ends in the state
// that the RAM and wait-loop executors reach for the same routine.
TEST(GeneratedEquivalence, HramRoutineEndsAsTheExecutorsDo) {
    GBConfig config = *Ossivane_default_config();
    config.audio_enabled = 0;
    GBContext* gen = gb_context_create(&config);
    GBContext* ref = gb_context_create(&config);
    ASSERT_TRUE(gen && ref);
    Ossivane_init(gen);
    Ossivane_init(ref);
    const Boundary start{0, kHramStart};
    prepare(gen, start, 5, 0);
    prepare(ref, start, 5, 0);
    std::memcpy(gen->hram, kHramRoutine, sizeof(kHramRoutine));
    std::memcpy(ref->hram, kHramRoutine, sizeof(kHramRoutine));
    // A return address in work RAM ends both runs outside HRAM.
    gen->sp = ref->sp = 0xD000;
    gen->wram_bank = ref->wram_bank = 1;
    gen->wram[0x1000] = ref->wram[0x1000] = 0x34;
    gen->wram[0x1001] = ref->wram[0x1001] = 0xC2;
    gen->ime = ref->ime = 0;
    for (int guard = 0; gen->pc >= kHramStart && guard < 1000; ++guard) {
        gen->stopped = 0;
        Ossivane_dispatch_ff(gen, gen->pc, 0);
    }
    // One instruction (or one executor run) per session, so the reference stops where its RET lands.
    ref->single_step = 1;
    for (int guard = 0; ref->pc >= kHramStart && guard < 1000; ++guard) {
        ref->stopped = 0;
        gb_interpret(ref, ref->pc);
    }
    ref->single_step = 0;
    gen->stopped = ref->stopped = 0;
    // Both PPUs where a catch-up at every tick leaves them, as a run call's end does.
    gb_sync_if_lagging(gen);
    gb_sync_if_lagging(ref);
    EXPECT_EQ(gen->pc, 0xC234);
    EXPECT_EQ(difference(gen, ref), "");
    gb_context_destroy(gen);
    gb_context_destroy(ref);
}

}  // namespace
