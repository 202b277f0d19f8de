#!/usr/bin/env bash
# The fuzz targets, in two ways: the gate runs those of the test tree
# (build-test/fuzz/), exploring those of the fuzz tree (build-fuzz/fuzz/),
# whose code carries the coverage that steers libFuzzer.
#
#   fuzz.sh --gate
#     The test command's step: each target runs every input of its corpus,
#     then a fixed number of inputs made from them with a fixed seed
#     (fuzz/gate.cpp). Nothing but the commit decides what is tried, so a
#     commit always gets the same verdict. Any failure fails the step; the
#     input it failed on is named and kept as
#     build-test/fuzz/failed/<what>/found-<kind>-<sha1>, beside the log.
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
#
# Both ways fail an input on the same limits (below) and on the same kinds of
# failure: a crash, a timeout, running out of memory, a leak. Every run of a
# target has a TMPDIR of its own, removed however the run ends, so nothing is
# left behind. TAL_FUZZ_DIR and TAL_FUZZ_CORPORA name other folders of
# targets and corpora (fuzz/failures_test.sh uses them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
case "${1:-}" in
  --gate | --gate-one | --limits) tree=build-test ;;
  *) tree=build-fuzz ;;
esac
dir=${TAL_FUZZ_DIR:-$root/$tree/fuzz}
corpora=${TAL_FUZZ_CORPORA:-$root/fuzz/corpus}
jobs=${TAL_FUZZ_JOBS:-$(nproc)}

# The limits of every run, the gate's and exploring's: an input fails when it
# runs longer than input_seconds, or when the process holds more than
# memory_mb (or one allocation asks for more). libFuzzer's flags, which the
# gate reads with libFuzzer's meaning. The overrides are for the test, which
# must see a timeout without waiting a minute.
input_seconds=${TAL_FUZZ_INPUT_SECONDS:-60}
memory_mb=${TAL_FUZZ_MEMORY_MB:-2048}
limits=(-timeout="$input_seconds" -rss_limit_mb="$memory_mb")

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

# A folder for one run of a target, removed when this script ends: the
# target's TMPDIR, so that what a crashed target could not remove goes too,
# and where the failing inputs are written first.
work=
make_work() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir "$work/tmp" "$work/found"
}

# keep FROM TO: every failing input that libFuzzer or the gate wrote to FROM
# (<kind>-<sha1 or index>) is kept in TO as found-<kind>-<sha1>; prints
# "<written name> <kept path>" for each.
keep() {
  local f base sum
  for f in "$1"/*; do
    [ -f "$f" ] || continue
    base=$(basename "$f")
    sum=$(sha1sum "$f" | cut -c1-40)
    cp "$f" "$2/found-${base%%-*}-$sum"
    echo "$base $2/found-${base%%-*}-$sum"
  done
}

gate_one() {
  local name=$1 what=${1#fuzz_} failed="$dir/failed/${1#fuzz_}" written kept status=0
  make_work
  rm -rf "$failed"
  local corpus=()
  [ -d "$corpora/$what" ] && corpus=("$corpora/$what")
  gate_run() {
    TMPDIR="$work/tmp" "$dir/$name" -tal_gate="${made[$what]:-$default_made}" \
      -seed="$gate_seed" "${limits[@]}" -artifact_prefix="$work/found/" "$@" "${corpus[@]}"
  }
  gate_run >"$work/log" 2>&1 || status=$?
  if [ "$status" -eq 73 ]; then
    # Memory lost that no one input showed: the run is cut shorter and
    # shorter until the fewest first inputs that still lose it; the gate
    # then names the last of them and writes it out.
    local lo=1 hi mid
    hi=$(sed -n 's/^gate: memory was lost .* after \([0-9]*\) inputs$/\1/p' "$work/log")
    while [ "$lo" -lt "$hi" ]; do
      mid=$(((lo + hi) / 2))
      if gate_run -tal_gate_inputs="$mid" >"$work/halving.log" 2>&1; then
        lo=$((mid + 1))
      else
        hi=$mid
      fi
      rm -f "$work/found"/*
    done
    gate_run -tal_gate_inputs="$hi" >>"$work/log" 2>&1 || :
  fi
  if [ "$status" -eq 0 ]; then
    grep '^gate ' "$work/log" | tail -1
  else
    mkdir -p "$failed"
    cp "$work/log" "$failed/log"
    tail -60 "$work/log"
    if read -r written kept < <(keep "$work/found" "$failed"); then
      echo "fuzz gate: $name failed (${written%%-*}) on input ${written#*-}; it is kept as $kept" >&2
    else
      echo "fuzz gate: $name failed without naming an input; its log is $failed/log" >&2
    fi
    return 1
  fi
}

explore_one() {
  local name=$1 seconds=$2 what=${1#fuzz_} start left n runs=0 found=0
  make_work
  mkdir -p "$work/corpus" "$corpora/$what"
  cp -r "$corpora/$what"/. "$work/corpus"/
  start=$(date +%s)
  # libFuzzer stops at the first failure; start it again for the time left,
  # from the corpus it has grown, until the time is used.
  while left=$((seconds - ($(date +%s) - start))); [ "$left" -gt 0 ]; do
    # (In a subshell of its own, whose report of the signal goes nowhere.)
    (TMPDIR="$work/tmp" "$dir/$name" -seed=0 -max_total_time="$left" "${limits[@]}" \
      -print_final_stats=1 -artifact_prefix="$work/found/" "$work/corpus" >"$work/log" 2>&1 ||
      :) 2>/dev/null
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
    runs=$((runs + ${n:-0}))
    rm -f "$work/found"/slow-unit-*
    # A failure that repeats at once (one in the grown corpus) is not
    # explored further.
    [ "$(find "$work/found" -type f | wc -l)" -gt "$found" ] || break
    found=$(find "$work/found" -type f | wc -l)
    [ "$found" -lt 20 ] || break
  done
  local kept=() written path
  while read -r written path; do
    kept+=("${path#"$root"/}")
  done < <(keep "$work/found" "$corpora/$what")
  printf '%s: %d s, %d inputs, %d found%s\n' "$name" "$(($(date +%s) - start))" "$runs" \
    "${#kept[@]}" "$([ ${#kept[@]} -eq 0 ] || printf ': %s' "${kept[*]}")"
}

case "${1:-}" in
  --limits) printf '%s\n' "${limits[@]}" ;;
  --gate-one) gate_one "$2" ;;
  --explore-one) explore_one "$2" "$3" ;;
  --gate)
    [ -d "$dir" ] || { echo "no fuzz targets in $dir: build the test tree first" >&2; exit 1; }
    targets | xargs -P "$jobs" -I{} "$0" --gate-one {}
    echo "every fuzz target passed its gate"
    ;;
  *)
    [ -n "${TAL_FUZZ_DIR:-}" ] || "$root/scripts/build.sh" fuzz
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
