#!/usr/bin/env bash
# Runs zephron once under strace in a copy of a node directory and checks that a normal run
# makes the program's own system calls and no more:
#   - each input file is opened read-only and read in 512-byte requests, exactly as many as
#     the blocks that hold its items (the byte after the last item's CR included), never
#     written;
#   - ZEPHRON.ANS is looked at by its name before it is first opened for writing, so that a
#     file refused there is never opened so; it is truncated once, before its first write,
#     and written in 512-byte writes plus one remainder that together make up the file;
#   - nothing is written to standard output or standard error, no signal arrives;
#   - each name is looked at by an O_PATH open (its mount is judged before anything can ask
#     that file system) and opened for real through /proc/self/fd, or created; every open of
#     the three names carries O_NOFOLLOW, the check for a link planted there, which costs
#     nothing more where no name is a link (no other O_PATH open, no readlink), and every real
#     open O_NONBLOCK, so that none waits on a FIFO or a lease;
#   - every file opened is closed, and only the program's files are opened (and the mount
#     table, where the node directory is on an anonymous device such as tmpfs or FUSE and the
#     kernel has no statmount);
#   - for a static build without sanitizers, every call is one the program or the C
#     runtime's start makes, and no signal handler is installed (there is no terminal).
# Prints the whole list of calls. Exit 0: all held; 1: a check failed; 2: the arguments make
# no normal run; 77: strace cannot trace here.
#
#   tools/check_syscalls.sh [path-to-zephron [node-directory]]
#
# Without a node directory, the run is on the example node's two inputs alone, whatever an
# earlier run left in examples/node, and creates its ZEPHRON.ANS; give a node directory that
# holds one to see it rewritten.
set -euo pipefail
export LC_ALL=C

top=$(cd "$(dirname "$0")/.." && pwd)
prog=$(realpath "${1:-$top/build/release/zephron}")
node=${2:+$(realpath "$2")}

command -v strace >/dev/null || { echo "strace is needed: apt-get install strace" >&2; exit 77; }
[ -x "$prog" ] || { echo "no program at $prog" >&2; exit 2; }
if ! strace -o /dev/null true 2>/dev/null; then
  echo "strace cannot trace here (ptrace is not permitted)" >&2
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/node"
if [ -n "$node" ]; then
  cp -R "$node/." "$work/node/"
else
  cp "$top/examples/node/ZEPHRON.CFG" "$top/examples/node/DOOR.SYS" "$work/node/"
fi
trace=$work/trace
out=$work/stdout

# The file the program takes for NAME: the name in exactly that letter case, else the first
# name in byte order that differs from it in letter case alone.
resolve() {
  if [ -e "$work/node/$1" ]; then echo "$1"; return; fi
  (cd "$work/node" && ls -A | grep -ixF -- "$1" | sort | head -n 1) || true
}

# Which read of 512 bytes takes the last byte the item reader looks at for the first N items:
# the byte that ends the last item, or the one after its CR or LF (a following LF or CR is
# consumed with it). Past the end of the file it is one more read, which returns nothing.
reads_needed() {
  local file=$1 items=$2
  od -An -v -tu1 -w1 "$file" | awk -v want="$items" '
    { b[n++] = $1 + 0 }
    END {
      i = 0; got = 0
      while (got < want) {
        while (i < n && b[i] == 32) i++                 # blanks before an item
        if (i >= n || b[i] == 26) { print "short"; exit }
        if (b[i] == 34) {                              # quoted item
          for (i++; i < n && b[i] != 34 && b[i] != 26; i++) {}
          if (i >= n || b[i] == 26) { last = i; got++; continue }
          for (i++; i < n && b[i] == 32; i++) {}
          if (i >= n || b[i] == 26) { last = i; got++; continue }
          if (b[i] == 44) { last = i; i++; got++; continue }
          if (b[i] != 13 && b[i] != 10) { last = i; got++; continue }   # put back
        } else {
          for (; i < n && b[i] != 13 && b[i] != 10 && b[i] != 44 && b[i] != 26; i++) {}
          if (i >= n || b[i] == 26) { last = i; got++; continue }
          if (b[i] == 44) { last = i; i++; got++; continue }
        }
        pair = b[i] == 13 ? 10 : 13                    # the line end: look at the byte after
        i++
        last = i
        if (i < n && b[i] == pair) i++
        got++
      }
      if (last >= n) print int((n + 511) / 512) + 1
      else print int(last / 512) + 1
    }'
}

cfg=$(resolve ZEPHRON.CFG)
drop=$(resolve DOOR.SYS)
[ -n "$cfg" ] && [ -n "$drop" ] || { echo "${node:-examples/node} lacks ZEPHRON.CFG or DOOR.SYS" >&2; exit 2; }
cfg_reads=$(reads_needed "$work/node/$cfg" 7)
drop_reads=$(reads_needed "$work/node/$drop" 16)
if [ "$cfg_reads" = short ] || [ "$drop_reads" = short ]; then
  echo "$node: an input file holds too few items for a normal run" >&2
  exit 2
fi

# LeakSanitizer cannot work under a tracer; setsid keeps the screen clear off this terminal.
status=0
(cd "$work/node" && ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  setsid -w strace -f -y -o "$trace" "$prog" </dev/null >"$out") || status=$?

# One call per line, without the pid that -f puts in front.
calls=$work/calls
sed -E 's/^[0-9]+ +//' "$trace" >"$calls"

echo "== system calls of $prog in a copy of $node"
cat "$calls"
echo "=="

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

[ "$status" = 0 ] || fail "exit status $status"
grep -q '^exit_group(0)' "$calls" || fail "no exit_group(0)"
[ ! -s "$out" ] || fail "wrote $(wc -c <"$out") bytes to standard output"
if grep -Eq '^(write|writev|pwrite64|pwritev2?|sendfile)\([12]<' "$calls"; then
  fail "a write to standard output or standard error"
fi
if grep -q '^--- SIG' "$calls"; then fail "a signal arrived"; fi

# Calls on the file at PATH (the -y annotation), by name.
on_file() {
  grep -E "^($1)\([0-9]+<$(printf '%s' "$2" | sed 's/[.[\*^$/]/\\&/g')>" "$calls" || true
}

for pair in "$cfg:$cfg_reads" "$drop:$drop_reads"; do
  name=${pair%%:*}
  want=${pair##*:}
  path=$work/node/$name
  reads=$(on_file read "$path")
  count=$(printf '%s' "$reads" | grep -c . || true)
  other=$(printf '%s' "$reads" | grep -vEc ', 512\) += -?[0-9]+$' || true)
  echo "$name: $count reads of 512 bytes, $want needed"
  [ "$count" = "$want" ] || fail "$name: $count reads, $want needed"
  [ "$other" = 0 ] || fail "$name: a read that does not ask for 512 bytes"
  if [ -n "$(on_file 'write|writev|pwrite64|ftruncate' "$path")" ]; then
    fail "$name: written to"
  fi
  if grep -E "^openat\(.*\"$name\"" "$calls" | grep -vq 'O_RDONLY'; then
    fail "$name: opened for anything but reading"
  fi
done

ans=$(resolve ZEPHRON.ANS)
path=$work/node/$ans
if [ -z "$ans" ] || [ ! -f "$path" ]; then
  fail "no ZEPHRON.ANS written"
else
  size=$(stat -c %s "$path")
  sizes=$(on_file write "$path" | sed -E 's/.*, ([0-9]+)\) += (-?[0-9]+)$/\1 \2/')
  full=$((size / 512))
  rest=$((size % 512))
  want=$(for ((k = 0; k < full; k++)); do echo "512 512"; done
         [ "$rest" = 0 ] || echo "$rest $rest")
  nwrites=$(printf '%s' "$sizes" | grep -c . || true)
  echo "$ans: $size bytes in $nwrites writes ($full of 512, remainder $rest)"
  [ "$sizes" = "$want" ] ||
    fail "$ans: writes are not 512-byte blocks and one remainder: $(echo $sizes)"
  cuts=$(on_file ftruncate "$path" | grep -c . || true)
  [ "$cuts" = 1 ] || fail "$ans: truncated $cuts times, one expected"
  ans_re=$(printf '%s' "$ans" | sed 's/[.[\*^$]/\\&/g')
  # Looked at through an O_PATH open of the name, which reaches no file system's own code; the
  # open for writing is of what that found (/proc/self/fd/N) or a creation that fails on any
  # file there (O_EXCL).
  first_look=$( (grep -nE "^openat\(AT_FDCWD<[^>]*>, \"$ans_re\", [^)]*O_PATH" "$calls" ||
                 true) | head -n 1 | cut -d: -f1)
  first_open=$( (grep -nE "^openat\(AT_FDCWD<[^>]*>, \"$ans_re\", O_WRONLY|^openat\(.*, O_WRONLY.* = [0-9]+<$path>$" \
                  "$calls" || true) | head -n 1 | cut -d: -f1)
  if [ -z "$first_look" ] || { [ -n "$first_open" ] && [ "$first_look" -gt "$first_open" ]; }; then
    fail "$ans: opened for writing before it was looked at"
  fi
  first_cut=$(grep -nE "^ftruncate\([0-9]+<$path>, 0\)" "$calls" | head -n 1 | cut -d: -f1)
  first_write=$(grep -nE "^write\([0-9]+<$path>" "$calls" | head -n 1 | cut -d: -f1)
  if [ -n "$first_cut" ] && [ -n "$first_write" ] && [ "$first_cut" -gt "$first_write" ]; then
    fail "$ans: written before it was truncated"
  fi
fi

# Each name is looked at by one O_PATH open (the mount it reaches is judged before anything
# can ask that file system) and then opened for real through /proc/self/fd or created; the
# link check rides on that look: a name that is no link costs no call for it.
names_re="\"($(printf '%s|%s|%s|%s' "$cfg" "$drop" ZEPHRON.ANS "$ans" | sed 's/[.[\*^$]/\\&/g'))\""
node_opens=$(grep -E "^openat\(AT_FDCWD<[^>]*>, $names_re" "$calls" || true)
plain=$(printf '%s\n' "$node_opens" | grep -c 'O_NOFOLLOW' || true)
total=$(printf '%s' "$node_opens" | grep -c . || true)
echo "links checked at $plain of $total opens of the program's files by name"
[ "$total" -gt 0 ] && [ "$plain" = "$total" ] ||
  fail "an open of a program's file that would follow a link unchecked"
# Nor does any open wait: a FIFO or a leased file planted at a name would hold the run there.
# An O_PATH open opens nothing and cannot wait.
real_opens=$( (printf '%s\n' "$node_opens" | grep -v 'O_PATH' || true)
              grep -E "^openat\(AT_FDCWD<[^>]*>, \"/proc/self/fd/[0-9]+\"" "$calls" || true)
waitless=$(printf '%s\n' "$real_opens" | grep -c 'O_NONBLOCK' || true)
nreal=$(printf '%s' "$real_opens" | grep -c . || true)
[ "$waitless" = "$nreal" ] || fail "an open of a program's file that may wait"
if [ -z "$(find "$work/node" -maxdepth 1 -type l)" ]; then
  looks=$(grep -E '^openat\(' "$calls" | grep -c 'O_PATH' || true)
  name_looks=$(printf '%s\n' "$node_opens" | grep -c 'O_PATH' || true)
  if grep -q '^readlinkat(' "$calls" || [ "$looks" != "$name_looks" ]; then
    fail "the link check made calls of its own where no name is a link"
  fi
fi

# Every node file opened is closed again: a handle left for the exit would hide a lost write.
for name in $(grep -oE "^openat\(.* = [0-9]+<$work/node/[^>]+>" "$calls" |
              sed -E "s|.*<$work/node/([^>]+)>$|\1|" | sort -u); do
  opened=$(grep -cE "^openat\(.* = [0-9]+<$work/node/$name>$" "$calls" || true)
  closed=$(on_file close "$work/node/$name" | grep -c . || true)
  [ "$opened" = "$closed" ] || fail "$name: opened $opened times, closed $closed times"
done

# The C runtime of a static program makes a known handful of calls before main; a
# dynamic program or a sanitizer runtime makes many more of its own, which are not ours.
if grep -aq -e __asan_init -e __ubsan_handle "$prog"; then
  echo "a sanitizer runtime is linked in: its own calls are not checked"
elif readelf -lW "$prog" 2>/dev/null | grep -q INTERP; then
  echo "a dynamically linked program: the loader's calls are not checked"
else
  runtime='execve brk arch_prctl set_tid_address set_robust_list rseq prlimit64 readlink
           getrandom mprotect'
  # statmount(2) where the node directory is on an anonymous device (an strace older than
  # the call names it by its number).
  own='fcntl rt_sigaction ioctl openat newfstatat fstat statx statmount syscall_0x1c9 getcwd
       getdents64 read write ftruncate close exit_group geteuid'
  for name in $(grep -oE '^[a-z0-9_]+\(' "$calls" | tr -d '(' | sort -u); do
    case " $(echo $runtime $own) " in
      *" $name "*) ;;
      *) fail "unexpected system call: $name" ;;
    esac
  done
  # Without a terminal nothing on one is changed, so no signal is caught: each handler
  # would cost a call, and a BBS runs most doors without a terminal.
  if grep -Eq '^rt_sigaction\([A-Z0-9_+]+, \{sa_handler=0x' "$calls"; then
    fail "a signal handler installed in a run without a terminal"
  fi
  while read -r opened; do
    case "$opened" in
      "$cfg" | "$drop" | ZEPHRON.ANS | "$ans" | . | /dev/tty) ;;
      # Who mounted a node directory on an anonymous device (tmpfs, FUSE), where the kernel
      # has no statmount(2): read only there.
      /proc/self/mountinfo) ;;
      # A name looked at, opened as what the look reached.
      /proc/self/fd/[0-9]*) ;;
      *) fail "opened a file that is not the program's: $opened" ;;
    esac
  done < <(sed -nE 's/^openat\(AT_FDCWD<[^>]*>, "([^"]*)".*/\1/p' "$calls" | sort -u)
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks held"
