// The fallback interpreter: runs SM83 code that has no generated translation, over the same
// context, bus, cycle counts and access placement as the generated code.
#pragma once

#include <cstdint>

struct GBContext;

// One session from pc: returns after the first taken transfer, after HALT, after one
// instruction while single-stepping, or once stopped is set; pc holds where execution goes on.
void gb_interpret(GBContext* ctx, uint16_t pc);

// The one data read or write of an instruction, on its last cycle: tick budget-1, access,
// tick 1; the budget is then spent.
uint8_t interpreter_final_read8(GBContext* ctx, uint16_t addr, uint8_t* budget);
void interpreter_final_write8(GBContext* ctx, uint16_t addr, uint8_t value, uint8_t* budget);
// The 16-bit operand of JP and CALL with the fetch timing of the opcode and both operand bytes
// (12 cycles: 7, read, 1, 3, read, 1); pc ends past the operand.
uint16_t interpreter_read_imm16_timed(GBContext* ctx);
// The CB group's register store; code 6 writes the byte at HL untimed. Codes 0-7 only.
void set_reg8(GBContext* ctx, uint8_t code, uint8_t value);
