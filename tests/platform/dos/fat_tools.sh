# Sourced by the tests on FAT images: $fat_tools names the tools of dosfstools and mtools they
# need; without one the test skips, or fails in CI.
for tool in $fat_tools; do
  if ! command -v "$tool" >/dev/null && [ ! -x "/usr/sbin/$tool" ]; then
    echo "$tool is not installed (apt-get install dosfstools mtools)"
    [ "${CI:-}" = true ] && exit 1
    exit 77
  fi
done
PATH=$PATH:/usr/sbin
