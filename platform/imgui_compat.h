// The few places where this Dear ImGui (1.86, with its SDL2 and SDL_Renderer backends) differs
// from the newer interface the front end is written against. Every such difference lives here.
#pragma once

#include <SDL.h>

#include "imgui.h"
#include "imgui_impl_sdl.h"
#include "imgui_impl_sdlrenderer.h"

// 1.86 names the SDL_Renderer backend ImGui_ImplSDLRenderer_* (later ImGui_ImplSDLRenderer2_*), and
// its platform backend's init for a renderer takes only the window (later also the renderer).
inline bool imgui_backends_init(SDL_Window* window, SDL_Renderer* renderer) {
    if (!ImGui_ImplSDL2_InitForSDLRenderer(window)) return false;
    if (ImGui_ImplSDLRenderer_Init(renderer)) return true;
    ImGui_ImplSDL2_Shutdown();
    return false;
}
inline void imgui_backends_shutdown() {
    ImGui_ImplSDLRenderer_Shutdown();
    ImGui_ImplSDL2_Shutdown();
}
inline void imgui_backends_new_frame() {
    ImGui_ImplSDLRenderer_NewFrame();
    ImGui_ImplSDL2_NewFrame();
}
// 1.86's RenderDrawData takes only the draw data (later also the renderer).
inline void imgui_backends_render(ImDrawData* draw_data) { ImGui_ImplSDLRenderer_RenderDrawData(draw_data); }

// A child region without a border. 1.86 takes a border flag where later versions take child flags.
inline bool imgui_begin_child(const char* id, const ImVec2& size, ImGuiWindowFlags flags = 0) {
    return ImGui::BeginChild(id, size, false, flags);
}
