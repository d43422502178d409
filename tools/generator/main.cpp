// ossivane_gen: writes the generated layer of a machine for one ROM image.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/generator/generator.h"

namespace {

// Exit code 2 marks a bad command line; 1 is kept for a failed run.
int usage() {
    std::fprintf(stderr,
                 "usage: ossivane_gen [--shards N] [--entries <side file>] [--no-translation] <rom image> "
                 "<output directory>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ossivane_gen::GeneratorOptions options;
    std::string paths[2];
    int path_count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last without its value fails this test and, as it starts with a dash,
        // ends in usage().
        if (arg == "--shards" && i + 1 < argc) {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            // 12x leaves end at the x, an empty argument gives 0, and an overflowing number is
            // clamped to the limits of long, so all three are refused.
            if (*end != '\0' || n < 1 || n > ossivane_gen::kMaxShards) {
                std::fprintf(stderr, "ossivane_gen: --shards takes a count from 1 to %d\n", ossivane_gen::kMaxShards);
                return 2;
            }
            options.shards = static_cast<int>(n);
        } else if (arg == "--entries" && i + 1 < argc) {
            options.side_file = argv[++i];
        } else if (arg == "--no-translation") {
            options.translate = false;
        } else if (!arg.empty() && arg[0] != '-' && path_count < 2) {
            // A third path or an empty one does not get here and ends in usage().
            paths[path_count++] = arg;
        } else {
            return usage();
        }
    }
    if (path_count != 2) return usage();
    std::string error;
    if (!ossivane_gen::write_layer(paths[0], paths[1], options, &error)) {
        std::fprintf(stderr, "ossivane_gen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
