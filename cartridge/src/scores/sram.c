/* Battery RAM access: enable, select the bank, copy, disable again. */
#include "hw.h"
#include "sram.h"

void sram_read(uint8_t bank, uint8_t *dst, uint8_t n)
{
    volatile uint8_t *s = SRAM;
    MBC_RAM_ENABLE = MBC_RAM_ON;
    MBC_RAM_BANK = bank;
    while (n--) *dst++ = *s++;
    MBC_RAM_ENABLE = MBC_RAM_OFF;
}

void sram_write(uint8_t bank, const uint8_t *src, uint8_t n)
{
    volatile uint8_t *d = SRAM;
    MBC_RAM_ENABLE = MBC_RAM_ON;
    MBC_RAM_BANK = bank;
    while (n--) *d++ = *src++;
    MBC_RAM_ENABLE = MBC_RAM_OFF;
}

/* Fletcher-16 over n bytes; a block of zeros or of 0xFF does not pass for valid, since every
   record also carries a magic word. */
uint16_t checksum(const uint8_t *p, uint8_t n)
{
    uint16_t a = 1, b = 0;
    while (n--) {
        a += *p++;
        if (a >= 255) a -= 255;
        b += a;
        if (b >= 255) b -= 255;
    }
    return (b << 8) | a;
}
