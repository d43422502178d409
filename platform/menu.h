// The settings menu and the overlay, drawn with Dear ImGui inside the compose step of a present,
// with the menu's binding editor and the texts that stand for bindings.
#pragma once

#include <cstdint>
#include <string>

#include "platform/input.h"

struct GBContext;

// The UI scale: the display's smaller side over 720, kept within 0.95..1.25 (1 for no display).
float menu_ui_scale(float display_width, float display_height);
void draw_settings_menu();
void draw_overlay();

std::string binding_display_label(const GBInputBinding& binding);
// A controller button's name in a label profile (0 generic, 1 Xbox, 2 PlayStation, 3 Nintendo).
const char* controller_button_label(int16_t code, int profile);

// One action's row in the binding editor: both slots on the name's line when the block is wide
// enough, otherwise one slot per line under it.
struct GBBindingRowLayout {
    bool wide;
    float name_width;    // where the slots start on a wide row
    float button_width;  // each binding button
};
GBBindingRowLayout binding_row_layout(float available_width, float clear_width, float item_spacing);
void render_binding_editor(const char* title, GBBindingCaptureDevice device,
                           GBInputBinding (*bindings)[kBindingSlots], int first, int last);

// What the menu's buttons and settings do, apart from drawing them.
void menu_reset_display();
void menu_reset_audio();
void menu_reset_controls();
void menu_quit();
void menu_set_audio_latency(int latency_ms);
void menu_select_audio_device(const char* name);  // null or empty: the system default
bool menu_requested_device_unavailable();
bool menu_audio_pause_notice();
// The interpreter lines show once a context has recorded a fallback, a session or a coverage gap.
bool interpreter_stats_visible(const GBContext* ctx);
