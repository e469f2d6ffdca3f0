#!/usr/bin/env bash
# A tree shaped like a home folder, backed up and restored by the real programs: through a
# server program's storage folder (a client host logged in there) and to a local destination
# folder of the same client, plain and encrypted. Every entry must come back as it was: its
# kind, a link's exact target (dangling ones too), a file's bytes, its second and its bits,
# a folder's bits; the fifo is named in the client's daily log instead. A later run must see
# what changed without a change of size: bits alone, and bytes rewritten within seconds.
# A store an earlier build left gives every file back under its own name.
#
#   home_tree.sh SERVER_PROGRAM CLIENT_HOST WORK_ROOT
#
# The programs run on loopback addresses. Every check is made; on failure the logs and
# folders stay below WORK_ROOT.
# shellcheck disable=SC2016
set -uo pipefail

server_bin=$(readlink -f "${1:?server program}")
client_bin=$(readlink -f "${2:?client host}")
root=$(readlink -m "${3:?work folder}")
[ -x "$server_bin" ] && [ -x "$client_bin" ] || { echo "usage: $0 SERVER_PROGRAM CLIENT_HOST WORK_ROOT" >&2; exit 2; }

time_scale=5
slow=1
if [ -n "${ASAN_OPTIONS:-}${TSAN_OPTIONS:-}" ]; then slow=4; fi
cloud=Home-Tree-Cloud
password=alice-Home-5
item_password=Item-Home-7

tag=stowht$$
scenario="home tree"
report_hosts="S C"
report_output_lines=40
report_log_lines=40
# shellcheck source=tests/e2e/scenario_hosts.sh
source "$(dirname "${BASH_SOURCE[0]}")/scenario_hosts.sh"
begin_run home_tree
net_mode=loopback
loopback_hosts S C

# ---- the programs ----
make_folders S
printf '[frmSettingsNew]\nedtCloudName=%s\n' "$cloud" >"$W/S/data/MyConfig.dat"
# shellcheck disable=SC2046
start_on S env $(host_env S) "$server_bin" --headless >>"$W/S/output.txt" 2>&1

make_folders C
mkfifo "$W/C/in"
exec {fd}<>"$W/C/in"
fd_of[C]=$fd
# shellcheck disable=SC2046
start_on C env $(host_env C) "$client_bin" <"$W/C/in" >"$W/C/output.txt" 2>&1
wait_for 30 grep -q '^READY' "$W/C/output.txt" || fail "the client host did not start"

failed_checks=()
# check WHAT COMMAND...: a check that failed is named at the end; the rest still run.
check() {
  local what=$1
  shift
  "$@" && return 0
  say "FAILED: $what"
  failed_checks+=("$what")
}

# ---- the home folder ----
home=$W/C/home
nonutf8=$(printf 'caf\xe9.txt')
long_name=$(printf 'L%.0s' $(seq 1 246)).txt
mkdir -p "$home/Documents/old" "$home/.config/app" "$home/bin" "$home/.ssh" "$home/Shared" "$home/projects-real/site"
printf 'export PATH=$HOME/bin:$PATH\n' >"$home/.bashrc"
printf 'notes\n' >"$home/Documents/notes.txt"
printf 'older\n' >"$home/Documents/old/draft.txt"
head -c 300001 /dev/urandom >"$home/Documents/report.pdf"
printf 'setting=1\n' >"$home/.config/app/settings.ini"
printf '#!/bin/sh\necho tool\n' >"$home/bin/tool"
printf 'key\n' >"$home/.ssh/id_test"
printf 'shared\n' >"$home/Shared/readme.txt"
printf 'site\n' >"$home/projects-real/site/index.html"
printf 'accent\n' >"$home/Documents/$nonutf8"
printf 'long\n' >"$home/Documents/$long_name"
chmod 0755 "$home/bin/tool"
chmod 0600 "$home/.ssh/id_test"
chmod 0640 "$home/Shared/readme.txt"
chmod 0700 "$home/.ssh"
chmod 0750 "$home/Shared"
ln -s .config/app/settings.ini "$home/.vimrc"                # to a file
ln -s projects-real "$home/projects"                         # to a folder
ln -s ../../Documents/notes.txt "$home/projects-real/site/notes"
ln -s /nonexistent/cache "$home/.cache-link"                 # dangling
ln -s "$W/outside" "$home/bin/outside"                       # out of the tree
mkdir -p "$W/outside"
printf 'outside the home folder\n' >"$W/outside/secret.txt"
mkfifo "$home/.fifo-pipe"
# Odd seconds, on links themselves too.
t=1700000001
while IFS= read -r -d '' entry; do
  touch -h -d "@$t" "$entry"
  t=$((t + 2))
done < <(find "$W/C" -mindepth 2 -path "$W/C/home*" ! -type d ! -type p -print0)

# listing ROOT: one line per entry below ROOT (the fifo left out): kind, bits (not of a
# link), link target, size of a file, name. times ROOT: the second of each entry that is no
# folder.
listing() { (cd "$1" && find . -mindepth 1 ! -type p -printf '%y %m %l %s %P\n' | sed 's/^l 777 /l /' | sed 's/^\(d [0-7]*\) *[0-9]* /\1 /' | LC_ALL=C sort); }
times() { (cd "$1" && find . -mindepth 1 ! -type d ! -type p -printf '%T@ %P\n' | LC_ALL=C sort -k2); }
same_listing() { diff <(listing "$2") <(listing "$1") >&2; }
same_times() { diff <(times "$2") <(times "$1") >&2; }
same_bytes() { diff -r --no-dereference -x .fifo-pipe "$2" "$1" >&2; }
no_fifo() { [ ! -e "$1/.fifo-pipe" ] && [ ! -L "$1/.fifo-pipe" ]; }
outside_untouched() { [ "$(cat "$W/outside/secret.txt")" = "outside the home folder" ] && [ "$(ls "$W/outside")" = secret.txt ]; }

# verify SAVE SOURCE WHAT: every check of a restored item.
verify() {
  local save=$1 source=$2 what=$3
  check "$what: kinds, link targets, sizes, bits of files and folders" same_listing "$save" "$source"
  check "$what: bytes (diff -r --no-dereference)" same_bytes "$save" "$source"
  check "$what: the fifo is not restored" no_fifo "$save"
  check "$what: nothing outside the tree was written" outside_untouched
  check "$what: every entry's second" same_times "$save" "$source"
}

# round_trip ITEM [PASSWORD]: ITEM backed up through the server and to the local
# destination, each restored to a folder of its own and verified.
local_des=$W/C/local-destination
mkdir -p "$local_des"
# EXPECTED (default ITEM) is what each restore must equal.
round_trip() {
  local item=$1 pw=${2:-} expected=${3:-$1} name wait=$(( 240 * slow ))
  name=$(basename "$item")
  step "$name is backed up to the server"
  cmd 90 backup "$item" $pw
  case "$answer" in "backup started "*) ;; *) fail "$answer" ;; esac
  cmd 300 wait-backup "$item" "$wait"
  check "$name: the backup to the server completes" expect_answer "backup done $item"
  if [ "$answer" = "backup done $item" ]; then
    step "$name is restored from the server"
    cmd 130 wait-item "$item" $(( 120 * slow ))
    cmd 300 restore "$item" "$W/C/restored-net-$name" "$wait" $pw
    check "$name: the restore from the server completes" expect_answer "restore done $item"
    verify "$W/C/restored-net-$name" "$expected" "$name from the server"
  fi
  step "$name is backed up to a local destination"
  cmd 90 backup-local "$item" "$local_des" $pw
  expect "backup started $local_des"
  cmd 300 wait-backup "$item" "$wait"
  check "$name: the backup to the local destination completes" expect_answer "backup done $item"
  if [ "$answer" = "backup done $item" ]; then
    step "$name is restored from the local destination"
    cmd 300 restore-local "$item" "$local_des" "$W/C/restored-local-$name" "$wait" $pw
    check "$name: the restore from the local destination completes" expect_answer "restore done $item"
    verify "$W/C/restored-local-$name" "$expected" "$name from the local destination"
  fi
}
expect_answer() { [ "$answer" = "$1" ]; }

# ---- the programs at work ----
step "the server starts"
wait_for 60 eval 'test "$(status S master)" = 1' || fail "the server is not master"
id_S=$(status S pc)
trust_server S
step "alice signs up and logs in"
cmd 40 signup "${ip_of[S]}" 8484 alice "$password"
expect "signup Completed"
cmd 10 login "${ip_of[S]}" 8484 "$cloud" alice "$password"
cmd 150 wait-login $(( 120 * slow ))
expect "login OK $id_S"
cmd 10 whoami
id_C=${answer#pc }

round_trip "$home"
stored=$W/S/data/Stowhaven.Backup/$id_C/_Driver$home
[ -f "$stored/.vimrc.qx_link" ] && [ ! -L "$stored/.vimrc.qx_link" ] || fail "the server stores no file for the link .vimrc"
[ "$(cat "$stored/.vimrc.qx_link")" = .config/app/settings.ini ] || fail "the stored link holds another target"
[ ! -e "$stored/projects/site" ] || fail "the link to a folder was followed"
[ -z "$(find "$W/S/data/Stowhaven.Backup" "$local_des" -type l -o -type p)" ] ||
  fail "a storage or destination folder holds a link or a pipe"
grep -aqF "special file (pipe, socket or device) is not backed up: $home/.fifo-pipe" "$W"/C/data/Log/*.txt ||
  fail "the client's daily log does not name the fifo"

step "an encrypted backup to the server keeps link targets out of the clear"
secret=$W/C/secret-home
mkdir -p "$secret"
ln -s "private/target-name" "$secret/hidden-link"
touch -h -d @1700000100 "$secret/hidden-link"
round_trip "$secret" "$item_password"
stored_secret=$(find "$W/S/data/Stowhaven.Backup" -path "*secret-home/hidden-link.qx_link.e_*" | head -n 1)
[ -n "$stored_secret" ] || fail "no stored form of the encrypted link"
! grep -aq "target-name" "$stored_secret" || fail "the encrypted link's target is stored in the clear"

step "entries whose names cannot be stored are named, and the rest of their items is kept"
# A link whose marked name is too long, a link beside the folder of its stored name, and in
# an encrypted item a file whose name has no room for the item's suffix: each run completes
# without them, names them in the daily log, and the item is offered for restore.
odd=$W/C/odd-names
long_link=$(printf 'k%.0s' $(seq 1 248))
mkdir -p "$odd/y.qx_link" "$odd/sub"
printf 'in the folder\n' >"$odd/y.qx_link/inside.txt"
printf 'kept\n' >"$odd/sub/kept.txt"
ln -s sub/kept.txt "$odd/y"
ln -s sub/kept.txt "$odd/$long_link"
odd_secret=$W/C/odd-secret
long_file=$(printf 'f%.0s' $(seq 1 252))
mkdir -p "$odd_secret"
printf 'kept\n' >"$odd_secret/kept.txt"
printf 'too long\n' >"$odd_secret/$long_file"
for d in odd-names odd-secret; do
  find "$W/C/$d" -mindepth 1 ! -type d -exec touch -h -d @1700000101 {} +
  cp -a "$W/C/$d" "$W/C/expected-$d"
done
rm "$W/C/expected-odd-names/y" "$W/C/expected-odd-names/$long_link" "$W/C/expected-odd-secret/$long_file"
round_trip "$odd" "" "$W/C/expected-odd-names"
round_trip "$odd_secret" "$item_password" "$W/C/expected-odd-secret"
named_in_log() { grep -aqF "$1" "$W"/C/data/Log/*.txt || { echo "the daily log does not name $1" >&2; false; }; }
check "the link beside the folder of its stored name is named" \
  named_in_log "$odd/y (its stored name is that of the folder y.qx_link beside it)"
check "the link with the too long name is named" named_in_log "$odd/$long_link (its stored name (its name with the encryption suffix or a link's mark) is longer than 255 bytes)"
check "the file with no room for the suffix is named" \
  named_in_log "$odd_secret/$long_file (its stored name (its name with the encryption suffix or a link's mark) is longer than 255 bytes)"

# ---- what a later run must see ----
# changes_trip KIND (net or local): an item backed up, then changed in ways that keep sizes
# (bits narrowed; files rewritten at their size 0, 1, 2 and 4 s after the stored version's
# second, small ones that travel packed and 4 MiB ones that travel alone) and backed up
# again: its restore has the new bits and bytes. A third run rewrites one file once more: the
# item keeps editions, and both earlier versions must be kept.
backup_of() {  # KIND ITEM
  if [ "$1" = net ]; then cmd 90 backup "$2"; else cmd 90 backup-local "$2" "$local_des"; fi
  cmd 300 wait-backup "$2" $(( 240 * slow ))
}
restore_of() {  # KIND ITEM SAVE
  if [ "$1" = net ]; then
    cmd 130 wait-item "$2" $(( 120 * slow ))
    cmd 300 restore "$2" "$3" $(( 240 * slow ))
  else
    cmd 300 restore-local "$2" "$local_des" "$3" $(( 240 * slow ))
  fi
}
rewrite() {  # FILE SECOND (empty: its own time, in a later second than SECOND_BEFORE)
  local size
  size=$(stat -c %s "$1")
  head -c "$size" /dev/urandom >"$1.new" && mv "$1.new" "$1"
  [ -z "$2" ] || touch -d "@$2" "$1"
}
bits_are() { [ "$(stat -c %a "$1")" = "$2" ] || { echo "$1 has bits $(stat -c %a "$1"), not $2" >&2; false; }; }
same_rewrites() {  # SAVE ITEM
  local f ok=0
  for f in "$2"/r*; do cmp -s "$f" "$1/$(basename "$f")" || { echo "$(basename "$f") came back old" >&2; ok=1; }; done
  return $ok
}
kept_versions() {  # WHERE KIND VERSION_FILE...: each version's bytes are kept somewhere below WHERE
  local where=$1 kind=$2 v found ok=0
  shift 2
  for v in "$@"; do
    found=0
    while IFS= read -r -d '' f; do cmp -s "$f" "$v" && found=1; done < <(find "$where" -path "*changes-$kind*" -name 'r1.small*' -type f -print0)
    [ $found = 1 ] || { echo "no kept copy of $v" >&2; ok=1; }
  done
  return $ok
}
changes_trip() {
  local kind=$1 item=$W/C/changes-$1 t0 s f
  step "changes within seconds and of bits alone reach the $kind destination"
  mkdir -p "$item/top/sub" "$W/C/versions-$kind"
  printf 'plain\n' >"$item/top/file.txt"
  chmod 0644 "$item/top/file.txt"
  chmod 0750 "$item/top/sub"
  chmod 0755 "$item/top"
  for s in 0 1 2 4; do
    head -c 4096 /dev/urandom >"$item/r$s.small"
    head -c 4194304 /dev/urandom >"$item/r$s.big"
  done
  # An even second: where a two-second rounding would hide an odd one.
  t0=$(( ($(date +%s) - 10) / 2 * 2 ))
  touch -d "@$t0" "$item"/r*
  cp -p "$item/r1.small" "$W/C/versions-$kind/v1"
  backup_of "$kind" "$item"
  check "changes-$kind: the first backup completes" expect_answer "backup done $item"
  chmod 0600 "$item/top/file.txt"
  chmod 0700 "$item/top/sub"
  chmod 0700 "$item/top"
  for s in 1 2 4; do
    for f in "$item/r$s.small" "$item/r$s.big"; do rewrite "$f" $((t0 + s)); done
  done
  # Rewritten now, with its own time.
  for f in "$item/r0.small" "$item/r0.big"; do rewrite "$f" ""; done
  cp -p "$item/r1.small" "$W/C/versions-$kind/v2"
  backup_of "$kind" "$item"
  check "changes-$kind: the second backup completes" expect_answer "backup done $item"
  restore_of "$kind" "$item" "$W/C/changed-$kind"
  check "changes-$kind: the restore completes" expect_answer "restore done $item"
  check "changes-$kind: the narrowed folder comes back narrowed" bits_are "$W/C/changed-$kind/top" 700
  check "changes-$kind: the narrowed file comes back narrowed" bits_are "$W/C/changed-$kind/top/file.txt" 600
  check "changes-$kind: the narrowed subfolder comes back narrowed" bits_are "$W/C/changed-$kind/top/sub" 700
  check "changes-$kind: every same-size rewrite came back new" same_rewrites "$W/C/changed-$kind" "$item"
  # The third version a second after the second: the second is another version, kept.
  rewrite "$item/r1.small" $((t0 + 2))
  backup_of "$kind" "$item"
  check "changes-$kind: the third backup completes" expect_answer "backup done $item"
  local where=$local_des
  [ "$kind" = local ] || where=$W/S/data
  check "changes-$kind: both earlier versions are kept as editions" kept_versions "$where" "$kind" \
    "$W/C/versions-$kind/v1" "$W/C/versions-$kind/v2"
}
cmd 10 editions 3
expect "editions 3"
changes_trip net
changes_trip local

# ---- names an earlier build stored ----
# earlier_store STORED: the stored item as an earlier build left it: every name as it stands
# (a person's own "old.qx_link" under that very name) and no records (a plain copy keeps none).
earlier_store() {
  local stored=$1 f
  mv "$stored" "$stored.this-build" && cp -r --preserve=timestamps "$stored.this-build" "$stored" &&
    rm -rf "$stored.this-build" || return 1
  while IFS= read -r -d '' f; do mv "$f" "${f%.qx_file}"; done < <(find "$stored" -type f \( -name '*.qx_link.qx_file' -o -name '*.qx_file.qx_file' \) -print0)
  [ -f "$stored/old.qx_link" ] && [ -f "$stored/rep.qx_file" ]
}
earlier_trip() {  # KIND
  local kind=$1 item=$W/C/earlier-$1 stored
  step "names an earlier build stored at the $kind destination come back under their own names"
  mkdir -p "$item/sub"
  printf 'o1\n' >"$item/old"
  printf 'o2\n' >"$item/old.qx_link"
  printf 'r\n' >"$item/rep.qx_file"
  printf 'd\n' >"$item/sub/deep.qx_link"
  backup_of "$kind" "$item"
  check "earlier-$kind: the backup completes" expect_answer "backup done $item"
  stored=$local_des/_Driver$item
  [ "$kind" = local ] || stored=$W/S/data/Stowhaven.Backup/$id_C/_Driver$item
  check "earlier-$kind: the store is turned into an earlier build's" earlier_store "$stored"
  restore_of "$kind" "$item" "$W/C/earlier-restored-$kind"
  check "earlier-$kind: the restore completes" expect_answer "restore done $item"
  check "earlier-$kind: every file under its own name (diff -r)" same_bytes "$W/C/earlier-restored-$kind" "$item"
  ln -s old.qx_link "$item/lnk"
  backup_of "$kind" "$item"
  check "earlier-$kind: a backup into it completes" expect_answer "backup done $item"
  restore_of "$kind" "$item" "$W/C/earlier-again-$kind"
  check "earlier-$kind: the restore after it completes" expect_answer "restore done $item"
  check "earlier-$kind: the files and the new link come back (diff -r)" same_bytes "$W/C/earlier-again-$kind" "$item"
}
earlier_trip net
earlier_trip local

step "done"
[ ${#failed_checks[@]} -eq 0 ] || fail "${#failed_checks[@]} check(s) failed: ${failed_checks[*]}"
ok=1
say "home tree: passed"
