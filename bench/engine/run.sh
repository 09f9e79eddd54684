#!/bin/sh
# Expands a ~100 MB zlib stream of real files file to file, through the engine
# library and through a minimal inflate loop, and prints both times and the
# ratio. Usage: bench/engine/run.sh BUILD_DIR [RUNS]
# The data is made once under BUILD_DIR/bench-data/engine and reused.
set -eu
build=$(cd "${1:?usage: bench/engine/run.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-7}
bin=$build/bin/engine_expand_bench
[ -x "$bin" ] || cmake --build "$build" --target engine_expand_bench -j2
work=$build/bench-data/engine
mkdir -p "$work"
payload=$work/payload.z
if [ ! -s "$payload" ]; then
  echo "making $payload from files under /usr/lib and /usr/share ..."
  find /usr/lib /usr/share -type f -size +4k 2>/dev/null | LC_ALL=C sort |
    "$bin" pack "$payload.tmp" 100
  mv "$payload.tmp" "$payload"
fi
ls -l "$payload"
"$bin" compare "$payload" "$work" "$runs" 16384
"$bin" compare "$payload" "$work" "$runs" 131072
if command -v hyperfine >/dev/null 2>&1; then
  hyperfine --warmup 1 --runs "$runs" \
    "$bin engine $payload $work/engine.out" \
    "$bin minimal $payload $work/minimal.out 16384"
  rm -f "$work/engine.out" "$work/minimal.out"
fi
