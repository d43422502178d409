// The front end's lifecycle: start-up (headless or windowed), the event pump with its fixed keys,
// suspension, fullscreen and shutdown.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "core/port.h"
#include "platform/audio_output.h"
#include "platform/frontend.h"
#include "platform/imgui_compat.h"
#include "platform/input.h"
#include "platform/input_script.h"
#include "platform/persistence.h"
#include "platform/prefs.h"
#include "platform/present.h"

bool g_benchmark_mode = false;
SDL_Window* g_window = nullptr;
SDL_Renderer* g_renderer = nullptr;
SDL_Texture* g_texture = nullptr;
GBContext* g_registered_ctx = nullptr;
int g_scale = 5;
int g_windowed_width = 800;
int g_windowed_height = 720;
GBViewport g_game_viewport = {0, 0, 800, 720};
bool g_fullscreen = false;
bool g_app_suspended = false;
bool g_renderer_reset_pending = false;
bool g_show_menu = false;
bool g_show_overlay = false;
uint8_t g_exit_action = 0;
bool g_smooth_lcd_transitions = true;
bool g_imgui_ready = false;

namespace {

constexpr int kMinScale = 1;
constexpr int kMaxScale = 8;
constexpr uint8_t kPortActionToggleUi = 0;
constexpr uint8_t kPortActionF3 = 10;
constexpr uint8_t kControllerGuideButton = SDL_CONTROLLER_BUTTON_GUIDE;

// The environment's headless switch: exactly these words turn it on.
bool benchmark_env_set() {
    const char* value = std::getenv("PELLUCID_BENCHMARK");
    if (!value) return false;
    static const char* const kOn[] = {"1", "true", "TRUE", "yes", "YES", "on", "ON"};
    for (const char* word : kOn)
        if (std::strcmp(value, word) == 0) return true;
    return false;
}

// Runs before either start function loads the preferences, so nothing cleared here can wipe a
// loaded value.
void reset_front_end_state() {
    g_exit_action = 0;
    g_fullscreen = false;
    g_app_suspended = false;
    g_renderer_reset_pending = false;
    g_show_overlay = false;
    g_max_speed_mode = false;
    reset_input_state();
    reset_presentation_state();
}

// Starts SDL's timer alone. No window, renderer or audio device is created here, so code shared
// with the windowed mode has to cope with null pointers.
bool start_headless() {
    // The last argument 0 keeps a driver already set in the environment. Both variables must be
    // set before SDL starts its video or audio, which is when it reads them.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    if (SDL_Init(SDL_INIT_TIMER) != 0) {
        std::fprintf(stderr, "[SDL] SDL_Init failed in benchmark mode: %s\n", SDL_GetError());
        return false;
    }
    load_runtime_preferences();
    return true;
}

// Goes from the inside out: destroying a renderer frees its textures too, so the texture has to go
// first or it would be destroyed twice. The null checks and resets let this run after a partial
// start and again at shutdown.
void destroy_window_objects() {
    if (g_texture) SDL_DestroyTexture(g_texture);
    if (g_renderer) SDL_DestroyRenderer(g_renderer);
    if (g_window) SDL_DestroyWindow(g_window);
    g_texture = nullptr;
    g_renderer = nullptr;
    g_window = nullptr;
}

// Needs the window and the renderer. If the backends fail it removes its own context and leaves
// g_imgui_ready false, so destroy_imgui then has nothing to do.
bool create_imgui() {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no settings file beside the program
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    ImGui::StyleColorsDark();
    if (!imgui_backends_init(g_window, g_renderer)) {
        ImGui::DestroyContext();
        return false;
    }
    g_imgui_ready = true;
    return true;
}

void destroy_imgui() {
    if (!g_imgui_ready) return;
    // The backends keep their data in the ImGui context, so they are shut down while it still
    // exists.
    imgui_backends_shutdown();
    ImGui::DestroyContext();
    g_imgui_ready = false;
}

// Builds up in stages, and every failure after SDL_Init closes the audio device and destroys
// whichever window objects exist before SDL_Quit. A new stage must be added to the later failure
// paths as well.
bool start_windowed() {
    std::fprintf(stderr, "[SDL] Initializing SDL...\n");
    if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "[SDL] SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    // The preferences come first because the audio device, the window and the filter below are set
    // up from global settings.
    load_runtime_preferences();
    std::fprintf(stderr, "[SDL] SDL initialized.\n");

    clear_controller_state();
    open_first_available_controller();
    refresh_audio_output_devices();
    reopen_audio_output_device(false);

    std::fprintf(stderr, "[SDL] Creating window...\n");
    const uint32_t window_flags =
        SDL_WINDOW_SHOWN | (g_fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : SDL_WINDOW_RESIZABLE);
    g_window = SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, g_windowed_width,
                                g_windowed_height, window_flags);
    if (!g_window) {
        std::fprintf(stderr, "[SDL] SDL_CreateWindow failed: %s\n", SDL_GetError());
        close_audio_output_device();
        SDL_Quit();
        return false;
    }
    std::fprintf(stderr, "[SDL] Window created.\n");
    SDL_SetWindowMinimumSize(g_window, kScreenWidth, kScreenHeight);

    std::fprintf(stderr, "[SDL] Creating renderer...\n");
    g_renderer = SDL_CreateRenderer(g_window, -1, SDL_RENDERER_ACCELERATED);
    if (!g_renderer) {
        std::fprintf(stderr, "[SDL] Hardware renderer failed, trying software fallback...\n");
        g_renderer = SDL_CreateRenderer(g_window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (!g_renderer) {
        std::fprintf(stderr, "[SDL] SDL_CreateRenderer failed: %s\n", SDL_GetError());
        destroy_window_objects();
        close_audio_output_device();
        SDL_Quit();
        return false;
    }

    update_render_filter();
    // If ImGui fails the texture is not tried, and destroy_imgui returns at once. If the texture
    // fails, ImGui is taken down while the renderer it uses still exists.
    if (!create_imgui() || !recreate_streaming_texture()) {
        destroy_imgui();
        destroy_window_objects();
        close_audio_output_device();
        SDL_Quit();
        return false;
    }
    update_game_viewport();
    return true;
}

// Sends a press with value 1 and no matching release; the empty braces zero the event's other
// fields. Without a context nothing is sent.
void send_port_action(GBContext* ctx, uint32_t action) {
    if (!ctx) return;
    GBPortInputEvent event{};
    event.action = action;
    event.value = 1;
    quon_port_input(ctx, &event);
}

bool is_output_device_event(const SDL_AudioDeviceEvent& event) { return event.iscapture == 0; }

// Window, application, render and device events: the same outside and during a binding capture.
// Returns true when it took the event.
bool handle_system_event(const SDL_Event& event) {
    switch (event.type) {
        case SDL_APP_WILLENTERBACKGROUND:
            if (!g_app_suspended) {
                g_app_suspended = true;
                refresh_audio_device_pause_state();
            }
            return true;
        case SDL_APP_DIDENTERFOREGROUND:
            set_app_suspended(false);
            return true;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_RESIZED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                // The fullscreen size is not stored, so the windowed size survives for the way
                // back.
                if (!g_fullscreen) {
                    g_windowed_width = event.window.data1;
                    g_windowed_height = event.window.data2;
                }
                update_game_viewport();
            }
            return true;
        case SDL_CONTROLLERDEVICEADDED:
            // Here which is a device index, while in the removed and remapped events it is an
            // instance id. A controller added while another is open is ignored.
            if (!g_controller) open_controller_index(event.cdevice.which);
            return true;
        case SDL_CONTROLLERDEVICEREMOVED:
            if (g_controller && event.cdevice.which == active_controller_instance_id()) {
                clear_controller_state();
                open_first_available_controller();
            }
            return true;
        case SDL_CONTROLLERDEVICEREMAPPED:
            if (g_controller && event.cdevice.which == active_controller_instance_id()) refresh_controller_profile();
            return true;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            g_renderer_reset_pending = true;
            recreate_streaming_texture();
            return true;
        case SDL_AUDIODEVICEADDED:
            if (is_output_device_event(event.adevice)) refresh_audio_output_devices();
            return true;
        case SDL_AUDIODEVICEREMOVED:
            if (is_output_device_event(event.adevice)) {
                refresh_audio_output_devices();
                // Id 0 stands for no open device, so it must not be matched against the event.
                if (g_audio_device != 0 && event.adevice.which == g_audio_device) reopen_audio_output_device(true);
            }
            return true;
        default:
            return false;
    }
}

// SDL marks auto-repeat with a nonzero repeat, so a held key counts once.
bool key_is_fresh_press(const SDL_KeyboardEvent& key) { return key.type == SDL_KEYDOWN && key.repeat == 0; }

// The fixed keys are tested before the bindings. Escape, AC Back, F2 and F3 return even on repeats
// and releases, so the binding handler does not see them; Return without Alt goes on to it.
void handle_key_event(const SDL_KeyboardEvent& key, GBContext* ctx, uint8_t p1) {
    const SDL_Scancode code = key.keysym.scancode;
    if (code == SDL_SCANCODE_RETURN && key_is_fresh_press(key) && (key.keysym.mod & KMOD_ALT)) {
        set_fullscreen_enabled(!g_fullscreen);
        return;
    }
    if (code == SDL_SCANCODE_ESCAPE || code == SDL_SCANCODE_AC_BACK) {
        if (key_is_fresh_press(key)) g_show_menu = !g_show_menu;
        return;
    }
    if (code == SDL_SCANCODE_F2 || code == SDL_SCANCODE_F3) {
        if (key_is_fresh_press(key)) send_port_action(ctx, code == SDL_SCANCODE_F2 ? kPortActionToggleUi : kPortActionF3);
        return;
    }
    handle_key_binding_event(key, ctx, p1);
}

}  // namespace

void gb_platform_set_benchmark_mode(bool enabled) { g_benchmark_mode = enabled; }

bool gb_platform_is_headless() { return g_benchmark_mode; }

// Fixes the mode, then the sizes, then clears state, and starts SDL last. The scale is clamped to
// 1..8: 0 becomes 1 and 12 becomes 8, and the window size is the screen size times the result.
bool gb_platform_init(int scale) {
    // The environment can turn headless mode on but not off: it is not read when the caller has
    // already enabled it.
    if (!g_benchmark_mode) g_benchmark_mode = benchmark_env_set();
    g_scale = scale < kMinScale ? kMinScale : (scale > kMaxScale ? kMaxScale : scale);
    g_windowed_width = kScreenWidth * g_scale;
    g_windowed_height = kScreenHeight * g_scale;
    g_game_viewport = {0, 0, g_windowed_width, g_windowed_height};
    reset_front_end_state();
    return g_benchmark_mode ? start_headless() : start_windowed();
}

// Keeps the pointer for the menu without owning it; shutdown just drops it. The callbacks are
// matched by position, with null for the slots not provided, so their order must follow
// GBPlatformCallbacks.
void gb_platform_register_context(GBContext* ctx) {
    g_registered_ctx = ctx;
    static const GBPlatformCallbacks kCallbacks = {
        nullptr, on_audio_sample, nullptr, nullptr, sdl_load_battery_ram, sdl_save_battery_ram,
        sdl_load_rtc_data, sdl_save_rtc_data};
    GBPlatformCallbacks table = kCallbacks;
    gb_set_platform_callbacks(ctx, &table);
}

bool handle_runtime_event(const SDL_Event& event, GBContext* ctx) {
    // Read once before dispatch, so the binding handlers get the P1 register as it was before the
    // event was handled; without a context 0xFF takes its place.
    const uint8_t p1 = ctx ? ctx->io[0x00] : 0xFF;
    if (event.type == SDL_QUIT) return false;
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) {
        if (!g_window || event.window.windowID == SDL_GetWindowID(g_window)) return false;
        return true;
    }
    if (handle_system_event(event)) return true;
    // A capture takes everything that is left, so Escape or F2 reaches handle_capture_event
    // instead of its fixed action.
    if (g_binding_capture_active) {
        handle_capture_event(event);
        return true;
    }
    switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            handle_key_event(event.key, ctx, p1);
            break;
        case SDL_CONTROLLERAXISMOTION:
            handle_controller_axis_event(event.caxis, ctx, p1);
            break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            if (event.cbutton.button == kControllerGuideButton) {
                if (event.type == SDL_CONTROLLERBUTTONDOWN) g_show_menu = !g_show_menu;
            } else {
                handle_controller_button_event(event.cbutton, event.type == SDL_CONTROLLERBUTTONDOWN, ctx, p1);
            }
            break;
        default:
            break;
    }
    return true;
}

// Returns false as soon as an event asks to quit, leaving the rest of the queue and the joypad
// update undone. Headless mode skips events but still runs the input script, the joypad update and
// the recording, in that order.
bool gb_platform_poll_events(GBContext* ctx) {
    if (!g_benchmark_mode) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (g_imgui_ready) ImGui_ImplSDL2_ProcessEvent(&event);
            if (!handle_runtime_event(event, ctx)) return false;
        }
        while (g_app_suspended) {
            // SDL_WaitEvent blocks, so a suspended program does not spin. The loop ends when a
            // foreground event clears the flag or a quit returns false.
            if (!SDL_WaitEvent(&event)) continue;
            if (g_imgui_ready) ImGui_ImplSDL2_ProcessEvent(&event);
            if (!handle_runtime_event(event, ctx)) return false;
        }
    }
    evaluate_input_script(ctx);
    update_effective_joypad_state();
    record_input_poll(ctx);
    return true;
}

uint8_t gb_platform_get_exit_action() { return g_exit_action; }

bool gb_platform_get_smooth_lcd_transitions() { return g_smooth_lcd_transitions; }

void gb_platform_set_smooth_lcd_transitions(bool enabled) { g_smooth_lcd_transitions = enabled; }

void set_app_suspended(bool suspended) {
    if (g_app_suspended == suspended) return;
    g_app_suspended = suspended;
    refresh_audio_device_pause_state();
    // Back from the background the renderer may have lost its textures: the texture is made anew
    // before the next upload, and the viewport is worked out again for the window as it is now.
    if (!suspended && g_window) {
        g_renderer_reset_pending = true;
        update_game_viewport();
    }
}

// g_fullscreen changes after SDL reports success with 0, so a failed switch leaves it matching the
// real window state.
void set_fullscreen_enabled(bool on) {
    if (!g_window || g_fullscreen == on) return;
    if (on) {
        // The size has to be read before the switch, while the window still has its windowed size.
        SDL_GetWindowSize(g_window, &g_windowed_width, &g_windowed_height);
        if (SDL_SetWindowFullscreen(g_window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0) g_fullscreen = true;
    } else {
        // While fullscreen SDL knows the window's display for certain; afterwards it guesses from
        // the position.
        const int display = SDL_GetWindowDisplayIndex(g_window);
        if (SDL_SetWindowFullscreen(g_window, 0) == 0) {
            g_fullscreen = false;
            SDL_SetWindowSize(g_window, g_windowed_width, g_windowed_height);
            centre_window_on_display(display);
        }
    }
    update_game_viewport();
}

// The order matters: ImGui goes before the renderer its backend uses, the window objects after it,
// and SDL_Quit last, because the calls above still need SDL. After a headless run the null
// pointers and the unset ImGui flag make those steps do nothing.
void gb_platform_shutdown() {
    close_input_record_file();
    close_audio_output_device();
    g_audio_output_devices.clear();
    clear_controller_state();
    g_binding_capture_active = false;
    g_binding_capture_device = kCaptureNone;
    g_binding_capture_slot = 0;
    destroy_imgui();
    destroy_window_objects();
    g_registered_ctx = nullptr;
    g_app_suspended = false;
    g_renderer_reset_pending = false;
    SDL_Quit();
}
