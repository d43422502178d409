// LCD-off accounting: whether the LCD is off, since when, and the off spans per frame and in total.
// The cycles themselves are counted by the cycle timing while `lcd_off` is set.
#include <cstdio>

#include "core/core.h"

namespace {

const char* mode_name(uint8_t mode) {
    static const char* const names[4] = {"HBLANK", "VBLANK", "OAM", "DRAW"};
    return mode < 4 ? names[mode] : "UNKNOWN";
}

void note_off(GBContext* ctx, uint8_t old_lcdc, uint8_t new_lcdc, uint8_t ly, uint8_t mode) {
    ctx->lcd_off = 1;
    ctx->lcd_off_start_cycles = ctx->cycles;
    ctx->lcd_off_start_frame_cycles = ctx->frame_cycles;
    if (quon_log_lcd_transitions != 1) return;
    std::fprintf(stderr, "[LCD] OFF cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X transition=%llu\n",
                 ctx->cycles, ctx->frame_cycles, ly, mode_name(mode), old_lcdc, new_lcdc,
                 static_cast<unsigned long long>(ctx->total_lcd_transitions));
}

void note_on(GBContext* ctx, uint8_t old_lcdc, uint8_t new_lcdc, uint8_t ly, uint8_t mode) {
    if (!ctx->lcd_off) {
        // Switched on without a recorded off transition (e.g. after a reset): no span ends.
        if (quon_log_lcd_transitions != 1) return;
        std::fprintf(stderr,
                     "[LCD] ON cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X span_cycles=0 "
                     "span_frame_cycles=0 frame_lcd_off_cycles=%u span_index=%llu\n",
                     ctx->cycles, ctx->frame_cycles, ly, mode_name(mode), old_lcdc, new_lcdc,
                     ctx->frame_lcd_off_cycles, static_cast<unsigned long long>(ctx->total_lcd_spans));
        return;
    }
    uint32_t span = ctx->cycles - ctx->lcd_off_start_cycles;
    ctx->lcd_off = 0;
    ctx->last_lcd_off_span = span;
    ++ctx->frame_lcd_spans;
    ++ctx->total_lcd_spans;
    if (quon_log_lcd_transitions != 1) return;
    // The frame-relative length wraps when a frame start fell inside the span.
    uint32_t span_frame_cycles = ctx->frame_cycles - ctx->lcd_off_start_frame_cycles;
    std::fprintf(stderr,
                 "[LCD] ON cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X span_cycles=%u "
                 "span_frame_cycles=%u frame_lcd_off_cycles=%u span_index=%llu\n",
                 ctx->cycles, ctx->frame_cycles, ly, mode_name(mode), old_lcdc, new_lcdc, span, span_frame_cycles,
                 ctx->frame_lcd_off_cycles, static_cast<unsigned long long>(ctx->total_lcd_spans));
}

}  // namespace

void quon_note_lcd_transition(GBContext* ctx, bool on, uint8_t old_lcdc, uint8_t new_lcdc, uint8_t ly, uint8_t mode) {
    if (!ctx) return;
    ++ctx->frame_lcd_transitions;
    ++ctx->total_lcd_transitions;
    if (on) {
        note_on(ctx, old_lcdc, new_lcdc, ly, mode);
    } else {
        note_off(ctx, old_lcdc, new_lcdc, ly, mode);
    }
}
