#!/usr/bin/env python3
"""Checks that docs/a-run.md names only what exists.

    python3 tools/check_run_page.py [PAGE]

Every `file:function` the page names must be a file of the tree that defines or declares the
function (for `Class::Function`, the class is named in the file and the function is followed
by an opening parenthesis, or is a type or variable defined there); every `file` alone must
exist; every other name in backquotes that looks like code (`Reach::CreateInItsPlace`, `OpenAt`) must
be found as a word in one of the files the page names. Exits 1, naming each miss, else 0.
"""

import os
import re
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PATH = re.compile(r"^[\w.-]+(?:/[\w.-]+)+\.(?:cpp|h|S|ld|cmake|md|py|sh|txt)$")
NAME = re.compile(r"^~?[A-Za-z_]\w*(?:::~?[A-Za-z_]\w*)*$")


def defines(text, name):
    """Whether `text` defines or declares `name` (its last part after any ::)."""
    parts = name.split("::")
    last = re.escape(parts[-1])
    for part in parts[:-1]:
        if not re.search(r"\b%s\b" % re.escape(part), text):
            return False
    return bool(
        re.search(r"\b%s\s*[({]" % last, text)
        or re.search(r"\b(?:class|struct|enum class|enum|using)\s+%s\b" % last, text)
        or re.search(r"\b%s\s*=" % last, text)
    )


def main():
    page = sys.argv[1] if len(sys.argv) > 1 else os.path.join(TOP, "docs", "a-run.md")
    with open(page, encoding="utf-8") as f:
        spans = re.findall(r"`([^`\n]+)`", f.read())
    misses, files, names, checked = [], {}, [], 0

    def read(path):
        if path not in files:
            full = os.path.join(TOP, path)
            files[path] = open(full, encoding="utf-8").read() if os.path.isfile(full) else None
        return files[path]

    for span in spans:
        path, _, name = span.partition(":")
        if PATH.match(path) and (not name or NAME.match(name)):
            checked += 1
            text = read(path)
            if text is None:
                misses.append(f"{span}: no file {path}")
            elif name and not defines(text, name):
                misses.append(f"{span}: {path} does not define {name}")
        elif NAME.match(span) and not span.startswith("std::"):
            names.append(span)
    known = [text for text in files.values() if text is not None]
    for name in names:
        checked += 1
        last = name.split("::")[-1]
        if not any(re.search(r"\b%s\b" % re.escape(last), text) for text in known):
            misses.append(f"{name}: in none of the files the page names")
    if checked == 0:
        misses.append("the page names no file and no function")
    for miss in misses:
        print(f"{os.path.relpath(page, TOP)}: {miss}", file=sys.stderr)
    if misses:
        return 1
    print(f"{os.path.relpath(page, TOP)}: all {checked} names found")
    return 0


if __name__ == "__main__":
    sys.exit(main())
