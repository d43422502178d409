// The input that plays geometrix from power-on, as the differential tester's joypad script
// ("frame:buttons:count" pieces), shared by the build-time entry trace and the game's test: at the
// title menu Down picks a mode and Start begins it; then the cursor walks the board and A swaps,
// one key every 20 frames.
#pragma once

#include <cstdint>
#include <string>

constexpr uint64_t kGeometrixFrames = 3000;      // the trace and the differential run this many frames
constexpr uint64_t kGeometrixMenuFrames = 40;    // the title menu is up by then
constexpr uint64_t kGeometrixPlayFrames = 110;   // the board is up by then
constexpr uint64_t kGeometrixMoveDelay = 30;     // frames from Start to the first move
constexpr uint64_t kGeometrixMoveInterval = 20;
constexpr uint64_t kGeometrixKeyFrames = 3;

// Presses of Down at the title menu: 1 picks "Swap Limit", 2 "Time Limit", 3 "High Scores".
constexpr int kGeometrixSwapLimit = 1;
constexpr int kGeometrixTimeLimit = 2;
constexpr int kGeometrixHighScores = 3;

// The script's pieces from frame `from` on, with their frames counted from `from`, for a run that
// picks up a machine already that far in: `menu_downs` presses of Down, Start, and then moves up
// to frame `moves_until`.
inline std::string geometrix_script(uint64_t from = 0, int menu_downs = kGeometrixSwapLimit,
                                    uint64_t moves_until = kGeometrixFrames) {
    static const char kMoves[] = "RADALAUADDARRAUALLLA";
    std::string script;
    const auto add = [&](uint64_t frame, char key) {
        if (frame < from) return;
        if (!script.empty()) script += ',';
        script += std::to_string(frame - from) + ':' + key + ':' + std::to_string(kGeometrixKeyFrames);
    };
    constexpr uint64_t kFirstKey = 60, kKeyInterval = 15;
    for (int i = 0; i < menu_downs; ++i) add(kFirstKey + kKeyInterval * i, 'D');
    const uint64_t start = kFirstKey + kKeyInterval * (menu_downs + 1);
    add(start, 'S');
    size_t move = 0;
    for (uint64_t frame = start + kGeometrixMoveDelay; frame < moves_until; frame += kGeometrixMoveInterval) {
        add(frame, kMoves[move++ % (sizeof(kMoves) - 1)]);
    }
    return script;
}
