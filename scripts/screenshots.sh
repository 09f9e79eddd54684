#!/bin/sh
# Pictures of the launcher and the bootstrap on an X screen, for the README:
# the progress window, an error box and the start banner, each taken from a
# private Xvfb by the test programs of tests/platform/presentation/x11
# (x11_probe, x11_grab); then the same three of the real Windows programs
# under Wine, when the 64-bit Windows build (make windows) and wine64 are
# there.
# Usage: scripts/screenshots.sh [BUILD [OUTPUT [WINDOWS_BUILD]]]
#        (defaults: build docs build-win64)
set -e
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-docs}
windows=${3:-build-win64}/bin
bin=$build/bin
for program in x11_probe x11_grab KelvastStub-seam; do
  [ -x "$bin/$program" ] || { echo "$bin/$program is missing: build with the tests first" >&2; exit 1; }
done
mkdir -p "$out"
work=$(mktemp -d)
server=""
finish() {
  if [ -d "$work/wine" ]; then
    WINEPREFIX="$work/wine" /usr/lib/wine/wineserver -k 2>/dev/null || true
    WINEPREFIX="$work/wine" /usr/lib/wine/wineserver -w 2>/dev/null || true
  fi
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT

# A server of its own; it writes its display number once it is ready.
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -wr 3>"$work/display" >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
mkdir -p "$work/root" "$work/tmp"
export DISPLAY=":$(cat "$work/display")" KELVAST_PRESENTATION=x11 X11_PROBE_HOLD="$work/hold" \
  KELVAST_ROOT="$work/root" TMP="$work/tmp" TEMP="$work/tmp"

# Waits until the probe holds at its N-th point.
held() {
  for _ in $(seq 100); do [ -e "$work/hold-$1" ] && return 0; sleep 0.1; done
  echo "the probe did not get there" >&2
  exit 1
}

# The progress window, its bar at 60 and its clip playing.
"$bin/x11_probe" progress 60 &
probe=$!
held 1
sleep 0.35
"$bin/x11_grab" "$out/progress-window.png" centre 310 120
rm "$work/hold-1"
wait $probe

# The launcher's error box: the stub without a payload finds none.
"$bin/KelvastStub-seam" 2>/dev/null &
stub=$!
for _ in $(seq 100); do "$bin/x11_grab" "$out/error-box.png" window Kelvast 2>/dev/null && break; sleep 0.1; done
kill -KILL $stub  # it holds requests to end it while the box is up
wait $stub 2>/dev/null || true

# The start banner, painted on the screen.
"$bin/x11_probe" banner &
probe=$!
held 1
"$bin/x11_grab" "$out/start-banner.png" centre 200 50
rm "$work/hold-1"
held 2
rm "$work/hold-2"
wait $probe
echo "pictures in $out: progress-window.png error-box.png start-banner.png"

# The Windows programs under Wine: a prefix of the run's own, whose programs
# get TMP and TEMP from WINETMP and WINETEMP (as in scripts/windows-tests).
if [ ! -x /usr/lib/wine/wine64 ] || [ ! -f "$windows/KelvastStub.exe" ] || [ ! -x "$bin/kelvast-pack" ]; then
  echo "no Windows pictures: they need wine64, $windows/KelvastStub.exe (make windows) and $bin/kelvast-pack" >&2
  exit 0
fi
pack=$bin/kelvast-pack
mkdir -p "$work/home" "$work/wtmp"
export WINEPREFIX="$work/wine" HOME="$work/home" TMPDIR="$work/wtmp"
unset KELVAST_PRESENTATION X11_PROBE_HOLD
echo "making a Wine prefix"
WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
printf '%s\r\n' 'REGEDIT4' '' '[HKEY_CURRENT_USER\Environment]' '"TMP"=-' '"TEMP"=-' '' \
  '[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Session Manager\Environment]' '"TMP"=-' '"TEMP"=-' \
  >"$work/environment.reg"
scripts/wine-run regedit /S "Z:$work/environment.reg"
drive=$WINEPREFIX/drive_c/kelvast
mkdir -p "$drive/tmp"
export WINETMP='C:\kelvast\tmp' WINETEMP='C:\kelvast\tmp'

# The progress window while a large payload extracts, its clip playing.
head -c 400000000 /dev/zero >"$drive/big.bin"
cp "$windows/quorvant-sample.exe" "$drive/engine.exe"
"$pack" create --stub "$windows/KelvastStub.exe" --command '%s\engine.exe' --output "$drive/big.exe" \
  "$drive/big.bin" "$drive/engine.exe" 2>/dev/null
rm "$drive/big.bin"
scripts/wine-run "$drive/big.exe" &
stub=$!
size=""
for _ in $(seq 300); do
  size=$(xwininfo -root -tree | sed -n 's/.*(has no name): ("big.exe".*  \([0-9][0-9][0-9]*\)x\([0-9][0-9]*\)+.*/\1 \2/p' | awk '$1 > 100' | head -1)
  [ -n "$size" ] && break
  sleep 0.05
done
[ -n "$size" ] || { echo "the Windows progress window did not show" >&2; exit 1; }
sleep 0.35
# shellcheck disable=SC2086 # width and height
"$bin/x11_grab" "$out/windows-progress-window.png" centre $size
wait $stub

# The launcher's error box: a payload damaged inside its compressed data.
head -c 3000000 /dev/urandom >"$drive/data.bin"
"$pack" create --stub "$windows/KelvastStub.exe" --command '%s\data.bin' --output "$drive/damaged.exe" \
  "$drive/data.bin" 2>/dev/null
length=$(wc -c <"$drive/damaged.exe")
printf 'damaged' | dd of="$drive/damaged.exe" bs=1 seek=$((length - 150000)) conv=notrunc 2>/dev/null
scripts/wine-run "$drive/damaged.exe" &
stub=$!
box=""
for _ in $(seq 300); do
  box=$(xdotool search --name '^Kelvast$' 2>/dev/null | head -1)
  [ -n "$box" ] && break
  sleep 0.1
done
[ -n "$box" ] || { echo "the Windows error box did not show" >&2; exit 1; }
sleep 0.3
"$bin/x11_grab" "$out/windows-error-box.png" window Kelvast
xdotool key --window "$box" Return
wait $stub || true

# The start banner, painted while install expands a large engine (the
# sample engine with zeros behind it): taken once it shows.
payload=$drive/payload
mkdir -p "$payload"
cp samples/INSTALL.001 samples/INSTALL.IDX samples/INSTALL.IPJ samples/INSTALL.MSG "$payload/"
cp "$windows/install.exe" "$payload/INSTALL.EXE"
cp "$windows/quorvant-sample.exe" "$drive/large.exe"
head -c 300000000 /dev/zero >>"$drive/large.exe"
"$pack" compress "$drive/large.exe" "$payload/INSTALL.EX2"
rm "$drive/large.exe"
"$pack" create --stub "$windows/KelvastStub.exe" --command '%s\install.exe' --output "$drive/setup.exe" \
  "$payload"/INSTALL.* 2>/dev/null
scripts/wine-run "$drive/setup.exe" &
stub=$!
shown=""
for _ in $(seq 600); do
  # The banner's text makes the picture of the screen's middle large.
  "$bin/x11_grab" "$work/banner.png" centre 300 40
  [ "$(wc -c <"$work/banner.png")" -gt 1000 ] && { shown=1; break; }
  sleep 0.02
done
wait $stub
[ -n "$shown" ] || { echo "the Windows banner did not show" >&2; exit 1; }
mv "$work/banner.png" "$out/windows-start-banner.png"
echo "pictures in $out: windows-progress-window.png windows-error-box.png windows-start-banner.png"
