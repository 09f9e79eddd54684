#!/bin/sh
# Pictures of the launcher and the bootstrap on an X screen, for the README:
# the progress window, an error box and the start banner, each taken from a
# private Xvfb by the test programs of tests/x11 (x11_probe, x11_grab).
# Usage: scripts/screenshots.sh [BUILD [OUTPUT]]   (defaults: build docs)
set -e
build=${1:-build}
out=${2:-docs}
bin=$build/bin
for program in x11_probe x11_grab KelvastStub-seam; do
  [ -x "$bin/$program" ] || { echo "$bin/$program is missing: build with the tests first" >&2; exit 1; }
done
mkdir -p "$out"
work=$(mktemp -d)
server=""
finish() {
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
