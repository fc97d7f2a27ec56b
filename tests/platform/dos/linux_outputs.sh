# Sourced by the DOS tests that compare with the Linux build: $linux must hold its outputs
# (tools/node_outputs.sh makes them); without them the test skips, or fails in CI.
if [ ! -f "$linux/example.ANS" ]; then
  echo "no outputs of the Linux build in $linux (tools/node_outputs.sh makes them)"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
