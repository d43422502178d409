// The lifecycle's handling of a real window on SDL's dummy video driver: returning from the
// background through the event pump, and the display a window is centred on when a size preset,
// "Reset Display" or leaving fullscreen places it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/frontend.h"
#include "platform/menu.h"
#include "platform/present.h"

// The link wraps SDL_GetWindowDisplayIndex and SDL_SetWindowPosition. The dummy driver has one
// display, so a test says which display the window is on and looks at the position asked for.
constexpr int kRealDisplay = -100;
int g_reported_display = kRealDisplay;
std::vector<std::pair<int, int>> g_positions;
extern "C" int __real_SDL_GetWindowDisplayIndex(SDL_Window* window);
extern "C" int __wrap_SDL_GetWindowDisplayIndex(SDL_Window* window) {
    return g_reported_display == kRealDisplay ? __real_SDL_GetWindowDisplayIndex(window) : g_reported_display;
}
extern "C" void __real_SDL_SetWindowPosition(SDL_Window* window, int x, int y);
extern "C" void __wrap_SDL_SetWindowPosition(SDL_Window* window, int x, int y) {
    g_positions.emplace_back(x, y);
    __real_SDL_SetWindowPosition(window, x, y);
}

namespace {

class LifecycleWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        g_window = SDL_CreateWindow("lifecycle", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1000, 720,
                                    SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
        ASSERT_NE(g_window, nullptr) << SDL_GetError();
        g_benchmark_mode = false;
        g_fullscreen = false;
        g_app_suspended = false;
        g_renderer_reset_pending = false;
        g_render_scaling_mode = 0;
        g_scale = 5;
        g_windowed_width = 1000;
        g_windowed_height = 720;
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);  // the window's own arrival
        g_reported_display = kRealDisplay;
        g_positions.clear();
    }
    void TearDown() override {
        if (g_window) SDL_DestroyWindow(g_window);
        g_window = nullptr;
        g_fullscreen = false;
        g_app_suspended = false;
        g_renderer_reset_pending = false;
        g_reported_display = kRealDisplay;
        SDL_Quit();
    }
    static void push(uint32_t type) {
        SDL_Event event{};
        event.type = type;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }
    static std::pair<int, int> window_size() {
        int w = 0, h = 0;
        SDL_GetWindowSize(g_window, &w, &h);
        return {w, h};
    }
};

TEST_F(LifecycleWindowTest, ReturningFromTheBackgroundResetsTheRendererAndWorksOutTheViewportAgain) {
    g_game_viewport = {0, 0, 800, 720};  // as it was before the window got its present size
    push(SDL_APP_WILLENTERBACKGROUND);
    push(SDL_APP_DIDENTERFOREGROUND);
    ASSERT_TRUE(gb_platform_poll_events(nullptr));
    EXPECT_FALSE(g_app_suspended);
    EXPECT_TRUE(g_renderer_reset_pending) << "the texture is made anew before the next upload";
    EXPECT_EQ(g_game_viewport.x, 100);
    EXPECT_EQ(g_game_viewport.y, 0);
    EXPECT_EQ(g_game_viewport.w, 800);
    EXPECT_EQ(g_game_viewport.h, 720);

    // A foreground event without a stay in the background changes nothing.
    g_renderer_reset_pending = false;
    g_game_viewport = {0, 0, 800, 720};
    push(SDL_APP_DIDENTERFOREGROUND);
    ASSERT_TRUE(gb_platform_poll_events(nullptr));
    EXPECT_FALSE(g_renderer_reset_pending);
    EXPECT_EQ(g_game_viewport.x, 0);
}

TEST_F(LifecycleWindowTest, PlacementsCentreTheWindowOnTheDisplayItIsOn) {
    struct Placement {
        const char* what;
        bool from_fullscreen;
        void (*place)();
        std::pair<int, int> size;
    } placements[] = {
        {"the 3x window size", false, [] { g_scale = 3; apply_window_scale_preset(); }, {480, 432}},
        {"\"Reset Display\"", false, menu_reset_display, {800, 720}},
        {"\"Reset Display\" in fullscreen", true, menu_reset_display, {800, 720}},
        {"leaving fullscreen", true, [] { set_fullscreen_enabled(false); }, {1000, 720}},
    };
    struct Display {
        int reported;  // what SDL says the window is on
        int centred_on;
    } displays[] = {{1, 1}, {2, 2}, {0, 0}, {-1, 0}};  // -1: SDL could not tell
    for (const Placement& p : placements) {
        for (const Display& d : displays) {
            SCOPED_TRACE(std::string(p.what) + " on display " + std::to_string(d.reported));
            g_scale = 5;
            SDL_SetWindowSize(g_window, 1000, 720);
            if (p.from_fullscreen) {
                set_fullscreen_enabled(true);
                ASSERT_TRUE(g_fullscreen);
            }
            g_reported_display = d.reported;
            g_positions.clear();
            p.place();
            EXPECT_FALSE(g_fullscreen);
            EXPECT_EQ(window_size(), p.size);
            ASSERT_FALSE(g_positions.empty()) << "the window is placed";
            const int centred = SDL_WINDOWPOS_CENTERED_DISPLAY(d.centred_on);
            for (const auto& [x, y] : g_positions) {
                EXPECT_EQ(x, centred);
                EXPECT_EQ(y, centred);
            }
            g_reported_display = kRealDisplay;
        }
    }
}

}  // namespace
