// DMG OAM corruption: a CPU address in FE00-FEFF during the PPU's OAM scan corrupts the OAM row
// that the PPU is reading, with a pattern that depends on the kind of access and on the row.
#include <cstdio>
#include <cstring>

#include "core/core.h"
#include "ppu/ppu.h"

namespace {

constexpr size_t kOamRowBytes = 8;
constexpr uint32_t kStartupScanOffset = 6;   // the start-up line reaches row 1 six dots later
constexpr uint32_t kLastRowPosition = 151;   // 2 x dot, last position inside row 19

uint16_t row_word(const uint8_t* oam, size_t row, size_t word) {
    const uint8_t* p = oam + row * kOamRowBytes + word * 2;
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void set_row_word(uint8_t* oam, size_t row, size_t word, uint16_t value) {
    uint8_t* p = oam + row * kOamRowBytes + word * 2;
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void copy_row(uint8_t* oam, size_t from, size_t to) {
    std::memcpy(oam + to * kOamRowBytes, oam + from * kOamRowBytes, kOamRowBytes);
}

// Row lookup plus the optional trace line shared by both hooks; false when nothing is corrupted
// (always outside FE00-FEFF). The PPU is brought up to date first: the row depends on its dot.
bool find_corrupted_row(GBContext* ctx, uint16_t addr, const char* access, size_t* row) {
    if ((addr & 0xFF00) != 0xFE00) return false;
    gb_sync_if_lagging(ctx);
    size_t offset = 0;
    bool found = quon_dmg_accessed_oam_row(ctx, &offset);
    if (quon_trace_enabled == 1) {
        const GBPPUState* ppu = ctx->ppu;
        std::fprintf(stderr,
                     "[OAM-BUG] access=%s addr=%04X model=%u ly=%u mode=%u visible=%u startup=%u dot=%u row=%s%zu "
                     "cycles=%u pc=%04X\n",
                     access, addr, ctx->config.model, ppu ? ppu->ly : 0u, ppu ? ppu->mode : 0u,
                     ppu ? ppu->visible_mode : 0u, ppu ? ppu->startup : 0u, ppu ? ppu->mode_cycles : 0u,
                     found ? "" : "none/", found ? offset : size_t{0}, ctx->cycles, ctx->pc);
    }
    if (found) *row = offset / kOamRowBytes;
    return found;
}

}  // namespace

bool quon_dmg_accessed_oam_row(GBContext* ctx, size_t* row_offset) {
    const GBPPUState* ppu = ctx->ppu;
    if (!ppu || gb_is_cgb(ctx)) return false;
    if (!(ppu->lcdc & 0x80)) return false;
    bool startup_line = ppu->mode == 0 && ppu->startup == 1;
    if (ppu->mode != 2 && !startup_line) return false;
    if (ppu->ly > 143) return false;
    uint64_t t = ppu->mode_cycles;
    uint64_t x;
    if (ppu->mode == 2) {
        x = 2 * t;
    } else {
        if (t < kStartupScanOffset) return false;
        x = 2 * t - 2 * kStartupScanOffset;
    }
    if (x > kLastRowPosition) return false;
    *row_offset = static_cast<size_t>((x & 0xF8) + kOamRowBytes);
    return true;
}

void quon_trigger_oam_bug_write(GBContext* ctx, uint16_t addr) {
    if ((addr & 0xFF00) != 0xFE00) return;  // the common case, without the row lookup's call
    size_t k = 0;
    if (!find_corrupted_row(ctx, addr, "write", &k)) return;
    uint8_t* oam = ctx->oam;
    uint16_t a = row_word(oam, k, 0);
    uint16_t b = row_word(oam, k - 1, 0);
    uint16_t c = row_word(oam, k - 1, 2);
    set_row_word(oam, k, 0, static_cast<uint16_t>(((a ^ c) & (b ^ c)) ^ c));
    std::memcpy(oam + k * kOamRowBytes + 2, oam + (k - 1) * kOamRowBytes + 2, kOamRowBytes - 2);
}

void quon_trigger_oam_bug_read(GBContext* ctx, uint16_t addr) {
    if ((addr & 0xFF00) != 0xFE00) return;  // the common case, without the row lookup's call
    size_t k = 0;
    if (!find_corrupted_row(ctx, addr, "read", &k)) return;
    uint8_t* oam = ctx->oam;
    uint16_t a = row_word(oam, k, 0);
    uint16_t b = row_word(oam, k - 1, 0);
    uint16_t c = row_word(oam, k - 1, 2);
    if (k % 2 == 1) {
        uint16_t v = static_cast<uint16_t>(b | (a & c));
        set_row_word(oam, k - 1, 0, v);
        set_row_word(oam, k, 0, v);
        copy_row(oam, k - 1, k);
        return;
    }
    uint16_t d = row_word(oam, k - 2, 0);
    if (k % 4 == 2) {
        set_row_word(oam, k - 1, 0, static_cast<uint16_t>((b & (a | c | d)) | (a & c & d)));
        copy_row(oam, k - 1, k - 2);
        copy_row(oam, k - 1, k);
        return;
    }
    uint16_t e = row_word(oam, k - 4, 0);
    uint16_t v = 0;
    switch (k) {
        case 4:
            v = static_cast<uint16_t>((b & (a | c | d | e)) | (a & c & d & e));
            break;
        case 8: {
            uint16_t p = row_word(oam, k - 1, 1);
            uint16_t q = row_word(oam, k - 2, 1);
            v = static_cast<uint16_t>((b & (a | c | d | e | (q & ~p))) | (c & d & e));
            break;
        }
        case 12:
            v = static_cast<uint16_t>((b & (a | c | d | e)) | (c & d & e));
            break;
        default:  // 16
            v = static_cast<uint16_t>(b | (a & c & d & e));
            break;
    }
    set_row_word(oam, k - 1, 0, v);
    copy_row(oam, k - 1, k - 2);
    copy_row(oam, k - 1, k - 4);
    copy_row(oam, k - 1, k);
    if (k == 16) copy_row(oam, 16, 0);
}
