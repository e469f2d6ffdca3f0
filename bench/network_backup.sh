#!/usr/bin/env bash
# Network backup benchmark on loopback: backs up two generated trees (many small files, a
# few large files) with the client's engine to a storage computer (the storage host program,
# a second process), and in the same run with "tar | nc", "tar | gzip -6 | nc", the encrypted
# peer ("tar | openssl s_client" into "openssl s_server | tar -x", TLS 1.3 as the programs
# speak it) and "rsync" to an rsync daemon; checks that every copy holds the same names and bytes as its source, and
# prints for each tree the time ratios of a first backup and of an unchanged re-run next to
# their goals, and the processor seconds of every tool (both ends together). Run by hand;
# not part of CI. Traffic stays on 127.0.0.1.
#
#   bench/network_backup.sh [--password P] [--editions N] [--memory] [build folder]
#
# --password enciphers the engine's item (only the number of stored files is checked then);
# --editions keeps N editions. The client's largest resident set of the small tree is printed
# against its goal; --memory adds a tree of 200,000 small files (the engine and
# "tar | gzip -6 | nc" only) and prints the client's growth of its largest resident set per
# file between the small tree and that one.
#
# Environment: SMALL_FILES (default 20000 files of 1..16 KiB), LARGE_FILES (default 4) of
# LARGE_MB MiB each (default 64); LAN=0 puts the storage computer off the LAN (the engine
# then uses one connection instead of four); WORK_DIR: where the trees and copies go
# (default a new folder under $TMPDIR; it needs about five times the trees' size).
# The large-file goals hold for 4 x 64 MiB and for 1 x 256 MiB (LARGE_FILES=1 LARGE_MB=256).
# tar and rsync have no stored-copy check of their own on a re-run: "tar | nc" simply sends
# everything again; rsync compares sizes and times.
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
encrypted=0
for o in "${options[@]}"; do [ "$o" = --password ] && encrypted=1; done
driver="$build/bench/stow_network_backup_bench"
host="$build/hosts/storage_host"
small_files="${SMALL_FILES:-20000}"
large_files="${LARGE_FILES:-4}"
large_mb="${LARGE_MB:-64}"
trees="small large"
[ $memory = 1 ] && trees="small large huge"

for tool in tar nc gzip rsync openssl diff python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || {
    echo "error: $tool is missing (scripts/setup-deps installs rsync, netcat-openbsd and openssl; time is the package time)" >&2
    exit 1
  }
done
[ -x "$driver" ] || { echo "error: $driver not built (cmake --build $build --target stow_network_backup_bench)" >&2; exit 1; }
[ -x "$host" ] || { echo "error: $host not built (cmake --build $build --target storage_host)" >&2; exit 1; }

work="${WORK_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/stow-netbench.XXXXXX")}"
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
[ $memory = 1 ] && echo "and 200000 small files"
make_trees "$work" "$small_files" "$large_files" "$large_mb" $([ $memory = 1 ] && echo huge 200000)
for t in $trees; do
  echo "Tree $t: $(find "$work/src-$t" -type f | wc -l) files, $(du -sm "$work/src-$t" | cut -f1) MiB"
  find "$work/src-$t" -type f -print0 | xargs -0 cat >/dev/null 2>&1 || true
done
sync

# Processor seconds of a process and of the children it has waited for; 0 when it is gone.
proc_cpu() {
  python3 -c "
import os, sys
try:
    f = open('/proc/$1/stat').read().rsplit(')', 1)[1].split()
    print(sum(int(x) for x in f[11:15]) / os.sysconf('SC_CLK_TCK'))
except OSError:
    print(0)"
}

# tar | [gzip -6 |] nc: a listener unpacks into the copy; the sender packs the source. There
# is no incremental mode, so the re-run sends the whole tree again. Prints "<seconds>
# <processor seconds of both ends>".
tar_nc() {  # src dest zip
  local port t0 t1
  mkdir -p "$2"
  port=$(free_port)
  /usr/bin/time -f "%U %S" -o "$work/time.txt" bash -c '
    src="$1" dest="$2" zip="$3" port="$4"
    if [ "$zip" = 1 ]; then
      (nc -l 127.0.0.1 "$port" | gzip -dc | tar -x -C "$dest") &
    else
      (nc -l 127.0.0.1 "$port" | tar -x -C "$dest") &
    fi
    recv=$!
    sleep 0.3
    t0=$(date +%s.%N)
    if [ "$zip" = 1 ]; then
      tar -c -C "$src" . | gzip -6 -c | nc -N 127.0.0.1 "$port"
    else
      tar -c -C "$src" . | nc -N 127.0.0.1 "$port"
    fi
    wait "$recv"
    sync
    t1=$(date +%s.%N)
    echo "$t0 $t1" >"$5"' _ "$1" "$2" "$3" "$port" "$work/span.txt"
  read -r t0 t1 <"$work/span.txt"
  echo "$(elapsed "$t0" "$t1") $(calc "'%.3f' % ($(tr ' ' '+' <"$work/time.txt"))")"
}

# rsync -a to a daemon on loopback (no -z: the daemon's default).
rsync_port=$(free_port)
mkdir -p "$work/rsyncd"
cat >"$work/rsyncd.conf" <<EOF
use chroot = no
uid = $(id -u)
gid = $(id -g)
pid file = $work/rsyncd.pid
[bench]
path = $work/rsyncd
read only = no
EOF
rsync --daemon --no-detach --config="$work/rsyncd.conf" --address=127.0.0.1 --port="$rsync_port" &
rsyncd=$!
pids+=($rsyncd)
for _ in $(seq 50); do
  rsync "rsync://127.0.0.1:$rsync_port/" >/dev/null 2>&1 && break
  sleep 0.1
done
rsync_run() {  # src name; prints "<seconds> <processor seconds of client and daemon>"
  local t0 t1 d0 d1
  d0=$(proc_cpu "$rsyncd")
  t0=$(now)
  /usr/bin/time -f "%U %S" -o "$work/time.txt" rsync -a "$1/" "rsync://127.0.0.1:$rsync_port/bench/$2/"
  sync
  t1=$(now)
  sleep 0.2  # the daemon reaps the process of the connection
  d1=$(proc_cpu "$rsyncd")
  echo "$(elapsed "$t0" "$t1") $(calc "'%.3f' % ($(tr ' ' '+' <"$work/time.txt") + $d1 - $d0)")"
}

declare -A r c
status=0
split() {  # key "<seconds> <processor seconds>"
  r[$1]=${2% *}
  c[$1]=${2#* }
}
for t in $trees; do
  src="$work/src-$t"
  if [ "$t" != huge ]; then
    echo "Tree $t: tar | nc"
    split tar_first_$t "$(tar_nc "$src" "$work/tar-$t" 0)"
    split tar_rerun_$t "$(tar_nc "$src" "$work/tar-$t" 0)"
  fi
  if [ "$t" != huge ]; then
    echo "Tree $t: tar | openssl (TLS 1.3)"
    split tls_first_$t "$(tls_tar "$src" "$work/tls-$t")"
  fi
  echo "Tree $t: tar | gzip -6 | nc"
  split gz_first_$t "$(tar_nc "$src" "$work/gz-$t" 1)"
  split gz_rerun_$t "$(tar_nc "$src" "$work/gz-$t" 1)"
  if [ "$t" != huge ]; then
    echo "Tree $t: rsync daemon"
    split rsync_first_$t "$(rsync_run "$src" "$t")"
    split rsync_rerun_$t "$(rsync_run "$src" "$t")"
  fi
  echo "Tree $t: engine"
  out=$("$driver" "$host" "$src" "$work/engine-$t" "${options[@]}")
  sync
  for run in first rerun; do
    r[engine_${run}_$t]=$(echo "$out" | sed -n "s/^${run}_seconds=//p")
    c[engine_${run}_$t]=$(echo "$out" | sed -n "s/^${run}_cpu_seconds=//p")
    r[drain_${run}_$t]=$(echo "$out" | sed -n "s/^${run}_drain_seconds=//p")
  done
  r[rss_$t]=$(echo "$out" | sed -n 's/^max_rss_kb=//p')
  stored=$(echo "$out" | sed -n 's/^stored=//p')
  copies=("$work/gz-$t")
  [ "$t" != huge ] && copies+=("$work/tar-$t" "$work/tls-$t" "$work/rsyncd/$t")
  check_copies "$src" "$stored" "$encrypted" "${copies[@]}"
  # The copies are checked; the next tree needs the room.
  rm -rf "$work/tar-$t" "$work/tls-$t" "$work/gz-$t" "$work/rsyncd/$t" "$work/engine-$t"
done
[ $status -eq 0 ] && echo "identical: every copy holds the same names and bytes as its source"

echo
echo "Engine options: ${options[*]:-(none: unencrypted, no editions)}"
for t in $trees; do
  printf '\n%-22s %10s %10s %10s %10s\n' "tree $t" "first s" "first cpu" "re-run s" "re-run cpu"
  for k in engine tar tls gz rsync; do
    [ -n "${r[${k}_first_$t]:-}" ] || continue
    case $k in
      tar) label="tar | nc" ;; tls) label="tar | openssl (TLS)" ;; gz) label="tar | gzip -6 | nc" ;;
      rsync) label="rsync (daemon)" ;; *) label=$k ;;
    esac
    printf '%-22s %10s %10s %10s %10s\n' "$label" "${r[${k}_first_$t]}" "${c[${k}_first_$t]}" "${r[${k}_rerun_$t]:--}" \
      "${c[${k}_rerun_$t]:--}"
  done
  printf '%-22s %10s %10s %10s\n' "engine log caught up" "${r[drain_first_$t]}" "" "${r[drain_rerun_$t]}"
  printf 'client largest resident set: %s KiB\n' "${r[rss_$t]}"
  if [ "$t" = large ]; then
    printf '%-42s %8s\n' "first: engine / tar|gzip -6|nc, time" "$(ratio "${r[engine_first_$t]}" "${r[gz_first_$t]}")"
    printf '%-42s %8s\n' "first: engine / tar|gzip -6|nc, cpu" "$(ratio "${c[engine_first_$t]}" "${c[gz_first_$t]}")"
    goal_row "first: engine / encrypted peer, cpu" "$(ratio "${c[engine_first_$t]}" "${c[tls_first_$t]}")" 1.0
    goal_row "first: engine / encrypted peer, time" "$(ratio "${r[engine_first_$t]}" "${r[tls_first_$t]}")" 0.8
  else
    goal_row "first: engine / tar|gzip -6|nc, time" "$(ratio "${r[engine_first_$t]}" "${r[gz_first_$t]}")" 1.0
    goal_row "first: engine / tar|gzip -6|nc, cpu" "$(ratio "${c[engine_first_$t]}" "${c[gz_first_$t]}")" 0.8
  fi
  goal_row "re-run: engine / tar|gzip -6|nc, time" "$(ratio "${r[engine_rerun_$t]}" "${r[gz_rerun_$t]}")" 1.0
  if [ "$t" != huge ]; then
    printf '%-42s %8s\n' "first: engine / tar | nc" "$(ratio "${r[engine_first_$t]}" "${r[tar_first_$t]}")"
    printf '%-42s %8s\n' "first: engine / rsync" "$(ratio "${r[engine_first_$t]}" "${r[rsync_first_$t]}")"
    goal_row "re-run: engine / rsync" "$(ratio "${r[engine_rerun_$t]}" "${r[rsync_rerun_$t]}")" 1.0
  fi
done
# The client's largest resident set of the small tree, in MB, against its goal at 20,000 files.
echo
goal_row "client largest resident set, MB, $small_files files" \
  "$(calc "'%.1f' % (${r[rss_small]:-0} * 1024 / 1e6)")" 48
if [ $memory = 1 ]; then
  growth=$(calc "'%.0f' % ((${r[rss_huge]} - ${r[rss_small]}) * 1024 / (200000 - $small_files))")
  echo
  goal_row "client memory growth, bytes per file" "$growth" 100
fi
exit $status
