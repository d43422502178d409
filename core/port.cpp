#include "core/port.h"

void quon_port_detach(GBContext*) {}
int quon_port_input(GBContext*, const GBPortInputEvent*) { return 6; }
GBPortSnapshot quon_port_snapshot(GBContext*) { return {}; }
