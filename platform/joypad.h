// Joypad state that the front end writes and the bus reads (active low, bits 4-7 always set).
#pragma once

#include <cstdint>

extern uint8_t g_joypad_dpad;
extern uint8_t g_joypad_buttons;
