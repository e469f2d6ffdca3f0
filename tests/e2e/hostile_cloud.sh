#!/usr/bin/env bash
# A stranger on the LAN of a cloud of two server programs and a logged-in client: every
# attempt to pass for a server, for another user's computer, or to wear the programs down
# is refused, changes nothing, and the programs go on serving.
#
#   hostile_cloud.sh SERVER_PROGRAM CLIENT_PROGRAM CLIENT_HOST HOSTILE_HOST WORK_ROOT
#
# As root with working network namespaces, A, B, the client C and the stranger X each get a
# namespace of their own on one bridge, and a lone client program gets a namespace with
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
if [ -n "${ASAN_OPTIONS:-}${TSAN_OPTIONS:-}" ]; then slow=4; fi
cloud=Harbour-West
security_id=Quay-7731-Lantern
alice_pw=alice-Secret-5
mallory_pw=mallory-Secret-1
# What a flood may add to a server's peak resident memory: a few Argon2 computations.
flood_mib=320
# "SearchPc" datagrams may restart a lone client's network a few times in a minute (and a
# restart takes a few seconds), not once per id.
max_restarts=4

mkdir -p "$root"
W=$(mktemp -d "$root/hostile_cloud.XXXXXX")
chmod 700 "$W"
tag=stowhc$$
step_name="setting up"
pids=()
declare -A running pid_of ip_of ns_of
namespaces=()
ok=0

say() { echo "[$(date +%H:%M:%S)] $*"; }

cleanup() {
  exec 7>&- 2>/dev/null || true
  for h in "${!running[@]}"; do kill -9 "${running[$h]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  if [ "$ok" = 1 ]; then
    rm -rf "$W"
  else
    echo "hostile cloud: logs and folders kept in $W"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "FAILED at step \"$step_name\": $*" >&2
  for h in A B C L; do
    [ -d "$W/$h" ] || continue
    echo "---- $h output:" >&2
    tail -n 30 "$W/$h/output.txt" >&2 2>/dev/null
    echo "---- $h daily log (tail):" >&2
    tail -n 40 "$W/$h"/data/Log/*.txt >&2 2>/dev/null
  done
  exit 1
}
step() {
  step_name=$1
  say "step: $step_name"
}
# A refused case that was not refused: noted, and the table goes on with the next case.
failures=()
bad() {
  say "CASE FAILED: $*"
  failures+=("$step_name: $*")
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

# The lone client and the addresses its flood comes from.
flood_sources=()
if [ "$net_mode" = netns ]; then
  # Namespaces of an earlier run that was ended from outside go now, with their programs.
  for ns in $(ip netns list 2>/dev/null | sed -n 's/^\(stowhc[0-9]*[A-Za-z]*\).*/\1/p'); do
    owner=${ns#stowhc}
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
  net=10.214.$(( $$ % 200 + 20 ))
  ip -n "$hub" addr add "$net.254/24" dev br0
  ip -n "$hub" link set br0 up
  n=1
  for h in A B C X; do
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
  # The lone client has a namespace of its own: loopback only, so no cloud can find it.
  ns=${tag}L
  ip netns add "$ns" || fail "namespace $ns"
  namespaces+=("$ns")
  ip -n "$ns" link set lo up
  ns_of[L]=$ns
  ns_of[XL]=$ns
  ip_of[L]=127.0.0.1
  lone_broadcast=127.255.255.255
  lone_udp_port=9542
  for i in $(seq 2 21); do flood_sources+=("127.0.0.$i"); done
  say "network namespaces ${namespaces[*]}: A ${ip_of[A]}, B ${ip_of[B]}, client ${ip_of[C]}, stranger ${ip_of[X]}"
else
  echo "hostile cloud: no network namespaces ($why); running on loopback addresses instead"
  net=127.$(( RANDOM % 200 + 20 )).$(( RANDOM % 250 + 1 ))
  ip_of[A]=$net.11
  ip_of[B]=$net.12
  ip_of[C]=$net.13
  ip_of[X]=$net.14
  ip_of[L]=$net.21
  broadcast=127.255.255.255
  udp_port=$(( 20000 + RANDOM % 20000 ))
  # Its own broadcast port keeps the lone client apart from the cloud.
  lone_broadcast=127.255.255.255
  lone_udp_port=$(( udp_port + 1 ))
  for i in $(seq 30 49); do flood_sources+=("$net.$i"); done
  say "loopback: A ${ip_of[A]}, B ${ip_of[B]}, client ${ip_of[C]}, stranger ${ip_of[X]}, lone ${ip_of[L]}"
fi

# Runs the rest on host $1 (its namespace, or here), with its network settings. With
# $pid_file set, the program's own process id is written there before it starts.
pid_file=""
on_host() {
  local h=$1
  shift
  local ip=${ip_of[$h]:-} bc=$broadcast port=$udp_port
  if [ "$h" = L ] || [ "$h" = XL ]; then bc=$lone_broadcast port=$lone_udp_port; fi
  local net_env=(STOWHAVEN_BROADCAST="$bc" STOWHAVEN_UDP_PORT="$port" STOWHAVEN_UPNP=off STOWHAVEN_WEB_ROOT=
    STOWHAVEN_TIME_SCALE="$time_scale" QT_QPA_PLATFORM=offscreen)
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

start_on() {
  local h=$1 i
  shift
  rm -f "$W/$h/pid"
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

make_home() {
  mkdir -p "$W/$1/data/Log" "$W/$1/config"
  chmod 700 "$W/$1" "$W/$1/data"
}

# The stranger's tool on host $1 (X unless said otherwise).
hostile() {
  local h=$1
  shift
  on_host "$h" "$hostile_bin" "$@" 2>>"$W/hostile.err"
}

enciphered_id=$("$hostile_bin" encode-id "$security_id" | sed -n 's/^= //p')
[ -n "$enciphered_id" ] || fail "the security id could not be enciphered"
security_settings() {
  printf '[frmSetting]\nchkIsCloudID=1\nedtCloudIDNum=%s\n' "$enciphered_id"
}

start_server() {
  local h=$1
  make_home "$h"
  { printf '[frmSettingsNew]\nedtCloudName=%s\n' "$cloud"; security_settings; } >"$W/$h/data/MyConfig.dat"
  # shellcheck disable=SC2046
  start_on "$h" env $(host_env "$h") "$server_bin" --headless >>"$W/$h/output.txt" 2>&1
}

status() { sed -n "s/^$2=//p" "$W/$1/status.txt" 2>/dev/null | head -n 1; }
has_item() { case ",$1," in *",$2,"*) return 0 ;; esac; return 1; }

# ---- the client host ----
answers() { grep -c '^= ' "$W/C/output.txt"; }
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

start_client() {
  make_home C
  security_settings >"$W/C/data/MyConfig.dat"
  mkfifo "$W/C/in"
  exec 7<>"$W/C/in"
  # shellcheck disable=SC2046
  start_on C env $(host_env C) "$host_bin" <"$W/C/in" >"$W/C/output.txt" 2>&1
  wait_for 30 grep -q '^READY' "$W/C/output.txt" || fail "the client host did not start"
}

# Fails unless every user still logs in with the own password at A and at B, and not with
# the one a stranger tried to set.
logins_unchanged() {
  local h r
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

step "server B starts with the same id; the stranger listens to the broadcasts"
make_home X
hostile X capture "$udp_port" $(( 40 * slow )) "${ip_of[A]}" >"$W/X/capture.txt" &
pids+=("$!")
capture_pid=$!
start_server B
wait_for 60 eval 'test -n "$(status B pc)"' || fail "B has no status"
id_B=$(status B pc)
for h in A B; do
  wait_for 90 eval 'has_item "$(status '$h' servers)" "$id_A" && has_item "$(status '$h' servers)" "$id_B" && test "$(status '$h' server)" = "$id_A"' ||
    fail "$h does not list both servers linked to A"
done
wait_for $(( 45 )) eval '! kill -0 $capture_pid 2>/dev/null' || fail "the capture did not end"
captured=$(sed -n 's/^= captured //p' "$W/X/capture.txt")
[ -n "$captured" ] && [ "$captured" != NONE ] || fail "no broadcast of A was captured: $(cat "$W/X/capture.txt")"
say "captured from A's broadcast: $captured"

step "alice and mallory sign up at A"
for pair in "alice $alice_pw" "mallory $mallory_pw"; do
  set -- $pair
  r=$(hostile X signup "${ip_of[A]}" 8484 "$1" "$2")
  [ "$r" = "= signup Completed" ] || fail "sign-up of $1: $r"
done
wait_for 30 eval 'has_item "$(status B accounts)" alice && has_item "$(status B accounts)" mallory' ||
  fail "B did not get the accounts"

step "alice's computer logs in at A"
start_client
cmd 10 whoami
id_C=${answer#pc }
cmd 10 login "${ip_of[A]}" 8484 "$cloud" alice "$alice_pw"
cmd 150 wait-login $(( 120 * slow ))
[ "$answer" = "login OK $id_A" ] || fail "alice's login: $answer"
cmd 10 copy-count
copies_C=${answer#copy-count }

step "fake servers are refused"
snapshot_accounts() { for h in A B; do status $h accounts; done; }
accounts_before=$(snapshot_accounts)
n=0
for way in connect-to server-link; do
  for proof in none "id:Wrong-Id-0000" "captured:$captured" "replay:$security_id"; do
    n=$((n + 1))
    fake=EVILS00$n
    r=$(hostile X fake-server "$way" "${ip_of[A]}" 8484 "$proof" "$fake" "${ip_of[X]}" alice forged-pw-0)
    say "$way with ${proof%%:*}: $r"
    case "$r" in "= fake-server $way security "*" linked 0 hashes 0") ;;
      *) bad "a fake server ($way, ${proof%%:*}) was taken: $r" ;; esac
    for h in A B; do
      has_item "$(status $h servers)" "$fake" && bad "$h lists the fake server $fake ($way, ${proof%%:*})"
    done
  done
done
for h in A B; do
  [ "$(status $h servers)" = "$id_A,$id_B" ] || [ "$(status $h servers)" = "$id_B,$id_A" ] ||
    bad "$h lists other servers: $(status $h servers)"
  grep -qs "${ip_of[X]}" "$W/$h/data/MyInfo.dat" && bad "$h's state file holds the stranger's address"
done
[ "$(snapshot_accounts)" = "$accounts_before" ] || bad "the accounts changed"
logins_unchanged

step "a computer of mallory claims alice's account and reads her data on B"
F_B=$W/B/data/Stowhaven.Backup
src=/home/alice/docs
mkdir -p "$F_B/$id_C/_Driver$src"
printf 'alice only\n' >"$F_B/$id_C/_Driver$src/secret.txt"
size=$(stat -c %s "$F_B/$id_C/_Driver$src/secret.txt")
probe() { on_host "$1" "$host_bin" probe-read "${ip_of[B]}" 8484 "$F_B" "$id_C" "$src" "$src/secret.txt" 2>/dev/null; }
# The probe reads what it may: alice's computer its own data, once B knows where it is.
wait_for 30 eval 'test "$(probe C)" = "= probe-read LEAK size $size"' || fail "the owner's own read: $(probe C)"
r=$(probe X)
case "$r" in "= probe-read REFUSED header NotExit"*) ;; *) bad "the stranger read alice's data before any claim: $r" ;; esac
hostile X forge "${ip_of[A]}" 8484 "id:$security_id" mallory "$mallory_pw" FORGE001 "${ip_of[X]}" alice "$id_C" 7 \
  $(( 30 * slow )) >"$W/X/forge.txt" &
pids+=("$!")
forge_pid=$!
wait_for 30 grep -q '^= forge linked' "$W/X/forge.txt" || fail "the forger did not get through its login"
grep -q '^= forge linked 1' "$W/X/forge.txt" || fail "mallory's computer could not link: $(cat "$W/X/forge.txt")"
# A claim that took would show at once; each read is asked again for a while.
for i in 1 2 3 4 5 6; do
  r=$(probe X)
  case "$r" in "= probe-read REFUSED header NotExit"*) ;; *) bad "after the claim, read $i: $r"; break ;; esac
  sleep "$slow"
done

step "the forged account notice left alice's copy count as it was"
cmd 10 copy-count
[ "$answer" = "copy-count $copies_C" ] || bad "alice's computer shows $answer, was $copies_C"
wait_for 40 eval '! kill -0 $forge_pid 2>/dev/null' || fail "the forger did not end"
logins_unchanged

step "a password shaped like a stored hash signs up and logs in"
hash_pw='$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHRzYWx0$Zm9yZ2VkaGFzaGZvcmdlZGhhc2hmb3JnZWQ'
r=$(hostile X signup "${ip_of[A]}" 8484 eve "$hash_pw")
[ "$r" = "= signup Completed" ] || bad "sign-up of eve: $r"
wait_for 30 eval 'has_item "$(status B accounts)" eve' || bad "B did not get eve's account"
for h in A B; do
  r=$(hostile X login "${ip_of[$h]}" 8484 "id:$security_id" eve "$hash_pw")
  [ "$r" = "= login Completed" ] || bad "eve at $h: $r"
done
# The same shape chosen in a password change.
r=$(hostile X signup "${ip_of[A]}" 8484 erin erin-Secret-3)
[ "$r" = "= signup Completed" ] || fail "sign-up of erin: $r"
wait_for 30 eval 'has_item "$(status B accounts)" erin' || fail "B did not get erin's account"
r=$(hostile X change-password "${ip_of[A]}" 8484 "id:$security_id" erin erin-Secret-3 ERINPC01 "$hash_pw")
[ "$r" = "= change-password sent" ] || fail "erin's password change: $r"
# The change reaches B after A; each login is a few tries apart.
for h in A B; do
  for i in $(seq 1 $(( 8 * slow ))); do
    r=$(hostile X login "${ip_of[$h]}" 8484 "id:$security_id" erin "$hash_pw")
    [ "$r" = "= login Completed" ] && break
    sleep 1
  done
  [ "$r" = "= login Completed" ] || bad "erin at $h with her new password: $r"
done

step "a sign-up and login flood holds A's memory bounded"
kib() { sed -n "s/^$2:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$1/status"; }
rss_before=$(kib "${pid_of[A]}" VmRSS)
r=$(hostile X flood "${ip_of[A]}" 8484 "id:$security_id" 16 flood alice)
say "$r"
check_running
hwm=$(kib "${pid_of[A]}" VmHWM)
say "A: resident ${rss_before} kB before, peak ${hwm} kB"
[ $(( (hwm - rss_before) / 1024 )) -le "$flood_mib" ] ||
  bad "the flood raised A's peak memory by $(( (hwm - rss_before) / 1024 )) MiB (limit $flood_mib)"
r=$(hostile X signup "${ip_of[A]}" 8484 frank frank-Secret-2)
[ "$r" = "= signup Completed" ] || bad "a sign-up after the flood: $r"
r=$(hostile X login "${ip_of[A]}" 8484 "id:$security_id" frank frank-Secret-2)
[ "$r" = "= login Completed" ] || bad "a login after the flood: $r"

step "a SearchPc flood with fresh ids restarts a lone client a bounded number of times"
make_home L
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
# The stranger's tool is right: with the true id it does link, and hears the accounts.
r=$(hostile X fake-server server-link "${ip_of[A]}" 8484 "id:$security_id" GOODS001 "${ip_of[X]}" nobody x)
case "$r" in *" security OK linked 1 hashes "[1-9]*) ;; *) fail "with the true id the dialogue did not link: $r" ;; esac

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
