; Interrupt handlers and the variables they share with the game.
	.module isr
	.include "hw.inc"
	.include "banks.inc"

	.globl _sound_update

	.area _DATA
_vbl_flag::      .ds 1
_oam_ready::     .ds 1
_shadow_scx::    .ds 1
_shadow_scy::    .ds 1
_shadow_wy::     .ds 1
_stat_mode::     .ds 1
_joy_irq::       .ds 1
_frame_count::   .ds 1
_grad_offset::   .ds 1
_cur_bank::      .ds 1
_sfx_request::   .ds 1
_music_request:: .ds 1
_music_paused::  .ds 1
_serial_count::  .ds 1

GRADIENT = 0xC180

	.area _HOME

; VBlank: shadow OAM to the hardware, scroll registers, per-frame raster set-up.
_isr_vblank::
	push af
	push bc
	push de
	push hl
	ld a,(_oam_ready)
	or a,a
	jr z,1$
	xor a
	ld (_oam_ready),a
	call HRAM_DMA           ; OAM DMA through the HRAM routine, called from bank 0
1$:
	ld a,(_shadow_scx)
	ldh (SCX),a
	ld a,(_shadow_scy)
	ldh (SCY),a
	ld a,(_shadow_wy)
	ldh (WY),a
	ld a,(_stat_mode)
	cp #1
	jr nz,2$
	; Gradient: colour of line 0 now, then the LY=LYC chain sets one colour per line.
	xor a
	call gradient_colour
	xor a
	ldh (LYC),a
	jr 3$
2$:
	cp #2
	jr nz,3$
	; Play: objects on for the play field; the LYC handler turns them off above the HUD.
	ldh a,(LCDC)
	or a,#LCDC_OBJ_ON
	ldh (LCDC),a
	ld a,#HUD_LINE
	ldh (LYC),a
3$:
	ld hl,#_frame_count
	inc (hl)
	ld a,#1
	ld (_vbl_flag),a
	pop hl
	pop de
	pop bc
	pop af
	reti

; Writes gradient entry (A + grad_offset) as colour 0 of background palette 0, through the
; auto-incrementing palette index port.
gradient_colour:
	ld hl,#_grad_offset
	add a,(hl)
	cp #160
	jr c,1$
	sub a,#160
1$:
	ld l,a
	ld h,#0
	add hl,hl
	ld bc,#GRADIENT
	add hl,bc
	ld a,#0x80
	ldh (BCPS),a
	ld a,(hl+)
	ldh (BCPD),a
	ld a,(hl)
	ldh (BCPD),a
	ret

; STAT, LY=LYC: the title's line-by-line gradient, or objects off above the HUD.
_isr_stat::
	push af
	push bc
	push hl
	ld a,(_stat_mode)
	cp #1
	jr nz,3$
	; Wait for HBlank of this line, when palette RAM is open, then set the next line's colour.
1$:
	ldh a,(STAT)
	and a,#3
	jr nz,1$
	ldh a,(LY)
	inc a
	cp #VBLANK_LINE
	jr nc,4$
	ldh (LYC),a
	call gradient_colour
	jr 4$
3$:
	cp #2
	jr nz,4$
	ldh a,(LCDC)
	and a,#0xFD            ; ~LCDC_OBJ_ON
	ldh (LCDC),a
4$:
	pop hl
	pop bc
	pop af
	reti

; Timer: the sound driver, in its own bank; far_call restores the interrupted bank.
_isr_timer::
	push af
	push bc
	push de
	push hl
	ld a,#BANK_SOUND
	ld de,#_sound_update
	rst 0x08
	pop hl
	pop de
	pop bc
	pop af
	reti

; Serial: no link partner is used; count the bytes for completeness.
_isr_serial::
	push hl
	ld hl,#_serial_count
	inc (hl)
	pop hl
	reti

; Joypad: a key went down; wakes a HALT in the title's wait for START.
_isr_joypad::
	push af
	ld a,#1
	ld (_joy_irq),a
	pop af
	reti
