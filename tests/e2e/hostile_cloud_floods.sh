# shellcheck shell=bash
# Sourced by hostile_cloud.sh once its cloud is up: floods of sign-ups, idle and slow
# connections, datagrams and prompted contacts, and everyone is still served on time.
# shellcheck disable=SC2016

# How long a flood that ran its time may take to wind down (its tool yields to everything
# else on the machine): a bound for one that hangs, never a measure.
end_grace=$(( 90 * slow ))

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
# On a loaded machine the flood's own contacts may time out before they are counted: its
# address signs up on until it is refused, within a few more.
limited=""
for i in $(seq 1 20); do
  r=$(from=$flood_from hostile X signup "${ip_of[A]}" 8484 "stranger$i" stranger-Secret-2 "id:$security_id")
  case "$r" in
    "= signup TooMany" | "= signup CannotConnect") limited=$i; break ;;
    "= signup Completed") ;;
    *) bad "a sign-up of the stranger's after the flood: $r"; break ;;
  esac
done
[ -n "$limited" ] || bad "the stranger's sign-ups are not limited: $r"
say "the stranger's address was refused at its sign-up ${limited:-none} after the flood"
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
wait_for $(( 25 * slow + end_grace )) eval '! kill -0 $idle_pid 2>/dev/null' || fail "the idle flood did not end"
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
  wait_for $(( 12 * slow + end_grace )) eval '! kill -0 $slow_pid 2>/dev/null' || fail "the slow contacts ($name) did not end"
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
  wait_for $(( flood_seconds + end_grace )) eval '! kill -0 $flood_pid 2>/dev/null' || fail "the flood ($name) did not end"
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
wait_for $(( 12 * slow + end_grace )) eval '! kill -0 $slow_pid 2>/dev/null' || fail "the slow storage headers did not end"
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
wait_for $(( 60 * slow + end_grace )) eval '! kill -0 $startlan_pid 2>/dev/null' || fail "the StartLan flood did not end"
say "$(cat "$W/X/flood-startlan.txt")"
check_running
