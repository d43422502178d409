; Bank-0 trampoline and the state jump tables.
	.module bank
	.include "hw.inc"
	.include "banks.inc"

	.globl _cur_bank, _game_state
	.globl _title_init, _title_update, _play_init, _play_update
	.globl _over_init, _over_update, _entry_init, _entry_update, _table_init, _table_update

	.area _HOME

; Trampoline (reached by RST 08 or far_call): A = bank, DE = routine in the window.
; The shadow bank is written before the MBC register, so an interrupt handler that
; restores "the current bank" always restores the one that is really wanted.
_far_call_impl::
	ld h,a
	ld a,(_cur_bank)
	push af
	ld a,h
	ld (_cur_bank),a
	ld (MBC_ROM_BANK_LO),a
	call 1$
	pop af
	ld (_cur_bank),a
	ld (MBC_ROM_BANK_LO),a
	ret
1$:
	push de
	ret

; void far_call(uint8_t bank, entry_fn fn): A = bank, DE = fn.
_far_call::
	rst 0x08
	ret

; Calls through a function pointer in HL, as the compiler expects.
___sdcc_call_hl::
	jp (hl)

; void play_sfx(uint8_t id): A = id.
_play_sfx::
	rst 0x38
	ret

; The game's states, dispatched through a JP HL jump table.
_run_state_init::
	ld a,(_game_state)
	rst 0x20
	.dw init_title, init_play, init_over, init_entry, init_table
_run_state_update::
	ld a,(_game_state)
	rst 0x20
	.dw upd_title, upd_play, upd_over, upd_entry, upd_table

init_title:
	ld a,#BANK_TITLE
	ld de,#_title_init
	rst 0x08
	ret
init_play:
	ld a,#BANK_PLAY
	ld de,#_play_init
	rst 0x08
	ret
init_over:
	ld a,#BANK_HUD
	ld de,#_over_init
	rst 0x08
	ret
init_entry:
	ld a,#BANK_SCORES
	ld de,#_entry_init
	rst 0x08
	ret
init_table:
	ld a,#BANK_SCORES
	ld de,#_table_init
	rst 0x08
	ret
upd_title:
	ld a,#BANK_TITLE
	ld de,#_title_update
	rst 0x08
	ret
upd_play:
	ld a,#BANK_PLAY
	ld de,#_play_update
	rst 0x08
	ret
upd_over:
	ld a,#BANK_HUD
	ld de,#_over_update
	rst 0x08
	ret
upd_entry:
	ld a,#BANK_SCORES
	ld de,#_entry_update
	rst 0x08
	ret
upd_table:
	ld a,#BANK_SCORES
	ld de,#_table_update
	rst 0x08
	ret

; uint8_t read_bank0_via_window(uint16_t addr): DE = address in bank 0 (0x0000-0x3FFF).
; MBC5 maps bank 0 into the window when bank 0 is selected; the read goes through 0x4000+addr.
; Interrupts are held off so no handler runs code from the window meanwhile.
_read_bank0_via_window::
	di
	ld a,d
	and a,#0x3F
	or a,#0x40
	ld h,a
	ld l,e
	xor a
	ld (MBC_ROM_BANK_LO),a
	ld c,(hl)
	ld a,(_cur_bank)
	ld (MBC_ROM_BANK_LO),a
	ld a,c
	ei
	ret
