/* Sound driver, run 64 times a second from the timer interrupt: four music channels (two
   pulse voices, wave bass, noise drums) and sound effects that borrow pulse 1 or noise. */
#include "hw.h"
#include "game.h"

/* Pulse channel frequency registers for C2..B7 (2048 - 131072 / f). The wave channel plays
   the same numbers an octave lower. */
static const uint16_t notes[72] = {
    44, 156, 263, 363, 457, 547, 631, 711, 786, 856, 923, 986, 1046, 1102, 1155, 1205, 1253,
    1297, 1339, 1379, 1417, 1452, 1486, 1517, 1547, 1575, 1602, 1627, 1650, 1673, 1694, 1714,
    1732, 1750, 1767, 1783, 1798, 1812, 1825, 1837, 1849, 1860, 1871, 1881, 1890, 1899, 1907,
    1915, 1923, 1930, 1936, 1943, 1949, 1954, 1959, 1964, 1969, 1974, 1978, 1982, 1985, 1989,
    1992, 1995, 1998, 2001, 2004, 2006, 2009, 2011, 2013, 2015,
};

/* A soft triangle for the bass. */
static const uint8_t wave[16] = {
    0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10,
};

/* Lies above the 72 valid note numbers, so note_on must test for it before clamping. */
#define REST 0x7F
/* Recognised only where a note is expected, so a length of 255, the same byte, is still a plain
   length. */
#define LOOP 0xFF
/* Notes: octave * 12 + semitone from C2. Drums: 1 kick, 2 snare, 3 hat. */
#define N(o, s) ((o - 2) * 12 + (s))
/* Semitones above C; N(5, C + 12) gives 48, the same note as N(6, C). */
#define C 0
#define D 2
#define E 4
#define F 5
#define G 7
#define A 9
#define B 11

/* Each stream: (note, length in ticks) pairs, LOOP returns to the start. */
static const uint8_t title_lead[] = {
    N(5, E), 16, N(5, G), 16, N(5, B), 16, N(6, D), 16, N(6, C), 32, N(5, B), 16, N(5, A), 16,
    N(5, G), 32, N(5, E), 16, N(5, D), 16, N(5, E), 48, REST, 16, LOOP,
};
/* Channels loop independently, so their totals must fit together: lead, harmony and bass each last
   256 ticks, and the drums 128, played twice. */
static const uint8_t title_harm[] = {
    N(4, B), 32, N(5, D), 32, N(4, A), 32, N(5, C), 32, N(4, G), 32, N(4, B), 32, N(4, G), 64, LOOP,
};
static const uint8_t title_bass[] = {
    N(3, E), 32, N(3, E), 32, N(3, A), 32, N(3, A), 32, N(3, C), 32, N(3, D), 32, N(3, E), 64, LOOP,
};
static const uint8_t title_drum[] = { 1, 32, 3, 16, 3, 16, 2, 32, 3, 32, LOOP };

static const uint8_t play_lead[] = {
    N(5, A), 8, N(5, C + 12), 8, N(5, E + 12), 8, N(5, C + 12), 8, N(5, A), 8, N(5, E), 8, N(5, G), 16,
    N(5, F), 8, N(5, A), 8, N(6, C), 8, N(5, A), 8, N(5, F), 8, N(5, D), 8, N(5, E), 16,
    N(5, A), 8, N(5, B), 8, N(6, C), 16, N(6, D), 8, N(6, E), 8, N(6, C), 16,
    N(5, B), 8, N(5, G), 8, N(5, E), 16, N(5, A), 32, LOOP,
};
static const uint8_t play_harm[] = {
    N(4, E), 16, N(4, A), 16, N(4, E), 16, N(4, B), 16, N(4, F), 16, N(4, A), 16, N(4, D), 16, N(4, G), 16,
    LOOP,
};
static const uint8_t play_bass[] = {
    N(2, A), 8, N(3, A), 8, N(2, A), 8, N(3, A), 8, N(2, F), 8, N(3, F), 8, N(2, G), 8, N(3, G), 8, LOOP,
};
static const uint8_t play_drum[] = { 1, 8, 3, 8, 2, 8, 3, 8, 1, 8, 1, 8, 2, 8, 3, 8, LOOP };

static const uint8_t over_lead[] = { N(5, E), 24, N(5, D), 24, N(5, C), 24, N(4, B), 24, N(4, A), 96, REST, 255, LOOP };
static const uint8_t over_harm[] = { N(4, C), 48, N(3, B), 48, N(3, A), 96, REST, 255, LOOP };
static const uint8_t over_bass[] = { N(3, A), 96, N(2, A), 96, REST, 255, LOOP };
static const uint8_t over_drum[] = { REST, 255, LOOP };

/* Indexed directly by the requested song number, so the rows must follow the SONG_ values. */
static const uint8_t *const songs[3][4] = {
    { title_lead, title_harm, title_bass, title_drum },
    { play_lead, play_harm, play_bass, play_drum },
    { over_lead, over_harm, over_bass, over_drum },
};

static const uint8_t *start[4];
static const uint8_t *pos[4];
static uint8_t left[4];
static uint8_t playing;
static uint8_t sfx_ch1, sfx_ch4;      /* ticks left of an effect on pulse 1 / noise */
static uint8_t sfx_id, sfx_t;

/* Starts note n on channel ch. The NRx4 write comes last because its bit 7 triggers the channel
   with the settings already written. Bit 6 stays clear, so the length counters never cut a note
   short. */
static void note_on(uint8_t ch, uint8_t n)
{
    uint16_t f;
    if (n == REST) {
        /* A zero envelope switches the channel's DAC off; for the wave channel NR30 does that. A
           drum rest writes nothing and lets the last hit fade by its own envelope. */
        if (ch == 0) rNR12 = 0, rNR14 = 0x80;
        else if (ch == 1) rNR22 = 0, rNR24 = 0x80;
        else if (ch == 2) rNR30 = 0;
        return;
    }
    if (ch == 3) {
        /* Indexed by drum number 1 to 3; the mask keeps the index inside the tables. */
        static const uint8_t poly[4] = { 0, 0x72, 0x51, 0x12 };
        static const uint8_t env[4] = { 0, 0xB2, 0x91, 0x61 };
        rNR41 = 0x30;
        rNR42 = env[n & 3];
        rNR43 = poly[n & 3];
        rNR44 = 0x80;
        return;
    }
    f = notes[n < 72 ? n : 71];
    if (ch == 0) {
        rNR10 = 0x00;
        rNR11 = 0x80;
        rNR12 = 0xA4;
        rNR13 = (uint8_t)f;
        /* The frequency has 11 bits: A5 is note 45, 1899 or 0x76B, so NR13 gets 0x6B and NR14 gets
           0x87, trigger included. */
        rNR14 = 0x80 | (uint8_t)(f >> 8);
    } else if (ch == 1) {
        rNR21 = 0x40;
        rNR22 = 0x63;
        rNR23 = (uint8_t)f;
        rNR24 = 0x80 | (uint8_t)(f >> 8);
    } else {
        rNR30 = 0x80;
        rNR31 = 0x00;
        rNR32 = 0x20;
        rNR33 = (uint8_t)f;
        rNR34 = 0x80 | (uint8_t)(f >> 8);
    }
}

static void start_song(uint8_t song)
{
    uint8_t ch;
    for (ch = 0; ch < 4; ch++) {
        /* A zero count makes every channel read its first note in the same tick, so they start
           together. */
        start[ch] = pos[ch] = songs[song][ch];
        left[ch] = 0;
    }
    playing = 1;
}

static void silence(void)
{
    rNR12 = 0; rNR14 = 0x80;
    rNR22 = 0; rNR24 = 0x80;
    rNR30 = 0;
    rNR42 = 0; rNR44 = 0x80;
}

void sound_init(void)
{
    uint8_t i;
    rNR30 = 0;                          /* the wave RAM is written with channel 3 off */
    for (i = 0; i < 16; i++) WAVE_RAM[i] = wave[i];
    playing = 0;
    sfx_ch1 = sfx_ch4 = 0;
    sfx_request = SFX_NONE;
    music_request = SONG_NONE;
}

/* Effects on pulse 1 and noise have separate countdowns and can overlap, but sfx_id and sfx_t
   belong to the latest one. */
static void sfx_start(uint8_t id)
{
    sfx_id = id;
    sfx_t = 0;
    switch (id) {
    case SFX_ORB:                       /* rising chime with the sweep unit */
        rNR10 = 0x16; rNR11 = 0x80; rNR12 = 0xF2; rNR13 = 0x00; rNR14 = 0x87;
        sfx_ch1 = 16;
        break;
    case SFX_LEVEL:
    case SFX_MENU:
        rNR10 = 0x00; rNR11 = 0x40; rNR12 = 0xD1; rNR13 = 0x80; rNR14 = 0x87;
        sfx_ch1 = id == SFX_LEVEL ? 32 : 6;
        break;
    case SFX_PAUSE:
        /* Sweep bit 3 is set here, so the pitch falls, where the orb's rises. */
        rNR10 = 0x2C; rNR11 = 0x80; rNR12 = 0xC2; rNR13 = 0x00; rNR14 = 0x86;
        sfx_ch1 = 10;
        break;
    case SFX_HIT:                       /* a long noise crash */
        rNR41 = 0x00; rNR42 = 0xF4; rNR43 = 0x64; rNR44 = 0x80;
        sfx_ch4 = 40;
        break;
    case SFX_DASH:
        rNR41 = 0x20; rNR42 = 0xA1; rNR43 = 0x23; rNR44 = 0x80;
        sfx_ch4 = 8;
        break;
    }
}

static void sfx_step(void)
{
    sfx_t++;
    /* SFX_LEVEL lasts 32 ticks: at sfx_t 8, 16 and 24 the offset is 4, 8 and 12 semitones, giving
       E5, G#5 and C6. The step at 32 is silenced in the same tick by the countdown below. */
    if (sfx_id == SFX_LEVEL && sfx_ch1 && (sfx_t & 7) == 0) {
        /* arpeggio: up a step every eight ticks */
        uint16_t f = notes[N(5, C) + (sfx_t >> 1)];
        rNR13 = (uint8_t)f;
        rNR14 = 0x80 | (uint8_t)(f >> 8);
    }
    if (sfx_ch1 && --sfx_ch1 == 0) rNR12 = 0, rNR14 = 0x80;
    if (sfx_ch4 && --sfx_ch4 == 0) rNR42 = 0, rNR44 = 0x80;
}

/* One tick: requests first, then effects, then music. Each request is reset to NONE once taken, so
   it acts once, and a later request before the next tick replaces it. */
void sound_update(void)
{
    uint8_t ch, n;
    if (music_request != SONG_NONE) {
        if (music_request == MUSIC_STOP) { playing = 0; silence(); }
        else start_song(music_request);
        music_request = SONG_NONE;
    }
    /* Comes after the music request, so the silence() of a MUSIC_STOP does not cut off an effect
       asked for in the same tick. */
    if (sfx_request != SFX_NONE) {
        sfx_start(sfx_request);
        sfx_request = SFX_NONE;
    }
    /* Runs before the playing test, so effects are timed and ended even without music. */
    sfx_step();
    if (!playing) return;
    /* Returning here freezes left and pos; after the pause the song goes on from the same place,
       and each channel sounds again at its next note. */
    if (music_paused) {
        silence();
        return;
    }
    for (ch = 0; ch < 4; ch++) {
        if (left[ch]) { left[ch]--; continue; }
        n = *pos[ch]++;
        if (n == LOOP) {
            pos[ch] = start[ch];
            /* Reads the first note at once, so looping costs no tick. A stream must therefore not
               begin with LOOP. */
            n = *pos[ch]++;
        }
        /* This tick counts as the first: length 8 stores 7, seven ticks count down, and the eighth
           reads the next pair. A length of 0 would wrap to 255 and last 256 ticks. The position
           advances even when an effect holds the channel, so the skipped note is lost but the
           music stays in time. */
        left[ch] = *pos[ch]++ - 1;
        /* an effect on the same channel keeps it until it ends */
        if ((ch == 0 && sfx_ch1) || (ch == 3 && sfx_ch4)) continue;
        note_on(ch, n);
    }
}
