/* VRAM, palette and DMA services of bank 0. Everything that writes VRAM runs with the LCD
   off or inside VBlank (flush_vram_jobs runs right after the VBlank interrupt). */
#include "hw.h"
#include "game.h"

uint8_t bg_pal[64], obj_pal[64];
uint8_t pal_dirty;
uint8_t col_pending, col_map_x;
uint8_t col_tiles[16], col_attr[16];
uint8_t hud_dirty;
char hud_line[2][20];
uint8_t stream_on;
uint8_t tile_job_bank, tile_job_blocks;
uint16_t tile_job_src, tile_job_dst;
uint16_t txt_dst;
char txt_buf[21];
uint8_t txt_dirty;

static uint8_t map_bank(uint8_t bank)
{
    uint8_t old = cur_bank;
    cur_bank = bank;
    MBC_ROM_BANK_LO = bank;
    return old;
}

/* General-purpose HDMA: `blocks` 16-byte blocks from ROM bank `bank` (mapped for the copy,
   which stops the CPU until it is done) to VRAM. */
void load_tiles_gdma(uint8_t bank, uint16_t src, uint16_t dst, uint8_t blocks)
{
    uint8_t old = map_bank(bank);
    rHDMA1 = (uint8_t)(src >> 8);
    rHDMA2 = (uint8_t)src;
    rHDMA3 = (uint8_t)(dst >> 8);
    rHDMA4 = (uint8_t)dst;
    rHDMA5 = (uint8_t)(blocks - 1);  /* bit 7 clear: general-purpose transfer */
    map_bank(old);
}

/* Background and object palettes through the auto-incrementing index ports. */
void upload_palettes(void)
{
    uint8_t i;
    rBCPS = PAL_AUTO_INC;
    for (i = 0; i < 64; i++) rBCPD = bg_pal[i];
    rOCPS = PAL_AUTO_INC;
    for (i = 0; i < 64; i++) rOCPD = obj_pal[i];
}

/* HBlank HDMA: the four animated glow tiles, 16 bytes in each of the next four HBlanks. */
static void start_stream(void)
{
    if (!(rHDMA5 & 0x80)) return;        /* a transfer is still running */
    rHDMA1 = (uint8_t)((uint16_t)STREAM_BUF >> 8);
    rHDMA2 = (uint8_t)(uint16_t)STREAM_BUF;
    rHDMA3 = (uint8_t)((0x8000 + T_GLOW * 16) >> 8);
    rHDMA4 = (uint8_t)(0x8000 + T_GLOW * 16);
    rHDMA5 = 0x80 | 3;                   /* bit 7 set: one block per HBlank */
}

void flush_vram_jobs(void)
{
    uint8_t i;
    volatile uint8_t *p;
    __asm
        di
    __endasm;
    if (pal_dirty) {
        upload_palettes();
        pal_dirty = 0;
    }
    if (tile_job_blocks) {
        load_tiles_gdma(tile_job_bank, tile_job_src, tile_job_dst, tile_job_blocks);
        tile_job_blocks = 0;
    }
    if (col_pending) {
        /* One new cave column: tiles in VRAM bank 0, their attributes in bank 1. */
        p = VRAM_BG + (col_map_x & 31);
        for (i = 0; i < PLAY_ROWS; i++, p += MAP_W) *p = col_tiles[i];
        rVBK = 1;
        p = VRAM_BG + (col_map_x & 31);
        for (i = 0; i < PLAY_ROWS; i++, p += MAP_W) *p = col_attr[i];
        rVBK = 0;
        col_pending = 0;
    }
    if (hud_dirty) {
        p = VRAM_WIN;
        for (i = 0; i < 20; i++) p[i] = hud_line[0][i];
        p += MAP_W;
        for (i = 0; i < 20; i++) p[i] = hud_line[1][i];
        hud_dirty = 0;
    }
    if (txt_dirty) {
        print_at(txt_dst, txt_buf);
        txt_dirty = 0;
    }
    __asm
        ei
    __endasm;
    if (stream_on && (rLCDC & LCDC_ON)) start_stream();
}

void clear_map(volatile uint8_t *map, uint8_t tile, uint8_t attr)
{
    uint16_t n;
    volatile uint8_t *p = map;
    for (n = 0; n < 1024; n++) *p++ = tile;
    rVBK = 1;
    p = map;
    for (n = 0; n < 1024; n++) *p++ = attr;
    rVBK = 0;
}

void fill_attr(volatile uint8_t *map, uint8_t x, uint8_t y, uint8_t w, uint8_t attr)
{
    volatile uint8_t *p = map + ((uint16_t)y << 5) + x;
    rVBK = 1;
    while (w--) *p++ = attr;
    rVBK = 0;
}

void put_text(volatile uint8_t *map, uint8_t x, uint8_t y, const char *s)
{
    print_at((uint16_t)(map + ((uint16_t)y << 5) + x), s);
}

void put_bcd(volatile uint8_t *map, uint8_t x, uint8_t y, const uint8_t *bcd3)
{
    volatile uint8_t *p = map + ((uint16_t)y << 5) + x;
    uint8_t i;
    for (i = 0; i < 3; i++) {
        *p++ = '0' + (bcd3[i] >> 4);
        *p++ = '0' + (bcd3[i] & 0x0F);
    }
}

/* The font is stored one bit per pixel; it becomes colour 3 with a colour-1 shadow below
   and to the right. LCD off. */
void load_font(void)
{
    uint8_t g, r, row, prev, shadow, old;
    const uint8_t *src = font_1bpp;
    volatile uint8_t *dst = VRAM_TILES + (uint16_t)T_SPACE * 16;
    old = map_bank(BANK_GFX);
    for (g = 0; g < 64; g++) {
        prev = 0;
        for (r = 0; r < 8; r++) {
            row = *src++;
            shadow = (uint8_t)((prev >> 1) & ~row);
            *dst++ = row | shadow;
            *dst++ = row;
            prev = row;
        }
    }
    /* object and HUD tiles */
    map_bank(old);
    load_tiles_gdma(BANK_GFX, (uint16_t)obj_tiles, 0x8000 + (uint16_t)T_MOTH * 16, OBJ_TILE_BLOCKS);
    load_tiles_gdma(BANK_GFX, (uint16_t)ui_tiles, 0x8000 + (uint16_t)T_HUD_BAR * 16, UI_TILE_BLOCKS);
}

static uint8_t widen(uint8_t nibble)
{
    uint8_t out = 0, i;
    for (i = 0; i < 4; i++) {
        out <<= 2;
        if (nibble & 0x08) out |= 3;
        nibble <<= 1;
    }
    return out;
}

/* Draws each letter of `word` at double size into four tiles from T_BIG on (at most 16
   letters); the upper half in colour 3, the lower in colour 2. LCD off. */
void make_big_letters(const char *word)
{
    uint8_t n, r, k, bits, left, right, old;
    volatile uint8_t *dst = VRAM_TILES + (uint16_t)T_BIG * 16;
    for (n = 0; word[n] && n < 16; n++) {
        const uint8_t *glyph = font_1bpp + ((uint16_t)(word[n] - 0x20) << 3);
        /* tiles: top-left, bottom-left, top-right, bottom-right (8x16 column order) */
        for (k = 0; k < 4; k++) {
            for (r = 0; r < 4; r++) {
                old = map_bank(BANK_GFX);
                bits = glyph[(k & 1) * 4 + r];
                map_bank(old);
                left = widen(bits >> 4);
                right = widen(bits & 0x0F);
                bits = (k & 2) ? right : left;
                if (k & 1) {         /* lower half: colour 2 */
                    dst[0] = 0; dst[1] = bits; dst[2] = 0; dst[3] = bits;
                } else {
                    dst[0] = bits; dst[1] = bits; dst[2] = bits; dst[3] = bits;
                }
                dst += 4;
            }
        }
    }
}

/* Copies n bytes out of ROM bank `bank` into work RAM; for banked code reading data banks. */
void copy_from_bank(uint8_t bank, const uint8_t *src, uint8_t *dst, uint16_t n)
{
    uint8_t old = map_bank(bank);
    while (n--) *dst++ = *src++;
    map_bank(old);
}

/* Queues one line of text (at most 20 characters) for the background map. */
void queue_text(uint8_t x, uint8_t y, const char *s)
{
    uint8_t i = 0;
    while (s[i] && i < 20) { txt_buf[i] = s[i]; i++; }
    txt_buf[i] = 0;
    txt_dst = 0x9800 + ((uint16_t)y << 5) + x;
    txt_dirty = 1;
}
