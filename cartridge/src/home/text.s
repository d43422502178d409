; Text output: a string written straight into a tile map.
	.module text
	.include "hw.inc"

	.area _HOME

; Reads its arguments from the bytes after the CALL: a map address (2 bytes) and a
; zero-terminated string; returns past them. Works from any bank, since the data is read
; from wherever the caller lives. LCD off or VBlank only.
print_inline::
	pop hl
	ld e,(hl)
	inc hl
	ld d,(hl)
	inc hl
1$:
	ld a,(hl+)
	or a,a
	jr z,2$
	ld (de),a
	inc de
	jr 1$
2$:
	jp (hl)

; void print_at(uint16_t dst, const char *s): DE = map address, BC = string.
_print_at::
	ld a,(bc)
	or a,a
	ret z
	ld (de),a
	inc bc
	inc de
	jr _print_at
