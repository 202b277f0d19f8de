#!/usr/bin/env bash
# The fuzz targets of the test tree (build-test/fuzz/), in two ways.
#
#   fuzz.sh --gate
#     The test command's step: each target runs every input of its corpus,
#     then a fixed number of inputs made from them with a fixed seed
#     (fuzz/gate.cpp). Nothing but the commit decides what is tried, so a
#     commit always gets the same verdict. Any failure fails the step.
#
#   fuzz.sh [TARGET] [SECONDS]
#     Exploring: libFuzzer, steered by coverage, from a random start, on every
#     target (or TARGET alone, with or without its fuzz_ prefix) for SECONDS
#     each (600 when not given), as many targets at a time as there are
#     cores. Each failing input found is kept in the target's corpus as
#     fuzz/corpus/<what>/found-<kind>-<sha1>, so the gate tries it on every
#     run from then on: it fails until the fault is mended, and the input is
#     committed with the mend. A line per target tells the seconds, the inputs
#     tried and what was found.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build-test/fuzz"
corpora="$root/fuzz/corpus"
jobs=${TAL_FUZZ_JOBS:-$(nproc)}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Inputs each target makes in the gate, beyond its corpus: about half a minute
# of one core each on the sanitizer build, so the whole step stays a few
# minutes on two cores. A target not listed makes the default.
declare -A made=(
  [archive]=20000 [audio_decoders]=2000 [bitmap]=60000 [dib]=60000
  [ffeffects]=60000 [game_ini]=800 [id3v1]=8000 [id3v2]=8000 [ini]=800
  [mpeg]=6000 [ogg]=6000 [sprite_map]=40000 [texture_image]=40000
  [traces]=60000 [wav]=8000 [wave]=60000 [wma]=6000
)
default_made=4000
gate_seed=1

targets() {
  local f
  for f in "$dir"/fuzz_*; do
    [ -x "$f" ] && basename "$f"
  done
}

gate_one() {
  local name=$1 what=${1#fuzz_} work
  work=$(mktemp -d)
  local corpus=()
  [ -d "$corpora/$what" ] && corpus=("$corpora/$what")
  if "$dir/$name" -tal_gate="${made[$what]:-$default_made}" -seed="$gate_seed" \
    -artifact_prefix="$work/" "${corpus[@]}" >"$work/log" 2>&1; then
    grep '^gate ' "$work/log" | tail -1
    rm -rf "$work"
  else
    tail -60 "$work/log"
    echo "fuzz gate: $name failed; its failing input is kept in $work" >&2
    return 1
  fi
}

explore_one() {
  local name=$1 seconds=$2 what=${1#fuzz_} work start left n runs=0 found=0
  work=$(mktemp -d)
  mkdir -p "$work/corpus" "$work/found" "$corpora/$what"
  cp -r "$corpora/$what"/. "$work/corpus"/
  start=$(date +%s)
  # libFuzzer stops at the first failure; start it again for the time left,
  # from the corpus it has grown, until the time is used.
  while left=$((seconds - ($(date +%s) - start))); [ "$left" -gt 0 ]; do
    # (In a subshell of its own, whose report of the signal goes nowhere.)
    ("$dir/$name" -seed=0 -max_total_time="$left" -timeout=60 -print_final_stats=1 \
      -artifact_prefix="$work/found/" "$work/corpus" >"$work/log" 2>&1 || :) 2>/dev/null
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
    runs=$((runs + ${n:-0}))
    rm -f "$work/found"/slow-unit-*
    # A failure that repeats at once (one in the grown corpus) is not
    # explored further.
    [ "$(find "$work/found" -type f | wc -l)" -gt "$found" ] || break
    found=$(find "$work/found" -type f | wc -l)
    [ "$found" -lt 20 ] || break
  done
  local kept=()
  for f in "$work/found"/*; do
    [ -f "$f" ] || continue
    local base kind sum
    base=$(basename "$f")
    kind=${base%%-*}
    sum=$(sha1sum "$f" | cut -c1-40)
    cp "$f" "$corpora/$what/found-$kind-$sum"
    kept+=("fuzz/corpus/$what/found-$kind-$sum")
  done
  printf '%s: %d s, %d inputs, %d found%s\n' "$name" "$(($(date +%s) - start))" "$runs" \
    "${#kept[@]}" "$([ ${#kept[@]} -eq 0 ] || printf ': %s' "${kept[*]}")"
  rm -rf "$work"
}

case "${1:-}" in
  --gate-one) gate_one "$2" ;;
  --explore-one) explore_one "$2" "$3" ;;
  --gate)
    [ -d "$dir" ] || { echo "no fuzz targets in $dir: build the test tree first" >&2; exit 1; }
    targets | xargs -P "$jobs" -I{} "$0" --gate-one {}
    echo "every fuzz target passed its gate"
    ;;
  *)
    [ -d "$dir" ] || "$root/scripts/build.sh" test
    target=${1:-} seconds=${2:-600}
    # A lone number is the seconds for every target.
    if [ $# -eq 1 ] && [[ $1 =~ ^[0-9]+$ ]] && [ ! -x "$dir/fuzz_$1" ]; then
      target="" seconds=$1
    fi
    if [ -n "$target" ]; then
      name=fuzz_${target#fuzz_}
      [ -x "$dir/$name" ] || { echo "no fuzz target $name in $dir" >&2; exit 2; }
      explore_one "$name" "$seconds"
    else
      targets | xargs -P "$jobs" -I{} "$0" --explore-one {} "$seconds"
    fi
    ;;
esac
