// Drives the real program on an X display as a person would: processes started in the
// background with their own environment, xdotool for keys and the window's geometry, a window
// manager when the display has none, ImageMagick's import for screenshots, and the 8-bit PPM
// pictures that both it and the program's frame dumps write.
//
// Holding a frame: a named pipe in place of frame N's dump stops the program inside that dump,
// before it presents frame N (frame N-1 is then on the screen), until the test reads the pipe.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/process.h"

namespace desktop {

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

// The name the program gives frame N's dump under the screenshot prefix "shot".
inline std::string dump_name(int frame) {
    char name[32];
    std::snprintf(name, sizeof(name), "shot_%05d.ppm", frame);
    return name;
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
    // Kills the process and the processes it started (a chooser left open would cover the next
    // test's window).
    void stop() {
        if (pid < 0) return;
        std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        for (pid_t child; children >> child;) kill(child, SIGKILL);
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

// Runs a tool from PATH in `cwd` to its end (at most 20 seconds) and returns its standard output.
inline std::string run_tool(const std::vector<std::string>& args, const std::string& cwd, std::string* err = nullptr) {
    Child child = spawn(args, cwd, "tool");
    child.wait(20);
    if (err) *err = child.err();
    return child.out();
}

// A window manager runs when the root window names a check window that names itself (a manager
// that has ended leaves the root's entry behind).
inline bool window_manager_running(const std::string& cwd) {
    const std::regex id("window id # (0x[0-9a-f]+)");
    std::smatch on_root, on_check;
    const std::string root = run_tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, cwd);
    if (!std::regex_search(root, on_root, id)) return false;
    const std::string check = run_tool({"xprop", "-id", on_root[1], "_NET_SUPPORTING_WM_CHECK"}, cwd);
    return std::regex_search(check, on_check, id) && on_check[1] == on_root[1];
}

// The window manager maps new windows: a probe window shows within 10 seconds. A manager that
// takes a window's map request and then stalls or ends leaves it unmapped for good (and a program
// creating a window waits for its map forever), so a manager is trusted only once it has mapped one.
inline bool window_manager_maps_windows(const std::string& cwd) {
    const std::string title = "ossivane-window-manager-probe";
    Child probe = spawn({"xmessage", "-title", title, "probe"}, cwd, "probe");
    if (probe.pid <= 0) return false;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    bool shown = false;
    while (!shown && probe.running() && Clock::now() < deadline) {
        shown = !run_tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, cwd).empty();
        if (!shown) std::this_thread::sleep_for(kPoll);
    }
    probe.stop();
    return shown;
}

// Fullscreen and activating a window take a window manager: openbox, started into `manager` when
// the display has none. Empty when one runs and maps windows, else why not. A manager that has
// just ended may still hold the display for a moment, so that a new one gives up at once: it is
// started again; so is one that does not map the probe window.
inline std::string ensure_window_manager(const std::string& cwd, const std::string& home, Child* manager) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    std::string failed;
    for (;;) {
        if (window_manager_running(cwd)) {
            if (window_manager_maps_windows(cwd)) return "";
            failed = "the window manager did not map a probe window";
            if (manager->running()) {
                manager->stop();
                *manager = Child{};
            }
        }
        if (Clock::now() >= deadline) return failed.empty() ? "openbox did not take the display" : failed;
        if (!manager->running()) {
            if (manager->pid == -1 && !manager->out_path.empty()) {
                failed = "openbox ended (status " + std::to_string(manager->status) + "): " + manager->out() +
                         manager->err();
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            *manager = spawn({"openbox", "--sm-disable"}, cwd, "openbox", {"HOME=" + home});
            if (manager->pid <= 0) return "the display has no window manager and openbox cannot be started";
        }
        std::this_thread::sleep_for(kPoll);
    }
}

// Ends a window manager that `ensure_window_manager` started.
inline void end_window_manager(Child* manager) {
    if (!manager->running()) return;
    kill(manager->pid, SIGTERM);
    manager->wait(10);
}

// Empty when the display is at least 1024x800 with 24-bit colour (exact colours), else what is wrong.
inline std::string check_screen(const std::string& cwd, int* width = nullptr, int* height = nullptr) {
    std::istringstream size(run_tool({"xdotool", "getdisplaygeometry"}, cwd));
    int w = 0, h = 0;
    size >> w >> h;
    if (width) *width = w;
    if (height) *height = h;
    if (w < 1024 || h < 800)
        return "a screen of at least 1024x800 is needed, not " + std::to_string(w) + "x" + std::to_string(h);
    if (run_tool({"xwininfo", "-root"}, cwd).find("Depth: 24") == std::string::npos)
        return "a 24-bit screen is needed, for exact colours";
    return "";
}

inline std::pair<int, int> window_size(const std::string& cwd, unsigned long window) {
    const std::string shell = run_tool({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)}, cwd);
    std::smatch w, h;
    if (!std::regex_search(shell, w, std::regex("WIDTH=(\\d+)")) ||
        !std::regex_search(shell, h, std::regex("HEIGHT=(\\d+)")))
        return {0, 0};
    return {std::stoi(w[1]), std::stoi(h[1])};
}

// Waits up to 20 seconds until the window has the size (the window manager applies it on its own
// time); true when it has.
inline bool wait_window_size(const std::string& cwd, unsigned long window, int w, int h) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (window_size(cwd, window) != std::make_pair(w, h)) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

// The window as it is on the screen, written to `file` and read back.
inline bool screenshot(const std::string& cwd, unsigned long window, const std::string& file, Image* image) {
    run_tool({"import", "-window", std::to_string(window), "-depth", "8", "ppm:" + file}, cwd);
    return parse_ppm(slurp_file(file), image);
}

// The main thread of `pid` waits in the open of a named pipe that has no reader yet.
inline bool waits_on_pipe(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/wchan");
    std::string where;
    return (in >> where) && where == "wait_for_partner";
}

// Where each thread of `pid` is: its name, its scheduler state and the kernel function it waits
// in, one thread a line; for the report of a program that does not get on.
inline std::string thread_report(pid_t pid) {
    std::string report;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        const std::string dir = task.path().string();
        std::string name = slurp_file(dir + "/comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        const std::string stat = slurp_file(dir + "/stat");
        const size_t close = stat.rfind(')');
        const std::string state = close == std::string::npos ? "?" : stat.substr(close + 2, 1);
        report += "  thread " + task.path().filename().string() + " (" + name + ") state " + state +
                  " in " + slurp_file(dir + "/wchan") + "\n";
    }
    return report;
}

// Waits until the program is held at `frame`'s pipe. Empty when it is, else why not: the program
// ended (with its error output), or it is still elsewhere after `seconds` (with where its threads
// are and its output so far).
inline std::string wait_for_hold(Child& program, int frame, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!waits_on_pipe(program.pid)) {
        if (!program.running())
            return "the program ended before frame " + std::to_string(frame) + " (status " +
                   std::to_string(program.status) + "): " + program.err();
        if (Clock::now() >= deadline)
            return "the program did not reach frame " + std::to_string(frame) + " in " + std::to_string(seconds) +
                   " s\n" + thread_report(program.pid) + "its output:\n" + program.out() + "its errors:\n" +
                   program.err();
        std::this_thread::sleep_for(kPoll);
    }
    return "";
}

// Reads a held frame's pipe to its end, which lets the program go on; returns what it wrote. Gives
// up (with what it has) when no writer comes or the writer stalls for `seconds`, so a program that
// never reaches the frame cannot block the test.
inline std::string drain_pipe(const std::string& path, int seconds = 60) {
    std::string data;
    // Opened without blocking: a writer waiting in its open goes on; poll reports the pipe only
    // once a writer has opened it (data, or its end).
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return data;
    char buffer[65536];
    for (;;) {
        pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, seconds * 1000) <= 0) break;
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got > 0) {
            data.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EAGAIN) {
            break;
        }
    }
    close(fd);
    return data;
}

}  // namespace desktop
