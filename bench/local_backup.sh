#!/usr/bin/env bash
# Local backup benchmark: backs up one generated tree with the client's engine, with
# "cp -a" and with "rsync -a", in the same run, checks that the three copies hold the same
# names and bytes as the source, and prints the time ratios of a first backup and of an
# unchanged re-run. Run by hand; not part of CI.
#
#   bench/local_backup.sh [build folder]          (default: build)
#
# Size of the tree (environment): SMALL_FILES (default 20000 files of 1..16 KiB in folders
# of 100), LARGE_FILES (default 4) of LARGE_MB MiB each (default 64). WORK_DIR: where the
# tree and the copies go (default a new folder under $TMPDIR); it needs about three times
# the tree's size free. Unencrypted, no editions: the engine's stored tree must equal the
# source byte for byte. File times are not compared (the engine's packs keep them to 2 s).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
driver="$build/bench/stow_local_backup_bench"
small_files="${SMALL_FILES:-20000}"
large_files="${LARGE_FILES:-4}"
large_mb="${LARGE_MB:-64}"

for tool in cp rsync diff python3; do
  command -v "$tool" >/dev/null || { echo "error: $tool is missing (scripts/setup-deps installs rsync)" >&2; exit 1; }
done
[ -x "$driver" ] || { echo "error: $driver not built (cmake --build $build --target stow_local_backup_bench)" >&2; exit 1; }

work="${WORK_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/stow-bench.XXXXXX")}"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
src="$work/source"

echo "Generating $small_files small files and $large_files files of $large_mb MiB in $src"
python3 - "$src" "$small_files" "$large_files" "$large_mb" <<'PY'
import os, random, sys
src, small, large, large_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rnd = random.Random(4242)
for i in range(small):
    d = os.path.join(src, "d%03d" % (i // 100), "s%02d" % ((i // 10) % 10))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.dat" % i), "wb") as f:
        f.write(rnd.randbytes(rnd.randint(1024, 16384)))
os.makedirs(os.path.join(src, "large"), exist_ok=True)
block = rnd.randbytes(1 << 20)
for i in range(large):
    with open(os.path.join(src, "large", "big%d.bin" % i), "wb") as f:
        for m in range(large_mb):
            f.write(block[m % 7:] + block[:m % 7])
PY
size_mb=$(du -sm "$src" | cut -f1)
echo "Tree: $(find "$src" -type f | wc -l) files, ${size_mb} MiB"

# Every tool reads the source from a warm cache.
cat $(find "$src" -type f) >/dev/null 2>&1 || true
sync

now() { date +%s.%N; }
elapsed() { python3 -c "print('%.3f' % ($2 - $1))"; }

# cp -a: the first copy, then the same command again (cp has no incremental mode).
mkdir -p "$work/cp"
t0=$(now); cp -a "$src/." "$work/cp/"; sync; t1=$(now)
cp_first=$(elapsed "$t0" "$t1")
t0=$(now); cp -a "$src/." "$work/cp/"; sync; t1=$(now)
cp_rerun=$(elapsed "$t0" "$t1")

# rsync -a: the first copy, then an unchanged re-run.
mkdir -p "$work/rsync"
t0=$(now); rsync -a "$src/" "$work/rsync/"; sync; t1=$(now)
rsync_first=$(elapsed "$t0" "$t1")
t0=$(now); rsync -a "$src/" "$work/rsync/"; sync; t1=$(now)
rsync_rerun=$(elapsed "$t0" "$t1")

# The engine: both runs inside one program start (the driver times each run itself).
mkdir -p "$work/engine" "$work/data"
out=$("$driver" "$src" "$work/engine" "$work/data")
sync
engine_first=$(echo "$out" | sed -n 's/^first_seconds=//p')
engine_rerun=$(echo "$out" | sed -n 's/^rerun_seconds=//p')
stored=$(echo "$out" | sed -n 's/^stored=//p')

echo "Checking that every copy equals the source"
status=0
for copy in "$work/cp" "$work/rsync" "$stored"; do
  if ! diff -r --no-dereference -q "$src" "$copy" >/dev/null; then
    echo "DIFFERENT: $copy"
    diff -r --no-dereference -q "$src" "$copy" | head -5
    status=1
  fi
done
[ $status -eq 0 ] && echo "identical: engine, cp -a and rsync -a hold the same names and bytes"

ratio() { python3 -c "a,b=$1,$2; print('%.2f' % (a / b) if b > 0 else 'n/a')"; }
printf '\n%-22s %10s %10s\n' "seconds" "first" "re-run"
printf '%-22s %10s %10s\n' "engine" "$engine_first" "$engine_rerun"
printf '%-22s %10s %10s\n' "cp -a" "$cp_first" "$cp_rerun"
printf '%-22s %10s %10s\n' "rsync -a" "$rsync_first" "$rsync_rerun"
printf '\n%-22s %10s %10s\n' "ratio" "first" "re-run"
printf '%-22s %10s %10s\n' "engine / cp -a" "$(ratio "$engine_first" "$cp_first")" "$(ratio "$engine_rerun" "$cp_rerun")"
printf '%-22s %10s %10s\n' "engine / rsync -a" "$(ratio "$engine_first" "$rsync_first")" "$(ratio "$engine_rerun" "$rsync_rerun")"
exit $status
