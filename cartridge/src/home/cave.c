/* Cave columns from a gap: shared by the level banks, which decide the gap's shape. */
#include "hw.h"
#include "game.h"
#include "../levels/level.h"

uint8_t level, loop_count;
uint8_t cave_top[32], cave_bot[32];
uint8_t gen_top, gen_bot, gen_step;
uint8_t spawn_kind, spawn_row;
uint8_t score[3];
uint8_t lives;
uint8_t orbs_taken;
uint8_t hud_banner, hud_paused;

/* Rows above top-1 and below bot are rock; the edge rows use one tile, flipped vertically for
   the floor. Rock tiles carry the priority bit so objects pass behind the walls, and a random
   horizontal flip breaks up the texture. */
void build_column(uint8_t top, uint8_t bot, uint8_t style)
{
    uint8_t r, t, a;
    uint8_t edge = (style == STYLE_SPIKES && (rand8() & 1)) ? T_SPIKE : T_EDGE;
    if (style == STYLE_CRYSTALS && (rand8() & 3) == 0) edge = T_CRYSTAL;
    for (r = 0; r < PLAY_ROWS; r++) {
        if (r + 1 < top || r > bot) {
            t = T_ROCK;
            a = ATTR_PAL(PAL_ROCK) | ATTR_PRIO | ((rand8() & 1) ? ATTR_XFLIP : 0);
        } else if (r + 1 == top) {
            t = edge;
            a = ATTR_PAL(PAL_ROCK);
        } else if (r == bot) {
            t = edge;
            a = ATTR_PAL(PAL_ROCK) | ATTR_YFLIP;
        } else {
            uint8_t n = rand8();
            if (n < 12) { t = T_GLOW + (n & 3); a = ATTR_PAL(PAL_GLOW); }
            else if (n < 40) { t = T_DECO; a = ATTR_PAL(PAL_CAVE) | ((n & 1) ? ATTR_XFLIP : 0); }
            else { t = T_CAVE; a = ATTR_PAL(PAL_CAVE); }
        }
        col_tiles[r] = t;
        col_attr[r] = a;
    }
    cave_top[col_map_x & 31] = top;
    cave_bot[col_map_x & 31] = bot;
    col_pending = 1;
}

void set_level_palettes(const uint16_t *cols)
{
    uint8_t i;
    for (i = 0; i < 12; i++) {
        bg_pal[i * 2] = (uint8_t)cols[i];
        bg_pal[i * 2 + 1] = (uint8_t)(cols[i] >> 8);
    }
    pal_dirty = 1;
}
