/* Console registers and memory regions, as the cartridge's C code sees them. */
#ifndef OSSIVANE_HW_H
#define OSSIVANE_HW_H

#include <stdint.h>

#define REG(addr) (*(volatile uint8_t *)(addr))

#define rP1   REG(0xFF00)
#define rSB   REG(0xFF01)
#define rSC   REG(0xFF02)
#define rDIV  REG(0xFF04)
#define rTIMA REG(0xFF05)
#define rTMA  REG(0xFF06)
#define rTAC  REG(0xFF07)
#define rIF   REG(0xFF0F)

#define rNR10 REG(0xFF10)
#define rNR11 REG(0xFF11)
#define rNR12 REG(0xFF12)
#define rNR13 REG(0xFF13)
#define rNR14 REG(0xFF14)
#define rNR21 REG(0xFF16)
#define rNR22 REG(0xFF17)
#define rNR23 REG(0xFF18)
#define rNR24 REG(0xFF19)
#define rNR30 REG(0xFF1A)
#define rNR31 REG(0xFF1B)
#define rNR32 REG(0xFF1C)
#define rNR33 REG(0xFF1D)
#define rNR34 REG(0xFF1E)
#define rNR41 REG(0xFF20)
#define rNR42 REG(0xFF21)
#define rNR43 REG(0xFF22)
#define rNR44 REG(0xFF23)
#define rNR50 REG(0xFF24)
#define rNR51 REG(0xFF25)
#define rNR52 REG(0xFF26)
#define WAVE_RAM ((volatile uint8_t *)0xFF30)

#define rLCDC REG(0xFF40)
#define rSTAT REG(0xFF41)
#define rSCY  REG(0xFF42)
#define rSCX  REG(0xFF43)
#define rLY   REG(0xFF44)
#define rLYC  REG(0xFF45)
#define rWY   REG(0xFF4A)
#define rWX   REG(0xFF4B)
#define rKEY1 REG(0xFF4D)
#define rVBK  REG(0xFF4F)
#define rHDMA1 REG(0xFF51)
#define rHDMA2 REG(0xFF52)
#define rHDMA3 REG(0xFF53)
#define rHDMA4 REG(0xFF54)
#define rHDMA5 REG(0xFF55)
#define rBCPS REG(0xFF68)
#define rBCPD REG(0xFF69)
#define rOCPS REG(0xFF6A)
#define rOCPD REG(0xFF6B)
#define rSVBK REG(0xFF70)
#define rIE   REG(0xFFFF)

/* LCDC bits */
#define LCDC_ON        0x80
#define LCDC_WIN_9C00  0x40
#define LCDC_WIN_ON    0x20
#define LCDC_TILES_8000 0x10
#define LCDC_BG_9C00   0x08
#define LCDC_OBJ_8X16  0x04
#define LCDC_OBJ_ON    0x02
#define LCDC_BG_PRIO   0x01 /* colour mode: BG and window priority bits take effect */

/* STAT bits */
#define STAT_LYC_IRQ   0x40
#define STAT_MODE_MASK 0x03

/* Interrupt bits (IE, IF) */
#define IRQ_VBLANK 0x01
#define IRQ_STAT   0x02
#define IRQ_TIMER  0x04
#define IRQ_SERIAL 0x08
#define IRQ_JOYPAD 0x10

/* Palette index ports: bit 7 advances the index after every data write */
#define PAL_AUTO_INC 0x80

/* Tile attributes in VRAM bank 1 (and OAM flags) */
#define ATTR_PAL(n)  ((n) & 7)
#define ATTR_BANK1   0x08
#define ATTR_XFLIP   0x20
#define ATTR_YFLIP   0x40
#define ATTR_PRIO    0x80

/* MBC5 registers */
#define MBC_RAM_ENABLE REG(0x0000)
#define MBC_ROM_BANK_LO REG(0x2000)
#define MBC_ROM_BANK_HI REG(0x3000)
#define MBC_RAM_BANK   REG(0x4000)
#define MBC_RAM_ON     0x0A
#define MBC_RAM_OFF    0x00

#define VRAM_TILES  ((volatile uint8_t *)0x8000)
#define VRAM_BG     ((volatile uint8_t *)0x9800)
#define VRAM_WIN    ((volatile uint8_t *)0x9C00)
#define SRAM        ((volatile uint8_t *)0xA000)

#define SCREEN_W 160
#define SCREEN_H 144
#define MAP_W 32

/* Colour in the palette RAM format: 5 bits each, red lowest */
#define RGB(r, g, b) ((uint16_t)((r) | ((g) << 5) | ((b) << 10)))

#endif
