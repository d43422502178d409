; Level 4 entry table at the start of its bank. Every level bank has code at these same
; window addresses, so the play engine calls 0x4000/0x4003/0x4006 with the level's bank mapped.
	.module level4_hdr
	.globl _level4_init, _level4_column, _level4_spawn
	.area _CODE_9
	jp _level4_init
	jp _level4_column
	jp _level4_spawn
	.ds 7                   ; tiles follow at 0x4010: HDMA sources are 16-byte aligned
