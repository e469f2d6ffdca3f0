# shellcheck shell=bash
# What the multi-host scenario scripts share, sourced by them: steps, bounded waits, the
# failure report and the clean-up; hosts in network namespaces on one bridge or on loopback
# addresses; programs started on those hosts.
#
# The sourcing script sets, before it calls anything here:
#   scenario             its name in messages
#   root                 where begin_run makes the run's work folder W, a subfolder per host
#   tag                  the prefix of its namespaces: letters, then its process id
#   slow, time_scale     the factor of every time limit; STOWHAVEN_TIME_SCALE of the programs
#   report_hosts         the hosts whose output and daily log a failure shows, and
#   report_output_lines  how many of their last lines
#   report_log_lines
# bridge_hosts or loopback_hosts then set net, broadcast and udp_port; broadcast_of and
# port_of override the last two for single hosts.
#
# Variables cross between this file and the sourcing script both ways; the runner's
# script for sh -c is single-quoted on purpose.
# shellcheck disable=SC2016,SC2034,SC2154

step_name="setting up"
pids=()             # this script's children
declare -A running  # the programs that must be running: host -> process id
declare -A pid_of ip_of ns_of broadcast_of port_of
namespaces=()
declare -A fd_of    # client host -> the descriptor that writes its commands
declare -A keys_logged_before  # host -> the server keys its log told before its last start
ok=0

say() { echo "[$(date +%H:%M:%S)] $*"; }

# shellcheck source=tests/e2e/own_processes.sh
source "$(dirname "${BASH_SOURCE[0]}")/own_processes.sh"
cleanup() {
  for fd in "${fd_of[@]}"; do exec {fd}>&- 2>/dev/null || true; done
  # Only the programs still expected to run, and this script's own children.
  for h in "${!running[@]}"; do ! ours "${running[$h]}" || kill -9 "${running[$h]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do ! ours "$pid" || kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  if [ "$ok" = 1 ]; then
    rm -rf "$W"
  else
    echo "$scenario: logs and folders kept in $W"
  fi
}

# begin_run NAME: the run's owner-only work folder W below $root, NAME.XXXXXX, and the
# clean-up at exit.
begin_run() {
  mkdir -p "$root"
  W=$(mktemp -d "$root/$1.XXXXXX")
  chmod 700 "$W"
  trap cleanup EXIT
  trap 'exit 130' INT TERM
}

fail() {
  echo "FAILED at step \"$step_name\": $*" >&2
  for h in $report_hosts; do
    [ -d "$W/$h" ] || continue
    echo "---- $h output:" >&2
    tail -n "$report_output_lines" "$W/$h/output.txt" >&2 2>/dev/null
    echo "---- $h daily log (tail):" >&2
    tail -n "$report_log_lines" "$W/$h"/data/Log/*.txt >&2 2>/dev/null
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
# Sets net_mode to netns where namespaces can be made here, else to loopback with the
# reason in why.
choose_net_mode() {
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
}

# bridge_hosts NET H...: a namespace for each host, joined by a bridge in a hub namespace
# (NET.254); the hosts get NET.1, NET.2, ... in turn and the standard broadcast port.
bridge_hosts() {
  local letters=${tag%"$$"} ns owner pid h n=1
  net=$1
  shift
  # A run ended from outside (a test time-out) could not clean up: its namespaces and the
  # programs in them go now.
  for ns in $(ip netns list 2>/dev/null | sed -n "s/^\\(${letters}[0-9]*[A-Za-z]*\\).*/\\1/p"); do
    owner=${ns#"$letters"}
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
  ip -n "$hub" addr add "$net.254/24" dev br0
  ip -n "$hub" link set br0 up
  for h in "$@"; do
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
  broadcast=$net.255
  udp_port=9542
}

# loopback_hosts H...: the hosts get 127.x.y.11, .12, ... in turn on a random 127.x.y, and
# the run a broadcast port of its own.
loopback_hosts() {
  local h n=11
  net=127.$(( RANDOM % 200 + 20 )).$(( RANDOM % 250 + 1 ))
  for h in "$@"; do
    ip_of[$h]=$net.$n
    n=$((n + 1))
  done
  broadcast=127.255.255.255
  udp_port=$(( 20000 + RANDOM % 20000 ))
}

# Runs the rest on host $1 (its namespace, or here), with its network settings; a host
# without an address of its own binds as the system chooses. The namespace's runner may
# stay as a parent of the program; with $pid_file set, the program's own process id is
# written there before it starts.
pid_file=""
on_host() {
  local h=$1
  shift
  local ip=${ip_of[$h]:-}
  local net_env=(STOWHAVEN_BROADCAST="${broadcast_of[$h]:-$broadcast}" STOWHAVEN_UDP_PORT="${port_of[$h]:-$udp_port}"
    STOWHAVEN_UPNP=off STOWHAVEN_WEB_ROOT= STOWHAVEN_TIME_SCALE="$time_scale" QT_QPA_PLATFORM=offscreen)
  [ -n "$ip" ] && net_env+=(STOWHAVEN_BIND_ADDRESS="$ip" STOWHAVEN_LOCAL_IP="$ip")
  local run=(env "${net_env[@]}" "$@")
  if [ -n "$pid_file" ]; then
    run=(sh -c 'echo $$ >"$0"; exec "$@"' "$pid_file" "${run[@]}")
  fi
  if [ "$net_mode" = netns ]; then
    ip netns exec "${ns_of[$h]}" "${run[@]}"
  else
    "${run[@]}"
  fi
}

# ---- the programs ----
# start_on H COMMAND...: starts the command in the background on host H; sets pid_of[H]
# to the program's own process id.
start_on() {
  local h=$1 i
  shift
  # An earlier run's status would answer the waits for this one (a master, a link) at once.
  rm -f "$W/$h/pid" "$W/$h/status.txt"
  keys_logged_before[$h]=$(logged_keys "$h" | wc -l)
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
    STOWHAVEN_STATUS_FILE="$W/$h/status.txt" CLIENT_HOST_SERVER_KEYS="$W/server_keys"
}

# Files below $1 with their sizes, for "nothing changed".
snapshot() { (cd "$1" && find . -printf '%p %s %y\n' | LC_ALL=C sort); }

# A computer is its key. key_of H: the data folder setting of a one-off program that speaks as
# host H, with a copy of H's key in a folder of its own (the running program's state is left
# alone). own_data NAME: a data folder of its own, so a key of its own.
key_of() {
  mkdir -p "$W/probe-$1"
  chmod 700 "$W/probe-$1"
  cp "$W/$1/data/ComputerKey.pem" "$W/probe-$1/"
  echo "STOWHAVEN_DATA_DIR=$W/probe-$1"
}
own_data() {
  mkdir -p "$W/own-$1"
  chmod 700 "$W/own-$1"
  echo "STOWHAVEN_DATA_DIR=$W/own-$1"
}

make_folders() {
  mkdir -p "$W/$1/data/Log" "$W/$1/config"
  chmod 700 "$W/$1" "$W/$1/data"
}

# status H KEY: the value of KEY in H's status file.
status() { sed -n "s/^$2=//p" "$W/$1/status.txt" 2>/dev/null | head -n 1; }
has_item() { case ",$1," in *",$2,"*) return 0 ;; esac; return 1; }

# ---- the client hosts and their commands ----
# Needs client_bin (the client host), security_id and, for the servers, link_secret.

# set_security_id H: H's settings hold the cloud's security id, as its settings window
# stores it.
set_security_id() {
  local r
  r=$(env STOWHAVEN_DATA_DIR="$W/$1/data" "$client_bin" security-id "$security_id")
  [ "$r" = "= security-id set" ] || fail "the security id could not be set for $1: $r"
}
# The servers' link secret as the server's settings window stores it (the stranger's host
# beside the client host enciphers it as the programs do).
encipher_link_secret() {
  local e
  e=$("$(dirname "$client_bin")/hostile_host" encode-id "$link_secret" | sed -n 's/^= //p')
  [ -n "$e" ] || fail "the link secret could not be enciphered"
  echo "$e"
}
# launch_client H: a client host on H, with the security id, started under the command
# words in client_prefix (for example taskset); its commands go to the fifo fd_of[H].
client_prefix=()
launch_client() {
  local h=$1 fd
  make_folders "$h"
  set_security_id "$h"
  mkfifo "$W/$h/in"
  # The writing end is held open by this script for the host's life.
  exec {fd}<>"$W/$h/in"
  fd_of[$h]=$fd
  # shellcheck disable=SC2046
  start_on "$h" "${client_prefix[@]}" env $(host_env "$h") "$client_bin" <"$W/$h/in" >"$W/$h/output.txt" 2>&1
}
# logged_keys H: the keys H's log told, one a line, oldest first.
logged_keys() { cat "$W/$1"/data/Log/*.txt 2>/dev/null | sed -n "s/.*This server's key: //p" | tr -d ' \r'; }
# trust_server H: the key server H logged at its start goes to the list of keys the
# administrators gave, which the client hosts accept at a first meeting with a server (as a
# person compares the key shown with the one given). A new key of H is added to the list, the
# earlier ones stay; a key that changed is still asked about, and no host says yes to that.
# It waits for the key of H's last start.
trust_server() {
  local h=$1
  wait_for 30 eval 'test "$(logged_keys "$h" | wc -l)" -gt "${keys_logged_before[$h]:-0}"' ||
    fail "$h logged no key of its own"
  logged_keys "$h" >>"$W/server_keys"
}
# start_client H: launch_client, and the host is ready; commands go to it after "client=H".
start_client() {
  local h=$1
  launch_client "$h"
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
