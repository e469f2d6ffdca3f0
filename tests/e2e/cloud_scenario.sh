#!/usr/bin/env bash
# Three server programs and two client computers of one account on separate network hosts,
# from sign-up to a restore after the master was killed and the storage computer restarted.
# Servers A and B and the clients share a security id (A and B the servers' link secret as
# well); server D has none and must stay alone. The client logs in at B, which is not the
# master.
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
# Letters outside ASCII: datagrams carry them as "?", and the servers must still find each
# other and their clients.
cloud=Harbour-Nörth-Ö57
password=alice-Secret-5
new_password=alice-Changed-6
security_id=Harbour-Gate-4471
link_secret=Harbour-Servers-Only-9053
item_password=Item-Pw-7731

tag=stowsc$$
scenario="cloud scenario"
report_hosts="A B C D E"
report_output_lines=40
report_log_lines=60
# shellcheck source=tests/e2e/scenario_hosts.sh
source "$(dirname "${BASH_SOURCE[0]}")/scenario_hosts.sh"
begin_run cloud_scenario

# ---- the network ----
choose_net_mode
if [ "$net_mode" = netns ]; then
  bridge_hosts 10.213.$(( $$ % 200 + 20 )) A B C D E
  ip_of[OUT]=$net.254
  ns_of[OUT]=$hub
  say "network namespaces ${namespaces[*]}: A ${ip_of[A]}, B ${ip_of[B]}, D ${ip_of[D]}, clients ${ip_of[C]} ${ip_of[E]}"
else
  echo "cloud scenario: no network namespaces ($why); running on loopback addresses instead"
  loopback_hosts A B C D E
  ip_of[OUT]=$net.99
  say "loopback: A ${ip_of[A]}, B ${ip_of[B]}, D ${ip_of[D]}, clients ${ip_of[C]} ${ip_of[E]}, broadcast port $udp_port"
fi

enciphered_secret=$(encipher_link_secret)
# server_settings H [with-id]: H's folders and its settings file with the cloud name; with
# the id, the servers' link secret as well.
server_settings() {
  make_folders "$1"
  printf '[frmSettingsNew]\nedtCloudName=%s\n' "$cloud" >"$W/$1/data/MyConfig.dat"
  [ "${2:-}" != with-id ] || printf 'edtServerLinkSecret=%s\n' "$enciphered_secret" >>"$W/$1/data/MyConfig.dat"
  [ "${2:-}" != with-id ] || set_security_id "$1"
}
# B's clock lags A's by an hour: which copy of an item is newer never depends on the clocks.
start_server() {
  local h=$1 lag=()
  [ "$h" != B ] || lag=(STOWHAVEN_TEST_CLOCK_OFFSET_MS=-3600000)
  # shellcheck disable=SC2046
  start_on "$h" env $(host_env "$h") "${lag[@]}" "$server_bin" --headless >>"$W/$h/output.txt" 2>&1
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
# Permission bits come back with the files, through the copy on B as well (big.bin
# travels by itself, the others in packs).
chmod 0640 "$src/tree/top.txt"
chmod 0755 "$src/tree/Ordner/tief/tiefer/deep.txt"
chmod 0600 "$src/tree/Ordner/mid.txt" "$src/tree/big.bin"
chmod 0644 "$src/tree/Ordner/Ünïcødé-名前.txt"
# Folders too: a restored folder is never more open than its source.
tree_folders=(Ordner Ordner/tief Ordner/tief/tiefer)
chmod 0750 "$src/tree/Ordner"
chmod 0700 "$src/tree/Ordner/tief"
chmod 0711 "$src/tree/Ordner/tief/tiefer"
# same_modes SAVE: every tree file and folder below SAVE has its source's bits.
same_modes() {
  local f
  for f in "${tree_files[@]}" "${tree_folders[@]}"; do
    [ "$(stat -c %a "$1/$f")" = "$(stat -c %a "$src/tree/$f")" ] || return 1
  done
}
modes_of() { (cd "$1" && stat -c '%a %n' "${tree_files[@]}" "${tree_folders[@]}" 2>&1 | tr '\n' ';'); }

F_A=$W/A/data/Stowhaven.Backup
F_B=$W/B/data/Stowhaven.Backup

# ---- the scenario ----
step "server A starts and is master"
server_settings A with-id
start_server A
wait_for 60 eval 'test "$(status A master)" = 1' || fail "A is not master"
id_A=$(status A pc)
trust_server A
wait_for 60 eval 'test "$(status A server)" = "$id_A"' || fail "A is not linked to itself"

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

step "alice logs in at A, the master, from a login window that knows no cloud name"
# Its proofs are made for the cloud the server names, as the sign-up's were.
login_started=$(date +%s%N)
cmd 10 login "${ip_of[A]}" 8484 - alice "$password"
cmd 150 wait-login $(( 120 * slow ))
expect "login OK $id_A"
login_at_master_ms=$(( ($(date +%s%N) - login_started) / 1000000 ))

step "server B starts; both list both, A stays master"
# B joins only now: A serves itself and alice's computer, so by the election's rules (the
# master with more linked computers stays) A is the master B ends with, whenever B meets A.
server_settings B with-id
start_server B
wait_for 60 eval 'test -n "$(status B pc)"' || fail "B has no status"
id_B=$(status B pc)
trust_server B
for h in A B; do
  wait_for 90 eval 'has_item "$(status '$h' servers)" "$id_A" && has_item "$(status '$h' servers)" "$id_B" && test "$(status '$h' server)" = "$id_A"' ||
    fail "$h does not list both servers linked to A"
done
[ "$(status B master)" = 0 ] || fail "B is master as well"
[ "$(status A cloud)" = "$cloud" ] && [ "$(status B cloud)" = "$cloud" ] || fail "the cloud name"
wait_for 60 eval 'has_item "$(status B accounts)" alice && has_item "$(status B accounts)" mallory' ||
  fail "the accounts signed up at A did not reach B (B lists \"$(status B accounts)\")"

step "server D without a security id starts in the same cloud and stays alone"
server_settings D
start_server D
wait_for 60 eval 'test -n "$(status D pc)"' || fail "D has no status"
id_D=$(status D pc)
trust_server D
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

step "a login with a wrong password fails"
login_refused B alice wrong-password "a wrong password was accepted at B"

step "alice logs in at B, which is not master, and is linked to A"
login_started=$(date +%s%N)
cmd 10 login "${ip_of[B]}" 8484 "$cloud" alice "$password"
cmd 150 wait-login $(( 120 * slow ))
expect "login OK $id_A" "a login at B must end on a link to the master A"
login_at_b_ms=$(( ($(date +%s%N) - login_started) / 1000000 ))
say "logins: ${login_at_master_ms} ms at the master A, ${login_at_b_ms} ms at B"
# The master links a computer that logged in elsewhere at once; waiting out the election
# costs the scaled 45 s of the cycle's waits.
[ "$login_at_b_ms" -le $(( login_at_master_ms + 5000 * slow )) ] ||
  fail "the login at B took ${login_at_b_ms} ms, more than 5 s beyond the ${login_at_master_ms} ms at the master"

# B holds a file of its own inside the folder where the copy of the tree lands.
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

step "B gets the copies (copy count 2) and keeps its own file, in place or as an edition"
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
# Once both servers know the item's version, a copy brings B to the owner's tree: a file the
# owner never had goes, kept among B's editions.
kept_on_B() {
  [ "$(cat "$stored_tree_B/kept-on-B.txt" 2>/dev/null)" = "only on B" ] ||
    [ "$(cat "$F_B/$id_C/Recycled/_Driver$src/tree/kept-on-B.txt.d_1" 2>/dev/null)" = "only on B" ]
}
kept_on_B || fail "B's own file was lost to the copy"
wait_for 60 eval 'has_item "$(status B account.alice | tr "|" ",")" "$src/tree"' || fail "B does not list the copied path for alice"

step "two backups in a row both reach both servers"
twice=$src/twice
mkdir -p "$twice/z"
printf 'first edition\n' >"$twice/t.txt"
# A copy sends a folder's own files before its subfolders: after t.txt come many small
# files, so the copy of the first backup runs on for a while once B holds t.txt.
for i in $(seq 1 3000); do printf '%s\n' "$i" >"$twice/z/f$i.txt"; done
twice_B=$F_B/$id_C/_Driver$twice
cmd 90 backup "$twice"
case "$answer" in "backup started "*) ;; *) fail "$answer" ;; esac
cmd 300 wait-backup "$twice" $(( 240 * slow ))
expect "backup done $twice"
wait_for 120 same_file "$twice/t.txt" "$twice_B/t.txt" || fail "the first of two backups did not reach B"
# The second backup's notice comes while that copy still runs (or is done).
printf 'second edition, a little longer\n' >"$twice/t.txt"
cmd 90 backup "$twice"
cmd 300 wait-backup "$twice" $(( 240 * slow ))
expect "backup done $twice"
twice_on() { same_file "$twice/t.txt" "$1/t.txt" && same_file "$twice/z/f3000.txt" "$1/z/f3000.txt"; }
twice_on "$F_A/$id_C/_Driver$twice" || fail "A does not hold the second of two backups in a row"
wait_for 150 twice_on "$twice_B" ||
  fail "B lacks the second of two backups in a row (B holds \"$(cat "$twice_B/t.txt" 2>/dev/null)\")"

# What B holds of an item is replaced by what A holds whatever the file times: an older
# edition put back in place (the user undoing a change, as a restore in place, "cp -p" or
# an unpacked archive do) comes with an older time than the copy B holds.
step "an older edition put back in place reaches B as it is"
printf 'first edition\n' >"$twice/t.txt"
touch -d '3 days ago' "$twice/t.txt"
cp -p "$twice/t.txt" "$twice/z/f1.txt"
cmd 90 backup "$twice"
cmd 300 wait-backup "$twice" $(( 240 * slow ))
expect "backup done $twice"
undone_on() { same_file "$twice/t.txt" "$1/t.txt" && same_file "$twice/z/f1.txt" "$1/z/f1.txt"; }
undone_on "$F_A/$id_C/_Driver$twice" || fail "A does not hold the older edition put back"
wait_for 150 undone_on "$twice_B" ||
  fail "B keeps the edition the user undid (B holds \"$(cat "$twice_B/t.txt" 2>/dev/null)\")"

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
# The probe itself reads alice's data where it may: with her computer's key.
r=$(on_host C env "$(key_of C)" "$client_bin" probe-read "${ip_of[A]}" 8484 "$F_A" "$id_C" "$src/tree" "$src/tree/top.txt")
[ "$r" = "= probe-read LEAK size $(stat -c %s "$src/tree/top.txt")" ] || fail "the owner's own read was refused: $r"
# A computer of its own key (from an address no computer announced) asks for alice's data on B
# and on A; then one from alice's own address without her key.
for h in A B; do
  F=$W/$h/data/Stowhaven.Backup
  r=$(on_host OUT env "$(own_data OUT)" "$client_bin" probe-read "${ip_of[$h]}" 8484 "$F" "$id_C" "$src/tree" "$src/tree/top.txt") ||
    fail "probe-read did not run"
  say "probe-read at $h: $r"
  case "$r" in "= probe-read REFUSED"*) ;; *) fail "an unproven socket read alice's data at $h: $r" ;; esac
done
r=$(on_host C env "$(own_data other)" "$client_bin" probe-read "${ip_of[A]}" 8484 "$F_A" "$id_C" "$src/tree" "$src/tree/top.txt")
say "probe-read from C's address with another key: $r"
case "$r" in "= probe-read REFUSED"*) ;; *) fail "alice's address without her key read her data: $r" ;; esac
# A listed server (A, with its key) asks B for folders outside its storage folder.
r=$(on_host A env "$(key_of A)" "$client_bin" probe-copy "${ip_of[B]}" 8484 "$F_B" ../x "$id_C/../../x" "../../escape" "$id_C/_Driver/../../../y") ||
  fail "probe-copy did not run"
say "probe-copy at B: $r"
[ ! -e "$W/B/data/x" ] && [ ! -e "$W/B/x" ] && [ ! -e "$W/B/data/escape" ] && [ ! -e "$W/B/data/y" ] ||
  fail "a server-copy dialogue wrote outside B's storage folder"
# alice's link asks for mallory's password to change.
cmd 10 forge-password mallory forged-pw-0
wait_for 30 eval 'grep -q "dropped \"acs_cp\"" "$W"/A/data/Log/*.txt' || fail "A did not drop the forged acs_cp"
[ "$(snapshot "$F_A")" = "$before_A" ] || fail "A's storage folder changed"
[ "$(snapshot "$F_B")" = "$before_B" ] || fail "B's storage folder changed"

step "B stops; alice changes her password at her computer; B starts again"
unset 'running[B]'
kill -TERM "${pid_of[B]}"
wait_for 60 eval '! kill -0 "${pid_of[B]}" 2>/dev/null' || { running[B]=${pid_of[B]}; fail "B did not end on SIGTERM"; }
wait_for 60 eval '! has_item "$(status A servers)" "$id_B"' || fail "A still lists B after B ended"
cmd 60 change-password "$password" "$new_password"
expect "change-password Completed"
# The change is made while B is away: B learns it only from the accounts A sends it.
start_server B
wait_for 120 eval 'test "$(status B server)" = "$id_A" && has_item "$(status A servers)" "$id_B"' ||
  fail "B did not link to A again after its restart"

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

step "B's daily log names none of the files stored in its storage folder"
[ -n "$(find "$F_B" -type f -print -quit)" ] || fail "nothing is stored in B's storage folder"
if grep -Eq "(CREATE|UPDATEITEM|DELETE|MKDIR): " "$W"/B/data/Log/*.txt; then
  fail "B's daily log lists storage-folder changes"
fi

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
same_modes "$restored/tree" || fail "the restored tree lacks its sources' permission bits: $(modes_of "$restored/tree")"
cmd 300 restore "$src/secret" "$restored/secret" $(( 240 * slow )) "$item_password"
expect "restore done $src/secret"
for f in "${secret_files[@]}"; do
  same_file "$src/secret/$f" "$restored/secret/$f" || fail "restored secret/$f is not the deciphered original"
done

step "the client restores the tree in place over files it changed and opened to everybody"
for f in Ordner/mid.txt big.bin; do
  printf 'changed since\n' >"$restored/tree/$f"
  chmod 0666 "$restored/tree/$f"
done
cmd 300 restore "$src/tree" "$restored/tree" $(( 240 * slow ))
expect "restore done $src/tree"
for f in Ordner/mid.txt big.bin; do
  same_file "$src/tree/$f" "$restored/tree/$f" || fail "tree/$f restored in place differs"
done
same_modes "$restored/tree" || fail "the tree restored in place lacks its sources' permission bits: $(modes_of "$restored/tree")"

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
  same_modes "$save/tree" || fail "the tree restored on the second computer ($save) lacks its sources' permission bits: $(modes_of "$save/tree")"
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

step "A starts again and links to B, the master now"
start_server A
wait_for 120 eval 'test "$(status A server)" = "$id_B" && has_item "$(status B servers)" "$id_A"' ||
  fail "the restarted A did not link to the master B (A's server: $(status A server))"

# The master's copy to A cannot begin (A is stopped, but still counted online), the master
# dies, and A becomes master holding none of the new item: the server that keeps the data
# must finish the copy when it comes back, though it is master no more.
step "B is killed while its copy waits; A becomes master; B comes back and finishes the copy"
client=E
cmd 10 copies 2
wait_for 60 eval 'case "$(status B account.alice)" in 2\|*) true ;; *) false ;; esac' || fail "alice's copy count 2 did not reach B"
late=$W/E/late
mkdir -p "$late/sub"
printf 'made while A was stopped\n' >"$late/l.txt"
head -c 200000 /dev/urandom >"$late/sub/r.bin"
kill -STOP "${pid_of[A]}"
cmd 90 backup "$late"
case "$answer" in "backup started "*) ;; *) kill -CONT "${pid_of[A]}"; fail "$answer" ;; esac
cmd 200 wait-backup "$late" $(( 180 * slow ))
[ "$answer" = "backup done $late" ] || { kill -CONT "${pid_of[A]}"; fail "the backup to B: $answer"; }
wait_for 60 grep -qx alice "$W/B/data/CloudCopyWait.dat" ||
  { kill -CONT "${pid_of[A]}"; fail "B keeps no record of the copy it could not make"; }
# What B stores is saved within seconds, not at its ten-minute save: the item's entry (its
# path, then its owner), not only the mark of the write or the account's list of paths.
saved_item() { tr -d '\n' <"$W/$1/data/MyInfo.dat" | sed 's/>[[:space:]]*</></g' | grep -qF "<bp>$2</bp><oi>$3</oi>"; }
wait_for 30 saved_item B "$late" "$id_E" ||
  { kill -CONT "${pid_of[A]}"; fail "B did not save the item it stores"; }
unset 'running[B]'
kill -9 "${pid_of[B]}"
wait_for 10 eval '! kill -0 "${pid_of[B]}" 2>/dev/null' || { running[B]=${pid_of[B]}; fail "B still runs after kill -9"; }
kill -CONT "${pid_of[A]}"
wait_for 120 eval 'test "$(status A master)" = 1 && test "$(status A server)" = "$id_A"' || fail "A did not become master"
[ ! -e "$F_A/$id_E/_Driver$late/l.txt" ] || fail "A got the item before B came back (the scenario tests nothing)"
# Alice's second computer goes on at A first: a master of two computers is the one the
# restarted B ends with by the election's rules, whenever B meets it.
login_ok A alice "$new_password" "$id_A" "alice's second computer could not log in at the master A"
start_server B
wait_for 120 eval 'test "$(status B server)" = "$id_A" && has_item "$(status A servers)" "$id_B"' ||
  fail "B did not link to the master A after its restart"
late_on_A() { same_file "$late/l.txt" "$F_A/$id_E/_Driver$late/l.txt" && same_file "$late/sub/r.bin" "$F_A/$id_E/_Driver$late/sub/r.bin"; }
wait_for 240 late_on_A || fail "the copy B could not make before it was killed never reached A"
wait_for 60 eval '! grep -qx alice "$W/B/data/CloudCopyWait.dat"' || fail "B still keeps alice's copies waiting"

# A write whose notice comes only after its storage server restarted: the mark of the write
# was saved before the write was answered, so the late notice still raises the item's
# version there (whichever of the two servers it is: B's clock lags A's by an hour), and
# the other server's copy of the older data stays out.
step "a notice that comes after the storage server restarted still raises the version of what was written there"
# item_version H PATH OWNER: the version H saved for OWNER's item PATH (0: none).
item_version() {
  python3 - "$W/$1/data/MyInfo.dat" "$2" "$3" <<'PY'
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
found = [lc.findtext("iv") or "0" for lc in root.iterfind("mcif/cpl/lc/cbl/lc")
         if lc.findtext("bp") == sys.argv[2] and lc.findtext("oi") == sys.argv[3]]
print(found[0] if found else "0")
PY
}
client=E
cmd 10 hold-notices
expect "holding notices"
printf 'written just before its server restarted\n' >"$late/l.txt"
cmd 90 backup "$late"
case "$answer" in "backup started $id_A:"*) d=A o=B ;; "backup started $id_B:"*) d=B o=A ;; *) fail "$answer" ;; esac
cmd 200 wait-backup "$late" $(( 180 * slow ))
expect "backup done $late"
eval "id_d=\$id_$d id_o=\$id_$o"
F_d=$W/$d/data/Stowhaven.Backup
same_file "$late/l.txt" "$F_d/$id_E/_Driver$late/l.txt" || fail "$d does not hold what was just written"
version_before=$(item_version "$d" "$late" "$id_E")
[ "$version_before" -gt 0 ] || fail "$d saved no version of $late"
kept_out_at_o() { grep -hF "Copy to $id_d not made, a later version is stored there" "$W/$o/data/Log/"* | grep -cF "$late"; }
kept_out_before=$(kept_out_at_o)
unset "running[$d]"
kill -9 "${pid_of[$d]}"
wait_for 10 eval '! kill -0 "${pid_of[$d]}" 2>/dev/null' || { running[$d]=${pid_of[$d]}; fail "$d still runs after kill -9"; }
wait_for 60 eval '! has_item "$(status E online)" "$id_d"' || fail "the client still lists $d online after it was killed"
start_server "$d"
wait_for 120 eval 'has_item "$(status $o servers)" "$id_d" && has_item "$(status $d servers)" "$id_o"' ||
  fail "the restarted $d and $o do not list each other"
cmd 200 wait-login $(( 180 * slow ))
case "$answer" in "login OK "*) ;; *) fail "the client did not log in again after $d restarted: $answer" ;; esac
cmd 10 release-notices
expect "released 1"
wait_for 60 eval 'test "$(item_version "$d" "$late" "$id_E")" -gt "$version_before"' ||
  fail "the late notice did not raise $d's version of what was written to it (still $(item_version "$d" "$late" "$id_E"))"
# The master copies what it holds of the account to the other server: when that is the
# older data, it stays out.
if [ "$(status "$o" master)" = 1 ]; then
  wait_for 120 eval 'test "$(kept_out_at_o)" -gt "$kept_out_before"' ||
    fail "the master $o did not try its copy of the item, or its older data was not kept out of $d"
fi
same_file "$late/l.txt" "$F_d/$id_E/_Driver$late/l.txt" || fail "an older copy replaced what was written to $d"

# Last, as it logs alice out: the forged change reached no server.
step "mallory still logs in with her own password"
# A login at A links to the master, which the restart above may have moved to B.
master_id=$id_A
[ "$(status B master)" != 1 ] || master_id=$id_B
login_ok A mallory mallory-Secret-1 "$master_id" "mallory's password was changed by alice's forged request"

step "shut-down"
stop_client E
unset 'running[A]'
kill -TERM "${pid_of[A]}"
wait_for 60 eval '! kill -0 "${pid_of[A]}" 2>/dev/null' || { running[A]=${pid_of[A]}; fail "A did not end on SIGTERM"; }
unset 'running[B]'
kill -TERM "${pid_of[B]}"
wait_for 60 eval '! kill -0 "${pid_of[B]}" 2>/dev/null' || { running[B]=${pid_of[B]}; fail "B did not end on SIGTERM"; }
unset 'running[D]'
kill -TERM "${pid_of[D]}"
wait_for 60 eval '! kill -0 "${pid_of[D]}" 2>/dev/null' || { running[D]=${pid_of[D]}; fail "D did not end on SIGTERM"; }

ok=1
say "cloud scenario passed ($net_mode)"
