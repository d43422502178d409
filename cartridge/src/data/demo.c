/* Attract mode input and title colours (a data-only bank). */
#include "hw.h"
#include "game.h"

#define PILOT PAD_SELECT   /* the pilot steers the D-pad toward the middle of the gap */
#define DASH (PAD_A | PAD_RIGHT) /* straight ahead, so that the dash never meets a wall */

/* (buttons, frames) pairs; a pair with 0 frames ends the demo. */
const uint8_t demo_script[] = {
    PILOT, 200,
    DASH, 2,                     /* a dash */
    PILOT, 160,
    PILOT | PAD_B, 120,          /* slow and careful */
    PILOT, 200,
    PAD_UP, 40,                  /* into the ceiling: a lost life */
    PILOT, 250,
    PILOT, 250,
    PAD_START, 2,                /* pause ... */
    0, 40,
    PAD_START, 2,                /* ... and go on */
    PILOT, 250,                  /* the level changes around here */
    PILOT, 250,
    PAD_DOWN, 40,                /* into the floor */
    PILOT, 250,
    PILOT | PAD_B, 60,
    PILOT, 250,
    PAD_UP, 60,                  /* the last life: game over, and back to the title */
    0, 250,
    0, 0,
};

const uint16_t gradient_colours[32] = {
    RGB(2, 1, 8),   RGB(3, 1, 10),  RGB(4, 2, 12),  RGB(5, 2, 13),
    RGB(6, 3, 14),  RGB(8, 3, 15),  RGB(10, 4, 16), RGB(12, 4, 16),
    RGB(14, 5, 16), RGB(16, 6, 15), RGB(18, 7, 14), RGB(20, 8, 13),
    RGB(22, 9, 12), RGB(24, 11, 10), RGB(25, 13, 9), RGB(26, 15, 8),
    RGB(26, 15, 8), RGB(25, 13, 9), RGB(24, 11, 10), RGB(22, 9, 12),
    RGB(20, 8, 13), RGB(18, 7, 14), RGB(16, 6, 15), RGB(14, 5, 16),
    RGB(12, 4, 16), RGB(10, 4, 16), RGB(8, 3, 15),  RGB(6, 3, 14),
    RGB(5, 2, 13),  RGB(4, 2, 12),  RGB(3, 1, 10),  RGB(2, 1, 8),
};
