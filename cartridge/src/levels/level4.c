/* Level 4, "Ember Core": palettes, cave rules and what drifts through the cave. */
#include "level.h"

extern const uint8_t level4_tiles[];

/* cave (colour 0 is the open cave), rock, glow */
static const uint16_t palettes[12] = { RGB(3,0,3), RGB(9,2,6), RGB(15,4,6), RGB(22,6,4),  RGB(3,0,3), RGB(18,5,4), RGB(26,10,4), RGB(9,2,4),  RGB(3,0,3), RGB(31,14,6), RGB(31,24,10), RGB(31,31,20) };

void level4_init(void)
{
    set_level_palettes(palettes);
    tile_job_bank = BANK_LEVEL4;
    tile_job_src = (uint16_t)level4_tiles;
    tile_job_dst = 0x8000;
    tile_job_blocks = LEVEL_TILE_BLOCKS;
    gen_top = 4;
    gen_bot = 12;
    gen_step = 0;
}

/* Next column: sudden steps */
void level4_column(void)
{
    uint8_t r = rand8();
    const uint8_t gap = 7;
    gen_step++;
    /* sudden steps: the gap jumps now and then */
    if ((gen_step & 7) == 0) gen_top = 1 + (r & 7);
    gen_bot = gen_top + gap;
    if (gen_top < 1) gen_top = 1;
    if (gen_top > PLAY_ROWS - 1 - gap) gen_top = PLAY_ROWS - 1 - gap;
    if (gen_bot < gen_top + gap) gen_bot = gen_top + gap;
    if (gen_bot > PLAY_ROWS - 1) gen_bot = PLAY_ROWS - 1;
    build_column(gen_top, gen_bot, STYLE_SPIKES);
}

/* Spawn rule for the new column: orbs in the gap, spores more often in later levels. */
void level4_spawn(void)
{
    uint8_t r = rand8();
    spawn_kind = 0;
    if (r < 36) spawn_kind = 1;
    else if (r > 214) spawn_kind = 2;
    spawn_row = gen_top + 1 + (rand8() & 3);
    if (spawn_row > gen_bot - 2) spawn_row = gen_bot - 2;
}
