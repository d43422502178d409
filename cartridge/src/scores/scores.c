/* The table of the five best scores, kept twice in battery RAM with a checksum each, so that
   a damaged copy is repaired from the other; and the small records of the other two banks. */
#include "hw.h"
#include "game.h"
#include "sram.h"

#define TABLE_BYTES 30
#define RECORD_BYTES 36          /* magic 4, table 30, checksum 2 */

uint8_t best_table[TABLE_BYTES];
uint8_t score_rank;
uint8_t last_initials[3];

static uint8_t rec[RECORD_BYTES];
static uint8_t other[RECORD_BYTES];

static const uint8_t table_magic[4] = { 'O', 'S', 'V', 'T' };
static const uint8_t stats_magic[4] = { 'O', 'S', 'V', 'S' };
static const uint8_t prefs_magic[4] = { 'O', 'S', 'V', 'P' };

/* Within reach of a first game, so that the table fills with the player's own names. */
static const uint8_t default_table[TABLE_BYTES] = {
    'M', 'O', 'T', 0x00, 0x15, 0x00,
    'H', 'S', 'V', 0x00, 0x10, 0x00,
    'L', 'U', 'X', 0x00, 0x06, 0x00,
    'D', 'I', 'M', 0x00, 0x03, 0x00,
    'A', 'S', 'H', 0x00, 0x01, 0x50,
};

static void copy(uint8_t *d, const uint8_t *s, uint8_t n)
{
    while (n--) *d++ = *s++;
}

static uint8_t same(const uint8_t *a, const uint8_t *b, uint8_t n)
{
    while (n--) if (*a++ != *b++) return 0;
    return 1;
}

/* Wraps `len` payload bytes in rec: magic, payload, checksum. */
static void seal(const uint8_t *magic, const uint8_t *payload, uint8_t len)
{
    uint16_t sum;
    copy(rec, magic, 4);
    copy(rec + 4, payload, len);
    sum = checksum(rec, len + 4);
    rec[len + 4] = (uint8_t)sum;
    rec[len + 5] = (uint8_t)(sum >> 8);
}

static uint8_t valid(const uint8_t *r, const uint8_t *magic, uint8_t len)
{
    uint16_t sum;
    if (!same(r, magic, 4)) return 0;
    sum = checksum(r, len + 4);
    return r[len + 4] == (uint8_t)sum && r[len + 5] == (uint8_t)(sum >> 8);
}

static void save_table(void)
{
    /* copy A first: if power fails between the two writes, A is new and whole */
    seal(table_magic, best_table, TABLE_BYTES);
    sram_write(SRAM_TABLE_A, rec, RECORD_BYTES);
    sram_write(SRAM_TABLE_B, rec, RECORD_BYTES);
}

void scores_load(void)
{
    uint8_t a_ok, b_ok;
    sram_read(SRAM_TABLE_A, rec, RECORD_BYTES);
    sram_read(SRAM_TABLE_B, other, RECORD_BYTES);
    a_ok = valid(rec, table_magic, TABLE_BYTES);
    b_ok = valid(other, table_magic, TABLE_BYTES);
    if (a_ok) {
        copy(best_table, rec + 4, TABLE_BYTES);
        if (!b_ok || !same(rec, other, RECORD_BYTES)) sram_write(SRAM_TABLE_B, rec, RECORD_BYTES);
    } else if (b_ok) {
        copy(best_table, other + 4, TABLE_BYTES);
        sram_write(SRAM_TABLE_A, other, RECORD_BYTES);     /* repair A from B */
    } else {
        copy(best_table, default_table, TABLE_BYTES);
        save_table();
    }

    sram_read(SRAM_PREFS, rec, 9);
    if (valid(rec, prefs_magic, 3)) copy(last_initials, rec + 4, 3);
    else { last_initials[0] = 'A'; last_initials[1] = 'A'; last_initials[2] = 'A'; }

    sram_read(SRAM_STATS, rec, 11);
    if (!valid(rec, stats_magic, 5)) {
        static const uint8_t zero[5] = { 0, 0, 0, 0, 0 };
        seal(stats_magic, zero, 5);
        sram_write(SRAM_STATS, rec, 11);
    }
}

void scores_clear(void)
{
    copy(best_table, default_table, TABLE_BYTES);
    save_table();
}

/* Compares 3-byte BCD scores: 1 when a is greater than b. */
static uint8_t greater(const uint8_t *a, const uint8_t *b)
{
    uint8_t i;
    for (i = 0; i < 3; i++) {
        if (a[i] != b[i]) return a[i] > b[i];
    }
    return 0;
}

/* After a game: its place in the table (5 = none), and the lifetime statistics. */
void scores_note_game(void)
{
    uint8_t i, stats[5];
    score_rank = 5;
    if (demo_mode) return;
    for (i = 0; i < 5; i++) {
        if (greater(score, best_table + i * 6 + 3)) { score_rank = i; break; }
    }
    sram_read(SRAM_STATS, rec, 11);
    if (valid(rec, stats_magic, 5)) copy(stats, rec + 4, 5);
    else for (i = 0; i < 5; i++) stats[i] = 0;
    if (++stats[1] == 0) stats[0]++;                     /* games played, 16-bit */
    stats[4] = orbs_taken;                                /* orbs of the last game, BCD */
    seal(stats_magic, stats, 5);
    sram_write(SRAM_STATS, rec, 11);
}

/* Puts the current score with `initials` at score_rank and stores the table. */
void scores_insert(const uint8_t *initials)
{
    uint8_t i;
    uint8_t *slot;
    if (score_rank >= 5) return;
    for (i = 4; i > score_rank; i--) copy(best_table + i * 6, best_table + (i - 1) * 6, 6);
    slot = best_table + score_rank * 6;
    copy(slot, initials, 3);
    copy(slot + 3, score, 3);
    save_table();
    copy(last_initials, initials, 3);
    seal(prefs_magic, initials, 3);
    sram_write(SRAM_PREFS, rec, 9);
}
