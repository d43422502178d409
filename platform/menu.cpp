// Stand-in: no menu or overlay is drawn yet.
#include "platform/menu.h"

void draw_settings_menu() {}
void draw_overlay() {}

float menu_ui_scale(float, float) { return 1.0f; }
