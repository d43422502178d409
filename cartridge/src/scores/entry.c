/* Initials entry for a new best score, and the table screen. */
#include "hw.h"
#include "game.h"

/* Runs two screens of the same shape: an init draws with the LCD off and then turns it on, and an
   update reads pad_new and sets next_state to leave. Entry begins with last_initials, edits name
   in place and marks its line for redrawing through txt_buf and txt_dirty. Confirming the third
   letter hands name to scores_insert, which files it at score_rank. The table screen highlights
   that same rank, and leaving it sets score_rank to 5, no row. */
void scores_insert(const uint8_t *initials);
extern uint8_t last_initials[3];

static uint8_t name[4];
static uint8_t cursor, timer;

static void text_palette(void)
{
    static const uint16_t pal[8] = {
        RGB(1, 2, 6), RGB(6, 8, 16), RGB(16, 18, 28), RGB(31, 31, 31),
        RGB(1, 2, 6), RGB(10, 6, 2), RGB(24, 18, 6), RGB(31, 30, 12),
    };
    uint8_t i;
    for (i = 0; i < 8; i++) {
        /* Colours are stored low byte first; eight of them fill two palettes, PAL_TEXT and the
           highlight PAL_TEXT + 1. */
        bg_pal[PAL_TEXT * 8 + i * 2] = (uint8_t)pal[i];
        bg_pal[PAL_TEXT * 8 + i * 2 + 1] = (uint8_t)(pal[i] >> 8);
    }
    upload_palettes();
}

static void screen_start(void)
{
    lcd_off();
    stat_mode = STAT_MODE_NONE;
    clear_map(VRAM_BG, T_SPACE, ATTR_PAL(PAL_TEXT));
    text_palette();
    shadow_wy = 144;
    rWY = 144;
}

/* The three letters, the one being changed in brackets: "[A] B  C ". */
static void show_name(void)
{
    uint8_t i;
    char *t = txt_buf;
    for (i = 0; i < 3; i++) {
        *t++ = i == cursor ? '[' : ' ';
        *t++ = name[i];
        *t++ = i == cursor ? ']' : ' ';
    }
    *t = 0;
    /* Row 9, column 5: the nine characters cover exactly the cells that entry_init gives the
       highlight palette. */
    txt_dst = 0x9800 + (9 << 5) + 5;
    txt_dirty = 1;
}

void entry_init(void)
{
    screen_start();
    put_text(VRAM_BG, 2, 4, "NEW BEST SCORE!");
    put_bcd(VRAM_BG, 7, 6, score);
    put_text(VRAM_BG, 2, 13, "UP/DOWN: LETTER");
    put_text(VRAM_BG, 2, 14, "A: NEXT  B: BACK");
    fill_attr(VRAM_BG, 5, 9, 9, ATTR_PAL(PAL_TEXT + 1));
    name[0] = last_initials[0];
    name[1] = last_initials[1];
    name[2] = last_initials[2];
    name[3] = 0;
    cursor = 0;
    show_name();
    flush_vram_jobs();
    timer = 0;
    lcd_on(LCDC_TILES_8000 | LCDC_BG_PRIO);
}

void entry_update(void)
{
    uint8_t *c = name + cursor;
    uint8_t moved = 0;
    if (pad_new & PAD_UP) { *c = *c >= 'Z' ? 'A' : *c + 1; moved = 1; }
    if (pad_new & PAD_DOWN) { *c = *c <= 'A' ? 'Z' : *c - 1; moved = 1; }
    if (pad_new & (PAD_A | PAD_RIGHT | PAD_START)) {
        play_sfx(SFX_MENU);
        /* On the last letter RIGHT only clicks; saving takes A or START. */
        if (cursor == 2 && (pad_new & (PAD_A | PAD_START))) {
            scores_insert(name);
            next_state = STATE_TABLE;
            return;
        }
        if (cursor < 2) cursor++;
        moved = 1;
    }
    if ((pad_new & (PAD_B | PAD_LEFT)) && cursor > 0) { cursor--; moved = 1; }
    if (moved) show_name();
}

void table_init(void)
{
    uint8_t i, y;
    screen_start();
    put_text(VRAM_BG, 5, 2, "BEST MOTHS");
    for (i = 0; i < 5; i++) {
        const uint8_t *e = best_table + i * 6;
        char line[4];
        y = 5 + i * 2;
        VRAM_BG[((uint16_t)y << 5) + 3] = '1' + i;
        VRAM_BG[((uint16_t)y << 5) + 4] = '.';
        line[0] = e[0]; line[1] = e[1]; line[2] = e[2]; line[3] = 0;
        put_text(VRAM_BG, 6, y, line);
        put_bcd(VRAM_BG, 11, y, e + 3);
        /* With score_rank at 5 no row matches, since i stops at 4. */
        if (i == score_rank) fill_attr(VRAM_BG, 3, y, 14, ATTR_PAL(PAL_TEXT + 1));
    }
    put_text(VRAM_BG, 4, 16, "PRESS START");
    timer = 0;
    lcd_on(LCDC_TILES_8000 | LCDC_BG_PRIO);
}

void table_update(void)
{
    timer++;
    /* Presses count from update 21, so a hasty one does not skip the table. The limit must stay
       below 255, or the 8-bit timer could never pass it. */
    if (timer > 250 || (timer > 20 && (pad_new & (PAD_START | PAD_A)))) {
        score_rank = 5;
        next_state = STATE_TITLE;
    }
}
