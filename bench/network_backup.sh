#!/usr/bin/env bash
# Network backup benchmark on loopback: backs up two generated trees (many small files, a
# few large files) with the client's engine to a storage computer (the storage host program,
# a second process), and in the same run with "tar | nc", "tar | gzip | nc" and "rsync" to an
# rsync daemon; checks that every copy holds the same names and bytes as its source, and
# prints the time ratios of a first backup and of an unchanged re-run for each tree. Run by
# hand; not part of CI. Traffic stays on 127.0.0.1.
#
#   bench/network_backup.sh [build folder]          (default: build)
#
# Environment: SMALL_FILES (default 20000 files of 1..16 KiB), LARGE_FILES (default 4) of
# LARGE_MB MiB each (default 64); LAN=0 puts the storage computer off the LAN (the engine
# then uses one connection instead of four); WORK_DIR: where the trees and copies go
# (default a new folder under $TMPDIR; it needs about five times the trees' size).
# tar and rsync have no stored-copy check of their own on a re-run: "tar | nc" simply sends
# everything again; rsync compares sizes and times. The engine's item is unencrypted and
# keeps no editions, so its stored tree must equal the source byte for byte.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
driver="$build/bench/stow_network_backup_bench"
host="$build/tests/hosts/storage_host"
small_files="${SMALL_FILES:-20000}"
large_files="${LARGE_FILES:-4}"
large_mb="${LARGE_MB:-64}"

for tool in tar nc gzip rsync diff python3; do
  command -v "$tool" >/dev/null || {
    echo "error: $tool is missing (scripts/setup-deps installs rsync and netcat-openbsd)" >&2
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

echo "Generating $small_files small files and $large_files files of $large_mb MiB under $work"
python3 - "$work" "$small_files" "$large_files" "$large_mb" <<'PY'
import os, random, sys
work, small, large, large_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rnd = random.Random(4242)
src = os.path.join(work, "src-small")
for i in range(small):
    d = os.path.join(src, "d%03d" % (i // 100), "s%02d" % ((i // 10) % 10))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.dat" % i), "wb") as f:
        # Half random, half text-like: the two compress very differently.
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
for t in small large; do
  echo "Tree $t: $(find "$work/src-$t" -type f | wc -l) files, $(du -sm "$work/src-$t" | cut -f1) MiB"
done
cat $(find "$work/src-small" "$work/src-large" -type f) >/dev/null 2>&1 || true
sync

now() { date +%s.%N; }
elapsed() { python3 -c "print('%.3f' % ($2 - $1))"; }
free_port() { python3 -c "import socket; s=socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1]); s.close()"; }

# tar | [gzip |] nc: a listener unpacks into the copy; the sender packs the source. There is
# no incremental mode, so the re-run sends the whole tree again.
tar_nc() {  # src dest zip
  local src="$1" dest="$2" zip="$3" port t0 t1 recv
  mkdir -p "$dest"
  port=$(free_port)
  if [ "$zip" = 1 ]; then
    (nc -l 127.0.0.1 "$port" | gzip -dc | tar -x -C "$dest") &
  else
    (nc -l 127.0.0.1 "$port" | tar -x -C "$dest") &
  fi
  recv=$!
  sleep 0.3
  t0=$(now)
  if [ "$zip" = 1 ]; then
    tar -c -C "$src" . | gzip -c | nc -N 127.0.0.1 "$port"
  else
    tar -c -C "$src" . | nc -N 127.0.0.1 "$port"
  fi
  wait "$recv"
  sync
  t1=$(now)
  elapsed "$t0" "$t1"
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
pids+=($!)
for _ in $(seq 50); do
  rsync "rsync://127.0.0.1:$rsync_port/" >/dev/null 2>&1 && break
  sleep 0.1
done
rsync_run() {  # src name
  local t0 t1
  t0=$(now)
  rsync -a "$1/" "rsync://127.0.0.1:$rsync_port/bench/$2/"
  sync
  t1=$(now)
  elapsed "$t0" "$t1"
}

declare -A r
status=0
for t in small large; do
  src="$work/src-$t"
  echo "Tree $t: tar | nc"
  r[tar_first_$t]=$(tar_nc "$src" "$work/tar-$t" 0)
  r[tar_rerun_$t]=$(tar_nc "$src" "$work/tar-$t" 0)
  echo "Tree $t: tar | gzip | nc"
  r[gz_first_$t]=$(tar_nc "$src" "$work/gz-$t" 1)
  r[gz_rerun_$t]=$(tar_nc "$src" "$work/gz-$t" 1)
  echo "Tree $t: rsync daemon"
  r[rsync_first_$t]=$(rsync_run "$src" "$t")
  r[rsync_rerun_$t]=$(rsync_run "$src" "$t")
  echo "Tree $t: engine"
  out=$("$driver" "$host" "$src" "$work/engine-$t")
  sync
  r[engine_first_$t]=$(echo "$out" | sed -n 's/^first_seconds=//p')
  r[engine_rerun_$t]=$(echo "$out" | sed -n 's/^rerun_seconds=//p')
  stored=$(echo "$out" | sed -n 's/^stored=//p')
  for copy in "$work/tar-$t" "$work/gz-$t" "$work/rsyncd/$t" "$stored"; do
    if ! diff -r --no-dereference -q "$src" "$copy" >/dev/null; then
      echo "DIFFERENT: $copy"
      diff -r --no-dereference -q "$src" "$copy" | head -5
      status=1
    fi
  done
done
[ $status -eq 0 ] && echo "identical: every copy holds the same names and bytes as its source"

ratio() { python3 -c "a,b=$1,$2; print('%.3g' % (a / b) if b > 0 and a > 0 else 'n/a')"; }
row() {  # label key
  printf '%-22s %12s %12s %12s %12s\n' "$1" "${r[$2_first_small]}" "${r[$2_rerun_small]}" "${r[$2_first_large]}" \
    "${r[$2_rerun_large]}"
}
ratio_row() {  # label key
  printf '%-22s %12s %12s %12s %12s\n' "$1" \
    "$(ratio "${r[engine_first_small]}" "${r[$2_first_small]}")" "$(ratio "${r[engine_rerun_small]}" "${r[$2_rerun_small]}")" \
    "$(ratio "${r[engine_first_large]}" "${r[$2_first_large]}")" "$(ratio "${r[engine_rerun_large]}" "${r[$2_rerun_large]}")"
}
printf '\n%-22s %12s %12s %12s %12s\n' "seconds" "small first" "small re-run" "large first" "large re-run"
row "engine" engine
row "tar | nc" tar
row "tar | gzip | nc" gz
row "rsync (daemon)" rsync
printf '\n%-22s %12s %12s %12s %12s\n' "ratio" "small first" "small re-run" "large first" "large re-run"
ratio_row "engine / tar | nc" tar
ratio_row "engine / tar|gzip|nc" gz
ratio_row "engine / rsync" rsync
exit $status
