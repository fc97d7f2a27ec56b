#!/usr/bin/python3
"""Keeps what the docs show in step with the program and with .ci/run:

- the seven labels of the program's screen on the example node are the labels the README
  and the manual page name (no more, no fewer), and each line the README's tables give a
  label is the item the program shows under it;
- the two screen pictures were made from the screen the program writes today (their stamp,
  tools/screen_stamp.py, is that screen's SHA-256);
- CONTRIBUTING's list of what .ci/run installs is tools/ci-packages, and its list of the
  legs is the legs .ci/run runs, in order.

    tools/check_docs.py PROGRAM   (PROGRAM: the Linux build, build/release/zephron)

Exits 1, naming each difference, when anything is out of step.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tools"))
import screen_stamp  # noqa: E402

PICTURES = ["docs/screen.png", "docs/screen-dos.png"]
LABEL = re.compile(r"^([A-Z][A-Za-z ]*: )(.*)$")

faults = []


def text(path):
    with open(os.path.join(TOP, path), encoding="utf-8") as f:
        return f.read()


def lines_of(path):
    with open(os.path.join(TOP, path), "rb") as f:
        return f.read().decode("cp437").split("\r\n")


def run_example(program):
    """The example node's screen as the program writes it: its bytes, its labelled lines."""
    with tempfile.TemporaryDirectory() as node:
        for name in ("ZEPHRON.CFG", "DOOR.SYS"):
            shutil.copy(os.path.join(TOP, "examples", "node", name), node)
        subprocess.run([os.path.abspath(program)], cwd=node, stdin=subprocess.DEVNULL, check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(node, "ZEPHRON.ANS"), "rb") as f:
            screen = f.read()
    records = screen.decode("cp437").split("\r\n")[:-1]
    shown = {}
    for record in records[-7:]:
        match = LABEL.match(record)
        if not match:
            sys.exit(f"not a labelled line at the screen's end: {record!r}")
        shown[match.group(1)] = match.group(2)
    return screen, shown


def check_labels(shown):
    readme = text("README.md")
    named = set(re.findall(r"`([A-Z][A-Za-z ]*: )`", readme))
    manual = set(m + " " for m in re.findall(r"Ql ([A-Z][A-Za-z ]*:)\\&", text("docs/zephron.1")))
    for where, labels in (("README.md", named), ("docs/zephron.1", manual)):
        for label in sorted(labels - shown.keys()):
            faults.append(f"{where} names the label {label!r}, which the screen does not show")
        for label in sorted(shown.keys() - labels):
            faults.append(f"{where} does not name the label {label!r} of the screen")

    # The tables: "| line | what | `Label: ` |" for ZEPHRON.CFG, "| `Label: ` | line, ... |"
    # for DOOR.SYS, whose second column is the line shown on the example node (its line 11
    # holds a comma). An item is its line up to the first comma; a masked one, its length.
    files = {"ZEPHRON.CFG": lines_of("examples/node/ZEPHRON.CFG"),
             "DOOR.SYS": lines_of("examples/node/DOOR.SYS")}
    rows = [("ZEPHRON.CFG", int(line), label)
            for line, label in re.findall(r"^\| (\d+) \| [^|]* \| `([^`]+: )` \|$", readme, re.M)]
    rows += [("DOOR.SYS", int(line), label)
             for label, line in re.findall(r"^\| `([^`]+: )`[^|]*\| (\d+)\b", readme, re.M)]
    if len(rows) != len(shown):
        faults.append(f"README.md's tables give {len(rows)} labelled lines, the screen has "
                      f"{len(shown)}")
    for name, line, label in rows:
        if label not in shown:
            continue  # named above
        item = files[name][line - 1].split(",")[0].strip()
        value = shown[label]
        if value != item and not (value and set(value) == {"*"} and len(value) == len(item)):
            faults.append(f"README.md shows line {line} of {name} ({item!r}) as {label!r}; the "
                          f"screen shows {value!r} there")


def check_pictures(screen):
    today = screen_stamp.hashlib.sha256(screen).hexdigest()
    for picture in PICTURES:
        stamp = screen_stamp.read_stamp(os.path.join(TOP, picture))
        if stamp != today:
            faults.append(f"{picture} is not a picture of today's screen (its stamp: {stamp}); "
                          "make it again (tools/render_screen.sh, tools/dos_screen.sh build/dos)")


def section(markdown, heading):
    start = markdown.index(heading)
    end = markdown.find("\n## ", start + len(heading))
    return markdown[start:end if end >= 0 else len(markdown)]


def check_ci_lists():
    contributing = text("CONTRIBUTING.md")
    packages = [line.strip() for line in text("tools/ci-packages").splitlines()
                if line.strip() and not line.startswith("#")]
    install = re.search(r"^    apt-get install (.*)$", section(contributing, "## Setting up"), re.M)
    shown = install.group(1).split() if install else []
    if shown != packages:
        faults.append("CONTRIBUTING.md's install line is not tools/ci-packages:\n"
                      f"  it has:  {' '.join(shown)}\n  the file: {' '.join(packages)}")

    legs = []
    presets = []
    for line in text(".ci/run").splitlines():
        loop = re.match(r"^for preset in ([^;]+); do", line)
        if loop:
            presets = loop.group(1).split()
        named = re.match(r'^\s*leg "([^"]+)"', line)
        if named:
            legs += presets if named.group(1) == "$preset" else [named.group(1)]
    listed = re.findall(r"\*\*([^*]+)\*\*", section(contributing, "## What `.ci/run` does"))
    if listed != legs:
        faults.append("CONTRIBUTING.md's legs of .ci/run are not the script's:\n"
                      f"  it has:     {', '.join(listed)}\n  the script: {', '.join(legs)}")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    screen, shown = run_example(sys.argv[1])
    check_labels(shown)
    check_pictures(screen)
    check_ci_lists()
    for fault in faults:
        print(f"FAILED: {fault}")
    if faults:
        sys.exit(1)
    print(f"the docs name the screen's {len(shown)} labels, the pictures show today's screen, "
          f"CONTRIBUTING lists .ci/run's packages and legs")


if __name__ == "__main__":
    main()
