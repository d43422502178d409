/* Game over screen. */
#include "hw.h"
#include "game.h"

static uint8_t timer;

void over_init(void)
{
    static const uint16_t pal[4] = { RGB(2, 0, 4), RGB(10, 4, 12), RGB(20, 12, 24), RGB(31, 28, 31) };
    uint8_t i;
    lcd_off();
    stat_mode = STAT_MODE_NONE;
    stream_on = 0;
    wram_clear_oam();
    oam_dma_now();
    clear_map(VRAM_BG, T_SPACE, ATTR_PAL(PAL_TEXT));
    for (i = 0; i < 4; i++) {
        bg_pal[PAL_TEXT * 8 + i * 2] = (uint8_t)pal[i];
        bg_pal[PAL_TEXT * 8 + i * 2 + 1] = (uint8_t)(pal[i] >> 8);
    }
    upload_palettes();
    put_text(VRAM_BG, 5, 5, "GAME  OVER");
    put_text(VRAM_BG, 4, 8, "SCORE");
    put_bcd(VRAM_BG, 10, 8, score);
    put_text(VRAM_BG, 4, 10, "LEVEL");
    VRAM_BG[(10 << 5) + 10] = '1' + (level & 3);
    /* the table decides whether this score earns a place */
    far_call(BANK_SCORES, scores_note_game);
    if (!demo_mode && score_rank < 5) put_text(VRAM_BG, 3, 13, "A NEW BEST SCORE!");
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
    if (timer > 240 || (timer > 30 && (pad_new & (PAD_START | PAD_A))))
        next_state = score_rank < 5 ? STATE_ENTRY : STATE_TABLE;
}
