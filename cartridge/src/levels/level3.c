/* Level 3, "Frost Vault": palettes, cave rules and what drifts through the cave. */
#include "level.h"

extern const uint8_t level3_tiles[];

/* cave (colour 0 is the open cave), rock, glow */
static const uint16_t palettes[12] = { RGB(1,2,5), RGB(4,7,12), RGB(8,12,18), RGB(12,18,24),  RGB(1,2,5), RGB(10,16,24), RGB(18,24,30), RGB(4,7,14),  RGB(1,2,5), RGB(16,24,31), RGB(26,30,31), RGB(31,31,31) };

void level3_init(void)
{
    set_level_palettes(palettes);
    tile_job_bank = BANK_LEVEL3;
    tile_job_src = (uint16_t)level3_tiles;
    tile_job_dst = 0x8000;
    tile_job_blocks = LEVEL_TILE_BLOCKS;
    gen_top = 4;
    gen_bot = 12;
    gen_step = 0;
}

/* Next column: a zigzag */
void level3_column(void)
{
    uint8_t r = rand8();
    const uint8_t gap = 8;
    gen_step++;
    /* a zigzag that turns every eight columns */
    if (gen_step & 8) gen_top++; else if (gen_top > 1) gen_top--;
    gen_bot = gen_top + gap;
    if ((r & 7) == 0) gen_bot++;
    if (gen_top < 1) gen_top = 1;
    if (gen_top > PLAY_ROWS - 1 - gap) gen_top = PLAY_ROWS - 1 - gap;
    if (gen_bot < gen_top + gap) gen_bot = gen_top + gap;
    if (gen_bot > PLAY_ROWS - 1) gen_bot = PLAY_ROWS - 1;
    build_column(gen_top, gen_bot, STYLE_CRYSTALS);
}

/* Spawn rule for the new column: orbs in the gap, spores more often in later levels. */
void level3_spawn(void)
{
    uint8_t r = rand8();
    spawn_kind = 0;
    if (r < 32) spawn_kind = 1;
    else if (r > 222) spawn_kind = 2;
    spawn_row = gen_top + 1 + (rand8() & 3);
    if (spawn_row > gen_bot - 2) spawn_row = gen_bot - 2;
}
