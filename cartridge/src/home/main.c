/* Start-up after crt0, the frame loop, input, and small services for every bank. */
#include "hw.h"
#include "game.h"

uint8_t pad, pad_new, real_pad;
uint8_t game_state, next_state;
uint8_t demo_mode;
uint8_t rng_state[2];

static uint8_t pad_last, real_last;
static uint16_t demo_pos;
static uint8_t demo_left, demo_buttons;

/* Reads the buttons. P1 is left with both groups selected, so that any key that goes
   down raises the joypad interrupt. */
static uint8_t read_buttons(void)
{
    uint8_t d, b;
    rP1 = 0x20;                 /* select the D-pad */
    d = rP1; d = rP1;           /* the second read lets the lines settle */
    rP1 = 0x10;                 /* select the buttons */
    b = rP1; b = rP1; b = rP1;
    rP1 = 0x00;
    return (uint8_t)(~((d & 0x0F) | (b << 4)));
}

static uint8_t banked_byte(uint8_t bank, const uint8_t *p)
{
    uint8_t v, old = cur_bank;
    cur_bank = bank;            /* shadow first, for the interrupt handlers */
    MBC_ROM_BANK_LO = bank;
    v = *p;
    cur_bank = old;
    MBC_ROM_BANK_LO = old;
    return v;
}

/* The attract mode's input: a fixed script of (buttons, frames) pairs in the demo bank. */
void demo_start(void)
{
    demo_mode = 1;
    demo_pos = 0;
    demo_left = 0;
    demo_buttons = 0;
}

static uint8_t demo_input(void)
{
    if (demo_left == 0) {
        demo_buttons = banked_byte(BANK_DEMO, demo_script + demo_pos);
        demo_left = banked_byte(BANK_DEMO, demo_script + demo_pos + 1);
        if (demo_left == 0) {
            demo_mode = 2;      /* script finished */
            return 0;
        }
        demo_pos += 2;
    }
    demo_left--;
    return demo_buttons;
}

static void read_input(void)
{
    uint8_t now = read_buttons();
    uint8_t p;
    real_pad = now & (uint8_t)~real_last;
    real_last = now;
    if (demo_mode == 1) p = demo_input();
    else if (demo_mode) p = 0;
    else p = now;
    pad_new = p & (uint8_t)~pad_last;
    pad_last = p;
    pad = p;
}

void wait_frame(void)
{
    vbl_flag = 0;               /* always a fresh VBlank, even after a slow frame */
    while (!vbl_flag) {
        /* HALT with IME set: the next interrupt wakes the loop */
        __asm
            halt
            nop
        __endasm;
    }
}

/* Switches the LCD off, which may only happen in VBlank; nothing to do when it is off. */
void lcd_off(void) __naked
{
    __asm
        ldh a,(0x40)
        bit 7,a
        ret z
        di
        rst 0x30
        xor a
        ldh (0x40),a
        ei
        ret
    __endasm;
}

void lcd_on(uint8_t lcdc)
{
    rLCDC = lcdc | LCDC_ON;
}

uint8_t rand8(void)
{
    /* 16-bit xorshift (7, 9, 8) */
    uint16_t x = rng_state[0] | ((uint16_t)rng_state[1] << 8);
    x ^= x << 7;
    x ^= x >> 9;
    x ^= x << 8;
    if (x == 0) x = 0xACE1;
    rng_state[0] = (uint8_t)x;
    rng_state[1] = (uint8_t)(x >> 8);
    return (uint8_t)(x ^ (x >> 8));
}

void rand_seed(uint8_t a, uint8_t b)
{
    rng_state[0] = a;
    rng_state[1] = b | 1;
}

/* score3 += add, all BCD; add is one BCD byte (0-99). Saturates at 999999. */
void bcd_add(uint8_t *score3, uint8_t add)
{
    int8_t i;
    uint8_t carry = add;
    for (i = 2; i >= 0 && carry; i--) {
        uint8_t v = score3[i];
        uint8_t lo = (v & 0x0F) + (carry & 0x0F);
        uint8_t hi = (v >> 4) + (carry >> 4);
        if (lo > 9) { lo -= 10; hi++; }
        carry = 0;
        if (hi > 9) { hi -= 10; carry = 1; }
        score3[i] = (uint8_t)((hi << 4) | lo);
    }
    if (carry) { score3[0] = 0x99; score3[1] = 0x99; score3[2] = 0x99; }
}

static void sound_hw_init(void)
{
    rNR52 = 0x80;
    rNR50 = 0x77;
    rNR51 = 0xFF;
    far_call(BANK_SOUND, sound_init);
    /* Timer interrupt at 64 Hz drives the sound driver: 4096 Hz input (8192 Hz in
       double speed), reloaded every 128 counts. */
    rTMA = 0x80;
    rTIMA = 0x80;
    rTAC = 0x04;
}

void main(void)
{
    uint8_t sig;
    rand_seed(0x5A, 0xC3);
    /* The header's title, read through the window with bank 0 mapped there, seeds the
       generator: a check that the image is whole as well. */
    sig = read_bank0_via_window(0x0134) ^ read_bank0_via_window(0x0137);
    rng_state[0] ^= sig;

    rLCDC = 0;
    rSTAT = STAT_LYC_IRQ;
    rIF = 0;
    rIE = IRQ_VBLANK | IRQ_STAT | IRQ_TIMER | IRQ_SERIAL | IRQ_JOYPAD;
    sound_hw_init();
    far_call(BANK_SCORES, scores_load);
    __asm
        ei
    __endasm;

    game_state = STATE_TITLE;
    next_state = STATE_TITLE;
    run_state_init();
    for (;;) {
        wait_frame();
        flush_vram_jobs();
        read_input();
        run_state_update();
        if (next_state != game_state) {
            game_state = next_state;
            run_state_init();
        }
    }
}
