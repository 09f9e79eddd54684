#!/bin/sh
# The bootstrap's engine refresh on a ~50 MB INSTALL.EX2 made of real files,
# side by side with a minimal zlib inflate loop over the same file; then the
# whole demo chain (launcher file, install, sample engine) from start to end.
# Usage: bench/bootstrap/run.sh BUILD_DIR [ROUNDS]
# The data is made once under BUILD_DIR/bench-data/bootstrap and reused.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: bench/bootstrap/run.sh BUILD_DIR [ROUNDS]}" && pwd)
rounds=${2:-7}
bin=$build/bin
[ -x "$bin/bootstrap_refresh_bench" ] ||
  cmake --build "$build" --target bootstrap_refresh_bench kelvast_install KelvastStub kelvast-pack quorvant-sample -j2
work=$build/bench-data/bootstrap
mkdir -p "$work"
if [ ! -s "$work/INSTALL.EX2" ]; then
  echo "making $work/INSTALL.EX2 from files under /usr/lib and /usr/share ..."
  find /usr/lib /usr/share -type f -size +4k 2>/dev/null | LC_ALL=C sort |
    "$bin/bootstrap_refresh_bench" make "$work/INSTALL.EX2.tmp" 50
  mv "$work/INSTALL.EX2.tmp" "$work/INSTALL.EX2"
fi
echo "== engine refresh against the minimal inflate loop"
"$bin/bootstrap_refresh_bench" compare "$work" "$rounds" 131072
"$bin/bootstrap_refresh_bench" compare "$work" "$rounds" 16384

echo "== the demo chain, start to end (launcher file -> install -> sample engine)"
"$here/../../samples/demo.sh" "$build" >/dev/null 2>&1
demo=$build/demo
if command -v hyperfine >/dev/null 2>&1; then
  (cd "$demo" && KELVAST_ROOT="$demo/root" TMP="$demo/tmp" TEMP="$demo/tmp" \
    hyperfine --warmup 1 --runs "$rounds" --output=null './setup.exe')
else
  echo "(hyperfine missing: scripts/install-deps hyperfine)"
  (cd "$demo" && export KELVAST_ROOT="$demo/root" TMP="$demo/tmp" TEMP="$demo/tmp" &&
    time ./setup.exe >/dev/null 2>&1)
fi
