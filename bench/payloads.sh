# The payloads of the launcher benchmarks, shared by bench/launcher and
# bench/windows: sourced with $data (where they live), $mb (the big payload's
# size in MB), $many (the many-files payload's count) and $pack (kelvast-pack)
# set. Each gathers its files into $data/<name>/files once and leaves a marker
# of its completion.

# Real files, copied flat with unique names, until the total reaches the size.
gather_big() {
  dir="$data/big/files"
  [ -f "$data/big/.complete-$mb" ] && return 0
  rm -rf "$data/big"
  mkdir -p "$dir"
  python3 - "$dir" "$mb" <<'EOF'
import os, shutil, sys
dest, limit = sys.argv[1], int(sys.argv[2]) * 1000 * 1000
total, n = 0, 0
for root in ("/usr/lib", "/usr/share", "/usr/bin"):
    for folder, subdirs, files in os.walk(root):
        subdirs.sort()
        for f in sorted(files):
            src = os.path.join(folder, f)
            if os.path.islink(src) or not os.path.isfile(src):
                continue
            size = os.path.getsize(src)
            if size == 0 or ":" in f or "\\" in f or len(f) > 200:
                continue
            n += 1
            shutil.copyfile(src, os.path.join(dest, "%05d-%s" % (n, f)))
            total += size
            if total >= limit:
                print("big payload: %d files, %d bytes" % (n, total))
                sys.exit(0)
print("big payload: %d files, %d bytes" % (n, total))
EOF
  touch "$data/big/.complete-$mb"
}

# Six files of the shipped sizes, cut from real programs and data.
gather_ship() {
  dir="$data/ship/files"
  [ -f "$data/ship/.complete" ] && return 0
  rm -rf "$data/ship"
  mkdir -p "$dir"
  python3 - "$dir" <<'EOF'
import os, sys
dest = sys.argv[1]
sizes = [("INSTALL.001", 2026832), ("INSTALL.EX2", 193945), ("INSTALL.EXE", 77824),
         ("INSTALL.IDX", 140), ("INSTALL.IPJ", 3313), ("INSTALL.MSG", 240)]
sources = []
for root in ("/usr/bin", "/usr/lib/x86_64-linux-gnu", "/usr/share/doc"):
    for folder, subdirs, files in os.walk(root):
        for f in sorted(files):
            p = os.path.join(folder, f)
            if os.path.isfile(p) and not os.path.islink(p):
                sources.append((os.path.getsize(p), p))
sources.sort(reverse=True)
used = set()
for name, size in sizes:
    src = next(p for s, p in sources if s >= size and p not in used)
    used.add(src)
    with open(src, "rb") as i, open(os.path.join(dest, name), "wb") as o:
        o.write(i.read(size))
print("shipped-size payload: 6 files, %d bytes" % sum(s for _, s in sizes))
EOF
  touch "$data/ship/.complete"
}

# Many small files: the first 0.1 to 2 KB of real files, each under a name of
# its own (the number keeps the names apart also when letter case is ignored).
gather_many() {
  dir="$data/many/files"
  [ -f "$data/many/.complete-$many" ] && return 0
  rm -rf "$data/many"
  mkdir -p "$dir"
  python3 - "$dir" "$many" <<'EOF'
import os, random, re, sys
dest, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(count)
n = total = 0
for root in ("/usr/share", "/usr/lib", "/usr/bin"):
    for folder, subdirs, files in os.walk(root):
        subdirs.sort()
        for f in sorted(files):
            src = os.path.join(folder, f)
            if os.path.islink(src) or not os.path.isfile(src) or os.path.getsize(src) < 2000:
                continue
            with open(src, "rb") as i:
                data = i.read(rng.randint(100, 2000))
            n += 1
            total += len(data)
            name = "%05d-%s" % (n, re.sub(r"[^A-Za-z0-9._-]", "_", f)[:40])
            with open(os.path.join(dest, name), "wb") as o:
                o.write(data)
            if n == count:
                print("many-files payload: %d files, %d bytes" % (n, total))
                sys.exit(0)
sys.exit("only %d files found" % n)
EOF
  touch "$data/many/.complete-$many"
}

# The summary line kelvast-pack's list prints for launcher file $1 ("N files,
# B bytes of file contents; ..."), with $pack the tool.
packed_summary() {
  "$pack" list "$1" | grep -E '^[0-9]+ files?, '
}
