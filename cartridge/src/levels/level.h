/* Shared by the four level banks: each bank holds its own tiles, palettes and cave rules. */
#ifndef OSSIVANE_LEVEL_H
#define OSSIVANE_LEVEL_H

#include "hw.h"
#include "game.h"

#define LEVEL_TILE_BLOCKS 6

/* bank 0 (home/cave.c): turns a gap into the column's tiles and attributes */
void build_column(uint8_t top, uint8_t bot, uint8_t style);
#define STYLE_PLAIN 0
#define STYLE_SPIKES 1
#define STYLE_CRYSTALS 2

/* bank 0: palettes 0-2 from a level's 24-byte table */
void set_level_palettes(const uint16_t *cols);

#endif
