#!/usr/bin/env bash
# build.sh <play|test> — installs what is missing, configures and builds one of
# the two build trees: build/ (optimised, to play) or build-test/ (clang with
# AddressSanitizer, UndefinedBehaviorSanitizer, warnings as errors, fuzzers).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-deps.sh"

# Two jobs beyond the cores: a job waiting on the disk leaves its core to
# another, and on a machine that other work loads the build keeps its share.
jobs=$(($(nproc) + 2))
case "${1:-play}" in
  play)
    dir="$root/build"
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAL_TESTS=OFF -DTAL_BENCH=OFF >/dev/null
    ;;
  test)
    dir="$root/build-test"
    # Line tables are all that the sanitizers' reports need of debugging
    # data, and they cost a fraction of full debugging data to build.
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
      -DTAL_WERROR=ON -DTAL_SANITIZE=ON -DTAL_FUZZ=ON -DTAL_BENCH=ON >/dev/null
    ;;
  *) echo "usage: $0 play|test" >&2; exit 2 ;;
esac
cmake --build "$dir" -j "$jobs"
