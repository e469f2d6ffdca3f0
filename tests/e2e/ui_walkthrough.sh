#!/usr/bin/env bash
# The real server and client programs on a virtual screen, used as a person would: a sign-up
# waiting for a server that answers nothing (it says so) ended by the window's close, sign-up,
# logout and login, a network backup, a local destination added through its command and a
# local backup to it, a setting applied after the login, a refused speed limit of 0, a password
# change waiting for the server (it says so, whole), a restart, restores from the restore page
# (one over a changed file, which asks first) and from the backup log (with its popup), the
# explorer with a text and a UTF-16 preview, a folder restored on its own with its source's
# permission bits, a cancelled file comparison, the server's Account, Server and Settings pages, the server's new key declined
# (the panel says so), a newer one asked about by itself and the question asked again from the
# panel, one root for the cloud after the server's restarts, and the exit of both. The cloud's
# name has letters outside ASCII.
#
#   ui_walkthrough.sh BUILD_FOLDER
#
# Keys and clicks come from xdotool; windows and controls are found by their captions on the
# accessibility bus (atspi_find.py). Every wait looks at files on disk, the programs' logs or
# the controls' texts, never at pixels, and has a time limit; a failure names its step.
# Screenshots of the whole screen go to BUILD_FOLDER/screenshots, numbered by step, and stay.
# On failure the programs' folders stay in BUILD_FOLDER/ui_walkthrough.* (the path is printed);
# STOW_WALKTHROUGH_HOLD=SECONDS keeps the screen and the programs that long before cleaning up;
# STOW_WALKTHROUGH_KEEP=1 keeps the folders after a pass too.
#
# The conditions handed to wait_for in single quotes are evaluated again on every try.
# shellcheck disable=SC2016
set -uo pipefail

build=$(readlink -f "${1:?build folder}")
here=$(cd "$(dirname "$0")" && pwd)
server_bin=$build/apps/Stowhaven_Cloud_Server
client_bin=$build/apps/Stowhaven_Cloud_Client
[ -x "$server_bin" ] && [ -x "$client_bin" ] || { echo "usage: $0 BUILD_FOLDER (with apps/ built)" >&2; exit 2; }

skip() {
  echo "ui walkthrough skipped: $*"
  ok=1
  exit 0
}
missing=()
for tool in Xvfb xdotool import dbus-run-session dbus-send; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[ -x /usr/bin/python3 ] && /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || missing+=("python3-pyatspi")
[ ${#missing[@]} -eq 0 ] || skip "missing ${missing[*]} (bash scripts/setup-deps installs them)"

# A session bus of its own, which starts the accessibility bus on demand; both keep their
# sockets below a runtime folder of this run.
if [ -z "${STOW_WALKTHROUGH_RUNTIME:-}" ]; then
  STOW_WALKTHROUGH_RUNTIME=$(mktemp -d "${TMPDIR:-/tmp}/stow-walk-run.XXXXXX")
  export STOW_WALKTHROUGH_RUNTIME XDG_RUNTIME_DIR=$STOW_WALKTHROUGH_RUNTIME HOME=$STOW_WALKTHROUGH_RUNTIME/home
  mkdir -p "$HOME"
  status=0
  # The buses' own chatter is dropped.
  dbus-run-session -- bash "$0" "$@" > >(grep --line-buffered -v '^SpiRegistry daemon') \
    2> >(grep --line-buffered -v '^dbus-daemon\[' >&2) || status=$?
  rm -rf "$STOW_WALKTHROUGH_RUNTIME"
  exit "$status"
fi

py=/usr/bin/python3
export PYTHONDONTWRITEBYTECODE=1
finder=$here/atspi_find.py
shots=$build/screenshots
rm -rf "$shots"
mkdir -p "$shots"
W=$(mktemp -d "$build/ui_walkthrough.XXXXXX")
chmod 700 "$W"
step_no=0
step_name="setting up"
pids=()
declare -A running # program -> process id, while it must run
ok=0
failed=0
started=$(date +%s)

say() { echo "[$(date +%H:%M:%S)] $*"; }

# shellcheck source=tests/e2e/own_processes.sh
source "$here/own_processes.sh"
cleanup() {
  if [ "$failed" = 1 ] && [ -n "${STOW_WALKTHROUGH_HOLD:-}" ]; then
    say "holding for ${STOW_WALKTHROUGH_HOLD} s: DISPLAY=${DISPLAY:-} DBUS_SESSION_BUS_ADDRESS=${DBUS_SESSION_BUS_ADDRESS:-}"
    sleep "$STOW_WALKTHROUGH_HOLD"
  fi
  for p in "${!running[@]}"; do ! ours "${running[$p]}" || kill -9 "${running[$p]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do ! ours "$pid" || kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "$ok" = 1 ] && [ -z "${STOW_WALKTHROUGH_KEEP:-}" ]; then
    rm -rf "$W"
  else
    echo "ui walkthrough: folders and logs kept in $W; screenshots in $shots"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# Every wait has its limit; this one bounds the whole walk, whatever hangs. On two cores kept
# busy by other work the walk takes about ten minutes.
overall_limit=${STOW_WALKTHROUGH_LIMIT:-1200}
trap 'fail "the walkthrough took longer than $overall_limit s"' USR1
(
  trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
  sleep "$overall_limit" &
  sleeper=$!
  wait "$sleeper" && kill -USR1 $$
) >/dev/null 2>&1 &
pids+=("$!")

shot() {
  local name=$1
  import -window root "$shots/$(printf '%02d' "$step_no")-$name.png" 2>/dev/null || say "no screenshot $name"
}

fail() {
  failed=1
  echo "FAILED at step $step_no \"$step_name\": $*" >&2
  shot failure
  echo "---- windows:" >&2
  atspi windows >&2 2>/dev/null
  for p in server client; do
    echo "---- $p output:" >&2
    tail -n 20 "$W/$p/output.txt" >&2 2>/dev/null
    echo "---- $p log (tail):" >&2
    tail -n 30 "$W/$p"/data/Log/*.txt >&2 2>/dev/null
  done
  exit 1
}

step() {
  step_no=$((step_no + 1))
  step_name=$1
  say "step $step_no: $step_name"
}

check_running() {
  local p
  for p in "${!running[@]}"; do
    kill -0 "${running[$p]}" 2>/dev/null || { unset "running[$p]"; fail "the $p ended unexpectedly"; }
  done
}

# wait_for SECONDS COMMAND...: until the command succeeds, at most that long.
wait_for() {
  local end=$((SECONDS + $1)) i=0
  shift
  while ((SECONDS < end)); do
    if "$@"; then return 0; fi
    ((++i % 5 == 0)) && check_running
    sleep 0.2
  done
  "$@"
}

# ---- finding and using controls ----
# Window captions and control names are regular expressions, except for wait_window.
# A question to the accessibility bus; one that hangs (a program that just ended) gives up.
atspi() { timeout 20 "$py" "$finder" "$@"; }
# at TITLE ROLE NAME [N]: sets $xy to the centre of the (Nth) control.
xy=""
at() { xy=$(atspi find "$@" 2>/dev/null); }
seen() { atspi find "$1" "$2" "$3" >/dev/null 2>&1; }
# click TITLE ROLE NAME [LIMIT]: waits for the control, then clicks it.
click() {
  wait_for "${4:-15}" at "$1" "$2" "$3" || fail "no $2 \"$3\" in window \"$1\""
  # shellcheck disable=SC2086
  xdotool mousemove $xy click 1
  sleep 0.3
}
# type_into TITLE ROLE NAME TEXT: clicks into an edit, empties it and types.
type_into() {
  click "$1" "$2" "$3"
  xdotool key ctrl+a BackSpace
  xdotool type --delay 15 -- "$4"
}
window_up() { atspi windows | grep -F ": '$1' " | grep -vq '(hidden)'; }
wait_window() {
  wait_for "${2:-20}" window_up "$1" || fail "no window \"$1\""
}
row() { atspi row "$@" 2>/dev/null; }
# bring_up TITLE: raises the program window of that exact caption above the others (there is
# no window manager to do it on a click).
bring_up() {
  local id
  for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do xdotool windowraise "$id"; done
  sleep 0.3
}
row_has() { case "|$(row "$1" "$2")|" in *"|$3|"*) return 0 ;; esac; return 1; }
# widen TITLE: the window as large as the screen allows, as a person maximises it, so that
# every column shows (there is no window manager to do it).
widen() {
  local id
  for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do xdotool windowsize "$id" 1270 880; done
  sleep 0.5
}

# ---- the screen and the programs ----
exec 5>"$W/display"
Xvfb -displayfd 5 -screen 0 1280x900x24 -nolisten tcp >"$W/xvfb.txt" 2>&1 &
pids+=("$!")
exec 5>&-
wait_for 10 test -s "$W/display" || fail "Xvfb did not start"
display=$(head -n 1 "$W/display")
export DISPLAY=:$display
# The accessibility bus must be up before the programs start, or they do not register on it.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 ||
  skip "no accessibility bus (at-spi2-core)"
export QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset QT_QPA_PLATFORM
say "display $DISPLAY, folders in $W"

cloud=Harbour-Nörth-Ö57
password=Alice-Secret-5
udp_port=$((20000 + RANDOM % 20000))
server_port=$((40000 + RANDOM % 10000))
net_env=(STOWHAVEN_BROADCAST=127.255.255.255 STOWHAVEN_UDP_PORT="$udp_port" STOWHAVEN_SERVER_PORT="$server_port"
  STOWHAVEN_UPNP=off STOWHAVEN_WEB_ROOT=)

# run PROGRAM BINARY ADDRESS: with its own home, data folder and address, in the background.
run() {
  local p=$1 bin=$2 ip=$3
  mkdir -p "$W/$p/data/Log" "$W/$p/config"
  chmod 700 "$W/$p/data"
  env "${net_env[@]}" STOWHAVEN_DATA_DIR="$W/$p/data" XDG_CONFIG_HOME="$W/$p/config" STOWHAVEN_PC_NAME="walk-$p" \
    STOWHAVEN_BIND_ADDRESS="$ip" STOWHAVEN_LOCAL_IP="$ip" "$bin" >>"$W/$p/output.txt" 2>&1 </dev/null &
}
# start PROGRAM BINARY ADDRESS: run, and from now on it must keep running.
start() {
  run "$@"
  running[$1]=$!
}

# hold_server / release_server: the server stops (SIGSTOP), as one that answers nothing, and
# goes on; questions to the accessibility bus leave it out meanwhile, as it would hold them.
hold_server() {
  kill -STOP "${running[server]}"
  export STOW_ATSPI_SKIP_PID=${running[server]}
}
release_server() {
  kill -CONT "${running[server]}"
  unset STOW_ATSPI_SKIP_PID
}

# stop PROGRAM: waits for it to end after an exit through its window; checks the exit code.
stop_wait() {
  local p=$1 pid=${running[$1]} code
  wait_for "${2:-30}" eval '! kill -0 '"$pid"' 2>/dev/null' || fail "the $p still runs after its exit command"
  unset "running[$p]"
  wait "$pid"
  code=$?
  [ "$code" = 0 ] || fail "the $p ended with exit code $code"
}

src=$W/src
mkdir -p "$src/net/docs" "$src/net/data" "$src/local/sub"
# A folder restored on its own gets these bits back.
chmod 0750 "$src/net/docs"
printf 'Notes of the network item\nline two\n' >"$src/net/docs/notes.txt"
# A text file in UTF-16 with its byte-order mark, as some editors save it.
printf 'Gr\xc3\xbc\xc3\x9fe aus UTF-16\n' | iconv -f UTF-8 -t UTF-16 >"$src/net/docs/utf16.txt"
printf 'Only on the local destination\n' >"$src/local/sub/local.txt"
head -c 100000 /dev/urandom >"$src/local/blob.bin"
head -c 300000 /dev/urandom >"$src/net/data/blob.bin"
local_des=$W/localdes
restore_to=$W/restored
mkdir -p "$local_des" "$restore_to"

client_win='Stowhaven Client'

# ---- the walk ----
step "server starts"
mkdir -p "$W/server/data"
printf '[frmSettingsNew]\nedtCloudName=%s\n' "$cloud" >"$W/server/data/MyConfig.dat"
start server "$server_bin" 127.0.0.2
wait_for 30 eval 'grep -qs "Cloud name: $cloud" "$W"/server/data/Log/*.txt' || fail "the server did not start"

step "client shows the login window with the server found by broadcast"
start client "$client_bin" 127.0.0.1
wait_window 'Stowhaven - Login' 30
wait_for 60 seen 'Stowhaven - Login' 'push button' "$cloud" || fail "the server was not found by broadcast"
shot login-window
click 'Stowhaven - Login' 'push button' 'Sign Up'
wait_for 10 seen 'Stowhaven - Signup' 'push button' "$cloud" || fail "the sign-up page does not offer the server"

step "a sign-up waiting for a server that answers nothing says so; the window's close ends it and the program"
type_into 'Stowhaven - Signup' text 'Account Name' bob
type_into 'Stowhaven - Signup' 'password text' 'Account Password' "$password"
type_into 'Stowhaven - Signup' 'password text' 'Retype Password' "$password"
hold_server
click 'Stowhaven - Signup' 'push button' 'Sign up'
wait_for 20 seen 'Stowhaven - Signup' label 'Waiting for the server to create the account.*' ||
  fail "the sign-up page does not say that it waits: $(atspi dump 'Stowhaven - Signup' | grep label)"
shot signup-waiting
close_request=$build/tests/window_close_request
if [ -x "$close_request" ]; then
  "$close_request" 'Stowhaven - Signup' || fail "no window \"Stowhaven - Signup\" to close"
else
  xdotool key Escape
  wait_window Confirm
  click Confirm 'push button' Yes
fi
# The server still says nothing: the program ends without waiting for it.
stop_wait client 30
release_server
start client "$client_bin" 127.0.0.1
wait_window 'Stowhaven - Login' 30
wait_for 60 seen 'Stowhaven - Login' 'push button' "$cloud" || fail "the server is not offered after the restart"
click 'Stowhaven - Login' 'push button' 'Sign Up'
wait_for 10 seen 'Stowhaven - Signup' 'push button' "$cloud" || fail "the sign-up page does not offer the server"

step "alice signs up"
type_into 'Stowhaven - Signup' text 'Account Name' alice
type_into 'Stowhaven - Signup' 'password text' 'Account Password' "$password"
type_into 'Stowhaven - Signup' 'password text' 'Retype Password' "$password"
click 'Stowhaven - Signup' 'push button' 'Sign up'
# A first meeting with the server: the key shown is compared with the one its log gives.
server_fp=$(cat "$W"/server/data/Log/*.txt 2>/dev/null | sed -n "s/.*This server's key: //p" | tail -n 1 | tr -d '\r')
[ -n "$server_fp" ] || fail "the server logged no key of its own"
wait_for 30 seen Confirm label '(?s).*This computer has not met server .*' || fail "the first meeting with the server asked nothing"
seen Confirm label "(?s).*${server_fp}.*" || fail "the first meeting does not show the server's key $server_fp"
shot first-meeting
click Confirm 'push button' Yes
wait_for 30 seen Information label 'Signup is completed' || fail "no message that the sign-up completed"
shot signup-completed
click Information 'push button' OK

step "alice is logged in"
wait_window "$client_win" 60
widen "$client_win"
wait_for 60 seen "$client_win" label Connected || fail "the status bar does not say Connected"
seen "$client_win" label alice || fail "the status bar does not name alice"
wait_for 30 seen "$client_win" 'table cell' "Backup to $cloud" || fail "no destination row for the server"
shot logged-in

step "alice logs out and logs in again in the login window"
click "$client_win" 'push button' Logout
wait_window 'Are you sure to logout?'
click 'Are you sure to logout\?' 'push button' Yes
wait_window 'Stowhaven - Login' 30
type_into 'Stowhaven - Login' text 'Account Name' alice
type_into 'Stowhaven - Login' 'password text' 'Account Password' "$password"
shot login-typed
click 'Stowhaven - Login' 'push button' 'Log In'
wait_window "$client_win" 60
widen "$client_win"
wait_for 60 seen "$client_win" label Connected || fail "the status bar does not say Connected after the login"
wait_for 30 seen "$client_win" label alice || fail "the status bar does not name alice after the login"

step "a network item is added (Add Backup Item, Manually Input)"
click "$client_win" 'push button' 'Add Backup Item'
wait_window 'Select Files or Folders to Backup'
click 'Select Files or Folders to Backup' 'push button' 'Manually Input'
wait_window 'Manually Input'
type_into 'Manually Input' text 'File or Folder Name' "$src/net"
shot manual-input
click 'Manually Input' 'push button' OK
sleep 0.5
click 'Select Files or Folders to Backup' 'push button' OK

step "the network item completes"
server_store=$W/server/data/Stowhaven.Backup
net_on_server() {
  local f
  f=$(find "$server_store" -path "*/_Driver$src/net/docs/notes.txt" 2>/dev/null | head -n 1)
  [ -n "$f" ] && cmp -s "$f" "$src/net/docs/notes.txt" &&
    cmp -s "${f%/docs/notes.txt}/data/blob.bin" "$src/net/data/blob.bin"
}
wait_for 90 net_on_server || fail "the server holds no copy of the network item"
wait_for 60 row_has "$client_win" "$src/net" Completed || fail "the network item's row is not Completed: $(row "$client_win" "$src/net")"
shot network-backup-completed

# ---- a local destination, through the backup page's own command ----
# pick_folder TITLE PATH: the folder picker is the toolkit's own dialog; its name field has
# the focus, and Enter takes a typed folder.
pick_folder() {
  wait_window "$1"
  sleep 0.5
  xdotool key ctrl+a BackSpace
  xdotool type --delay 15 -- "$2"
  sleep 0.3
  xdotool key Return
}

step "a folder inside a backed-up item is refused as a local destination"
click "$client_win" 'push button' 'Add Local Destination'
pick_folder 'Select a folder to back up into' "$src/net/docs"
wait_for 20 seen Warning label ".*inside the backup item.*" || fail "no warning about a destination inside a backed-up item"
shot local-destination-refused
click Warning 'push button' OK

step "a local destination folder is added (Add Local Destination)"
click "$client_win" 'push button' 'Add Local Destination'
pick_folder 'Select a folder to back up into' "$local_des"
wait_for 30 seen "$client_win" 'table cell' "Backup to local folder $local_des" || fail "no destination row for the local folder"
shot local-destination-added

step "a local item is added to the local destination (its row chosen first)"
click "$client_win" 'table cell' "Backup to local folder $local_des"
click "$client_win" 'push button' 'Add Backup Item'
wait_window 'Select Files or Folders to Backup'
click 'Select Files or Folders to Backup' 'push button' 'Manually Input'
wait_window 'Manually Input'
type_into 'Manually Input' text 'File or Folder Name' "$src/local"
click 'Manually Input' 'push button' OK
sleep 0.5
click 'Select Files or Folders to Backup' 'push button' OK

step "the local item completes, though the account lists no such path"
local_files=(sub/local.txt blob.bin)
# same_tree A B FILES...: every named file is byte-equal in both.
same_tree() {
  local a=$1 b=$2 f
  shift 2
  for f in "$@"; do cmp -s "$a/$f" "$b/$f" || return 1; done
}
wait_for 60 same_tree "$src/local" "$local_des/_Driver$src/local" "${local_files[@]}" ||
  fail "the local destination holds no copy of the item"
wait_for 60 row_has "$client_win" "$src/local" Completed || fail "the local item's row is not Completed: $(row "$client_win" "$src/local")"
shot backup-page

step "the Network menu marks the server logged in at"
click "$client_win" 'push button' Network
sleep 0.5
shot network-menu-connect-to-computer
xdotool key Escape
sleep 0.3

step "a setting is applied after the login (Network > Settings)"
# Popup menus are not on the accessibility bus: the open menu takes the keys, and
# "Settings" is its last entry.
click "$client_win" 'push button' Network
xdotool key Up Return
settings_win='Settings - Stowhaven'
wait_window "$settings_win"
click "$settings_win" 'page tab' Network
seen "$settings_win" 'password text' 'Network Security ID Number' || fail "the security id box is not announced by its name"
shot settings-network-after-login
click "$settings_win" 'page tab' Hints
click "$settings_win" 'spin button' '.*'
xdotool key ctrl+a BackSpace
xdotool type --delay 15 -- 30
click "$settings_win" 'push button' OK
wait_for 20 eval '! window_up "$settings_win"' || fail "the settings window stayed open: $(atspi dump "$settings_win" | grep -i 'label' | head -5)"
seen Warning label '.*' && fail "a warning came up: $(atspi dump Warning | head -5)"
wait_for 10 grep -qs '^seHintTime=30' "$W/client/data/MyConfig.dat" || fail "the applied setting was not saved"

step "a speed limit of 0 is refused (Settings, Backup Speed)"
click "$client_win" 'push button' Settings
wait_window Settings
click Settings 'check box' 'Backup Speed:'
xdotool key Tab ctrl+a BackSpace
xdotool type -- 0
click Settings 'push button' OK
wait_for 20 seen Warning label 'Speed is incorrect.*' || fail "a limit of 0 was not refused"
shot speed-limit-refused
click Warning 'push button' OK
click Settings 'push button' Cancel

step "a password change waiting for the server says so, every line of it"
new_password=Alice-Secret-6
click "$client_win" 'push button' Settings
wait_window Settings
click Settings 'push button' 'Change Password'
wait_window 'Change Password'
type_into 'Change Password' 'password text' 'Old Password' "$password"
type_into 'Change Password' 'password text' 'New Password' "$new_password"
type_into 'Change Password' 'password text' 'Retype Password' "$new_password"
hold_server
click 'Change Password' 'push button' OK
wait_for 20 seen 'Change Password' label 'Waiting for the server to save the new password.*' || {
  release_server
  fail "the password dialog does not say that it waits: $(atspi dump 'Change Password' | grep label)"
}
shot password-change-waiting
release_server
wait_for 40 seen Information label Completed ||
  fail "the new password was not confirmed: $(atspi dump Warning 2>/dev/null | grep label)"
shot password-changed
click Information 'push button' OK
password=$new_password

step "the client exits through its window"
click "$client_win" 'push button' Exit
wait_window Confirm
shot exit-confirm
click Confirm 'push button' Yes
stop_wait client

step "the client starts again; the stored account logs in; both destinations and items are back"
start client "$client_bin" 127.0.0.1
wait_window "$client_win" 60
widen "$client_win"
wait_for 60 seen "$client_win" label Connected || fail "the status bar does not say Connected"
wait_for 30 seen "$client_win" 'table cell' "Backup to local folder $local_des" || fail "the local destination is not listed again"
wait_for 30 seen "$client_win" 'table cell' "Backup to $cloud" || fail "the server's destination is not listed again"
wait_for 30 eval 'test "$(row "$client_win" "$src/net" | cut -d"|" -f1)" = "$src/net"' || fail "the network item is not listed again"
wait_for 30 eval 'test "$(row "$client_win" "$src/local" | cut -d"|" -f1)" = "$src/local"' ||
  fail "the local item vanished after the login"
shot backup-page-after-restart

step "after the restart a logout shows the login window with the stored account name"
click "$client_win" 'push button' Logout
wait_window 'Are you sure to logout?'
click 'Are you sure to logout\?' 'push button' Yes
wait_window 'Stowhaven - Login' 30
wait_for 10 eval 'test "$(atspi value "Stowhaven - Login" text "Account Name")" = alice' ||
  fail "the login window's Account Name is \"$(atspi value 'Stowhaven - Login' text 'Account Name')\", not alice"
shot login-after-restart
type_into 'Stowhaven - Login' 'password text' 'Account Password' "$password"
click 'Stowhaven - Login' 'push button' 'Log In'
wait_window "$client_win" 60
widen "$client_win"
wait_for 60 seen "$client_win" label Connected || fail "the status bar does not say Connected after the login"
wait_for 30 seen "$client_win" label alice || fail "the status bar does not name alice after the login"

step "the restore page lists both items"
click "$client_win" 'check box' Restore
wait_for 30 seen "$client_win" 'table cell' "Backups stored in $cloud" || fail "no root \"Backups stored in $cloud\""
wait_for 30 row_has "$client_win" "$src/local" 'My Computer' || fail "no restore row of the local item (owner My Computer)"
wait_for 30 row_has "$client_win" "$src/net" walk-client || fail "no restore row of the network item (owner walk-client)"

explorer_win='Select Files or Folders to Restore'
step "the local item is restored to a temporary folder"
# The local item restored whole to folder $1; $2, when given, names a screenshot of the
# target dialog.
restore_local_item() {
  click "$client_win" 'table cell' "$src/local"
  click "$client_win" 'push button' 'Restore Selected Item'
  wait_window "$explorer_win"
  # The item's own folder is the tree's first row; space ticks it.
  click "$explorer_win" 'table cell' "$src/local"
  xdotool key space
  click "$explorer_win" 'push button' OK
  wait_window 'Restore to...'
  type_into 'Restore to...' 'combo box' '.*' "$1"
  [ -z "${2:-}" ] || shot "$2"
  click 'Restore to...' 'push button' OK
}
restore_local_item "$restore_to" restore-target
wait_for 60 same_tree "$src/local" "$restore_to" "${local_files[@]}" || fail "the restored files differ from the originals"
wait_for 30 seen "$client_win" 'table cell' Completed || fail "the restore job is not Completed"
shot restore-page

step "restoring over a changed file asks first, with both dates whole"
printf 'Changed after the restore\n' >"$restore_to/sub/local.txt"
touch -d '2026-12-14 21:47:05' "$restore_to/sub/local.txt"
restore_local_item "$restore_to"
wait_window 'Restore Confirm' 60
wait_for 10 seen 'Restore Confirm' 'table cell' local.txt || fail "the changed file is not listed: $(atspi dump 'Restore Confirm' | head -20)"
row_has 'Restore Confirm' local.txt '2026-12-14 21:47:05' || fail "the changed file's date: $(row 'Restore Confirm' local.txt)"
shot restore-confirm
click 'Restore Confirm' 'push button' OK
wait_for 60 same_tree "$src/local" "$restore_to" "${local_files[@]}" || fail "the changed file was not restored over"

step "a restore speed limit holds a local restore to it, and the local copies' root names their folder"
wait_for 30 seen "$client_win" 'table cell' "Backups stored in local folder $local_des" ||
  fail "the local destination's root does not name its folder"
# A file of a few MB joins the local item and is backed up.
head -c 4194304 /dev/urandom >"$src/local/speed.bin"
click "$client_win" 'check box' Backup
click "$client_win" 'table cell' "$src/local"
click "$client_win" 'push button' 'Backup Items'
wait_for 60 cmp -s "$src/local/speed.bin" "$local_des/_Driver$src/local/speed.bin" || fail "the local item was not backed up again"
click "$client_win" 'check box' Restore
click "$client_win" 'push button' Speed
speed_win='Network Restore Speed'
wait_window "$speed_win"
click "$speed_win" 'radio button' 'Limit to:.*'
type_into "$speed_win" text '.*' 1
# The unit box follows the number; Down picks "MB / S".
xdotool key Tab Down
shot restore-speed-dialog
click "$speed_win" 'push button' OK
wait_for 10 eval '! window_up "$speed_win"' || fail "the speed dialog stayed open"
slow_to=$W/restored-slow
mkdir -p "$slow_to"
restore_local_item "$slow_to"
# The file (under its temporary name until it is whole) never grows faster than 1 MB/s,
# with two seconds of slack for the first chunk and the clock.
restore_start=$(date +%s%N)
limit=1048576
shot_taken=0
while :; do
  elapsed_ms=$((($(date +%s%N) - restore_start) / 1000000))
  size=$(stat -c %s "$slow_to"/speed.bin* 2>/dev/null | sort -n | tail -n 1)
  size=${size:-0}
  ((size <= limit * (elapsed_ms + 2000) / 1000)) ||
    fail "$size bytes restored after $elapsed_ms ms with a limit of $limit bytes a second"
  if ((shot_taken == 0 && size > 0 && size < 4194304)); then
    shot restore-speed-limited
    shot_taken=1
  fi
  cmp -s "$src/local/speed.bin" "$slow_to/speed.bin" && break
  ((elapsed_ms < 60000)) || fail "the limited restore did not end within 60 s ($size bytes)"
  sleep 0.2
done
((elapsed_ms >= 2000)) || fail "4 MB were restored in $elapsed_ms ms with a limit of 1 MB a second"
say "4 MB restored in $elapsed_ms ms at 1 MB/s"
wait_for 30 same_tree "$src/local" "$slow_to" "${local_files[@]}" speed.bin || fail "the limited restore differs"

step "the explorer opens on the network item and previews a text file and a UTF-16 one"
click "$client_win" 'table cell' "$src/net"
click "$client_win" 'push button' 'Restore Selected Item'
wait_window "$explorer_win"
click "$explorer_win" 'table cell' docs
xdotool key Right
click "$explorer_win" 'table cell' notes.txt 30
shot explorer-tree
click "$explorer_win" 'check box' Preview
wait_window 'notes.txt - Preview'
wait_for 30 atspi text 'notes.txt - Preview' 'Notes of the network item' || fail "the preview does not show the file's text"
shot text-preview
# The preview beside the modal explorer takes input: a search, "Next", a miss, and Esc.
type_into 'notes.txt - Preview' 'combo box' Search network
xdotool key Return
wait_for 10 atspi selected 'notes.txt - Preview' '^network$' || fail "Enter in the preview's search box found nothing"
click 'notes.txt - Preview' 'push button' Next
wait_for 10 atspi selected 'notes.txt - Preview' '^network$' || fail "Next lost the match"
shot preview-search
type_into 'notes.txt - Preview' 'combo box' '.*' absent-word
click 'notes.txt - Preview' 'push button' Next
wait_for 10 seen 'notes.txt - Preview' label 'Search text does not exist' || fail "a missing word is not reported"
shot preview-search-missing
xdotool key Escape
wait_for 10 eval '! window_up "notes.txt - Preview"' || fail "Esc did not close the preview"
wait_window "$explorer_win"
shot preview-closed-by-esc
click "$explorer_win" 'check box' Preview
click "$explorer_win" 'table cell' utf16.txt
wait_window 'utf16.txt - Preview'
wait_for 30 atspi text 'utf16.txt - Preview' 'Grüße aus UTF-16' || fail "the preview does not show the UTF-16 file's text"
shot utf16-preview
click "$explorer_win" 'check box' Preview

step "a single file restored to an existing folder goes into it under its own name"
into=$W/into
mkdir -p "$into"
click "$explorer_win" 'table cell' notes.txt
xdotool key space
click "$explorer_win" 'push button' OK
wait_window 'Restore to...'
type_into 'Restore to...' 'combo box' '.*' "$into"
seen 'Restore to...' label 'A folder given here receives the file under its own name.' ||
  fail "the target dialog does not say what a folder as a file's target does"
shot restore-file-into-folder
click 'Restore to...' 'push button' OK
wait_for 60 cmp -s "$src/net/docs/notes.txt" "$into/notes.txt" || fail "notes.txt did not land in the folder under its name"
wait_for 30 row_has "$client_win" "$src/net/docs/notes.txt" Completed ||
  fail "the file's restore job is not Completed: $(row "$client_win" "$src/net/docs/notes.txt")"
shot restore-file-completed

step "a folder restored on its own from the explorer gets its source's permission bits"
alone=$W/docs-alone
click "$client_win" 'table cell' "$src/net"
click "$client_win" 'push button' 'Restore Selected Item'
wait_window "$explorer_win"
click "$explorer_win" 'table cell' docs
xdotool key space
click "$explorer_win" 'push button' OK
wait_window 'Restore to...'
type_into 'Restore to...' 'combo box' '.*' "$alone"
click 'Restore to...' 'push button' OK
wait_for 60 cmp -s "$src/net/docs/notes.txt" "$alone/notes.txt" || fail "the folder docs was not restored on its own"
[ "$(stat -c %a "$alone")" = 750 ] || fail "the folder restored on its own is $(stat -c %a "$alone"), its source 750"
wait_for 30 row_has "$client_win" "$src/net/docs" Completed ||
  fail "the folder's restore job is not Completed: $(row "$client_win" "$src/net/docs")"
shot folder-restored-alone

step "a restore started from the backup log lands on the restore page, with popups"
click "$client_win" 'check box' Backup
click "$client_win" 'table cell' "$src/net"
click "$client_win" 'push button' 'Show Log'
log_win='net Logs'
wait_window "$log_win" 30
# The log offers a restore for a file that differs from the logged one: here it is gone.
rm -f "$src/net/docs/notes.txt"
click "$log_win" 'table cell' notes.txt 30
# Popups show while the main window is away: its close box minimises it (no tray here).
if [ -x "$close_request" ]; then
  "$close_request" "$client_win" || fail "no window \"$client_win\" to close"
  wait_for 10 eval '! seen "$client_win" "push button" Exit' || say "the main window still shows after its close box"
else
  say "no window_close_request helper: the popups are not looked for"
fi
click "$log_win" 'push button' Restore
wait_for 60 test -f "$src/net/docs/notes.txt" || fail "the file was not restored from the backup log"
if [ -x "$close_request" ]; then
  wait_for 30 seen '.*' label 'File Restoring|Restore File Completed' || fail "no restore popup"
  shot restore-popup
  # A later start brings the running program's window back, and ends.
  run client "$client_bin" 127.0.0.1
  later=$!
  wait_for 20 eval '! kill -0 '"$later"' 2>/dev/null' || fail "the later start did not end"
  wait_for 20 seen "$client_win" 'push button' Exit || fail "a later start did not show the main window"
  grep -q 'runs already on this data folder' "$W/client/output.txt" || fail "the later start did not say the program runs"
fi
wait_for 20 seen "$client_win" 'push button' 'Restore Selected Item' || fail "the main window is not on the restore page"
shot restore-page-from-log
printf 'Notes of the network item\nline two\n' | cmp -s - "$src/net/docs/notes.txt" || fail "the restored file differs"

step "a long file comparison runs beside the window and is cancelled"
seq 1 300000 | sed 's/^/left line /' >"$W/compare1.txt"
seq 1 300000 | sed 's/^/right line /' >"$W/compare2.txt"
wait_for 15 at "$client_win" 'check box' Backup || fail "no Backup page button"
# shellcheck disable=SC2086
xdotool mousemove $xy keydown ctrl click 3 keyup ctrl
wait_window frmDebug
compare_win='Basic Diff Demo2'
sleep 1  # a window just mapped may miss the first click
click frmDebug 'push button' 'Compare Files'
wait_for 5 window_up "$compare_win" || click frmDebug 'push button' 'Compare Files'
wait_window "$compare_win"
# menu KEY: the File menu's entry of that access key ("Open &1 ...", "&Compare", "C&ancel").
menu() {
  click "$compare_win" '*' File
  xdotool key "$1"
  sleep 0.3
}
for side in 1 2; do
  menu "$side"
  wait_window Open
  sleep 0.8
  xdotool key ctrl+a BackSpace
  xdotool type --delay 10 -- "$W/compare$side.txt"
  xdotool key Return
  wait_for 20 seen "$compare_win" label ".*compare$side.txt" || fail "file $side was not opened"
done
menu c
wait_for 10 seen "$compare_win" label '.*Comparing.*' || fail "the comparison does not say it runs"
shot compare-running
menu a
wait_for 30 seen "$compare_win" label '.*Cancelled' || fail "the comparison was not cancelled"
shot compare-cancelled
menu x

step "the server's Account page shows alice Online with her path, its Server page itself"
server_win='Stowhaven Server'
if ! window_up "$server_win"; then
  say "skipped: the server shows no window \"$server_win\""
  server_has_window=0
else
  server_has_window=1
  bring_up "$server_win"
  click "$server_win" '*' Account
  wait_for 30 row_has "$server_win" alice Online || fail "alice is not Online on the Account page: $(row "$server_win" alice)"
  wait_for 30 seen "$server_win" 'table cell' "$src/net" || fail "alice's path is not on the Account page"
  seen "$server_win" 'table cell' bob && fail "the sign-up stopped by the window's close left an account bob"
  # The server holds alice's network item: her used space is not nothing.
  wait_for 30 eval 'case "|$(row "$server_win" alice)|" in *"|0 B/"*) false ;; *"B/10 GB|"*) true ;; *) false ;; esac' ||
    fail "alice's used space on the Account page is wrong: $(row "$server_win" alice)"
  shot server-account-page
  click "$server_win" '*' Server
  wait_for 30 seen "$server_win" 'table cell' walk-server || fail "the Server page does not list the server"
  shot server-server-page
  click "$server_win" '*' Settings
  wait_window Settings
  wait_for 10 eval 'test "$(atspi value Settings text "Cloud Name")" = "$cloud"' ||
    fail "the server's Settings show the cloud name \"$(atspi value Settings text 'Cloud Name')\""
  for box in 'Security ID' 'Server link secret'; do
    seen Settings 'password text' "$box" || fail "no box named \"$box\" in the server's Settings"
  done
  # A first start made the autostart entry, and the box says so.
  test -f "$W/server/config/autostart/Stowhaven_Cloud_Server.desktop" || fail "the server's first start made no autostart entry"
  atspi checked Settings 'check box' 'Start application.*' || fail "the run-at-start box is not ticked though the entry is there"
  shot server-settings
  click Settings 'push button' Cancel
  wait_for 10 eval '! window_up Settings' || fail "the server's Settings stayed open"
fi

step "the server comes back without its key file: the client shows the new key; a No leaves the panel saying so"
server_log() { cat "$W"/server/data/Log/*.txt 2>/dev/null; }
keys_logged() { server_log | grep -c "This server's key: "; }
# new_server_key: the server restarts without its key file; sets $new_fp to the key it makes.
new_server_key() {
  local old_keys
  old_keys=$(keys_logged)
  kill -TERM "${running[server]}"
  stop_wait server
  rm -f "$W/server/data/ComputerKey.pem"
  start server "$server_bin" 127.0.0.2
  wait_for 30 eval 'test "$(keys_logged)" -gt "$old_keys"' || fail "the server did not start again"
  new_fp=$(server_log | grep "This server's key: " | tail -n 1 | sed "s/.*This server's key: //" | tr -d '\r')
}
new_server_key
# The client, still logged in, looks for its server and meets it with the new key.
wait_for 90 seen Confirm label '(?s).*The key of server .* has changed.*' || fail "the client did not show the key change"
seen Confirm label "(?s).*${new_fp}.*" || fail "the key-changed message does not show the new key $new_fp"
shot key-changed
click Confirm 'push button' No
bring_up "$client_win"
# The panel is the backup page's.
click "$client_win" 'check box' Backup
wait_for 20 seen "$client_win" label 'The key of server .* has changed\.' ||
  fail "after the No the client does not say that the server's key changed"
seen "$client_win" label 'Please also run Stowhaven Server program.*' && fail "after the No the client says to run the server"
seen "$client_win" 'push button' 'Check the New Key Again' || fail "the client does not offer the question again"
shot key-declined

step "the server's key changes again: the newer key is asked about by itself"
declined_fp=$new_fp
new_server_key
wait_for 90 seen Confirm label "(?s).*The key of server .* has changed.*${new_fp}.*" ||
  fail "the newer key $new_fp was not asked about by itself"
shot newer-key-asked
click Confirm 'push button' No
bring_up "$client_win"
wait_for 20 seen "$client_win" label 'The key of server .* has changed\.' || fail "the panel does not tell of the key change"
grep -qs "to ${declined_fp}: the user accepted it" "$W"/client/data/Log/*.txt && fail "the declined key was taken"

step "the panel asks again; Yes and a confirmation take the key shown, and only it"
click "$client_win" 'push button' 'Check the New Key Again'
wait_for 15 seen Confirm label "(?s).*The key of server .* has changed.*${new_fp}.*" || fail "the question did not come again"
shot key-asked-again
click Confirm 'push button' Yes
wait_for 15 seen Confirm label "(?s)Accept the key.${new_fp}.for server .*" || fail "no confirmation, with the new key, before it is taken"
shot accept-key-confirm
click Confirm 'push button' Yes
wait_for 20 eval 'grep -qs "changed from .* to ${new_fp}: the user accepted it" "$W"/client/data/Log/*.txt' ||
  fail "the client's log does not tell of the key the user accepted"
# Its next login there goes to that key.
bring_up "$client_win"
wait_for 90 seen "$client_win" label Connected || fail "the client is not Connected with the server's new key"
shot logged-in-with-new-key

step "after the server's restarts the backup page has one root for the cloud"
# root_rows: how many rows of the backup page read "Backup to" the cloud.
root_rows() { atspi dump "$client_win" | grep -c "\[table cell\] 'Backup to ${cloud}'"; }
click "$client_win" 'check box' Backup
wait_for 30 seen "$client_win" 'table cell' "Backup to $cloud" || fail "no root for the cloud after the restarts"
wait_for 30 row_has "$client_win" "$src/net" Completed || say "the network item's row: $(row "$client_win" "$src/net")"
# A second root may come late: give it the time a link change takes.
sleep 5
[ "$(root_rows)" = 1 ] || fail "$(root_rows) roots read \"Backup to $cloud\""
shot one-root-per-cloud
if [ "$server_has_window" = 1 ]; then
  wait_window "$server_win" 30
  bring_up "$server_win"
  click "$server_win" '*' Server
  shot server-page-after-new-key
fi

step "the server restarts once more (same key): the client comes back with one root for the cloud"
kill -TERM "${running[server]}"
stop_wait server
start server "$server_bin" 127.0.0.2
bring_up "$client_win"
wait_for 90 seen "$client_win" label 'Cannot connect Stowhaven Server\.' || say "the client did not notice the restart"
wait_for 90 seen "$client_win" label Connected || fail "the client is not Connected again after the server's restart"
wait_for 30 seen "$client_win" 'table cell' "Backup to $cloud" || fail "no root for the cloud after the restart"
sleep 5
[ "$(root_rows)" = 1 ] || fail "$(root_rows) roots read \"Backup to $cloud\" after the server's restart"
bring_up "$client_win"
shot one-root-after-server-restart

step "both programs exit cleanly"
bring_up "$client_win"
click "$client_win" 'push button' Exit
wait_window Confirm
click Confirm 'push button' Yes
stop_wait client
if [ "$server_has_window" = 1 ]; then
  bring_up "$server_win"
  click "$server_win" '*' Exit
  sleep 1
  if seen Confirm 'push button' Yes; then click Confirm 'push button' Yes; fi
else
  kill -TERM "${running[server]}"
fi
stop_wait server
shot exited

ok=1
say "ui walkthrough passed in $(($(date +%s) - started)) s"
