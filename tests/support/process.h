// Runs a program as a child process for tests that drive the real binaries: argument words,
// standard input from a file, its own working directory; returns the exit status and both
// output streams.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

struct ProcessResult {
    int status = -1;  // exit status, or -1 when the child did not exit normally
    bool timed_out = false;  // killed at the deadline
    std::string out;
    std::string err;
};

inline std::string slurp_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `args` (args[0] the program's path) in `cwd` with standard input from `input_path`
// (/dev/null by default); extra environment entries are "NAME=value". With a timeout, a child
// still running after that many seconds is killed.
inline ProcessResult run_process(const std::vector<std::string>& args, const std::string& cwd,
                                 const std::string& input_path = "/dev/null",
                                 const std::vector<std::string>& extra_env = {}, int timeout_seconds = 0) {
    const std::string out_path = cwd + "/.stdout";
    const std::string err_path = cwd + "/.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_storage;
    for (char** e = environ; *e; ++e) env_storage.push_back(*e);
    for (const std::string& e : extra_env) env_storage.push_back(e);
    std::vector<char*> envp;
    for (std::string& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ProcessResult result;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        if (timeout_seconds > 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
            pid_t done;
            while ((done = waitpid(pid, &status, WNOHANG)) == 0 || (done < 0 && errno == EINTR)) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    kill(pid, SIGKILL);
                    waitpid(pid, &status, 0);
                    result.timed_out = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        } else {
            waitpid(pid, &status, 0);
        }
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = slurp_file(out_path);
    result.err = slurp_file(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return result;
}

// The "[AUTO] Frame N hash: XXXXXXXX" lines of a run's output, by frame.
inline std::map<int, std::string> frame_hashes(const std::string& out) {
    std::map<int, std::string> hashes;
    const std::regex line(R"(\[AUTO\] Frame (\d+) hash: ([0-9A-F]{8}))");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
        hashes[std::stoi((*it)[1])] = (*it)[2];
    return hashes;
}

// Frames as the comma-separated list that --dump-frames takes.
inline std::string frame_list(const std::vector<int>& frames) {
    std::string list;
    for (int frame : frames) list += (list.empty() ? "" : ",") + std::to_string(frame);
    return list;
}
