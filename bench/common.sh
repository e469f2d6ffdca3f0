# Helpers shared by the benchmark scripts (sourced; not run on its own).

now() { date +%s.%N; }
calc() { python3 -c "print($1)"; }
elapsed() { python3 -c "print('%.3f' % ($2 - $1))"; }
# Runs a command, then sync (a copy is flushed before its time ends); sets $secs (both), $cpu
# (the command's user + system seconds) and $rss (the largest resident set of the command or
# of one of its children, KiB). Needs $work.
timed() {
  local t0 t1 u s
  t0=$(now)
  /usr/bin/time -f "%U %S %M" -o "$work/time.txt" "$@"
  sync
  t1=$(now)
  secs=$(calc "'%.3f' % ($t1 - $t0)")
  read -r u s rss <"$work/time.txt"
  cpu=$(calc "'%.3f' % ($u + $s)")
}

# Reads every file below a folder, so that the next reader finds them in the cache.
warm() { find "$1" -type f -print0 | xargs -0 cat >/dev/null 2>&1 || true; sync; }

free_port() { python3 -c "import socket; s=socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1]); s.close()"; }

# The file system under a folder, and whether it keeps a journal (ext3/ext4: a running
# journal shows under /proc/fs/jbd2). Without one, each flush of a single file is a device
# flush of its own, which the small-file rows feel most.
describe_fs() {
  local type source journal=unknown
  type=$(stat -f -c %T "$1")
  source=$(findmnt -no SOURCE -T "$1" 2>/dev/null || true)
  case "$type" in
    ext2/ext3 | ext4)
      journal=no
      compgen -G "/proc/fs/jbd2/$(basename "$source")-*" >/dev/null && journal=yes
      ;;
  esac
  echo "File system of $1: $type on ${source:-?}, journal: $journal"
}

# a / b to three significant digits, or "n/a" when either is missing or not positive.
ratio() {
  python3 -c "a,b='$1','$2'; print('%.3g' % (float(a) / float(b)) if a and b and float(b) > 0 and float(a) > 0 else 'n/a')"
}

# label, value, goal (a ratio at most this), printed with whether the goal is met.
goal_row() {
  local verdict
  verdict=$(python3 -c "v,g='$2',$3; print('n/a' if v=='n/a' else ('met' if float(v) <= g else 'MISSED'))")
  printf '%-42s %8s   goal <= %-5s %s\n' "$1" "$2" "$3" "$verdict"
}

# check_copies src stored encrypted copy...: every copy, and the engine's stored tree unless
# it is enciphered, must hold the same names and bytes as src; an enciphered stored tree
# must hold as many files (under suffixed names). Sets status=1 on a difference.
check_copies() {
  local src=$1 stored=$2 encrypted=$3
  shift 3
  local copies=("$@")
  if [ "$encrypted" = 1 ]; then
    if [ "$(find "$src" -type f | wc -l)" != "$(find "$stored" -type f | wc -l)" ]; then
      echo "DIFFERENT: $stored holds another number of files"
      status=1
    fi
  else
    copies+=("$stored")
  fi
  local copy
  for copy in "${copies[@]}"; do
    if ! diff -r --no-dereference -q "$src" "$copy" >/dev/null; then
      echo "DIFFERENT: $copy"
      diff -r --no-dereference -q "$src" "$copy" | head -5
      status=1
    fi
  done
}

# The options of the benchmarks that take only --memory and a build folder: sets memory
# (0 or 1) and build (default $root/build).
parse_memory_and_build() {
  memory=0
  build="$root/build"
  while [ $# -gt 0 ]; do
    case "$1" in
      --memory) memory=1; shift ;;
      -*) echo "error: unknown option $1" >&2; exit 2 ;;
      *) build="$1"; shift ;;
    esac
  done
}

# The encrypted peer: "tar | openssl s_client" into "openssl s_server | tar -x" over TLS 1.3
# with the suite the programs prefer and an Ed25519 key on each end, so that both sides
# verify a certificate as the programs do. -no_ign_eof ends the client at the end of its
# input (-quiet alone would wait for the server), -nocommands keeps it from reading data
# lines that begin with K, Q or R as commands; the server's input never ends, so it closes
# only once the client did. Needs $work.
tls_keys() {
  [ -f "$work/tls/b.pem" ] && return
  mkdir -p "$work/tls"
  for n in a b; do
    openssl req -x509 -newkey ed25519 -keyout "$work/tls/$n.key" -out "$work/tls/$n.pem" -nodes -subj "/CN=$n" \
      -days 2 2>/dev/null
  done
}
tls_tar() {  # src dest; prints "<seconds> <processor seconds of both ends>"
  local port t0 t1
  tls_keys
  mkdir -p "$2"
  port=$(free_port)
  /usr/bin/time -f "%U %S" -o "$work/time.txt" bash -c '
    src="$1" dest="$2" port="$3" tls="$4"
    suite=TLS_AES_128_GCM_SHA256
    exec 3< <(sleep 3600)
    holder=$!
    (openssl s_server -accept "127.0.0.1:$port" -quiet -naccept 1 -tls1_3 -ciphersuites $suite \
       -cert "$tls/a.pem" -key "$tls/a.key" -Verify 1 <&3 2>/dev/null | tar -x -C "$dest") &
    recv=$!
    exec 3<&-
    sleep 0.3
    t0=$(date +%s.%N)
    tar -c -C "$src" . | openssl s_client -connect "127.0.0.1:$port" -quiet -no_ign_eof -nocommands -tls1_3 \
      -ciphersuites $suite -cert "$tls/b.pem" -key "$tls/b.key" >/dev/null 2>&1
    wait "$recv"
    sync
    t1=$(date +%s.%N)
    kill "$holder" 2>/dev/null
    echo "$t0 $t1" >"$5"' _ "$1" "$2" "$port" "$work/tls" "$work/span.txt"
  read -r t0 t1 <"$work/span.txt"
  echo "$(elapsed "$t0" "$t1") $(calc "'%.3f' % ($(tr ' ' '+' <"$work/time.txt"))")"
}

# make_trees work small large large_mb [name count]...: under |work|, src-small (|small| files
# of 1..16 KiB, half random, half text-like: the two compress very differently), src-large
# (|large| files of |large_mb| MiB) and, for each name and count, src-<name> made as
# src-small with a seed of its own.
make_trees() {
  python3 - "$@" <<'PY'
import os, random, sys
work, small, large, large_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
extra = sys.argv[5:]

def small_tree(name, count, seed):
    rnd = random.Random(seed)
    src = os.path.join(work, name)
    for i in range(count):
        d = os.path.join(src, "d%04d" % (i // 100), "s%02d" % ((i // 10) % 10))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%06d.dat" % i), "wb") as f:
            n = rnd.randint(1024, 16384)
            f.write(rnd.randbytes(n // 2) + (b"line of text %d\n" % i) * (n // 32))

small_tree("src-small", small, 4242)
for k in range(0, len(extra), 2):
    small_tree("src-" + extra[k], int(extra[k + 1]), 4243 + k // 2)
rnd = random.Random(4242)
src = os.path.join(work, "src-large")
os.makedirs(src, exist_ok=True)
block = rnd.randbytes(1 << 20)
for i in range(large):
    with open(os.path.join(src, "big%d.bin" % i), "wb") as f:
        for m in range(large_mb):
            f.write(block[m % 7:] + block[:m % 7])
PY
}
