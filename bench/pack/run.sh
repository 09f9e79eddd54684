#!/bin/sh
# kelvast-pack create at level 9 on one thread and on two, against
# tar | gzip -9 and tar | pigz -9, on ~200 MB of real files: the largest files
# of at most 8 MB under /usr/lib and /usr/share, copied flat under unique names
# (a launcher file's payload is flat). Prints median times, ratios, output
# sizes, and how much larger the pieced stream is than one single zlib stream
# of the same records at level 9 (made by kelvast-pack compress).
#
# usage: bench/pack/run.sh BUILD_DIR
# Environment: BENCH_MB (default 200), BENCH_ROUNDS (default 3): each round is
# one hyperfine run of every command once, in turn, so the commands interleave
# and a change in the machine's load falls on all of them. Times are medians
# over the rounds; "cpu s" is user plus system time, which other load on the
# machine disturbs less than the wall time. Data lives in BUILD_DIR/bench-pack.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: bench/pack/run.sh BUILD_DIR}" && pwd)
bin="$build/bin"
mb=${BENCH_MB:-200}
rounds=${BENCH_ROUNDS:-3}

"$top/scripts/install-deps" hyperfine pigz
for p in KelvastStub kelvast-pack; do
  [ -x "$bin/$p" ] || { echo "missing $bin/$p: build first" >&2; exit 1; }
done

data="$build/bench-pack"
files="$data/files"
out="$data/out"
mkdir -p "$data"

# ---------------------------------------------------------------- the files
if [ ! -f "$data/.complete-$mb" ]; then
  rm -rf "$files" "$data"/.complete-*
  mkdir -p "$files"
  python3 - "$files" "$mb" <<'PY'
import os, re, shutil, sys
dest, limit = sys.argv[1], int(sys.argv[2]) * 1000 * 1000
cap = 8 * 1000 * 1000
found = []
for root in ("/usr/lib", "/usr/share"):
    for folder, subdirs, names in os.walk(root):
        for f in names:
            p = os.path.join(folder, f)
            if os.path.islink(p) or not os.path.isfile(p):
                continue
            size = os.path.getsize(p)
            if 0 < size <= cap:
                found.append((-size, p))
found.sort()
total = 0
for n, (size, p) in enumerate(found, 1):
    name = "%03d-%s" % (n, re.sub(r"[^A-Za-z0-9._+-]", "_", os.path.basename(p)))[:100]
    shutil.copyfile(p, os.path.join(dest, name))
    total += -size
    if total >= limit:
        break
print("files: %d, %d bytes, the largest of at most %d bytes under /usr/lib and /usr/share" % (n, total, cap))
PY
  touch "$data/.complete-$mb"
fi
( cd "$files" && ls | LC_ALL=C sort > "$data/list" )
count=$(wc -l < "$data/list")
bytes=$(cd "$files" && cat $(cat "$data/list") | wc -c)
echo "-- pack: $count files, $bytes bytes"

# ---------------------------------------------------------------- the runs
rm -rf "$out"
mkdir -p "$out"
cat "$files"/* > /dev/null  # in the page cache for every command alike
list=$(cat "$data/list" | tr '\n' ' ')
pack="cd $files && $bin/kelvast-pack create --stub $bin/KelvastStub --command true --level 9 --force"
j1="$pack --jobs 1 --output $out/j1.exe $list"
j2="$pack --jobs 2 --output $out/j2.exe $list"
gz="cd $files && tar cf - -T $data/list | gzip -9 > $out/gzip.tgz"
pz="cd $files && tar cf - -T $data/list | pigz -9 > $out/pigz.tgz"

i=1
while [ "$i" -le "$rounds" ]; do
  hyperfine --style basic --runs 1 --export-json "$out/round-$i.json" \
    -n "kelvast-pack --jobs 1" "$j1" -n "kelvast-pack --jobs 2" "$j2" \
    -n "tar | gzip -9" "$gz" -n "tar | pigz -9" "$pz" >/dev/null
  i=$((i + 1))
done

# ---------------------------------------------------------------- the sizes
cmp "$out/j1.exe" "$out/j2.exe" || { echo "--jobs 1 and --jobs 2 made different files" >&2; exit 1; }
"$bin/kelvast-pack" list "$out/j2.exe" | grep -E '^[0-9]+ files?, '
stub=$(stat -c %s "$bin/KelvastStub")
total=$(stat -c %s "$out/j2.exe")
tail -c +"$((stub + 1))" "$out/j2.exe" | head -c -4 > "$out/pieced.z"
"$bin/kelvast-pack" expand "$out/pieced.z" "$out/records"
"$bin/kelvast-pack" compress --level 9 "$out/records" "$out/single.z"
python3 - "$out" "$rounds" <<'PY'
import json, os, statistics, sys
out, rounds = sys.argv[1], int(sys.argv[2])
times, cpu = {}, {}
for i in range(1, rounds + 1):
    for r in json.load(open("%s/round-%d.json" % (out, i)))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
        cpu.setdefault(r["command"], []).append(r["user"] + r["system"])
med = {c: statistics.median(t) for c, t in times.items()}
medcpu = {c: statistics.median(t) for c, t in cpu.items()}
size = lambda f: os.path.getsize(os.path.join(out, f))
sizes = {"kelvast-pack --jobs 1": size("pieced.z"), "kelvast-pack --jobs 2": size("pieced.z"),
         "tar | gzip -9": size("gzip.tgz"), "tar | pigz -9": size("pigz.tgz")}
j1, j2 = med["kelvast-pack --jobs 1"], med["kelvast-pack --jobs 2"]
print("%-22s %9s %9s %6s %12s %14s" % ("command", "median s", "cpu s", "runs", "vs --jobs 1", "output bytes"))
for c in ("kelvast-pack --jobs 1", "kelvast-pack --jobs 2", "tar | gzip -9", "tar | pigz -9"):
    print("%-22s %9.3f %9.3f %6d %12.3f %14d" % (c, med[c], medcpu[c], len(times[c]), j1 / med[c], sizes[c]))
print("load average (1, 5, 15 min) after the runs: %s" % " ".join(open("/proc/loadavg").read().split()[0:3]))
single, pieced, records = size("single.z"), size("pieced.z"), size("records")
print("records %d bytes; one zlib stream at level 9: %d bytes; pieced stream: %d bytes (%+.3f%%)"
      % (records, single, pieced, 100.0 * (pieced - single) / single))
speedup = j1 / j2
print("target: --jobs 2 at least 1.8x faster than --jobs 1: %.3fx, %s" % (speedup, "met" if speedup >= 1.8 else "MISSED"))
print("target: --jobs 2 faster than tar | pigz -9: %.3f s vs %.3f s, %s"
      % (j2, med["tar | pigz -9"], "met" if j2 < med["tar | pigz -9"] else "MISSED"))
print("target: output within 1%% of one stream at level 9: %+.3f%%, %s"
      % (100.0 * (pieced - single) / single, "met" if pieced <= 1.01 * single else "MISSED"))
PY
rm -f "$out/records" "$out/pieced.z"
