#!/bin/sh
# The demo: installs the build into a prefix of its own, as `make install`
# does, packs the sample payload there with the installed kelvast-pack and the
# installed stub (the one every user's launcher files carry), and runs the
# launcher file as a user would, twice, then runs the bootstrap once more
# straight from the payload folder. It ends by packing a payload of a user's
# own kind, a shell script and a file, and running it. Everything lives in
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
