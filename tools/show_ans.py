#!/usr/bin/env python3
"""Shows a ZEPHRON.ANS on a UTF-8 terminal at least 80 columns wide.

The screen is drawn for an 80-column display that wraps as soon as column 80 is written;
a wider terminal would not wrap there. This plays the file on an 80-column model and prints
the rows it ends with, code page 437 turned into UTF-8.
"""
import re
import sys

COLUMNS = 80
TOKEN = re.compile(rb"\x1b\[([0-9;]*)([A-Za-z])|(.)", re.S)


def play(data):
    rows = {}
    row, col = 0, 0
    bold, fg, bg = False, 37, 40
    for m in TOKEN.finditer(data):
        params, final, byte = m.group(1), m.group(2), m.group(3)
        if final:
            n = int(params.split(b";")[0] or b"1") if final in (b"A", b"C", b"D") else 0
            if final == b"m":
                for p in (params.decode() or "0").split(";"):
                    p = int(p or 0)
                    if p == 0:
                        bold, fg, bg = False, 37, 40
                    elif p == 1:
                        bold = True
                    elif 30 <= p <= 37:
                        fg = p
                    elif 40 <= p <= 47:
                        bg = p
            elif final == b"C":
                col = min(col + n, COLUMNS - 1)
            elif final == b"D":
                col = max(col - n, 0)
            elif final == b"A":
                row = max(row - n, 0)
            continue
        if byte == b"\r":
            col = 0
        elif byte == b"\n":
            row += 1
        else:
            sgr = "0;%s%d;%d" % ("1;" if bold else "", fg, bg)
            rows.setdefault(row, {})[col] = (sgr, byte.decode("cp437"))
            col += 1
            if col == COLUMNS:
                row, col = row + 1, 0
    return rows


def main():
    with open(sys.argv[1] if len(sys.argv) > 1 else "ZEPHRON.ANS", "rb") as f:
        rows = play(f.read())
    out = []
    for r in range(max(rows) + 1 if rows else 0):
        cells = rows.get(r, {})
        line, last = [], None
        for c in range(max(cells) + 1 if cells else 0):
            sgr, ch = cells.get(c, ("0", " "))
            if sgr != last:
                line.append("\x1b[" + sgr + "m")
                last = sgr
            line.append(ch)
        out.append("".join(line) + "\x1b[0m")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
