; Start-up code, restart and interrupt vectors, and the cartridge entry point.
	.module crt0
	.include "hw.inc"

	.globl _main, _far_call_impl
	.globl _isr_vblank, _isr_stat, _isr_timer, _isr_serial, _isr_joypad
	.globl _sfx_request, _cur_bank
	.globl _hram_dma_install, _wram_code_install
	.globl s__INITIALIZER, l__INITIALIZER, s__INITIALIZED
	.globl s__DATA, l__DATA

	.area _HEADER (ABS)

	; Restart vectors: eight small services, every one of them used.
	.org 0x0000
rst_load_hl::                ; RST 00: HL = 16-bit word at (HL)
	ld a,(hl+)
	ld h,(hl)
	ld l,a
	ret

	.org 0x0008
rst_far_call::               ; RST 08: call DE in ROM bank A, then restore the caller's bank
	jp _far_call_impl

	.org 0x0010
rst_add_hl_a::               ; RST 10: HL += A
	add a,l
	ld l,a
	ret nc
	inc h
	ret

	.org 0x0018
rst_memset::                 ; RST 18: B bytes of A at HL (B = 0 fills 256)
	ld (hl+),a
	dec b
	jr nz,rst_memset
	ret

	.org 0x0020
rst_jump_table::             ; RST 20: jump to entry A of the word table that follows the RST
	pop hl
	add a,a
	rst 0x10
	rst 0x00
	jp (hl)

	.org 0x0028
rst_memcpy::                 ; RST 28: copy B bytes from DE to HL
	ld a,(de)
	ld (hl+),a
	inc de
	dec b
	jr nz,rst_memcpy
	ret

	.org 0x0030
rst_wait_vblank_line::       ; RST 30: wait until LY reaches the first VBlank line (LCD must be on)
	ldh a,(LY)
	cp #VBLANK_LINE
	jr nz,rst_wait_vblank_line
	ret

	.org 0x0038
rst_sfx::                    ; RST 38: queue sound effect A for the timer-driven driver
	ld (_sfx_request),a
	ret

	; Interrupt vectors: all five handlers exist.
	.org 0x0040
	jp _isr_vblank
	.org 0x0048
	jp _isr_stat
	.org 0x0050
	jp _isr_timer
	.org 0x0058
	jp _isr_serial
	.org 0x0060
	jp _isr_joypad

	; Cartridge entry point; 0x0104-0x014F is the header that the build writes.
	.org 0x0100
	nop
	jp start

	.org 0x0150
start:
	di
	ld sp,#0xE000

	; Switch the LCD off in VBlank before the speed switch.
	ldh a,(LCDC)
	bit 7,a
	jr z,1$
	rst 0x30
	xor a
	ldh (LCDC),a
1$:
	; Double speed: arm KEY1, then STOP performs the switch. No interrupt and no
	; joypad line may be active, or STOP would not wait for the switch.
	ldh a,(KEY1)
	bit 7,a
	jr nz,2$
	xor a
	ldh (IE),a
	ldh (IF),a
	ld a,#0x30
	ldh (P1),a
	ld a,#0x01
	ldh (KEY1),a
	stop
2$:
	; MBC5: bank 1 in the window, upper bank bit 0, battery RAM closed until it is needed.
	ld a,#0x01
	ld (_cur_bank),a
	ld (MBC_ROM_BANK_LO),a
	xor a
	ld (MBC_ROM_BANK_HI),a
	ld (MBC_RAM_ENABLE),a

	; Clear work RAM bank 0 below the stack page, then copy initialised data.
	ld hl,#0xC000
	ld bc,#0x1F00
3$:
	xor a
	ld (hl+),a
	dec bc
	ld a,b
	or a,c
	jr nz,3$
	ld de,#s__INITIALIZER
	ld hl,#s__INITIALIZED
	ld bc,#l__INITIALIZER
4$:
	ld a,b
	or a,c
	jr z,5$
	ld a,(de)
	ld (hl+),a
	inc de
	dec bc
	jr 4$
5$:
	call _hram_dma_install
	call _wram_code_install
	call gsinit
	call _main
6$:
	halt
	nop
	jr 6$

	; Area order for the linker: bank-0 code and constants from 0x0200, then RAM.
	.area _CODE
	.area _HOME
	.area _INITIALIZER
	.area _GSINIT
gsinit::
	.area _GSFINAL
	ret
	.area _DATA
	.area _INITIALIZED
	.area _BSEG
	.area _BSS
	.area _HEAP
