// The program's front end: the SDL front end's functions and the ROM prompt, as main's table.
#include "app/front_end.h"
#include "app/program.h"

// Supplies the table of functions through which start-up and the run loops reach the platform. The
// entries fill GBFrontEnd by position, so their order must match its declaration. The table is
// static, so the returned pointer stays valid and is the same on each call.
const GBFrontEnd* gb_sdl_front_end() {
    static const GBFrontEnd kFrontEnd = {
        gb_platform_set_benchmark_mode,
        gb_platform_init,
        gb_platform_register_context,
        gb_platform_set_smooth_lcd_transitions,
        gb_platform_get_smooth_lcd_transitions,
        gb_platform_poll_events,
        gb_platform_get_exit_action,
        gb_platform_shutdown,
        gb_platform_render_frame,
        gb_platform_present_framebuffer,
        gb_platform_render_lcd_off_frame,
        gb_platform_get_timing_info,
        gb_platform_vsync,
        gb_platform_set_input_script,
        gb_platform_set_input_record_file,
        gb_platform_set_dump_frames,
        gb_platform_set_dump_present_frames,
        gb_platform_set_screenshot_prefix,
        gb_platform_set_persistence_dir,
        gb_prompt_for_rom,
    };
    return &kFrontEnd;
}
