// The bus's VRAM, OAM and DMA-start trace lines, with the PPU trace switched on for this process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/core/bus_fixture.h"

namespace {

std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The part of a trace line after its context fields (pc, bank, ly, mode).
std::string tail_from(const std::string& line, const char* field) {
    const size_t at = line.find(field);
    return line.substr(0, line.find(' ')) + " " + (at == std::string::npos ? "?" : line.substr(at));
}

TEST(BusTrace, VideoMemoryWritesAndDmaStartsAreTraced) {
    const std::string path = testing::TempDir() + "bus_trace_test.log";
    std::remove(path.c_str());
    ASSERT_EQ(setenv("QUON_PPU_TRACE", path.c_str(), 1), 0);
    {
        BusContext c(Model::dmg);
        ASSERT_NE(c->ppu_trace_file, nullptr);
        set_ppu_mode(c, 0, 0, 0);
        gb_write8(c, 0x8001, 0x11);  // stored
        gb_write8(c, 0xFE02, 0x22);  // stored
        set_ppu_mode(c, 3, 3, 3);
        gb_write8(c, 0x9FFF, 0x33);  // refused by mode 3
        gb_write8(c, 0xFE9F, 0x44);  // refused by mode 3
        gb_write8(c, 0xFEA0, 0x55);  // unusable area: no line
        gb_write8(c, 0xC000, 0x66);  // WRAM: no line
        gb_write8(c, 0xFF46, 0xC1);  // DMA start
        c->dma.pending = 0;
        c->dma.active = 1;
        c->dma.active_source_high = 0x80;
        set_ppu_mode(c, 0, 0, 0);
        gb_write8(c, 0x8000, 0x77);  // taken by the DMA: no line
    }
    const std::vector<std::string> expected = {
        "[VRAM-WRITE] addr=8001 val=11 accepted=1 reason=cpu",
        "[OAM-WRITE] addr=FE02 val=22 accepted=1 reason=cpu",
        "[VRAM-WRITE] addr=9FFF val=33 accepted=0 reason=mode-blocked",
        "[OAM-WRITE] addr=FE9F val=44 accepted=0 reason=mode-blocked",
        "[DMA-START] src=C100",
    };
    std::vector<std::string> seen;
    for (const std::string& line : read_lines(path)) {
        const char* field = line.rfind("[DMA-START]", 0) == 0 ? "src=" : "addr=";
        seen.push_back(tail_from(line, field));
    }
    EXPECT_EQ(seen, expected);
    std::remove(path.c_str());
}

}  // namespace
