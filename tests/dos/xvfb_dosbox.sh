# Sourced: a private X server for DOSBox windows. Defines start_x (sets DISPLAY, or exits 77
# when a tool is missing), dosbox_window (the id of the DOSBox window, waited for) and stop_x.
x_pid=
start_x() {
  for tool in Xvfb xdpyinfo xdotool import; do
    command -v "$tool" >/dev/null ||
      { echo "$tool is not installed (apt-get install xvfb x11-utils xdotool imagemagick)"; exit 77; }
  done
  display=$((90 + $$ % 100))
  while [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  x_pid=$!
  export DISPLAY=":$display"
  i=0
  until xdpyinfo >/dev/null 2>&1; do
    i=$((i + 1))
    [ "$i" -lt 100 ] || { echo "Xvfb did not start"; exit 1; }
    sleep 0.1
  done
}
dosbox_window() {
  i=0
  until window=$(xdotool search --name DOSBox 2>/dev/null | head -n 1) && [ -n "$window" ]; do
    i=$((i + 1))
    [ "$i" -lt 200 ] || { echo "no DOSBox window" >&2; return 1; }
    sleep 0.1
  done
  echo "$window"
}
stop_x() { [ -z "$x_pid" ] || kill "$x_pid" 2>/dev/null || true; }
# wait_for FILE SECONDS: true once FILE exists.
wait_for() {
  i=0
  while [ ! -e "$1" ]; do
    i=$((i + 1))
    [ "$i" -lt $(($2 * 10)) ] || return 1
    sleep 0.1
  done
}
