#!/bin/sh
# The whole launcher run (start, extract, a command that does nothing, removal)
# side by side with the least a program must do for the same result (the
# limit: bin/least_work, which inflates the same stream reading 128000-byte
# chunks, writes the files into a fresh folder, starts "true" from PATH without
# a shell, waits, and removes the files and the folder) and with common
# self-extracting formats: tar xzf, Info-ZIP's unzipsfx and makeself. Three
# payloads: ~200 MB of real files from /usr, one of the shipped size (six
# files, ~2.3 MB), and 20,000 small files (0.1 to 2 KB each, ~20 MB, cut from
# real files under /usr).
#
# usage: bench/launcher/run.sh BUILD_DIR
# Environment: BENCH_MB (default 200), BENCH_RUNS (default 10, the big payload),
# BENCH_SMALL_RUNS (default 100), BENCH_MANY (default 20000 files),
# BENCH_MANY_RUNS (default 10), BENCH_SIZES (default "big ship many": the
# payloads to run), BENCH_ROUNDS (default 5): the runs of every
# size are spread over that many rounds, and each round runs every command in
# turn, so that a change in the machine's load hits all commands alike.
# BENCH_BASELINE_STUB: another build of the stub (say, of an earlier commit);
# the same payload behind it is run as "baseline" beside the others.
# Data lives in BUILD_DIR/bench-launcher.
# Ratios and targets use the median time of each command: a run of a few
# milliseconds is easily stretched by the machine, the median is not.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: bench/launcher/run.sh BUILD_DIR}" && pwd)
bin="$build/bin"
mb=${BENCH_MB:-200}
runs=${BENCH_RUNS:-10}
small_runs=${BENCH_SMALL_RUNS:-100}
many=${BENCH_MANY:-20000}
many_runs=${BENCH_MANY_RUNS:-10}
rounds=${BENCH_ROUNDS:-5}
baseline_stub=${BENCH_BASELINE_STUB:-}

"$top/scripts/install-deps" hyperfine zip unzip makeself time
for p in KelvastStub kelvast-pack least_work; do
  [ -x "$bin/$p" ] || { echo "missing $bin/$p: build first" >&2; exit 1; }
done

data="$build/bench-launcher"
mkdir -p "$data"

# ---------------------------------------------------------------- payloads
# gather_big, gather_ship and gather_many, into $data; packed_summary.
pack="$bin/kelvast-pack"
. "$top/bench/payloads.sh"

# The same files as a launcher file and in each peer's format, all at level 9.
prepare() {
  p="$data/$1"
  [ -f "$p/.packed" ] && [ "$p/.packed" -nt "$bin/KelvastStub" ] && return 0
  rm -f "$p/setup.exe" "$p/x.tgz" "$p/x.zip" "$p/sfx" "$p/x.run"
  ( cd "$p/files" && ls | LC_ALL=C sort > ../list )
  # Every name in one call: xargs would split a long list over several calls,
  # each of which replaces the launcher file.
  ( cd "$p/files" && python3 -c 'import subprocess, sys
sys.exit(subprocess.call(sys.argv[1:] + open("../list").read().splitlines()))' \
      "$bin/kelvast-pack" create --stub "$bin/KelvastStub" --command true --level 9 --output "$p/setup.exe" )
  [ "$(packed_summary "$p/setup.exe" | cut -d' ' -f1)" -eq "$(wc -l < "$p/list")" ] ||
    { echo "the launcher file of $1 does not carry every file" >&2; exit 1; }
  ( cd "$p/files" && tar cf - -T ../list | gzip -9 > "$p/x.tgz" )
  ( cd "$p/files" && zip -q -9 "$p/x.zip" -@ < ../list )
  cat /usr/bin/unzipsfx "$p/x.zip" > "$p/sfx" && zip -q -A "$p/sfx" && chmod +x "$p/sfx"
  makeself --quiet --nox11 --gzip --complevel 9 "$p/files" "$p/x.run" bench /usr/bin/true >/dev/null
  touch "$p/.packed"
}

# The same payload behind the baseline stub: the stream is the same bytes
# after any stub; the trailer holds the stub's length.
prepare_baseline() {
  p="$data/$1"
  [ -n "$baseline_stub" ] || return 0
  python3 -c 'import struct, sys
launcher, stub_path, out = sys.argv[1:4]
data = open(launcher, "rb").read()
stub_length = struct.unpack("<I", data[-4:])[0]
stub = open(stub_path, "rb").read()
open(out, "wb").write(stub + data[stub_length:-4] + struct.pack("<I", len(stub)))' \
    "$p/setup.exe" "$baseline_stub" "$p/baseline.exe"
  chmod +x "$p/baseline.exe"
}

# ---------------------------------------------------------------- one comparison
compare() {
  name=$1 n=$2
  p="$data/$name"
  w="$data/run-$name"
  rm -rf "$w"
  mkdir -p "$w/tmp" "$w/root" "$w/ms"
  # Every command unpacks, starts a program that does nothing (/usr/bin/true;
  # the launcher's payload command is "true", found through PATH) and leaves
  # the disk as it found it. The launcher and makeself unpack into the
  # temporary folder the environment names.
  export TMP="$w/tmp" TEMP="$w/tmp" KELVAST_ROOT="$w/root" TMPDIR="$w/ms"
  limit="$bin/least_work $p/setup.exe $w/limit-out"
  # The same, deleting in inode order (as the launcher's layer does for large
  # folders): shown beside the limit, not used for the ratios.
  limit_inode="$bin/least_work $p/setup.exe $w/limit-out --inode-order"
  launcher="$p/setup.exe"
  tar="mkdir $w/t && tar xzf $p/x.tgz -C $w/t && /usr/bin/true && rm -rf $w/t"
  unzipsfx="mkdir $w/u && cd $w/u && $p/sfx -qq && /usr/bin/true && cd / && rm -rf $w/u"
  makeself="$p/x.run --quiet --nox11"

  # The launcher file works and leaves nothing behind.
  sh -c "$launcher"
  [ -z "$(ls -A "$w/tmp")" ] || { echo "the launcher left files in $w/tmp" >&2; exit 1; }
  packed_summary "$p/setup.exe"

  echo "-- $name: $(du -sh "$p/files" | cut -f1) in $(ls "$p/files" | wc -l) files;" \
       "launcher file $(stat -c %s "$p/setup.exe") bytes"
  baseline=""
  if [ -n "$baseline_stub" ]; then
    baseline="$p/baseline.exe"
    sh -c "$baseline"
    [ -z "$(ls -A "$w/tmp")" ] || { echo "the baseline left files in $w/tmp" >&2; exit 1; }
  fi
  # Each run starts with nothing left to write back from the one before. The
  # runs are spread over rounds, each round running every command in turn.
  per_round=$(( (n + rounds - 1) / rounds ))
  round=1
  while [ "$round" -le "$rounds" ]; do
    set -- -n limit "$limit" -n "limit, inode order" "$limit_inode" -n KelvastStub "$launcher"
    [ -z "$baseline" ] || set -- "$@" -n baseline "$baseline"
    hyperfine --style basic --warmup 1 --runs "$per_round" --prepare sync \
      --export-json "$w/times-$round.json" "$@" -n "tar xzf" "$tar" \
      -n unzipsfx "$unzipsfx" -n makeself "$makeself" >/dev/null
    round=$((round + 1))
  done

  for cmd in limit limit_inode launcher tar unzipsfx makeself ${baseline:+baseline}; do
    eval "c=\$$cmd"
    /usr/bin/time -v -o "$w/mem-$cmd" sh -c "$c" >/dev/null 2>&1
  done
  python3 - "$w" "$name" "$data/summary" <<'EOF'
import glob, json, os, re, statistics, sys
w, name, summary = sys.argv[1], sys.argv[2], sys.argv[3]
# Every round's runs of a command together.
merged = {}
for path in sorted(glob.glob(w + "/times-*.json")):
    for r in json.load(open(path))["results"]:
        m = merged.setdefault(r["command"], {"times": [], "user": [], "system": []})
        m["times"] += r["times"]
        m["user"] += r.get("user_times") or [r["user"]] * len(r["times"])
        m["system"] += r.get("system_times") or [r["system"]] * len(r["times"])
results = [{"command": c, "median": statistics.median(m["times"]), "min": min(m["times"]), "mean": statistics.mean(m["times"]),
            "stddev": statistics.stdev(m["times"]) if len(m["times"]) > 1 else 0.0,
            "user": statistics.mean(m["user"]), "system": statistics.mean(m["system"])}
           for c, m in merged.items()]
mem = {}
for key, label in (("limit", "limit"), ("limit_inode", "limit, inode order"), ("launcher", "KelvastStub"), ("tar", "tar xzf"),
                   ("unzipsfx", "unzipsfx"), ("makeself", "makeself"), ("baseline", "baseline")):
    if not os.path.exists("%s/mem-%s" % (w, key)):
        continue
    text = open("%s/mem-%s" % (w, key)).read()
    mem[label] = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
by = {r["command"]: r for r in results}
base = by["limit"]["median"]
ours = by["KelvastStub"]["median"]
cpu = {r["command"]: r["user"] + r["system"] for r in results}  # mean CPU time, less stretched by a busy machine
print("%-18s %10s %10s %9s %8s %10s %12s %12s %10s %10s" % ("command", "median s", "mean s", "+/- s", "cpu s", "peak KiB", "vs limit", "vs launcher", "cpu ratio", "min ratio"))
for r in results:
    c = r["command"]
    print("%-18s %10.4f %10.4f %9.4f %8.4f %10d %12.3f %12.3f %10.3f %10.3f" % (c, r["median"], r["mean"], r["stddev"], cpu[c], mem[c], r["median"] / base, r["median"] / ours, cpu[c] / cpu["limit"], r["min"] / by["limit"]["min"]))
ok_limit = ours <= 1.10 * base
slower_peers = [c for c in by if c not in ("limit", "limit, inode order", "KelvastStub", "baseline") and by[c]["median"] <= ours]
if "baseline" in by:
    print("%s: KelvastStub/baseline = %.3f (median time), %.3f (CPU time)" % (
        name, ours / by["baseline"]["median"], cpu["KelvastStub"] / cpu["baseline"]))
print("target %s: launcher/limit = %.3f (at most 1.10): %s" % (name, ours / base, "met" if ok_limit else "MISSED"))
print("target %s: faster than every peer: %s" % (name, "met" if not slower_peers else "MISSED (" + ", ".join(slower_peers) + ")"))
order = ("KelvastStub", "limit", "limit, inode order", "tar xzf", "unzipsfx", "makeself")
with open(summary, "a") as out:
    out.write("| %s | %.3f | %s | %.2f | %.2f | %s |\n" % (
        name, base,
        " | ".join("%.2f" % (by[c]["median"] / base) for c in order),
        by["KelvastStub"]["min"] / by["limit"]["min"],
        cpu["KelvastStub"] / cpu["limit"],
        " | ".join("%d" % mem[c] for c in order)))
EOF
}

sizes=${BENCH_SIZES:-big ship many}
for size in $sizes; do
  "gather_$size"
  prepare "$size"
  prepare_baseline "$size"
done
: > "$data/summary"

stripped="$data/KelvastStub.stripped"
strip -o "$stripped" "$bin/KelvastStub"
echo "stub: $(stat -c %s "$stripped") bytes stripped (unzipsfx: $(stat -c %s /usr/bin/unzipsfx) bytes);" \
     "needs: $(ldd "$stripped" | awk '{print $1}' | tr '\n' ' ')"
for size in $sizes; do
  case $size in
    big) compare big "$runs" ;;
    ship) compare ship "$small_runs" ;;
    many) compare many "$many_runs" ;;
  esac
done

echo
echo "Median time of each command over the limit's, the launcher's fastest run over the limit's"
echo "fastest, the launcher's CPU time over the limit's, and peak resident memory in KiB"
echo "(/usr/bin/time -v):"
echo "| payload | limit s | KelvastStub | limit | limit, inode order | tar xzf | unzipsfx | makeself | KelvastStub fastest | KelvastStub CPU | KiB KelvastStub | limit | limit, inode order | tar xzf | unzipsfx | makeself |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
cat "$data/summary"
