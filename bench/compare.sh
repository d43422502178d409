#!/usr/bin/env bash
# Times the runtime of an earlier commit against the current tree, interleaved on one pinned core:
# frames per second of a windowed run (exact ticks, audio and ARGB on) on the built-in cartridge's
# attract mode and on geometrix, translated and interpreter-only, plus a frame that waits in HALT for
# VBlank, with the median of RUNS and the ratio current / earlier.
# usage: bench/compare.sh COMMIT [FRAMES=3000] [RUNS=5] [CPU=2] [--peer]
#   The earlier commit is built in build/bench-base with the current bench/ folder laid over it, so both
#   sides time the same program; the current tree is built in build/bench-head. --peer also runs
#   ../shared/peers/peer-speed.sh on the same images and core and prints the ratio against it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

[ $# -ge 1 ] || { sed -n 2,9p "$0" >&2; exit 2; }
commit=$1
frames=${2:-3000}
runs=${3:-5}
cpu=${4:-2}
peer=0
[ "${5:-}" = "--peer" ] && peer=1
case "$frames$runs$cpu" in *[!0-9]*) echo "compare.sh: FRAMES, RUNS and CPU are whole numbers" >&2; exit 2 ;; esac
git rev-parse --verify --quiet "$commit^{commit}" >/dev/null || { echo "compare.sh: no such commit: $commit" >&2; exit 2; }

testroms=$(cd "$root/../shared/testroms" 2>/dev/null && pwd || true)
targets=(frame_bench_cartridge frame_bench_cartridge_interpreted frame_bench_geometrix frame_bench_geometrix_interpreted)

configure_and_build() {
  local src=$1 dir=$2
  cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo ${testroms:+-DOSSIVANE_TESTROMS_DIR="$testroms"} >/dev/null
  local present=() known
  known=$(ninja -C "$dir" -t targets all 2>/dev/null)
  for t in "${targets[@]}"; do
    grep -q "^$t:" <<<"$known" && present+=("$t")
  done
  [ ${#present[@]} -gt 0 ] || { echo "compare.sh: $dir has no frame benchmark" >&2; exit 1; }
  ninja -C "$dir" "${present[@]}" >/dev/null
}

# The earlier tree is unpacked again only for another commit, so a second run rebuilds little.
base_src=build/bench-base/src
stamp=build/bench-base/commit
wanted=$(git rev-parse "$commit^{commit}")
if [ ! -d "$base_src" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
  # The unpacked files carry the commit's time, older than the objects of another commit: build afresh.
  rm -rf "$base_src" build/bench-base/build
  mkdir -p "$base_src"
  git archive "$wanted" | tar -x -C "$base_src"
  echo "$wanted" >"$stamp"
fi
rm -rf "$base_src/bench"
cp -r --preserve=timestamps bench "$base_src/bench"
echo "building $commit in build/bench-base and the current tree in build/bench-head ..."
configure_and_build "$base_src" build/bench-base/build
configure_and_build "$root" build/bench-head

# One figure: the frames per second that one run prints.
fps() { taskset -c "$cpu" "$@" | sed -n 's/^fps=\([0-9.]*\).*/\1/p'; }
median() { sort -n | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]; else print 0}'; }

declare -A figures
cases=()
for t in "${targets[@]}"; do
  [ -x "build/bench-base/build/bench/$t" ] && [ -x "build/bench-head/bench/$t" ] || continue
  cases+=("$t attract")
  case $t in *_interpreted) ;; *) cases+=("$t vblank-wait") ;; esac
done
for run in $(seq "$runs"); do
  for c in "${cases[@]}"; do
    read -r t mode <<<"$c"
    flag=(); [ "$mode" = vblank-wait ] && flag=(--vblank-wait)
    figures["$c base"]+="$(fps "build/bench-base/build/bench/$t" "$frames" "${flag[@]}") "
    figures["$c head"]+="$(fps "build/bench-head/bench/$t" "$frames" "${flag[@]}") "
  done
done

printf '%s frames, median of %s runs on core %s; frames per second\n' "$frames" "$runs" "$cpu"
printf '  %-34s %-12s %10s %10s %8s\n' machine frame "$(git rev-parse --short "$commit")" current ratio
for c in "${cases[@]}"; do
  read -r t mode <<<"$c"
  b=$(tr ' ' '\n' <<<"${figures["$c base"]}" | grep . | median)
  h=$(tr ' ' '\n' <<<"${figures["$c head"]}" | grep . | median)
  awk -v t="${t#frame_bench_}" -v m="$mode" -v b="$b" -v h="$h" \
    'BEGIN {printf "  %-34s %-12s %10.0f %10.0f %7.2fx\n", t, m, b, h, (b > 0 ? h / b : 0)}'
  figures["$c median"]=$h
done

if [ "$peer" = 1 ]; then
  peer_script=$root/../shared/peers/peer-speed.sh
  [ -x "$peer_script" ] || [ -f "$peer_script" ] || { echo "compare.sh: no $peer_script" >&2; exit 1; }
  echo "peer, same core, same frame count:"
  for image in cartridge geometrix; do
    case $image in
      cartridge) rom=build/bench-head/cartridge/ossivane.gbc ;;
      geometrix) rom=${testroms:-/nonexistent}/games/geometrix.gbc ;;
    esac
    [ -f "$rom" ] || continue
    line=$(bash "$peer_script" "$rom" "$frames" "$runs" "$cpu")
    p=$(sed -n 's/^peer fps median \([0-9.]*\).*/\1/p' <<<"$line")
    ours=${figures["frame_bench_$image attract median"]:-0}
    awk -v i="$image" -v p="$p" -v o="$ours" \
      'BEGIN {printf "  %-12s peer %10.0f   ours (translated) %10.0f   ours / peer %5.2fx\n", i, p, o, (p > 0 ? o / p : 0)}'
  done
fi
