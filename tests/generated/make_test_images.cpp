// Writes the small images that the translated-code tests are built from:
//   opcodes.gb   every unprefixed and CB-prefixed opcode, in bank 0 and in bank 1, each reachable
//                by the decoder (instructions that end a run stand behind a conditional jump);
//   tail_loop.gb a loop whose every pass makes two tail jumps between bank 0 and bank 1, with
//                tail_loop.entries settling bank 1 for bank-0 code.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "dispatch/instructions.h"

namespace {

constexpr size_t kImageSize = 0x8000;
constexpr uint16_t kCodeStart = 0x0150;
constexpr uint8_t kJrNz = 0x20;
constexpr uint8_t kJp = 0xC3;

struct Image {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kImageSize, 0x00);
    void put(size_t at, std::initializer_list<uint8_t> values) {
        for (uint8_t v : values) bytes[at++] = v;
    }
};

// The header fields the loader reads, with a valid header checksum.
void write_header(Image* image, uint8_t cart_type) {
    image->put(0x100, {0x00, kJp, 0x50, 0x01});
    const char title[] = "GENTEST";
    for (size_t i = 0; i + 1 < sizeof(title); ++i) image->bytes[0x134 + i] = static_cast<uint8_t>(title[i]);
    image->bytes[0x147] = cart_type;
    image->bytes[0x148] = 0x00;  // 32 KiB
    image->bytes[0x149] = 0x00;
    uint8_t sum = 0;
    for (size_t i = 0x134; i <= 0x14C; ++i) sum = static_cast<uint8_t>(sum - image->bytes[i] - 1);
    image->bytes[0x14D] = sum;
}

bool ends_run(const GBInstruction& in) {
    if (in.cond != GBCondition::None) return false;
    return in.op == GBOperation::Jr || in.op == GBOperation::Jp || in.op == GBOperation::Ret ||
           in.op == GBOperation::Reti;
}

// Every opcode once from `at` on; returns the address after the last one.
size_t write_every_opcode(Image* image, size_t at, uint16_t base, uint32_t* seed) {
    auto next_byte = [seed]() {
        *seed = *seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(*seed >> 16);
    };
    auto address = [&](size_t offset) { return static_cast<uint16_t>(base + offset); };
    for (unsigned op = 0; op < 512; ++op) {
        const bool cb = op >= 256;
        const GBInstruction& in = cb ? gb_cb_instructions[op - 256] : gb_instructions[op];
        if (!cb && op == 0xCB) continue;
        const size_t length = in.length;
        if (ends_run(in)) image->put(at, {kJrNz, static_cast<uint8_t>(length)}), at += 2;
        const size_t start = at;
        if (cb) {
            image->put(at, {0xCB, static_cast<uint8_t>(op - 256)});
        } else {
            image->bytes[at] = static_cast<uint8_t>(op);
            for (size_t i = 1; i < length; ++i) image->bytes[at + i] = next_byte();
            const uint16_t next = address(at + length);
            if (in.imm == GBImmediate::R8) image->bytes[at + 1] = 0x00;  // JR to the next instruction
            if (in.op == GBOperation::Jp || in.op == GBOperation::Call) {
                if (in.src == GBOperand::Imm16) image->put(at + 1, {static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8)});
            }
        }
        at = start + length;
    }
    return at;
}

bool write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_test_images <output directory>\n");
        return 2;
    }
    const std::string dir = argv[1];

    // MBC1: bank 1 is the only switchable bank of 32 KiB.
    Image bank0;
    write_header(&bank0, 0x01);
    uint32_t seed = 1;
    const size_t end = write_every_opcode(&bank0, kCodeStart, 0, &seed);
    // Into bank 1's stream, behind a conditional jump so that bank 0's run goes on too.
    // The run ends in a loop on itself, so that the zeros after it are no code.
    bank0.put(end, {kJrNz, 3, kJp, 0x00, 0x40, 0x76, 0x18, 0xFE});
    std::vector<uint8_t> image(bank0.bytes.begin(), bank0.bytes.begin() + 0x4000);
    // Bank 1: the same opcodes with other operands, written for the window's addresses.
    seed = 7;
    Image window;
    const size_t window_end = write_every_opcode(&window, 0, 0x4000, &seed);
    window.put(window_end, {0x18, 0xFE});
    image.insert(image.end(), window.bytes.begin(), window.bytes.begin() + 0x4000);

    Image loop;
    write_header(&loop, 0x00);
    // Bank 0: LCD off, D = 80 outer passes of BC = 65536 inner passes.
    loop.put(kCodeStart, {0xAF, 0xE0, 0x40, 0x16, 80, 0x01, 0x00, 0x00, kJp, 0x00, 0x40});
    // Bank 1: DEC BC; LD A,B; OR C; JP NZ,0158; DEC D; JP NZ,0158; HALT; JR -2
    loop.put(0x4000, {0x0B, 0x78, 0xB1, 0xC2, 0x58, 0x01, 0x15, 0xC2, 0x58, 0x01, 0x76, 0x18, 0xFE});

    const bool ok = write_file(dir + "/opcodes.gb", std::string(image.begin(), image.end())) &&
                    write_file(dir + "/tail_loop.gb", std::string(loop.bytes.begin(), loop.bytes.end())) &&
                    write_file(dir + "/tail_loop.entries", "# bank-0 code reaches bank 1 directly\nsettle 1\n");
    if (!ok) std::fprintf(stderr, "make_test_images: cannot write into %s\n", dir.c_str());
    return ok ? 0 : 1;
}
