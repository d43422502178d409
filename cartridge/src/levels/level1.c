/* Level 1, "Moss Grotto": palettes, cave rules and what drifts through the cave. */
#include "level.h"

extern const uint8_t level1_tiles[];

/* cave (colour 0 is the open cave), rock, glow */
static const uint16_t palettes[12] = { RGB(1,3,2), RGB(4,9,5), RGB(8,14,8), RGB(12,20,10),  RGB(1,3,2), RGB(6,12,4), RGB(10,18,6), RGB(3,6,2),  RGB(1,3,2), RGB(14,28,14), RGB(24,31,20), RGB(31,31,31) };

void level1_init(void)
{
    set_level_palettes(palettes);
    tile_job_bank = BANK_LEVEL1;
    tile_job_src = (uint16_t)level1_tiles;
    tile_job_dst = 0x8000;
    tile_job_blocks = LEVEL_TILE_BLOCKS;
    gen_top = 4;
    gen_bot = 12;
    gen_step = 0;
}

/* Next column: a gentle walk */
void level1_column(void)
{
    uint8_t r = rand8();
    const uint8_t gap = 9;
    gen_step++;
    /* a gentle random walk of the whole gap */
    if ((gen_step & 3) == 0) {
        if (r & 1) { if (gen_top > 1) gen_top--; } else gen_top++;
    }
    gen_bot = gen_top + gap + ((r >> 4) & 1);
    if (gen_top < 1) gen_top = 1;
    if (gen_top > PLAY_ROWS - 1 - gap) gen_top = PLAY_ROWS - 1 - gap;
    if (gen_bot < gen_top + gap) gen_bot = gen_top + gap;
    if (gen_bot > PLAY_ROWS - 1) gen_bot = PLAY_ROWS - 1;
    build_column(gen_top, gen_bot, STYLE_PLAIN);
}

/* Spawn rule for the new column: orbs in the gap, spores more often in later levels. */
void level1_spawn(void)
{
    uint8_t r = rand8();
    spawn_kind = 0;
    if (r < 24) spawn_kind = 1;
    else if (r > 238) spawn_kind = 2;
    spawn_row = gen_top + 1 + (rand8() & 3);
    if (spawn_row > gen_bot - 2) spawn_row = gen_bot - 2;
}
