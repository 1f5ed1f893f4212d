#!/usr/bin/env bash
# Installs the Debian packages the build needs (when missing), builds and runs every test.
#   scripts/test.sh                   g++ build in build/, every test
#   scripts/test.sh --sanitize        clang ASan+UBSan build in build-asan/, every test, then
#                                     each fuzz target for FUZZ_SECONDS (default 20) seconds;
#                                     its artifacts go below build-asan/fuzz-artifacts/, and
#                                     a file left anywhere else in the tree fails the run
#   scripts/test.sh --sanitize=thread clang TSan build in build-tsan/, the tests labelled concurrent
set -euo pipefail
cd "$(dirname "$0")/.."

mode=plain
case "${1:-}" in
  "") ;;
  --sanitize|--sanitize=address) mode=address ;;
  --sanitize=thread) mode=thread ;;
  *) echo "usage: $0 [--sanitize | --sanitize=thread]" >&2; exit 2 ;;
esac

scripts/install-packages.sh

jobs=$(nproc)
case $mode in
  plain)   dir=build;      cc=gcc;   cxx=g++;     san="" ;;
  address) dir=build-asan; cc=clang; cxx=clang++; san=address ;;
  thread)  dir=build-tsan; cc=clang; cxx=clang++; san=thread ;;
esac

# What the tree holds outside the build folders before the run, to name what the run leaves.
tree_state() {
  git rev-parse --is-inside-work-tree > /dev/null 2>&1 || return 0
  git status --porcelain --ignored --untracked-files=all | grep -E '^(\?\?|!!) ' | grep -Ev '^.. "?build[^/]*/' | sort || true
}
before=$(tree_state)

cmake -S . -B "$dir" -G Ninja -DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx \
  -DSOL_SANITIZE="$san" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$dir" -j "$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1:abort_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}"

if [ $mode = thread ]; then
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" -L concurrent
else
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
fi

if [ $mode = address ] && [ -f "$dir/fuzzers.txt" ]; then
  secs=${FUZZ_SECONDS:-20}
  while read -r f; do
    [ -n "$f" ] || continue
    corpus="$dir/fuzz-corpus/$f"
    artifacts="$dir/fuzz-artifacts/$f"
    mkdir -p "$corpus" "$artifacts"
    [ -x "$dir/fuzz/${f}_seeds" ] && "$dir/fuzz/${f}_seeds" "$corpus"
    echo "fuzzing $f for ${secs}s"
    "$dir/fuzz/$f" -max_total_time="$secs" -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" > "$dir/fuzz-$f.log" 2>&1 \
      || { tail -50 "$dir/fuzz-$f.log"; echo "fuzz target $f failed"; exit 1; }
    grep -E '^stat::number_of_executed_units' "$dir/fuzz-$f.log" || true
  done < "$dir/fuzzers.txt"
fi

left=$(comm -13 <(echo "$before") <(tree_state))
if [ -n "$left" ]; then
  echo "the run left files in the tree outside the build folders:"
  echo "$left"
  exit 1
fi
