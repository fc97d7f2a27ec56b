#!/usr/bin/env python3
"""Runs a command on a new pseudo-terminal and ends with its exit code.

For programs that only get a console on a terminal (a Windows program under wine). The end of
our own standard input does not end the command: it simply gets no input.

With --report FILE, FILE is removed first and the run fails unless the command wrote it: a
test program that ends before its report (a Ctrl+C that reached it, say) has not passed.
"""
import os
import pty
import sys


def main() -> int:
    args = sys.argv[1:]
    report = None
    if len(args) >= 2 and args[0] == "--report":
        report, args = args[1], args[2:]
        if os.path.exists(report):
            os.remove(report)
    if not args:
        print("usage: run_in_pty.py [--report FILE] COMMAND [ARGUMENT...]", file=sys.stderr)
        return 2
    status = pty.spawn(args)
    code = os.waitstatus_to_exitcode(status)
    if code == 0 and report is not None and not os.path.exists(report):
        print(f"\n{args[0]} ended without writing {report}", file=sys.stderr)
        return 1
    return code


if __name__ == "__main__":
    sys.exit(main())
