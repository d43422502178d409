/* Title screen: the name in large letters over a gradient that changes line by line, music,
   a blinking PRESS START, the clear-table option, and the attract mode after ten seconds. */
#include "hw.h"
#include "game.h"

#define ATTRACT_FRAMES 600
#define TITLE_LCDC (LCDC_TILES_8000 | LCDC_OBJ_8X16 | LCDC_OBJ_ON | LCDC_BG_PRIO)

static uint16_t idle;
static uint8_t blink, asking, moth_t;

static const int8_t bob[8] = { 0, 1, 2, 1, 0, -1, -2, -1 };

/* 32 gradient colours from the demo bank, stretched to 160 lines (five lines each). */
static void make_gradient(void)
{
    uint16_t cols[32];
    uint8_t i, k, n = 0;
    copy_from_bank(BANK_DEMO, (const uint8_t *)gradient_colours, (uint8_t *)cols, sizeof cols);
    for (i = 0; i < 32; i++)
        for (k = 0; k < 5; k++) GRADIENT[n++] = cols[i];
}

static void draw_title(void)
{
    uint8_t n, x;
    volatile uint8_t *row = VRAM_BG + (3 << 5);
    /* each letter: four tiles, upper and lower halves of two columns */
    for (n = 0, x = 2; n < 8; n++, x += 2) {
        row[x] = T_BIG + n * 4;
        row[x + MAP_W] = T_BIG + n * 4 + 1;
        row[x + 1] = T_BIG + n * 4 + 2;
        row[x + 1 + MAP_W] = T_BIG + n * 4 + 3;
    }
    /* the lower row of letters mirrored as a reflection: vertical flip in VRAM bank 1 */
    row = VRAM_BG + (5 << 5);
    for (n = 0, x = 2; n < 8; n++, x += 2) {
        row[x] = T_BIG + n * 4 + 1;
        row[x + 1] = T_BIG + n * 4 + 3;
    }
    fill_attr(VRAM_BG, 2, 5, 16, ATTR_PAL(0) | ATTR_YFLIP);
}

static void moth_sprite(void)
{
    uint8_t y = 70 + bob[(moth_t >> 3) & 7];
    uint8_t tile = (moth_t & 8) ? T_MOTH2 : T_MOTH;
    uint8_t *o = SHADOW_OAM;
    o[0] = y + 16; o[1] = 72 + 8; o[2] = tile; o[3] = OPAL_MOTH;
    o[4] = y + 16; o[5] = 80 + 8; o[6] = tile; o[7] = OPAL_MOTH | ATTR_XFLIP;
    oam_ready = 1;
}

/* Inline-data text: the map address and the string follow each CALL. */
static void static_texts(void) __naked
{
    __asm
        call print_inline
        .dw 0x9800 + 7 * 32 + 1
        .asciz "A MOTH IN THE DARK"
        call print_inline
        .dw 0x9800 + 16 * 32 + 1
        .asciz "SELECT: CLEAR TABLE"
        ret
    __endasm;
}

/* OAM DMA through the HRAM routine, called from this switchable bank. */
static void dma_from_bank1(void) __naked
{
    __asm
        call 0xFF80
        ret
    __endasm;
}

void title_init(void)
{
    static const uint16_t pal[4] = { RGB(2, 2, 8), RGB(6, 4, 14), RGB(22, 18, 31), RGB(31, 31, 24) };
    static const uint16_t moth[4] = { RGB(0, 0, 0), RGB(31, 31, 22), RGB(28, 22, 10), RGB(10, 6, 4) };
    uint8_t i, *b;
    lcd_off();
    stat_mode = STAT_MODE_NONE;
    stream_on = 0;
    demo_mode = 0;
    load_font();
    make_big_letters("OSSIVANE");
    clear_map(VRAM_BG, T_SPACE, ATTR_PAL(0));
    draw_title();
    static_texts();
    put_text(VRAM_BG, 3, 14, "BEST");
    b = best_table;
    {
        char ini[4];
        ini[0] = b[0]; ini[1] = b[1]; ini[2] = b[2]; ini[3] = 0;
        put_bcd(VRAM_BG, 8, 14, b + 3);
        put_text(VRAM_BG, 15, 14, ini);
    }
    for (i = 0; i < 4; i++) {
        bg_pal[i * 2] = (uint8_t)pal[i];
        bg_pal[i * 2 + 1] = (uint8_t)(pal[i] >> 8);
        obj_pal[i * 2] = (uint8_t)moth[i];
        obj_pal[i * 2 + 1] = (uint8_t)(moth[i] >> 8);
    }
    upload_palettes();
    make_gradient();
    grad_offset = 0;
    wram_clear_oam();
    moth_t = 0;
    moth_sprite();
    dma_from_bank1();
    oam_ready = 0;
    shadow_scx = shadow_scy = 0;
    shadow_wy = 144;
    rSCX = rSCY = 0;
    rWY = 144;
    idle = 0;
    blink = 0;
    asking = 0;
    joy_irq = 0;
    music_paused = 0;
    music_request = SONG_TITLE;
    stat_mode = STAT_MODE_GRADIENT;
    lcd_on(TITLE_LCDC);
}

void title_update(void)
{
    /* the joypad interrupt that woke the HALT counts as activity */
    if (joy_irq) {
        joy_irq = 0;
        idle = 0;
    }
    if (frame_count & 1) grad_offset = grad_offset >= 159 ? 0 : grad_offset + 1;
    moth_t++;
    moth_sprite();

    if (asking) {
        if (pad_new & PAD_A) {
            far_call(BANK_SCORES, scores_clear);
            play_sfx(SFX_HIT);
            queue_text(1, 11, "   TABLE CLEARED   ");
            asking = 0;
            blink = 1;          /* shown until the blink turns the line off */
        } else if (pad_new & PAD_B) {
            queue_text(1, 11, "                   ");
            asking = 0;
        }
        return;
    }
    if (pad_new & PAD_SELECT) {
        play_sfx(SFX_MENU);
        queue_text(1, 11, " CLEAR? A:YES B:NO ");
        asking = 1;
        return;
    }
    if (pad_new & PAD_START) {
        play_sfx(SFX_MENU);
        rand_seed(rDIV, frame_count);
        demo_mode = 0;
        next_state = STATE_PLAY;
        return;
    }
    /* PRESS START blinks: half a second on, a quarter off */
    if (blink == 0) queue_text(1, 11, "   PRESS START     ");
    else if (blink == 30) queue_text(1, 11, "                   ");
    if (++blink == 45) blink = 0;

    if (++idle >= ATTRACT_FRAMES) {
        demo_start();
        rand_seed(0x4D, 0x6F);   /* a fixed seed: the demo plays the same every time */
        next_state = STATE_PLAY;
    }
}
