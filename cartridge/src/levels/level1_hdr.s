; Level 1 entry table at the start of its bank. Every level bank has code at these same
; window addresses, so the play engine calls 0x4000/0x4003/0x4006 with the level's bank mapped.
	.module level1_hdr
	.globl _level1_init, _level1_column, _level1_spawn
	.area _CODE_6
	jp _level1_init
	jp _level1_column
	jp _level1_spawn
	.ds 7                   ; tiles follow at 0x4010: HDMA sources are 16-byte aligned
