#!/usr/bin/env bash
# gate_test.sh FUZZER CORPUS [FUZZER CORPUS ...]
# Each fuzzer's gate, run on two copies of its corpus written in opposite
# orders, from other folders and in other processes, must try the same inputs
# (the digest it prints); with another seed it must try others. The second
# copy's names carry a prefix: they sort as the first's do, while a folder
# that lists by a hash of the names (ext4) lists them in another order.
set -euo pipefail
made=200
mapfile -t limits < <("$(dirname "$0")/../scripts/fuzz.sh" --limits)
digest() {
  "$1" -tal_gate=$made -seed="$2" "${limits[@]}" -artifact_prefix="$3/" "$3/corpus" 2>&1 |
    sed -n 's/^gate .*(inputs \([0-9a-f]*\))$/\1/p'
}
failed=0
while [ $# -ge 2 ]; do
  fuzzer=$1 corpus=$2
  shift 2
  a=$(mktemp -d)
  b=$(mktemp -d "${TMPDIR:-/tmp}/gate-test-a-longer-name-XXXXXXXX")
  mkdir "$a/corpus" "$b/corpus"
  mapfile -t files < <(find "$corpus" -maxdepth 1 -type f | sort)
  for f in "${files[@]}"; do cp "$f" "$a/corpus/"; done
  for ((i = ${#files[@]} - 1; i >= 0; i--)); do
    cp "${files[i]}" "$b/corpus/copy-$(basename "${files[i]}")"
  done
  first=$(cd "$a" && digest "$fuzzer" 1 "$a")
  again=$(cd / && digest "$fuzzer" 1 "$b")
  other=$(digest "$fuzzer" 2 "$a")
  name=$(basename "$fuzzer")
  if [ -z "$first" ] || [ "$first" != "$again" ]; then
    echo "$name: one seed tried different inputs on two runs ('$first', '$again')"
    failed=1
  elif [ "$first" = "$other" ]; then
    echo "$name: seeds 1 and 2 tried the same inputs ($first)"
    failed=1
  else
    echo "$name: the same inputs on every run with one seed ($first)"
  fi
  rm -rf "$a" "$b"
done
exit $failed
