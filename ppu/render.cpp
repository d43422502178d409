// The pixel pipeline: the line's sprite list, background, window and sprite pixels, their mixing by the
// rendering mode's priority rules, and the colours written to the framebuffers.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/switches.h"
#include "ppu/ppu_internal.h"

using namespace ppu_detail;

const uint16_t dmg_palette_rgb555[4] = {0x67DC, 0x32EE, 0x2A66, 0x0841};

namespace {

// One row of a background or window tile, as the map entry at (x, y) selects it.
struct TileRow {
    uint8_t low;
    uint8_t high;
    uint8_t attributes;
};

constexpr uint8_t kAttrPalette = 0x07;
constexpr uint8_t kAttrBank = 0x08;
constexpr uint8_t kAttrPaletteDmg = 0x10;
constexpr uint8_t kAttrFlipX = 0x20;
constexpr uint8_t kAttrFlipY = 0x40;
constexpr uint8_t kAttrPriority = 0x80;

inline TileRow fetch_tile_row(const uint8_t* vram, bool colour, uint8_t lcdc, uint32_t map, uint32_t x, uint32_t y) {
    const uint32_t entry = map + (y >> 3) * 32 + (x >> 3);
    const uint8_t tile = vram[entry];
    const uint8_t attributes = colour ? vram[kVramBank1 + entry] : 0;
    uint32_t row = y & 7;
    if (attributes & kAttrFlipY) row = 7 - row;
    const uint32_t base = (lcdc & kLcdcTileData) ? tile * 16u : static_cast<uint32_t>(0x1000 + static_cast<int8_t>(tile) * 16);
    const uint32_t bank = (attributes & kAttrBank) ? kVramBank1 : 0;
    return {vram[bank + ((base + 2 * row) & 0x1FFF)], vram[bank + ((base + 2 * row + 1) & 0x1FFF)], attributes};
}

// Each bit-plane byte spread to one byte per pixel, leftmost pixel in the lowest byte; and the same
// for a row drawn mirrored.
struct SpreadTable {
    uint64_t normal[256];
    uint64_t mirrored[256];
};

constexpr SpreadTable kSpread = [] {
    SpreadTable table{};
    for (uint32_t b = 0; b < 256; ++b) {
        for (uint32_t px = 0; px < 8; ++px) {
            if (b & (0x80u >> px)) table.normal[b] |= uint64_t{1} << (8 * px);
            if (b & (1u << px)) table.mirrored[b] |= uint64_t{1} << (8 * px);
        }
    }
    return table;
}();

// The colour numbers of a tile row's eight pixels, one per byte from the left.
inline uint64_t row_colors(const TileRow& row) {
    const uint64_t* spread = (row.attributes & kAttrFlipX) ? kSpread.mirrored : kSpread.normal;
    return spread[row.low] | (spread[row.high] << 1);
}

// A palette's four colours, ready for store_eight_colors: on SSE2 each one spread over a vector.
struct EightColors {
#if defined(__SSE2__)
    __m128i spread[4];
#else
    uint16_t colors[4];
#endif
};

inline void prepare_eight_colors(EightColors* eight, const uint16_t colors[4]) {
#if defined(__SSE2__)
    for (int n = 0; n < 4; ++n) eight->spread[n] = _mm_set1_epi16(static_cast<short>(colors[n]));
#else
    for (int n = 0; n < 4; ++n) eight->colors[n] = colors[n];
#endif
}

#if defined(__SSE2__)
// The colours of eight pixels, whose colour numbers are the bytes of `pixels`.
inline __m128i eight_color_words(uint64_t pixels, const EightColors& eight) {
    const __m128i numbers = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(pixels)), _mm_setzero_si128());
    __m128i words = _mm_and_si128(_mm_cmpeq_epi16(numbers, _mm_setzero_si128()), eight.spread[0]);
    for (int n = 1; n < 4; ++n) {
        const __m128i match = _mm_cmpeq_epi16(numbers, _mm_set1_epi16(static_cast<short>(n)));
        words = _mm_or_si128(words, _mm_and_si128(match, eight.spread[n]));
    }
    return words;
}
#endif

// The colours of eight pixels, whose colour numbers are the bytes of `pixels`, into out[0..7]; a run
// of tiles whose rows come out alike (a plain area) reuses the colours of the one before.
struct EightColorStore {
    uint64_t last_pixels = ~uint64_t{0};  // no row's colour numbers: each byte is at most 3
#if defined(__SSE2__)
    __m128i last_words = _mm_setzero_si128();
#endif
    void forget() { last_pixels = ~uint64_t{0}; }
    void store(uint16_t* out, uint64_t pixels, const EightColors& eight) {
#if defined(__SSE2__)
        if (pixels != last_pixels) {
            last_words = eight_color_words(pixels, eight);
            last_pixels = pixels;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), last_words);
#else
        for (uint32_t i = 0; i < 8; ++i) out[i] = eight.colors[(pixels >> (8 * i)) & 3];
#endif
    }
};

inline uint8_t row_color(uint8_t low, uint8_t high, uint32_t bit) {
    return static_cast<uint8_t>(((low >> bit) & 1) | (((high >> bit) & 1) << 1));
}

inline uint8_t tile_color(const TileRow& row, uint32_t column) {
    if (row.attributes & kAttrFlipX) column = 7 - column;
    return row_color(row.low, row.high, 7 - column);
}

// Where the background or window pixel at pixel_x comes from.
inline void background_source(const GBPPUState* ppu, uint32_t* map, uint32_t* x, uint32_t* y) {
    if (ppu->window_active) {
        *map = (ppu->lcdc & kLcdcWindowMap) ? kMap1 : kMap0;
        *x = ppu->window_x;
        *y = ppu->window_line;
    } else {
        *map = (ppu->lcdc & kLcdcBgMap) ? kMap1 : kMap0;
        *x = (ppu->scx + ppu->pixel_x) & 0xFFu;
        *y = (ppu->scy + ppu->ly) & 0xFFu;
    }
}

inline bool background_shown(const GBPPUState* ppu, RenderMode mode) {
    return mode == RenderMode::Colour || (ppu->lcdc & kLcdcBgEnable);
}

struct SpritePixel {
    uint8_t color;  // 0: no opaque sprite
    uint8_t palette;
    uint8_t priority;
};

// The two pattern bytes of line sprite i's row on the current line, with its attribute flags.
struct SpriteRow {
    uint8_t low, high, flags;
};

// False when the current line misses the sprite's rows.
inline bool sprite_row(const GBPPUState* ppu, const GBContext* ctx, RenderMode mode, int i, SpriteRow* out) {
    const uint8_t* entry = ctx->oam + 4 * (ppu->sprite_oam_index[i] % kOamEntries);
    const uint8_t flags = entry[3];
    const int height = ppu->sprite_height;
    int row = ppu->ly + 16 - ppu->sprite_y[i];
    if (flags & kAttrFlipY) row = height - 1 - row;
    if (row < 0 || row >= height) return false;
    uint32_t tile = entry[2];
    if (height == 16) tile &= 0xFE;
    const uint32_t bank = (flags & kAttrBank) && mode == RenderMode::Colour ? kVramBank1 : 0;
    const uint32_t address = (tile * 16 + 2 * static_cast<uint32_t>(row)) & 0x1FFE;
    *out = {ctx->vram[bank + address], ctx->vram[bank + address + 1], flags};
    return true;
}

inline uint8_t sprite_palette(RenderMode mode, uint8_t flags) {
    return mode == RenderMode::Colour ? (flags & kAttrPalette) : ((flags & kAttrPaletteDmg) ? 1 : 0);
}

SpritePixel sprite_pixel(const GBPPUState* ppu, const GBContext* ctx, RenderMode mode) {
    SpritePixel winner{0, 0, 0};
    int winner_x = 0;
    const bool by_oam = mode == RenderMode::Colour && !(ppu->opri & 1);
    const int count = ppu->sprites < kMaxLineSprites ? ppu->sprites : kMaxLineSprites;
    for (int i = 0; i < count; ++i) {
        const int x = ppu->sprite_x[i];
        const int offset = ppu->pixel_x - (x - 8);
        if (offset < 0 || offset > 7) continue;
        if (winner.color && !by_oam && x >= winner_x) continue;  // cannot beat the current winner
        SpriteRow row;
        if (!sprite_row(ppu, ctx, mode, i, &row)) continue;
        const uint32_t bit = (row.flags & kAttrFlipX) ? static_cast<uint32_t>(offset) : 7u - static_cast<uint32_t>(offset);
        const uint8_t color = row_color(row.low, row.high, bit);
        if (!color) continue;
        winner.color = color;
        winner.palette = sprite_palette(mode, row.flags);
        winner.priority = row.flags & kAttrPriority;
        winner_x = x;
        if (by_oam) break;
    }
    return winner;
}

inline void store_background(GBPPUState* ppu, RenderMode mode, uint32_t index, uint8_t palette, uint8_t color) {
    ppu->framebuffer[index] = mode == RenderMode::Colour ? color : shade(ppu->bgp, color);
    ppu->color_framebuffer[index] = bg_color(ppu, mode, palette, color, ppu->bgp);
}

}  // namespace

uint16_t ppu_detail::bg_color(const GBPPUState* ppu, RenderMode mode, uint8_t palette, uint8_t color, uint8_t bgp) {
    switch (mode) {
        case RenderMode::Colour: return palette_word(ppu->bg_palette_ram, 4u * (palette & 7) + (color & 3));
        case RenderMode::Compatibility: return palette_word(ppu->bg_palette_ram, shade(bgp, color & 3));
        case RenderMode::Monochrome: break;
    }
    return dmg_palette_rgb555[shade(bgp, color & 3)];
}

uint16_t ppu_detail::obj_color(const GBPPUState* ppu, RenderMode mode, uint8_t palette, uint8_t color, uint8_t obp) {
    switch (mode) {
        case RenderMode::Colour: return palette_word(ppu->obj_palette_ram, 4u * (palette & 7) + (color & 3));
        case RenderMode::Compatibility:
            return palette_word(ppu->obj_palette_ram, 4u * (palette & 1) + shade(obp, color & 3));
        case RenderMode::Monochrome: break;
    }
    return dmg_palette_rgb555[shade(obp, color & 3)];
}

uint16_t resolve_bg_color(const GBPPUState* ppu, const GBContext* ctx, uint8_t palette, uint8_t color, uint8_t bgp) {
    return bg_color(ppu, render_mode(ctx), palette, color, bgp);
}

uint16_t resolve_obj_color(const GBPPUState* ppu, const GBContext* ctx, uint8_t palette, uint8_t color, uint8_t obp) {
    return obj_color(ppu, render_mode(ctx), palette, color, obp);
}

namespace {

// Bit n set when OAM entry n has a row on line `ly`: its row from Y - 16 lies in 0..height-1 (out of
// range, wrapping below zero, when it does not).
inline uint64_t entries_on_line(const uint8_t* oam, uint32_t ly, uint32_t height) {
    uint64_t on_line = 0;
#if defined(__SSE2__)
    // Four entries a vector, Y in the low byte of each 32-bit lane: 0 <= ly + 16 - Y < height.
    const __m128i top = _mm_set1_epi32(static_cast<int>(ly + 16));
    const __m128i below = _mm_set1_epi32(-1);
    const __m128i limit = _mm_set1_epi32(static_cast<int>(height));
    const __m128i low_byte = _mm_set1_epi32(0xFF);
    for (uint32_t group = 0; group < kOamEntries / 4; ++group) {
        const __m128i entries = _mm_loadu_si128(reinterpret_cast<const __m128i*>(oam + 16 * group));
        const __m128i row = _mm_sub_epi32(top, _mm_and_si128(entries, low_byte));
        const __m128i hit = _mm_and_si128(_mm_cmpgt_epi32(row, below), _mm_cmplt_epi32(row, limit));
        on_line |= static_cast<uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(hit))) << (4 * group);
    }
#else
    for (uint32_t entry = 0; entry < kOamEntries; ++entry) {
        if (ly + 16u - oam[4 * entry] < height) on_line |= uint64_t{1} << entry;
    }
#endif
    return on_line;
}

}  // namespace

void ppu_begin_dot_transfer(GBPPUState* ppu, GBContext* ctx) {
    ppu_forget_drawn_ahead(ctx);
    const uint8_t latched[8] = {ppu->lcdc, ppu->scy, ppu->scx, ppu->bgp, ppu->obp0, ppu->obp1, ppu->wy, ppu->wx};
    std::memcpy(ppu->latched_regs, latched, sizeof(latched));

    // The scan ignores X and LCDC bit 1: off-screen sprites and disabled sprites still take places.
    const uint32_t height = (ppu->lcdc & kLcdcObjTall) ? 16 : 8;
    ppu->sprite_height = static_cast<uint8_t>(height);
    const uint32_t ly = ppu->ly;
    uint8_t found = 0;
    const uint64_t on_line = entries_on_line(ctx->oam, ly, height);
    for (uint64_t left = on_line; left != 0 && found < kMaxLineSprites; left &= left - 1) {
        const uint8_t entry = static_cast<uint8_t>(__builtin_ctzll(left));
        const uint8_t* oam = ctx->oam + 4 * entry;
        ppu->sprite_oam_index[found] = entry;
        ppu->sprite_x[found] = oam[1];
        ppu->sprite_y[found] = oam[0];
        ++found;
    }
    ppu->sprites = found;

    ppu->mode_cycles = 0;
    ppu->mode3_dots = 0;
    ppu->pixel_x = 0;
    ppu->discard_dots = static_cast<uint8_t>(kDiscardBaseDots + (ppu->scx & 7));
    ppu->stall_dots = 0;
    ppu->sprite_fetched = 0;
    ppu->tile_penalty_mask = 0;
    ppu->window_active = 0;
    ppu->window_drawn = 0;
    ppu->window_x = 0;
    if (ppu->ly == ppu->wy) ppu->window_wy_matched = 1;
}

namespace {

struct BackgroundPixel {
    uint8_t color;
    uint8_t attributes;
};

// The background or window pixel `ahead` pixels past pixel_x, as the per-dot step would fetch it there.
inline BackgroundPixel background_pixel(const GBPPUState* ppu, const GBContext* ctx, RenderMode mode, uint32_t ahead) {
    if (!background_shown(ppu, mode)) return {0, 0};
    uint32_t map, x, y;
    background_source(ppu, &map, &x, &y);
    x = (x + ahead) & 0xFFu;
    const TileRow row = fetch_tile_row(ctx->vram, mode == RenderMode::Colour, ppu->lcdc, map, x, y);
    return {tile_color(row, x & 7), row.attributes};
}

// The mixing of a background and a sprite pixel by the rendering mode's priority rules, into both framebuffers.
inline void store_pixel(GBPPUState* ppu, RenderMode mode, uint32_t index, BackgroundPixel bg, SpritePixel sprite) {
    bool sprite_wins = sprite.color != 0;
    if (sprite_wins && bg.color != 0) {
        if (mode == RenderMode::Colour) {
            sprite_wins = !((ppu->lcdc & kLcdcBgEnable) && ((bg.attributes & kAttrPriority) || sprite.priority));
        } else {
            sprite_wins = !sprite.priority;
        }
    }
    if (!sprite_wins) {
        store_background(ppu, mode, index, bg.attributes & kAttrPalette, bg.color);
        return;
    }
    const uint8_t obp = (mode != RenderMode::Colour && sprite.palette) ? ppu->obp1 : ppu->obp0;
    ppu->framebuffer[index] = mode == RenderMode::Colour ? sprite.color : shade(obp, sprite.color);
    ppu->color_framebuffer[index] = obj_color(ppu, mode, sprite.palette, sprite.color, obp);
}

// Every column's winning sprite pixel on this line, by the same rule as sprite_pixel: in colour mode
// with OAM priority the first opaque pixel in OAM order, otherwise the opaque pixel of the lowest X,
// OAM order breaking ties.
void build_sprite_line(const GBPPUState* ppu, const GBContext* ctx, RenderMode mode, SpriteLine* line) {
    std::memset(line->color, 0, sizeof(line->color));
    uint8_t winner_x[kScreenWidth];
    line->first = kScreenWidth;
    line->end = 0;
    line->built = 1;
    const bool by_oam = mode == RenderMode::Colour && !(ppu->opri & 1);
    const int count = ppu->sprites < kMaxLineSprites ? ppu->sprites : kMaxLineSprites;
    for (int i = 0; i < count; ++i) {
        const int x = ppu->sprite_x[i];
        SpriteRow row;
        if (!sprite_row(ppu, ctx, mode, i, &row)) continue;
        const uint8_t flags = row.flags;
        const uint8_t palette = sprite_palette(mode, flags);
        for (int offset = 0; offset < 8; ++offset) {
            const int column = x - 8 + offset;
            if (column < 0 || column >= kScreenWidth) continue;
            const uint32_t bit = (flags & kAttrFlipX) ? static_cast<uint32_t>(offset) : 7u - static_cast<uint32_t>(offset);
            const uint8_t color = row_color(row.low, row.high, bit);
            if (!color) continue;
            if (line->color[column] && (by_oam || x >= winner_x[column])) continue;
            line->color[column] = color;
            line->palette[column] = palette;
            line->priority[column] = flags & kAttrPriority;
            winner_x[column] = static_cast<uint8_t>(x);
            if (column < line->first) line->first = static_cast<uint16_t>(column);
            if (column + 1 > line->end) line->end = static_cast<uint16_t>(column + 1);
        }
    }
}

}  // namespace

void ppu_detail::produce_pixel(GBPPUState* ppu, const GBContext* ctx, RenderMode mode) {
    if (ppu->ly >= kScreenHeight || ppu->pixel_x >= kScreenWidth) return;  // only a damaged record
    SpritePixel sprite{0, 0, 0};
    if (ppu->sprites && (ppu->lcdc & kLcdcObjEnable)) sprite = sprite_pixel(ppu, ctx, mode);
    store_pixel(ppu, mode, ppu->ly * kScreenWidth + ppu->pixel_x, background_pixel(ppu, ctx, mode, 0), sprite);
}

void ppu_detail::overlay_sprite_line(GBPPUState* ppu, const GBContext* ctx, RenderMode mode, uint32_t count,
                                     SpriteLine* line) {
    if (!ppu->sprites || !(ppu->lcdc & kLcdcObjEnable)) return;
    if (ppu->ly >= kScreenHeight || ppu->pixel_x + count > kScreenWidth) return;  // only a damaged record
    if (!line->built) build_sprite_line(ppu, ctx, mode, line);
    const uint32_t from = ppu->pixel_x > line->first ? ppu->pixel_x : line->first;
    const uint32_t to = ppu->pixel_x + count < line->end ? ppu->pixel_x + count : line->end;
    for (uint32_t column = from; column < to; ++column) {
        if (!line->color[column]) continue;
        const SpritePixel sprite{line->color[column], line->palette[column], line->priority[column]};
        store_pixel(ppu, mode, ppu->ly * kScreenWidth + column, background_pixel(ppu, ctx, mode, column - ppu->pixel_x),
                    sprite);
    }
}

namespace {

// `count` background or window pixels from pixel_x on into fb_out and color_out.
void draw_background_pixels(const GBPPUState* ppu, const GBContext* ctx, RenderMode mode, uint32_t count,
                            uint8_t* fb_out, uint16_t* color_out) {
    if (!background_shown(ppu, mode)) {
        const uint8_t fb = shade(ppu->bgp, 0);
        const uint16_t color = bg_color(ppu, mode, 0, 0, ppu->bgp);
        std::memset(fb_out, fb, count);
        for (uint32_t i = 0; i < count; ++i) color_out[i] = color;
        return;
    }
    uint32_t map, x, y;
    background_source(ppu, &map, &x, &y);
    const bool colour = mode == RenderMode::Colour;
    // The colours as the palettes stand now: a palette write lands only after the run is drawn.
    uint8_t fb[4];
    uint16_t colors[4];
    EightColors eight;
    EightColorStore stored;
    int palette_of_colors = -1;
    for (uint32_t done = 0; done < count;) {
        const TileRow row = fetch_tile_row(ctx->vram, colour, ppu->lcdc, map, x, y);
        const int palette = row.attributes & kAttrPalette;
        if (palette != palette_of_colors) {
            if (colour) {
                // Colour mode: the palette's four words as they lie in palette RAM, and the colour
                // numbers themselves as the framebuffer bytes.
                std::memcpy(colors, ppu->bg_palette_ram + 8 * palette, sizeof colors);
            } else {
                for (uint8_t n = 0; n < 4; ++n) {
                    fb[n] = shade(ppu->bgp, n);
                    colors[n] = bg_color(ppu, mode, 0, n, ppu->bgp);
                }
            }
            prepare_eight_colors(&eight, colors);
            stored.forget();
            palette_of_colors = palette;  // always 0 outside colour mode, where rows carry no attributes
        }
        const uint32_t column = x & 7;
        uint32_t n = 8 - column;
        if (n > count - done) n = count - done;
        const uint64_t pixels = row_colors(row) >> (8 * column);
        if (count - done >= 8) {
            // Room for a whole tile: all eight are stored, and the next tile's pixels overwrite what
            // lies past this one's part of the run.
            if (colour) {
                std::memcpy(fb_out + done, &pixels, 8);
            } else {
                for (uint32_t i = 0; i < 8; ++i) fb_out[done + i] = fb[(pixels >> (8 * i)) & 3];
            }
            stored.store(color_out + done, pixels, eight);
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                const uint8_t c = static_cast<uint8_t>((pixels >> (8 * i)) & 3);
                fb_out[done + i] = colour ? c : fb[c];
                color_out[done + i] = colors[c];
            }
        }
        done += n;
        x = (x + n) & 0xFFu;
    }
}

}  // namespace

void ppu_forget_drawn_ahead(GBContext* ctx) {
    if (ctx->ppu_ahead) ctx->ppu_ahead->end = 0;
}

void ppu_detail::render_background_span(GBPPUState* ppu, const GBContext* ctx, RenderMode mode, uint32_t count,
                                        uint32_t run) {
    if (ppu->ly >= kScreenHeight || ppu->pixel_x + run > kScreenWidth || count > run) return;  // only a damaged record
    const uint32_t index = ppu->ly * kScreenWidth + ppu->pixel_x;
    GBPpuDrawnAhead* ahead = ctx->ppu_ahead;
    const uint32_t x = ppu->pixel_x;
    // The last catch-up of a run drawn ahead copies its part too.
    const bool drawn = ahead && quon_ppu_draw_ahead && ahead->end != 0 && ahead->ly == ppu->ly && x >= ahead->start &&
                       x + count <= ahead->end;
    if (!drawn && (!ahead || !quon_ppu_draw_ahead || count == run)) {
        draw_background_pixels(ppu, ctx, mode, count, ppu->framebuffer + index, ppu->color_framebuffer + index);
        return;
    }
    if (!drawn) {
        draw_background_pixels(ppu, ctx, mode, run, ahead->framebuffer + x, ahead->color_framebuffer + x);
        ahead->start = static_cast<uint16_t>(x);
        ahead->end = static_cast<uint16_t>(x + run);
        ahead->ly = ppu->ly;
    }
    std::memcpy(ppu->framebuffer + index, ahead->framebuffer + x, count);
    std::memcpy(ppu->color_framebuffer + index, ahead->color_framebuffer + x, count * sizeof(uint16_t));
}

void ppu_render_background_span(GBPPUState* ppu, GBContext* ctx, uint32_t count) {
    render_background_span(ppu, ctx, render_mode(ctx), count, count);
}
