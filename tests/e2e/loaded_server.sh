#!/usr/bin/env bash
# A crowd of client computers sign up, log in and back up at once to one server program with
# a security id, the server and all of them on two cores that other work keeps busy: each
# sign-up ends "Completed", each login links, each backup ends done with every byte on the
# server, all at the first try. What it took (the computers done at the first try, the time
# of each phase, the server's resident memory before and after) is printed, never judged.
#
#   loaded_server.sh SERVER_PROGRAM CLIENT_HOST WORK_ROOT
#
# As root with working network namespaces, each computer gets a namespace of its own on one
# bridge; otherwise all of them run on loopback addresses, after saying why
# (STOW_SCENARIO_NET=loopback asks for that). The settings, with the suite's values:
#   STOW_LOAD_COMPUTERS  6    client computers
#   STOW_LOAD_BUSY       2    busy loops on the two cores
#   STOW_LOAD_CORES           the cores all of it shares (the last two this script may use)
#   STOW_LOAD_BUDGET     260  seconds from the start to the last backup done, which the
#                             crowd's steps may not pass (times 4 under a sanitizer)
# The full trial: STOW_LOAD_COMPUTERS=20 STOW_LOAD_BUSY=16 STOW_LOAD_BUDGET=3600.
# Every wait is bounded; a failure names the step. On failure the logs and folders stay
# below WORK_ROOT (the path is printed); on success they are removed. The busy loops end
# with the script, also when it is killed.
#
# shellcheck disable=SC2016
set -uo pipefail

server_bin=$(readlink -f "${1:?server program}")
client_bin=$(readlink -f "${2:?client host}")
root=$(readlink -m "${3:?work folder}")
[ -x "$server_bin" ] && [ -x "$client_bin" ] || { echo "usage: $0 SERVER_PROGRAM CLIENT_HOST WORK_ROOT" >&2; exit 2; }

time_scale=5
slow=1
if [ -n "${ASAN_OPTIONS:-}${TSAN_OPTIONS:-}" ]; then slow=4; fi
computers=${STOW_LOAD_COMPUTERS:-6}
busy=${STOW_LOAD_BUSY:-2}
ends=$(( SECONDS + ${STOW_LOAD_BUDGET:-260} * slow ))
cloud=Harbour-Load
security_id=Harbour-Load-Gate-5521

tag=stowld$$
scenario="loaded server"
report_hosts="S C1 C2"
report_output_lines=30
report_log_lines=40
# shellcheck source=tests/e2e/scenario_hosts.sh
source "$(dirname "${BASH_SOURCE[0]}")/scenario_hosts.sh"
begin_run loaded_server

# ---- the two cores ----
# The last two of the cores this script may run on, unless given.
cores=${STOW_LOAD_CORES:-}
if [ -z "$cores" ]; then
  allowed=$(taskset -cp $$ 2>/dev/null | sed 's/.*: //')
  cores=$(python3 - "$allowed" <<'PY'
import sys
cpus = []
for part in sys.argv[1].split(","):
    a, _, b = part.partition("-")
    cpus += range(int(a), int(b or a) + 1)
print(",".join(str(c) for c in cpus[-2:]))
PY
)
fi
[ -n "$cores" ] || fail "no cores to run on"
# Each loop looks for this script between rounds of work, so that none outlives it, even
# when it is killed outright and its clean-up never runs.
for ((i = 0; i < busy; i++)); do
  taskset -c "$cores" sh -c 'while kill -0 "$0" 2>/dev/null; do n=0; while [ $n -lt 20000 ]; do n=$((n + 1)); done; done' "$$" &
  pids+=("$!")
done
say "programs and $busy busy loops on cores $cores"

hosts=(S)
for ((i = 1; i <= computers; i++)); do hosts+=("C$i"); done
choose_net_mode
if [ "$net_mode" = netns ]; then
  bridge_hosts 10.215.$(( $$ % 200 + 20 )) "${hosts[@]}"
  say "network namespaces: server ${ip_of[S]}, clients ${ip_of[C1]} to ${ip_of[C$computers]}"
else
  echo "loaded server: no network namespaces ($why); running on loopback addresses instead"
  loopback_hosts "${hosts[@]}"
  say "loopback: server ${ip_of[S]}, clients ${ip_of[C1]} to ${ip_of[C$computers]}, broadcast port $udp_port"
fi

# ---- the client hosts ----
client_prefix=(taskset -c "$cores")
answers_of() { grep -c '^= ' "$W/$1/output.txt"; }
declare -A asked id_of
# send H WORDS...: one command to H, whose answer answer_of then waits for.
send() {
  local h=$1
  shift
  asked[$h]=$(answers_of "$h")
  echo "$*" >&"${fd_of[$h]}" || fail "the client host $h is gone (command $*)"
}
# answer_of H LIMIT: $answer is the answer to the command last sent to H (without "= ").
answer=""
answer_of() {
  local h=$1
  wait_for "$2" eval 'test "$(answers_of '"$h"')" -gt "${asked['"$h"']}"' || fail "no answer from $h"
  answer=$(grep '^= ' "$W/$h/output.txt" | sed -n "$((asked[$h] + 1))p" | cut -c3-)
}
# all WANT LIMIT WORDS...: every client is sent the command at once (%i in the words is
# its number); each answer must match the pattern WANT (%i likewise). The count of those
# that did is printed with the phase's time.
all() {
  local want=$1 limit=$2 i started=$SECONDS good=0 bad=()
  shift 2
  for ((i = 1; i <= computers; i++)); do send "C$i" "${@//%i/$i}"; done
  for ((i = 1; i <= computers; i++)); do
    answer_of "C$i" "$(within "$limit")"
    # shellcheck disable=SC2053
    if [[ "$answer" == ${want//%i/$i} ]]; then good=$((good + 1)); else bad+=("C$i: $answer"); fi
  done
  say "$step_name: $good of $computers at the first try, in $((SECONDS - started)) s"
  [ "${#bad[@]}" = 0 ] || fail "$(printf '%s; ' "${bad[@]}")"
}
# within LIMIT: LIMIT seconds, or less if the budget ends sooner (both before the slow
# factor, as wait_for takes them).
within() {
  local left=$(( (ends - SECONDS) / slow ))
  (( left > 0 )) || left=1
  echo $(( $1 < left ? $1 : left ))
}
kib() { sed -n "s/^$2:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$1/status"; }

# ---- the fixture: each computer's own folder, small files and one that spans chunks ----
for ((i = 1; i <= computers; i++)); do
  src=$W/C$i/src
  mkdir -p "$src/sub"
  for n in 1 2 3; do printf 'computer %s file %s\n' "$i" "$n" >"$src/f$n.txt"; done
  printf 'deeper %s\n' "$i" >"$src/sub/d.txt"
  head -c $(( 1048576 + i * 4099 )) /dev/urandom >"$src/big.bin"
done

# ---- the scenario ----
step "the server starts and is master of itself"
make_folders S
printf '[frmSettingsNew]\nedtCloudName=%s\n' "$cloud" >"$W/S/data/MyConfig.dat"
set_security_id S
# shellcheck disable=SC2046
start_on S taskset -c "$cores" env $(host_env S) "$server_bin" --headless >>"$W/S/output.txt" 2>&1
wait_for 120 eval 'test "$(status S master)" = 1' || fail "the server is not master"
id_S=$(status S pc)
trust_server S
wait_for 120 eval 'test "$(status S server)" = "$id_S"' || fail "the server is not linked to itself"
server_pid=${pid_of[S]}

step "the client computers start"
for ((i = 1; i <= computers; i++)); do launch_client "C$i"; done
for ((i = 1; i <= computers; i++)); do
  wait_for 120 grep -q '^READY' "$W/C$i/output.txt" || fail "the client host C$i did not start"
done
for ((i = 1; i <= computers; i++)); do
  send "C$i" whoami
  answer_of "C$i" 30
  id_of[C$i]=${answer#pc }
done
rss_before=$(kib "$server_pid" VmRSS)
# The most the server holds while the crowd is served, noted twice a second. Should this
# script be killed outright, the server goes with it.
(
  most=0
  while kill -0 "$server_pid" 2>/dev/null; do
    kill -0 $$ 2>/dev/null || { kill -9 "$server_pid"; break; }
    now=$(kib "$server_pid" VmRSS 2>/dev/null)
    [ "${now:-0}" -le "$most" ] || { most=$now; echo "$most" >"$W/rss_most"; }
    sleep 0.5
  done
) &
pids+=("$!")
began=$SECONDS

step "all sign up at once"
all "signup Completed" 900 signup "${ip_of[S]}" 8484 "user%i" "Secret-%i-pw"

step "all log in at once"
all "login started" 30 login "${ip_of[S]}" 8484 "$cloud" "user%i" "Secret-%i-pw"
all "login OK $id_S" 900 wait-login $(( $(within 840) * slow ))

step "all back up at once"
all "backup started $id_S:*" 120 backup "$W/C%i/src"
all "backup done $W/C%i/src" 1260 wait-backup "$W/C%i/src" $(( $(within 1200) * slow ))
stored_all() {
  local i f
  for ((i = 1; i <= computers; i++)); do
    for f in f1.txt f2.txt f3.txt sub/d.txt big.bin; do
      same=$W/S/data/Stowhaven.Backup/${id_of[C$i]}/_Driver$W/C$i/src/$f
      cmp -s "$W/C$i/src/$f" "$same" || { echo "C$i: $f"; return 1; }
    done
  done
}
missing=$(stored_all) || fail "the server holds no exact copy of $missing"
say "everything in $((SECONDS - began)) s; the server resident ${rss_before} kB before, at most $(cat "$W/rss_most") kB meanwhile, $(kib "$server_pid" VmRSS) kB now"
sleep $(( 10 * slow ))
say "the server resident $(kib "$server_pid" VmRSS) kB after ten quiet seconds"

step "shut-down"
for ((i = 1; i <= computers; i++)); do
  h=C$i
  unset "running[$h]"
  echo quit >&"${fd_of[$h]}"
done
for ((i = 1; i <= computers; i++)); do
  h=C$i
  wait_for 60 eval '! kill -0 "${pid_of[$h]}" 2>/dev/null' || { running[$h]=${pid_of[$h]}; fail "the client host $h did not end"; }
done
unset 'running[S]'
kill -TERM "$server_pid"
wait_for 60 eval '! kill -0 "$server_pid" 2>/dev/null' || { running[S]=$server_pid; fail "the server did not end on SIGTERM"; }

ok=1
say "loaded server passed ($net_mode)"
