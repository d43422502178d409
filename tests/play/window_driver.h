// Drives the real program in a window on the X display as a person would: processes started in
// the background with their own environment, xdotool for keys, clicks and the window's geometry,
// ImageMagick's import for screenshots, and the 8-bit PPM pictures that both it and the program's
// frame dumps write.
//
// Holding a frame: a named pipe in place of frame N's dump stops the program inside that dump,
// before it presents frame N (frame N-1 is then on the screen). Keys and clicks made while it is
// held reach it together at the first poll after the release, during frame N+1, so they land at the
// same point of the game in every run.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"

namespace play {

using Clock = std::chrono::steady_clock;
constexpr auto kPoll = std::chrono::milliseconds(10);

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, row by row
};

// An 8-bit binary PPM (P6); false for anything else.
inline bool parse_ppm(const std::string& data, Image* image) {
    std::istringstream in(data);
    std::string magic;
    int maxval = 0;
    in >> magic >> image->width >> image->height >> maxval;
    if (!in || magic != "P6" || image->width <= 0 || image->height <= 0 || maxval != 255) return false;
    const size_t start = static_cast<size_t>(in.tellg()) + 1;  // one white-space byte ends the header
    const size_t count = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
    if (data.size() < start + count * 3) return false;
    image->pixels.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const auto* p = reinterpret_cast<const uint8_t*>(data.data() + start + i * 3);
        image->pixels[i] = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
    return true;
}

// Where a screenshot differs from a frame drawn into `view` (x, y, scale) on black: the number of
// pixels and their bounding box.
struct Difference {
    int count = 0;
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
};

inline Difference difference(const Image& shot, const Image& frame, int view_x, int view_y, int scale) {
    Difference d;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const int fx = (x - view_x) / scale;
            const int fy = (y - view_y) / scale;
            const bool inside = x >= view_x && y >= view_y && fx < frame.width && fy < frame.height;
            const uint32_t expected = inside ? frame.pixels[static_cast<size_t>(fy) * frame.width + fx] : 0;
            if (shot.pixels[static_cast<size_t>(y) * shot.width + x] == expected) continue;
            if (d.count++ == 0) {
                d.x0 = d.x1 = x;
                d.y0 = d.y1 = y;
            }
            d.x0 = std::min(d.x0, x);
            d.x1 = std::max(d.x1, x);
            d.y0 = std::min(d.y0, y);
            d.y1 = std::max(d.y1, y);
        }
    }
    return d;
}

// Mean of red, green and blue over a rectangle, 0..255.
inline double mean_level(const Image& image, int x0, int y0, int x1, int y1) {
    double sum = 0;
    int count = 0;
    for (int y = std::max(0, y0); y < std::min(image.height, y1); ++y) {
        for (int x = std::max(0, x0); x < std::min(image.width, x1); ++x) {
            const uint32_t p = image.pixels[static_cast<size_t>(y) * image.width + x];
            sum += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
            ++count;
        }
    }
    return count ? sum / (3.0 * count) : 0;
}

inline std::map<int, std::string> frame_hashes(const std::string& out) {
    std::map<int, std::string> hashes;
    const std::regex line(R"(\[AUTO\] Frame (\d+) hash: ([0-9A-F]{8}))");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
        hashes[std::stoi((*it)[1])] = (*it)[2];
    return hashes;
}

inline std::string frame_list(const std::vector<int>& frames) {
    std::string list;
    for (int frame : frames) list += (list.empty() ? "" : ",") + std::to_string(frame);
    return list;
}

// The environment with `extra` ("NAME=value") in place of the entries of the same names.
inline std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& x : extra) replaced = replaced || x.compare(0, name.size(), name) == 0;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// A process started in the background; its output streams go to files.
struct Child {
    pid_t pid = -1;
    int status = -1;  // exit status once it has ended, -1 when it was killed or did not exit
    std::string out_path;
    std::string err_path;

    bool running() {
        if (pid < 0) return false;
        int raw = 0;
        if (waitpid(pid, &raw, WNOHANG) != pid) return true;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        pid = -1;
        return false;
    }
    // Waits for the end; a process still running after `seconds` is killed.
    int wait(int seconds) {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (running() && Clock::now() < deadline) std::this_thread::sleep_for(kPoll);
        if (running()) stop();
        return status;
    }
    void stop() {
        if (pid < 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
        status = -1;
    }
    std::string out() const { return slurp_file(out_path); }
    std::string err() const { return slurp_file(err_path); }
};

// Starts args[0] (a path, or a name found on the caller's PATH) in `cwd` with standard input from
// /dev/null; its output goes to cwd/<name>.out and cwd/<name>.err.
inline Child spawn(const std::vector<std::string>& args, const std::string& cwd, const std::string& name,
                   const std::vector<std::string>& extra_env = {}) {
    Child child;
    child.out_path = cwd + "/" + name + ".out";
    child.err_path = cwd + "/" + name + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, child.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, child.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env = environment_with(extra_env);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The name is looked up on this process's PATH, not on the one given to the child.
    if (posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// The main thread of `pid` waits in the open of a named pipe that has no reader yet.
inline bool waits_on_pipe(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/wchan");
    std::string where;
    return (in >> where) && where == "wait_for_partner";
}

// Where Dear ImGui puts the settings menu in a window of w x h: the default 13-pixel font and the
// menu's padding, spacing and UI scale (the smaller side over 720, within 0.95..1.25). Rows are
// counted from the top of the scrolling region; a separator takes only the spacing after it.
class MenuLayout {
public:
    enum Row { kText, kFramed, kSeparator };

    MenuLayout(int w, int h) : w_(w), h_(h) {
        scale_ = std::clamp(std::min(w, h) / 720.0f, 0.95f, 1.25f);
    }

    float spacing() const { return 10 * scale_; }
    float text_height() const { return 13 * scale_; }
    float frame_height() const { return text_height() + 2 * 10 * scale_; }
    float height(Row row) const { return row == kText ? text_height() : row == kFramed ? frame_height() : 0; }

    // The scrolling region starts below the header: title, "Settings" with "Resume", a separator,
    // two wrapped lines and another separator.
    float scroll_top() const {
        float y = 16 * scale_;
        for (Row row : {kText, kFramed, kSeparator, kText, kText, kSeparator}) y += height(row) + spacing();
        return y;
    }
    // The centre of the scrolling region's row that follows `rows_above`, scrolled by `scroll`.
    int row_centre(const std::vector<Row>& rows_above, Row row, float scroll = 0) const {
        float y = scroll_top() - scroll;
        for (Row above : rows_above) y += height(above) + spacing();
        return static_cast<int>(y + height(row) / 2);
    }
    // A wheel notch scrolls five font heights.
    float wheel_step() const { return 5 * text_height(); }
    // The two buttons under the scrolling region: 0 "Reset Display", 1 "Quit".
    std::pair<int, int> bottom_button(int index) const {
        const float pad_x = 18 * scale_;
        const float width = (w_ - 2 * pad_x - spacing()) / 2;
        const float x = pad_x + index * (width + spacing()) + width / 2;
        const float y = h_ - 16 * scale_ - 2.5f * frame_height() - spacing();
        return {static_cast<int>(x), static_cast<int>(y)};
    }
    // The centre of a binding button of the binding editor's wide rows: the action's name takes
    // 0.26 of the scrolling region's width (less its scroll bar), then each slot has its button
    // and a "Clear" button.
    int binding_button_centre(int slot) const {
        const float pad_x = 18 * scale_;
        const float width = w_ - 2 * pad_x - 18 * scale_;
        const float clear = 2 * 14 * scale_ + 5 * 7 * scale_ + 12;  // "Clear" is five 7-pixel glyphs
        const float button = (width - 0.26f * width - 2 * clear - 4 * spacing()) * 0.5f;
        const float x = pad_x + 0.26f * width + slot * (button + clear + 2 * spacing()) + button / 2;
        return static_cast<int>(x);
    }
    // The entries of an open list pop up under its box, one text row each.
    int popup_entry_centre(int box_centre, int entry) const {
        const float top = box_centre + frame_height() / 2 + 16 * scale_;
        return static_cast<int>(top + entry * (text_height() + spacing()) + text_height() / 2);
    }

private:
    int w_;
    int h_;
    float scale_;
};

}  // namespace play
