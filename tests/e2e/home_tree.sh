#!/usr/bin/env bash
# A tree shaped like a home folder, backed up and restored by the real programs: through a
# server program's storage folder (a client host logged in there) and to a local destination
# folder of the same client, plain and encrypted. Every entry must come back as it was: its
# kind, a link's exact target (dangling ones too), a file's bytes, its second and its bits,
# a folder's bits; the fifo is named in the client's daily log instead.
#
#   home_tree.sh SERVER_PROGRAM CLIENT_HOST WORK_ROOT
#
# The programs run on loopback addresses. Checks that other pieces of work in progress are
# to make pass are listed in STOW_HOME_TREE_PENDING (default below); such a check that
# fails is reported as pending and does not fail the run, one that passes says so. Set it
# empty to hold every check: the entries of a pending category then join the home folder.
# On failure the logs and folders stay below WORK_ROOT.
# shellcheck disable=SC2016
set -uo pipefail

server_bin=$(readlink -f "${1:?server program}")
client_bin=$(readlink -f "${2:?client host}")
root=$(readlink -m "${3:?work folder}")
[ -x "$server_bin" ] && [ -x "$client_bin" ] || { echo "usage: $0 SERVER_PROGRAM CLIENT_HOST WORK_ROOT" >&2; exit 2; }

# times-in-packs: small files and links travel in packs, whose entries keep two-second times.
# non-utf8-names: a name that is not UTF-8 does not come back.
# long-names: a 250-byte name does not fit with the suffix of its temporary name.
pending=${STOW_HOME_TREE_PENDING-times-in-packs non-utf8-names long-names}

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

answers() { grep -c '^= ' "$W/C/output.txt"; }
answer=""
cmd() {
  local limit=$1 before
  shift
  before=$(answers)
  echo "$*" >&"${fd_of[C]}" || fail "the client host is gone (command $*)"
  wait_for "$limit" eval 'test "$(answers)" -gt "$before"' || fail "no answer to \"$*\""
  answer=$(grep '^= ' "$W/C/output.txt" | sed -n "$((before + 1))p" | cut -c3-)
  say "C: $* -> $answer"
}
expect() { [ "$answer" = "$1" ] || fail "expected \"$1\", got \"$answer\""; }

failed_checks=()
pending_failed=()
is_pending() { case " $pending " in *" $1 "*) return 0 ;; esac; return 1; }
# check CATEGORY WHAT COMMAND...: a check; CATEGORY "strict" always counts.
check() {
  local category=$1 what=$2
  shift 2
  if "$@"; then
    ! is_pending "$category" || say "check passes although pending ($category): $what"
    return 0
  fi
  if is_pending "$category"; then
    say "PENDING ($category, not fixed on this branch): $what"
    pending_failed+=("$category: $what")
  else
    say "FAILED: $what"
    failed_checks+=("$what")
  fi
}

# ---- the home folder ----
# An entry whose category is pending goes into an item of its own (home-CATEGORY), so that
# what it breaks (a pack that cannot be stored makes the whole run incomplete) is seen
# there and the rest is held to every check.
home=$W/C/home
nonutf8=$(printf 'caf\xe9.txt')
long_name=$(printf 'L%.0s' $(seq 1 246)).txt
home_of() { if is_pending "$1"; then echo "$W/C/home-$1"; else echo "$home"; fi; }
mkdir -p "$home/Documents/old" "$home/.config/app" "$home/bin" "$home/.ssh" "$home/Shared" "$home/projects-real/site"
mkdir -p "$(home_of non-utf8-names)" "$(home_of long-names)"
printf 'export PATH=$HOME/bin:$PATH\n' >"$home/.bashrc"
printf 'notes\n' >"$home/Documents/notes.txt"
printf 'older\n' >"$home/Documents/old/draft.txt"
head -c 300001 /dev/urandom >"$home/Documents/report.pdf"
printf 'setting=1\n' >"$home/.config/app/settings.ini"
printf '#!/bin/sh\necho tool\n' >"$home/bin/tool"
printf 'key\n' >"$home/.ssh/id_test"
printf 'shared\n' >"$home/Shared/readme.txt"
printf 'site\n' >"$home/projects-real/site/index.html"
printf 'accent\n' >"$(home_of non-utf8-names)/$nonutf8"
printf 'long\n' >"$(home_of long-names)/$long_name"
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

# verify SAVE SOURCE WHAT CATEGORY: every check of a restored item; the checks that hold on
# this branch count under CATEGORY (strict for the home folder).
verify() {
  local save=$1 source=$2 what=$3 category=$4
  check "$category" "$what: kinds, link targets, sizes, bits of files and folders" same_listing "$save" "$source"
  check "$category" "$what: bytes (diff -r --no-dereference)" same_bytes "$save" "$source"
  check "$category" "$what: the fifo is not restored" no_fifo "$save"
  check "$category" "$what: nothing outside the tree was written" outside_untouched
  if [ "$category" = strict ]; then
    check times-in-packs "$what: every entry's second" same_times "$save" "$source"
  else
    check "$category" "$what: every entry's second" same_times "$save" "$source"
  fi
}

# round_trip ITEM CATEGORY [PASSWORD]: ITEM backed up through the server and to the local
# destination, each restored to a folder of its own and verified.
local_des=$W/C/local-destination
mkdir -p "$local_des"
round_trip() {
  local item=$1 category=$2 pw=${3:-} name wait=$(( 240 * slow ))
  name=$(basename "$item")
  # An item of one small file is done in moments where it can be: a pending one that
  # cannot be stored is not waited for long.
  [ "$category" = strict ] || wait=$(( 30 * slow ))
  step "$name is backed up to the server"
  cmd 90 backup "$item" $pw
  case "$answer" in "backup started "*) ;; *) fail "$answer" ;; esac
  cmd 300 wait-backup "$item" "$wait"
  check "$category" "$name: the backup to the server completes" expect_answer "backup done $item"
  if [ "$answer" = "backup done $item" ]; then
    step "$name is restored from the server"
    cmd 130 wait-item "$item" $(( 120 * slow ))
    cmd 300 restore "$item" "$W/C/restored-net-$name" "$wait" $pw
    check "$category" "$name: the restore from the server completes" expect_answer "restore done $item"
    verify "$W/C/restored-net-$name" "$item" "$name from the server" "$category"
  fi
  step "$name is backed up to a local destination"
  cmd 90 backup-local "$item" "$local_des" $pw
  expect "backup started $local_des"
  cmd 300 wait-backup "$item" "$wait"
  check "$category" "$name: the backup to the local destination completes" expect_answer "backup done $item"
  if [ "$answer" = "backup done $item" ]; then
    step "$name is restored from the local destination"
    cmd 300 restore-local "$item" "$local_des" "$W/C/restored-local-$name" "$wait" $pw
    check "$category" "$name: the restore from the local destination completes" expect_answer "restore done $item"
    verify "$W/C/restored-local-$name" "$item" "$name from the local destination" "$category"
  fi
}
expect_answer() { [ "$answer" = "$1" ]; }

# ---- the programs at work ----
step "the server starts"
wait_for 60 eval 'test "$(status S master)" = 1' || fail "the server is not master"
id_S=$(status S pc)
step "alice signs up and logs in"
cmd 40 signup "${ip_of[S]}" 8484 alice "$password"
expect "signup Completed"
cmd 10 login "${ip_of[S]}" 8484 "$cloud" alice "$password"
cmd 150 wait-login $(( 120 * slow ))
expect "login OK $id_S"
cmd 10 whoami
id_C=${answer#pc }

round_trip "$home" strict
stored=$W/S/data/Stowhaven.Backup/$id_C/_Driver$home
[ -f "$stored/.vimrc.qx_link" ] && [ ! -L "$stored/.vimrc.qx_link" ] || fail "the server stores no file for the link .vimrc"
[ "$(cat "$stored/.vimrc.qx_link")" = .config/app/settings.ini ] || fail "the stored link holds another target"
[ ! -e "$stored/projects/site" ] || fail "the link to a folder was followed"
[ -z "$(find "$W/S/data/Stowhaven.Backup" "$local_des" -type l -o -type p)" ] ||
  fail "a storage or destination folder holds a link or a pipe"
grep -aqF "special file (pipe, socket or device) is not backed up: $home/.fifo-pipe" "$W"/C/data/Log/*.txt ||
  fail "the client's daily log does not name the fifo"

for category in non-utf8-names long-names; do
  is_pending "$category" && round_trip "$W/C/home-$category" "$category"
done

step "an encrypted backup to the server keeps link targets out of the clear"
secret=$W/C/secret-home
mkdir -p "$secret"
ln -s "private/target-name" "$secret/hidden-link"
touch -h -d @1700000100 "$secret/hidden-link"
round_trip "$secret" strict "$item_password"
stored_secret=$(find "$W/S/data/Stowhaven.Backup" -path "*secret-home/hidden-link.qx_link.e_*" | head -n 1)
[ -n "$stored_secret" ] || fail "no stored form of the encrypted link"
! grep -aq "target-name" "$stored_secret" || fail "the encrypted link's target is stored in the clear"

step "done"
for p in "${pending_failed[@]}"; do say "pending: $p"; done
[ ${#failed_checks[@]} -eq 0 ] || fail "${#failed_checks[@]} check(s) failed: ${failed_checks[*]}"
ok=1
say "home tree: passed"
