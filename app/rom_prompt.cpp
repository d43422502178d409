// The ROM prompt. In a windowed run a desktop file chooser asks for the image (zenity, else
// kdialog; without either the prompt cancels at once) and errors show in a message box; in a
// headless or benchmark run the terminal asks: one line from standard input, where an empty line
// or the end of input cancels. Cancelling or an unusable file keeps the built-in image.
#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/program.h"
#include "core/input_file.h"
#include "platform/platform.h"

namespace {

// Asks the user for a path and reads that file into a malloc'd buffer, which the caller must free.
// The headless test picks both the way of asking and the matching error reporter, so a failure
// shows up where the question was put. Both ways return an empty path for a cancel, and the prompt
// then gives null and size 0 without reporting an error. The loader also works alone with any path
// and reporter.
constexpr const char* kPromptTitle = "Select Ossivane ROM";
constexpr uint64_t kMaxRomSize = 0x2000000;

void report_in_box(const char* text) {
    // A box that cannot be shown falls back to stderr, so the error is not lost.
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Error", text, nullptr) != 0) {
        std::fprintf(stderr, "Error: %s\n", text);
    }
}

void report_on_terminal(const char* text) { std::fprintf(stderr, "Error: %s\n", text); }

std::string find_in_path(const char* program) {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string folders = path;
    size_t begin = 0;
    // The comparison includes equality so that a trailing colon still yields its last, empty
    // folder: for "/bin:" the second round starts at 5, the string's length.
    while (begin <= folders.size()) {
        const size_t end = folders.find(':', begin);
        std::string folder = folders.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        // An empty PATH entry means the current directory, so "/usr/bin::/bin" tries /usr/bin,
        // then ".", then /bin.
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return {};
}

// Runs the chooser without a shell and reads the chosen path from its output; empty on cancel.
std::string run_chooser(const std::string& program, const std::vector<std::string>& args) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    const pid_t child = fork();
    if (child < 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return {};
    }
    if (child == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit keeps the child from running the parent's atexit
        // handlers and from flushing its copied stdio buffers; the nonzero status makes the parent
        // see a cancel.
        _exit(127);
    }
    // The parent must drop its own write end, or read() would never report the end of the output
    // after the chooser exits.
    close(pipe_fds[1]);
    std::string output;
    char buffer[512];
    ssize_t got;
    while ((got = read(pipe_fds[0], buffer, sizeof(buffer))) != 0) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        output.append(buffer, static_cast<size_t>(got));
    }
    close(pipe_fds[0]);
    int status = 0;
    // The child is reaped even after a failed read, so no zombie stays behind; a signal only
    // restarts the wait.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A nonzero exit or death by a signal counts as a cancel, and any output already read is
    // dropped.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

std::string ask_desktop() {
    const std::string zenity = find_in_path("zenity");
    if (!zenity.empty()) {
        // Once zenity is found its answer is final: a cancel there returns an empty path and does
        // not open kdialog as a second question.
        return run_chooser(zenity, {"--file-selection", std::string("--title=") + kPromptTitle,
                                    "--file-filter=Game Boy ROMs (*.gb;*.gbc;*.bin) | *.gb *.gbc *.bin",
                                    "--file-filter=All Files (*.*) | *"});
    }
    const std::string kdialog = find_in_path("kdialog");
    if (!kdialog.empty()) {
        return run_chooser(kdialog, {"--title", kPromptTitle, "--getopenfilename", ".",
                                     "*.gb *.gbc *.bin|Game Boy ROMs (*.gb;*.gbc;*.bin)\n*|All Files (*.*)"});
    }
    return {};
}

std::string ask_terminal() {
    std::fprintf(stderr, "%s: ", kPromptTitle);
    std::fflush(stderr);
    char* line = nullptr;
    size_t capacity = 0;
    const ssize_t got = getline(&line, &capacity, stdin);
    std::string path = got > 0 ? std::string(line, static_cast<size_t>(got)) : std::string();
    // getline may have allocated the buffer even when it fails, so it is freed on both paths.
    std::free(line);
    // At the end of input no newline was typed, so one is written to finish the prompt's line.
    if (got <= 0) std::fputc('\n', stderr);
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    return path;
}

}  // namespace

uint8_t* gb_load_rom_file(const char* path, uint64_t* size, void (*report)(const char* text)) {
    *size = 0;
    FILE* file = nullptr;
    if (quon_open_input_file(path, &file) != GBInputFile::kOpened) {
        report("Failed to open ROM file.");
        return nullptr;
    }
    // The size is taken in 64 bits, so a huge file cannot pass the limit by wrapping.
    const bool seek_ok = fseeko(file, 0, SEEK_END) == 0;
    const off_t length = seek_ok ? ftello(file) : -1;
    // A failed seek or tell leaves -1 and is refused together with an empty file. The sign is
    // tested before the cast to unsigned, and a file of exactly kMaxRomSize bytes is accepted.
    if (length <= 0 || static_cast<uint64_t>(length) > kMaxRomSize || fseeko(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        report("Invalid ROM file size.");
        return nullptr;
    }
    const size_t bytes = static_cast<size_t>(length);
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(bytes));
    if (!buffer) {
        std::fclose(file);
        report("Failed to allocate memory for ROM.");
        return nullptr;
    }
    // A short read, for instance when the file shrank after it was measured, is a failure; a
    // partly filled buffer is never returned.
    if (std::fread(buffer, 1, bytes, file) != bytes) {
        std::free(buffer);
        std::fclose(file);
        report("Failed to read ROM file.");
        return nullptr;
    }
    std::fclose(file);
    *size = bytes;
    return buffer;
}

uint8_t* gb_prompt_for_rom(uint64_t* size) {
    *size = 0;
    const bool terminal = gb_platform_is_headless();
    const std::string path = terminal ? ask_terminal() : ask_desktop();
    if (path.empty()) return nullptr;
    return gb_load_rom_file(path.c_str(), size, terminal ? report_on_terminal : report_in_box);
}
