; A routine that start-up copies into work RAM and the game runs there at the start of each scene.
	.module wram_code
	.include "hw.inc"

	.area _HOME

; Clears the shadow OAM. It mixes opcodes that a simple RAM executor knows (LD B,n; XOR A;
; LD (HL+),A; DEC B; JR NZ; RET) with others it does not (PUSH BC, LD HL,nn, POP BC, LD C,A).
wram_routine:
	push bc
	ld hl,#SHADOW_OAM
	ld b,#160
	xor a
	ld c,a
1$:
	ld (hl+),a
	dec b
	jr nz,1$
	pop bc
	ret
wram_routine_end:

_wram_code_install::
	ld hl,#WRAM_CODE
	ld de,#wram_routine
	ld b,#(wram_routine_end - wram_routine)
	rst 0x28
	ret

; void wram_clear_oam(void)
_wram_clear_oam::
	jp WRAM_CODE
