# shellcheck shell=bash
# Sourced by hostile_cloud.sh once its cloud is up: an insider's guesses of the link secret,
# alice's master lost, A under other ids, reinstalled and without its key file, and tables of
# pinned keys filled.
# shellcheck disable=SC2016

# The reinstall further on needs a second computer of alice's that met A's first key: when
# the floods ran first, theirs did.
if [ ! -d "$W/D" ]; then
  step "alice's second computer logs in at A"
  start_client D 8
  cmd_on D 10 login "${ip_of[A]}" 8484 "$cloud" alice "$alice_pw"
  cmd_on D 150 wait-login $(( 120 * slow ))
  [ "$answer" = "login OK $id_A" ] || fail "alice's second computer at A: $answer"
  stop_client D
fi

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
