; Level 3 entry table at the start of its bank. Every level bank has code at these same
; window addresses, so the play engine calls 0x4000/0x4003/0x4006 with the level's bank mapped.
	.module level3_hdr
	.globl _level3_init, _level3_column, _level3_spawn
	.area _CODE_8
	jp _level3_init
	jp _level3_column
	jp _level3_spawn
	.ds 7                   ; tiles follow at 0x4010: HDMA sources are 16-byte aligned
