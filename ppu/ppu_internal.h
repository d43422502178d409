// What the PPU's own files share: hardware constants, the rendering mode, STAT upkeep and the
// per-dot pixel step. Nothing outside ppu/ includes this.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "ppu/ppu.h"

namespace ppu_detail {

constexpr uint32_t kDotsPerLine = 456;
constexpr uint32_t kOamScanDots = 80;
constexpr uint32_t kMode3BaseDots = 172;          // 12 discarded dots plus 160 pixels, before SCX AND 7
constexpr uint32_t kLineDotsAfterOamScan = 376;   // mode 3 plus HBlank of a normal line
constexpr uint32_t kStartupLineDotsAfterDelay = 373;  // mode 3 plus HBlank of the first line after LCD on
constexpr uint32_t kStartupDelayDots = 79;
constexpr uint32_t kLy153ZeroDot = 4;        // LY reads 0 from this dot of line 153
constexpr uint32_t kVisibleOamDot = 4;       // STAT shows mode 0 for the first dots of lines 1-143
constexpr uint32_t kEarlyOamIrqDot = 3;      // OAM condition on the line after the start-up line
constexpr uint32_t kVisibleDrawDot = 3;      // STAT shows mode 3 from this dot of mode 3
constexpr uint32_t kCgbVBlankOamLead = 4;    // colour model: OAM condition this many dots before line 143 ends
constexpr uint8_t kDiscardBaseDots = 12;
constexpr uint8_t kFirstVBlankLine = 144;
constexpr uint8_t kLastLine = 153;
constexpr uint32_t kLinesPerFrame = 154;
constexpr uint8_t kMaxLineSprites = 10;
constexpr uint8_t kOamEntries = 40;
constexpr uint8_t kWindowMaxWx = 166;
constexpr uint8_t kSpriteMaxFetchX = 167;

constexpr uint8_t kModeHBlank = 0;
constexpr uint8_t kModeVBlank = 1;
constexpr uint8_t kModeOamScan = 2;
constexpr uint8_t kModeDrawing = 3;

// Startup phases after the LCD is switched on.
constexpr uint8_t kStartupNone = 0;
constexpr uint8_t kStartupDelay = 1;
constexpr uint8_t kStartupDraw = 2;
constexpr uint8_t kStartupHBlank = 3;

constexpr uint8_t kLcdcBgEnable = 0x01;
constexpr uint8_t kLcdcObjEnable = 0x02;
constexpr uint8_t kLcdcObjTall = 0x04;
constexpr uint8_t kLcdcBgMap = 0x08;
constexpr uint8_t kLcdcTileData = 0x10;
constexpr uint8_t kLcdcWindowEnable = 0x20;
constexpr uint8_t kLcdcWindowMap = 0x40;
constexpr uint8_t kLcdcOn = 0x80;
constexpr uint8_t kStatCoincidence = 0x04;
constexpr uint8_t kStatEnables = 0x78;  // HBlank, VBlank, OAM and LY=LYC interrupt sources
constexpr uint8_t kStatModeSources = 0x28;  // HBlank and OAM: their conditions rise on every line
constexpr uint8_t kStatLycSource = 0x40;

constexpr uint8_t kIfVBlank = 0x01;
constexpr uint8_t kIfStat = 0x02;

constexpr uint32_t kVramBank1 = 0x2000;
constexpr uint32_t kMap0 = 0x1800;
constexpr uint32_t kMap1 = 0x1C00;

constexpr uint16_t kWhite555 = 0x7FFF;
constexpr uint16_t kBlank555 = 0x67DC;
constexpr uint32_t kWhiteArgb = 0xFFFFFFFF;
constexpr uint32_t kBlankArgb = 0xFFE0F8D0;

enum class RenderMode : uint8_t { Monochrome, Colour, Compatibility };

inline RenderMode render_mode(const GBContext* ctx) {
    if (!ctx || ctx->config.model != 1) return RenderMode::Monochrome;
    return ctx->config.cgb_compatibility_mode ? RenderMode::Compatibility : RenderMode::Colour;
}

inline bool lcd_on(const GBPPUState* ppu) { return (ppu->lcdc & kLcdcOn) != 0; }
inline uint8_t coincidence(const GBPPUState* ppu) { return ppu->ly == ppu->lyc ? kStatCoincidence : 0; }

inline void mirror_stat(const GBPPUState* ppu, GBContext* ctx) {
    ctx->io[0x41] = ppu->stat;
    ctx->io[0x44] = ppu->ly;
}

// Full recomputation: visible mode and the LY=LYC flag, mirrored into the I/O block.
inline void recompute_stat(GBPPUState* ppu, GBContext* ctx) {
    ppu->stat = static_cast<uint8_t>((ppu->stat & 0xF8) | (ppu->visible_mode & 3) | coincidence(ppu));
    mirror_stat(ppu, ctx);
}

inline uint16_t palette_word(const uint8_t* ram, uint32_t index) {
    return static_cast<uint16_t>(ram[2 * index] | (ram[2 * index + 1] << 8));
}

inline uint8_t shade(uint8_t palette_register, uint8_t color) {
    return static_cast<uint8_t>((palette_register >> (2 * color)) & 3);
}

// The window can still start on this line (it is not drawing yet).
inline bool window_may_start(const GBPPUState* ppu, RenderMode mode) {
    return !ppu->window_active && ppu->window_wy_matched && (ppu->lcdc & kLcdcWindowEnable) &&
           ((ppu->lcdc & kLcdcBgEnable) || mode == RenderMode::Colour) && ppu->wx <= kWindowMaxWx;
}

inline uint32_t window_start_x(const GBPPUState* ppu) { return ppu->wx < 7 ? 0u : ppu->wx - 7u; }

// Pixel step of mode 3: the pixel at pixel_x with sprites and mixing, into both framebuffers.
void produce_pixel(GBPPUState* ppu, const GBContext* ctx, RenderMode mode);

// The winning sprite pixel of each column of the line being drawn (derived, built at most once per
// catch-up, when a pixel run first covers a sprite): colour number (0: none), palette and priority bit.
struct SpriteLine {
    uint8_t color[kScreenWidth];
    uint8_t palette[kScreenWidth];
    uint8_t priority[kScreenWidth];
    uint16_t first;  // every sprite pixel lies in columns first..end-1
    uint16_t end;
    uint8_t built;
};

// Over `count` pixels from pixel_x on, just drawn as background: each column a sprite covers mixed as
// the per-dot step mixes it. Builds the line first if the catch-up has not built it yet.
void overlay_sprite_line(GBPPUState* ppu, const GBContext* ctx, RenderMode mode, uint32_t count, SpriteLine* line);

// `count` background or window pixels from pixel_x on, across tiles, without sprites, of a run of `run`
// pixels that nothing but the dots given cut short (with draw-ahead the rest is drawn ahead for the
// catch-ups to come); the caller advances the counters and keeps the run short of a window start.
void render_background_span(GBPPUState* ppu, const GBContext* ctx, RenderMode mode, uint32_t count, uint32_t run);

uint16_t bg_color(const GBPPUState* ppu, RenderMode mode, uint8_t palette, uint8_t color, uint8_t bgp);
uint16_t obj_color(const GBPPUState* ppu, RenderMode mode, uint8_t palette, uint8_t color, uint8_t obp);

// Compatibility mode: the three palettes picked for the loaded cartridge.
void choose_compat_palettes(GBPPUState* ppu, const GBContext* ctx);

// color_framebuffer into rgb_framebuffer as 0xFFRRGGBB.
void convert_to_rgb(GBPPUState* ppu);

}  // namespace ppu_detail
