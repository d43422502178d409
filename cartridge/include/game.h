/* State shared between the cartridge's modules, and the bank-0 services that every bank calls. */
#ifndef OSSIVANE_GAME_H
#define OSSIVANE_GAME_H

#include <stdint.h>
#include "banks.h"

typedef void (*entry_fn)(void);

/* ---- bank 0, assembly ---- */
/* Calls fn (an address in the window) with ROM bank `bank` mapped; restores the caller's bank. */
void far_call(uint8_t bank, entry_fn fn);
/* Runs the init or update routine of game_state through a jump table. */
void run_state_init(void);
void run_state_update(void);
/* Queues a sound effect for the timer-driven driver. */
void play_sfx(uint8_t id);
/* Runs the OAM-clearing routine that start-up copied to work RAM. */
void wram_clear_oam(void);
/* Starts OAM DMA from the shadow OAM now (LCD off or VBlank only). */
void oam_dma_now(void);
/* Reads a byte of bank 0 through the switchable window (bank 0 mapped there for the read). */
uint8_t read_bank0_via_window(uint16_t addr);
/* Writes a zero-terminated string to the map at VRAM address dst (LCD off or VBlank only). */
void print_at(uint16_t dst, const char *s);

/* ---- variables shared with the interrupt handlers (isr.s) ---- */
extern volatile uint8_t vbl_flag;
extern volatile uint8_t oam_ready;
extern volatile uint8_t shadow_scx, shadow_scy, shadow_wy;
extern volatile uint8_t stat_mode; /* 0 none, 1 title gradient, 2 play field/HUD split */
extern volatile uint8_t joy_irq;
extern volatile uint8_t frame_count;
extern volatile uint8_t grad_offset;
extern volatile uint8_t cur_bank;
extern volatile uint8_t sfx_request;
extern volatile uint8_t music_request;
extern volatile uint8_t music_paused;

#define STAT_MODE_NONE 0
#define STAT_MODE_GRADIENT 1
#define STAT_MODE_SPLIT 2

/* Fixed work-RAM buffers (shadow OAM at C000 is what the HRAM DMA routine copies). */
#define SHADOW_OAM ((uint8_t *)0xC000)
#define STREAM_BUF ((uint8_t *)0xC0A0)   /* 64 bytes streamed to tiles 0x10-0x13 by HBlank HDMA */
#define GRADIENT ((uint16_t *)0xC180)    /* 160 colours for the title's line-by-line gradient */

/* ---- bank 0, C (main.c, video.c) ---- */
#define PAD_RIGHT  0x01
#define PAD_LEFT   0x02
#define PAD_UP     0x04
#define PAD_DOWN   0x08
#define PAD_A      0x10
#define PAD_B      0x20
#define PAD_SELECT 0x40
#define PAD_START  0x80

extern uint8_t pad, pad_new;   /* buttons held this frame, and newly pressed */
extern uint8_t real_pad;        /* the player's own newly pressed buttons, also in the attract mode */
extern uint8_t game_state, next_state;
extern uint8_t demo_mode;
extern uint8_t rng_state[2];

#define STATE_TITLE 0
#define STATE_PLAY 1
#define STATE_OVER 2
#define STATE_ENTRY 3
#define STATE_TABLE 4

void wait_frame(void);
void lcd_off(void);
void lcd_on(uint8_t lcdc);
uint8_t rand8(void);
void rand_seed(uint8_t a, uint8_t b);
void bcd_add(uint8_t *score3, uint8_t add);
void demo_start(void);

/* VRAM jobs: filled by game logic, carried out in VBlank by flush_vram_jobs. */
extern uint8_t bg_pal[64], obj_pal[64];
extern uint8_t pal_dirty;
extern uint8_t col_pending, col_map_x;
extern uint8_t col_tiles[16], col_attr[16];
extern uint8_t hud_dirty;
extern char hud_line[2][20];
extern uint8_t stream_on;
extern uint8_t tile_job_bank, tile_job_blocks;
extern uint16_t tile_job_src, tile_job_dst;

void flush_vram_jobs(void);
void load_tiles_gdma(uint8_t bank, uint16_t src, uint16_t dst, uint8_t blocks);
void load_font(void);
void clear_map(volatile uint8_t *map, uint8_t tile, uint8_t attr);
void fill_attr(volatile uint8_t *map, uint8_t x, uint8_t y, uint8_t w, uint8_t attr);
void put_text(volatile uint8_t *map, uint8_t x, uint8_t y, const char *s);
void put_bcd(volatile uint8_t *map, uint8_t x, uint8_t y, const uint8_t *bcd3);
void upload_palettes(void);
void make_big_letters(const char *word);
void copy_from_bank(uint8_t bank, const uint8_t *src, uint8_t *dst, uint16_t n);
/* A line of text written to the map in VBlank. */
extern uint16_t txt_dst;
extern char txt_buf[21];
extern uint8_t txt_dirty;
void queue_text(uint8_t x, uint8_t y, const char *s);

/* ---- play data shared with the level banks ---- */
extern uint8_t level;                 /* 0-based level, wraps after LEVEL_COUNT with more speed */
extern uint8_t loop_count;
extern uint8_t cave_top[32], cave_bot[32]; /* first open row and first wall row below it */
extern uint8_t gen_top, gen_bot, gen_step;
extern uint8_t spawn_kind, spawn_row;  /* level spawn rule output: 0 none, 1 orb, 2 hazard */
extern uint8_t score[3];               /* BCD, most significant byte first */
extern uint8_t lives;
extern uint8_t orbs_taken;              /* BCD */
extern uint8_t hud_banner, hud_paused;   /* what the HUD shows besides the counters */

#define LEVEL_ENTRY_INIT   ((entry_fn)0x4000)
#define LEVEL_ENTRY_COLUMN ((entry_fn)0x4003)
#define LEVEL_ENTRY_SPAWN  ((entry_fn)0x4006)
#define PLAY_ROWS 16

/* Tile numbers (8000 addressing, shared by the background and objects) */
#define T_CAVE      0x00  /* open cave */
#define T_ROCK      0x01  /* wall inside */
#define T_EDGE      0x02  /* wall edge; the floor uses it flipped vertically */
#define T_SPIKE     0x03  /* pointed edge; flipped for the floor */
#define T_DECO      0x04  /* faint pattern in the open cave */
#define T_CRYSTAL   0x05  /* crystal on an edge */
#define T_GLOW      0x10  /* 0x10-0x13: streamed by HBlank HDMA */
#define T_HUD_BAR   0x14
#define T_HEART     0x15
#define T_ORB_ICON  0x16
#define T_SPACE     0x20  /* font: tile = ASCII code for 0x20-0x5F */
#define T_MOTH      0x60  /* objects, 8x16 pairs */
#define T_MOTH2     0x62
#define T_ORB       0x64
#define T_SPORE     0x66
#define T_SPARK     0x68
#define T_BIG       0x80  /* 0x80-0xBF: title letters, drawn at double size */

/* Background palettes */
#define PAL_CAVE 0
#define PAL_ROCK 1
#define PAL_GLOW 2
#define PAL_HUD 3
#define PAL_TEXT 4
#define PAL_TITLE 5
/* Object palettes */
#define OPAL_MOTH 0
#define OPAL_ORB 1
#define OPAL_SPORE 2
#define OPAL_SPARK 3

/* Sound effects and songs */
#define SFX_NONE 0
#define SFX_ORB 1
#define SFX_HIT 2
#define SFX_DASH 3
#define SFX_LEVEL 4
#define SFX_MENU 5
#define SFX_PAUSE 6
#define SONG_NONE 0xFF
#define SONG_TITLE 0
#define SONG_PLAY 1
#define SONG_OVER 2
#define MUSIC_STOP 0xFE

/* ---- banked entry points (called through far_call) ---- */
void title_init(void);   void title_update(void);      /* BANK_TITLE */
void play_init(void);    void play_update(void);       /* BANK_PLAY */
void over_init(void);    void over_update(void);       /* BANK_HUD */
void hud_draw(void);                                    /* BANK_HUD */
void entry_init(void);   void entry_update(void);      /* BANK_SCORES */
void table_init(void);   void table_update(void);      /* BANK_SCORES */
void scores_load(void);  void scores_clear(void);      /* BANK_SCORES */
void scores_note_game(void);                            /* BANK_SCORES */
extern uint8_t score_rank;                              /* 0-4 place in the table, 5 = none */
extern uint8_t best_table[30];                          /* 5 x (3 initials, 3 BCD bytes) */
void sound_init(void);   void sound_update(void);      /* BANK_SOUND */

/* Data banks */
extern const uint8_t font_1bpp[];          /* BANK_GFX: 64 glyphs, ASCII 0x20-0x5F */
extern const uint8_t obj_tiles[];          /* BANK_GFX: tiles 0x60-0x6F */
extern const uint8_t ui_tiles[];           /* BANK_GFX: tiles 0x14-0x1F */
#define OBJ_TILE_BLOCKS 10
#define UI_TILE_BLOCKS 3
extern const uint8_t demo_script[];        /* BANK_DEMO: (buttons, frames) pairs, 0 frames ends */
extern const uint16_t gradient_colours[];  /* BANK_DEMO: 32 colours */

#endif
