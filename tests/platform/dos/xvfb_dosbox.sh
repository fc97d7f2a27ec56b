# Sourced: a private X server for DOSBox windows. Defines start_x (sets DISPLAY, or exits 77
# when a tool is missing), dosbox_window (the id of the DOSBox window, waited for), stop_x,
# wait_for (a file) and wait_for_text_row (something drawn on a row of the text screen).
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
# row_lit PNG ROW: true when row ROW (from 1) of a picture of the text screen is not all black.
row_lit() {
  lit=$(convert "$1" -crop "640x16+0+$((($2 - 1) * 16))" +repage -format '%[fx:maxima]' info: \
    2>/dev/null || echo 0)
  [ "$lit" != 0 ] && [ -n "$lit" ]
}
# wait_for_text_row WINDOW ROW SECONDS: true once row ROW (from 1) of the 80 x 25 text screen
# in WINDOW shows anything but black (16 pixels a row in DOSBox's window).
wait_for_text_row() {
  i=0
  shot=$(mktemp --suffix=.png)
  while :; do
    if import -window "$1" "$shot" 2>/dev/null && row_lit "$shot" "$2"; then
      rm -f "$shot"
      return 0
    fi
    i=$((i + 1))
    [ "$i" -lt $(($3 * 4)) ] || { rm -f "$shot"; return 1; }
    sleep 0.25
  done
}
