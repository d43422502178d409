// Picture processing unit: its record (a save-state file layout) and the functions the core calls.
#pragma once

#include <cstddef>
#include <cstdint>

struct GBContext;

constexpr int kScreenWidth = 160;
constexpr int kScreenHeight = 144;
constexpr int kScreenPixels = kScreenWidth * kScreenHeight;

struct GBPPUState {
    uint8_t lcdc;
    uint8_t stat;
    uint8_t scy;
    uint8_t scx;
    uint8_t ly;
    uint8_t line;
    uint8_t lyc;
    uint8_t dma;
    uint8_t bgp;
    uint8_t obp0;
    uint8_t obp1;
    uint8_t wy;
    uint8_t wx;
    uint8_t bgpi;
    uint8_t obpi;
    uint8_t opri;
    uint8_t latched_regs[8];
    uint8_t stat_irq_state;
    uint8_t pad0[3];
    uint32_t mode;
    uint8_t visible_mode;
    uint8_t irq_mode;
    uint8_t dmg_vblank_oam;
    uint8_t startup;
    uint32_t mode_cycles;
    uint16_t mode3_dots;
    uint16_t hblank_dots;
    uint16_t pixel_x;
    uint8_t discard_dots;
    uint8_t stall_dots;
    uint8_t sprites;
    uint8_t sprite_oam_index[10];
    uint8_t sprite_x[10];
    uint8_t sprite_y[10];
    uint8_t sprite_height;
    uint16_t sprite_fetched;
    uint8_t pad1[6];
    uint64_t tile_penalty_mask;
    uint8_t window_line;
    uint8_t window_triggered;
    uint8_t window_wy_matched;
    uint8_t window_active;
    uint8_t window_drawn;
    uint8_t window_x;
    uint8_t framebuffer[kScreenPixels];
    uint16_t color_framebuffer[kScreenPixels];
    uint8_t pad2[2];
    uint32_t rgb_framebuffer[kScreenPixels];
    uint8_t bg_palette_ram[64];
    uint8_t obj_palette_ram[64];
    uint8_t frame_ready;
    uint8_t pad3[7];
};

static_assert(sizeof(GBPPUState) == 161520);
static_assert(offsetof(GBPPUState, latched_regs) == 0x10);
static_assert(offsetof(GBPPUState, stat_irq_state) == 0x18);
static_assert(offsetof(GBPPUState, mode) == 0x1C);
static_assert(offsetof(GBPPUState, visible_mode) == 0x20);
static_assert(offsetof(GBPPUState, startup) == 0x23);
static_assert(offsetof(GBPPUState, mode_cycles) == 0x24);
static_assert(offsetof(GBPPUState, mode3_dots) == 0x28);
static_assert(offsetof(GBPPUState, hblank_dots) == 0x2A);
static_assert(offsetof(GBPPUState, pixel_x) == 0x2C);
static_assert(offsetof(GBPPUState, discard_dots) == 0x2E);
static_assert(offsetof(GBPPUState, sprites) == 0x30);
static_assert(offsetof(GBPPUState, sprite_oam_index) == 0x31);
static_assert(offsetof(GBPPUState, sprite_x) == 0x3B);
static_assert(offsetof(GBPPUState, sprite_y) == 0x45);
static_assert(offsetof(GBPPUState, sprite_height) == 0x4F);
static_assert(offsetof(GBPPUState, sprite_fetched) == 0x50);
static_assert(offsetof(GBPPUState, tile_penalty_mask) == 0x58);
static_assert(offsetof(GBPPUState, window_line) == 0x60);
static_assert(offsetof(GBPPUState, window_x) == 0x65);
static_assert(offsetof(GBPPUState, framebuffer) == 0x66);
static_assert(offsetof(GBPPUState, color_framebuffer) == 0x5A66);
static_assert(offsetof(GBPPUState, rgb_framebuffer) == 0x10E68);
static_assert(offsetof(GBPPUState, bg_palette_ram) == 0x27668);
static_assert(offsetof(GBPPUState, obj_palette_ram) == 0x276A8);
static_assert(offsetof(GBPPUState, frame_ready) == 0x276E8);

// Background pixels of the current line drawn ahead of the PPU's position (derived, in no saved
// record): a catch-up that ends inside a background run draws the whole run here once, and the
// catch-ups after it copy their part instead of drawing it again. Whatever could change those pixels
// (a PPU register or palette write, a VRAM write, the next line, a new run call) forgets them.
struct GBPpuDrawnAhead {
    uint8_t framebuffer[kScreenWidth];
    uint16_t color_framebuffer[kScreenWidth];
    uint16_t start;  // pixels start..end-1 of line `ly` are drawn; none when end is 0
    uint16_t end;
    uint8_t ly;
};
void ppu_forget_drawn_ahead(GBContext* ctx);

void ppu_init(GBPPUState* ppu);
void ppu_reset(GBPPUState* ppu, GBContext* ctx);
void ppu_tick(GBPPUState* ppu, GBContext* ctx, uint32_t dots);
// The dots the unit can advance before the next dot that may raise an interrupt, end the frame, start
// an HBlank DMA block, write a trace line or change a register byte the CPU can see: 0 when the next
// dot may, 0xFFFFFFFF while the LCD is off.
uint32_t ppu_quiet_dots(const GBPPUState* ppu);
// The dots the unit can advance before the next dot that may set an interrupt flag that IE enables,
// end the frame or start an HBlank DMA block; dots at which only the STAT and LY bytes change do not
// count. 0xFFFFFFFF while the LCD is off. IF reads and writes catch the unit up first, and IE, STAT
// and HDMA writes call for a new horizon.
uint32_t ppu_horizon_dots(const GBPPUState* ppu, const GBContext* ctx);
uint8_t ppu_read_register(const GBPPUState* ppu, uint16_t addr);
void ppu_write_register(GBPPUState* ppu, GBContext* ctx, uint16_t addr, uint8_t value);
void ppu_clear_frame_ready(GBPPUState* ppu);
const uint32_t* ppu_get_framebuffer(const GBPPUState* ppu);

// STAT upkeep: the rising-edge interrupt check, and a STAT recomputation that never raises the LY=LYC flag.
void check_stat_interrupt(GBPPUState* ppu, GBContext* ctx, const char* reason);
void update_stat_deferring_lyc_rise(GBPPUState* ppu, GBContext* ctx);

// Pixel pipeline: the OAM scan at the start of mode 3, a run of background pixels, and the RGB555
// colour of a background or sprite colour number in the context's rendering mode.
void ppu_begin_dot_transfer(GBPPUState* ppu, GBContext* ctx);
void ppu_render_background_span(GBPPUState* ppu, GBContext* ctx, uint32_t count);
uint16_t resolve_bg_color(const GBPPUState* ppu, const GBContext* ctx, uint8_t palette, uint8_t color, uint8_t bgp);
uint16_t resolve_obj_color(const GBPPUState* ppu, const GBContext* ctx, uint8_t palette, uint8_t color, uint8_t obp);

// The RGB555 colours of the monochrome shades 0 (lightest) to 3.
extern const uint16_t dmg_palette_rgb555[4];

// 1 (the default): the frame is converted to ARGB8888 at line 144; benchmark runs clear it.
extern uint8_t quon_rgb_framebuffer_enabled;
