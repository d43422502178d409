; OAM DMA: the routine that runs from HRAM while the transfer blocks the bus.
	.module hram_dma
	.include "hw.inc"

	.area _HOME

; LD A,0xC0 / LDH (0x46),A / LD A,0x28 / DEC A / JR NZ,-3 / RET: starts DMA from C000 (the
; shadow OAM) and waits the 160 machine cycles of the transfer.
dma_routine:
	.db 0x3E, 0xC0, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9
dma_routine_end:

_hram_dma_install::
	ld hl,#HRAM_DMA
	ld de,#dma_routine
	ld b,#(dma_routine_end - dma_routine)
	rst 0x28
	ret

; void oam_dma_now(void): used by screens that are drawn with the LCD off.
_oam_dma_now::
	jp HRAM_DMA
