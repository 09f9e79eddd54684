#!/bin/sh
# Checks one built Windows program from the outside, as the build machine sees
# it: it imports only the system's own DLLs, holds none of the test seam's
# variable names (a shipped program reads no test variable), carries the
# resources it should (read back by windres), asks for the execution level
# it should, carries no link time (so that the same sources give the same
# bytes), and, with a size limit given, is at most that many bytes.
# usage: check_program.sh OBJDUMP WINDRES PROGRAM LEVEL MAX_BYTES PATTERN...
#   LEVEL      the manifest's requestedExecutionLevel, or - for a program
#              that carries no manifest
#   MAX_BYTES  the size limit, or - for none
#   PATTERN    what windres's script of the program's resources must hold
#              (grep, letter case ignored), one pattern each
set -eu
objdump=$1 windres=$2 program=$3 level=$4 max=$5
shift 5
status=0
fail() { echo "FAILED: $program: $*"; status=1; }

# The import table: the system's own DLLs, nothing that would travel with it.
dlls=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'a-z' 'A-Z' | sort -u)
[ -n "$dlls" ] || fail "no import table read"
for dll in $dlls; do
  case $dll in
    KERNEL32.DLL | USER32.DLL | GDI32.DLL | COMCTL32.DLL | SHELL32.DLL | ADVAPI32.DLL | MSVCRT.DLL) ;;
    *) fail "imports $dll" ;;
  esac
done
echo "$program imports: $(echo $dlls)"

# The test seam's variables: only a test build's programs know their names.
for name in KELVAST_FAULTS KELVAST_FAULTS_FOR KELVAST_RECORD KELVAST_CALLS KELVAST_PAUSE KELVAST_SCREEN \
  KELVAST_TEXT_EXTENT; do
  ! grep -aq "$name" "$program" || fail "holds the test variable $name"
done

# The resources, read back from the program's resource section, when it
# should hold some.
if [ $# -gt 0 ]; then
  script=$("$windres" -i "$program" -O rc 2>&1) || fail "windres cannot read its resources: $script"
  for pattern in "$@"; do
    printf '%s\n' "$script" | grep -qi -- "$pattern" || fail "no resource line matching '$pattern'"
  done
fi

# The manifest is kept as written, in the resource section.
if [ "$level" = "-" ]; then
  ! grep -aq 'requestedExecutionLevel' "$program" || fail "a manifest where none was expected"
else
  grep -aq "requestedExecutionLevel level=\"$level\"" "$program" || fail "no execution level $level in its manifest"
  grep -aq 'supportedOS Id=' "$program" || fail "no supported Windows versions in its manifest"
  grep -aq '<dpiAware' "$program" || fail "no DPI awareness in its manifest"
fi

# The header's time stamp: the linker and strip leave none (zero).
stamp=$(TZ=UTC "$objdump" -p "$program" | sed -n 's/^Time\/Date[[:space:]]*//p')
case $stamp in
  "Thu Jan  1 00:00:00 1970") ;;
  *) fail "the header carries the time stamp '$stamp'" ;;
esac

size=$(wc -c <"$program")
if [ "$max" != "-" ]; then
  [ "$size" -le "$max" ] || fail "$size bytes, more than $max"
fi
echo "$program: $size bytes"
exit $status
