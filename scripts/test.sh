#!/usr/bin/env bash
# Checks that no layer includes a higher one, installs what is missing,
# builds the sanitizer tree and runs every test, then each fuzz target's
# fixed gate. Any failure or sanitizer report fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Compiles run two beyond the cores (see scripts/build.sh); tests twice as
# many as the cores, since many of them spend much of their time waiting on
# a program, an X server or a clock of their own.
build_jobs=$(($(nproc) + 2))
test_jobs=$((2 * $(nproc)))
# Each step says how long it took, so that the command's time can be
# watched step by step.
started=$SECONDS
took() {
  echo "test.sh: $1 took $((SECONDS - started)) s"
  started=$SECONDS
}
"$root/scripts/check-layers.sh"
"$root/scripts/build.sh" test
dir="$root/build-test"
took "the sanitizer build"

# ---- g++ Release build: no warning ------------------------------------------
# Every source of the plain Release build with g++ (the play command's
# compiler and build type, with the tests and benchmarks) compiles without a
# warning: a new one fails the run here. Mend it at its source. Warnings come
# from compiling, so only the objects are built: nothing is linked, and the
# data folder is not written a second time.
gcc_dir="$root/build-gcc-release"
cmake -S "$root" -B "$gcc_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DTAL_WERROR=ON >/dev/null
mapfile -t gcc_objects < <(ninja -C "$gcc_dir" -t targets all | sed -n 's/^\(.*\.o\): .*/\1/p')
ninja -C "$gcc_dir" -j "$build_jobs" "${gcc_objects[@]}"
took "the g++ Release compile"
# ---- end of the g++ Release build -------------------------------------------

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Tests run headless on the virtual clock; the few that drive the real SDL
# backend start their own virtual X server.
export SDL_AUDIODRIVER=dummy

# Every test, and the listing of every test program's tests, has one time
# limit, set where the tests are registered (cmake/TalTests.cmake): the one
# that catches a hang.
ctest --test-dir "$dir" --output-on-failure -j "$test_jobs"
took "the tests"

# ---- ThreadSanitizer: the audio library's threads --------------------------
# Data races and lock-order inversions between the audio library's threads
# (its service thread on a device, the count of a module's length, the
# mixer's device thread) and the program's own, in a tree of its own: it
# does not go together with the sanitizers above. Every test program's own
# checks run under it too (a thread a test leaves running fails the test
# here as well). Line tables are all the reports need of debugging data.
tsan_dir="$root/build-tsan"
cmake -S "$root" -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTAL_WERROR=ON -DTAL_TSAN=ON \
  -DTAL_BENCH=OFF -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only \
  -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only >/dev/null
ninja -C "$tsan_dir" -j "$build_jobs" tal_test_main_test tal_audiolib_test tal_wma_test tal_data
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$tsan_dir" --output-on-failure -j "$test_jobs" \
  -R 'LibraryTest|LibraryCallbacks|LibraryThreads|WmaDecoder|TestMain|TestProgram|OwnThreads'
took "the ThreadSanitizer build and tests"
# ---- end of ThreadSanitizer -------------------------------------------------

# Each fuzz target on its corpus and a fixed set of inputs made from it: the
# same verdict for the same commit, every time.
"$root/scripts/fuzz.sh" --gate
took "the fuzz gates"
echo "all tests and fuzz runs passed"
