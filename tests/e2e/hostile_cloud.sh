#!/usr/bin/env bash
# A stranger on the LAN of a cloud of two server programs and a logged-in client: every
# attempt to pass for a server, for another user's computer, or to wear the programs down
# is refused, changes nothing, and the programs go on serving. A second computer of the
# user meets its master for the first time while the stranger races for it; a server
# reinstalled without its data folder, then without its key file, is taken again.
#
#   hostile_cloud.sh SERVER_PROGRAM CLIENT_PROGRAM CLIENT_HOST HOSTILE_HOST WORK_ROOT [PART...]
#
# The steps after the cloud is up come in three parts, each in a file of its own beside this
# one: impostors (fake masters, servers and owners), floods, and keys (a master lost, other
# ids, a reinstall, key tables). They run in that order, all of them unless some are named;
# each alone starts from the same cloud, so that the parts of a suite run side by side.
# As root with working network namespaces, A, B, the clients C and D and the stranger X each
# get a namespace of their own on one bridge, and a lone client program gets a namespace with
# nothing but its loopback; otherwise everything runs on loopback addresses 127.x.y.z, after
# saying why (STOW_SCENARIO_NET=loopback asks for that).
# Every wait is bounded; a failure names the step and the case. On failure the logs and
# folders stay below WORK_ROOT (the path is printed); on success they are removed.
#
# The waits hand their conditions to eval in single quotes on purpose: they are evaluated
# again on every try.
# shellcheck disable=SC2016
set -uo pipefail

server_bin=$(readlink -f "${1:?server program}")
client_bin=$(readlink -f "${2:?client program}")
host_bin=$(readlink -f "${3:?client host}")
hostile_bin=$(readlink -f "${4:?hostile host}")
root=$(readlink -m "${5:?work folder}")
parts=("${@:6}")
[ "${#parts[@]}" -gt 0 ] || parts=(impostors floods keys)
for b in "$server_bin" "$client_bin" "$host_bin" "$hostile_bin"; do
  [ -x "$b" ] || { echo "usage: $0 SERVER_PROGRAM CLIENT_PROGRAM CLIENT_HOST HOSTILE_HOST WORK_ROOT [PART...]" >&2; exit 2; }
done
for part in "${parts[@]}"; do
  case $part in impostors | floods | keys) ;; *) echo "no part \"$part\" (impostors, floods, keys)" >&2; exit 2 ;; esac
done

time_scale=5
slow=1
# Two cores shared by the servers, the clients and the attacker's own floods (which run on
# machines of their own in earnest) stretch every time the rows compare.
if [ "$(nproc)" -lt 4 ]; then slow=2; fi
if [ -n "${ASAN_OPTIONS:-}${TSAN_OPTIONS:-}" ]; then slow=4; fi
cloud=Harbour-West
security_id=Quay-7731-Lantern
# Another cloud's id, and another cloud's name, for the rows that show what a value of one
# cloud tells of another.
other_id=Lantern-4410-Quay
other_cloud=Harbour-East
link_secret=Quay-Servers-Only-2207
alice_pw=alice-Secret-5
mallory_pw=mallory-Secret-1
# What a flood may leave a server holding once it is over (a sanitizer's allocator keeps
# what was freed for a while), and how many password hashes (each holding the hash's memory)
# may run at once.
flood_mib=64
if [ "$slow" -gt 1 ]; then flood_mib=320; fi
max_hashes=2
# "SearchPc" datagrams may restart a lone client's network a few times in a minute (and a
# restart takes a few seconds), not once per id.
max_restarts=4

tag=stowhc$$
scenario="hostile cloud"
report_hosts="A B C D E L S"
report_output_lines=30
report_log_lines=40
# shellcheck source=tests/e2e/scenario_hosts.sh
source "$(dirname "${BASH_SOURCE[0]}")/scenario_hosts.sh"
begin_run "hostile_cloud_$(IFS=_; echo "${parts[*]}")"

# A refused case that was not refused: noted, and the table goes on with the next case.
failures=()
bad() {
  say "CASE FAILED: $*"
  failures+=("$step_name: $*")
}

# ---- the network ----
choose_net_mode

# The lone client and the addresses its flood comes from.
flood_sources=()
if [ "$net_mode" = netns ]; then
  bridge_hosts 10.214.$(( $$ % 200 + 20 )) A B C X D E
  # Host $1 gets a namespace of its own, loopback only, so no cloud can find it; the stranger
  # X$1 shares it.
  lone_namespace() {
    local ns=${tag}$1
    ip netns add "$ns" || fail "namespace $ns"
    namespaces+=("$ns")
    ip -n "$ns" link set lo up
    ns_of[$1]=$ns
    ns_of[X$1]=$ns
    ip_of[$1]=127.0.0.1
  }
  # The lone client, and a lone storage computer with the stranger that claims its owner's id.
  lone_namespace L
  lone_namespace S
  stranger_ip_S=127.0.0.2
  lone_broadcast=127.255.255.255
  lone_udp_port=9542
  for i in $(seq 2 21); do flood_sources+=("127.0.0.$i"); done
  say "network namespaces ${namespaces[*]}: A ${ip_of[A]}, B ${ip_of[B]}, client ${ip_of[C]}, stranger ${ip_of[X]}"
else
  echo "hostile cloud: no network namespaces ($why); running on loopback addresses instead"
  loopback_hosts A B C X D E
  ip_of[L]=$net.21
  ip_of[S]=$net.22
  stranger_ip_S=$net.23
  # Its own broadcast port keeps the lone client apart from the cloud.
  lone_broadcast=127.255.255.255
  lone_udp_port=$(( udp_port + 1 ))
  for i in $(seq 30 49); do flood_sources+=("$net.$i"); done
  say "loopback: A ${ip_of[A]}, B ${ip_of[B]}, client ${ip_of[C]}, stranger ${ip_of[X]}, lone ${ip_of[L]}"
fi

# Addresses of the stranger's that no step used before, on a network of their own: the
# programs keep a record per address of contacts that ended without a login (and of failed
# link-secret proofs) for many minutes, so each flood starts from a clean record and spills
# into no later step; the hosts' own addresses are never among them.
if [ "$net_mode" = netns ]; then
  fresh_net=10.215.${net##*.}
  for h in A B C D E; do
    ip -n "${ns_of[$h]}" route add "$fresh_net.0/24" dev eth0 || fail "a route to the stranger's fresh addresses on $h"
  done
else
  fresh_net=${net%.*}.$(( ${net##*.} + 1 ))
fi
fresh_next=1
# fresh_sources N: N such addresses in $fresh.
fresh_sources() {
  local i
  fresh=()
  for ((i = 0; i < $1; i++)); do
    [ "$fresh_next" -le 253 ] || fail "no fresh addresses left"
    if [ "$net_mode" = netns ]; then
      ip -n "${ns_of[X]}" addr add "$fresh_net.$fresh_next/24" dev eth0 || fail "stranger address $fresh_net.$fresh_next"
    fi
    fresh+=("$fresh_net.$fresh_next")
    fresh_next=$((fresh_next + 1))
  done
}

for h in L XL; do
  broadcast_of[$h]=$lone_broadcast
  port_of[$h]=$lone_udp_port
done
for h in S XS; do
  broadcast_of[$h]=$lone_broadcast
  port_of[$h]=$(( lone_udp_port + 2 ))
done
# Alice's second computer is not on the cloud's LAN: its broadcasts reach nobody and the
# servers' reach it not, so it meets the master first through the login at B.
broadcast_of[D]=127.255.255.255
port_of[D]=$(( lone_udp_port + 1 ))

# The stranger's tool on host $1 (X unless said otherwise), as a member of the cloud $in_cloud
# ($cloud unless said otherwise) would be. A key speaks for one computer id:
# a step that plays a computer of its own names it in $as, and gets a key of its own. With
# $from set, its connections leave from that address of the stranger's; with $stop_file set,
# a race it runs ends once that file is there.
hostile() {
  local h=$1
  shift
  # The attacker's own work yields to the programs under test, as if it ran elsewhere.
  on_host "$h" env "$(own_data "hostile-$h${as:+-$as}")" ${from:+STOWHAVEN_BIND_ADDRESS=$from STOWHAVEN_LOCAL_IP=$from} \
    ${stop_file:+HOSTILE_STOP_FILE=$stop_file} nice -n 19 "$hostile_bin" --cloud "${in_cloud:-$cloud}" "$@" 2>>"$W/hostile.err"
}

enciphered_id=$("$hostile_bin" encode-id "$security_id" | sed -n 's/^= //p')
[ -n "$enciphered_id" ] || fail "the security id could not be enciphered"
security_settings() {
  printf '[frmSetting]\nchkIsCloudID=1\nedtCloudIDNum=%s\n' "${1:-$enciphered_id}"
}
# The servers' link secret, which the client and the stranger never hold.
enciphered_secret=$("$hostile_bin" encode-id "$link_secret" | sed -n 's/^= //p')
[ -n "$enciphered_secret" ] || fail "the link secret could not be enciphered"

# start_server HOST [CLOUD [ENCIPHERED_ID]]: the cloud's name and id unless others are given.
start_server() {
  local h=$1
  make_folders "$h"
  { printf '[frmSettingsNew]\nedtCloudName=%s\nedtServerLinkSecret=%s\n' "${2:-$cloud}" "$enciphered_secret"
    security_settings "${3:-}"; } >"$W/$h/data/MyConfig.dat"
  # shellcheck disable=SC2046
  start_on "$h" env $(host_env "$h") "$server_bin" --headless >>"$W/$h/output.txt" 2>&1
}

# ---- the client hosts ----
# C is alice's computer (commands on descriptor 7), D her second one (descriptor 8).
answers() { grep -c '^= ' "$W/$1/output.txt"; }
answer=""
cmd_on() {
  local h=$1 limit=$2 before
  shift 2
  before=$(answers "$h")
  echo "$*" >&"${fd_of[$h]}" || fail "the client host $h is gone (command $*)"
  wait_for "$limit" eval 'test "$(answers '"$h"')" -gt "$before"' || fail "no answer of $h to \"$*\""
  answer=$(grep '^= ' "$W/$h/output.txt" | sed -n "$((before + 1))p" | cut -c3-)
  say "client $h: $* -> $answer"
}
cmd() { cmd_on C "$@"; }

start_client() {
  local h=${1:-C} fd=${2:-7}
  make_folders "$h"
  security_settings >"$W/$h/data/MyConfig.dat"
  mkfifo "$W/$h/in"
  eval "exec $fd<>\"\$W/\$h/in\""
  fd_of[$h]=$fd
  # shellcheck disable=SC2046
  start_on "$h" env $(host_env "$h") "$host_bin" <"$W/$h/in" >"$W/$h/output.txt" 2>&1
  wait_for 30 grep -q '^READY' "$W/$h/output.txt" || fail "the client host $h did not start"
}

# Fails unless every user still logs in with the own password at A and at B, and not with
# the one a stranger tried to set.
logins_unchanged() {
  local h r from
  # An address of its own: the stranger's earlier contacts may have made its own wait.
  fresh_sources 1
  from=${fresh[0]}
  for h in A B; do
    for pair in "alice $alice_pw Completed" "mallory $mallory_pw Completed" "alice forged-pw-0 PasswordError"; do
      set -- $pair
      r=$(hostile X login "${ip_of[$h]}" 8484 "id:$security_id" "$1" "$2")
      [ "$r" = "= login $3" ] || bad "$1 with password $2 at $h: $r (expected $3)"
    done
  done
}

# What more than one part uses: the count of fake servers (their ids), and the lured probes.
n=0
probes=0
# Each probe is a stranger of its own: a key that never proved anything to A, and an address
# of its own, as A makes only a few contacts a minute toward one address.
lure_sources=()
for i in $(seq 70 79); do
  [ "$net_mode" = netns ] && { ip -n "${ns_of[X]}" addr add "$net.$i/24" dev eth0 || fail "lure address $net.$i"; }
  lure_sources+=("$net.$i")
done
# Counted by the caller: a probe runs in a command substitution, whose counts are lost.
lured_proof() {
  local probe
  probe=$(printf 'PROBE%03d' "$probes")
  as=$probe hostile X lured-proof "$1" "${lure_sources[$probes]}" "${ip_of[A]}" 8484 "$udp_port" "$probe" "${@:2}"
}

# ---- the scenario ----
step "server A starts and is master"
start_server A
wait_for 60 eval 'test "$(status A master)" = 1' || fail "A is not master"
id_A=$(status A pc)
trust_server A

step "the stranger listens to A's broadcasts; a sign-up needs the security id; alice and mallory sign up at A"
make_folders X
hostile X capture "$udp_port" $(( 40 * slow )) "${ip_of[A]}" SearchPc >"$W/X/capture.txt" &
pids+=("$!")
capture_pid=$!
# Without the cloud's security id proved first (the stranger's first contact), a sign-up
# is refused; with a wrong one the proof is refused and the sign-up is not sent.
r=$(hostile X signup "${ip_of[A]}" 8484 oscar oscar-Secret-4)
[ "$r" = "= signup NotProven" ] || bad "a sign-up without the security id: $r"
r=$(hostile X signup "${ip_of[A]}" 8484 oscar oscar-Secret-4 "id:Wrong-Id-0000")
[ "$r" = "= signup IdNotMatched" ] || bad "a sign-up with a wrong security id: $r"
for pair in "alice $alice_pw" "mallory $mallory_pw"; do
  set -- $pair
  r=$(hostile X signup "${ip_of[A]}" 8484 "$1" "$2" "id:$security_id")
  [ "$r" = "= signup Completed" ] || fail "sign-up of $1: $r"
done

step "alice's computer logs in at A while a plain listener on the wire keeps every frame"
start_client
cmd 10 whoami
id_C=${answer#pc }
wire=""
if [ "$net_mode" = netns ]; then
  wire=$W/wire.bin
  ip netns exec "$hub" python3 "$(dirname "${BASH_SOURCE[0]}")/wire_listener.py" any $(( 15 * slow )) "$wire" \
    >"$W/wire.txt" 2>&1 &
  pids+=("$!")
  wire_pid=$!
  sleep 1
else
  say "no listener on the wire: it needs the network namespaces"
fi
cmd 10 login "${ip_of[A]}" 8484 "$cloud" alice "$alice_pw"
cmd 150 wait-login $(( 120 * slow ))
[ "$answer" = "login OK $id_A" ] || fail "alice's login: $answer"
if [ -n "$wire" ]; then
  wait_for $(( 30 * slow )) eval '! kill -0 $wire_pid 2>/dev/null' || fail "the listener on the wire did not end"
  say "listener on the wire: $(cat "$W/wire.txt")"
  # It did hear the hosts (the broadcasts are plain), yet no password nor account line.
  grep -qaF "$cloud" "$wire" || fail "the listener on the wire heard nothing of the cloud"
  for secret in "$alice_pw" "AccountPassword" "$security_id"; do
    grep -qaF "$secret" "$wire" && bad "a plain listener on the wire read \"$secret\" during the login"
  done
fi
cmd 10 copy-count
copies_C=${answer#copy-count }

step "server B starts with the same id and links to A, the master of two computers"
# B joins only now: A serves itself and alice's computer, so by the election's rules (the
# master with more linked computers stays) A is the master B ends with, whenever B meets A.
start_server B
wait_for 60 eval 'test -n "$(status B pc)"' || fail "B has no status"
id_B=$(status B pc)
trust_server B
for h in A B; do
  wait_for 90 eval 'has_item "$(status '$h' servers)" "$id_A" && has_item "$(status '$h' servers)" "$id_B" && test "$(status '$h' server)" = "$id_A"' ||
    fail "$h does not list both servers linked to A"
done
wait_for $(( 45 )) eval '! kill -0 $capture_pid 2>/dev/null' || fail "the capture did not end"
captured=$(sed -n 's/^= captured //p' "$W/X/capture.txt")
[ -n "$captured" ] && [ "$captured" != NONE ] || fail "no broadcast of A was captured: $(cat "$W/X/capture.txt")"
say "captured from A's broadcast: $captured"
body_A=$(sed -n 's/^= body //p' "$W/X/capture.txt")
id_digest=$(printf %s "$security_id" | md5sum | cut -c1-32)
for secret in "$security_id" "$id_digest"; do
  grep -qiF "$secret" <<<"$body_A" && bad "A's broadcast carries \"$secret\": $body_A"
done
wait_for 30 eval 'has_item "$(status B accounts)" alice && has_item "$(status B accounts)" mallory' ||
  fail "B did not get the accounts"
# A server that links later hears only of the computers that come online after it: alice
# logs in again, so that B meets her computer.
cmd 10 login "${ip_of[A]}" 8484 "$cloud" alice "$alice_pw"
cmd 150 wait-login $(( 120 * slow ))
[ "$answer" = "login OK $id_A" ] || fail "alice's login after B came: $answer"
wait_for 30 eval 'has_item "$(status B online)" "$id_C"' || fail "B did not meet alice's computer"

here=$(dirname "${BASH_SOURCE[0]}")
for part in "${parts[@]}"; do
  case $part in
    impostors)
      # shellcheck source=tests/e2e/hostile_cloud_impostors.sh
      source "$here/hostile_cloud_impostors.sh" ;;
    floods)
      # shellcheck source=tests/e2e/hostile_cloud_floods.sh
      source "$here/hostile_cloud_floods.sh" ;;
    keys)
      # shellcheck source=tests/e2e/hostile_cloud_keys.sh
      source "$here/hostile_cloud_keys.sh" ;;
  esac
done


step "shut-down"
unset 'running[C]'
echo quit >&7
exec 7>&-
wait_for 60 eval '! kill -0 "${pid_of[C]}" 2>/dev/null' || { running[C]=${pid_of[C]}; fail "the client host did not end"; }
for h in L A B; do
  [ -n "${running[$h]:-}" ] || continue  # the lone client runs with the floods only
  unset "running[$h]"
  kill -TERM "${pid_of[$h]}"
  wait_for 60 eval '! kill -0 "${pid_of['$h']}" 2>/dev/null' || { running[$h]=${pid_of[$h]}; fail "$h did not end on SIGTERM"; }
done

if [ "${#failures[@]}" -gt 0 ]; then
  printf 'not refused: %s\n' "${failures[@]}" >&2
  fail "${#failures[@]} case(s) were not refused"
fi
ok=1
say "hostile cloud passed ($net_mode)"
