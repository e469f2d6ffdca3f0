#!/usr/bin/env bash
# A copy of a real system folder through a local backup and restore with the client's
# engines, against "cp -a" and "rsync -a" of the same data in the same run: the backup
# against cp -a and rsync -a of the source, the restore against cp -a and rsync -a of the
# stored tree, every tool reading a warm cache and every copy flushed before its time ends
# (the engines flush what they write themselves). Then compares the restored tree with the
# source: "diff -r --no-dereference" (names, bytes, link targets) and, entry by entry, kind,
# bits, link target and second ("find -printf '%y %m %T@ %l %P'"; a folder's time is not
# compared). Prints the counts of what differs by kind of difference, the seconds and
# processor seconds of each, and the ratios next to their goals. Run by hand; not part of CI.
#
#   bench/system_tree.sh [--password P] [build folder]
#
# TREE: the folder to copy (default /usr/share); it is first copied (untimed) into the work
# folder, which the engines and the tools then read. WORK_DIR: where the copies go (default
# a new folder under $TMPDIR); it needs about six times the folder's size free. The copy's
# special files (if any) are not restored; the engine's daily log names them.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/bench/common.sh"
options=()
build="$root/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --password) options+=("$1" "$2"); shift 2 ;;
    -*) echo "error: unknown option $1" >&2; exit 2 ;;
    *) build="$1"; shift ;;
  esac
done
tree="${TREE:-/usr/share}"
driver="$build/bench/stow_local_restore_bench"
for tool in cp rsync diff find python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "error: $tool is missing" >&2; exit 1; }
done
[ -x "$driver" ] || { echo "error: $driver not built (cmake --build $build --target stow_local_restore_bench)" >&2; exit 1; }
[ -d "$tree" ] || { echo "error: $tree is no folder" >&2; exit 1; }

work="${WORK_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/stow-bench.XXXXXX")}"
mkdir -p "$work/data/Log" "$work/des"
chmod 700 "$work/data"
trap 'rm -rf "$work"' EXIT
src="$work/src"
describe_fs "$work"

cp -a "$tree" "$src"
sync

count() { find "$src" -mindepth 1 "$@" | wc -l; }
echo "Tree: $tree -> $src: $(count -type f) files, $(count -type l) links, $(count -type d) folders," \
  "$(count ! -type f ! -type l ! -type d) special files, $(du -sh "$src" | cut -f1)"

warm "$src"
"$driver" "$src" "$work/des" "$work/data" "$work/restored" "${options[@]}" >"$work/driver.txt"
sync
field() { sed -n "s/^$1=//p" "$work/driver.txt"; }
backup_secs=$(field backup_seconds)
backup_cpu=$(field backup_cpu_seconds)
restore_secs=$(field restore_seconds)
restore_cpu=$(field restore_cpu_seconds)
stored=$(field stored)

# cp -a and rsync -a of the folder $1, each into a new folder from a warm cache: sets
# cp_secs, cp_cpu, rsync_secs and rsync_cpu.
tools_copy() {
  mkdir -p "$work/cp" "$work/rsync"
  warm "$1"
  timed cp -a "$1/." "$work/cp/"
  cp_secs=$secs cp_cpu=$cpu
  warm "$1"
  timed rsync -a "$1/" "$work/rsync/"
  rsync_secs=$secs rsync_cpu=$cpu
  rm -rf "$work/cp" "$work/rsync"
}
tools_copy "$src"
cp_backup_secs=$cp_secs cp_backup_cpu=$cp_cpu rsync_backup_secs=$rsync_secs rsync_backup_cpu=$rsync_cpu
tools_copy "$stored"
cp_restore_secs=$cp_secs cp_restore_cpu=$cp_cpu rsync_restore_secs=$rsync_secs rsync_restore_cpu=$rsync_cpu

status=0
echo
echo "Stored tree: $(find "$stored" -type l | wc -l) links, $(find "$stored" ! -type f ! -type d ! -type l | wc -l) special files" \
  "(a stored link is a file holding its target)"
echo "diff -r --no-dereference: $(diff -r --no-dereference -q "$src" "$work/restored" | wc -l) differences"
diff -r --no-dereference -q "$src" "$work/restored" | head -5 || true

# Per entry: kind, bits (a link has none), link target, second (not of a folder), name.
entries() {
  (cd "$1" && find . -mindepth 1 ! -type p ! -type s ! -type b ! -type c -printf '%y %m %T@ %l\t%P\n') |
    python3 -c '
import sys
for line in sys.stdin.buffer:
    head, name = line.rstrip(b"\n").split(b"\t", 1)
    kind, mode, time, target = head.split(b" ", 3)
    if kind == b"l": mode = b"-"
    if kind == b"d": time = b"-"
    else: time = str(int(float(time))).encode()
    sys.stdout.buffer.write(b"\t".join([name, kind, mode, time, target]) + b"\n")
' | LC_ALL=C sort
}
entries "$src" >"$work/src.txt"
entries "$work/restored" >"$work/restored.txt"
python3 - "$work/src.txt" "$work/restored.txt" <<'PY'
import sys
def load(p):
    out = {}
    for line in open(p, "rb"):
        name, kind, mode, time, target = line.rstrip(b"\n").split(b"\t")
        out[name] = (kind, mode, time, target)
    return out
a, b = load(sys.argv[1]), load(sys.argv[2])
counts = {"missing": 0, "extra": 0, "kind": 0, "target": 0, "bits": 0, "second (1 s)": 0, "second (more)": 0}
examples = {}
for name, (kind, mode, time, target) in a.items():
    if name not in b:
        counts["missing"] += 1; examples.setdefault("missing", name); continue
    k2, m2, t2, g2 = b[name]
    if k2 != kind: counts["kind"] += 1; examples.setdefault("kind", name); continue
    if g2 != target: counts["target"] += 1; examples.setdefault("target", name)
    if m2 != mode: counts["bits"] += 1; examples.setdefault("bits", name)
    if t2 != time:
        key = "second (1 s)" if abs(int(t2) - int(time)) == 1 else "second (more)"
        counts[key] += 1; examples.setdefault(key, name)
counts["extra"] = sum(1 for n in b if n not in a)
links = sum(1 for v in a.values() if v[0] == b"l")
print("Entries compared: %d (%d links)" % (len(a), links))
for k, v in counts.items():
    print("  %-14s %6d%s" % (k, v, ("   e.g. " + examples[k].decode(errors="replace")) if k in examples else ""))
PY
specials=$(grep -ah "not backed up" "$work/data/Log/"*.txt 2>/dev/null | head -n 1 | cut -c1-160 || true)
[ -z "$specials" ] || echo "Daily log: $specials"
printf '\n%-30s %10s %10s\n' "" "seconds" "cpu"
printf '%-30s %10s %10s\n' "engine backup" "$backup_secs" "$backup_cpu"
printf '%-30s %10s %10s\n' "cp -a of the source" "$cp_backup_secs" "$cp_backup_cpu"
printf '%-30s %10s %10s\n' "rsync -a of the source" "$rsync_backup_secs" "$rsync_backup_cpu"
printf '%-30s %10s %10s\n' "engine restore" "$restore_secs" "$restore_cpu"
printf '%-30s %10s %10s\n' "cp -a of the stored tree" "$cp_restore_secs" "$cp_restore_cpu"
printf '%-30s %10s %10s\n\n' "rsync -a of the stored tree" "$rsync_restore_secs" "$rsync_restore_cpu"
goal_row "backup: engine / cp -a" "$(ratio "$backup_secs" "$cp_backup_secs")" 1.25
goal_row "backup: engine / rsync -a" "$(ratio "$backup_secs" "$rsync_backup_secs")" 0.9
goal_row "restore: engine / cp -a" "$(ratio "$restore_secs" "$cp_restore_secs")" 1.2
goal_row "restore: engine / rsync -a" "$(ratio "$restore_secs" "$rsync_restore_secs")" 1.0
grep -q '^restore_completed=1' "$work/driver.txt" || { echo "the restore did not complete"; status=1; }
exit $status
