/* The HUD on the window layer: score, level, lives, orbs; the pause and level banners. */
#include "hw.h"
#include "game.h"

/* The bytes run from the most significant down, two digits each: 0x01, 0x23, 0x45 gives 012345. No
   terminator is written. */
static void put_digits(char *d, const uint8_t *bcd3)
{
    uint8_t i;
    for (i = 0; i < 3; i++) {
        *d++ = '0' + (bcd3[i] >> 4);
        *d++ = '0' + (bcd3[i] & 0x0F);
    }
}

static void put_text_at(char *d, const char *s)
{
    while (*s) *d++ = *s++;
}

void hud_draw(void)
{
    uint8_t i;
    char *a = hud_line[0], *b = hud_line[1];
    /* Blanking first removes whatever the last draw left, since the branches below fill only their
       own cells. */
    for (i = 0; i < 20; i++) { a[i] = ' '; b[i] = ' '; }
    put_text_at(a + 1, "SCORE");
    put_digits(a + 7, score);
    put_text_at(a + 15, "LV");
    a[18] = '1' + (level & 3);
    if (loop_count) a[19] = '+';
    if (hud_paused) {
        put_text_at(b + 5, "- PAUSED -");
    } else if (hud_banner) {
        put_text_at(b + 4, "LEVEL");
        b[10] = '1' + (level & 3);
        put_text_at(b + 12, "GO!");
    } else {
        /* Five hearts at most, in columns 1 to 5; further lives are not shown. */
        for (i = 0; i < lives && i < 5; i++) b[1 + i] = T_HEART;
        b[12] = T_ORB_ICON;
        b[14] = '0' + (orbs_taken >> 4);      /* BCD */
        b[15] = '0' + (orbs_taken & 0x0F);
    }
    hud_dirty = 1;
}
