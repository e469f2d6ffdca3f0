#!/usr/bin/env bash
# Three server programs and two client computers of one account on separate network hosts,
# from sign-up to a restore after the master was killed and the storage computer restarted.
# Servers A and B and the clients share a security id; server D has none and must stay
# alone. The client logs in at B, which is not the master.
#
#   cloud_scenario.sh SERVER_PROGRAM CLIENT_HOST WORK_ROOT
#
# As root with working network namespaces, each computer gets a namespace of its own (A, B,
# D, the client C and the second client E, joined by a bridge in a hub namespace, private
# addresses, ports 8484 and 9542 in each); otherwise all of them run on loopback addresses
# 127.x.y.z, after saying why (STOW_SCENARIO_NET=loopback asks for that).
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
password=alice-Secret-5
new_password=alice-Changed-6
security_id=Harbour-Gate-4471
item_password=Item-Pw-7731

mkdir -p "$root"
W=$(mktemp -d "$root/cloud_scenario.XXXXXX")
chmod 700 "$W"
tag=stowsc$$
step_name="setting up"
pids=()          # this script's children
declare -A running  # the programs that must be running: host -> process id
namespaces=()
declare -A fd_of    # client host -> the descriptor that writes its commands
ok=0

say() { echo "[$(date +%H:%M:%S)] $*"; }

cleanup() {
  for fd in "${fd_of[@]}"; do exec {fd}>&- 2>/dev/null || true; done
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
  for h in A B C D E; do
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
  for h in A B C D E; do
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
  say "network namespaces ${namespaces[*]}: A ${ip_of[A]}, B ${ip_of[B]}, D ${ip_of[D]}, clients ${ip_of[C]} ${ip_of[E]}"
else
  echo "cloud scenario: no network namespaces ($why); running on loopback addresses instead"
  declare -A ip_of ns_of
  net=127.$(( RANDOM % 200 + 20 )).$(( RANDOM % 250 + 1 ))
  ip_of[A]=$net.11
  ip_of[B]=$net.12
  ip_of[C]=$net.13
  ip_of[D]=$net.14
  ip_of[E]=$net.15
  ip_of[OUT]=$net.99
  broadcast=127.255.255.255
  udp_port=$(( 20000 + RANDOM % 20000 ))
  say "loopback: A ${ip_of[A]}, B ${ip_of[B]}, D ${ip_of[D]}, clients ${ip_of[C]} ${ip_of[E]}, broadcast port $udp_port"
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
  # Named explicitly: a background command's input would otherwise be /dev/null. The
  # programs do not hold the clients' command pipes.
  (
    for fd in "${fd_of[@]}"; do exec {fd}>&-; done
    pid_file=$W/$h/pid on_host "$h" "$@"
  ) <&0 &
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

declare -A pid_of
make_folders() {
  mkdir -p "$W/$1/data/Log" "$W/$1/config"
  chmod 700 "$W/$1" "$W/$1/data"
}
# set_security_id H: H's settings hold the cloud's security id, as its settings window
# stores it.
set_security_id() {
  local r
  r=$(env STOWHAVEN_DATA_DIR="$W/$1/data" "$client_bin" security-id "$security_id")
  [ "$r" = "= security-id set" ] || fail "the security id could not be set for $1: $r"
}
# server_settings H [with-id]: H's folders and its settings file with the cloud name.
server_settings() {
  make_folders "$1"
  printf '[frmSettingsNew]\nedtCloudName=%s\n' "$cloud" >"$W/$1/data/MyConfig.dat"
  [ "${2:-}" != with-id ] || set_security_id "$1"
}
start_server() {
  local h=$1
  # shellcheck disable=SC2046
  start_on "$h" env $(host_env "$h") "$server_bin" --headless >>"$W/$h/output.txt" 2>&1
}

# status H KEY: the value of KEY in H's status file.
status() { sed -n "s/^$2=//p" "$W/$1/status.txt" 2>/dev/null | head -n 1; }
has_item() { case ",$1," in *",$2,"*) return 0 ;; esac; return 1; }

# ---- the client hosts and their commands ----
# start_client H: a client host on H, with the security id; commands go to it after "client=H".
start_client() {
  local h=$1 fd
  make_folders "$h"
  set_security_id "$h"
  mkfifo "$W/$h/in"
  # The writing end is held open by this script for the host's life.
  exec {fd}<>"$W/$h/in"
  fd_of[$h]=$fd
  # shellcheck disable=SC2046
  start_on "$h" env $(host_env "$h") "$client_bin" <"$W/$h/in" >"$W/$h/output.txt" 2>&1
  wait_for 30 grep -q '^READY' "$W/$h/output.txt" || fail "the client host $h did not start"
}
# stop_client H: "quit", and the host ends.
stop_client() {
  local h=$1 fd=${fd_of[$1]}
  unset "running[$h]"
  echo quit >&"$fd"
  exec {fd}>&-
  unset "fd_of[$h]"
  wait_for 60 eval '! kill -0 "${pid_of[$h]}" 2>/dev/null' || { running[$h]=${pid_of[$h]}; fail "the client host $h did not end"; }
}

client=C
answers() { grep -c '^= ' "$W/$client/output.txt"; }
# cmd LIMIT WORDS...: sends one command to $client and sets $answer to its answer line
# (without "= ").
answer=""
cmd() {
  local limit=$1 before
  shift
  before=$(answers)
  echo "$*" >&"${fd_of[$client]}" || fail "the client host $client is gone (command $*)"
  wait_for "$limit" eval 'test "$(answers)" -gt "$before"' || fail "no answer from $client to \"$*\""
  answer=$(grep '^= ' "$W/$client/output.txt" | sed -n "$((before + 1))p" | cut -c3-)
  say "$client: $* -> $answer"
}
# expect ANSWER [WHY]: WHY says what the answer means when it is not the expected one.
expect() {
  [ "$answer" = "$1" ] || fail "expected \"$1\", got \"$answer\"${2:+ ($2)}"
}
# login_ok H ACCOUNT PASSWORD SERVER WHY: a login at H that must link to SERVER. A refusal
# is retried a few times, as a change may still be on its way between the servers.
login_ok() {
  local h=$1 account=$2 pw=$3 want=$4 why=$5
  for _ in 1 2 3; do
    cmd 10 login "${ip_of[$h]}" 8484 "$cloud" "$account" "$pw"
    cmd 150 wait-login $(( 120 * slow ))
    [ "$answer" = "login OK $want" ] && return 0
    sleep $(( 3 * slow ))
  done
  expect "login OK $want" "$why"
}
# login_refused H ACCOUNT PASSWORD WHY
login_refused() {
  cmd 10 login "${ip_of[$1]}" 8484 "$cloud" "$2" "$3"
  cmd 90 wait-login $(( 60 * slow ))
  expect "login FAIL Password is incorrect.Please input password again." "$4"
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
server_settings A with-id
start_server A
wait_for 60 eval 'test "$(status A master)" = 1' || fail "A is not master"
id_A=$(status A pc)
wait_for 60 eval 'test "$(status A server)" = "$id_A"' || fail "A is not linked to itself"

step "server B starts; both list both, A stays master"
server_settings B with-id
start_server B
wait_for 60 eval 'test -n "$(status B pc)"' || fail "B has no status"
id_B=$(status B pc)
for h in A B; do
  wait_for 90 eval 'has_item "$(status '$h' servers)" "$id_A" && has_item "$(status '$h' servers)" "$id_B" && test "$(status '$h' server)" = "$id_A"' ||
    fail "$h does not list both servers linked to A"
done
[ "$(status B master)" = 0 ] || fail "B is master as well"
[ "$(status A cloud)" = "$cloud" ] && [ "$(status B cloud)" = "$cloud" ] || fail "the cloud name"

step "server D without a security id starts in the same cloud and stays alone"
server_settings D
start_server D
wait_for 60 eval 'test -n "$(status D pc)"' || fail "D has no status"
id_D=$(status D pc)
wait_for 90 eval 'test "$(status D master)" = 1 && test "$(status D server)" = "$id_D"' ||
  fail "D, without a security id, is not its own master (server: $(status D server))"
[ "$(status D cloud)" = "$cloud" ] || fail "D's cloud name"
d_alone() {
  local h
  ! has_item "$(status D servers)" "$id_A" && ! has_item "$(status D servers)" "$id_B" || return 1
  for h in A B; do ! has_item "$(status $h servers)" "$id_D" || return 1; done
  test "$(status D master)" = 1 && test "$(status D server)" = "$id_D"
}
# Longer than A and B took to link; checked again further on.
sleep $(( 10 * slow ))
d_alone || fail "a server without a security id was linked: D lists \"$(status D servers)\", A \"$(status A servers)\", B \"$(status B servers)\""

step "client starts"
start_client C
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
wait_for 60 eval 'has_item "$(status B accounts)" alice && has_item "$(status B accounts)" mallory' ||
  fail "the accounts signed up at A did not reach B (B lists \"$(status B accounts)\")"

step "a login with a wrong password fails"
login_refused B alice wrong-password "a wrong password was accepted at B"

step "alice logs in at B, which is not master, and is linked to A"
cmd 10 login "${ip_of[B]}" 8484 "$cloud" alice "$password"
cmd 150 wait-login $(( 120 * slow ))
expect "login OK $id_A" "a login at B must end on a link to the master A"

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
wait_for 60 eval 'has_item "$(status A account.alice | tr "|" ",")" "$src/tree" && has_item "$(status A account.alice | tr "|" ",")" "$src/secret"' ||
  fail "the master A did not register alice's backups (account.alice=\"$(status A account.alice)\"): a login at B must bind alice on her link to A"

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

step "D, without the security id, is still alone and got nothing of alice's"
d_alone || fail "D was linked meanwhile: D lists \"$(status D servers)\", A \"$(status A servers)\", B \"$(status B servers)\""
[ -z "$(status D accounts)" ] || fail "a server without the security id received accounts: \"$(status D accounts)\""
[ ! -e "$W/D/data/Stowhaven.Backup/$id_C" ] || fail "a server without the security id received alice's data"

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

step "alice changes her password at her computer"
cmd 10 change-password "$password" "$new_password"
expect "change-password Completed"

step "a second computer of alice's: A and B take the new password and refuse the old one"
start_client E
client=E
cmd 10 whoami
id_E=${answer#pc }
[ -n "$id_E" ] && [ "$id_E" != "$id_C" ] || fail "the second client has no computer id of its own: \"$id_E\""
login_ok A alice "$new_password" "$id_A" "the master A refuses alice's new password"
login_ok B alice "$new_password" "$id_A" "B refuses alice's new password: the change did not reach every server"
login_refused A alice "$password" "the master A still takes alice's old password"
login_refused B alice "$password" "B still takes alice's old password: the change did not reach every server"
login_ok B alice "$new_password" "$id_A" "alice's new password at B"
client=C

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

# The client logs in again with the password in its record, which is the new one.
step "the client finds B and logs in there"
cmd 200 wait-login $(( 180 * slow )) "$id_A"
expect "login OK $id_B" "the client logs in again at B with alice's new password"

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

step "after the master was killed, B takes alice's new password and refuses the old one"
client=E
login_refused B alice "$password" "B takes alice's old password again after the failover"
login_ok B alice "$new_password" "$id_B" "B refuses alice's new password after the failover"

# The items are alice's computer's; this one reads them as her account's.
restore_on_E() {
  local save=$1 f
  cmd 130 wait-item "$src/tree" $(( 120 * slow ))
  case "$answer" in "item $id_C "*" 0") ;; *) fail "the second computer has no restore row for alice's tree from B: $answer" ;; esac
  cmd 300 restore "$src/tree" "$save/tree" $(( 240 * slow ))
  expect "restore done $src/tree" "B refused the second computer of alice's account"
  for f in "${tree_files[@]}"; do
    same_file "$src/tree/$f" "$save/tree/$f" || fail "tree/$f restored on the second computer ($save) differs"
  done
}

step "alice's second computer restores her items from B"
restore_on_E "$W/E/restored"
cmd 130 wait-item "$src/secret" $(( 120 * slow ))
case "$answer" in "item $id_C "*" 1") ;; *) fail "the second computer has no encrypted restore row from B: $answer" ;; esac
cmd 300 restore "$src/secret" "$W/E/restored/secret" $(( 240 * slow )) "$item_password"
expect "restore done $src/secret" "B refused the second computer of alice's account"
for f in "${secret_files[@]}"; do
  same_file "$src/secret/$f" "$W/E/restored/secret/$f" || fail "secret/$f restored on the second computer is not the deciphered original"
done

# Without alice's own computer online, only what B kept tells it whose the items are.
step "alice's computer ends; B restarts; her second computer restores again"
stop_client C
unset 'running[B]'
kill -TERM "${pid_of[B]}"
wait_for 60 eval '! kill -0 "${pid_of[B]}" 2>/dev/null' || { running[B]=${pid_of[B]}; fail "B did not end on SIGTERM"; }
# The link flag stays up while the client tries again; its list of online computers is
# emptied when the link is lost and filled when it is up.
wait_for 60 eval '! has_item "$(status E online)" "$id_B"' || fail "the second computer still lists B online after B ended"
start_server B
wait_for 120 eval 'test "$(status B master)" = 1 && test "$(status B server)" = "$id_B"' || fail "B is not master again after its restart"
wait_for 200 eval 'has_item "$(status E online)" "$id_B"' || fail "the second computer did not link again to the restarted B"
cmd 200 wait-login $(( 180 * slow ))
expect "login OK $id_B" "the second computer logs in again at the restarted B"
restore_on_E "$W/E/restored-again"

# Last, as it logs alice out: the forged change reached no server.
step "mallory still logs in with her own password"
login_ok B mallory mallory-Secret-1 "$id_B" "mallory's password was changed by alice's forged request"

step "shut-down"
stop_client E
unset 'running[B]'
kill -TERM "${pid_of[B]}"
wait_for 60 eval '! kill -0 "${pid_of[B]}" 2>/dev/null' || { running[B]=${pid_of[B]}; fail "B did not end on SIGTERM"; }
unset 'running[D]'
kill -TERM "${pid_of[D]}"
wait_for 60 eval '! kill -0 "${pid_of[D]}" 2>/dev/null' || { running[D]=${pid_of[D]}; fail "D did not end on SIGTERM"; }

ok=1
say "cloud scenario passed ($net_mode)"
