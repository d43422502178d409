// Cartridge bank controllers: register writes at 0000-7FFF, ROM bank resolution, and the
// cartridge RAM / clock window at A000-BFFF.
#include "core/core.h"

namespace {

constexpr uint64_t kRomBankSize = 0x4000;
constexpr uint64_t kRamBankSize = 0x2000;
constexpr uint16_t kRamBase = 0xA000;
constexpr uint16_t kMbc2RamMask = 0x01FF;  // 512 half-byte cells, mirrored through BFFF
constexpr uint16_t kMbc2RegisterSelect = 0x0100;
constexpr uint8_t kOpenBus = 0xFF;

// None and Generic share fixed_write for register writes but differ on lookup: None ignores the
// stored bank, while Generic maps whatever rom_bank holds.
enum class MbcGroup : uint8_t { None, Mbc1, Mbc2, Mbc3, Mbc5, Generic };

inline MbcGroup mbc_group(uint8_t type) {
    switch (type) {
        case 0x00: case 0x08: case 0x09:
            return MbcGroup::None;
        case 0x01: case 0x02: case 0x03:
            return MbcGroup::Mbc1;
        case 0x05: case 0x06:
            return MbcGroup::Mbc2;
        case 0x0F: case 0x10: case 0x11: case 0x12: case 0x13:
            return MbcGroup::Mbc3;
        case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x1E:
            return MbcGroup::Mbc5;
        default:
            return MbcGroup::Generic;
    }
}

// Only the low nibble is compared, so 0x0A and 0x5A both enable the RAM and any other value
// disables it.
inline uint8_t ram_enable_value(uint8_t v) { return (v & 0x0F) == 0x0A ? 1 : 0; }

// The bank count must not be zero. The modulo also suits images whose bank count is not a power of
// two: bank 50 of 48 maps bank 2.
inline uint16_t reduce_bank(uint32_t bank, uint64_t banks) {
    return static_cast<uint16_t>(bank < banks ? bank : bank % banks);
}

// Banks 0 and 1 of a register that cannot select bank 0 both map bank 1.
inline uint32_t nonzero_bank(uint32_t bank) { return bank < 2 ? 1 : bank; }

// The zero test comes before the upper bits are joined, so upper 1 with low 0 gives 0x21, and bank
// 0x20 is reachable only through the lower window in mode 1. On a multicart, upper 1 with raw 0x10
// passes the test, keeps four zero bits and gives 0x10.
uint32_t mbc1_bank(const GBContext* ctx, uint16_t addr) {
    bool multicart = ctx->mbc1_multicart != 0;
    uint32_t upper = static_cast<uint32_t>(ctx->rom_bank_upper & 0x03) << (multicart ? 4 : 5);
    if (addr < 0x4000) return ctx->mbc_mode ? upper : 0;
    uint32_t raw = ctx->rom_bank_low & 0x1F;
    // The zero test sees all five bits even on a multicart, whose games use only four.
    uint32_t low = raw == 0 ? 1 : (multicart ? (raw & 0x0F) : raw);
    return upper | low;
}

// Keeps rom_bank equal to what the resolver gives for 4000-7FFF, so a handler that changes a bank
// register has to call this afterwards.
void refresh_rom_bank(GBContext* ctx) { ctx->rom_bank = gb_resolve_rom_bank(ctx, 0x4000); }

void mbc1_write(GBContext* ctx, uint16_t addr, uint8_t v) {
    // The shift numbers the 8 KiB blocks: 2000-3FFF is 1, 4000-5FFF is 2. The caller has refused
    // 8000 and above, so the default case is 6000-7FFF.
    switch (addr >> 13) {
        case 0: ctx->ram_enabled = ram_enable_value(v); break;
        case 1: ctx->rom_bank_low = v & 0x1F; break;
        case 2:
            ctx->rom_bank_upper = v & 0x03;
            // In mode 0 the RAM bank stays 0; the upper bits are still stored, and the mode write
            // below picks them up when it switches to mode 1.
            if (ctx->mbc_mode == 1) ctx->ram_bank = v & 0x03;
            break;
        default:
            ctx->mbc_mode = v & 0x01;
            ctx->ram_bank = ctx->mbc_mode ? ctx->rom_bank_upper : 0;
            break;
    }
    refresh_rom_bank(ctx);
}

void mbc2_write(GBContext* ctx, uint16_t addr, uint8_t v) {
    if (addr >= 0x4000) return;
    // Address bit 8 picks the register anywhere below 4000: a write to 2100 sets the ROM bank, one
    // to 2000 the RAM enable.
    if (addr & kMbc2RegisterSelect) {
        ctx->rom_bank_low = v & 0x0F;
        refresh_rom_bank(ctx);
    } else {
        ctx->ram_enabled = ram_enable_value(v);
    }
}

void mbc3_write(GBContext* ctx, uint16_t addr, uint8_t v) {
    switch (addr >> 13) {
        case 0: ctx->ram_enabled = ram_enable_value(v); break;
        case 1:
            ctx->rom_bank_low = v & 0x7F;
            refresh_rom_bank(ctx);
            break;
        case 2:
            // Values outside 00-03 and 08-0C leave the current selection alone. Choosing a clock
            // register keeps ram_bank.
            if (v <= 0x03) {
                ctx->rtc_mode = 0;
                ctx->ram_bank = v;
            } else if (v >= 0x08 && v <= 0x0C) {
                ctx->rtc_mode = 1;
                ctx->rtc_reg = v;
            }
            break;
        default: gb_rtc_latch_write(ctx, v); break;
    }
}

void mbc5_write(GBContext* ctx, uint16_t addr, uint8_t v) {
    if (addr < 0x2000) {
        ctx->ram_enabled = ram_enable_value(v);
    } else if (addr < 0x3000) {
        ctx->rom_bank_low = v;
        refresh_rom_bank(ctx);
    } else if (addr < 0x4000) {
        ctx->rom_bank_upper = v & 0x01;
        refresh_rom_bank(ctx);
    } else if (addr < 0x6000) {
        ctx->ram_bank = v & 0x0F;
    }
}

// The bank is stored without reduction to the image size, because the resolver reduces it on each
// lookup. A value of 0x20 masks to 0 and so selects bank 1.
void fixed_write(GBContext* ctx, uint16_t addr, uint8_t v) {
    if (addr < 0x2000 || addr >= 0x4000) return;
    ctx->rom_bank_low = v & 0x1F;
    ctx->rom_bank = static_cast<uint16_t>(nonzero_bank(v & 0x1F));
}

}  // namespace

uint16_t gb_resolve_rom_bank(GBContext* ctx, uint16_t addr) {
    if (!ctx || addr >= 0x8000 || !ctx->rom) return 0;
    // Counts whole banks only, so a trailing partial bank is never mapped, and an image shorter
    // than one bank resolves to bank 0.
    uint64_t banks = ctx->rom_size / kRomBankSize;
    if (banks == 0) return 0;
    MbcGroup group = mbc_group(ctx->mbc_type);
    // MBC1 must be handled before the shortcut for the lower window, since its mode 1 can map
    // another bank at 0000-3FFF.
    if (group == MbcGroup::Mbc1) return reduce_bank(mbc1_bank(ctx, addr), banks);
    if (addr < 0x4000) return 0;
    switch (group) {
        case MbcGroup::Mbc2: return reduce_bank(nonzero_bank(ctx->rom_bank_low & 0x0F), banks);
        case MbcGroup::Mbc3: return reduce_bank(nonzero_bank(ctx->rom_bank_low & 0x7F), banks);
        case MbcGroup::Mbc5:
            // Nine bits with no replacement of zero: upper 1 and low 0x05 give 0x105, and 0 really
            // maps bank 0 at 4000.
            return reduce_bank((static_cast<uint32_t>(ctx->rom_bank_upper & 0x01) << 8) | ctx->rom_bank_low, banks);
        case MbcGroup::None: return banks > 1 ? 1 : 0;
        default: return reduce_bank(ctx->rom_bank, banks);
    }
}

bool gb_resolve_rom_offset(GBContext* ctx, uint16_t addr, uint64_t* offset) {
    if (!ctx || addr >= 0x8000) return false;
    // With bank 3 selected, address 5123 gives 0xC000 + 0x1123 = 0xD123. The test below matters
    // for images under one bank; on failure the output is left unwritten.
    uint64_t at = static_cast<uint64_t>(gb_resolve_rom_bank(ctx, addr)) * kRomBankSize + (addr & 0x3FFF);
    if (at >= ctx->rom_size) return false;
    *offset = at;
    return true;
}

uint8_t gb_mbc_read_rom(GBContext* ctx, uint16_t addr) {
    uint64_t offset = 0;
    if (!gb_resolve_rom_offset(ctx, addr, &offset)) return kOpenBus;
    return quon_data_mod_read_rom(ctx, offset, false);
}

void gb_mbc_write_register(GBContext* ctx, uint16_t addr, uint8_t value) {
    if (addr >= 0x8000) return;
    switch (mbc_group(ctx->mbc_type)) {
        case MbcGroup::Mbc1: mbc1_write(ctx, addr, value); break;
        case MbcGroup::Mbc2: mbc2_write(ctx, addr, value); break;
        case MbcGroup::Mbc3: mbc3_write(ctx, addr, value); break;
        case MbcGroup::Mbc5: mbc5_write(ctx, addr, value); break;
        default: fixed_write(ctx, addr, value); break;
    }
}

uint8_t gb_mbc_read_ram(GBContext* ctx, uint16_t addr) {
    if (!ctx->ram_enabled) return kOpenBus;
    // The clock is tested before the RAM pointer, so a cartridge with a clock but no RAM can still
    // read it.
    if (ctx->rtc_mode) return gb_rtc_read(ctx);
    if (!ctx->eram || ctx->eram_size == 0) return kOpenBus;
    if (mbc_group(ctx->mbc_type) == MbcGroup::Mbc2) {
        uint16_t cell = addr & kMbc2RamMask;
        return cell < ctx->eram_size ? static_cast<uint8_t>(ctx->eram[cell] | 0xF0) : kOpenBus;
    }
    // Bank 2 at B000 gives 0x4000 + 0x1000 = 0x5000. A bank past the end of the RAM is not
    // wrapped: it reads FF, and the write path drops it. The address must lie in A000-BFFF.
    uint64_t index = ctx->ram_bank * kRamBankSize + static_cast<uint16_t>(addr - kRamBase);
    return index < ctx->eram_size ? ctx->eram[index] : kOpenBus;
}

void gb_mbc_write_ram(GBContext* ctx, uint16_t addr, uint8_t value) {
    if (!ctx->ram_enabled) return;
    if (ctx->rtc_mode) {
        gb_rtc_write(ctx, value);
        return;
    }
    if (!ctx->eram || ctx->eram_size == 0) return;
    if (mbc_group(ctx->mbc_type) == MbcGroup::Mbc2) {
        uint16_t cell = addr & kMbc2RamMask;
        // Only the low half is stored; the read path sets the upper four bits to 1.
        if (cell < ctx->eram_size) ctx->eram[cell] = value & 0x0F;
        return;
    }
    uint64_t index = ctx->ram_bank * kRamBankSize + static_cast<uint16_t>(addr - kRamBase);
    if (index < ctx->eram_size) ctx->eram[index] = value;
}
