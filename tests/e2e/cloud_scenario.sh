#!/usr/bin/env bash
# Two server programs and a client computer on separate network hosts, from sign-up to a
# restore after the master was killed.
#
#   cloud_scenario.sh SERVER_PROGRAM CLIENT_HOST WORK_ROOT
#
# As root with working network namespaces, each computer gets a namespace of its own (A, B
# and the client, joined by a bridge in a hub namespace, private addresses, ports 8484 and
# 9542 in each); otherwise all three run on loopback addresses 127.x.y.z, after saying why
# (STOW_SCENARIO_NET=loopback asks for that).
# Every step has a time limit; a failure names the step. On failure the logs and folders
# stay below WORK_ROOT (the path is printed); on success they are removed.
#
# The waits hand their conditions to eval in single quotes on purpose: they are evaluated
# again on every try.
# shellcheck disable=SC2016
set -uo pipefail

server_bin=$(readlink -f "${1:?server program}")
client_bin=$(readlink -f "${2:?client host}")
root=$(readlink -m "${3:?work folder}")
[ -x "$server_bin" ] && [ -x "$client_bin" ] || { echo "usage: $0 SERVER_PROGRAM CLIENT_HOST WORK_ROOT" >&2; exit 2; }

# Long intervals are divided by this; the step limits are in real seconds.
time_scale=5
slow=1
# The sanitizer runs are several times slower.
if [ -n "${ASAN_OPTIONS:-}${TSAN_OPTIONS:-}" ]; then slow=4; fi
cloud=Harbour-North
# Servers link to servers only with one security id set on both.
cloud_id="Harbour North id 4711"
password=alice-Secret-5
item_password=Item-Pw-7731

mkdir -p "$root"
W=$(mktemp -d "$root/cloud_scenario.XXXXXX")
chmod 700 "$W"
tag=stowsc$$
step_name="setting up"
pids=()          # this script's children
declare -A running  # the programs that must be running: host -> process id
namespaces=()
ok=0

say() { echo "[$(date +%H:%M:%S)] $*"; }

cleanup() {
  exec 7>&- 2>/dev/null || true
  # Only the programs still expected to run, and this script's own children.
  for h in "${!running[@]}"; do kill -9 "${running[$h]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  if [ "$ok" = 1 ]; then
    rm -rf "$W"
  else
    echo "cloud scenario: logs and folders kept in $W"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "FAILED at step \"$step_name\": $*" >&2
  for h in A B C; do
    [ -d "$W/$h" ] || continue
    echo "---- $h output:" >&2
    tail -n 40 "$W/$h/output.txt" >&2 2>/dev/null
    echo "---- $h daily log (tail):" >&2
    tail -n 60 "$W/$h"/data/Log/*.txt >&2 2>/dev/null
  done
  exit 1
}
step() {
  step_name=$1
  say "step: $step_name"
}

check_running() {
  local h
  for h in "${!running[@]}"; do
    kill -0 "${running[$h]}" 2>/dev/null || { unset "running[$h]"; fail "$h ended unexpectedly"; }
  done
}

# Waits up to $1 seconds (times the slow factor) for the command in the rest to succeed.
wait_for() {
  local limit=$(( $1 * slow * 10 )) i
  shift
  for ((i = 0; i < limit; i++)); do
    if "$@"; then return 0; fi
    (( i % 10 == 9 )) && check_running
    sleep 0.1
  done
  "$@"
}

# ---- the network ----
net_mode=loopback
why=""
if [ "${STOW_SCENARIO_NET:-}" = loopback ]; then
  why="STOW_SCENARIO_NET=loopback"
elif [ "$(id -u)" -ne 0 ]; then
  why="not root"
elif ! command -v ip >/dev/null 2>&1; then
  why="no ip command (iproute2)"
elif ! ip netns add "${tag}probe" 2>/dev/null; then
  why="ip netns does not work here"
else
  ip netns del "${tag}probe"
  net_mode=netns
fi

if [ "$net_mode" = netns ]; then
  # A run ended from outside (a test time-out) could not clean up: its namespaces and the
  # programs in them go now.
  for ns in $(ip netns list 2>/dev/null | sed -n 's/^\(stowsc[0-9]*[A-Za-z]*\).*/\1/p'); do
    owner=${ns#stowsc}
    owner=${owner%%[!0-9]*}
    [ -n "$owner" ] && ! kill -0 "$owner" 2>/dev/null || continue
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
  hub=${tag}hub
  ip netns add "$hub" || fail "hub namespace"
  namespaces+=("$hub")
  ip -n "$hub" link set lo up
  ip -n "$hub" link add br0 type bridge || fail "bridge"
  net=10.213.$(( $$ % 200 + 20 ))
  ip -n "$hub" addr add "$net.254/24" dev br0
  ip -n "$hub" link set br0 up
  declare -A ip_of ns_of
  n=1
  for h in A B C; do
    ns=${tag}$h
    ip netns add "$ns" || fail "namespace $ns"
    namespaces+=("$ns")
    ip -n "$ns" link set lo up
    ip -n "$hub" link add "v$h" type veth peer name eth0 netns "$ns" || fail "veth of $h"
    ip -n "$hub" link set "v$h" master br0 up
    ip -n "$ns" addr add "$net.$n/24" dev eth0
    ip -n "$ns" link set eth0 up
    ip_of[$h]=$net.$n
    ns_of[$h]=$ns
    n=$((n + 1))
  done
  ip_of[OUT]=$net.254
  ns_of[OUT]=$hub
  broadcast=$net.255
  udp_port=9542
  say "network namespaces ${namespaces[*]}: A ${ip_of[A]}, B ${ip_of[B]}, client ${ip_of[C]}"
else
  echo "cloud scenario: no network namespaces ($why); running on loopback addresses instead"
  declare -A ip_of ns_of
  net=127.$(( RANDOM % 200 + 20 )).$(( RANDOM % 250 + 1 ))
  ip_of[A]=$net.11
  ip_of[B]=$net.12
  ip_of[C]=$net.13
  ip_of[OUT]=$net.99
  broadcast=127.255.255.255
  udp_port=$(( 20000 + RANDOM % 20000 ))
  say "loopback: A ${ip_of[A]}, B ${ip_of[B]}, client ${ip_of[C]}, broadcast port $udp_port"
fi

# Runs the rest on host $1 (its namespace, or here), with its network settings. The
# namespace's runner may stay as a parent of the program; with $pid_file set, the
# program's own process id is written there before it starts.
pid_file=""
on_host() {
  local h=$1
  shift
  local net_env=(STOWHAVEN_BIND_ADDRESS="${ip_of[$h]}" STOWHAVEN_LOCAL_IP="${ip_of[$h]}"
    STOWHAVEN_BROADCAST="$broadcast" STOWHAVEN_UDP_PORT="$udp_port" STOWHAVEN_UPNP=off STOWHAVEN_WEB_ROOT=
    STOWHAVEN_TIME_SCALE="$time_scale" QT_QPA_PLATFORM=offscreen)
  local run=(env "${net_env[@]}" "$@")
  if [ -n "$pid_file" ]; then
    # shellcheck disable=SC2016
    run=(sh -c 'echo $$ >"$0"; exec "$@"' "$pid_file" "${run[@]}")
  fi
  if [ "$net_mode" = netns ]; then
    ip netns exec "${ns_of[$h]}" "${run[@]}"
  else
    "${run[@]}"
  fi
}

# start_on H COMMAND...: starts the command in the background on host H; sets pid_of[H]
# to the program's own process id.
start_on() {
  local h=$1 i
  shift
  rm -f "$W/$h/pid"
  # Named explicitly: a background command's input would otherwise be /dev/null.
  pid_file=$W/$h/pid on_host "$h" "$@" <&0 &
  pids+=("$!")
  for ((i = 0; i < 100; i++)); do
    [ -s "$W/$h/pid" ] && break
    sleep 0.1
  done
  [ -s "$W/$h/pid" ] || fail "$h did not start"
  pid_of[$h]=$(cat "$W/$h/pid")
  running[$h]=${pid_of[$h]}
}

host_env() {
  local h=$1
  echo STOWHAVEN_DATA_DIR="$W/$h/data" XDG_CONFIG_HOME="$W/$h/config" STOWHAVEN_PC_NAME="host-$h" \
    STOWHAVEN_STATUS_FILE="$W/$h/status.txt"
}

# encipher TEXT: the settings file's form of a secret, the programs' string cipher (DES in
# ECB mode under the first 8 bytes of the cipher key, zero-padded blocks, upper-case hex).
encipher() {
  local key=${STOWHAVEN_CIPHER_KEY:-QzHarlowpen7358} text=$1
  local key_hex pad=$(( (8 - ${#text} % 8) % 8 ))
  key_hex=$(printf '%s' "${key:0:8}" | od -An -tx1 | tr -d ' \n')
  while [ ${#key_hex} -lt 16 ]; do key_hex+=0; done
  { printf '%s' "$text"; head -c "$pad" /dev/zero; } |
    openssl enc -des-ecb -nopad -K "$key_hex" -provider legacy -provider default |
    od -An -tx1 | tr -d ' \n' | tr a-f A-F
}
cloud_id_enciphered=$(encipher "$cloud_id")
[ -n "$cloud_id_enciphered" ] || { echo "the security id could not be enciphered (openssl)" >&2; exit 2; }

declare -A pid_of
start_server() {
  local h=$1
  mkdir -p "$W/$h/data/Log" "$W/$h/config"
  chmod 700 "$W/$h" "$W/$h/data"
  [ -f "$W/$h/data/MyConfig.dat" ] ||
    printf '[frmSettingsNew]\nedtCloudName=%s\n[frmSetting]\nchkIsCloudID=1\nedtCloudIDNum=%s\n' \
      "$cloud" "$cloud_id_enciphered" >"$W/$h/data/MyConfig.dat"
  # shellcheck disable=SC2046
  start_on "$h" env $(host_env "$h") "$server_bin" --headless >>"$W/$h/output.txt" 2>&1
}

# status H KEY: the value of KEY in H's status file.
status() { sed -n "s/^$2=//p" "$W/$1/status.txt" 2>/dev/null | head -n 1; }
has_item() { case ",$1," in *",$2,"*) return 0 ;; esac; return 1; }

# ---- the client host and its commands ----
start_client() {
  mkdir -p "$W/C/data/Log" "$W/C/config"
  chmod 700 "$W/C" "$W/C/data"
  # A computer of the cloud has the servers' security id too.
  [ -f "$W/C/data/MyConfig.dat" ] ||
    printf '[frmSetting]\nchkIsCloudID=1\nedtCloudIDNum=%s\n' "$cloud_id_enciphered" >"$W/C/data/MyConfig.dat"
  mkfifo "$W/C/in"
  # The writing end is held open by this script (descriptor 7) for the host's life.
  exec 7<>"$W/C/in"
  # shellcheck disable=SC2046
  start_on C env $(host_env C) "$client_bin" <"$W/C/in" >"$W/C/output.txt" 2>&1
  wait_for 30 grep -q '^READY' "$W/C/output.txt" || fail "the client host did not start"
}

answers() { grep -c '^= ' "$W/C/output.txt"; }
# cmd LIMIT WORDS...: sends one command and sets $answer to its answer line (without "= ").
answer=""
cmd() {
  local limit=$1 before
  shift
  before=$(answers)
  echo "$*" >&7 || fail "the client host is gone (command $*)"
  wait_for "$limit" eval 'test "$(answers)" -gt "$before"' || fail "no answer to \"$*\""
  answer=$(grep '^= ' "$W/C/output.txt" | sed -n "$((before + 1))p" | cut -c3-)
  say "client: $* -> $answer"
}
expect() {
  [ "$answer" = "$1" ] || fail "expected \"$1\", got \"$answer\""
}

# Files below $1 with their sizes, for "nothing changed".
snapshot() { (cd "$1" && find . -printf '%p %s %y\n' | LC_ALL=C sort); }

same_file() { cmp -s "$1" "$2"; }

# ---- the fixture ----
src=$W/C/src
mkdir -p "$src/tree/Ordner/tief/tiefer" "$src/tree/empty" "$src/secret/inner" "$src/later"
printf 'top level\n' >"$src/tree/top.txt"
printf 'deep down\n' >"$src/tree/Ordner/tief/tiefer/deep.txt"
printf 'zwischen\n' >"$src/tree/Ordner/mid.txt"
printf 'non-ASCII name\n' >"$src/tree/Ordner/Ünïcødé-名前.txt"
# More than one chunk (8 MiB) of data that does not compress.
head -c $(( 8 * 1048576 + 4321 )) /dev/urandom >"$src/tree/big.bin"
printf 'secret one\n' >"$src/secret/s1.txt"
head -c 300000 /dev/urandom >"$src/secret/inner/s2.bin"
printf 'stays on the master\n' >"$src/later/l.txt"
tree_files=(top.txt Ordner/tief/tiefer/deep.txt Ordner/mid.txt "Ordner/Ünïcødé-名前.txt" big.bin)
secret_files=(s1.txt inner/s2.bin)

F_A=$W/A/data/Stowhaven.Backup
F_B=$W/B/data/Stowhaven.Backup

# ---- the scenario ----
step "server A starts and is master"
start_server A
wait_for 60 eval 'test "$(status A master)" = 1' || fail "A is not master"
id_A=$(status A pc)
wait_for 60 eval 'test "$(status A server)" = "$id_A"' || fail "A is not linked to itself"

step "server B starts; both list both, A stays master"
start_server B
wait_for 60 eval 'test -n "$(status B pc)"' || fail "B has no status"
id_B=$(status B pc)
for h in A B; do
  wait_for 90 eval 'has_item "$(status '$h' servers)" "$id_A" && has_item "$(status '$h' servers)" "$id_B" && test "$(status '$h' server)" = "$id_A"' ||
    fail "$h does not list both servers linked to A"
done
[ "$(status B master)" = 0 ] || fail "B is master as well"
[ "$(status A cloud)" = "$cloud" ] && [ "$(status B cloud)" = "$cloud" ] || fail "the cloud name"

step "client starts"
start_client
cmd 10 whoami
id_C=${answer#pc }
[ -n "$id_C" ] || fail "the client has no computer id"

step "client signs alice up at A:8484"
cmd 40 signup "${ip_of[A]}" 8484 alice "$password"
expect "signup Completed"
cmd 40 signup "${ip_of[A]}" 8484 alice other-password
expect "signup Exist"
cmd 40 signup "${ip_of[A]}" 8484 mallory mallory-Secret-1
expect "signup Completed"

step "a login with a wrong password fails"
cmd 10 login "${ip_of[A]}" 8484 "$cloud" alice wrong-password
cmd 90 wait-login $(( 60 * slow ))
expect "login FAIL Password is incorrect.Please input password again."

step "alice logs in at A"
cmd 10 login "${ip_of[A]}" 8484 "$cloud" alice "$password"
cmd 150 wait-login $(( 120 * slow ))
expect "login OK $id_A"

# B keeps a file of its own inside the folder where the copy of the tree lands.
stored_tree_B=$F_B/$id_C/_Driver$src/tree
mkdir -p "$stored_tree_B"
printf 'only on B\n' >"$stored_tree_B/kept-on-B.txt"

step "alice backs up a tree and an encrypted item to A"
cmd 90 backup "$src/tree"
case "$answer" in "backup started "*) ;; *) fail "$answer" ;; esac
cmd 90 backup "$src/secret" "$item_password"
cmd 300 wait-backup "$src/tree" $(( 240 * slow ))
expect "backup done $src/tree"
cmd 300 wait-backup "$src/secret" $(( 240 * slow ))
expect "backup done $src/secret"
stored_tree_A=$F_A/$id_C/_Driver$src/tree
stored_secret_A=$F_A/$id_C/_Driver$src/secret
for f in "${tree_files[@]}"; do
  same_file "$src/tree/$f" "$stored_tree_A/$f" || fail "A holds no exact copy of tree/$f"
done
for f in "${secret_files[@]}"; do
  enc=$(ls "$stored_secret_A/$f"* 2>/dev/null | head -n 1)
  [ -n "$enc" ] || fail "A holds no secret/$f"
  ! same_file "$src/secret/$f" "$enc" || fail "secret/$f is stored in the clear"
done

step "B gets the copies (copy count 2) and keeps its own file"
wait_for 60 eval 'case "$(status A account.alice)" in 2\|*) true ;; *) false ;; esac' || fail "alice's copy count on A"
tree_on_B() {
  local f
  for f in "${tree_files[@]}"; do same_file "$src/tree/$f" "$stored_tree_B/$f" || return 1; done
}
secret_on_B() {
  local f enc
  for f in "${secret_files[@]}"; do
    enc=$(ls "$stored_secret_A/$f"* | head -n 1)
    same_file "$enc" "$F_B/$id_C/_Driver$src/secret/${enc#"$stored_secret_A/"}" || return 1
  done
}
wait_for 240 tree_on_B || fail "B holds no copy of the tree (replication)"
wait_for 120 secret_on_B || fail "B holds no copy of the encrypted item (replication)"
[ "$(cat "$stored_tree_B/kept-on-B.txt" 2>/dev/null)" = "only on B" ] || fail "B's own file was removed by the copy"
wait_for 60 eval 'has_item "$(status B account.alice | tr "|" ",")" "$src/tree"' || fail "B does not list the copied path for alice"

step "with copy count 1 a further item stays on A"
cmd 10 copies 1
wait_for 60 eval 'case "$(status A account.alice)" in 1\|*) true ;; *) false ;; esac' || fail "the copy count did not reach A"
cmd 90 backup "$src/later"
cmd 200 wait-backup "$src/later" $(( 180 * slow ))
expect "backup done $src/later"
same_file "$src/later/l.txt" "$F_A/$id_C/_Driver$src/later/l.txt" || fail "A holds no copy of later/l.txt"
wait_for 60 eval 'has_item "$(status A account.alice | tr "|" ",")" "$src/later"' || fail "A does not list the later path"
# Long enough for a copy that should not happen to have begun.
sleep $(( 15 * slow ))
[ ! -e "$F_B/$id_C/_Driver$src/later" ] || fail "the item was copied to B with copy count 1"

step "probes change nothing"
before_A=$(snapshot "$F_A")
before_B=$(snapshot "$F_B")
# The probe itself reads alice's data where it may: from her computer's address.
r=$(on_host C "$client_bin" probe-read "${ip_of[A]}" 8484 "$F_A" "$id_C" "$src/tree" "$src/tree/top.txt")
[ "$r" = "= probe-read LEAK size $(stat -c %s "$src/tree/top.txt")" ] || fail "the owner's own read was refused: $r"
# An unproven socket (an address no computer announced) asks for alice's data on B and on A.
for h in A B; do
  F=$W/$h/data/Stowhaven.Backup
  r=$(on_host OUT "$client_bin" probe-read "${ip_of[$h]}" 8484 "$F" "$id_C" "$src/tree" "$src/tree/top.txt") ||
    fail "probe-read did not run"
  say "probe-read at $h: $r"
  case "$r" in "= probe-read REFUSED"*) ;; *) fail "an unproven socket read alice's data at $h: $r" ;; esac
done
# A listed server's address (A's) asks B for folders outside its storage folder.
r=$(on_host A "$client_bin" probe-copy "${ip_of[B]}" 8484 "$F_B" ../x "$id_C/../../x" "../../escape" "$id_C/_Driver/../../../y") ||
  fail "probe-copy did not run"
say "probe-copy at B: $r"
[ ! -e "$W/B/data/x" ] && [ ! -e "$W/B/x" ] && [ ! -e "$W/B/data/escape" ] && [ ! -e "$W/B/data/y" ] ||
  fail "a server-copy dialogue wrote outside B's storage folder"
# alice's link asks for mallory's password to change.
cmd 10 forge-password mallory forged-pw-0
wait_for 30 eval 'grep -q "dropped \"acs_cp\"" "$W"/A/data/Log/*.txt' || fail "A did not drop the forged acs_cp"
[ "$(snapshot "$F_A")" = "$before_A" ] || fail "A's storage folder changed"
[ "$(snapshot "$F_B")" = "$before_B" ] || fail "B's storage folder changed"

step "B's watcher reports a file made and renamed in its storage folder"
printf 'watch me\n' >"$F_B/watch-probe.txt"
mv "$F_B/watch-probe.txt" "$F_B/watch-renamed.txt"
wait_for 30 eval 'grep -q "CREATE: .*watch-probe.txt" "$W"/B/data/Log/*.txt' || fail "no CREATE text in B's log"
wait_for 30 eval 'grep -q "RENAMEITEM: .*watch-probe.txt <to> .*watch-renamed.txt" "$W"/B/data/Log/*.txt' ||
  fail "no RENAMEITEM text in B's log"

step "A is killed; B becomes master"
unset 'running[A]'
kill -9 "${pid_of[A]}"
wait_for 10 eval '! kill -0 "${pid_of[A]}" 2>/dev/null' || { running[A]=${pid_of[A]}; fail "A still runs after kill -9"; }
wait_for 120 eval 'test "$(status B master)" = 1 && test "$(status B server)" = "$id_B"' || fail "B did not become master"

step "the client finds B and logs in there"
cmd 200 wait-login $(( 180 * slow )) "$id_A"
expect "login OK $id_B"

step "the client restores alice's items from B"
cmd 130 wait-item "$src/tree" $(( 120 * slow ))
case "$answer" in "item $id_C "*" 0") ;; *) fail "no restore row for the tree from B: $answer" ;; esac
cmd 130 wait-item "$src/secret" $(( 120 * slow ))
case "$answer" in "item $id_C "*" 1") ;; *) fail "no encrypted restore row from B: $answer" ;; esac
restored=$W/C/restored
cmd 300 restore "$src/tree" "$restored/tree" $(( 240 * slow ))
expect "restore done $src/tree"
for f in "${tree_files[@]}"; do
  same_file "$src/tree/$f" "$restored/tree/$f" || fail "restored tree/$f differs"
done
cmd 300 restore "$src/secret" "$restored/secret" $(( 240 * slow )) "$item_password"
expect "restore done $src/secret"
for f in "${secret_files[@]}"; do
  same_file "$src/secret/$f" "$restored/secret/$f" || fail "restored secret/$f is not the deciphered original"
done

step "no storage-folder notice reached the client"
cmd 10 notices nb_fcn
expect "notices nb_fcn 0"
# The count is real: the announcements of alice's items were counted.
cmd 10 notices nb_ari
[ "${answer#notices nb_ari }" -gt 0 ] 2>/dev/null || fail "the client counted no notices at all: $answer"

# Last, as it logs alice out: the forged change reached no server.
step "mallory still logs in with her own password"
cmd 10 login "${ip_of[B]}" 8484 "$cloud" mallory mallory-Secret-1
cmd 150 wait-login $(( 120 * slow ))
expect "login OK $id_B"

step "shut-down"
unset 'running[C]'
echo quit >&7
exec 7>&-
wait_for 60 eval '! kill -0 "${pid_of[C]}" 2>/dev/null' || { running[C]=${pid_of[C]}; fail "the client host did not end"; }
unset 'running[B]'
kill -TERM "${pid_of[B]}"
wait_for 60 eval '! kill -0 "${pid_of[B]}" 2>/dev/null' || { running[B]=${pid_of[B]}; fail "B did not end on SIGTERM"; }

ok=1
say "cloud scenario passed ($net_mode)"
