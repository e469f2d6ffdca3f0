#!/usr/bin/env bash
# The real server and client programs on a virtual screen, used as a person would: sign-up,
# logout and login, a network and a local backup, a restore, the explorer with a text preview,
# the server's Account and Server pages, and the exit of both.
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

cleanup() {
  if [ "$failed" = 1 ] && [ -n "${STOW_WALKTHROUGH_HOLD:-}" ]; then
    say "holding for ${STOW_WALKTHROUGH_HOLD} s: DISPLAY=${DISPLAY:-} DBUS_SESSION_BUS_ADDRESS=${DBUS_SESSION_BUS_ADDRESS:-}"
    sleep "$STOW_WALKTHROUGH_HOLD"
  fi
  for p in "${!running[@]}"; do kill -9 "${running[$p]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "$ok" = 1 ] && [ -z "${STOW_WALKTHROUGH_KEEP:-}" ]; then
    rm -rf "$W"
  else
    echo "ui walkthrough: folders and logs kept in $W; screenshots in $shots"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# Every wait has its limit; this one holds the whole walk to a few minutes, whatever hangs.
overall_limit=${STOW_WALKTHROUGH_LIMIT:-600}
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

cloud=Harbour-Walk
password=Alice-Secret-5
udp_port=$((20000 + RANDOM % 20000))
server_port=$((40000 + RANDOM % 10000))
net_env=(STOWHAVEN_BROADCAST=127.255.255.255 STOWHAVEN_UDP_PORT="$udp_port" STOWHAVEN_SERVER_PORT="$server_port"
  STOWHAVEN_UPNP=off STOWHAVEN_WEB_ROOT=)

# start PROGRAM BINARY ADDRESS: with its own home, data folder and address.
start() {
  local p=$1 bin=$2 ip=$3
  mkdir -p "$W/$p/data/Log" "$W/$p/config"
  chmod 700 "$W/$p/data"
  env "${net_env[@]}" STOWHAVEN_DATA_DIR="$W/$p/data" XDG_CONFIG_HOME="$W/$p/config" STOWHAVEN_PC_NAME="walk-$p" \
    STOWHAVEN_BIND_ADDRESS="$ip" STOWHAVEN_LOCAL_IP="$ip" "$bin" >>"$W/$p/output.txt" 2>&1 &
  running[$p]=$!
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
mkdir -p "$src/net/docs" "$src/net/data"
printf 'Notes of the network item\nline two\n' >"$src/net/docs/notes.txt"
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

step "alice signs up"
type_into 'Stowhaven - Signup' text 'Account Name' alice
type_into 'Stowhaven - Signup' 'password text' 'Account Password' "$password"
type_into 'Stowhaven - Signup' 'password text' 'Retype Password' "$password"
click 'Stowhaven - Signup' 'push button' 'Sign up'
wait_for 30 seen Information label 'Signup is completed' || fail "no message that the sign-up completed"
shot signup-completed
click Information 'push button' OK

step "alice is logged in"
wait_window "$client_win" 60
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

step "the client exits through its window"
click "$client_win" 'push button' Exit
wait_window Confirm
shot exit-confirm
click Confirm 'push button' Yes
stop_wait client

# The client offers no command that adds a local destination folder: one is written into
# its saved state, for the backup and for the restore side, as a destination kept from an
# earlier run.
step "the client starts again with a local destination folder; alice logs in"
"$py" - "$W/client/data/MyInfo.dat" "$local_des" <<'PY' || fail "the local destination could not be written"
import sys
import xml.etree.ElementTree as ET
path, folder = sys.argv[1], sys.argv[2]
tree = ET.parse(path)
root = tree.getroot()
def child(parent, tag):
    c = parent.find(tag)
    return c if c is not None else ET.SubElement(parent, tag)
des = ET.SubElement(child(child(root, "mbif"), "dil"), "lc")
ET.SubElement(des, "did").text = folder
ET.SubElement(des, "dit").text = "Local"
ET.SubElement(ET.SubElement(child(child(root, "mrdi"), "rsl"), "lc"), "diid").text = folder
tree.write(path, encoding="utf-8", xml_declaration=True)
PY
start client "$client_bin" 127.0.0.1
# The stored account logs in again without the login window.
wait_window "$client_win" 60
wait_for 60 seen "$client_win" label Connected || fail "the status bar does not say Connected"
wait_for 30 eval 'test "$(row "$client_win" "$src/net" | cut -d"|" -f1)" = "$src/net"' || fail "the network item is not listed again"
root_rows() { atspi dump "$client_win" | grep -c "\[table cell\] 'Backup to $cloud'"; }
wait_for 30 eval 'test "$(root_rows)" = 2' || fail "expected two destination rows \"Backup to $cloud\", found $(root_rows)"

# A backup starts only for a path in the account's backup list, which only network items
# fill: the local item is the same folder as the network item.
step "a local item is added to the local destination folder"
click "$client_win" 'push button' 'Add Backup Item'
wait_window 'Select Files or Folders to Backup'
click 'Select Files or Folders to Backup' 'push button' 'Manually Input'
wait_window 'Manually Input'
type_into 'Manually Input' text 'File or Folder Name' "$src/net"
click 'Manually Input' 'push button' OK
sleep 0.5
click 'Select Files or Folders to Backup' 'push button' OK

step "the local item completes"
net_files=(docs/notes.txt data/blob.bin)
# same_tree A B: every file of the fixture is byte-equal in both.
same_tree() {
  local f
  for f in "${net_files[@]}"; do cmp -s "$1/$f" "$2/$f" || return 1; done
}
wait_for 60 same_tree "$src/net" "$local_des/_Driver$src/net" || fail "the local destination holds no copy of the item"
# The first row of the path is the local item's (its destination is the first root).
wait_for 60 eval 'case "|$(row "$client_win" "$src/net" 0)|" in *"|Completed|"*) true ;; *) false ;; esac' ||
  fail "the local item's row is not Completed: $(row "$client_win" "$src/net" 0)"
row_has "$client_win" "$src/net" Completed || fail "the network item's row is no longer Completed"
shot backup-page

step "the restore page lists both items"
click "$client_win" 'check box' Restore
# row_index OWNER: the index among the rows of the item whose owner column is OWNER.
row_index() {
  local i
  for i in 0 1 2 3; do
    case "|$(row "$client_win" "$src/net" "$i")|" in *"|$1|"*) echo "$i"; return 0 ;; esac
  done
  return 1
}
wait_for 30 seen "$client_win" 'table cell' "Backups stored in $cloud" || fail "no root \"Backups stored in $cloud\""
wait_for 30 row_index 'My Computer' >/dev/null || fail "no restore row of the local item (owner My Computer)"
wait_for 30 row_index walk-client >/dev/null || fail "no restore row of the network item (owner walk-client)"
local_row=$(row_index 'My Computer')
net_row=$(row_index walk-client)

explorer_win='Select Files or Folders to Restore'
step "the local item is restored to a temporary folder"
click_nth() {
  wait_for 15 at "$1" "$2" "$3" "$4" || fail "no $2 \"$3\" number $4 in \"$1\""
  # shellcheck disable=SC2086
  xdotool mousemove $xy click 1
  sleep 0.3
}
click_nth "$client_win" 'table cell' "$src/net" "$local_row"
click "$client_win" 'push button' 'Restore Selected Item'
wait_window "$explorer_win"
# The item's own folder is the tree's first row; space ticks it.
click "$explorer_win" 'table cell' "$src/net"
xdotool key space
click "$explorer_win" 'push button' OK
wait_window 'Restore to...'
type_into 'Restore to...' 'combo box' '.*' "$restore_to"
shot restore-target
click 'Restore to...' 'push button' OK
wait_for 60 same_tree "$src/net" "$restore_to" || fail "the restored files differ from the originals"
wait_for 30 seen "$client_win" 'table cell' Completed || fail "the restore job is not Completed"
shot restore-page

step "the explorer opens on the network item and previews a text file"
click_nth "$client_win" 'table cell' "$src/net" "$net_row"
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
click "$explorer_win" 'check box' Preview
click "$explorer_win" 'push button' Cancel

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
  shot server-account-page
  click "$server_win" '*' Server
  wait_for 30 seen "$server_win" 'table cell' walk-server || fail "the Server page does not list the server"
  shot server-server-page
fi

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
