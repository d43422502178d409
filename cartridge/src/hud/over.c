/* Game over screen. */
#include "hw.h"
#include "game.h"

/* Updates since over_init; both time limits stay below 255, so the state ends before this wraps. */
static uint8_t timer;

#define PAL_BIG PAL_TITLE
#define PAL_NOTE 6

/* Four big letters (four tiles each, from make_big_letters) from tile `first` on, at row y. */
static void big_word(uint8_t first, uint8_t y)
{
    volatile uint8_t *row = VRAM_BG + ((uint16_t)y << 5);
    uint8_t n, x, t;
    for (n = 0, x = 6; n < 4; n++, x += 2) {
        /* Four tiles a letter, stored column by column: with first 4 and n 1, the sixth letter
           starts at T_BIG + 20. */
        t = T_BIG + (first + n) * 4;
        row[x] = t;
        row[x + MAP_W] = t + 1;
        row[x + 1] = t + 2;
        row[x + 1 + MAP_W] = t + 3;
    }
    fill_attr(VRAM_BG, 6, y, 8, ATTR_PAL(PAL_BIG));
    fill_attr(VRAM_BG, 6, y + 1, 8, ATTR_PAL(PAL_BIG));
}

/* Fills only the RAM copy, eight bytes a palette with the low byte first, so palette 6 takes bytes
   48 to 55; upload_palettes must follow. */
static void set_palette(uint8_t n, const uint16_t *cols)
{
    uint8_t i;
    for (i = 0; i < 4; i++) {
        bg_pal[n * 8 + i * 2] = (uint8_t)cols[i];
        bg_pal[n * 8 + i * 2 + 1] = (uint8_t)(cols[i] >> 8);
    }
}

void over_init(void)
{
    static const uint16_t text[4] = { RGB(2, 0, 5), RGB(9, 3, 12), RGB(20, 12, 24), RGB(31, 28, 31) };
    static const uint16_t big[4] = { RGB(2, 0, 5), RGB(9, 3, 12), RGB(28, 10, 6), RGB(31, 25, 10) };
    static const uint16_t note[4] = { RGB(2, 0, 5), RGB(12, 6, 2), RGB(24, 18, 6), RGB(31, 30, 12) };
    /* The LCD must be off first: the maps, tiles and palettes below are written directly, not
       queued for VBlank. */
    lcd_off();
    stat_mode = STAT_MODE_NONE;
    stream_on = 0;
    wram_clear_oam();
    oam_dma_now();
    clear_map(VRAM_BG, T_SPACE, ATTR_PAL(PAL_TEXT));
    set_palette(PAL_TEXT, text);
    set_palette(PAL_BIG, big);
    set_palette(PAL_NOTE, note);
    upload_palettes();
    make_big_letters("GAMEOVER");
    big_word(0, 2);
    big_word(4, 5);
    put_text(VRAM_BG, 4, 9, "SCORE");
    put_bcd(VRAM_BG, 10, 9, score);
    put_text(VRAM_BG, 4, 11, "LEVEL");
    VRAM_BG[(11 << 5) + 10] = '1' + (level & 3);
    if (loop_count) VRAM_BG[(11 << 5) + 11] = '+';
    /* the table decides whether this score earns a place */
    far_call(BANK_SCORES, scores_note_game);
    if (!demo_mode && score_rank < 5) {
        put_text(VRAM_BG, 2, 14, "A NEW BEST SCORE!");
        fill_attr(VRAM_BG, 2, 14, 17, ATTR_PAL(PAL_NOTE));
    }
    shadow_scx = shadow_scy = 0;
    shadow_wy = 144;
    rSCX = rSCY = 0;
    rWY = 144;
    music_paused = 0;
    music_request = SONG_OVER;
    timer = 0;
    lcd_on(LCDC_TILES_8000 | LCDC_BG_PRIO);
}

void over_update(void)
{
    timer++;
    if (demo_mode) {
        if (timer > 180 || real_pad) { demo_mode = 0; next_state = STATE_TITLE; }
        return;
    }
    /* A press counts only after 30 updates, so one left over from play cannot skip the screen;
       without one it moves on at update 241. */
    if (timer > 240 || (timer > 30 && (pad_new & (PAD_START | PAD_A))))
        next_state = score_rank < 5 ? STATE_ENTRY : STATE_TABLE;
}
