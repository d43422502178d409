/* Battery RAM: four 8 KiB banks, opened only for the moment of an access. */
#ifndef OSSIVANE_SRAM_H
#define OSSIVANE_SRAM_H

#include <stdint.h>

#define SRAM_TABLE_A 0   /* best-score table */
#define SRAM_STATS 1     /* games played, orbs gathered */
#define SRAM_TABLE_B 2   /* second copy of the table */
#define SRAM_PREFS 3     /* last initials entered */

void sram_read(uint8_t bank, uint8_t *dst, uint8_t n);
void sram_write(uint8_t bank, const uint8_t *src, uint8_t n);
uint16_t checksum(const uint8_t *p, uint8_t n);

#endif
