#!/usr/bin/env bash
# Local restore benchmark: backs one generated tree up with the client's engine (untimed),
# then, in the same run, restores it with the engine and copies the stored tree back with
# "cp -a" and with "rsync -a"; checks that the restored tree holds the source's names and
# bytes and the stored files' times, that the copies hold the stored tree's names and bytes,
# and prints the time ratios next to their goals, with the processor seconds of each. Run by
# hand; not part of CI.
#
#   bench/local_restore.sh [--memory] [build folder]
#
# --memory adds the largest resident set of the restoring side: the engine's from the
# restore's start on (its untimed backup left out), and that of cp -a and rsync -a.
#
# ENCRYPT=1 adds an encrypted item (the same tree backed up with a password into a second
# destination; its stored tree holds enciphered bytes under suffixed names, which cp and
# rsync copy as they are while the engine deciphers them).
#
# Size of the tree (environment): SMALL_FILES (default 20000 files of 1..16 KiB in folders
# of 100), LARGE_FILES (default 4) of LARGE_MB MiB each (default 64). WORK_DIR: where the
# trees and the copies go (default a new folder under $TMPDIR); it needs about four times
# the tree's size free (six with ENCRYPT=1).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/bench/common.sh"
parse_memory_and_build "$@"
driver="$build/bench/stow_local_restore_bench"

for tool in cp rsync diff python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "error: $tool is missing (scripts/setup-deps installs rsync; time is the package time)" >&2; exit 1; }
done
[ -x "$driver" ] || { echo "error: $driver not built (cmake --build $build --target stow_local_restore_bench)" >&2; exit 1; }

work="${WORK_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/stow-bench.XXXXXX")}"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

generate() {  # folder small large large_mb
  python3 - "$@" <<'PY'
import os, random, sys
src, small, large, large_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rnd = random.Random(4242)
for i in range(small):
    d = os.path.join(src, "d%03d" % (i // 100), "s%02d" % ((i // 10) % 10))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.dat" % i), "wb") as f:
        f.write(rnd.randbytes(rnd.randint(1024, 16384)))
if large:
    os.makedirs(os.path.join(src, "large"), exist_ok=True)
block = rnd.randbytes(1 << 20)
for i in range(large):
    with open(os.path.join(src, "large", "big%d.bin" % i), "wb") as f:
        for m in range(large_mb):
            f.write(block[m % 7:] + block[:m % 7])
PY
}

# Every file of |a| has the last-write time of the same file in |b|; prints the count of
# those that do not.
time_mismatches() {
  python3 - "$1" "$2" <<'PY'
import os, sys
a, b = sys.argv[1], sys.argv[2]
bad = 0
for d, _, files in os.walk(a):
    for n in files:
        p = os.path.join(d, n)
        q = os.path.join(b, os.path.relpath(p, a))
        if int(os.lstat(p).st_mtime) != int(os.lstat(q).st_mtime):
            bad += 1
print(bad)
PY
}

status=0
differs() {  # label a b
  if ! diff -r --no-dereference -q "$2" "$3" >/dev/null; then
    echo "DIFFERENT: $1"
    diff -r --no-dereference -q "$2" "$3" | head -5
    status=1
  fi
}

src="$work/source"
large_mb="${LARGE_MB:-64}"
echo "== generating ${SMALL_FILES:-20000} small files and ${LARGE_FILES:-4} files of $large_mb MiB"
generate "$src" "${SMALL_FILES:-20000}" "${LARGE_FILES:-4}" "$large_mb"
echo "Tree: $(find "$src" -type f | wc -l) files, $(du -sm "$src" | cut -f1) MiB"

run_item() {  # name [--password P]
  local name="$1" out stored engine_s engine_c engine_d engine_m mism
  shift
  local des="$work/$name/des" data="$work/$name/data" restored="$work/$name/engine"
  mkdir -p "$des" "$data"
  echo
  echo "== $name: backing up (untimed), then restoring"
  out=$("$driver" "$src" "$des" "$data" "$restored" "$@")
  sync
  engine_s=$(echo "$out" | sed -n 's/^restore_seconds=//p')
  engine_c=$(echo "$out" | sed -n 's/^restore_cpu_seconds=//p')
  engine_d=$(echo "$out" | sed -n 's/^restore_drain_seconds=//p')
  engine_m=$(echo "$out" | sed -n 's/^restore_max_rss_kb=//p')
  stored=$(echo "$out" | sed -n 's/^stored=//p')

  warm "$stored"
  mkdir -p "$work/$name/cp"
  timed cp -a "$stored/." "$work/$name/cp/"
  local cp_s=$secs cp_c=$cpu cp_m=$rss
  warm "$stored"
  mkdir -p "$work/$name/rsync"
  timed rsync -a "$stored/" "$work/$name/rsync/"
  local rsync_s=$secs rsync_c=$cpu rsync_m=$rss

  echo "Checking the restored tree and the copies"
  differs "engine restore of $name" "$src" "$restored"
  differs "cp -a of $name" "$stored" "$work/$name/cp"
  differs "rsync -a of $name" "$stored" "$work/$name/rsync"
  if [ "$name" = plain ]; then
    mism=$(time_mismatches "$restored" "$stored")
  else
    mism=$(python3 -c "print('n/a (stored names differ)')")
  fi
  echo "restored files whose time is not the stored one: $mism"
  [ "$mism" = 0 ] || [ "$name" != plain ] || status=1

  if [ $memory = 1 ]; then
    printf '\n%-24s %10s %10s %12s\n' "$name" "seconds" "cpu" "max RSS KiB"
    printf '%-24s %10s %10s %12s\n' "engine restore" "$engine_s" "$engine_c" "$engine_m"
    printf '%-24s %10s %10s %12s\n' "cp -a of stored tree" "$cp_s" "$cp_c" "$cp_m"
    printf '%-24s %10s %10s %12s\n' "rsync -a of stored tree" "$rsync_s" "$rsync_c" "$rsync_m"
  else
    printf '\n%-24s %10s %10s\n' "$name" "seconds" "cpu"
    printf '%-24s %10s %10s\n' "engine restore" "$engine_s" "$engine_c"
    printf '%-24s %10s %10s\n' "cp -a of stored tree" "$cp_s" "$cp_c"
    printf '%-24s %10s %10s\n' "rsync -a of stored tree" "$rsync_s" "$rsync_c"
  fi
  printf '%-24s %10s\n' "engine state caught up" "$engine_d"
  goal_row "engine / cp -a" "$(ratio "$engine_s" "$cp_s")" 1.2
  goal_row "engine / rsync -a" "$(ratio "$engine_s" "$rsync_s")" 1.0
  printf '%-42s %8s\n' "cpu: engine / cp -a" "$(ratio "$engine_c" "$cp_c")"
  printf '%-42s %8s\n' "cpu: engine / rsync -a" "$(ratio "$engine_c" "$rsync_c")"
  rm -rf "${work:?}/$name"
}

run_item plain
if [ "${ENCRYPT:-0}" = 1 ]; then
  run_item encrypted --password "bench-Secret-1"
fi
echo
[ $status -eq 0 ] && echo "identical: the engine restored the source's names and bytes; cp -a and rsync -a copied the stored tree"
exit $status
