#!/bin/sh
# on_private_display.sh SIZE COMMAND...: runs COMMAND on a private Xvfb of SIZE (WIDTHxHEIGHTxDEPTH) and exits
# with its status. The server picks a free display number itself (-displayfd) and says it once it accepts
# clients, so runs started at the same moment never race for a number as xvfb-run -a's search does. COMMAND
# gets no session bus.
set -eu
size=$1
shift
folder=$(mktemp -d)
server=""
finish() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$folder"
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
mkfifo "$folder/display"
Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp 3>"$folder/display" 2>"$folder/server.log" &
server=$!
# Blocks until the server writes its number, or reads nothing when it ends first.
display=""
read -r display <"$folder/display" || true
if [ -z "$display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$folder/server.log" >&2
  exit 1
fi
# A session bus address that leads nowhere: with none set, the X platform's D-Bus connection has libdbus start a
# bus by forking this many-threaded process, and under the address sanitizer that child can hang for good on an
# allocator lock another thread held at the fork.
status=0
DBUS_SESSION_BUS_ADDRESS="unix:path=$folder/no-session-bus" DISPLAY=":$display" "$@" || status=$?
exit "$status"
