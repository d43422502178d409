// Picture processing unit: record reset, the register interface with its I/O mirror, and the line timing
// (modes, LY, STAT and its interrupt, VBlank, HBlank DMA starts). Pixels are not drawn here.
#include "ppu/ppu.h"

#include <cstring>

#include "core/core.h"

namespace {

constexpr uint32_t kDotsPerLine = 456;
constexpr uint32_t kOamScanDots = 80;
constexpr uint32_t kMode3BaseDots = 172;      // plus SCX AND 7 discarded pixels
// 80 + 376 makes the full 456 dots. With SCX 0, drawing takes 172 and HBlank 204; with SCX 5 it is
// 177 and 199.
constexpr uint32_t kLineDotsAfterOamScan = 376;  // mode 3 plus HBlank
// 79 + 373 = 452, so the first line is four dots shorter than the others.
constexpr uint32_t kStartupLineDots = 373;       // the first line after LCD on, after its 79 dots
constexpr uint32_t kStartupDots = 79;
constexpr uint32_t kLy153ZeroDot = 4;  // LY reads 0 from this dot of line 153
constexpr uint8_t kFirstVBlankLine = 144;
constexpr uint8_t kLastLine = 153;

constexpr uint16_t kWhite555 = 0x7FFF;
constexpr uint16_t kBlank555 = 0x67DC;
constexpr uint32_t kWhiteArgb = 0xFFFFFFFF;
constexpr uint32_t kBlankArgb = 0xFFE0F8D0;

constexpr uint8_t kModeHBlank = 0;
constexpr uint8_t kModeVBlank = 1;
constexpr uint8_t kModeOamScan = 2;
constexpr uint8_t kModeDrawing = 3;

constexpr uint8_t kIfVBlank = 0x01;
constexpr uint8_t kIfStat = 0x02;

// Accepts a null context, which ppu_init relies on through ppu_reset.
bool colour_mode(const GBContext* ctx) { return ctx && gb_is_cgb_mode(ctx); }
bool lcd_on(const GBPPUState* ppu) { return (ppu->lcdc & 0x80) != 0; }
uint8_t coincidence(const GBPPUState* ppu) { return ppu->ly == ppu->lyc ? 0x04 : 0x00; }

void mirror_stat(GBPPUState* ppu, GBContext* ctx) {
    ctx->io[0x41] = ppu->stat;
    ctx->io[0x44] = ppu->ly;
}

void recompute_stat(GBPPUState* ppu, GBContext* ctx) {
    // Keeps the enable bits and rebuilds the low three: STAT 0x40 in mode 2 with LY equal to LYC
    // becomes 0x46.
    ppu->stat = static_cast<uint8_t>((ppu->stat & 0xF8) | (ppu->visible_mode & 3) | coincidence(ppu));
    mirror_stat(ppu, ctx);
}

// Raises the STAT interrupt on a rising edge of the OR of the enabled conditions.
void check_stat_interrupt(GBPPUState* ppu, GBContext* ctx, const char* reason) {
    // The state bits follow the order of STAT's enable bits 3 to 6, so shifting STAT right by
    // three lines them up for the AND below.
    uint8_t state = 0;
    if (ppu->irq_mode == kModeHBlank) state |= 0x01;
    if (ppu->irq_mode == kModeVBlank) state |= 0x02;
    if (ppu->irq_mode == kModeOamScan || ppu->dmg_vblank_oam) state |= 0x04;
    if (ppu->stat & 0x04) state |= 0x08;
    uint8_t enable = (ppu->stat >> 3) & 0x0F;
    uint8_t active = state & enable;
    uint8_t prev = ppu->stat_irq_state;
    uint8_t mode = static_cast<uint8_t>(ppu->mode);
    if (ctx->ppu_trace_file) {
        quon_log_stat_irq_check(ctx, reason, ppu->ly, mode, ppu->stat, state, enable, active, prev, active != 0);
    }
    // One source taking over from another without a gap requests nothing new: with the HBlank and
    // OAM enables both set, going from mode 0 to mode 2 keeps the line active.
    if (active && !prev) {
        uint8_t if_before = ctx->io[kIoIndexIF];
        ctx->io[kIoIndexIF] = static_cast<uint8_t>(if_before | kIfStat);
        if (ctx->ppu_trace_file) {
            quon_log_stat_irq_request(ctx, reason, ppu->ly, mode, ppu->stat, active, if_before, ctx->io[kIoIndexIF]);
        }
    }
    ppu->stat_irq_state = active != 0;
}

// The three copies serve different readers: mode drives the timing, visible_mode supplies STAT's
// mode bits and blocks palette reads, and irq_mode feeds the interrupt conditions.
void set_modes(GBPPUState* ppu, uint8_t mode) {
    ppu->mode = mode;
    ppu->visible_mode = mode;
    ppu->irq_mode = mode;
}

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
    set_modes(ppu, kModeHBlank);
    // 1 is the 79-dot wait after LCD on, 2 the drawing of that first line, 3 its HBlank and 0
    // normal running. The first line therefore has no OAM scan.
    ppu->startup = startup;
    ppu->mode_cycles = 0;
    ppu->mode3_dots = kMode3BaseDots;
    ppu->hblank_dots = static_cast<uint16_t>(kLineDotsAfterOamScan - kMode3BaseDots);
    clear_window_state(ppu);
    ppu->frame_ready = 0;
}

void begin_drawing(GBPPUState* ppu, GBContext* ctx, const char* reason) {
    set_modes(ppu, kModeDrawing);
    ppu->mode_cycles = 0;
    ppu->mode3_dots = 0;
    // The byte order must match the one ppu_reset stores in latched_regs.
    const uint8_t latched[8] = {ppu->lcdc, ppu->scy, ppu->scx, ppu->bgp, ppu->obp0, ppu->obp1, ppu->wy, ppu->wx};
    std::memcpy(ppu->latched_regs, latched, sizeof(latched));
    recompute_stat(ppu, ctx);
    check_stat_interrupt(ppu, ctx, reason);
}

// Uses the live SCX, not the latched copy, so a write during drawing moves the end of the mode.
uint32_t mode3_length(const GBPPUState* ppu) { return kMode3BaseDots + (ppu->scx & 7u); }

void end_drawing(GBPPUState* ppu, GBContext* ctx) {
    // HBlank is derived from the dots drawing really took, so the line keeps its total length even
    // if SCX changed on the way: 175 dots of drawing leave 201.
    ppu->mode3_dots = static_cast<uint16_t>(ppu->mode_cycles);
    uint32_t rest = ppu->startup == 2 ? kStartupLineDots : kLineDotsAfterOamScan;
    ppu->hblank_dots = static_cast<uint16_t>(rest > ppu->mode3_dots ? rest - ppu->mode3_dots : 0);
    if (ppu->startup == 2) ppu->startup = 3;
    // The window counts its own lines, advancing only when window_drawn is set, so it can fall
    // behind LY.
    if (ppu->window_drawn) ++ppu->window_line;
    // Logged before the mode changes, so the trace shows the line still in drawing mode.
    if (ctx->ppu_trace_file) {
        if (ppu->ly == 0) quon_log_oam_snapshot(ctx, "scanline-0");
        quon_log_ppu_scanline(ctx, ppu->ly, static_cast<uint8_t>(ppu->mode), ppu->lcdc, ppu->stat, ppu->scx, ppu->scy,
                              ppu->wx, ppu->wy, ppu->bgp, ppu->obp0, ppu->obp1, ppu->window_line,
                              ppu->window_triggered);
    }
    set_modes(ppu, kModeHBlank);
    ppu->mode_cycles = 0;
    recompute_stat(ppu, ctx);
    check_stat_interrupt(ppu, ctx, "draw->hblank");
    // Comes last, when the mode, STAT and its interrupt already reflect HBlank.
    quon_hdma_hblank(ctx);
}

void end_hblank(GBPPUState* ppu, GBContext* ctx) {
    ppu->mode_cycles = 0;
    ++ppu->line;
    ppu->ly = ppu->line;
    if (ppu->startup == 3) ppu->startup = 0;
    if (ppu->line < kFirstVBlankLine) {
        set_modes(ppu, kModeOamScan);
        recompute_stat(ppu, ctx);
        check_stat_interrupt(ppu, ctx, "hblank->next");
        return;
    }
    set_modes(ppu, kModeVBlank);
    // frame_ready stays set until ppu_clear_frame_ready, a reset or an LCD switch, so frame_done
    // is not raised again for an uncollected frame. The VBlank interrupt below is requested either
    // way.
    if (!ppu->frame_ready) {
        ppu->frame_ready = 1;
        ctx->frame_done = 1;
    }
    ctx->io[kIoIndexIF] |= kIfVBlank;
    recompute_stat(ppu, ctx);
    check_stat_interrupt(ppu, ctx, "hblank->next");
}

void end_vblank_line(GBPPUState* ppu, GBContext* ctx) {
    ppu->mode_cycles = 0;
    if (ppu->line == kLastLine) {
        ppu->line = 0;
        ppu->ly = 0;
        // The window line counter and its triggers start afresh with each frame.
        clear_window_state(ppu);
        set_modes(ppu, kModeOamScan);
    } else {
        ++ppu->line;
        ppu->ly = ppu->line;
    }
    recompute_stat(ppu, ctx);
    check_stat_interrupt(ppu, ctx, "vblank->next");
}

// Dots until the current mode's next event; 0 when the event is due now.
uint32_t dots_to_event(const GBPPUState* ppu) {
    uint32_t target;
    switch (ppu->mode) {
        case kModeHBlank: target = ppu->startup == 1 ? kStartupDots : ppu->hblank_dots; break;
        case kModeVBlank:
            target = (ppu->line == kLastLine && ppu->mode_cycles < kLy153ZeroDot) ? kLy153ZeroDot : kDotsPerLine;
            break;
        case kModeOamScan: target = kOamScanDots; break;
        default: target = mode3_length(ppu); break;
    }
    // A target already passed, as when SCX is lowered during drawing, gives 0 instead of wrapping
    // round.
    return target > ppu->mode_cycles ? target - ppu->mode_cycles : 0;
}

void run_event(GBPPUState* ppu, GBContext* ctx) {
    switch (ppu->mode) {
        case kModeHBlank:
            if (ppu->startup == 1) {
                ppu->startup = 2;
                begin_drawing(ppu, ctx, "lcd-startup-draw");
            } else {
                end_hblank(ppu, ctx);
            }
            break;
        case kModeVBlank:
            if (ppu->line == kLastLine && ppu->mode_cycles == kLy153ZeroDot && ppu->ly != 0) {
                ppu->ly = 0;
                recompute_stat(ppu, ctx);
                check_stat_interrupt(ppu, ctx, "ly153-dot4");
            } else if (ppu->mode_cycles >= kDotsPerLine) {
                end_vblank_line(ppu, ctx);
            }
            break;
        case kModeOamScan: begin_drawing(ppu, ctx, "oam->draw"); break;
        default: end_drawing(ppu, ctx); break;
    }
}

}  // namespace

void ppu_init(GBPPUState* ppu) {
    std::memset(ppu, 0, sizeof(*ppu));
    // With no context the reset picks the non-colour defaults and leaves the I/O mirror alone.
    ppu_reset(ppu, nullptr);
}

void ppu_reset(GBPPUState* ppu, GBContext* ctx) {
    bool colour = colour_mode(ctx);
    uint16_t fill = colour ? kWhite555 : kBlank555;
    std::memset(ppu->framebuffer, 0, sizeof(ppu->framebuffer));
    for (uint16_t& pixel : ppu->color_framebuffer) pixel = fill;
    uint32_t argb = colour ? kWhiteArgb : kBlankArgb;
    for (uint32_t& pixel : ppu->rgb_framebuffer) pixel = argb;

    ppu->lcdc = 0x91;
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
    ppu->opri = colour ? 0 : 1;
    const uint8_t latched[8] = {0x91, 0x00, 0x00, 0xFC, 0xFF, 0xFF, 0x00, 0x00};
    std::memcpy(ppu->latched_regs, latched, sizeof(latched));
    ppu->stat_irq_state = 0;

    set_modes(ppu, kModeVBlank);
    ppu->dmg_vblank_oam = 0;
    ppu->startup = 0;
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

    // Colour mode starts white; compatibility-mode colours are chosen elsewhere and stay zero here.
    uint8_t palette_byte_lo = colour ? static_cast<uint8_t>(kWhite555 & 0xFF) : 0;
    uint8_t palette_byte_hi = colour ? static_cast<uint8_t>(kWhite555 >> 8) : 0;
    // Each colour takes two bytes, low first, so white 0x7FFF is stored as FF 7F.
    for (size_t i = 0; i < sizeof(ppu->bg_palette_ram); i += 2) {
        ppu->bg_palette_ram[i] = ppu->obj_palette_ram[i] = palette_byte_lo;
        ppu->bg_palette_ram[i + 1] = ppu->obj_palette_ram[i + 1] = palette_byte_hi;
    }

    if (!ctx) return;
    uint8_t* io = ctx->io;
    io[0x40] = 0x91;
    // Copied as one block to 0xFF41 through 0xFF4B, so the entries must stay in address order.
    const uint8_t regs[11] = {ppu->stat, ppu->scy, ppu->scx, ppu->ly,   ppu->lyc, ppu->dma,
                              ppu->bgp,  ppu->obp0, ppu->obp1, ppu->wy, ppu->wx};
    std::memcpy(io + 0x41, regs, sizeof(regs));
    // Bit 6 reads as 1, as in ppu_read_register.
    io[0x68] = ppu->bgpi | 0x40;
    io[0x6A] = ppu->obpi | 0x40;
    io[0x6C] = ppu->opri | 0xFE;
}

void ppu_tick(GBPPUState* ppu, GBContext* ctx, uint32_t dots) {
    // Dots that pass while the LCD is off are dropped, not saved up.
    if (dots == 0 || !lcd_on(ppu)) return;
    // 100 dots from the start of an OAM scan use 80 to reach drawing and leave mode_cycles at 20.
    // Each event must change the mode or leave a later target; one that did neither would repeat
    // here forever with a step of 0.
    for (;;) {
        uint32_t step = dots_to_event(ppu);
        if (step > dots) {
            ppu->mode_cycles += dots;
            return;
        }
        ppu->mode_cycles += step;
        dots -= step;
        // An event reached exactly as the dots run out is carried out in this call.
        run_event(ppu, ctx);
    }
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
        // Palette RAM cannot be read while drawing; otherwise the low six bits of the index select
        // one of 64 bytes.
        case 0xFF69: return ppu->visible_mode == kModeDrawing ? 0xFF : ppu->bg_palette_ram[ppu->bgpi & 0x3F];
        case 0xFF6A: return ppu->obpi | 0x40;
        case 0xFF6B: return ppu->visible_mode == kModeDrawing ? 0xFF : ppu->obj_palette_ram[ppu->obpi & 0x3F];
        default: return 0xFF;
    }
}

namespace {

void write_lcdc(GBPPUState* ppu, GBContext* ctx, uint8_t value) {
    uint8_t old = ppu->lcdc;
    ppu->lcdc = value;
    bool was_on = (old & 0x80) != 0;
    bool now_on = (value & 0x80) != 0;
    // Only a change of bit 7 restarts the line state; other LCDC bits simply take their new value.
    if (was_on && !now_on) {
        reset_line_state(ppu, 0);
        // Clears the mode bits only; the LY=LYC bit stays as it was while the LCD is off.
        ppu->stat &= 0xFC;
        mirror_stat(ppu, ctx);
        quon_note_lcd_transition(ctx, false, old, value, ppu->ly, static_cast<uint8_t>(ppu->mode));
    } else if (!was_on && now_on) {
        reset_line_state(ppu, 1);
        ppu->stat = static_cast<uint8_t>((ppu->stat & 0xF8) | (ppu->lyc == 0 ? 0x04 : 0x00));
        mirror_stat(ppu, ctx);
        // stat_irq_state is not cleared by the switch, so a match at LY 0 requests an interrupt
        // only if the line was inactive before.
        check_stat_interrupt(ppu, ctx, "lcd-enable-lyc");
        quon_note_lcd_transition(ctx, true, old, value, ppu->ly, static_cast<uint8_t>(ppu->mode));
    }
}

// Palette data write: blocked while drawing, yet an auto-incrementing index still advances.
void write_palette_data(uint8_t* palette_ram, uint8_t* index, uint32_t mode, uint8_t value) {
    if (mode != kModeDrawing) palette_ram[*index & 0x3F] = value;
    // Only six index bits count up, and bit 7 is put back: 0xBF wraps to 0x80.
    if (*index & 0x80) *index = static_cast<uint8_t>(((*index + 1) & 0x3F) | 0x80);
}

}  // namespace

void ppu_write_register(GBPPUState* ppu, GBContext* ctx, uint16_t addr, uint8_t value) {
    // Read before the write, for the log entry at the end.
    uint8_t old = ppu_read_register(ppu, addr);
    switch (addr) {
        case 0xFF40: write_lcdc(ppu, ctx, value); break;
        case 0xFF41:
            // With the LCD off, only the enable bits change and the mode and match bits are kept.
            ppu->stat = static_cast<uint8_t>((ppu->stat & 0x07) | (value & 0x78));
            if (lcd_on(ppu)) {
                ppu->stat = static_cast<uint8_t>((value & 0x78) | coincidence(ppu) | (ppu->visible_mode & 3));
                mirror_stat(ppu, ctx);
                // Enabling a source whose condition already holds requests the interrupt at once.
                check_stat_interrupt(ppu, ctx, "stat-write");
            }
            break;
        // LY cannot be written; the value is ignored, though the mirror and log below still run.
        case 0xFF44: break;
        case 0xFF45:
            ppu->lyc = value;
            // With the LCD off the match bit is left alone; switching it on compares LYC with LY
            // 0.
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
        case 0xFF68: ppu->bgpi = value & 0xBF; break;
        case 0xFF6A: ppu->obpi = value & 0xBF; break;
        case 0xFF69: write_palette_data(ppu->bg_palette_ram, &ppu->bgpi, ppu->mode, value); break;
        case 0xFF6B: write_palette_data(ppu->obj_palette_ram, &ppu->obpi, ppu->mode, value); break;
        default: return;
    }
    if (addr <= 0xFF4B) {
        // Mirrors what a read would return rather than the value written, so LY keeps its real
        // value and STAT shows bit 7 set.
        ctx->io[addr - 0xFF00] = ppu_read_register(ppu, addr);
    } else if (addr <= 0xFF69) {
        // Serves the data port as well, since a write to 0xFF69 may have advanced the index.
        ctx->io[0x68] = ppu->bgpi | 0x40;
    } else {
        ctx->io[0x6A] = ppu->obpi | 0x40;
    }
    quon_log_ppu_register_write(ctx, addr, old, ppu_read_register(ppu, addr), ppu->ly,
                                static_cast<uint8_t>(ppu->mode));
}

// Must be called once a frame is taken, or the next VBlank will not set frame_done.
void ppu_clear_frame_ready(GBPPUState* ppu) { ppu->frame_ready = 0; }

// The pointer leads into the record itself, so it lasts only as long as the record and its
// contents change with later conversions.
const uint32_t* ppu_get_framebuffer(const GBPPUState* ppu) { return ppu->rgb_framebuffer; }
