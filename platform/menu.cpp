// Stand-in: no menu or overlay is drawn yet.
#include "platform/menu.h"

void draw_settings_menu() {}
void draw_overlay() {}
