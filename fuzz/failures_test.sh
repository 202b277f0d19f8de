#!/usr/bin/env bash
# failures_test.sh PLANTED_TARGET
# Every kind of failure that exploring keeps fails the gate on its input: the
# gate goes red, names the input and keeps it as found-<kind>-<sha1>, the
# name exploring keeps it under (and exploring does keep it so, on the same
# limits); and no run, passing or failing, leaves anything in its TMPDIR.
# The target fails on inputs planted in its corpus (planted_faults.cpp).
set -uo pipefail
planted=$(realpath "$1")
fuzz=$(cd "$(dirname "$0")/../scripts" && pwd)/fuzz.sh
unset TAL_FUZZ_INPUT_SECONDS TAL_FUZZ_MEMORY_MB
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The limits, lowered in their one definition so that each row takes a second
# or two: a memory limit the planted growth passes quickly, and for the slow
# row alone a time limit of a second (the other rows keep the full one, so a
# loaded machine cannot turn them into timeouts).
export TAL_FUZZ_MEMORY_MB=256

# What exploring keeps, the gate finds while the input runs, as exploring
# does. A leak that the input's count of blocks does not show ("hidden") is
# one that exploring does not keep: libFuzzer looks for leaks only after an
# input that kept blocks. The gate finds it all the same, by running fewer
# and fewer of the first inputs once the whole run has lost memory.
#
# row     planted input        kind    seconds per input  explored
rows=(
  "crash  'plant crash'        crash   -                  yes"
  "slow   'plant slow'         timeout 1                  yes"
  "growth 'plant growth'       oom     -                  yes"
  "huge   'plant huge'         oom     -                  yes"
  "leak   'plant leak'         leak    -                  yes"
  "hidden 'plant unseen loss'  leak    -                  no"
  "none   ''                   -       -                  no"
)

failed=0
fail() {
  echo "  FAIL $row: $*"
  failed=1
}

# Nothing may be left in the run's TMPDIR.
left_behind() {
  local left
  left=$(find "$1/tmp" -mindepth 1 -maxdepth 2 | sed "s|^$1/tmp/||" | tr '\n' ' ')
  [ -z "$left" ] || fail "$2 left behind in TMPDIR: $left"
}

for line in "${rows[@]}"; do
  eval "set -- $line"
  row=$1 input=$2 kind=$3 seconds=$4 explored=$5
  echo "row $row"
  w=$(mktemp -d)
  mkdir -p "$w/tmp" "$w/bin" "$w/corpus/planted"
  ln -s "$planted" "$w/bin/fuzz_planted"
  # (Named to come after the planted input, which the gate then runs first:
  # with the slow row's short limit, nothing else has to finish in time.)
  printf 'first' >"$w/corpus/planted/x-first"
  printf 'second input' >"$w/corpus/planted/x-second"
  [ -z "$input" ] || printf '%s' "$input" >"$w/corpus/planted/$row-input"
  sum=$(printf '%s' "$input" | sha1sum | cut -c1-40)
  limits=()
  [ "$seconds" = - ] || limits=(TAL_FUZZ_INPUT_SECONDS="$seconds")
  run() {
    env "${limits[@]}" TMPDIR="$w/tmp" TAL_FUZZ_DIR="$w/bin" TAL_FUZZ_CORPORA="$w/corpus" \
      "$fuzz" "$@" >"$w/out" 2>&1
  }

  # The gate.
  run --gate-one fuzz_planted
  status=$?
  sed 's/^/  gate| /' "$w/out" | grep -v '^  gate| *#' | tail -8
  if [ "$kind" = - ]; then
    [ $status -eq 0 ] || fail "the gate failed"
    grep -q '^gate fuzz_planted: .* passed' "$w/out" || fail "the gate did not say it passed"
  else
    kept=$w/bin/failed/planted/found-$kind-$sum
    [ $status -ne 0 ] || fail "the gate passed"
    ! grep -q 'passed' "$w/out" || fail "the gate said it passed"
    grep -qF "fuzz gate: fuzz_planted failed ($kind) on input $row-input; it is kept as $kept" \
      "$w/out" || fail "the gate did not name the input and where it is kept"
    cmp -s "$kept" "$w/corpus/planted/$row-input" || fail "the input is not kept as $kept"
    [ "$(find "$w/bin/failed/planted" -name 'found-*' | wc -l)" -eq 1 ] ||
      fail "the gate kept other inputs than the failing one"
    if [ "$explored" = yes ] && grep -q "no single input's run showed" "$w/out"; then
      fail "the gate did not find it while the input ran"
    fi
  fi
  left_behind "$w" "the gate"

  # Exploring, from the same corpus and on the same limits, keeps the same
  # input under the same name.
  if [ "$explored" = yes ]; then
    run fuzz_planted 30
    sed 's/^/  explore| /' "$w/out"
    [ -f "$w/corpus/planted/found-$kind-$sum" ] ||
      fail "exploring did not keep the input as found-$kind-$sum"
    left_behind "$w" "exploring"
  fi
  rm -rf "$w"
done

# Run alone, as a developer runs one input again, a target removes its own
# scratch files.
row=alone
echo "row $row"
w=$(mktemp -d)
mkdir "$w/tmp"
printf 'first' >"$w/first"
env TMPDIR="$w/tmp" "$planted" "$w/first" >"$w/out" 2>&1 ||
  fail "the target failed on a passing input: $(tail -3 "$w/out")"
left_behind "$w" "the target run alone"
rm -rf "$w"

[ $failed -eq 0 ] && echo "every row passed"
exit $failed
