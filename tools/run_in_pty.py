#!/usr/bin/env python3
"""Runs a command on a new pseudo-terminal and ends with its exit code.

For programs that only get a console on a terminal (a Windows program under wine). The end of
our own standard input does not end the command: it simply gets no input.

With --report FILE, FILE is removed first and the run fails unless the command wrote it: a
test program that ends before its report (a Ctrl+C that reached it, say) has not passed.
With --passed N as well, FILE is read as a GoogleTest XML report and the run fails unless
exactly N tests ran and passed: a test that skipped, perhaps because it found no console
after all, or one that fell out of the filter, has not been checked. The terminal's copy of
the output is no help there: wine redraws it cell by cell between escape sequences.
"""
import os
import pty
import sys
import xml.etree.ElementTree as ElementTree


def report_problems(report: str, passed: int) -> list:
    try:
        root = ElementTree.parse(report).getroot()
    except (OSError, ElementTree.ParseError) as error:
        return [f"{report} cannot be read: {error}"]
    problems = []
    ran = 0
    for case in root.iter("testcase"):
        name = f"{case.get('classname')}.{case.get('name')}"
        if case.get("status") != "run":
            problems.append(f"{name} did not run")
        elif case.get("result") == "skipped" or case.find("skipped") is not None:
            skipped = case.find("skipped")
            reason = skipped.get("message", "") if skipped is not None else ""
            problems.append(f"{name} skipped: {reason}".rstrip(": "))
        elif case.find("failure") is not None:
            problems.append(f"{name} failed")
        else:
            ran += 1
    if ran != passed:
        problems.append(f"{ran} tests passed where {passed} should have")
    return problems


def main() -> int:
    args = sys.argv[1:]
    report = None
    passed = None
    while len(args) >= 2 and args[0] in ("--report", "--passed"):
        if args[0] == "--report":
            report = args[1]
        else:
            passed = int(args[1])
        args = args[2:]
    if not args or (passed is not None and report is None):
        print("usage: run_in_pty.py [--report FILE [--passed N]] COMMAND [ARGUMENT...]",
              file=sys.stderr)
        return 2
    if report is not None and os.path.exists(report):
        os.remove(report)
    status = pty.spawn(args)
    code = os.waitstatus_to_exitcode(status)
    if code == 0 and report is not None and not os.path.exists(report):
        print(f"\n{args[0]} ended without writing {report}", file=sys.stderr)
        return 1
    if report is not None and passed is not None and os.path.exists(report):
        problems = report_problems(report, passed)
        for problem in problems:
            print(f"\n{problem}", file=sys.stderr)
        if problems and code == 0:
            return 1
    return code


if __name__ == "__main__":
    sys.exit(main())
