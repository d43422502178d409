// The timed helpers: SM83 instructions whose bus accesses fall on fixed cycles inside the
// instruction (stack transfers, calls, returns, jumps, 16-bit INC/DEC, (HL+)/(HL-), the SP
// offsets). Generated code, the executors and the interpreter all use them, so every way of
// running code charges the same cycles and fires the OAM-corruption hooks at the same moments.
#pragma once

#include <cstdint>

struct GBContext;

// Push: tick lead-4, then three M-cycles with the hook at SP, SP-1 and SP-2 and the high and
// low byte written on the last cycle of the last two; new_pc is stored before the final cycle.
// lead is at least 4; the push takes lead + 8 cycles.
void quon_timed_stack_write16(GBContext* ctx, uint16_t value, uint8_t lead, bool set_pc, uint16_t new_pc);
// Pop: tick lead, then two M-cycles reading the low and high byte; lead + 8 cycles.
uint16_t quon_timed_stack_read16(GBContext* ctx, uint8_t lead, bool set_pc);

void quon_timed_push16(GBContext* ctx, uint16_t value);                                   // PUSH rr, 16
uint16_t quon_timed_pop16(GBContext* ctx);                                                 // POP rr, 12
void quon_timed_call(GBContext* ctx, uint16_t target, uint16_t return_address);            // CALL, 24
void quon_timed_call_after_imm16(GBContext* ctx, uint16_t target, uint16_t return_address);  // 12 after the fetch
void quon_timed_rst(GBContext* ctx, uint8_t vector, uint16_t return_address);              // RST, 16
void quon_timed_ret(GBContext* ctx);                                                       // RET, 16
void quon_timed_ret_cc(GBContext* ctx);                                                    // taken RET cc, 20
void quon_timed_reti(GBContext* ctx);                                                      // RETI, 16
void quon_timed_jump(GBContext* ctx, uint16_t target, uint8_t cycles);                     // pc moves before the last cycle

void quon_timed_inc16(GBContext* ctx, uint16_t* pair);  // INC rr, 8
void quon_timed_dec16(GBContext* ctx, uint16_t* pair);  // DEC rr, 8
uint8_t quon_timed_hl_read_auto(GBContext* ctx, int8_t delta);               // LD A,(HL+/-), 8
void quon_timed_hl_write_auto(GBContext* ctx, uint8_t value, int8_t delta);  // LD (HL+/-),A, 8

// ADD SP,e (16) and LD HL,SP+e (12) read e themselves at operand_address; both return the SP
// they started from, which callers may ignore.
uint16_t quon_timed_add_sp(GBContext* ctx, uint16_t operand_address);
uint16_t quon_timed_ld_hl_sp_n(GBContext* ctx, uint16_t operand_address);
