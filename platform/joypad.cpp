/*
 * Starts both joypad bytes at 0xFF, with no button pressed.
 */
#include "platform/joypad.h"

uint8_t g_joypad_dpad = 0xFF;
uint8_t g_joypad_buttons = 0xFF;
