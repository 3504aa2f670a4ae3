# What every guest test shares (sourced by tests/vm/guest-DESKTOP inside the guest): the result
# bookkeeping, bounded waits, the kernel modules, the daemon and the test client.
# Writes /share/results/result ("PASS" or "FAIL: ...") and the logs.
export PATH=/share/bin:/usr/sbin:/usr/bin:/sbin:/bin
results=/share/results
mkdir -p "$results"
exec >"$results/guest.log" 2>&1
failures=0
passes=0
# Files the desktop's own logs are copied from at the end (set by the guest test).
extra_logs=()

log() { echo "[$(cut -d' ' -f1 /proc/uptime) s] $*"; }
pass() { log "ok: $*"; passes=$((passes + 1)); }
fail() { log "FAIL: $*"; failures=$((failures + 1)); echo "FAIL: $*" >>"$results/failures"; }
# wait_for SECONDS DESCRIPTION COMMAND...: runs COMMAND every second until it succeeds.
wait_for() {
  local seconds=$1 what=$2 deadline
  shift 2
  deadline=$(( $(cut -d. -f1 /proc/uptime) + seconds ))
  until "$@" >/dev/null 2>&1; do
    if [ "$(cut -d. -f1 /proc/uptime)" -ge "$deadline" ]; then fail "$what (waited $seconds s)"; return 1; fi
    sleep 1
  done
  pass "$what"
}
finish() {
  log "finished: $passes passed, $failures failed"
  echo "$passes passed, $failures failed" >"$results/summary"
  local file
  for file in "${extra_logs[@]}"; do cp "$file" "$results/" 2>/dev/null; done
  dmesg >"$results/dmesg.log" 2>/dev/null
  if [ "$failures" -eq 0 ]; then echo PASS >"$results/result"; else echo "FAIL: $failures check(s)" >"$results/result"; fi
  exit 0
}

# The kernel side: udev for the nodes the test needs (a full coldplug takes most of a minute
# under emulation), the virtual display module and uinput. Sets evdi_card and primary_card.
load_modules() {
  log "guest up: kernel $(uname -r)"
  ip link set lo up
  if ! pidof systemd-udevd >/dev/null; then /lib/systemd/systemd-udevd --daemon; fi
  modprobe virtio_gpu
  udevadm trigger --action=add --subsystem-match=drm --subsystem-match=input --subsystem-match=misc
  udevadm settle --timeout=30
  modprobe evdi initial_device_count=1 || fail "modprobe evdi"
  modprobe uinput || fail "modprobe uinput"
  udevadm settle --timeout=30
  [ "$(cat /sys/devices/evdi/version 2>/dev/null)" != "" ] && pass "evdi $(cat /sys/devices/evdi/version)" || fail "no /sys/devices/evdi/version"
  [ -c /dev/uinput ] && pass "/dev/uinput" || fail "no /dev/uinput"
  evdi_card= primary_card=
  local card
  for card in /sys/class/drm/card[0-9]; do
    case "$(readlink -f "$card/device")" in
      *evdi*) evdi_card=/dev/dri/$(basename "$card") ;;
      *) primary_card=/dev/dri/$(basename "$card") ;;
    esac
  done
  [ -n "$evdi_card" ] && [ -n "$primary_card" ] && pass "cards: primary $primary_card, evdi $evdi_card" \
    || { fail "DRM cards not found (primary '$primary_card', evdi '$evdi_card')"; finish; }
}

# Port 7654 (1DE6) listening (state 0A) in either table.
listening() { grep -qi ':1DE6 [0-9A-F:]* 0A' /proc/net/tcp /proc/net/tcp6; }
daemon_logged() { grep -qF "$1" "$results/daemon.log"; }

# Under software emulation a compositor can take longer than the daemon's 15 s to set the new
# monitor's mode (mutter once took 16 s only to list it). The tablet app then connects again, and
# so does the client here, once; a compositor that never sets the mode fails the second time too.
connect_again_after_a_late_mode_set() {
  local _
  for _ in $(seq 40); do
    daemon_logged "Wayland compositor connected! Mode set" && return
    daemon_logged "Timeout awaiting mode set from compositor" && break
    sleep 1
  done
  daemon_logged "Timeout awaiting mode set from compositor" || return
  echo "the compositor set the mode after the daemon's limit: the client connects again"
  ask 10 "close" >/dev/null
  expect "client connected again" 150 "connect 1280 800 30"
}

# The test client as a co-process: one command a line, one answer a line.
start_client() { coproc CLIENT { lumenfold_vm_client; }; }
# ask SECONDS COMMAND: sends one command to the client and prints its answer line.
ask() {
  local answer
  echo "$2" >&"${CLIENT[1]}"
  if ! read -r -t "$1" answer <&"${CLIENT[0]}"; then echo "fail no answer to '$2' within $1 s"; return; fi
  echo "$answer"
}
# expect LABEL SECONDS COMMAND: a check passes when the answer starts with "ok".
expect() {
  local answer
  answer=$(ask "$2" "$3")
  case "$answer" in ok*) pass "$1: $answer" ;; *) fail "$1: $answer" ;; esac
  last_answer=$answer
}
# position_near LABEL KEY X Y: the answer's KEY=(x,y), in 1/1000 of the axes, lies within 60 of (X,Y).
position_near() {
  if [[ $last_answer =~ $2=\((-?[0-9]+),(-?[0-9]+)\) ]] && (( ${BASH_REMATCH[1]} >= $3 - 60 && ${BASH_REMATCH[1]} <= $3 + 60 &&
      ${BASH_REMATCH[2]} >= $4 - 60 && ${BASH_REMATCH[2]} <= $4 + 60 )); then
    pass "$1 at ($3,$4)/1000"
  else
    fail "$1 not at ($3,$4)/1000: $last_answer"
  fi
}

# Input comes back through the kernel's event nodes.
check_touch_and_pen() {
  expect "tap on the touchscreen" 30 "tap 0.5 0.5"
  position_near "tap" down 500 500
  expect "pen stroke on the tablet" 30 "pen 0.25 0.25 0.75 0.75"
  position_near "pen touch-down" down 250 250
  position_near "pen lift" up 750 750
  case "$last_answer" in *"pen_tool=yes"*) ;; *) fail "pen stroke without BTN_TOOL_PEN: $last_answer" ;; esac
  case "$last_answer" in *"pressure=0 "*) fail "pen stroke without pressure: $last_answer" ;; esac
}

# Once the desktop has switched the output off, the stream carries no pictures (the daemon sends
# nothing again while the output is off); the connection stays up.
check_no_pictures_while_off() {
  wait_for 120 "daemon notices the output is off" daemon_logged "The desktop switched the virtual output off" || return
  expect "no pictures while the output is off" 30 "silent 8"
  expect "client still connected after the disable" 10 "frames"
}

# Ends the client's session and the daemon with SIGTERM, which must end it with status 0.
stop_daemon() {
  ask 10 "close" >/dev/null
  exec {CLIENT[1]}>&-
  kill -TERM "$daemon"
  local status _
  for _ in $(seq 60); do kill -0 "$daemon" 2>/dev/null || break; sleep 0.5; done
  if kill -0 "$daemon" 2>/dev/null; then fail "daemon still runs 30 s after SIGTERM"; kill -KILL "$daemon"; fi
  if [ -n "${daemon_unit:-}" ]; then
    status=$(as_user systemctl --user show -p ExecMainStatus --value "$daemon_unit")
  else
    wait "$daemon"
    status=$?
  fi
  [ "$status" -eq 0 ] && pass "daemon exited with status 0 after SIGTERM" || fail "daemon exit status $status after SIGTERM"
}

# ---- Desktops in a logind session (the guest booted with systemd as its init) ----------------
# The desktop user; `as_user` runs a command as that user in a user service's environment.
user=tester uid=1000
runtime=/run/user/$uid
as_user() { "${user_env[@]}" "$@"; }
add_desktop_user() {
  useradd -m -u "$uid" -G video,input "$user"
  # The account's own primary group, as systemd and logind give it to the user's programs.
  user_env=(setpriv --reuid="$uid" --regid="$(id -g "$user")" --init-groups
    env -i HOME="/home/$user" USER="$user" LOGNAME="$user" XDG_RUNTIME_DIR="$runtime" PATH="$PATH")
  # The daemon's devices, as a packaged udev rule would give them.
  chown "$user" /dev/uinput "$evdi_card"
}

# start_logind_session DESKTOP SCRIPT: runs SCRIPT as the desktop user in a new logind session on
# tty1 (the display manager's part), with its own session bus and XDG_CURRENT_DESKTOP=DESKTOP.
# The script writes its bus address to $runtime/session-bus; its output goes to /tmp/desktop.log.
start_logind_session() {
  local script=/tmp/desktop-session
  { echo '#!/bin/sh'; echo 'echo "$DBUS_SESSION_BUS_ADDRESS" >"$XDG_RUNTIME_DIR/session-bus"'; cat "$2"; } >"$script"
  chmod 755 "$script"
  : >/tmp/desktop.log
  chmod 666 /tmp/desktop.log
  systemd-run --unit=lumenfold-desktop --service-type=simple -p User="$user" -p PAMName=login -p TTYPath=/dev/tty1 \
    -p StandardInput=tty -p StandardOutput=append:/tmp/desktop.log -p StandardError=append:/tmp/desktop.log \
    --setenv=XDG_SESSION_TYPE=wayland --setenv=XDG_CURRENT_DESKTOP="$1" --setenv=PATH="$PATH" \
    dbus-run-session -- "$script" || fail "systemd-run of the desktop session"
  session_active() { [ "$(loginctl show-user "$user" -p State --value 2>/dev/null)" = active ]; }
  wait_for 60 "logind session of $user active on seat0" session_active || { loginctl list-sessions; finish; }
  wait_for 60 "the session's bus" test -s "$runtime/session-bus" || finish
  session_bus=$(cat "$runtime/session-bus")
}
# in_session COMMAND...: a terminal of the session (its bus, display and desktop name).
in_session() {
  as_user DBUS_SESSION_BUS_ADDRESS="$session_bus" WAYLAND_DISPLAY=wayland-0 XDG_SESSION_TYPE=wayland \
    XDG_CURRENT_DESKTOP="$desktop_name" "$@"
}
# The daemon as a user service: no display variables, no desktop name, no bus; it finds the
# session through the desktop's processes. Where the user has a service manager (a logind
# session), it is one of that manager's services, with what the manager gives its services (since
# systemd 254 the ambient CAP_WAKE_ALARM that every program of the session holds too); otherwise
# it is started with a service's plain environment (directly, so that $! is the daemon).
start_daemon_as_user() {
  : >"$results/daemon.log"
  if [ -S "$runtime/systemd/private" ]; then
    chmod 666 "$results/daemon.log"
    daemon_unit=lumenfold-daemon-test
    as_user systemd-run --user --quiet --unit="$daemon_unit" -p RemainAfterExit=yes \
      -p StandardOutput=append:"$results/daemon.log" -p StandardError=append:"$results/daemon.log" \
      "$(command -v lumenfold-daemon)" || fail "systemd-run --user lumenfold-daemon"
    daemon=$(as_user systemctl --user show -p MainPID --value "$daemon_unit")
    log "daemon: user service $daemon_unit, pid $daemon, $(grep CapPrm "/proc/$daemon/status" | tr -s '\t' ' ')"
  else
    "${user_env[@]}" lumenfold-daemon >>"$results/daemon.log" 2>&1 &
    daemon=$!
  fi
  wait_for 60 "daemon listens on 7654" listening || finish
}
