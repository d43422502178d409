/* Level 2, "Amber Deep": palettes, cave rules and what drifts through the cave. */
#include "level.h"

extern const uint8_t level2_tiles[];

/* cave (colour 0 is the open cave), rock, glow */
static const uint16_t palettes[12] = { RGB(3,1,1), RGB(9,5,2), RGB(14,8,3), RGB(20,12,4),  RGB(3,1,1), RGB(16,9,3), RGB(24,15,5), RGB(8,4,1),  RGB(3,1,1), RGB(28,20,8), RGB(31,28,16), RGB(31,31,28) };

void level2_init(void)
{
    set_level_palettes(palettes);
    tile_job_bank = BANK_LEVEL2;
    tile_job_src = (uint16_t)level2_tiles;
    tile_job_dst = 0x8000;
    tile_job_blocks = LEVEL_TILE_BLOCKS;
    gen_top = 4;
    gen_bot = 12;
    gen_step = 0;
}

/* Next column: slopes */
void level2_column(void)
{
    uint8_t r = rand8();
    const uint8_t gap = 8;
    gen_step++;
    /* long rising and falling slopes */
    if ((gen_step & 1) == 0) {
        if (gen_step & 0x20) gen_top++; else if (gen_top > 1) gen_top--;
    }
    gen_bot = gen_top + gap + ((r >> 5) & 1);
    if (gen_top < 1) gen_top = 1;
    if (gen_top > PLAY_ROWS - 1 - gap) gen_top = PLAY_ROWS - 1 - gap;
    if (gen_bot < gen_top + gap) gen_bot = gen_top + gap;
    if (gen_bot > PLAY_ROWS - 1) gen_bot = PLAY_ROWS - 1;
    build_column(gen_top, gen_bot, STYLE_SPIKES);
}

/* Spawn rule for the new column: orbs in the gap, spores more often in later levels. */
void level2_spawn(void)
{
    uint8_t r = rand8();
    spawn_kind = 0;
    if (r < 28) spawn_kind = 1;
    else if (r > 230) spawn_kind = 2;
    spawn_row = gen_top + 1 + (rand8() & 3);
    if (spawn_row > gen_bot - 2) spawn_row = gen_bot - 2;
}
