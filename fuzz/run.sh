#!/bin/sh
# Runs every fuzz target of BUILD_DIR for SECONDS each (default 60), each on a
# scratch copy of its seed corpus, so nothing is written into the repository.
# Scratch corpora, logs and any crash inputs go to BUILD_DIR/fuzz-run/, the
# targets' own scratch folders to /dev/shm when there is one.
# Exits non-zero when a target crashes, hangs, leaks or runs no input.
#   fuzz/run.sh BUILD_DIR [SECONDS] [TARGET...]   TARGET: payload messages expand format pack_list
set -u
build=${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS] [TARGET...]}
seconds=${2:-60}
[ $# -ge 2 ] && shift 2 || shift $#
targets=${*:-payload messages expand format pack_list}
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
run="$build/fuzz-run"
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

# The targets make and remove many small files: keep their scratch folders in
# memory when the machine offers /dev/shm.
scratch=""
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch=$(mktemp -d /dev/shm/kelvast-fuzz.XXXXXX) || scratch=""
fi
[ -n "$scratch" ] && trap 'rm -rf "$scratch"' EXIT

passed=0
failed=0
for target in $targets; do
  program="$build/bin/fuzz_$target"
  work="$run/$target"
  rm -rf "$work"
  tmp="$work/tmp"
  [ -n "$scratch" ] && tmp="$scratch/$target"
  mkdir -p "$tmp" "$work/artifacts"
  cp -R "$here/corpus/$target" "$work/corpus"
  dict=""
  [ -f "$here/dict/$target.dict" ] && dict="-dict=$here/dict/$target.dict"
  echo "== fuzz_$target: $seconds s"
  # The targets' scratch folders go below TMPDIR; TMP and TEMP are theirs to set.
  TMPDIR="$tmp" "$program" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" $dict "$work/corpus" \
    >"$work/log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
  if [ "$rc" -ne 0 ] || [ -z "$runs" ] || [ "$runs" -eq 0 ]; then
    failed=$((failed + 1))
    echo "FAILED fuzz_$target (exit $rc); log: $work/log; inputs: $work/artifacts/"
    grep -E "ERROR|FUZZ CHECK FAILED|SUMMARY|Test unit written" "$work/log" | head -20
  else
    passed=$((passed + 1))
    echo "ok fuzz_$target: $runs inputs, corpus $(ls "$work/corpus" | wc -l) files, $(grep -o 'cov: [0-9]*' "$work/log" | tail -1)"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
