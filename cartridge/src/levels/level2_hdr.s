; Level 2 entry table at the start of its bank. Every level bank has code at these same
; window addresses, so the play engine calls 0x4000/0x4003/0x4006 with the level's bank mapped.
	.module level2_hdr
	.globl _level2_init, _level2_column, _level2_spawn
	.area _CODE_7
	jp _level2_init
	jp _level2_column
	jp _level2_spawn
	.ds 7                   ; tiles follow at 0x4010: HDMA sources are 16-byte aligned
