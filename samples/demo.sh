#!/bin/sh
# The demo: installs the build into a prefix of its own, as `make install`
# does, packs the sample payload there with the installed kelvast-pack and the
# installed stub (the one every user's launcher files carry), and runs the
# launcher file as a user would, twice, then runs the bootstrap once more
# straight from the payload folder. Everything lives in BUILD_DIR/demo; the
# prefix is BUILD_DIR/demo/prefix, drive C: is BUILD_DIR/demo/root.
# Usage: samples/demo.sh BUILD_DIR   (make demo builds everything first)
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
share=$demo/prefix/share/kelvast
export KELVAST_ROOT="$demo/root"
export TMP="$demo/tmp"
export TEMP="$demo/tmp"
unset KELVAST_FAULTS KELVAST_RECORD KELVAST_SCREEN KELVAST_TEXT_EXTENT || true

step() { printf '\n== %s\n' "$*"; }
mtime() { if [ -e "$1" ]; then stat -c %y "$1"; else echo missing; fi; }

step "Packing the payload with the installed tools ($demo/prefix)"
payload=$demo/payload
cp "$share/INSTALL.001" "$share/INSTALL.IDX" "$share/INSTALL.IPJ" "$share/INSTALL.MSG" "$payload/"
cp "$share/install" "$payload/INSTALL.EXE"
"$bin/kelvast-pack" compress "$share/quorvant-sample" "$payload/INSTALL.EX2"
# No --stub: kelvast-pack takes the installed stub, ../share/kelvast/KelvastStub.
"$bin/kelvast-pack" create --command '%s\install.exe' \
  --output "$demo/setup.exe" \
  "$payload/INSTALL.001" "$payload/INSTALL.EX2" "$payload/INSTALL.EXE" \
  "$payload/INSTALL.IDX" "$payload/INSTALL.IPJ" "$payload/INSTALL.MSG"
stub_size=$(stat -c %s "$share/KelvastStub")
file_size=$(stat -c %s "$demo/setup.exe")
echo "stub: $share/KelvastStub ($stub_size bytes)"
echo "launcher file: $demo/setup.exe ($file_size bytes: stub $stub_size, payload and trailer $((file_size - stub_size)))"
"$bin/kelvast-pack" list "$demo/setup.exe" || true
"$bin/kelvast-pack" verify "$demo/setup.exe"

copy=$KELVAST_ROOT/WINDOWS/Quorvant.exe
work=$TMP/Kelvast.tmp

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

step "Done"
echo "Everything the demo made is in $demo"
