// What a load rebuilds instead of reading it from the file. The file holds the machine between two
// ticks; the runtime's bookkeeping of work it has put off is rebuilt here from the restored fields.
#include "core/core.h"
#include "state/state_format.h"

void quon_rebuild_derived_state(GBContext* ctx) {
    // No deferred audio span: the next tick starts one at the restored divider and odd-cycle phase.
    ctx->audio_pending_cycles = 0;
    ctx->audio_cycles_until_sample = 0;
    ctx->audio_pending_div = ctx->div_counter;
    ctx->audio_pending_remainder = ctx->cgb_system_cycle_remainder & 1;
    ctx->audio_pending_double_speed = ctx->cgb_double_speed ? 1 : 0;
    // The PPU record came from the file: no quiet dots are known for it, and it is behind exactly
    // when the restored counters say so.
    ctx->ppu_lag_allowance = 0;
    ctx->ppu_lagging = ctx->cycles != ctx->last_sync_cycles ? 1 : 0;
}
