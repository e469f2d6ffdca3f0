#!/usr/bin/env bash
# A stranger on the LAN of a cloud of two server programs and a logged-in client: every
# attempt to pass for a server, for another user's computer, or to wear the programs down
# is refused, changes nothing, and the programs go on serving. A second computer of the
# user meets its master for the first time while the stranger races for it; a server
# reinstalled without its data folder, then without its key file, is taken again.
#
#   hostile_cloud.sh SERVER_PROGRAM CLIENT_PROGRAM CLIENT_HOST HOSTILE_HOST WORK_ROOT
#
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
for b in "$server_bin" "$client_bin" "$host_bin" "$hostile_bin"; do
  [ -x "$b" ] || { echo "usage: $0 SERVER_PROGRAM CLIENT_PROGRAM CLIENT_HOST HOSTILE_HOST WORK_ROOT" >&2; exit 2; }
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
begin_run hostile_cloud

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
# $from set, its connections leave from that address of the stranger's.
hostile() {
  local h=$1
  shift
  # The attacker's own work yields to the programs under test, as if it ran elsewhere.
  on_host "$h" env "$(own_data "hostile-$h${as:+-$as}")" ${from:+STOWHAVEN_BIND_ADDRESS=$from STOWHAVEN_LOCAL_IP=$from} \
    nice -n 19 "$hostile_bin" --cloud "${in_cloud:-$cloud}" "$@" 2>>"$W/hostile.err"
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

step "alice's new computers meet a stranger as their master: during their first login, before it in the LAN mode, and after a failed login"
# Each is a computer that has met no server of the cloud. The stranger holds only the
# cloud's id; it proves the id to the computer and dials it as its master, under A's id
# with its own key, every 50 ms. While the computer is in the LAN mode it also introduces
# itself under A's id, which the LAN mode takes: the computer pins the stranger's key for A.
# Either way the first key to come with the master's id is not what the login takes, but
# the key that B names for A; at a first login at A itself, A's own key.
for when in login lan failed master; do
  # A new computer each time: a data folder of its own, so a key and an id of its own.
  rm -rf "${W:?}/D"
  start_client D 8
  wait_for 30 eval 'test -n "$(status D lan)"' || fail "alice's computer ($when) shows no LAN address"
  d_lan=$(status D lan)
  own_ip=""
  if [ "$when" = failed ]; then
    cmd_on D 10 login "${ip_of[B]}" 8484 "$cloud" alice forged-pw-0
    cmd_on D 150 wait-login $(( 120 * slow ))
    case "$answer" in "login FAIL Password is incorrect"*) ;; *) bad "a wrong password did not fail ($when): $answer" ;; esac
  fi
  if [ "$when" = login ]; then
    cmd_on D 10 login "${ip_of[B]}" 8484 "$cloud" alice "$alice_pw"
  else
    # Back in the LAN mode (its own master) before the stranger comes.
    wait_for 60 eval 'test "$(status D master)" = 1 && test "$(status D linked)" = 1 && test "$(status D server)" = "$(status D pc)"' ||
      fail "alice's computer ($when) is not its own master in the LAN mode"
    own_ip=${ip_of[X]}
  fi
  hostile X race-master "${ip_of[D]}" "${d_lan##*:}" "id:$security_id" "$id_A" $(( 40 * slow )) 50 $own_ip \
    >"$W/X/race-$when.txt" &
  pids+=("$!")
  race_pid=$!
  lan_key=""
  if [ "$when" != login ]; then
    for i in $(seq 1 $(( 20 * slow ))); do
      cmd_on D 10 key-of "$id_A"
      [ "${answer##* }" != - ] && break
      sleep 1
    done
    lan_key=${answer##* }
    [ "$lan_key" != - ] || bad "the stranger got no key pinned for A in the LAN mode ($when), which proves nothing"
    login_at=${ip_of[B]}
    [ "$when" = master ] && login_at=${ip_of[A]}
    cmd_on D 10 login "$login_at" 8484 "$cloud" alice "$alice_pw"
  fi
  cmd_on D 150 wait-login $(( 120 * slow ))
  [ "$answer" = "login OK $id_A" ] || bad "alice's computer did not link to the master ($when): $answer"
  wait_for $(( 60 * slow )) eval '! kill -0 $race_pid 2>/dev/null' || fail "the race did not end ($when)"
  r=$(sed -n 's/^= //p' "$W/X/race-$when.txt")
  say "race for the first master ($when): $r"
  case "$r" in "race-master security OK tries "[1-9]*" linked 0"*) ;; *) bad "alice's computer took the stranger as its master ($when): $r" ;; esac
  if [ "$when" != login ]; then
    case "$r" in *" pinged "[1-9]*" key $lan_key") ;; *) bad "the key pinned for A in the LAN mode was not the stranger's ($when): $r" ;; esac
    cmd_on D 10 key-of "$id_A"
    [ "${answer##* }" != "$lan_key" ] || bad "alice's computer still holds the stranger's key for A ($when)"
  fi
  # What it holds came from A: alice's copy count, as her first computer shows it, not the
  # stranger's 9.
  cmd_on D 10 copy-count
  [ "$answer" = "copy-count $copies_C" ] || bad "alice's computer shows $answer ($when), alice has $copies_C"
  stop_client D
done

step "fake servers are refused"
snapshot_accounts() { for h in A B; do status $h accounts; done; }
accounts_before=$(snapshot_accounts)
n=0
for way in connect-to server-link; do
  # "id:" with the true id: what every client of the cloud holds, without the link secret.
  for proof in none "id:Wrong-Id-0000" "id:$security_id" "captured:$captured" "replay:$security_id"; do
    n=$((n + 1))
    fake=$(printf 'EVILS%03d' "$n")
    r=$(hostile X fake-server "$way" "${ip_of[A]}" 8484 "$proof" "$fake" "${ip_of[X]}" alice forged-pw-0)
    say "$way with ${proof%%:*}: $r"
    case "$r" in "= fake-server $way security "*" linked 0 hashes 0") ;;
      *) bad "a fake server ($way, ${proof%%:*}) was taken: $r" ;; esac
    for h in A B; do
      has_item "$(status $h servers)" "$fake" && bad "$h lists the fake server $fake ($way, ${proof%%:*})"
    done
  done
done
# A challenge relayed to a genuine server: a "StartLan" datagram under an id A (or B) has
# not met prompts it to ping there, and so to prove itself to the stranger, which hands it
# A's challenge and passes its answer on. The answer is bound to the other connection: it
# never fits. A ping under such an id prompts nobody to prove anything (whoever asks proves
# first), so there is nothing to relay.
for lure in startlan ping; do
  for way in connect-to server-link; do
    for h in A B; do
      # One row shows that a ping lures nobody: each waits the whole while for a caller.
      [ "$lure" = ping ] && { [ "$way" = connect-to ] && [ "$h" = A ] || continue; }
      n=$((n + 1))
      fake=$(printf 'EVILS%03d' "$n")
      relay=$(printf 'RELAY%03d' "$n")
      spec="lured:$lure:${ip_of[X]}:${ip_of[$h]}:8484:$udp_port:$relay"
      fresh_sources 1
      r=$(from=${fresh[0]} as=$fake hostile X fake-server "$way" "${ip_of[A]}" 8484 "$spec" "$fake" "${ip_of[X]}" alice forged-pw-0)
      say "$way with a challenge relayed to $h by $lure: $r"
      want_lured=1
      [ "$lure" = ping ] && want_lured=0
      case "$r" in
        "= fake-server $way security OK "*) bad "an answer relayed from $h passed ($way, $lure): $r" ;;
        "= fake-server $way security "*" linked 0 hashes 0 lured $want_lured") ;;
        *" lured "?) bad "$h was lured $([ $want_lured = 1 ] && echo not) by a $lure ($way): $r" ;;
        *) bad "a challenge relayed to $h was taken ($way, $lure): $r" ;;
      esac
      for g in A B; do
        has_item "$(status $g servers)" "$fake" && bad "$g lists the fake server $fake (relayed to $h, $way)"
      done
    done
  done
done

step "whoever asks proves first: what a lured server gives tests no guess of the id or the link secret"
# A "Ping" or a "ConfirmConnect" in the name of an id A has not met makes A call nobody back:
# the stranger asked, so it would have to prove first. A "StartLan" datagram is answered by
# A's ping, in which A proves first; what it sends the stranger is tested here offline
# against guesses that hold the true id and link secret. It fits none of them unless the
# stranger's own challenge was made for that very guess (one guess on line per contact): a
# stranger without the id learns nothing, a computer holding only the id learns nothing of
# the link secret, and the answer fits only the cloud it was made in.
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
for way in ping confirm; do
  probes=$((probes + 1))
  r=$(lured_proof "$way" "$cloud" Wrong-Id-0000 Wrong-Secret-0000 "$security_id" "$link_secret")
  say "a lure by $way: $r"
  [ "$r" = "= lured-proof called 0" ] || bad "a $way in a stranger's name made A call it to prove itself: $r"
done
# Each secret on its own. A stranger without the id, even one whose share is made for the
# true link secret, gets A's id answer alone: no share or confirmation of the link secret.
probes=$((probes + 1))
r=$(lured_proof startlan "$cloud" Wrong-Id-0000 "$link_secret" "$security_id" "$link_secret" Wrong-Id-0000 \
  Wrong-Secret-0000 "$other_id")
say "a stranger without the id, its share made for the true link secret: $r"
[ "$r" = "= lured-proof called 1 answer 136 secret-shares 0 fits none" ] ||
  bad "A's answer to a stranger gives something of the link secret or tests a guess: $r"
# A computer holding the id proved it: it gets A's link-secret answer, which tests only the
# wrong secret it committed to.
probes=$((probes + 1))
r=$(lured_proof startlan "$cloud" "$security_id" Wrong-Secret-0000 "$security_id" "$link_secret" Wrong-Secret-0000)
say "a computer holding only the id: $r"
[ "$r" = "= lured-proof called 1 answer 136 secret-shares 1 fits id:$security_id" ] ||
  bad "A's answer to a computer holding the id tests a guess of the link secret: $r"
probes=$((probes + 1))
r=$(lured_proof startlan "$other_cloud" "$security_id" "$link_secret" "$security_id" "$link_secret")
say "the true id and secret, committed in another cloud: $r"
[ "$r" = "= lured-proof called 1 answer 136 secret-shares 0 fits none" ] || bad "A's answer fits another cloud: $r"
# The one guess a contact tests, on line: the stranger's challenge made for the true id and
# link secret (which it would have to know) is the only way anything fits.
probes=$((probes + 1))
r=$(lured_proof startlan "$cloud" "$security_id" "$link_secret" "$security_id" "$link_secret")
say "the true id and secret committed: $r"
[ "$r" = "= lured-proof called 1 answer 136 secret-shares 1 fits id:$security_id secret:$link_secret" ] ||
  bad "the offline test does not see even the committed guess: $r"
# A stranger's lures in a row, each answered with "OK" and a share made for the true link
# secret: none gets anything of the link secret back, and A makes only a few contacts a
# minute toward one address (8; a window may turn over during the run). A ping or a
# ConfirmConnect from a computer not met prompts no contact at all.
for way in startlan searchpc ping confirm; do
  r=$(as=LURES001 hostile X lure-count "$way" "${ip_of[X]}" "${ip_of[A]}" 8484 "$udp_port" LURES001 "$cloud" \
    Wrong-Id-0000 "$link_secret" 100)
  say "100 lures by $way: $r"
  case "$r" in
    "= lure-count sent 100 called "*" secret-shares 0")
      called=$(echo "$r" | sed -n 's/.* called \([0-9]*\) .*/\1/p')
      [ "$called" -le 16 ] || bad "100 lures by $way made A call $called times" ;;
    *) bad "lures by $way got something of the link secret, or were not sent: $r" ;;
  esac
done
grep -qs "The computer at ${ip_of[X]} failed the proof of the security id (this computer called)" "$W"/A/data/Log/*.txt ||
  bad "A's log does not tell of the stranger's failed proofs"
for h in A B; do
  [ "$(status $h servers)" = "$id_A,$id_B" ] || [ "$(status $h servers)" = "$id_B,$id_A" ] ||
    bad "$h lists other servers: $(status $h servers)"
  for stranger_ip in "${ip_of[X]}" "${lure_sources[@]}"; do
    grep -qswF "$stranger_ip" "$W/$h/data/MyInfo.dat" && bad "$h's state file holds the stranger's address $stranger_ip"
  done
done
[ "$(snapshot_accounts)" = "$accounts_before" ] || bad "the accounts changed"
logins_unchanged

step "a computer of mallory claims alice's account and reads her data on B"
F_B=$W/B/data/Stowhaven.Backup
src=/home/alice/docs
mkdir -p "$F_B/$id_C/_Driver$src"
printf 'alice only\n' >"$F_B/$id_C/_Driver$src/secret.txt"
size=$(stat -c %s "$F_B/$id_C/_Driver$src/secret.txt")
probe_env() { if [ "$1" = X ]; then own_data X; else key_of "$1"; fi; }
probe() { on_host "$1" env "$(probe_env "$1")" "$host_bin" probe-read "${ip_of[B]}" 8484 "$F_B" "$id_C" "$src" "$src/secret.txt" 2>/dev/null; }
# The probe reads what it may: alice's computer (its key) its own data, once B knows it.
wait_for 30 eval 'test "$(probe C)" = "= probe-read LEAK size $size"' || fail "the owner's own read: $(probe C)"
r=$(probe X)
case "$r" in "= probe-read REFUSED header NotExit"*) ;; *) bad "the stranger read alice's data before any claim: $r" ;; esac
fresh_sources 1
from=${fresh[0]} as=FORGE001 hostile X forge "${ip_of[A]}" 8484 "id:$security_id" mallory "$mallory_pw" FORGE001 "${ip_of[X]}" alice "$id_C" 7 \
  $(( 30 * slow )) >"$W/X/forge.txt" &
pids+=("$!")
forge_pid=$!
wait_for 30 grep -q '^= forge linked' "$W/X/forge.txt" || fail "the forger did not get through its login"
grep -q '^= forge linked 1' "$W/X/forge.txt" || fail "mallory's computer could not link: $(cat "$W/X/forge.txt")"
# A claim that took would show at once; each read is asked again for a while. After its
# refusals the stranger's address waits, so a read may be refused at the door as well.
for i in 1 2 3 4 5 6; do
  r=$(probe X)
  case "$r" in "= probe-read REFUSED "*) ;; *) bad "after the claim, read $i: $r"; break ;; esac
  sleep "$slow"
done

step "the forged account notice left alice's copy count as it was"
cmd 10 copy-count
[ "$answer" = "copy-count $copies_C" ] || bad "alice's computer shows $answer, was $copies_C"
wait_for 40 eval '! kill -0 $forge_pid 2>/dev/null' || fail "the forger did not end"
logins_unchanged

step "a computer of mallory's names alice's account (or a key of its own as an owner's) only in a member's other form: refused whole"
# Logged in and linked at A, the master, it sends a login of a second computer (a key of its
# own) vouched for under alice's account, itself online under her account, or an item of its
# own with the second key as the owner's key; the member that says so comes only in its
# "Bytes" form, or in that form beside a plain one that says otherwise. The second computer
# then links as alice's and changes her password. From an address of its own: the refused
# links mark their address.
fresh_sources 1
takeovers=0
for type in ap pst_ol nb_abi; do
  for form in bytes-only disagreeing; do
    takeovers=$((takeovers + 1))
    taker=$(printf 'TAKE%04d' "$takeovers")
    r=$(from=${fresh[0]} as=$taker hostile X takeover "$type" "$form" "${ip_of[A]}" 8484 "id:$security_id" mallory \
      "$mallory_pw" "$taker" "$(printf 'SECD%04d' "$takeovers")" "${fresh[0]}" alice forged-pw-0)
    say "$type with the account in the form $form: $r"
    case "$r" in
      "= takeover $type $form linked 1 second-key "?*" bound 0 changed -") ;;
      *) bad "a $type naming alice's account ($form) was taken: $r" ;;
    esac
    # The second computer did ask to link as alice's, and was refused as unvouched.
    [ "$type" != ap ] || grep -qsF "Relay: refused the link of $(printf 'SECD%04d' "$takeovers"): no login on it" "$W"/A/data/Log/*.txt ||
      bad "A's log does not tell of the second computer's refused link ($form)"
    second_key=$(sed -n 's/.* second-key \([^ ]*\) .*/\1/p' <<<"$r")
    for h in A B; do
      [ -n "$second_key" ] && grep -qsF "$second_key" "$W/$h/data/MyInfo.dat" && bad "$h keeps the second key ($type, $form)"
    done
  done
done
logins_unchanged

step "a stranger claims alice's computer's id and address, then reads her data on B"
before_B=$(snapshot "$F_B")
for way in ping confirm broadcast; do
  r=$(hostile X claim "$way" "${ip_of[B]}" 8484 "$id_C" "${ip_of[X]}" "$udp_port" "$captured" $(( 4 * slow )))
  say "claim by $way: $r"
  case "$r" in "= claim $way sent "?" answered 0") ;; *) bad "B took the stranger for alice's computer ($way): $r" ;; esac
  r=$(probe X)
  case "$r" in "= probe-read REFUSED "*) ;; *) bad "after the claim by $way the stranger read: $r" ;; esac
  grep -qs "${ip_of[X]}" "$W/B/data/MyInfo.dat" && bad "B's state file moved alice's computer to the stranger ($way)"
done
grep -qs "claims to be computer $id_C" "$W"/B/data/Log/*.txt || bad "B's log does not tell of the refused claims"
[ "$(probe C)" = "= probe-read LEAK size $size" ] || bad "alice's computer lost its reads after the claims: $(probe C)"
# Nothing of the claims outlives a restart.
unset 'running[B]'
kill -TERM "${pid_of[B]}"
wait_for 60 eval '! kill -0 "${pid_of[B]}" 2>/dev/null' || fail "B did not end on SIGTERM"
start_server B
wait_for 90 eval 'test "$(status B server)" = "$id_A"' || fail "B did not link to A again after its restart"
wait_for 30 eval 'test "$(probe C)" = "= probe-read LEAK size $size"' ||
  bad "alice's computer cannot read on B after its restart: $(probe C)"
r=$(probe X)
case "$r" in "= probe-read REFUSED "*) ;; *) bad "after B's restart the stranger read: $r" ;; esac
[ "$(snapshot "$F_B")" = "$before_B" ] || bad "B's storage folder changed"

step "a password shaped like a stored hash signs up and logs in"
fresh_sources 1
from=${fresh[0]}
hash_pw='$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHRzYWx0$Zm9yZ2VkaGFzaGZvcmdlZGhhc2hmb3JnZWQ'
r=$(hostile X signup "${ip_of[A]}" 8484 eve "$hash_pw" "id:$security_id")
[ "$r" = "= signup Completed" ] || bad "sign-up of eve: $r"
wait_for 30 eval 'has_item "$(status B accounts)" eve' || bad "B did not get eve's account"
for h in A B; do
  r=$(hostile X login "${ip_of[$h]}" 8484 "id:$security_id" eve "$hash_pw")
  [ "$r" = "= login Completed" ] || bad "eve at $h: $r"
done
# The same shape chosen in a password change.
r=$(hostile X signup "${ip_of[A]}" 8484 erin erin-Secret-3 "id:$security_id")
[ "$r" = "= signup Completed" ] || fail "sign-up of erin: $r"
wait_for 30 eval 'has_item "$(status B accounts)" erin' || fail "B did not get erin's account"
r=$(as=ERINPC01 hostile X change-password "${ip_of[A]}" 8484 "id:$security_id" erin erin-Secret-3 ERINPC01 "$hash_pw")
[ "$r" = "= change-password Completed" ] || fail "erin's password change: $r"
# The change reaches B after A; each login is a few tries apart.
for h in A B; do
  for i in $(seq 1 $(( 8 * slow ))); do
    r=$(hostile X login "${ip_of[$h]}" 8484 "id:$security_id" erin "$hash_pw")
    [ "$r" = "= login Completed" ] && break
    sleep 1
  done
  [ "$r" = "= login Completed" ] || bad "erin at $h with her new password: $r"
done

unset from

step "a sign-up and login flood holds A's memory bounded"
fresh_sources 2
flood_from=${fresh[0]}
kib() { sed -n "s/^$2:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$1/status"; }
rss_before=$(kib "${pid_of[A]}" VmRSS)
r=$(from=$flood_from hostile X flood "${ip_of[A]}" 8484 "id:$security_id" 16 flood alice)
say "$r"
check_running
# What the flood made A hold at once is A's own count of password hashes running together
# (each holds the hash's memory): its resident peak would also show what the machine's load
# made overlap. What it holds afterwards must come back near where it was.
hashes=$(status A hash_peak)
say "A: at most ${hashes:-?} password hashes at once"
[ -n "$hashes" ] && [ "$hashes" -ge 1 ] && [ "$hashes" -le "$max_hashes" ] ||
  bad "the flood ran ${hashes:-no} password hashes at once (at most $max_hashes)"
rss_after() { rss_now=$(kib "${pid_of[A]}" VmRSS); [ $(( (rss_now - rss_before) / 1024 )) -le "$flood_mib" ]; }
wait_for 30 rss_after && say "A: resident ${rss_before} kB before the flood, ${rss_now} kB after" ||
  bad "A held $(( (rss_now - rss_before) / 1024 )) MiB more than before the flood 30 s after it (limit $flood_mib)"
# The stranger has used up its sign-ups, and its wrong passwords make its address wait (its
# next contact is then refused at the door); another computer of the cloud still signs up.
r=$(from=$flood_from hostile X signup "${ip_of[A]}" 8484 frank frank-Secret-2 "id:$security_id")
case "$r" in "= signup TooMany" | "= signup CannotConnect") ;; *) bad "the stranger's sign-ups are not limited: $r" ;; esac
cmd 40 signup "${ip_of[A]}" 8484 frank frank-Secret-2
[ "$answer" = "signup Completed" ] || bad "a sign-up from another computer after the flood: $answer"
r=$(from=${fresh[1]} hostile X login "${ip_of[A]}" 8484 "id:$security_id" frank frank-Secret-2)
[ "$r" = "= login Completed" ] || bad "a login after the flood: $r"

step "a flood of connections that never say their first line leaves alice's login at A on time"
# Twenty addresses of the stranger's, each with as many connections as A lets one address
# open at once: silent, stopped in the middle of their ClientHello, or through TLS and then
# silent. The flood dials again whatever A closes.
idle_sources=()
if [ "$net_mode" = netns ]; then
  for i in $(seq 100 119); do
    ip -n "${ns_of[X]}" addr add "$net.$i/24" dev eth0 || fail "flood address $net.$i"
    idle_sources+=("$net.$i")
  done
else
  idle_sources=("${flood_sources[@]}")
fi
login_seconds=""
timed_login() {
  local start
  start=$(date +%s.%N)
  cmd 10 login "${ip_of[A]}" 8484 "$cloud" alice "$alice_pw"
  cmd 150 wait-login $(( 120 * slow ))
  login_seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
}
timed_login
[ "$answer" = "login OK $id_A" ] || fail "alice's login before the flood: $answer"
quiet_seconds=$login_seconds
rss_before=$(kib "${pid_of[A]}" VmRSS)
hostile X flood-idle "${ip_of[A]}" 8484 $(( 25 * slow )) 16 "${idle_sources[@]}" >"$W/X/flood-idle.txt" &
pids+=("$!")
idle_pid=$!
sleep $(( 3 * slow ))  # every address holds its share by now
timed_login
[ "$answer" = "login OK $id_A" ] || bad "alice's login during the flood: $answer"
kill -0 $idle_pid 2>/dev/null || bad "the login outlasted the flood, which proves nothing"
say "alice's login at A: $quiet_seconds s without the flood, $login_seconds s with ${#idle_sources[@]} addresses x 16 idle connections"
say "A: resident $rss_before kB before the flood, $(kib "${pid_of[A]}" VmRSS) kB during it"
wait_for $(( 25 + 30 )) eval '! kill -0 $idle_pid 2>/dev/null' || fail "the idle flood did not end"
say "$(cat "$W/X/flood-idle.txt")"
check_running
# A tells in its daily log who could not connect and why, once per address and reason,
# however often the flood dialled again.
logged=$(cat "$W"/A/data/Log/*.txt | tr -d '\r' | grep -o 'Handshake with [0-9.]* failed: .*')
grep -q "Handshake with ${idle_sources[0]} failed: " <<<"$logged" || bad "A's log does not name the flood's addresses"
twice=$(sort <<<"$logged" | uniq -d)
[ -z "$twice" ] || bad "A logged a failed handshake more than once: $twice"

# Within MARGIN seconds of the time without the flood?
on_time() { awk -v q="$1" -v f="$2" -v m="$3" 'BEGIN { exit !(f <= q + m) }'; }

step "slow contacts with fresh keys leave alice's login at A on time"
# Each contact says "PcIDConfirm" at once, then a "ConfirmConnect" whose every line comes a
# moment before a line's own wait (20 s) would end, each with a key of its own; the flood
# dials again whatever A ends. Six from one address, then two from each of twenty; alice's
# login is timed without a flood just before each. Then two from each of forty, while a new
# computer logs in.
login_margin=$(( 2 * slow ))
for flood in one:6 twenty:2; do
  name=${flood%%:*}
  per_source=${flood##*:}
  if [ "$name" = one ]; then slow_sources=("${idle_sources[0]}"); else slow_sources=("${idle_sources[@]}"); fi
  timed_login
  [ "$answer" = "login OK $id_A" ] || fail "alice's login before the slow contacts ($name): $answer"
  quiet_seconds=$login_seconds
  hostile X slow-contacts "${ip_of[A]}" 8484 $(( 12 * slow )) 19000 "$per_source" "${slow_sources[@]}" \
    >"$W/X/slow-contacts-$name.txt" &
  pids+=("$!")
  slow_pid=$!
  sleep $(( 3 * slow ))  # the contacts hold their places by now
  timed_login
  [ "$answer" = "login OK $id_A" ] || bad "alice's login during the slow contacts ($name): $answer"
  kill -0 $slow_pid 2>/dev/null || bad "the login outlasted the slow contacts ($name), which proves nothing"
  say "alice's login at A: $quiet_seconds s without slow contacts, $login_seconds s with ${#slow_sources[@]} address(es) x $per_source"
  on_time "$quiet_seconds" "$login_seconds" "$login_margin" ||
    bad "alice's login took $login_seconds s with ${#slow_sources[@]} address(es) x $per_source slow contacts, $quiet_seconds s without (limit +$login_margin s)"
  wait_for $(( 12 * slow + 30 )) eval '! kill -0 $slow_pid 2>/dev/null' || fail "the slow contacts ($name) did not end"
  say "$(cat "$W/X/slow-contacts-$name.txt")"
done
check_running

step "floods of strangers' contacts from fresh addresses leave a new computer's login at A on time"
# A computer that has met no server of the cloud is a stranger to A until its login is
# answered. Each flood dials again at once whatever A ends, with a fresh key each time, from
# addresses no step used before: two slow contacts from each of forty; two from each of forty,
# then of twenty, that answer the security challenge with a wrong id within its grace; and an
# insider holding the id, proving it and then sending each login line a moment before a
# minute, eight from each of three addresses and two from each of forty. The new computer's
# login is answered within a few seconds of its time without the flood, timed just before.
# A new computer (a data folder, so a key and an id, of its own) logs in at A as alice; the
# answer is in $answer, its time in $login_seconds.
new_computer_login() {
  local start result
  rm -rf "${W:?}/D"
  start_client D 8
  wait_for 30 eval 'test -n "$(status D lan)"' || fail "alice's new computer shows no LAN address"
  start=$(date +%s.%N)
  cmd_on D 10 login "${ip_of[A]}" 8484 "$cloud" alice "$alice_pw"
  cmd_on D 150 wait-login $(( 120 * slow ))
  login_seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  result=$answer
  stop_client D
  answer=$result
}
flood_seconds=$(( 20 * slow ))
for flood in slow-contacts:40:2 wrong-id:40:2 wrong-id:20:2 stall-login:3:8 stall-login:40:2; do
  IFS=: read -r kind sources per_source <<<"$flood"
  name="$kind from $sources addresses x $per_source"
  new_computer_login
  [ "$answer" = "login OK $id_A" ] || fail "a new computer's login before the flood ($name): $answer"
  quiet_seconds=$login_seconds
  fresh_sources "$sources"
  case $kind in
    slow-contacts) args=(slow-contacts "${ip_of[A]}" 8484 "$flood_seconds" 19000 "$per_source") ;;
    wrong-id) args=(wrong-id "${ip_of[A]}" 8484 "$flood_seconds" 1500 "$per_source") ;;
    stall-login) args=(stall-login "${ip_of[A]}" 8484 "$security_id" "$flood_seconds" 58000 "$per_source") ;;
  esac
  hostile X --redial-ms 0 "${args[@]}" "${fresh[@]}" >"$W/X/$kind-$sources.txt" &
  pids+=("$!")
  flood_pid=$!
  sleep $(( 3 * slow ))  # the flood holds its places by now
  new_computer_login
  [ "$answer" = "login OK $id_A" ] || bad "a new computer's login during the flood ($name): $answer"
  kill -0 $flood_pid 2>/dev/null || bad "the new computer's login outlasted the flood ($name), which proves nothing"
  say "a new computer's login at A: $quiet_seconds s without the flood, $login_seconds s with $name"
  on_time "$quiet_seconds" "$login_seconds" $(( 5 * slow )) ||
    bad "a new computer's login took $login_seconds s with $name, $quiet_seconds s without (limit +$(( 5 * slow )) s)"
  wait_for $(( flood_seconds + 30 )) eval '! kill -0 $flood_pid 2>/dev/null' || fail "the flood ($name) did not end"
  say "$(cat "$W/X/$kind-$sources.txt")"
  check_running
done

step "slow storage headers leave a backup of alice's to A on time"
# Sixteen storage connections from each of three addresses, each with a key of its own, every
# header line a moment before a line's wait would end, naming alice's computer's data. The
# same small tree is backed up (as a new item) during the flood, which is her computer's
# first backup to A, so that it needs new connections, and then without it, when it may
# reuse those: the time without the flood is the shorter one on both counts.
backup_margin=$(( 10 * slow ))
backup_seconds=""
timed_backup() {
  local start tree=$W/C/$1
  mkdir -p "$tree"
  for i in $(seq 1 20); do head -c 20000 /dev/urandom >"$tree/f$i.bin"; done
  start=$(date +%s.%N)
  cmd 90 backup "$tree"
  case "$answer" in "backup started "*) ;; *) fail "the backup of $1 did not start: $answer" ;; esac
  cmd $(( 300 * slow )) wait-backup "$tree" $(( 240 * slow ))
  backup_seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
}
hostile X slow-storage "${ip_of[A]}" 8484 $(( 12 * slow )) 19000 16 "$id_C" "${idle_sources[@]:0:3}" \
  >"$W/X/slow-storage.txt" &
pids+=("$!")
slow_pid=$!
sleep $(( 3 * slow ))  # the headers hold their places by now
timed_backup backup-flood
[ "$answer" = "backup done $W/C/backup-flood" ] || bad "alice's backup during the slow storage headers: $answer"
kill -0 $slow_pid 2>/dev/null || bad "the backup outlasted the slow storage headers, which proves nothing"
flood_seconds=$backup_seconds
wait_for $(( 12 * slow + 30 )) eval '! kill -0 $slow_pid 2>/dev/null' || fail "the slow storage headers did not end"
say "$(cat "$W/X/slow-storage.txt")"
timed_backup backup-quiet
[ "$answer" = "backup done $W/C/backup-quiet" ] || fail "alice's backup after the slow storage headers: $answer"
say "alice's backup to A: $flood_seconds s with 3 addresses x 16 slow headers, $backup_seconds s without"
on_time "$backup_seconds" "$flood_seconds" "$backup_margin" ||
  bad "alice's backup took $flood_seconds s during the slow storage headers, $backup_seconds s without (limit +$backup_margin s)"
check_running

step "a SearchPc flood with fresh ids restarts a lone client a bounded number of times"
make_folders L
# shellcheck disable=SC2046
start_on L env $(host_env L) "$client_bin" >>"$W/L/output.txt" 2>&1
id_L=""
wait_for 60 eval 'test "$(status L master)" = 1 && id_L=$(status L pc) && test "$(status L server)" = "$id_L"' ||
  fail "the lone client is not its own master"
cycles_before=$(status L cycles)
r=$(hostile XL flood-searchpc "${ip_of[L]}" "$lone_udp_port" 30 "${flood_sources[@]}")
say "$r"
[ "${r#= flood-searchpc sent }" -gt 0 ] 2>/dev/null || fail "the flood sent nothing: $r"
cycles_after=$(status L cycles)
say "lone client: network cycles $cycles_before before, $cycles_after after"
[ $(( cycles_after - cycles_before )) -le "$max_restarts" ] ||
  bad "the flood restarted the lone client's network $(( cycles_after - cycles_before )) times"
wait_for 60 eval 'test "$(status L master)" = 1 && test "$(status L server)" = "$id_L"' ||
  bad "the lone client is not its own master after the flood"

step "everyone is still served"
[ "$(status C linked)" = 1 ] && [ "$(status C server)" = "$id_A" ] || bad "alice's computer lost its link"
logins_unchanged
# The stranger's tool is right: with the true id and link secret it does link, and hears the
# accounts.
fresh_sources 1
r=$(from=${fresh[0]} as=GOODS001 hostile X fake-server server-link "${ip_of[A]}" 8484 "server:$security_id:$link_secret" GOODS001 \
  "${ip_of[X]}" nobody x)
case "$r" in *" security OK linked 1 hashes "[1-9]*) ;; *) fail "with the true id and link secret the dialogue did not link: $r" ;; esac

step "a new server joins A and B within 30 s while a stranger spends their prompted contacts from eight addresses"
# Each address sends A and B a "StartLan" datagram a second, under a fresh id each time, as
# a server of the cloud announces itself: far beyond what one address may prompt in a minute,
# and together beyond the allowance in all. A new server's own share is left to it.
fresh_sources 8
hostile X flood-startlan "$udp_port" $(( 60 * slow )) 1000 "${ip_of[A]},${ip_of[B]}" "${fresh[@]}" \
  >"$W/X/flood-startlan.txt" &
pids+=("$!")
startlan_pid=$!
sleep $(( 12 * slow ))  # every address has spent its share, and the allowance is spent
for h in A B; do
  grep -qsF "Contacts prompted toward ${fresh[0]} beyond " "$W"/$h/data/Log/*.txt ||
    bad "$h's log does not tell of the flood's spent share, which then proves nothing"
done
start=$(date +%s.%N)
start_server E
wait_for 30 eval 'test -n "$(status E pc)"' || fail "E has no status"
id_E=$(status E pc)
wait_for 30 eval 'has_item "$(status A servers)" "$id_E" && has_item "$(status B servers)" "$id_E" && test "$(status E server)" = "$id_A"' ||
  bad "the new server E did not join during the StartLan flood: A lists $(status A servers), B $(status B servers), E is linked to $(status E server)"
say "the new server joined A and B in $(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s during the StartLan flood"
kill -0 $startlan_pid 2>/dev/null || bad "the new server's joining outlasted the StartLan flood, which proves nothing"
unset 'running[E]'
kill -TERM "${pid_of[E]}"
wait_for 60 eval '! kill -0 "${pid_of[E]}" 2>/dev/null' || fail "E did not end on SIGTERM"
wait_for $(( 60 * slow + 30 )) eval '! kill -0 $startlan_pid 2>/dev/null' || fail "the StartLan flood did not end"
say "$(cat "$W/X/flood-startlan.txt")"
check_running

step "an insider's guesses of the link secret are paused and counted, on a contact and on a server's link"
# It holds the security id, not the link secret: each guess proves the id with a fresh key
# and then a wrong secret, one after the other from one address for ten seconds. A check of
# each would let it through several times a second; a failed proof pauses the address's next
# ones for a doubling time, in which they are answered as failed unchecked (and its contacts
# that end without a login are told busy for a while). A's log counts the
# checked failures at powers of two, so the highest count it names bounds them.
# Once every pause the guesses left has ended, one more guess is checked and doubles the
# pause; the true secret follows at once, within it (each try of a sanitized build takes
# seconds, so a try made just after the guesses may come after their last pause).
for way in connect-to server-link; do
  fresh_sources 1
  r=$(from=${fresh[0]} hostile X guess-secret "$way" "${ip_of[A]}" 8484 "$security_id" $(( 10 * slow )) Guess-Secret- \
    "$link_secret")
  say "guesses of the link secret by $way: $r"
  case "$r" in "= guess-secret tries "*" secret-proved 0 true-proved 0") ;;
    *) bad "the guesses by $way went otherwise (the true secret after a checked guess must fail unchecked): $r" ;; esac
  counted=$(cat "$W"/A/data/Log/*.txt | tr -d '\r' |
    sed -n "s/.*The computer at ${fresh[0]} failed the proof of the link secret \([0-9]*\) times.*/\1/p" | sort -n | tail -n 1)
  say "A counted ${counted:-no} checked failures of the link secret from ${fresh[0]} ($way)"
  [ -n "$counted" ] || bad "A's log does not count the failed link-secret proofs by $way"
  [ "${counted:-0}" -le 8 ] || bad "A checked $counted or more guesses of the link secret by $way in $(( 10 * slow )) s"
done
check_running

step "alice's master drops off the network without a word: her computer notices, a stranger dials her as a master, then answers her search for a server"
cmd 10 copy-count
copies_before=$answer
c_lan=$(status C lan)
unset 'running[A]'
# A's machine becomes unreachable (on loopback: A stops): nothing closes its connections,
# so only the links' keep-alive tells alice's computer and B that it is gone.
if [ "$net_mode" = netns ]; then
  ip -n "${ns_of[A]}" link set eth0 down || fail "A's link could not be taken down"
else
  kill -STOP "${pid_of[A]}"
fi
# The keep-alive period is 60 s divided by the time scale: well within three of them.
wait_for $(( 3 * 60 / time_scale + 15 )) eval 'test "$(status C linked)" = 0' ||
  fail "alice's computer still counts on a master that is gone: linked $(status C linked) to $(status C server)"
# Between links and still logged in, she takes no master but her servers.
r=$(as=FAKEMAST hostile X master-link "${ip_of[C]}" "${c_lan##*:}" FAKEMAST 9 $(( 12 * slow )))
say "master-link: $r"
case "$r" in "= master-link tries "[1-9]*" linked 0") ;; *) bad "alice's computer took the stranger as its master: $r" ;; esac
[ "$(status C server)" != FAKEMAST ] || bad "alice's computer is linked to the stranger"
# However often the stranger dialled, her daily log tells of it once per reason.
dials=$(cat "$W"/C/data/Log/*.txt 2>/dev/null | tr -d '\r' | grep -o "A master at ${ip_of[X]} .*" || true)
[ -n "$dials" ] || bad "alice's computer does not log the refused dials"
twice=$(sort <<<"$dials" | uniq -d)
[ -z "$twice" ] || bad "alice's computer logged a refused dial more than once: $twice"
# Her search for the cloud's server finds B, a server she has met: she goes on there.
wait_for $(( 90 * slow )) eval 'test "$(status C linked)" = 1 && test "$(status C server)" = "$id_B"' ||
  bad "alice's computer did not go on at B: linked $(status C linked) to $(status C server)"
# A, cut off all along, ends now; its machine comes back for its restart further on.
[ "$net_mode" = netns ] || kill -CONT "${pid_of[A]}"
kill -TERM "${pid_of[A]}"
wait_for 60 eval '! kill -0 "${pid_of[A]}" 2>/dev/null' || fail "A did not end on SIGTERM"
[ "$net_mode" != netns ] || ip -n "${ns_of[A]}" link set eth0 up || fail "A's link could not be brought up again"
# B goes too; her next search meets the stranger, once under B's id and once under one of
# its own. It may end her login, but her account and password reach neither.
unset 'running[B]'
kill -TERM "${pid_of[B]}"
wait_for 60 eval '! kill -0 "${pid_of[B]}" 2>/dev/null' || fail "B did not end on SIGTERM"
r=$(as=lure-B hostile X lure "$udp_port" "${ip_of[X]}" "$cloud" "$security_id" "$id_B" $(( 15 * slow )))
say "lure as B: $r"
case "$r" in "= lure answered "*" secrets 0") ;; *) bad "alice's account or password reached the lure as B: $r" ;; esac
r=$(as=LURE0001 hostile X lure "$udp_port" "${ip_of[X]}" "$cloud" "$security_id" LURE0001 $(( 15 * slow )))
say "lure: $r"
case "$r" in "= lure answered "*" secrets 0") ;; *) bad "alice's account or password reached the lure: $r" ;; esac
cmd 10 copy-count
[ "$answer" = "$copies_before" ] || bad "alice's computer shows $answer after the stranger's notice, was $copies_before"
start_server A

step "logged in, alice's computer goes to the local network: a stranger of the cloud links as its master and puts a computer in her account"
wait_for 60 eval 'test "$(status A master)" = 1 && test "$(status A server)" = "$id_A"' || fail "A is not master after its restart"
cmd 10 login "${ip_of[A]}" 8484 "$cloud" alice "$alice_pw"
cmd 150 wait-login $(( 120 * slow ))
[ "$answer" = "login OK $id_A" ] || fail "alice's login again: $answer"
# B comes back once A serves two computers, so that A stays master whenever B meets it.
start_server B
cmd 10 network-mode lan
# The stranger holds the cloud's id, as every user of the cloud does, and proves it first.
r=$(as=LANMAST1 hostile X lan-master "${ip_of[C]}" "${c_lan##*:}" "id:$security_id" LANMAST1 FORGE003 alice $(( 20 * slow )))
say "lan-master: $r"
case "$r" in "= lan-master security OK tries "[1-9]*) ;; *) bad "the stranger could not try to link alice's computer: $r" ;; esac
cmd 10 account-of FORGE003
[ "$answer" = "account-of FORGE003 -" ] || bad "alice's computer believed a client-run master's account notice: $answer"
# A master of the local network tells of the computers online, so a stranger that became
# hers (her computer looks for its own master meanwhile) may leave a row of the name it
# claimed; an account in it would be the stranger's word.
forged_row=$(sed -n '/<cn k="FORGE003">/,/<\/cn>/p' "$W/C/data/MyInfo.dat" 2>/dev/null)
grep -q '<ac>' <<<"$forged_row" && bad "alice's computer saved the forged computer in an account: $forged_row"

step "A under another security id broadcasts as before; in another cloud, same id, its proofs fit that cloud only"
restart_A() {
  unset 'running[A]'
  kill -TERM "${pid_of[A]}"
  wait_for 60 eval '! kill -0 "${pid_of[A]}" 2>/dev/null' || fail "A did not end on SIGTERM"
  start_server A "$@"
  wait_for 60 eval 'test "$(status A master)" = 1' || fail "A is not master after its restart ($*)"
}
enciphered_other_id=$("$hostile_bin" encode-id "$other_id" | sed -n 's/^= //p')
restart_A "$cloud" "$enciphered_other_id"
hostile X capture "$udp_port" $(( 30 * slow )) "${ip_of[A]}" SearchPc >"$W/X/capture-other-id.txt"
body_other=$(sed -n 's/^= body //p' "$W/X/capture-other-id.txt")
say "A's broadcast under another id: $body_other"
[ -n "$body_other" ] || fail "no broadcast of A under another id was captured"
[ "$body_other" = "$body_A" ] || bad "A's broadcast changes with its id: \"$body_A\" and \"$body_other\""
restart_A "$other_cloud"
for c in "$other_cloud" "$cloud"; do
  # The datagram names A's cloud, as A's own broadcasts tell it.
  r=$(in_cloud=$other_cloud lured_proof startlan "$c" "$security_id" "$link_secret" "$security_id" "$link_secret")
  say "A's answer in $other_cloud to a challenge made in $c: $r"
  want="= lured-proof called 1 answer 136 secret-shares 0 fits none"
  [ "$c" = "$other_cloud" ] &&
    want="= lured-proof called 1 answer 136 secret-shares 1 fits id:$security_id secret:$link_secret"
  [ "$r" = "$want" ] || bad "A's answer in $other_cloud to a challenge made in $c: $r"
done

step "a server without a security id is lured by no relay and links no stranger"
# A alone, its id and link secret taken away: it works by itself and calls no stranger to
# prove anything, so a relayed challenge has nobody to answer it.
unset 'running[A]'
kill -TERM "${pid_of[A]}"
wait_for 60 eval '! kill -0 "${pid_of[A]}" 2>/dev/null' || fail "A did not end on SIGTERM"
printf '[frmSettingsNew]\nedtCloudName=%s\n' "$cloud" >"$W/A/data/MyConfig.dat"
# shellcheck disable=SC2046
start_on A env $(host_env A) "$server_bin" --headless >>"$W/A/output.txt" 2>&1
# Master and linked to itself: only then does it take logins, so the probes below prove
# something and the last one can log in.
wait_for 60 eval 'test "$(status A master)" = 1 && test "$(status A linked)" = 1' ||
  fail "A without an id is not its own master"
for way in connect-to server-link; do
  n=$((n + 1))
  fake=$(printf 'EVILS%03d' "$n")
  r=$(as=$fake hostile X fake-server "$way" "${ip_of[A]}" 8484 "lured:${ip_of[X]}:${ip_of[A]}:8484:$(printf 'RELAY%03d' "$n")" \
    "$fake" "${ip_of[X]}" alice forged-pw-0)
  say "$way with a challenge relayed to A without an id: $r"
  case "$r" in "= fake-server $way security "*" linked 0 hashes 0 lured 0") ;;
    *) bad "A without an id answered a relayed challenge or linked the stranger ($way): $r" ;; esac
  has_item "$(status A servers)" "$fake" && bad "A without an id lists the fake server $fake ($way)"
done
r=$(hostile X login "${ip_of[A]}" 8484 none alice "$alice_pw")
[ "$r" = "= login Completed" ] || bad "alice at A without an id: $r"

step "A is reinstalled without its data folder: it rejoins the cloud, and alice's computer logs in there without a question"
unset 'running[A]'
kill -TERM "${pid_of[A]}"
wait_for 60 eval '! kill -0 "${pid_of[A]}" 2>/dev/null' || fail "A did not end on SIGTERM"
# Alice's computer goes on at B, which is master now, a server it has met.
id_B=$(status B pc)
wait_for 60 eval 'test "$(status B master)" = 1' || fail "B is not master without A"
cmd 10 login "${ip_of[B]}" 8484 "$cloud" alice "$alice_pw"
cmd 150 wait-login $(( 120 * slow ))
[ "$answer" = "login OK $id_B" ] || fail "alice's login at B: $answer"
questions_before=$(grep -c 'has changed' "$W/C/output.txt")
# A new machine at A's address: a fresh data folder, the cloud's settings typed in again.
rm -rf "${W:?}/A"
start_server A
wait_for 60 eval 'test -n "$(status A pc)"' || fail "the reinstalled A has no status"
id_A=$(status A pc)
wait_for 90 eval 'has_item "$(status B servers)" "$id_A" && test "$(status A server)" = "$id_B"' ||
  fail "the reinstalled A did not rejoin the cloud: B lists $(status B servers), A is linked to $(status A server)"
# A computer that met A's first key and was told nothing since (D, which logged in at A
# and was shut down) signs up there before the administrators gave out the new key: the
# server at A's address is one it never met, nobody accepts its key, and nothing is sent.
rm -f "$W/D/in"
start_client D 8
cmd_on D 10 signup "${ip_of[A]}" 8484 dora dora-Secret-5
[ "$answer" = "signup FirstKeyDeclined" ] || bad "a sign-up at A's new key went on: $answer"
grep -q 'has not met server' "$W/D/output.txt" || bad "D's sign-up at A's new key asked nothing"
r=$(hostile X signup "${ip_of[A]}" 8484 dora dora-Other-6 "id:$security_id")
[ "$r" = "= signup Completed" ] || bad "dora's account was made by the sign-up that was declined: $r"
stop_client D
trust_server A
# B told alice's computer of A's key: her login at A goes through, and nobody was asked.
cmd 10 login "${ip_of[A]}" 8484 "$cloud" alice "$alice_pw"
cmd 150 wait-login $(( 120 * slow ))
[ "$answer" = "login OK $id_B" ] || bad "alice's login at the reinstalled A: $answer"

step "A loses its key file: B takes its new key by its proof, and alice's computer goes on there without a question"
unset 'running[A]'
kill -TERM "${pid_of[A]}"
wait_for 60 eval '! kill -0 "${pid_of[A]}" 2>/dev/null' || fail "A did not end on SIGTERM"
rm -f "$W/A/data/ComputerKey.pem"
# Its settings file (its computer id with it) stays.
# shellcheck disable=SC2046
start_on A env $(host_env A) "$server_bin" --headless >>"$W/A/output.txt" 2>&1
wait_for 60 eval 'test "$(status A pc)" = "$id_A"' || fail "A came back under another id: $(status A pc)"
trust_server A
wait_for 90 eval 'has_item "$(status B servers)" "$id_A" && test "$(status A server)" = "$id_B"' ||
  fail "A with its new key did not rejoin the cloud: B lists $(status B servers), A is linked to $(status A server)"
grep -qs "The key of computer $id_A changed from" "$W"/B/data/Log/*.txt || bad "B's log does not tell of A's new key"
cmd 10 login "${ip_of[A]}" 8484 "$cloud" alice "$alice_pw"
cmd 150 wait-login $(( 120 * slow ))
[ "$answer" = "login OK $id_B" ] || bad "alice's login at A with its new key: $answer"
[ "$(grep -c 'has changed' "$W/C/output.txt")" = "$questions_before" ] ||
  bad "alice's computer asked about a key a server vouched for: $(grep 'has changed' "$W/C/output.txt" | tail -n 1)"

step "an insider would fill A's table of pinned keys from 52 addresses; a new computer of alice's then logs in at A"
# Each of the insider's computers proves the security id and pings A under an id of its own,
# so A would pin its key as one that proved the id. A contact that proved the id and ended
# without a login counts against its address, which is soon made to wait: in a minute the 52
# addresses pin far fewer keys than the table's bound (1,024), which they would pass without
# the waits. (At the bound such pins make room, the one met longest ago first.)
fill_sources=()
for i in $(seq 200 251); do
  [ "$net_mode" = netns ] && { ip -n "${ns_of[X]}" addr add "$net.$i/24" dev eth0 || fail "insider address $net.$i"; }
  fill_sources+=("$net.$i")
done
r=$(hostile X fill-pins "${ip_of[A]}" 8484 "$security_id" $(( 60 * slow )) 24 "${fill_sources[@]}")
say "the insider's pins at A: $r"
filled=$(echo "$r" | sed -n 's/.* pinned \([0-9]*\).*/\1/p')
[ -n "$filled" ] && [ "$filled" -lt 1024 ] || bad "the insider's computers were not made to wait: $r"
rm -rf "${W:?}/D"
start_client D 8
cmd_on D 10 login "${ip_of[A]}" 8484 "$cloud" alice "$alice_pw"
cmd_on D 150 wait-login $(( 120 * slow ))
[ "$answer" = "login OK $id_B" ] || bad "alice's new computer did not log in at A after the insider's pins: $answer"
stop_client D

step "a lone storage computer keeps its owner's key past a month unmet and at a full table: a stranger under the owner's id reads, writes and deletes nothing"
# The client program stores OWNER01A's backup. Its state file is written before it starts:
# the storage folder with the owner's item, and the owner's key, unproven (nothing proves a
# key without a security id), either met 31 days ago or met a day ago among 1,023 other
# unproven keys met since (the owner's the one met longest ago), when a newcomer asks for a
# place. Each time a stranger then claims the owner's id with its own key.
make_folders S
store_S=$W/S/store
owner_S=OWNER01A
src_S=/home/owner/docs
owner_key_S=$(as=owner hostile XS key | sed -n 's/^= key //p')
[ "${#owner_key_S}" = 64 ] || fail "no key for the owner: $owner_key_S"
# state_file_S MET_SECONDS_AGO OTHERS: the storage computer's state file, before its start.
state_file_S() {
  python3 - "$W/S/data/MyInfo.dat" "$store_S" "$owner_S" "$src_S" "$size_S" "$owner_key_S" "$1" "$2" <<'EOF'
import hashlib, sys, time
path, store, owner, src, size, key, ago, others = sys.argv[1:]
now = int(time.time())
pins = ['<cn k="%s"><pi>%s</pi><pk>%s</pk><pv>0</pv><mt>%d</mt></cn>' % (owner, owner, key, now - int(ago))]
for i in range(int(others)):
    pc = "FILL%04d" % i
    pins.append('<cn k="%s"><pi>%s</pi><pk>%s</pk><pv>0</pv><mt>%d</mt></cn>'
                % (pc, pc, hashlib.sha256(pc.encode()).hexdigest(), now - int(ago) + 60 + i))
item = ('<lc><bp>%s</bp><oi>%s</oi><if>0</if><fc>1</fc><is>%s</is><lbt>45000</lbt><isd>0</isd><ie>0</ie>'
        '<pd></pd><pdh></pdh></lc>' % (src, owner, size))
with open(path, "w") as f:
    f.write('<?xml version="1.0"?><qx><mcif><cpl><lc><cp>%s</cp><cbl>%s</cbl></lc></cpl></mcif>'
            '<mnpi><npk>%s</npk></mnpi></qx>' % (store, item, "".join(pins)))
EOF
  chmod 600 "$W/S/data/MyInfo.dat"
}
probe_S() {
  local who=$1 kind=$2 target=$3
  on_host XS env "STOWHAVEN_DATA_DIR=$W/own-hostile-XS$who" "$host_bin" "$kind" "${ip_of[S]}" "$port_S" "$store_S" \
    "$owner_S" "$src_S" "$target" 2>/dev/null
}
for case_S in "a month" "a full table"; do
  rm -rf "$store_S"
  mkdir -p "$store_S/$owner_S/_Driver$src_S"
  printf 'owner only\n' >"$store_S/$owner_S/_Driver$src_S/kept.txt"
  size_S=$(stat -c %s "$store_S/$owner_S/_Driver$src_S/kept.txt")
  if [ "$case_S" = "a month" ]; then state_file_S $(( 31 * 86400 )) 0; else state_file_S 86400 1023; fi
  # shellcheck disable=SC2046
  start_on S env $(host_env S) "$client_bin" >>"$W/S/output.txt" 2>&1
  wait_for 60 eval 'test "$(status S master)" = 1' || fail "the storage computer is not its own master ($case_S)"
  port_S=$(status S lan)
  port_S=${port_S##*:}
  # The owner reads its own file: the storage computer serves, and knows the owner's key.
  wait_for 30 eval 'test "$(probe_S -owner probe-read "$src_S/kept.txt")" = "= probe-read LEAK size $size_S"' ||
    fail "the owner's own read ($case_S): $(probe_S -owner probe-read "$src_S/kept.txt")"
  before_S=$(snapshot "$store_S")
  if [ "$case_S" = "a full table" ]; then
    r=$(as=newcomer hostile XS claim ping "${ip_of[S]}" "$port_S" NEWPC001 "$stranger_ip_S" 0 - 1)
    say "a newcomer at the full table: $r"
  fi
  for way in ping confirm; do
    r=$(hostile XS claim "$way" "${ip_of[S]}" "$port_S" "$owner_S" "$stranger_ip_S" 0 - 1)
    case "$r" in "= claim $way sent 1 answered 0") ;; *) bad "the storage computer took the stranger for its owner ($case_S, $way): $r" ;; esac
  done
  r=$(probe_S "" probe-read "$src_S/kept.txt")
  case "$r" in "= probe-read REFUSED "*) ;; *) bad "the stranger read the owner's file ($case_S): $r" ;; esac
  r=$(probe_S "" probe-write "$src_S/planted")
  [ "$r" = "= probe-write header NotExit" ] || bad "the stranger could write the owner's data ($case_S): $r"
  r=$(probe_S "" probe-delete "$src_S/kept.txt")
  [ "$r" = "= probe-delete header NotExit" ] || bad "the stranger could delete the owner's data ($case_S): $r"
  [ "$(snapshot "$store_S")" = "$before_S" ] || bad "the owner's stored data changed ($case_S)"
  [ "$(probe_S -owner probe-read "$src_S/kept.txt")" = "= probe-read LEAK size $size_S" ] ||
    bad "the owner lost its read ($case_S)"
  unset 'running[S]'
  kill -TERM "${pid_of[S]}"
  wait_for 60 eval '! kill -0 "${pid_of[S]}" 2>/dev/null' || { running[S]=${pid_of[S]}; fail "S did not end on SIGTERM"; }
  grep -q "<pk>$owner_key_S</pk>" "$W/S/data/MyInfo.dat" || bad "the owner's key left the state file ($case_S)"
  if [ "$case_S" = "a full table" ]; then
    # The table still took a newcomer: a key that guards nothing made room for it.
    pins_S=$(python3 -c 'import sys, xml.etree.ElementTree as E
ids = [c.findtext("pi") for c in E.parse(sys.argv[1]).getroot().find("mnpi/npk")]
print(len(ids), "NEWPC001" in ids)' "$W/S/data/MyInfo.dat")
    [ "$pins_S" = "1024 True" ] || bad "the full table took no newcomer in place of a key that guards nothing: $pins_S"
  fi
done

step "shut-down"
unset 'running[C]'
echo quit >&7
exec 7>&-
wait_for 60 eval '! kill -0 "${pid_of[C]}" 2>/dev/null' || { running[C]=${pid_of[C]}; fail "the client host did not end"; }
for h in L A B; do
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
