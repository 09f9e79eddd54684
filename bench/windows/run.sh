#!/bin/sh
# The Windows launcher under Wine, side by side with NSIS installers that do
# the same: extract the same files into a folder under the temporary folder,
# run the same command (a program that does nothing, outside the payload, by
# its full path), wait for it and remove the folder. The launcher is the
# 64-bit build's stub (the build whose programs run here) with the payload
# kelvast-pack makes at level 9; the NSIS installers are made by makensis for
# the same target (amd64) with zlib: "NSIS zlib" shows its progress page, as
# the launcher shows its progress window, and closes it when done; "NSIS zlib
# solid" the same with the files in one stream, as the launcher's payload is;
# "NSIS zlib silent" shows nothing. Both kinds start the command from the
# temporary folder, not the one they extracted to (the launcher passes on its
# own current folder; NSIS's folder cannot be removed while the ended
# command's process still holds it as its current folder). Also timed:
# "Wine start", Wine starting the program that does nothing, the floor under
# every command. Two payloads: the shipped size (six files, ~2.3 MB) and the
# big one (~200 MB of real files from /usr), the same files as bench/launcher.
#
# The windows appear on an X server of the benchmark's own (Xvfb), where one
# is installed, and otherwise nowhere. As on Windows, where the desktop is
# always there, a program with a window stays open for the whole run, so
# that Wine's desktop process is not started and ended with every command;
# and as there is no window manager, Wine is told to manage the windows
# itself (else every window that closes waits two seconds for one).
#
# usage: bench/windows/run.sh BUILD_DIR
# BUILD_DIR is a host build (kelvast-pack); the 64-bit Windows stub is built
# into BUILD_DIR/win64 (Release) unless BENCH_WIN64_BUILD names a build that
# has it. Skipped, with a message, where wine64, makensis or the 64-bit
# cross compiler is missing.
# Environment: BENCH_MB (default 200), BENCH_WIN_RUNS (default 8, the big
# payload), BENCH_WIN_SMALL_RUNS (default 40), BENCH_WIN_SIZES (default
# "ship big"), BENCH_WIN_ROUNDS (default 8): each payload's runs are spread
# over that many rounds, and each round runs every command in turn, so that
# a change in the machine's load hits all commands alike. Data lives in
# BUILD_DIR/bench-launcher (the payloads) and BUILD_DIR/bench-windows (the
# installers and the Wine prefix, made once and kept).
# Ratios use the median time of each command.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: bench/windows/run.sh BUILD_DIR}" && pwd)
mb=${BENCH_MB:-200}
many=${BENCH_MANY:-20000}
runs=${BENCH_WIN_RUNS:-8}
small_runs=${BENCH_WIN_SMALL_RUNS:-40}
rounds=${BENCH_WIN_ROUNDS:-8}
loader=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver
mingw=x86_64-w64-mingw32-gcc-posix

for tool in "$loader" "$server" "$(command -v makensis || echo makensis)" "$(command -v $mingw || echo $mingw)"; do
  if [ ! -x "$tool" ]; then
    echo "skipped: $(basename "$tool") is missing (apt-get install wine64 nsis g++-mingw-w64-x86-64)"
    exit 0
  fi
done
"$top/scripts/install-deps" hyperfine
[ -x "$build/bin/kelvast-pack" ] || { echo "missing $build/bin/kelvast-pack: build first" >&2; exit 1; }

# The 64-bit Windows stub, Release.
win64=${BENCH_WIN64_BUILD:-$build/win64}
if [ -z "${BENCH_WIN64_BUILD:-}" ]; then
  cmake -S "$top" -B "$win64" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKELVAST_BUILD_TESTS=OFF >/dev/null
  cmake --build "$win64" --target KelvastStub -j "$(nproc)" >/dev/null
fi
win64=$(cd "$win64" && pwd)  # the runs below start elsewhere
stub="$win64/bin/KelvastStub.exe"
[ -f "$stub" ] || { echo "missing $stub: build the 64-bit Windows programs first" >&2; exit 1; }

data="$build/bench-launcher"
work="$build/bench-windows"
mkdir -p "$data" "$work"
pack="$build/bin/kelvast-pack"
. "$top/bench/payloads.sh"

# Wine's own folders: the prefix, made once, and a home and temporary folder
# of the benchmark's own, so that nothing lands in the user's. One server
# for the whole run, kept running between the programs and ended at the end,
# with the X server and the program that keeps the desktop.
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
mkdir -p "$work/home" "$work/tmp"
export HOME="$work/home" TMPDIR="$work/tmp"
unset DISPLAY WAYLAND_DISPLAY
xvfb=""
desktop=""
finish() {
  status=$?
  [ -z "$desktop" ] || kill "$desktop" 2>/dev/null || true
  "$server" -k 2>/dev/null || true
  "$server" -w 2>/dev/null || true
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if [ ! -f "$work/prefix/.made" ]; then
  echo "making a Wine prefix for the benchmark"
  rm -rf "$work/prefix"
  "$loader" wineboot --init >/dev/null 2>&1
  "$loader" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  "$server" -w
  touch "$work/prefix/.made"
fi
if command -v Xvfb >/dev/null; then
  rm -f "$work/display"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>/dev/null &
  xvfb=$!
  tries=0
  while [ ! -s "$work/display" ] && [ "$tries" -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  [ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
  DISPLAY=":$(cat "$work/display")"
  export DISPLAY
  echo "windows on Xvfb $DISPLAY"
else
  echo "no Xvfb: the windows appear nowhere"
fi
# (A server already running for the prefix stays.)
"$server" -p 2>/dev/null || true
# The temporary folder both kinds write under.
temp="$work/prefix/drive_c/users/$(id -un)/Temp"
mkdir -p "$temp"

# The command both run, a program that does nothing (a Windows program with
# no console, for which Wine would start its console host every time); and
# the program that keeps the desktop: one window, open until it is ended.
noop="$work/noop.exe"
if [ ! -f "$noop" ]; then
  cat >"$work/noop.c" <<'EOF'
#include <windows.h>
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR line, int show) {
  (void)instance, (void)previous, (void)line, (void)show;
  return 0;
}
EOF
  "$mingw" -O2 -s -mwindows -o "$noop" "$work/noop.c"
fi
if [ ! -f "$work/desktop.exe" ]; then
  cat >"$work/desktop.c" <<'EOF'
#include <windows.h>
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR line, int show) {
  (void)previous, (void)line, (void)show;
  CreateWindowA("STATIC", "desktop", WS_POPUP, 0, 0, 1, 1, NULL, NULL, instance, NULL);
  Sleep(INFINITE);
  return 0;
}
EOF
  "$mingw" -O2 -s -mwindows -o "$work/desktop.exe" "$work/desktop.c"
fi
"$loader" "$work/desktop.exe" &
desktop=$!
noop_windows="Z:$(echo "$noop" | tr / '\\')"

# The same files as a launcher file and as NSIS installers.
prepare() {
  name=$1
  p="$data/$name"
  o="$work/$name"
  mkdir -p "$o"
  [ -f "$o/.packed" ] && [ "$o/.packed" -nt "$stub" ] && return 0
  rm -f "$o"/*.exe "$o"/*.nsi
  (cd "$p/files" && ls | LC_ALL=C sort >"$o/list")
  # Every name in one call: xargs would split a long list over several calls,
  # each of which replaces the launcher file.
  (cd "$p/files" && python3 -c 'import subprocess, sys
sys.exit(subprocess.call(sys.argv[2:] + open(sys.argv[1]).read().splitlines()))' "$o/list" \
    "$build/bin/kelvast-pack" create --stub "$stub" --command "$noop_windows" --level 9 --force \
    --output "$o/launcher.exe")
  [ "$(packed_summary "$o/launcher.exe" | cut -d' ' -f1)" -eq "$(wc -l <"$o/list")" ] ||
    { echo "the launcher file of $name does not carry every file" >&2; exit 1; }
  for kind in zlib solid silent; do
    compressor="zlib"
    [ "$kind" = solid ] && compressor="/SOLID zlib"
    show="AutoCloseWindow true
Page instfiles"
    [ "$kind" = silent ] && show="SilentInstall silent"
    cat >"$o/$kind.nsi" <<EOF
Unicode true
Target amd64-unicode
SetCompressor /FINAL $compressor
Name "bench"
OutFile "$o/nsis-$kind.exe"
RequestExecutionLevel user
ShowInstDetails nevershow
$show
Section
  SetOutPath "\$TEMP\\nsis-bench"
  File "$p/files/*"
  SetOutPath "\$TEMP"
  ExecWait '"$noop_windows"'
  RMDir /r "\$TEMP\\nsis-bench"
SectionEnd
EOF
    makensis -V1 "$o/$kind.nsi" >/dev/null
  done
  touch "$o/.packed"
}

# ---------------------------------------------------------------- one comparison
compare() {
  name=$1 n=$2
  o="$work/$name"
  # Each installer works, ends with 0 and leaves the temporary folder (the
  # prefix's own) empty. The launcher's folder goes when the last handle to
  # it closes: the command's inherited one, which Wine closes a moment after
  # the command has ended; NSIS's own temporary files go after it ends.
  rm -rf "$temp"
  mkdir -p "$temp"
  for exe in launcher nsis-zlib nsis-solid nsis-silent; do
    "$loader" "$o/$exe.exe" || { echo "$exe of $name failed" >&2; exit 1; }
    tries=0
    while [ -n "$(ls -A "$temp")" ] && [ "$tries" -lt 50 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
    [ -z "$(ls -A "$temp")" ] || { echo "$exe of $name left $(ls -A "$temp") in $temp" >&2; exit 1; }
  done
  echo "-- $name: $(du -sh "$data/$name/files" | cut -f1) in $(wc -l <"$o/list") files; launcher file" \
    "$(stat -c %s "$o/launcher.exe") bytes, NSIS $(stat -c %s "$o/nsis-zlib.exe"), NSIS solid" \
    "$(stat -c %s "$o/nsis-solid.exe")"
  per_round=$(((n + rounds - 1) / rounds))
  round=1
  rm -f "$o"/times-*.json
  while [ "$round" -le "$rounds" ]; do
    warmup=0
    [ "$round" -eq 1 ] && warmup=1
    hyperfine -N --style basic --warmup "$warmup" --runs "$per_round" --export-json "$o/times-$round.json" \
      -n "Wine start" "$loader $noop" -n KelvastStub "$loader $o/launcher.exe" \
      -n "NSIS zlib" "$loader $o/nsis-zlib.exe" -n "NSIS zlib solid" "$loader $o/nsis-solid.exe" \
      -n "NSIS zlib silent" "$loader $o/nsis-silent.exe" >/dev/null
    round=$((round + 1))
  done
  python3 - "$o" "$name" "$work/summary" <<'EOF'
import glob, json, statistics, sys
o, name, summary = sys.argv[1], sys.argv[2], sys.argv[3]
times = {}
for path in sorted(glob.glob(o + "/times-*.json")):
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
med = {c: statistics.median(t) for c, t in times.items()}
floor, ours = med["Wine start"], med["KelvastStub"]
print("%-17s %5s %9s %9s %12s %16s" % ("command", "runs", "median s", "min s", "vs launcher", "net vs launcher"))
for c, t in times.items():
    print("%-17s %5d %9.4f %9.4f %12.3f %16.3f" % (c, len(t), med[c], min(t), med[c] / ours,
                                                   (med[c] - floor) / (ours - floor)))
peers = ("NSIS zlib", "NSIS zlib solid", "NSIS zlib silent")
slower = [c for c in peers if med[c] <= ours]
print("target %s: faster than NSIS: %s" % (name, "met" if not slower else "MISSED (" + ", ".join(slower) + ")"))
with open(summary, "a") as out:
    out.write("| %s | %.3f | %.3f | %s | %s |\n" % (
        name, floor, ours, " | ".join("%.2f" % (med[c] / ours) for c in peers),
        " | ".join("%.2f" % ((med[c] - floor) / (ours - floor)) for c in peers)))
EOF
}

sizes=${BENCH_WIN_SIZES:-ship big}
for size in $sizes; do
  case $size in
    big | ship) ;;
    *) echo "no such payload here: $size" >&2; exit 1 ;;
  esac
  "gather_$size"
  prepare "$size"
done
: >"$work/summary"

nsis_stubs=/usr/share/nsis/Stubs
stub32=${BENCH_WIN32_STUB:-$top/build-win32/bin/KelvastStub.exe}
echo "stubs: KelvastStub.exe 64-bit $(stat -c %s "$stub") bytes, 32-bit" \
  "$([ -f "$stub32" ] && stat -c %s "$stub32" || echo "(not built)") bytes;" \
  "NSIS zlib amd64-unicode $(stat -c %s "$nsis_stubs/zlib-amd64-unicode") bytes," \
  "zlib x86-ansi $(stat -c %s "$nsis_stubs/zlib-x86-ansi") bytes"
for size in $sizes; do
  case $size in
    big) compare big "$runs" ;;
    ship) compare ship "$small_runs" ;;
  esac
done

echo
echo "Median time under Wine of Wine starting a program that does nothing and of the launcher,"
echo "and each NSIS installer's over the launcher's, as measured and net of Wine's start:"
echo "| payload | Wine start s | KelvastStub s | NSIS zlib | NSIS zlib solid | NSIS zlib silent | NSIS zlib, net | NSIS zlib solid, net | NSIS zlib silent, net |"
echo "|---|---|---|---|---|---|---|---|---|"
cat "$work/summary"
