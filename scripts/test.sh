#!/usr/bin/env bash
# Sets up, builds and runs every test: once as a normal build, once under ASan and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

# The window tests drive the real program on an X display: a virtual one from Xvfb, large enough
# for fullscreen, when xvfb-run is there (without a display they skip themselves). The other tests
# run as before, outside it.
window_tests='^(WindowTest|PlayTest)\.'
run_window_tests() {
  local dir=$1
  if command -v xvfb-run >/dev/null; then
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$dir" --output-on-failure -R "$window_tests"
  else
    ctest --test-dir "$dir" --output-on-failure -R "$window_tests"
  fi
}

build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure -E "$window_tests"
  run_window_tests "$dir"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build_and_test build/sanitize -DCMAKE_BUILD_TYPE=Debug -DOSSIVANE_SANITIZE=ON
build_and_test build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
