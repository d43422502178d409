// The settings menu and the overlay, drawn with Dear ImGui inside the compose step of a present.
#pragma once

#include <string>

struct GBInputBinding;

float menu_ui_scale(float display_width, float display_height);
void draw_settings_menu();
void draw_overlay();
std::string binding_display_label(const GBInputBinding& binding);
