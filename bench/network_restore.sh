#!/usr/bin/env bash
# Network restore benchmark on loopback: stores generated trees (many small files, a few
# large files) on a storage computer (the storage host program, a second process; storing is
# untimed), restores each with the client's restore engine with the storage computer on the
# LAN (four connections) and off it (one), and in the same run pulls the stored tree with
# "nc | tar", through the encrypted peer ("tar | openssl s_client" into "openssl s_server |
# tar -x", TLS 1.3 as the programs speak it) and with "rsync" from an rsync daemon; checks
# that every copy holds the same names and bytes as its source and prints the time and
# processor-time ratios next to their goals. Run by hand; not part of CI. Traffic stays on
# 127.0.0.1. The small-file rows depend on the work folder's file system (printed first): the
# engine flushes every restored file, and without a journal each flush is a device flush.
#
#   bench/network_restore.sh [--memory] [build folder]
#
# --memory adds the largest resident set of the restoring side (the engine's client from the
# restore's start on, the receiving "nc | tar", the rsync client) and a second small-file
# tree of HUGE_FILES files (default 100000): the small-file goals then hold at that size too,
# and the client's growth per file between the two sizes is printed against its goal.
#
# Environment: SMALL_FILES (default 20000 files of 1..16 KiB), LARGE_FILES (default 4) of
# LARGE_MB MiB each (default 64; the large-file goals hold for 4 x 64 MiB and for 1 x 256 MiB:
# LARGE_FILES=1 LARGE_MB=256); WORK_DIR: where the trees and copies go (default a new folder
# under $TMPDIR; it needs about five times the trees' size).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/bench/common.sh"
parse_memory_and_build "$@"
driver="$build/bench/stow_network_restore_bench"
host="$build/hosts/storage_host"
small_files="${SMALL_FILES:-20000}"
large_files="${LARGE_FILES:-4}"
large_mb="${LARGE_MB:-64}"
huge_files="${HUGE_FILES:-100000}"
trees="small large"
[ $memory = 1 ] && trees="small large huge"

for tool in tar nc rsync openssl diff python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || {
    echo "error: $tool is missing (scripts/setup-deps installs rsync, netcat-openbsd and openssl; time is the package time)" >&2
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

describe_fs "$work"
echo "Generating $small_files small files and $large_files files of $large_mb MiB under $work"
[ $memory = 1 ] && echo "and $huge_files small files"
make_trees "$work" "$small_files" "$large_files" "$large_mb" $([ $memory = 1 ] && echo huge "$huge_files")


# nc | tar: the storage side packs the stored tree into a listener; this side unpacks.
nc_tar() {  # stored dest; prints "<seconds> <processor seconds of both ends> <largest resident set here, KiB>"
  local port t0 t1
  mkdir -p "$2"
  port=$(free_port)
  /usr/bin/time -f "%U %S" -o "$work/time.txt" bash -c '
    (tar -c -C "$1" . | nc -N -l 127.0.0.1 "$3") &
    sleep 0.3
    t0=$(date +%s.%N)
    /usr/bin/time -f "%M" -o "$5" bash -c "nc -d 127.0.0.1 \"\$1\" | tar -x -C \"\$2\"" _ "$3" "$2"
    sync
    t1=$(date +%s.%N)
    wait
    echo "$t0 $t1" >"$4"' _ "$1" "$2" "$port" "$work/span.txt" "$work/rss.txt"
  read -r t0 t1 <"$work/span.txt"
  echo "$(elapsed "$t0" "$t1") $(calc "'%.3f' % ($(tr ' ' '+' <"$work/time.txt"))") $(cat "$work/rss.txt")"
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

declare -A r c m
status=0
same() {  # src copy label
  if ! diff -rq "$1" "$2" >/dev/null; then
    echo "DIFFERENT: $3" >&2
    status=1
  fi
}
for t in $trees; do
  src="$work/src-$t"
  echo "Tree $t: $(find "$src" -type f | wc -l) files, $(du -sm "$src" | cut -f1) MiB"
  for lan in 1 0; do
    echo "Tree $t: engine, LAN=$lan"
    out=$(LAN=$lan "$driver" "$host" "$src" "$work/engine-$t-$lan")
    r[engine_${t}_$lan]=$(echo "$out" | sed -n 's/^restore_seconds=//p')
    c[engine_${t}_$lan]=$(echo "$out" | sed -n 's/^restore_cpu_seconds=//p')
    m[engine_${t}_$lan]=$(echo "$out" | sed -n 's/^max_rss_kb=//p')
    [ "$(echo "$out" | sed -n 's/^restore_completed=//p')" = 1 ] || { echo "engine restore incomplete" >&2; status=1; }
    same "$src" "$(echo "$out" | sed -n 's/^restored=//p')" "engine LAN=$lan"
    stored=$(echo "$out" | sed -n 's/^stored=//p')
    # The stored tree of the last run serves the tools below.
    [ $lan = 1 ] && rm -rf "$work/engine-$t-$lan"
  done
  echo "Tree $t: nc | tar"
  read -r r[tar_$t] c[tar_$t] m[tar_$t] <<<"$(nc_tar "$stored" "$work/tar-$t")"
  same "$src" "$work/tar-$t" "nc | tar"
  rm -rf "$work/tar-$t"
  echo "Tree $t: tar | openssl (TLS 1.3)"
  read -r r[tls_$t] c[tls_$t] <<<"$(tls_tar "$stored" "$work/tls-$t")"
  same "$src" "$work/tls-$t" "tar | openssl"
  rm -rf "$work/tls-$t"
  echo "Tree $t: rsync daemon"
  read -r r[rsync_$t] m[rsync_$t] <<<"$(rsync_pull "$stored" "$work/rsync-$t")"
  same "$src" "$work/rsync-$t" "rsync"
  rm -rf "$work/rsync-$t" "$work"/engine-$t-*
done
[ $status -eq 0 ] && echo "identical: every copy holds the same names and bytes as its source"

# Goals against "nc | tar": small files on the LAN, off it; large files on the LAN, off it.
declare -A goal=([small_1]=1.5 [small_0]=2.0 [huge_1]=1.5 [huge_0]=2.0 [large_1]=1.0 [large_0]=1.2)
for t in $trees; do
  printf '\n%-28s %10s %10s %12s\n' "tree $t" "seconds" "cpu" "max RSS KiB"
  printf '%-28s %10s %10s %12s\n' "engine, LAN (4 connections)" "${r[engine_${t}_1]}" "${c[engine_${t}_1]}" \
    "${m[engine_${t}_1]:--}" "engine, off LAN (1)" "${r[engine_${t}_0]}" "${c[engine_${t}_0]}" "${m[engine_${t}_0]:--}" \
    "nc | tar" "${r[tar_$t]}" "${c[tar_$t]}" "${m[tar_$t]:--}" "tar | openssl (TLS)" "${r[tls_$t]}" "${c[tls_$t]}" "-" \
    "rsync (daemon)" "${r[rsync_$t]}" "-" "${m[rsync_$t]:--}"
  for lan in 1 0; do
    goal_row "LAN=$lan: engine / nc | tar" "$(ratio "${r[engine_${t}_$lan]}" "${r[tar_$t]}")" "${goal[${t}_$lan]}"
    if [ "$t" = large ]; then
      goal_row "LAN=$lan: engine / encrypted peer, cpu" "$(ratio "${c[engine_${t}_$lan]}" "${c[tls_$t]}")" 1.0
      goal_row "LAN=$lan: engine / encrypted peer, time" "$(ratio "${r[engine_${t}_$lan]}" "${r[tls_$t]}")" 0.8
    else
      printf '%-42s %8s\n' "LAN=$lan: engine / encrypted peer, time" "$(ratio "${r[engine_${t}_$lan]}" "${r[tls_$t]}")"
    fi
    printf '%-42s %8s\n' "LAN=$lan: engine / rsync" "$(ratio "${r[engine_${t}_$lan]}" "${r[rsync_$t]}")"
  done
done
if [ $memory = 1 ]; then
  echo
  goal_row "client largest resident set, MB, LAN" "$(calc "'%.1f' % (${m[engine_small_1]} * 1024 / 1e6)")" 64
  for lan in 1 0; do
    goal_row "client growth per file, bytes, LAN=$lan" \
      "$(calc "'%.0f' % ((${m[engine_huge_$lan]} - ${m[engine_small_$lan]}) * 1024 / ($huge_files - $small_files))")" 100
  done
fi
exit $status
