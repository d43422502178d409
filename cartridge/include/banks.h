/* Switchable ROM banks of the cartridge. cartridge/CMakeLists.txt places the code and data
   segments CODE_<n> at these banks; keep both lists in step. */
#ifndef OSSIVANE_BANKS_H
#define OSSIVANE_BANKS_H

#define BANK_TITLE   1    /* title screen, attract timer, clear-table option */
#define BANK_PLAY    2    /* moth, orbs, hazards, collisions, scrolling */
#define BANK_HUD     3    /* HUD, pause, game over */
#define BANK_SCORES  4    /* best-score table in battery RAM, initials entry */
#define BANK_SOUND   5    /* music and sound effects, run from the timer interrupt */
#define BANK_LEVEL1  6    /* cave levels: code at the window start, tiles, palettes */
#define BANK_LEVEL2  7
#define BANK_LEVEL3  8
#define BANK_LEVEL4  9
#define BANK_GFX     0x20 /* data only: font, objects, title art */
#define BANK_DEMO    0x21 /* data only: attract-mode input, gradient colours */

#define LEVEL_COUNT  4

#endif
