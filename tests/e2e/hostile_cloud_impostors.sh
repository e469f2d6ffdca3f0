# shellcheck shell=bash
# Sourced by hostile_cloud.sh once its cloud is up: strangers that pass for a master, a
# server, or another user's computer or account.
# shellcheck disable=SC2016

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
  # The race runs until a while after the login is answered (at most a few minutes).
  stop_file=$W/X/race-$when.stop hostile X race-master "${ip_of[D]}" "${d_lan##*:}" "id:$security_id" "$id_A" \
    $(( 150 * slow )) 50 $own_ip >"$W/X/race-$when.txt" &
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
  # Linked, it goes on hearing the stranger dial for a while.
  sleep $(( 5 * slow ))
  kill -0 $race_pid 2>/dev/null || bad "the race ended before alice's computer was linked a while ($when), which proves nothing"
  touch "$W/X/race-$when.stop"
  wait_for $(( 30 * slow )) eval '! kill -0 $race_pid 2>/dev/null' || fail "the race did not end ($when)"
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
