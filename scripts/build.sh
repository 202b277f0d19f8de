#!/usr/bin/env bash
# build.sh <play|test|fuzz> — installs what is missing, configures and builds
# one of the build trees: build/ (optimised, to play), build-test/ (clang with
# AddressSanitizer, UndefinedBehaviorSanitizer, warnings as errors, the fuzz
# targets for their gate) or build-fuzz/ (the fuzz targets alone, with the
# coverage that steers exploring).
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
  fuzz)
    # The fuzz targets alone, with the coverage that steers exploring.
    dir="$root/build-fuzz"
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
      -DTAL_WERROR=ON -DTAL_SANITIZE=ON -DTAL_FUZZ=ON -DTAL_FUZZ_COVERAGE=ON \
      -DTAL_TESTS=OFF -DTAL_BENCH=OFF >/dev/null
    mapfile -t targets < <(ninja -C "$dir" -t targets all | sed -n 's/^\(fuzz_[a-z0-9_]*\): phony$/\1/p')
    cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
    exit 0
    ;;
  *) echo "usage: $0 play|test|fuzz" >&2; exit 2 ;;
esac
cmake --build "$dir" -j "$jobs"
