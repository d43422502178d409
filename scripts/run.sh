#!/usr/bin/env bash
# Installs what the build needs, builds the game (Release) and runs it; arguments go to the game.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/game" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/game" --target ossivane -j "$(nproc)"
exec "$root/build/game/ossivane" "$@"
