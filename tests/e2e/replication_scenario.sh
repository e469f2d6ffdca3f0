#!/usr/bin/env bash
# Two server programs of one cloud and a client of an account with copy count 2, on hosts of
# their own: every copy the account asks for ends with the newest data. The client logs in at
# B, stays linked to the master A and writes to both servers.
#
#   replication_scenario.sh SERVER_PROGRAM CLIENT_HOST WORK_ROOT
#
# - A write to B, which is not master, reaches A (the server holding the newest data sends
#   it on).
# - B stops; a write to A meanwhile reaches B once it is back, and the client sees B online
#   again within a minute.
# - A write to B whose notice waits, and a copy of A's older data (of the same version)
#   that A sends meanwhile: the copy is kept out, and once the notice comes the newer data
#   goes to A.
# - A write to B whose notice comes only after B was killed and started again.
# - A file deleted and backed up to B, and one deleted while B is away: gone from both
#   stores, and they stay gone.
# - Writes through A while B is away and then through B while A is away: both stores end
#   with the later write whole, and A keeps the earlier one as an edition.
# Each ends with both storage folders holding the newest data, byte for byte; an in-place
# restore brings it back.
#
# As root with working network namespaces each computer gets one (A, B and the client C on a
# bridge); otherwise they run on loopback addresses, after saying why
# (STOW_SCENARIO_NET=loopback asks for that). A failure names its step and keeps the logs
# and folders below WORK_ROOT. The waits hand their conditions to eval in single quotes on
# purpose: they are evaluated again on every try.
# shellcheck disable=SC2016
set -uo pipefail

server_bin=$(readlink -f "${1:?server program}")
client_bin=$(readlink -f "${2:?client host}")
root=$(readlink -m "${3:?work folder}")
[ -x "$server_bin" ] && [ -x "$client_bin" ] || { echo "usage: $0 SERVER_PROGRAM CLIENT_HOST WORK_ROOT" >&2; exit 2; }

time_scale=5
slow=1
if [ -n "${ASAN_OPTIONS:-}${TSAN_OPTIONS:-}" ]; then slow=4; fi
cloud=Replica-Cloud-31
password=alice-Secret-5
security_id=Replica-Gate-8812
link_secret=Replica-Servers-Only-4420

tag=stowrp$$
scenario="replication scenario"
report_hosts="A B C"
report_output_lines=40
report_log_lines=80
# shellcheck source=tests/e2e/scenario_hosts.sh
source "$(dirname "${BASH_SOURCE[0]}")/scenario_hosts.sh"
begin_run replication_scenario

choose_net_mode
if [ "$net_mode" = netns ]; then
  bridge_hosts 10.214.$(( $$ % 200 + 20 )) A B C
  say "network namespaces ${namespaces[*]}: A ${ip_of[A]}, B ${ip_of[B]}, client ${ip_of[C]}"
else
  echo "replication scenario: no network namespaces ($why); running on loopback addresses instead"
  loopback_hosts A B C
  say "loopback: A ${ip_of[A]}, B ${ip_of[B]}, client ${ip_of[C]}, broadcast port $udp_port"
fi

enciphered_secret=$(encipher_link_secret)
server_settings() {
  make_folders "$1"
  printf '[frmSettingsNew]\nedtCloudName=%s\nedtServerLinkSecret=%s\n' "$cloud" "$enciphered_secret" \
    >"$W/$1/data/MyConfig.dat"
  set_security_id "$1"
}
start_server() {
  # shellcheck disable=SC2046
  start_on "$1" env $(host_env "$1") "$server_bin" --headless >>"$W/$1/output.txt" 2>&1
}
stop_server() {
  local h=$1 signal=${2:-TERM}
  unset "running[$h]"
  kill "-$signal" "${pid_of[$h]}"
  wait_for 60 eval '! kill -0 "${pid_of[$h]}" 2>/dev/null' || { running[$h]=${pid_of[$h]}; fail "$h did not end on SIG$signal"; }
}

# backup_ok [at SERVER] PATH: a backup of PATH (to the linked server, or to SERVER's storage
# folder) that must complete.
backup_ok() {
  if [ "$1" = at ]; then cmd 90 backup-at "$2" "$3"; shift 2; else cmd 90 backup "$1"; fi
  case "$answer" in "backup started "*) ;; *) fail "$answer" ;; esac
  cmd 300 wait-backup "$1" $(( 240 * slow ))
  expect "backup done $1"
}

# ---- the fixture: two items of alice's, X written to B, Y to the master A ----
src=$W/C/src
X=$src/x
Y=$src/y
mkdir -p "$X/sub" "$Y"
printf 'x first\n' >"$X/a.txt"
head -c 300000 /dev/urandom >"$X/sub/r.bin"
printf 'y first\n' >"$Y/b.txt"
F_A=$W/A/data/Stowhaven.Backup
F_B=$W/B/data/Stowhaven.Backup
# stored H ITEM: where H keeps alice's computer's copy of ITEM.
stored() { local f="F_$1"; echo "${!f}/$id_C/_Driver$2"; }
# holds H ITEM: H's copy of ITEM is the source, byte for byte, and nothing more or less.
holds() { diff -r "$2" "$(stored "$1" "$2")" >/dev/null 2>&1; }
both_hold() { holds A "$1" && holds B "$1"; }
log_count() { cat "$W/$1"/data/Log/*.txt 2>/dev/null | grep -cF "$2"; }
# copy_count H: alice's copy count as H's status tells it (before her paths).
copy_count() { status "$1" account.alice | cut -d'|' -f1; }

# ---- the scenario ----
step "server A starts and is master"
server_settings A
start_server A
wait_for 60 eval 'test "$(status A master)" = 1' || fail "A is not master"
id_A=$(status A pc)
trust_server A

step "the client signs alice up, logs in at A and asks for two copies"
start_client C
cmd 10 whoami
id_C=${answer#pc }
cmd 40 signup "${ip_of[A]}" 8484 alice "$password"
expect "signup Completed"
cmd 10 login "${ip_of[A]}" 8484 "$cloud" alice "$password"
cmd 150 wait-login $(( 120 * slow ))
expect "login OK $id_A"
cmd 10 copies 2
wait_for 60 eval 'test "$(copy_count A)" = 2' || fail "alice's copy count on A"

step "server B joins; A stays master"
server_settings B
start_server B
wait_for 60 eval 'test -n "$(status B pc)"' || fail "B has no status"
id_B=$(status B pc)
trust_server B
for h in A B; do
  wait_for 90 eval 'has_item "$(status '$h' servers)" "$id_A" && has_item "$(status '$h' servers)" "$id_B" && test "$(status '$h' server)" = "$id_A"' ||
    fail "$h does not list both servers linked to A"
done
wait_for 60 eval 'test "$(copy_count B)" = 2' || fail "alice's copy count did not reach B"

# A login at B pins the client's key there, so that it may write to B; the link goes to A.
step "alice logs in at B, which is not master, and stays linked to A"
cmd 10 login "${ip_of[B]}" 8484 "$cloud" alice "$password"
cmd 150 wait-login $(( 120 * slow ))
expect "login OK $id_A"
wait_for 60 eval 'has_item "$(status C online)" "$id_B"' || fail "the client does not see B online"

step "a write to B, which is not master, reaches A"
backup_ok at "$id_B" "$X"
holds B "$X" || fail "B does not hold what was written to it"
wait_for 240 holds A "$X" || fail "the newer data on B never reached A"

step "a write to the master reaches B"
backup_ok "$Y"
wait_for 240 both_hold "$Y" || fail "B holds no copy of what was written to A"

step "B stops; a write to A meanwhile reaches B once it is back, and the client sees B online"
stop_server B
wait_for 60 eval '! has_item "$(status C online)" "$id_B"' || fail "the client still lists B online after it ended"
printf 'y written while B was away\n' >"$Y/b.txt"
backup_ok "$Y"
holds A "$Y" || fail "A does not hold what was written to it"
wait_for 30 grep -qx alice "$W/A/data/CloudCopyWait.dat" || fail "A keeps no record of the copy B could not take"
start_server B
wait_for 120 eval 'test "$(status B server)" = "$id_A" && has_item "$(status A servers)" "$id_B"' ||
  fail "B did not link to A again"
wait_for 60 eval 'has_item "$(status C online)" "$id_B"' ||
  fail "the client does not see B online a minute after B linked again (online: $(status C online))"
wait_for 240 holds B "$Y" || fail "B did not get what was written to A while it was away"
wait_for 60 eval '! grep -qx alice "$W/A/data/CloudCopyWait.dat"' || fail "A still keeps alice's copies waiting"

step "a copy of A's older data, of the same version, sent between a write to B and its notice, is kept out"
cmd 10 hold-notices "$X"
expect "holding notices"
printf 'x second, written to B\n' >"$X/a.txt"
backup_ok at "$id_B" "$X"
holds B "$X" || fail "B does not hold what was written to it"
kept_out_at_B() { log_count B "Copy kept out, an owner's write here waits for its notice: $id_C $X"; }
kept_before=$(kept_out_at_B)
# A write to the master: its notice makes A copy every item of alice's it holds, X included.
printf 'y third\n' >"$Y/b.txt"
backup_ok "$Y"
# A's copy has reached B once B kept it out, or once it wrote over what was written there.
copy_reached_B() { test "$(kept_out_at_B)" -gt "$kept_before" || ! holds B "$X"; }
wait_for 120 copy_reached_B || fail "A's copy of X did not reach B before the notice"
holds B "$X" || fail "A's older copy replaced what was written to B"
wait_for 240 holds B "$Y" || fail "B did not get Y"
cmd 10 release-notices
expect "released 1"
wait_for 240 both_hold "$X" || fail "the newer data on B did not reach A after its notice came"

step "a write to B whose notice comes after B was killed and started again"
cmd 10 hold-notices "$X"
printf 'x third, B is killed before its notice\n' >"$X/a.txt"
backup_ok at "$id_B" "$X"
holds B "$X" || fail "B does not hold what was written to it"
stop_server B KILL
wait_for 60 eval '! has_item "$(status C online)" "$id_B"' || fail "the client still lists B online after it was killed"
start_server B
wait_for 120 eval 'test "$(status B server)" = "$id_A" && has_item "$(status A servers)" "$id_B"' ||
  fail "B did not link to A after its restart"
wait_for 60 eval 'has_item "$(status C online)" "$id_B"' || fail "the client does not see the restarted B online"
cmd 10 release-notices
expect "released 1"
wait_for 240 both_hold "$X" || fail "what was written to B before it was killed did not reach A"
both_hold "$Y" || fail "the stores differ in Y"

step "a file deleted and backed up to B is gone from both stores and stays gone"
rm -f "$X/sub/r.bin"
backup_ok at "$id_B" "$X"
holds B "$X" || fail "B still holds the deleted file"
wait_for 240 holds A "$X" || fail "A still holds the file deleted on B"
# A write to the master makes A copy every item of alice's, X included, to B again.
printf 'y fourth\n' >"$Y/b.txt"
backup_ok "$Y"
wait_for 240 both_hold "$Y" || fail "B did not get Y"
both_hold "$X" || fail "the deleted file came back"

step "a file deleted while B is away is gone from B once it is back"
printf 'y gone soon\n' >"$Y/gone.txt"
backup_ok "$Y"
wait_for 240 both_hold "$Y" || fail "B did not get Y"
stop_server B
rm -f "$Y/gone.txt"
backup_ok "$Y"
holds A "$Y" || fail "A still holds the deleted file"
start_server B
wait_for 120 eval 'test "$(status B server)" = "$id_A" && has_item "$(status A servers)" "$id_B"' ||
  fail "B did not link to A again"
wait_for 240 holds B "$Y" || fail "B kept the file deleted while it was away"
both_hold "$Y" && both_hold "$X" || fail "the stores differ after B came back"

step "writes through each server while the other is away: both end with the later one whole, the earlier kept as an edition"
stop_server B
printf 'y written to A while B was away\n' >"$Y/b.txt"
backup_ok "$Y"
holds A "$Y" || fail "A does not hold what was written to it"
stop_server A
start_server B
wait_for 120 eval 'test "$(status B master)" = 1' || fail "B is not master without A"
wait_for 240 eval 'test "$(status C linked)" = 1 && test "$(status C server)" = "$id_B"' ||
  fail "the client did not go on at B: linked $(status C linked) to $(status C server)"
printf 'y written to B later, while A was away\n' >"$Y/b.txt"
backup_ok at "$id_B" "$Y"
holds B "$Y" || fail "B does not hold what was written to it"
start_server A
wait_for 120 eval 'has_item "$(status A servers)" "$id_B" && has_item "$(status B servers)" "$id_A"' ||
  fail "A and B did not link again"
wait_for 240 both_hold "$Y" || fail "the stores did not both end with the later write"
both_hold "$X" || fail "the stores differ in X"
earlier=$(grep -rlx 'y written to A while B was away' "$F_A/$id_C/Recycled" 2>/dev/null | head -n 1)
[ -n "$earlier" ] || fail "the earlier write to A was not kept as an edition there"
say "the earlier write is kept at A as ${earlier#"$F_A/"}"
wait_for 30 eval 'test "$(log_count A "Kept as an edition, a write here that reached no other server")" -gt 0' ||
  fail "A's log does not tell of the write it kept"
sleep 3
both_hold "$Y" || fail "the later write did not stay"

step "an in-place restore brings the newest data back"
printf 'changed since\n' >"$X/a.txt"
cp "$(stored B "$X")/a.txt" "$W/C/expected-a.txt"
cmd 130 wait-item "$X" $(( 120 * slow ))
case "$answer" in "item $id_C "*) ;; *) fail "no restore row for X: $answer" ;; esac
cmd 300 restore "$X" "$X" $(( 240 * slow ))
expect "restore done $X"
cmp -s "$W/C/expected-a.txt" "$X/a.txt" || fail "the restore did not bring back the newest data"

step "shut-down"
stop_client C
stop_server A
stop_server B

ok=1
say "replication scenario passed ($net_mode)"
