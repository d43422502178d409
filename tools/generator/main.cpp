// ossivane_gen: writes the generated layer of a machine for one ROM image.
#include <cstdio>
#include <string>

#include "tools/generator/generator.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ossivane_gen <rom image> <output directory>\n");
        return 2;
    }
    std::string error;
    if (!ossivane_gen::write_layer(argv[1], argv[2], &error)) {
        std::fprintf(stderr, "ossivane_gen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
