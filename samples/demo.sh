#!/bin/sh
# The demo: installs the build into a prefix of its own, as `make install`
# does, packs the sample payload there with the installed kelvast-pack and the
# installed stub (the one every user's launcher files carry), and runs the
# launcher file as a user would, twice, then runs the bootstrap once more
# straight from the payload folder. When the build has the Windows programs,
# it makes the Windows installers of the sample with the installed tools and
# runs the 64-bit one under Wine when Wine is installed (in a Wine prefix of
# its own, removed after). It ends by packing a payload of a user's own kind,
# a shell script and a file, and running it. Everything lives in
# BUILD_DIR/demo; the prefix is BUILD_DIR/demo/prefix, drive C: is
# BUILD_DIR/demo/root.
# Usage: samples/demo.sh BUILD_DIR   (make demo builds what it needs first)
set -eu
build=$(cd "${1:?usage: samples/demo.sh BUILD_DIR}" && pwd)
for program in KelvastStub install kelvast-pack quorvant-sample; do
  if [ ! -x "$build/bin/$program" ]; then
    echo "demo: $build/bin/$program is missing; build first (make demo does)" >&2
    exit 1
  fi
done

demo=$build/demo
rm -rf "$demo"
mkdir -p "$demo/payload" "$demo/root" "$demo/tmp"
cmake --install "$build" --prefix "$demo/prefix" --strip >/dev/null
bin=$demo/prefix/bin
programs=$demo/prefix/lib/kelvast
share=$demo/prefix/share/kelvast
export KELVAST_ROOT="$demo/root"
export TMP="$demo/tmp"
export TEMP="$demo/tmp"
unset KELVAST_FAULTS KELVAST_RECORD KELVAST_SCREEN KELVAST_TEXT_EXTENT || true

step() { printf '\n== %s\n' "$*"; }
mtime() { if [ -e "$1" ]; then stat -c %y "$1"; else echo missing; fi; }

step "Packing the sample payload with the installed tools ($demo/prefix)"
echo "A launcher file is the stub $programs/KelvastStub with your files and a command appended;"
echo "run, it writes the files into a work folder, runs the command there, waits for it and removes the folder."
payload=$demo/payload
cp "$share/INSTALL.001" "$share/INSTALL.IDX" "$share/INSTALL.IPJ" "$share/INSTALL.MSG" "$payload/"
cp "$programs/install" "$payload/INSTALL.EXE"
"$bin/kelvast-pack" compress "$programs/quorvant-sample" "$payload/INSTALL.EX2"
# No --stub: kelvast-pack takes the installed stub, ../lib/kelvast/KelvastStub.
"$bin/kelvast-pack" create --command '%s\install.exe' \
  --output "$demo/setup.exe" \
  "$payload/INSTALL.001" "$payload/INSTALL.EX2" "$payload/INSTALL.EXE" \
  "$payload/INSTALL.IDX" "$payload/INSTALL.IPJ" "$payload/INSTALL.MSG"
stub_size=$(stat -c %s "$programs/KelvastStub")
file_size=$(stat -c %s "$demo/setup.exe")
echo "stub: $programs/KelvastStub ($stub_size bytes)"
echo "launcher file: $demo/setup.exe ($file_size bytes: stub $stub_size, payload and trailer $((file_size - stub_size)))"
"$bin/kelvast-pack" list "$demo/setup.exe" || true
"$bin/kelvast-pack" verify "$demo/setup.exe"

copy=$KELVAST_ROOT/WINDOWS/Quorvant.exe
work=$TMP/Kelvast.tmp

step "What the sample's command, install, does"
echo "The banner: install first paints the \"Prolog\" text of INSTALL.MSG, yellow on a dark blue box, in the middle of the screen (without an X display, as a line on the terminal)."
echo "The engine copy: install keeps C:\\WINDOWS\\Quorvant.exe (here $copy) at least as new as the payload's compressed INSTALL.EX2, expanding it when it is missing or older, and then runs it."

# Runs a command from the demo folder and tells what the engine refresh did,
# from the engine copy's last-write time before and after.
run_and_report() {
  before=$(mtime "$copy")
  (cd "$demo" && "$@")
  after=$(mtime "$copy")
  echo "-- engine copy $copy"
  echo "   before: $before"
  echo "   after:  $after"
  if [ "$before" = missing ] && [ "$after" != missing ]; then
    echo "   refresh: expanded (there was no copy)"
  elif [ "$after" = missing ]; then
    echo "   refresh: failed (no copy)"
  elif [ "$before" != "$after" ]; then
    echo "   refresh: expanded (the copy was older than INSTALL.EX2)"
  else
    echo "   refresh: up to date (nothing written)"
  fi
}

report_work_folder() {
  if [ -e "$work" ]; then
    echo "-- work folder $work is still there"
    exit 1
  fi
  echo "-- work folder $work is gone"
}

step "First run: ./setup.exe (no engine copy yet)"
run_and_report ./setup.exe
report_work_folder

# The launcher writes INSTALL.EX2 afresh on every run, so its stamp is the
# time of extraction. Wait past the two-second precision of DOS stamps, so
# the copy of the first run is older than the newly extracted file.
sleep 2
step "Second run: ./setup.exe (INSTALL.EX2 extracted anew, so newer than the copy)"
run_and_report ./setup.exe
report_work_folder

step "The bootstrap straight from the payload folder (its INSTALL.EX2 is older than the copy)"
run_and_report "$payload/INSTALL.EXE"

# A Windows installer, made on Linux with the installed tools alone: the
# installed Windows stub (kelvast-pack --target), bootstrap and sample engine
# (shipped compressed as INSTALL.EX2), and the same data files. The 64-bit
# one runs under Wine when Wine is installed (this machine's kernel may run
# no 32-bit code), in a Wine prefix of the demo's own that goes afterwards,
# on an X server of its own where Xvfb is installed and otherwise on none.
if [ -d "$share/windows" ] && [ -d "$share/windows64" ]; then
  step "A Windows installer, made on Linux with the installed tools"
  echo "kelvast-pack create --target windows takes $share/windows/KelvastStub.exe (32-bit Windows, which"
  echo "64-bit Windows runs too); --target windows64 takes $share/windows64/KelvastStub.exe."
  for target in windows windows64; do
    (cd "$share/$target" && "$bin/kelvast-pack" create --target "$target" --command '%s\install.exe' \
      --output "$demo/setup-$target.exe" install.exe INSTALL.EX2 \
      ../INSTALL.001 ../INSTALL.IDX ../INSTALL.IPJ ../INSTALL.MSG)
    "$bin/kelvast-pack" verify "$demo/setup-$target.exe"
  done
  loader=/usr/lib/wine/wine64
  server=/usr/lib/wine/wineserver
  if [ -x "$loader" ] && [ -x "$server" ]; then
    step "Running setup-windows64.exe under Wine (a Wine prefix of its own, $demo/wine, removed after)"
    wine=$demo/wine
    mkdir -p "$wine/home" "$wine/tmp"
    xvfb=""
    # The server keeps its folder under TMPDIR: the prefix's own, here too.
    end_wine() {
      WINEPREFIX="$wine/prefix" TMPDIR="$wine/tmp" HOME="$wine/home" "$server" -k 2>/dev/null || true
      WINEPREFIX="$wine/prefix" TMPDIR="$wine/tmp" HOME="$wine/home" "$server" -w 2>/dev/null || true
      if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
      fi
      rm -rf "$wine"
    }
    trap end_wine EXIT
    (
      export WINEPREFIX="$wine/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
      export HOME="$wine/home" TMPDIR="$wine/tmp"
      unset DISPLAY WAYLAND_DISPLAY KELVAST_ROOT TMP TEMP
      if command -v Xvfb >/dev/null; then
        Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$wine/display" 2>/dev/null &
        echo $! >"$wine/xvfb"
        tries=0
        while [ ! -s "$wine/display" ] && [ "$tries" -lt 100 ]; do
          sleep 0.1
          tries=$((tries + 1))
        done
        [ -s "$wine/display" ] && export DISPLAY=":$(cat "$wine/display")"
      fi
      echo "making the Wine prefix (about 20 seconds)${DISPLAY:+; windows on Xvfb $DISPLAY}"
      "$loader" wineboot --init >/dev/null 2>&1
      "$server" -w
      drive_c=$WINEPREFIX/drive_c
      wcopy=$drive_c/windows/Quorvant.exe
      for run in first second; do
        echo "-- $run run: wine64 setup-windows64.exe"
        before=$(mtime "$wcopy")
        (cd "$demo" && "$loader" setup-windows64.exe) && code=0 || code=$?
        "$server" -w
        after=$(mtime "$wcopy")
        echo "   exit code: $code"
        echo "   engine copy C:\\windows\\Quorvant.exe: before $before, after $after"
        if [ "$after" = missing ]; then
          echo "   refresh: failed (no copy)"
        elif [ "$before" = "$after" ]; then
          echo "   refresh: up to date (nothing written)"
        else
          echo "   refresh: expanded"
        fi
        left=$(find "$drive_c" -name 'Kelvast.tmp*' | head -1)
        if [ -n "$left" ]; then
          echo "-- work folder $left is still there"
          exit 1
        fi
        echo "-- no work folder Kelvast.tmp is left in drive C:"
        [ "$code" -eq 0 ] || exit 1
        # The launcher writes INSTALL.EX2 afresh on every run: wait past the
        # DOS stamps' two seconds, so that the second run finds it newer.
        [ "$run" = second ] || sleep 2
      done
    ) || status=$?
    [ -s "$wine/xvfb" ] && xvfb=$(cat "$wine/xvfb")
    end_wine
    trap - EXIT
    echo "-- the Wine prefix is gone"
    [ "${status:-0}" -eq 0 ] || exit 1
  else
    echo "Wine is not installed (apt-get install wine64): setup-windows64.exe is not run."
  fi
else
  step "Windows installers: left out"
  echo "This build has no Windows programs: install MinGW-w64 (scripts/install-deps --build) and build again."
fi

step "Your own files: a shell script and a file"
echo "To pack your own files: kelvast-pack create --command '%s/run.sh' --output hello.run run.sh hello.txt"
echo "(the files go into the work folder under their own names; %s becomes the work folder's path)."
own=$demo/own
mkdir -p "$own"
cat >"$own/run.sh" <<'EOF'
#!/bin/sh
# Runs from the launcher's work folder, which holds hello.txt beside it.
here=$(dirname "$0")
echo "run.sh: started as $0"
echo "run.sh: hello.txt says: $(cat "$here/hello.txt")"
EOF
echo "Hello from a file packed beside the script." >"$own/hello.txt"
(cd "$own" && "$bin/kelvast-pack" create --command '%s/run.sh' --output "$demo/hello.run" run.sh hello.txt)
"$bin/kelvast-pack" list "$demo/hello.run"
echo "-- running $demo/hello.run"
"$demo/hello.run"
report_work_folder

step "Done"
echo "Everything the demo made is in $demo"
