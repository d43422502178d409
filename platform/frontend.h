// The front end's shared state: the variables that several of its files read (the lifecycle's
// flags, the window and its viewport, the speed settings). Main thread only unless said otherwise.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "platform/platform.h"

struct GBContext;

struct GBViewport {
    int x, y, w, h;
};

// Lifecycle (lifecycle.cpp).
extern bool g_benchmark_mode;  // the headless state: no window, sound, input or waiting
extern SDL_Window* g_window;
extern SDL_Renderer* g_renderer;
extern SDL_Texture* g_texture;
extern GBContext* g_registered_ctx;
extern int g_scale;  // window-size preset, 1..8
extern int g_windowed_width;
extern int g_windowed_height;
extern GBViewport g_game_viewport;
extern bool g_fullscreen;
extern bool g_app_suspended;
extern bool g_renderer_reset_pending;
extern bool g_show_menu;
extern bool g_show_overlay;
extern uint8_t g_exit_action;  // 0 quit, the only action this system records
extern bool g_smooth_lcd_transitions;
extern bool g_imgui_ready;  // the Dear ImGui context and both backends exist

constexpr int kScreenWidth = 160;
constexpr int kScreenHeight = 144;
constexpr int kScreenPixels = kScreenWidth * kScreenHeight;
constexpr const char* kWindowTitle = "Pellucid";

// Speed (pacing.cpp).
extern int32_t g_speed_percent;  // the "Speed %" setting; 0 or below counts as 100
extern bool g_fast_forward_active;
extern bool g_max_speed_mode;
// The effective speed in percent: the setting (100 when 0 or below), at least 250 while fast
// forward is held, 500 in maximum-speed mode. One rule for pacing, audio, the menu and shortcuts.
int effective_speed_percent();

void set_fullscreen_enabled(bool on);
void set_app_suspended(bool suspended);
bool handle_runtime_event(const SDL_Event& event, GBContext* ctx);
