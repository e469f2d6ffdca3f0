#!/usr/bin/env bash
# Local backup benchmark: backs up one generated tree with the client's engine, with
# "cp -a" and with "rsync -a", in the same run, checks that the three copies hold the same
# names and bytes as the source, and prints the time ratios of a first backup and of an
# unchanged re-run next to their goals, with the processor seconds of each. Run by hand;
# not part of CI.
#
#   bench/local_backup.sh [--password P] [--editions N] [--memory] [build folder]
#
# --password enciphers the engine's item (its stored tree then holds enciphered bytes under
# suffixed names, so only the number of files is checked); --editions keeps N editions.
# --memory adds two trees of small files only, 20,000 and 200,000 files, and prints the
# engine's largest resident set for each and its growth per file between them; an unchanged
# re-run of 200,000 files has a goal of its own.
#
# Size of the tree (environment): SMALL_FILES (default 20000 files of 1..16 KiB in folders
# of 100), LARGE_FILES (default 4) of LARGE_MB MiB each (default 64). WORK_DIR: where the
# trees and the copies go (default a new folder under $TMPDIR); it needs about three times
# the largest tree's size free. File times are not compared (the engine's packs keep them
# to 2 s).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/bench/common.sh"
options=()
memory=0
build="$root/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --password|--editions) options+=("$1" "$2"); shift 2 ;;
    --memory) memory=1; shift ;;
    -*) echo "error: unknown option $1" >&2; exit 2 ;;
    *) build="$1"; shift ;;
  esac
done
driver="$build/bench/stow_local_backup_bench"
encrypted=0
for o in "${options[@]}"; do [ "$o" = --password ] && encrypted=1; done

for tool in cp rsync diff python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "error: $tool is missing (scripts/setup-deps installs rsync; time is the package time)" >&2; exit 1; }
done
[ -x "$driver" ] || { echo "error: $driver not built (cmake --build $build --target stow_local_backup_bench)" >&2; exit 1; }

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

# One tree: cp -a, rsync -a and the engine, first backup and unchanged re-run. Sets
# r[<tool>_<run>] seconds, c[...] processor seconds, and rss (the engine's KiB).
declare -A r c
status=0
run_case() {  # name small large
  local name="$1" src="$work/$1/source" out stored copy
  echo "== $name: generating $2 small files and $3 files of $large_mb MiB"
  generate "$src" "$2" "$3" "$large_mb"
  echo "Tree: $(find "$src" -type f | wc -l) files, $(du -sm "$src" | cut -f1) MiB"
  # Every tool reads the source from a warm cache.
  warm "$src"

  # cp -a: the first copy, then the same command again (cp has no incremental mode).
  mkdir -p "$work/$name/cp"
  timed cp -a "$src/." "$work/$name/cp/"; r[cp_first]=$secs; c[cp_first]=$cpu
  timed cp -a "$src/." "$work/$name/cp/"; r[cp_rerun]=$secs; c[cp_rerun]=$cpu
  # rsync -a: the first copy, then an unchanged re-run.
  mkdir -p "$work/$name/rsync"
  timed rsync -a "$src/" "$work/$name/rsync/"; r[rsync_first]=$secs; c[rsync_first]=$cpu
  timed rsync -a "$src/" "$work/$name/rsync/"; r[rsync_rerun]=$secs; c[rsync_rerun]=$cpu
  # The engine: both runs inside one program start (the driver times each run itself).
  mkdir -p "$work/$name/engine" "$work/$name/data"
  out=$("$driver" "$src" "$work/$name/engine" "$work/$name/data" "${options[@]}")
  sync
  for run in first rerun; do
    r[engine_$run]=$(echo "$out" | sed -n "s/^${run}_seconds=//p")
    c[engine_$run]=$(echo "$out" | sed -n "s/^${run}_cpu_seconds=//p")
    r[drain_$run]=$(echo "$out" | sed -n "s/^${run}_drain_seconds=//p")
  done
  rss=$(echo "$out" | sed -n 's/^max_rss_kb=//p')
  stored=$(echo "$out" | sed -n 's/^stored=//p')

  echo "Checking that every copy equals the source"
  check_copies "$src" "$stored" "$encrypted" "$work/$name/cp" "$work/$name/rsync"

  printf '\n%-22s %10s %10s %10s %10s\n' "$name" "first s" "first cpu" "re-run s" "re-run cpu"
  for t in engine cp rsync; do
    printf '%-22s %10s %10s %10s %10s\n' "$t" "${r[${t}_first]}" "${c[${t}_first]}" "${r[${t}_rerun]}" "${c[${t}_rerun]}"
  done
  printf '%-22s %10s %10s %10s\n' "engine log caught up" "${r[drain_first]}" "" "${r[drain_rerun]}"
  printf 'engine largest resident set: %s KiB\n\n' "$rss"
  goal_row "first: engine / rsync -a" "$(ratio "${r[engine_first]}" "${r[rsync_first]}")" 0.9
  goal_row "first: engine / cp -a" "$(ratio "${r[engine_first]}" "${r[cp_first]}")" 1.25
  if [ "$2" -ge 200000 ]; then
    goal_row "re-run: engine / rsync -a" "$(ratio "${r[engine_rerun]}" "${r[rsync_rerun]}")" 0.5
  else
    goal_row "re-run: engine / rsync -a" "$(ratio "${r[engine_rerun]}" "${r[rsync_rerun]}")" 1.0
  fi
  goal_row "re-run: engine / cp -a" "$(ratio "${r[engine_rerun]}" "${r[cp_rerun]}")" 1.0
  printf '%-42s %8s\n' "first cpu: engine / rsync -a" "$(ratio "${c[engine_first]}" "${c[rsync_first]}")"
  printf '%-42s %8s\n\n' "first cpu: engine / cp -a" "$(ratio "${c[engine_first]}" "${c[cp_first]}")"
  rm -rf "${work:?}/$name"
}

echo "Engine options: ${options[*]:-(none: unencrypted, no editions)}"
large_mb="${LARGE_MB:-64}"
run_case mixed "${SMALL_FILES:-20000}" "${LARGE_FILES:-4}"
if [ $memory = 1 ]; then
  run_case small20k 20000 0
  rss20=$rss
  run_case small200k 200000 0
  rss200=$rss
  growth=$(calc "'%.0f' % (($rss200 - $rss20) * 1024 / 180000)")
  printf 'Memory: largest resident set %s KiB at 20,000 files, %s KiB at 200,000 files\n' "$rss20" "$rss200"
  goal_row "engine memory growth, bytes per file" "$growth" 100
fi
[ $status -eq 0 ] && echo "identical: engine, cp -a and rsync -a hold the same names and bytes"
exit $status
