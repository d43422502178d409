// The dot state machine: the modes of each line, LY and STAT as the CPU sees them, the STAT and VBlank
// interrupts, the LCD start-up line, mode 3's per-dot work with its fetch stalls, the HBlank DMA start
// after each drawn line, and frame completion.
#include "core/core.h"
#include "ppu/ppu_internal.h"

using namespace ppu_detail;

namespace {

// Advances mode_cycles toward `target`; true when it is reached within the dots left.
inline bool advance_to(GBPPUState* ppu, uint32_t* dots, uint32_t target) {
    uint32_t distance = target > ppu->mode_cycles ? target - ppu->mode_cycles : 0;
    if (distance > *dots) {
        ppu->mode_cycles += *dots;
        *dots = 0;
        return false;
    }
    ppu->mode_cycles += distance;
    *dots -= distance;
    return true;
}

void begin_mode3(GBPPUState* ppu, GBContext* ctx, const char* reason) {
    ppu->mode = kModeDrawing;
    ppu->irq_mode = kModeDrawing;
    ppu_begin_dot_transfer(ppu, ctx);
    recompute_stat(ppu, ctx);
    check_stat_interrupt(ppu, ctx, reason);
}

void end_mode3(GBPPUState* ppu, GBContext* ctx) {
    ppu->mode3_dots = static_cast<uint16_t>(ppu->mode_cycles);
    uint32_t rest = kLineDotsAfterOamScan;
    if (ppu->startup == kStartupDraw) {
        rest = kStartupLineDotsAfterDelay;
        ppu->startup = kStartupHBlank;
    }
    ppu->hblank_dots = static_cast<uint16_t>(rest > ppu->mode3_dots ? rest - ppu->mode3_dots : 0);
    if (ppu->window_drawn) ++ppu->window_line;
    if (ctx->ppu_trace_file) {
        if (ppu->ly == 0) quon_log_oam_snapshot(ctx, "scanline-0");
        if (ctx->ppu_trace_file) {
            quon_log_ppu_scanline(ctx, ppu->ly, static_cast<uint8_t>(ppu->mode), ppu->lcdc, ppu->stat, ppu->scx,
                                  ppu->scy, ppu->wx, ppu->wy, ppu->bgp, ppu->obp0, ppu->obp1, ppu->window_line,
                                  ppu->window_triggered);
        }
    }
    ppu->mode = kModeHBlank;
    // Without sprites STAT keeps showing mode 3 for one more dot.
    if (ppu->sprites) ppu->visible_mode = kModeHBlank;
    ppu->irq_mode = kModeHBlank;
    ppu->mode_cycles = 0;
    recompute_stat(ppu, ctx);
    check_stat_interrupt(ppu, ctx, "draw->hblank");
    quon_hdma_hblank(ctx);
}

void start_vblank(GBPPUState* ppu, GBContext* ctx) {
    ppu->mode = kModeVBlank;
    ppu->visible_mode = kModeVBlank;
    ppu->irq_mode = kModeVBlank;
    ppu->dmg_vblank_oam = gb_is_cgb(ctx) ? 0 : 1;
    if (!ppu->frame_ready) {
        if (quon_rgb_framebuffer_enabled == 1) convert_to_rgb(ppu);
        ppu->frame_ready = 1;
        ctx->frame_done = 1;
    }
    ctx->io[kIoIndexIF] |= kIfVBlank;
    recompute_stat(ppu, ctx);
    check_stat_interrupt(ppu, ctx, "hblank->next");
    if (ppu->dmg_vblank_oam) {
        ppu->dmg_vblank_oam = 0;
        check_stat_interrupt(ppu, ctx, "vblank-oam-dmg-end");
    }
}

void end_hblank(GBPPUState* ppu, GBContext* ctx) {
    ppu->mode_cycles = 0;
    ++ppu->line;
    ppu->ly = ppu->line;
    if (ppu->startup == kStartupHBlank) {
        ppu->mode = kModeOamScan;
        ppu->visible_mode = kModeHBlank;
        ppu->irq_mode = kModeHBlank;
        ppu->startup = kStartupNone;
        update_stat_deferring_lyc_rise(ppu, ctx);
        check_stat_interrupt(ppu, ctx, "lcd-startup-line1");
    } else if (ppu->line < kFirstVBlankLine) {
        ppu->mode = kModeOamScan;
        ppu->visible_mode = kModeHBlank;
        if (ppu->irq_mode != kModeOamScan) ppu->irq_mode = kModeHBlank;
        update_stat_deferring_lyc_rise(ppu, ctx);
        check_stat_interrupt(ppu, ctx, "hblank->next");
    } else {
        start_vblank(ppu, ctx);
    }
}

// Mode 0; false when the dots ran out before the next event.
bool run_hblank(GBPPUState* ppu, GBContext* ctx, uint32_t* dots) {
    if (ppu->visible_mode == kModeDrawing && ppu->mode_cycles == 0) {
        if (*dots == 0) return false;
        --*dots;
        ppu->mode_cycles = 1;
        ppu->visible_mode = kModeHBlank;
        recompute_stat(ppu, ctx);
        return true;
    }
    if (ppu->startup == kStartupDelay) {
        if (!advance_to(ppu, dots, kStartupDelayDots)) return false;
        ppu->visible_mode = kModeDrawing;
        ppu->startup = kStartupDraw;
        begin_mode3(ppu, ctx, "lcd-startup-draw");
        return true;
    }
    const uint32_t end = ppu->hblank_dots;
    if (ppu->line != kFirstVBlankLine - 1 && ppu->startup == kStartupNone && end > 0 && ppu->mode_cycles < end - 1) {
        if (!advance_to(ppu, dots, end - 1)) return false;
        // LY moves on one dot early, its LY=LYC flag rises only when the next line shows mode 2.
        ppu->ly = static_cast<uint8_t>(ppu->line + 1);
        update_stat_deferring_lyc_rise(ppu, ctx);
        ppu->irq_mode = kModeOamScan;
        check_stat_interrupt(ppu, ctx, "oam-irq-early");
        return true;
    }
    if (ppu->line == kFirstVBlankLine - 1 && gb_is_cgb(ctx) && end >= kCgbVBlankOamLead &&
        ppu->mode_cycles < end - kCgbVBlankOamLead) {
        if (!advance_to(ppu, dots, end - kCgbVBlankOamLead)) return false;
        ppu->irq_mode = kModeOamScan;
        check_stat_interrupt(ppu, ctx, "vblank-oam-cgb-early");
        return true;
    }
    if (!advance_to(ppu, dots, end)) return false;
    end_hblank(ppu, ctx);
    return true;
}

bool run_vblank(GBPPUState* ppu, GBContext* ctx, uint32_t* dots) {
    if (ppu->line == kLastLine && ppu->mode_cycles < kLy153ZeroDot) {
        if (!advance_to(ppu, dots, kLy153ZeroDot)) return false;
        ppu->ly = 0;
        recompute_stat(ppu, ctx);
        check_stat_interrupt(ppu, ctx, "ly153-dot4");
        return true;
    }
    if (!advance_to(ppu, dots, kDotsPerLine)) return false;
    ppu->mode_cycles = 0;
    if (ppu->line >= kLastLine) {
        ppu->ly = 0;
        ppu->line = 0;
        ppu->window_line = 0;
        ppu->window_triggered = 0;
        ppu->window_wy_matched = 0;
        ppu->window_active = 0;
        ppu->window_drawn = 0;
        ppu->mode = kModeOamScan;
        ppu->visible_mode = kModeOamScan;
        ppu->irq_mode = kModeOamScan;
    } else {
        ++ppu->line;
        ppu->ly = ppu->line;
        ppu->visible_mode = kModeVBlank;
        ppu->irq_mode = kModeVBlank;
    }
    recompute_stat(ppu, ctx);
    check_stat_interrupt(ppu, ctx, "vblank->next");
    return true;
}

bool run_oam_scan(GBPPUState* ppu, GBContext* ctx, uint32_t* dots) {
    if (ppu->visible_mode == kModeHBlank && ppu->mode_cycles < kVisibleOamDot) {
        if (ppu->irq_mode != kModeOamScan) {
            // Only on the line after the start-up line, whose HBlank had no early OAM event.
            if (!advance_to(ppu, dots, kEarlyOamIrqDot)) return false;
            ppu->irq_mode = kModeOamScan;
            check_stat_interrupt(ppu, ctx, "oam-irq-early");
            return true;
        }
        if (!advance_to(ppu, dots, kVisibleOamDot)) return false;
        ppu->visible_mode = kModeOamScan;
        recompute_stat(ppu, ctx);
        return true;
    }
    if (!advance_to(ppu, dots, kOamScanDots)) return false;
    begin_mode3(ppu, ctx, "oam->draw");
    return true;
}

// The sprites whose fetch starts at pixel_x; the dots they cost (0 when none or none is charged).
uint32_t sprite_fetch_penalty(GBPPUState* ppu, RenderMode mode) {
    uint32_t penalty = 0;
    const uint32_t count = ppu->sprites < kMaxLineSprites ? ppu->sprites : kMaxLineSprites;
    const bool charged = mode == RenderMode::Colour || (ppu->lcdc & kLcdcObjEnable);
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t bit = static_cast<uint16_t>(1u << i);
        const int x = ppu->sprite_x[i];
        if ((ppu->sprite_fetched & bit) || x > kSpriteMaxFetchX) continue;
        if ((x < 8 ? 0 : x - 8) != ppu->pixel_x) continue;
        ppu->sprite_fetched |= bit;
        if (!charged) continue;
        uint32_t column;
        uint32_t tile_bit;
        if (ppu->window_active) {
            column = ppu->window_x;
            tile_bit = (column >> 3) + 32;
        } else {
            column = static_cast<uint32_t>(x - 8 + ppu->scx) & 0xFF;
            tile_bit = column >> 3;
        }
        const uint64_t mask = uint64_t{1} << tile_bit;
        if (!(ppu->tile_penalty_mask & mask)) {
            ppu->tile_penalty_mask |= mask;
            const uint32_t fine = column & 7;
            if (fine < 5) penalty += 5 - fine;
        }
        penalty += 6;
    }
    return penalty;
}

// The pixels from pixel_x on that no listed sprite can draw into (a sprite at X covers ).
uint32_t pixels_clear_of_sprites(const GBPPUState* ppu) {
    if (!(ppu->lcdc & kLcdcObjEnable)) return kScreenWidth;
    uint32_t clear = kScreenWidth;
    const uint32_t count = ppu->sprites < kMaxLineSprites ? ppu->sprites : kMaxLineSprites;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t end = ppu->sprite_x[i];
        const uint32_t start = end < 8 ? 0 : end - 8;
        if (end <= ppu->pixel_x) continue;
        if (start <= ppu->pixel_x) return 0;
        if (start - ppu->pixel_x < clear) clear = start - ppu->pixel_x;
    }
    return clear;
}

// Background fast path: a run of pixels across tiles up to the next window start, sprite fetch, line
// end or the dots given, the sprites it passes over mixed in from the line's sprite buffer (without
// it, also up to the next sprite pixel). Returns the pixels produced, 0 when the per-dot step must run.
uint32_t try_background_span(GBPPUState* ppu, GBContext* ctx, RenderMode mode, uint32_t dots, uint32_t next_fetch,
                             SpriteLine* line) {
    if (dots < 2 || ppu->discard_dots || ppu->stall_dots || ppu->visible_mode != kModeDrawing ||
        ctx->ppu_trace_file || ppu->pixel_x > kScreenWidth - 2 || next_fetch <= ppu->pixel_x) {
        return 0;
    }
    uint32_t run = kScreenWidth - 1 - ppu->pixel_x;  // the line's last pixel ends mode 3 in the per-dot step
    if (ppu->sprites) {
        if (next_fetch - ppu->pixel_x < run) run = next_fetch - ppu->pixel_x;
        if (!quon_ppu_sprite_line) {
            const uint32_t clear = pixels_clear_of_sprites(ppu);
            if (clear < run) run = clear;
        }
    }
    if (window_may_start(ppu, mode)) {
        const uint32_t start = window_start_x(ppu);
        if (start == ppu->pixel_x) return 0;
        if (start > ppu->pixel_x && start - ppu->pixel_x < run) run = start - ppu->pixel_x;
    }
    const uint32_t span = dots < run ? dots : run;
    if (span < 2) return 0;
    render_background_span(ppu, ctx, mode, span, run);
    if (ppu->sprites && quon_ppu_sprite_line) overlay_sprite_line(ppu, ctx, mode, span, line);
    ppu->pixel_x = static_cast<uint16_t>(ppu->pixel_x + span);
    if (ppu->window_active) ppu->window_x = static_cast<uint8_t>(ppu->window_x + span);
    ppu->mode_cycles = (ppu->mode_cycles + span) & 0xFFFF;
    return span;
}

// The next pixel at which a listed sprite still waits for its fetch (none: past the line's end).
uint32_t next_sprite_fetch(const GBPPUState* ppu) {
    uint32_t next = kScreenWidth;
    const uint32_t count = ppu->sprites < kMaxLineSprites ? ppu->sprites : kMaxLineSprites;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t x = ppu->sprite_x[i];
        if ((ppu->sprite_fetched & (1u << i)) || x > kSpriteMaxFetchX) continue;
        const uint32_t fetch = x < 8 ? 0 : x - 8;
        if (fetch >= ppu->pixel_x && fetch < next) next = fetch;
    }
    return next;
}

inline void show_mode3_after_lead(GBPPUState* ppu, GBContext* ctx) {
    if (ppu->visible_mode != kModeDrawing && ppu->mode_cycles >= kVisibleDrawDot) {
        ppu->visible_mode = kModeDrawing;
        recompute_stat(ppu, ctx);
    }
}

// Mode 3, dot by dot (discard and stall dots in one step, background runs through the fast path).
bool run_drawing(GBPPUState* ppu, GBContext* ctx, uint32_t* dots) {
    const RenderMode mode = render_mode(ctx);
    // Only this loop changes the sprite list's fetch bits, so the next fetch position can be kept here.
    uint32_t next_fetch = ppu->sprites ? next_sprite_fetch(ppu) : kScreenWidth;
    SpriteLine line;
    line.built = 0;
    for (;;) {
        if (*dots == 0) return false;
        if (ppu->pixel_x >= kScreenWidth) {  // only a damaged record gets here
            end_mode3(ppu, ctx);
            return true;
        }
        const uint32_t span = try_background_span(ppu, ctx, mode, *dots, next_fetch, &line);
        if (span) {
            *dots -= span;
            continue;
        }
        uint8_t* idle = ppu->discard_dots ? &ppu->discard_dots : ppu->stall_dots ? &ppu->stall_dots : nullptr;
        if (idle) {
            const uint32_t n = *idle < *dots ? *idle : *dots;
            *idle = static_cast<uint8_t>(*idle - n);
            *dots -= n;
            ppu->mode_cycles += n;
            show_mode3_after_lead(ppu, ctx);
            continue;
        }
        --*dots;
        ++ppu->mode_cycles;
        show_mode3_after_lead(ppu, ctx);
        if (window_may_start(ppu, mode) && ppu->pixel_x == window_start_x(ppu)) {
            ppu->window_active = 1;
            ppu->window_drawn = 1;
            ppu->window_triggered = 1;
            ppu->window_x = static_cast<uint8_t>(ppu->wx <= 7 ? 7 - ppu->wx : 0);
            ppu->stall_dots = (ppu->wx == 0 && (ppu->scx & 7)) ? 4 : 5;
            continue;
        }
        if (ppu->pixel_x == next_fetch) {
            const uint32_t penalty = sprite_fetch_penalty(ppu, mode);
            next_fetch = next_sprite_fetch(ppu);
            if (penalty) {
                ppu->stall_dots = static_cast<uint8_t>(penalty - 1);
                continue;
            }
        }
        produce_pixel(ppu, ctx, mode);
        ++ppu->pixel_x;
        if (ppu->window_active) ++ppu->window_x;
        if (ppu->pixel_x >= kScreenWidth) {
            end_mode3(ppu, ctx);
            return true;
        }
    }
}

// The dot at which the current mode's next event falls, for the modes whose dots between events only
// count; 0 where the mode runs its own steps (mode 3, the start-up line, line 143's early events).
inline uint32_t next_event_dot(const GBPPUState* ppu) {
    switch (ppu->mode) {
        case kModeHBlank:
            if (ppu->startup != kStartupNone || ppu->line == kFirstVBlankLine - 1) return 0;
            if (ppu->visible_mode == kModeDrawing && ppu->mode_cycles == 0) return 0;
            if (ppu->hblank_dots > 0 && ppu->mode_cycles < ppu->hblank_dots - 1u) return ppu->hblank_dots - 1u;
            return ppu->hblank_dots;
        case kModeVBlank:
            return (ppu->line == kLastLine && ppu->mode_cycles < kLy153ZeroDot) ? kLy153ZeroDot : kDotsPerLine;
        case kModeOamScan:
            if (ppu->visible_mode == kModeHBlank && ppu->mode_cycles < kVisibleOamDot) return 0;
            return kOamScanDots;
        default: return 0;
    }
}

// The dot of the current mode's next event that may raise an interrupt or change the mode, passing
// over the dots at which only the STAT and LY bytes change; 0 where the mode runs its own steps (the
// start-up line).
inline uint32_t next_check_dot(const GBPPUState* ppu, bool cgb) {
    switch (ppu->mode) {
        case kModeHBlank: {
            if (ppu->startup != kStartupNone) return 0;
            const uint32_t end = ppu->hblank_dots;
            if (ppu->line == kFirstVBlankLine - 1) {
                const bool early = cgb && end >= kCgbVBlankOamLead && ppu->mode_cycles < end - kCgbVBlankOamLead;
                return early ? end - kCgbVBlankOamLead : end;
            }
            return (end > 0 && ppu->mode_cycles < end - 1) ? end - 1 : end;
        }
        case kModeVBlank:
            return (ppu->line == kLastLine && ppu->mode_cycles < kLy153ZeroDot) ? kLy153ZeroDot : kDotsPerLine;
        case kModeOamScan:
            if (ppu->visible_mode == kModeHBlank && ppu->mode_cycles < kVisibleOamDot &&
                ppu->irq_mode != kModeOamScan) {
                return kEarlyOamIrqDot;
            }
            return kOamScanDots;
        default: return 0;
    }
}

// The dot within the current line, on lines of 456 dots; false when the counters lie outside a
// normal line's range.
bool dot_in_line(const GBPPUState* ppu, uint32_t* dot) {
    const uint32_t at = ppu->mode_cycles;
    switch (ppu->mode) {
        case kModeOamScan:
            if (at > kOamScanDots) return false;
            *dot = at;
            break;
        case kModeDrawing:
            if (at >= kLineDotsAfterOamScan) return false;
            *dot = kOamScanDots + at;
            break;
        case kModeHBlank:
            if (at > ppu->hblank_dots || ppu->mode3_dots + ppu->hblank_dots != kLineDotsAfterOamScan) return false;
            *dot = kOamScanDots + ppu->mode3_dots + at;
            break;
        case kModeVBlank:
            if (at > kDotsPerLine) return false;
            *dot = at;
            break;
        default: return false;
    }
    return ppu->line <= kLastLine;
}

// Dots from now to the next time the PPU stands at `dot` of `line`; 0 when the counters lie outside
// a normal line's range.
uint32_t dots_to(const GBPPUState* ppu, uint32_t line, uint32_t dot) {
    uint32_t now;
    if (!dot_in_line(ppu, &now)) return 0;
    if (ppu->line == line && now < dot) return dot - now;
    const uint32_t lines_between = (line + kLinesPerFrame - ppu->line - 1) % kLinesPerFrame;
    return kDotsPerLine - now + lines_between * kDotsPerLine + dot;
}

// The first dot at which a STAT check can see the LY=LYC flag rise, as this state machine sets it:
// on lines 1-143 mode 3's start (the flag itself rises at dot 4, with no check), on VBlank lines and
// at the VBlank start the line's first dot, for LYC 0 dot 4 of line 153. False when LYC never matches.
inline bool lyc_rise(const GBPPUState* ppu, uint32_t* line, uint32_t* dot) {
    if (ppu->lyc > kLastLine) return false;
    if (ppu->lyc == 0) {
        *line = kLastLine;
        *dot = kLy153ZeroDot;
    } else {
        *line = ppu->lyc;
        *dot = ppu->lyc < kFirstVBlankLine ? kOamScanDots : 0;
    }
    return true;
}

// Dots until the next dot at which the VBlank start or, with the LY=LYC source enabled, the STAT
// interrupt can raise a flag; 0 where every event must be taken on its own (counters outside a
// normal line).
uint32_t dots_to_vblank_or_lyc(const GBPPUState* ppu, bool lyc_source) {
    const uint32_t until = dots_to(ppu, kFirstVBlankLine, 0);
    uint32_t line, dot;
    if (until == 0 || !lyc_source || !lyc_rise(ppu, &line, &dot)) return until;
    const uint32_t to_rise = dots_to(ppu, line, dot);
    return to_rise < until ? to_rise : until;
}

}  // namespace

void check_stat_interrupt(GBPPUState* ppu, GBContext* ctx, const char* reason) {
    uint8_t conditions = 0;
    if (ppu->irq_mode == kModeHBlank) conditions |= 0x01;
    if (ppu->irq_mode == kModeVBlank) conditions |= 0x02;
    if (ppu->irq_mode == kModeOamScan || ppu->dmg_vblank_oam) conditions |= 0x04;
    if (ppu->stat & kStatCoincidence) conditions |= 0x08;
    const uint8_t enables = (ppu->stat >> 3) & 0x0F;
    const uint8_t active = conditions & enables;
    const uint8_t previous = ppu->stat_irq_state;
    if (ctx->ppu_trace_file) {
        quon_log_stat_irq_check(ctx, reason, ppu->ly, static_cast<uint8_t>(ppu->mode), ppu->stat, conditions, enables,
                                active, previous, active != 0);
    }
    if (active && !previous) {
        const uint8_t if_before = ctx->io[kIoIndexIF];
        ctx->io[kIoIndexIF] = static_cast<uint8_t>(if_before | kIfStat);
        if (ctx->ppu_trace_file) {
            quon_log_stat_irq_request(ctx, reason, ppu->ly, static_cast<uint8_t>(ppu->mode), ppu->stat, active,
                                      if_before, ctx->io[kIoIndexIF]);
        }
    }
    ppu->stat_irq_state = active != 0;
}

void update_stat_deferring_lyc_rise(GBPPUState* ppu, GBContext* ctx) {
    const uint8_t was_set = ppu->stat & kStatCoincidence;
    uint8_t stat = static_cast<uint8_t>((ppu->stat & 0xF8) | (ppu->visible_mode & 3) | coincidence(ppu));
    if (!was_set) stat &= static_cast<uint8_t>(~kStatCoincidence);
    ppu->stat = stat;
    mirror_stat(ppu, ctx);
}

uint32_t ppu_quiet_dots(const GBPPUState* ppu) {
    if (!lcd_on(ppu)) return 0xFFFFFFFF;
    if (ppu->mode == kModeDrawing) {
        // Every pixel still to come takes a dot, and the waits already due come first.
        if (ppu->pixel_x >= kScreenWidth) return 0;
        // STAT shows mode 3 a few dots in: the mirrored byte changes there.
        if (ppu->visible_mode != kModeDrawing) {
            return ppu->mode_cycles < kVisibleDrawDot ? kVisibleDrawDot - ppu->mode_cycles - 1 : 0;
        }
        return static_cast<uint32_t>(kScreenWidth - ppu->pixel_x) + ppu->discard_dots + ppu->stall_dots - 1;
    }
    const uint32_t event = next_event_dot(ppu);
    return event > ppu->mode_cycles ? event - ppu->mode_cycles - 1 : 0;
}

uint32_t ppu_horizon_dots(const GBPPUState* ppu, const GBContext* ctx) {
    if (!lcd_on(ppu)) return 0xFFFFFFFF;
    const uint8_t sources = (ctx->io[kIoIndexIE] & kIfStat) ? (ppu->stat & kStatEnables) : 0;
    if (!(sources & kStatModeSources) && !ctx->hdma.hblank_mode && ppu->startup == kStartupNone) {
        // Only the VBlank start (its flag, the frame's end, the VBlank source) and LYC's lines matter.
        const uint32_t until = dots_to_vblank_or_lyc(ppu, sources & kStatLycSource);
        if (until != 0) return until - 1;
    }
    if (ppu->mode == kModeDrawing) {
        // Every pixel still to come takes a dot, and the waits already due come first.
        if (ppu->pixel_x >= kScreenWidth) return 0;
        return static_cast<uint32_t>(kScreenWidth - ppu->pixel_x) + ppu->discard_dots + ppu->stall_dots - 1;
    }
    const uint32_t event = next_check_dot(ppu, gb_is_cgb(ctx));
    return event > ppu->mode_cycles ? event - ppu->mode_cycles - 1 : 0;
}

void ppu_tick(GBPPUState* ppu, GBContext* ctx, uint32_t dots) {
    if (dots == 0 || !lcd_on(ppu)) return;
    // Most catch-ups are a few dots inside HBlank, VBlank or OAM scan, short of any event.
    if (ppu->mode_cycles + dots < next_event_dot(ppu)) {
        ppu->mode_cycles += dots;
        return;
    }
    for (;;) {
        bool more;
        switch (ppu->mode) {
            case kModeHBlank: more = run_hblank(ppu, ctx, &dots); break;
            case kModeVBlank: more = run_vblank(ppu, ctx, &dots); break;
            case kModeOamScan: more = run_oam_scan(ppu, ctx, &dots); break;
            case kModeDrawing: more = run_drawing(ppu, ctx, &dots); break;
            default:
                // Only a damaged record holds another mode: carry on as HBlank, which ends the line.
                ppu->mode = kModeHBlank;
                more = true;
                break;
        }
        if (!more) return;
    }
}
