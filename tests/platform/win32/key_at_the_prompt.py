#!/usr/bin/env python3
"""A failed run of the Windows program at a console, as a sysop sees it under wine on a
terminal: the report and the prompt appear, the program waits, and one key typed at the
terminal ends it with exit code 0. With --no-key, nobody types: the program, built with a
short key wait, must still be waiting a second after the prompt and then end by itself with
exit code 0.

usage: key_at_the_prompt.py [--no-key] COMMAND [ARGUMENT...]
   (run in an empty node directory of its own)
"""
import os
import pty
import re
import select
import shutil
import sys
import tempfile
import time

# Wine draws the console on the terminal cell by cell; the text is what is left without the
# escape sequences, spaces aside (it moves the cursor over some of them).
ESCAPE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def text_of(output: bytes) -> bytes:
    return ESCAPE.sub(b"", output).replace(b" ", b"")


PROMPT = text_of(b"Hit any key to return to system")
REPORT = text_of(b"File not found")


def main() -> int:
    command = sys.argv[1:]
    no_key = command[:1] == ["--no-key"]
    if no_key:
        command = command[1:]
    if not command:
        print(__doc__, file=sys.stderr)
        return 2
    node = tempfile.mkdtemp(prefix="zephron-prompt-")  # no ZEPHRON.CFG: the run fails
    pid, terminal = pty.fork()
    if pid == 0:
        os.chdir(node)
        os.execvp(command[0], command)
    output = b""

    def read_for(seconds: float) -> bool:  # False once the terminal is closed
        nonlocal output
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            ready, _, _ = select.select([terminal], [], [], 0.1)
            if not ready:
                continue
            try:
                data = os.read(terminal, 4096)
            except OSError:
                return False
            if not data:
                return False
            output += data
        return True

    problems = []
    ended = False  # and reaped
    deadline = time.monotonic() + 30
    while PROMPT not in text_of(output) and time.monotonic() < deadline:
        if not read_for(0.1):
            break
    if PROMPT not in text_of(output):
        problems.append("no prompt appeared")
    elif REPORT not in text_of(output):
        problems.append("the prompt came without the report")
    else:
        # Longer than the pause and the longest discard of a wait that read no key at all.
        end = time.monotonic() + (1.0 if no_key else 2.5)
        while not ended and time.monotonic() < end:
            if not read_for(0.1):
                time.sleep(0.1)  # the terminal closes a little before the program ends
            ended = os.waitpid(pid, os.WNOHANG) != (0, 0)
        if ended:
            problems.append("the program ended without waiting for a key")
        elif not no_key:
            os.write(terminal, b"x")
    typed = not problems
    if not typed and not ended and os.waitpid(pid, os.WNOHANG) == (0, 0):
        os.kill(pid, 9)
        os.waitpid(pid, 0)
    if typed:
        status = None
        end = time.monotonic() + (30 if no_key else 5)
        while status is None and time.monotonic() < end:
            read_for(0.1)
            done, raw = os.waitpid(pid, os.WNOHANG)
            if done:
                status = raw
        if status is None:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            problems.append("still waiting 30 s after the prompt" if no_key else
                            "still waiting 5 s after the key")
        elif os.waitstatus_to_exitcode(status) != 0:
            problems.append(f"exit code {os.waitstatus_to_exitcode(status)}, not 0")
    shutil.rmtree(node, ignore_errors=True)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        sys.stderr.write("the terminal showed: %r\n" % ESCAPE.sub(b"", output)[-400:])
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
