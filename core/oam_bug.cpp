#include "core/core.h"

void quon_trigger_oam_bug_read(GBContext* ctx, uint16_t addr) { }
void quon_trigger_oam_bug_write(GBContext* ctx, uint16_t addr) { }
bool quon_dmg_accessed_oam_row(GBContext* ctx, size_t* row_offset) { return {}; }
