// PPU record reset and the register interface the bus uses, with the registers' mirror in the I/O block.
#include <cstring>

#include "core/core.h"
#include "ppu/ppu_internal.h"

using namespace ppu_detail;

namespace {

// An LCD switch and a full reset both need this: ppu_begin_dot_transfer sets window_wy_matched
// when LY equals WY but does not clear it, so a match left over from before would let the window
// start on lines above WY.
void clear_window_state(GBPPUState* ppu) {
    ppu->window_line = 0;
    ppu->window_triggered = 0;
    ppu->window_wy_matched = 0;
    ppu->window_active = 0;
    ppu->window_drawn = 0;
}

// Line state after an LCD switch in either direction.
void reset_line_state(GBPPUState* ppu, uint8_t startup) {
    ppu->ly = 0;
    ppu->line = 0;
    ppu->mode = kModeHBlank;
    ppu->visible_mode = kModeHBlank;
    ppu->irq_mode = kModeHBlank;
    ppu->startup = startup;
    ppu->mode_cycles = 0;
    ppu->mode3_dots = kMode3BaseDots;
    // 376 - 172 gives 204 HBlank dots; with the 80 dots of OAM scan the three parts fill the 456
    // dots of a line.
    ppu->hblank_dots = static_cast<uint16_t>(kLineDotsAfterOamScan - kMode3BaseDots);
    clear_window_state(ppu);
    ppu->frame_ready = 0;
}

// Low byte first, the order palette_word reads back: 0x7FFF is stored as FF 7F, 32 times over the
// 64 bytes.
void fill_palette_ram(uint8_t* ram, uint16_t color) {
    for (size_t i = 0; i < 64; i += 2) {
        ram[i] = static_cast<uint8_t>(color & 0xFF);
        ram[i + 1] = static_cast<uint8_t>(color >> 8);
    }
}

// Only a change of bit 7 restarts the line state; the other bits are just stored and take effect
// at the next pixel or scan that reads lcdc.
void write_lcdc(GBPPUState* ppu, GBContext* ctx, uint8_t value) {
    uint8_t old = ppu->lcdc;
    ppu->lcdc = value;
    bool was_on = (old & kLcdcOn) != 0;
    bool now_on = (value & kLcdcOn) != 0;
    if (was_on && !now_on) {
        reset_line_state(ppu, kStartupNone);
        // Clears just the mode bits. The LY=LYC flag keeps its last value while the LCD is off,
        // although LY is now 0: 0x85 becomes 0x84.
        ppu->stat &= 0xFC;
        mirror_stat(ppu, ctx);
        quon_note_lcd_transition(ctx, false, old, value, ppu->ly, static_cast<uint8_t>(ppu->mode));
    } else if (!was_on && now_on) {
        reset_line_state(ppu, kStartupDelay);
        // LY was just set to 0, so LYC is compared with 0, and the mode bits stay clear for mode
        // 0. The flag must be in place before the interrupt check below, as LYC = 0 can raise the
        // interrupt at once.
        ppu->stat = static_cast<uint8_t>((ppu->stat & 0xF8) | (ppu->lyc == 0 ? kStatCoincidence : 0));
        mirror_stat(ppu, ctx);
        check_stat_interrupt(ppu, ctx, "lcd-enable-lyc");
        quon_note_lcd_transition(ctx, true, old, value, ppu->ly, static_cast<uint8_t>(ppu->mode));
    }
}

// Palette data write: blocked while drawing, yet an auto-incrementing index still advances.
void write_palette_data(uint8_t* palette_ram, uint8_t* index, uint32_t mode, uint8_t value) {
    if (mode != kModeDrawing) palette_ram[*index & 0x3F] = value;
    // Bit 7 survives and the 6-bit index wraps: 0xBF (last byte) goes to 0x80 (first byte).
    if (*index & 0x80) *index = static_cast<uint8_t>(((*index + 1) & 0x3F) | 0x80);
}

}  // namespace

void ppu_init(GBPPUState* ppu) {
    // The reset leaves the padding and the sprite lists alone, so they are zeroed here to give the
    // saved record defined bytes. The null context makes the reset pick monochrome values and skip
    // the I/O block.
    std::memset(ppu, 0, sizeof(*ppu));
    ppu_reset(ppu, nullptr);
}

void ppu_reset(GBPPUState* ppu, GBContext* ctx) {
    const RenderMode mode = render_mode(ctx);
    const bool colour = mode == RenderMode::Colour;
    const uint16_t fill = colour ? kWhite555 : kBlank555;
    std::memset(ppu->framebuffer, 0, sizeof(ppu->framebuffer));
    for (uint16_t& pixel : ppu->color_framebuffer) pixel = fill;
    // The monochrome blank is the classic light shade, not the ARGB form of kBlank555.
    const uint32_t argb = colour ? kWhiteArgb : kBlankArgb;
    for (uint32_t& pixel : ppu->rgb_framebuffer) pixel = argb;

    ppu->lcdc = 0x91;
    // Mode 1 with the LY=LYC flag clear, which agrees with LY = 0x91 (145) and LYC = 0 below.
    ppu->stat = 0x81;
    ppu->scy = 0;
    ppu->scx = 0;
    ppu->ly = 0x91;
    ppu->line = 0x91;
    ppu->lyc = 0;
    ppu->dma = (ctx && gb_is_cgb(ctx)) ? 0x00 : 0xFF;
    ppu->bgp = 0xFC;
    ppu->obp0 = 0xFF;
    ppu->obp1 = 0xFF;
    ppu->wy = 0;
    ppu->wx = 0;
    ppu->bgpi = 0xC0;
    ppu->obpi = 0xC0;
    // Bit 0 clear lets the first sprite in OAM order win; set, the lowest X wins. The sprite code
    // looks at it in colour mode only.
    ppu->opri = colour ? 0 : 1;
    // Same order as ppu_begin_dot_transfer latches them: LCDC, SCY, SCX, BGP, OBP0, OBP1, WY, WX.
    const uint8_t latched[8] = {0x91, 0x00, 0x00, 0xFC, 0xFF, 0xFF, 0x00, 0x00};
    std::memcpy(ppu->latched_regs, latched, sizeof(latched));
    ppu->stat_irq_state = 0;

    // VBlank, dot 4 of line 145.
    ppu->mode = kModeVBlank;
    ppu->visible_mode = kModeVBlank;
    ppu->irq_mode = kModeVBlank;
    ppu->dmg_vblank_oam = 0;
    ppu->startup = kStartupNone;
    ppu->mode_cycles = 4;
    ppu->mode3_dots = kMode3BaseDots;
    ppu->hblank_dots = static_cast<uint16_t>(kLineDotsAfterOamScan - kMode3BaseDots);
    ppu->pixel_x = 0;
    ppu->discard_dots = 0;
    ppu->stall_dots = 0;

    ppu->sprites = 0;
    ppu->sprite_height = 8;
    ppu->sprite_fetched = 0;
    ppu->frame_ready = 0;
    ppu->tile_penalty_mask = 0;
    clear_window_state(ppu);
    ppu->window_x = 0;

    switch (mode) {
        case RenderMode::Colour:
            fill_palette_ram(ppu->bg_palette_ram, kWhite555);
            fill_palette_ram(ppu->obj_palette_ram, kWhite555);
            break;
        // ctx cannot be null here, since render_mode answers Monochrome for a null context.
        case RenderMode::Compatibility: choose_compat_palettes(ppu, ctx); break;
        case RenderMode::Monochrome:
            fill_palette_ram(ppu->bg_palette_ram, 0);
            fill_palette_ram(ppu->obj_palette_ram, 0);
            break;
    }

    if (!ctx) return;
    uint8_t* io = ctx->io;
    io[0x40] = 0x91;
    // Listed in address order, 0xFF41 to 0xFF4B, because the block is copied in one go; moving an
    // entry would put it in another register's byte.
    const uint8_t regs[11] = {ppu->stat, ppu->scy, ppu->scx, ppu->ly,   ppu->lyc, ppu->dma,
                              ppu->bgp,  ppu->obp0, ppu->obp1, ppu->wy, ppu->wx};
    std::memcpy(io + 0x41, regs, sizeof(regs));
    io[0x68] = ppu->bgpi | 0x40;
    io[0x6A] = ppu->obpi | 0x40;
    io[0x6C] = ppu->opri | 0xFE;
}

uint8_t ppu_read_register(const GBPPUState* ppu, uint16_t addr) {
    switch (addr) {
        case 0xFF40: return ppu->lcdc;
        case 0xFF41: return ppu->stat | 0x80;
        case 0xFF42: return ppu->scy;
        case 0xFF43: return ppu->scx;
        case 0xFF44: return ppu->ly;
        case 0xFF45: return ppu->lyc;
        case 0xFF46: return ppu->dma;
        case 0xFF47: return ppu->bgp;
        case 0xFF48: return ppu->obp0;
        case 0xFF49: return ppu->obp1;
        case 0xFF4A: return ppu->wy;
        case 0xFF4B: return ppu->wx;
        case 0xFF68: return ppu->bgpi | 0x40;
        // Reads are blocked by the mode STAT shows, while write_palette_data goes by the internal
        // mode; the two can differ for a few dots. A read does not advance the index.
        case 0xFF69: return ppu->visible_mode == kModeDrawing ? 0xFF : ppu->bg_palette_ram[ppu->bgpi & 0x3F];
        case 0xFF6A: return ppu->obpi | 0x40;
        case 0xFF6B: return ppu->visible_mode == kModeDrawing ? 0xFF : ppu->obj_palette_ram[ppu->obpi & 0x3F];
        default: return 0xFF;
    }
}

void ppu_write_register(GBPPUState* ppu, GBContext* ctx, uint16_t addr, uint8_t value) {
    ppu_forget_drawn_ahead(ctx);  // the pixels drawn ahead saw the registers as they were
    uint8_t old = ppu_read_register(ppu, addr);
    switch (addr) {
        case 0xFF40: write_lcdc(ppu, ctx, value); break;
        case 0xFF41:
            // Only bits 3 to 6 can be written. With the LCD off the low three bits stay as they
            // were; with it on they are rebuilt from the current line and visible mode before the
            // interrupt check.
            ppu->stat = static_cast<uint8_t>((ppu->stat & 0x07) | (value & 0x78));
            if (lcd_on(ppu)) {
                ppu->stat = static_cast<uint8_t>((value & 0x78) | coincidence(ppu) | (ppu->visible_mode & 3));
                mirror_stat(ppu, ctx);
                check_stat_interrupt(ppu, ctx, "stat-write");
            }
            break;
        case 0xFF44: break;
        case 0xFF45:
            ppu->lyc = value;
            // With the LCD off the new LYC is only stored, and switching the LCD on works out the
            // flag from it. With it on, STAT has to be recomputed first so that the check sees the
            // new comparison.
            if (lcd_on(ppu)) {
                recompute_stat(ppu, ctx);
                check_stat_interrupt(ppu, ctx, "lyc-write");
            }
            break;
        case 0xFF42: ppu->scy = value; break;
        case 0xFF43: ppu->scx = value; break;
        case 0xFF46: ppu->dma = value; break;
        case 0xFF47: ppu->bgp = value; break;
        case 0xFF48: ppu->obp0 = value; break;
        case 0xFF49: ppu->obp1 = value; break;
        case 0xFF4A: ppu->wy = value; break;
        case 0xFF4B: ppu->wx = value; break;
        // Bit 6 is not stored; reads and the I/O mirror always show it as 1.
        case 0xFF68: ppu->bgpi = value & 0xBF; break;
        case 0xFF6A: ppu->obpi = value & 0xBF; break;
        case 0xFF69: write_palette_data(ppu->bg_palette_ram, &ppu->bgpi, ppu->mode, value); break;
        case 0xFF6B: write_palette_data(ppu->obj_palette_ram, &ppu->obpi, ppu->mode, value); break;
        // Leaving here keeps unhandled addresses away from the mirror code below, whose last
        // branch can then only mean 0xFF6A or 0xFF6B.
        default: return;
    }
    // The mirror takes the value as read, not as written: a STAT of 0x79 goes in as 0xF9, and a
    // write to LY puts back the unchanged line. Palette data writes refresh the index byte
    // instead, as the index may have advanced.
    if (addr <= 0xFF4B) {
        ctx->io[addr - 0xFF00] = ppu_read_register(ppu, addr);
    } else if (addr <= 0xFF69) {
        ctx->io[0x68] = ppu->bgpi | 0x40;
    } else {
        ctx->io[0x6A] = ppu->obpi | 0x40;
    }
    quon_log_ppu_register_write(ctx, addr, old, ppu_read_register(ppu, addr), ppu->ly,
                                static_cast<uint8_t>(ppu->mode));
}

void ppu_clear_frame_ready(GBPPUState* ppu) { ppu->frame_ready = 0; }

// Points into the record itself, so it lasts only as long as the record, and the pixels behind it
// change when the buffer is next filled.
const uint32_t* ppu_get_framebuffer(const GBPPUState* ppu) { return ppu->rgb_framebuffer; }
