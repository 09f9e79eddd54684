#!/bin/sh
# Runs every benchmark: bench/<name>/run.sh BUILD_DIR, in turn.
# Usage: bench/run.sh BUILD_DIR [name...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: bench/run.sh BUILD_DIR [name...]}" && pwd)
shift
names="$*"
[ -n "$names" ] || names=$(cd "$here" && for d in */; do [ -x "$d/run.sh" ] && echo "${d%/}"; done)
for n in $names; do
  echo "== bench: $n"
  "$here/$n/run.sh" "$build"
done
