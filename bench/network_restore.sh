#!/usr/bin/env bash
# Network restore benchmark on loopback: stores two generated trees (many small files, a few
# large files) on a storage computer (the storage host program, a second process; storing is
# untimed), restores each with the client's restore engine with the storage computer on the
# LAN (four connections) and off it (one), and in the same run pulls the stored tree with
# "nc | tar" and with "rsync" from an rsync daemon; checks that every copy holds the same
# names and bytes as its source and prints the time ratios next to their goals. Run by hand;
# not part of CI. Traffic stays on 127.0.0.1.
#
#   bench/network_restore.sh [--memory] [build folder]
#
# --memory adds the largest resident set of the restoring side: the engine's client (from
# the restore's start on), the receiving "nc | tar" and the rsync client.
#
# Environment: SMALL_FILES (default 20000 files of 1..16 KiB), LARGE_FILES (default 4) of
# LARGE_MB MiB each (default 64); WORK_DIR: where the trees and copies go (default a new
# folder under $TMPDIR; it needs about five times the trees' size).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/bench/common.sh"
parse_memory_and_build "$@"
driver="$build/bench/stow_network_restore_bench"
host="$build/hosts/storage_host"
small_files="${SMALL_FILES:-20000}"
large_files="${LARGE_FILES:-4}"
large_mb="${LARGE_MB:-64}"

for tool in tar nc rsync diff python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || {
    echo "error: $tool is missing (scripts/setup-deps installs rsync and netcat-openbsd; time is the package time)" >&2
    exit 1
  }
done
[ -x "$driver" ] || { echo "error: $driver not built (cmake --build $build --target stow_network_restore_bench)" >&2; exit 1; }
[ -x "$host" ] || { echo "error: $host not built (cmake --build $build --target storage_host)" >&2; exit 1; }

work="${WORK_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/stow-netrestore.XXXXXX")}"
mkdir -p "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "Generating $small_files small files and $large_files files of $large_mb MiB under $work"
python3 - "$work" "$small_files" "$large_files" "$large_mb" <<'PY'
import os, random, sys
work, small, large, large_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rnd = random.Random(4242)
src = os.path.join(work, "src-small")
for i in range(small):
    d = os.path.join(src, "d%04d" % (i // 100), "s%02d" % ((i // 10) % 10))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%06d.dat" % i), "wb") as f:
        n = rnd.randint(1024, 16384)
        f.write(rnd.randbytes(n // 2) + (b"line of text %d\n" % i) * (n // 32))
src = os.path.join(work, "src-large")
os.makedirs(src, exist_ok=True)
block = rnd.randbytes(1 << 20)
for i in range(large):
    with open(os.path.join(src, "big%d.bin" % i), "wb") as f:
        for m in range(large_mb):
            f.write(block[m % 7:] + block[:m % 7])
PY

elapsed() { python3 -c "print('%.3f' % ($2 - $1))"; }
free_port() { python3 -c "import socket; s=socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1]); s.close()"; }

# nc | tar: the storage side packs the stored tree into a listener; this side unpacks.
nc_tar() {  # stored dest; prints "<seconds> <largest resident set of nc or tar here, KiB>"
  local port t0 t1
  mkdir -p "$2"
  port=$(free_port)
  (tar -c -C "$1" . | nc -N -l 127.0.0.1 "$port") &
  sleep 0.3
  t0=$(now)
  /usr/bin/time -f "%M" -o "$work/rss.txt" bash -c 'nc -d 127.0.0.1 "$1" | tar -x -C "$2"' _ "$port" "$2"
  sync
  t1=$(now)
  wait
  echo "$(elapsed "$t0" "$t1") $(cat "$work/rss.txt")"
}

# rsync from a daemon whose module is the stored tree.
rsync_pull() {  # stored dest; prints "<seconds> <largest resident set of the client, KiB>"
  local port t0 t1 pid
  port=$(free_port)
  cat >"$work/rsyncd.conf" <<CONF
use chroot = no
uid = $(id -u)
gid = $(id -g)
pid file = $work/rsyncd.pid
[stored]
path = $1
read only = yes
CONF
  rsync --daemon --no-detach --config="$work/rsyncd.conf" --address=127.0.0.1 --port="$port" &
  pid=$!
  pids+=($pid)
  for _ in $(seq 50); do
    rsync "rsync://127.0.0.1:$port/" >/dev/null 2>&1 && break
    sleep 0.1
  done
  t0=$(now)
  /usr/bin/time -f "%M" -o "$work/rss.txt" rsync -a "rsync://127.0.0.1:$port/stored/" "$2/"
  sync
  t1=$(now)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$(elapsed "$t0" "$t1") $(cat "$work/rss.txt")"
}

declare -A r m
status=0
split() {  # key "<seconds> <KiB>"
  r[$1]=${2% *}
  m[$1]=${2#* }
}
same() {  # src copy label
  if ! diff -rq "$1" "$2" >/dev/null; then
    echo "DIFFERENT: $3" >&2
    status=1
  fi
}
for t in small large; do
  src="$work/src-$t"
  echo "Tree $t: $(find "$src" -type f | wc -l) files, $(du -sm "$src" | cut -f1) MiB"
  for lan in 1 0; do
    echo "Tree $t: engine, LAN=$lan"
    out=$(LAN=$lan "$driver" "$host" "$src" "$work/engine-$t-$lan")
    r[engine_${t}_$lan]=$(echo "$out" | sed -n 's/^restore_seconds=//p')
    m[engine_${t}_$lan]=$(echo "$out" | sed -n 's/^max_rss_kb=//p')
    [ "$(echo "$out" | sed -n 's/^restore_completed=//p')" = 1 ] || { echo "engine restore incomplete" >&2; status=1; }
    same "$src" "$(echo "$out" | sed -n 's/^restored=//p')" "engine LAN=$lan"
    stored=$(echo "$out" | sed -n 's/^stored=//p')
  done
  echo "Tree $t: nc | tar"
  split tar_$t "$(nc_tar "$stored" "$work/tar-$t")"
  same "$src" "$work/tar-$t" "nc | tar"
  echo "Tree $t: rsync daemon"
  split rsync_$t "$(rsync_pull "$stored" "$work/rsync-$t")"
  same "$src" "$work/rsync-$t" "rsync"
  rm -rf "$work/tar-$t" "$work/rsync-$t" "$work"/engine-$t-*
done
[ $status -eq 0 ] && echo "identical: every copy holds the same names and bytes as its source"

# Goals against "nc | tar": small files on the LAN, off it; large files on the LAN, off it.
declare -A goal=([small_1]=1.5 [small_0]=2.0 [large_1]=1.0 [large_0]=1.2)
for t in small large; do
  if [ $memory = 1 ]; then
    printf '\n%-28s %10s %12s\n' "tree $t" "seconds" "max RSS KiB"
    printf '%-28s %10s %12s\n' "engine, LAN (4 connections)" "${r[engine_${t}_1]}" "${m[engine_${t}_1]}" \
      "engine, off LAN (1)" "${r[engine_${t}_0]}" "${m[engine_${t}_0]}" "nc | tar" "${r[tar_$t]}" "${m[tar_$t]}" \
      "rsync (daemon)" "${r[rsync_$t]}" "${m[rsync_$t]}"
  else
    printf '\n%-28s %10s\n' "tree $t" "seconds"
    printf '%-28s %10s\n' "engine, LAN (4 connections)" "${r[engine_${t}_1]}" "engine, off LAN (1)" \
      "${r[engine_${t}_0]}" "nc | tar" "${r[tar_$t]}" "rsync (daemon)" "${r[rsync_$t]}"
  fi
  for lan in 1 0; do
    goal_row "LAN=$lan: engine / nc | tar" "$(ratio "${r[engine_${t}_$lan]}" "${r[tar_$t]}")" "${goal[${t}_$lan]}"
    printf '%-42s %8s\n' "LAN=$lan: engine / rsync" "$(ratio "${r[engine_${t}_$lan]}" "${r[rsync_$t]}")"
  done
done
exit $status
