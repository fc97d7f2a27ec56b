#!/usr/bin/env python3
"""Turns tools/banner.txt into src/app/banner.cpp.

    python3 tools/make_banner.py > src/app/banner.cpp   regenerate
    python3 tools/make_banner.py --check                exit 1 if banner.cpp is stale
    python3 tools/make_banner.py --ans FILE             also write the banner as an .ANS preview

The banner is 81 records, each written followed by CR LF; banner.cpp holds them with
their line ends as one block, which the program writes in one piece. Record 1 puts the cursor
in column 1 on a black background. Records 2 to 81 draw 8 rows of 80 cells on a
display that wraps to the next row as soon as column 80 is written:

  * A record starts in column 1 of the row the last line end left, jumps to its
    first cell with ESC[nC and draws a stretch of that row. Ending with ESC[A makes
    its own line end land back in column 1 of the same row.
  * Column 80 of a row is drawn by a record that starts with ESC[79C; the wrap
    carries it on to the first cells of the next row.
  * Column 80 of the last row is drawn last, alone, by record 81, which then resets
    the colours. A terminal that wraps at once (ANSI.SYS) moves below the picture
    when it writes that cell and its line end then leaves one empty row; one that
    holds the wrap back until the next glyph (xterm, VTE, tmux, most emulators of
    today) lands its line end directly below the picture. Drawing that cell any
    earlier would leave the two kinds of terminal one row apart for the rest of the
    picture.

SGR state carries over from record to record, so colours are chosen over the
whole drawing order at once (fewest bytes), and then the drawing order is cut
into exactly 80 records of 11 to 32 bytes, as even in length as possible.
"""

import argparse
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCE = ROOT / "tools" / "banner.txt"
TARGET = ROOT / "src" / "app" / "banner.cpp"

ROWS = 8
COLUMNS = 80
PICTURE_RECORDS = 80
MIN_BYTES = 11
MAX_BYTES = 32

ESC = "\x1b"
OPENING = ESC + "[255D" + ESC + "[40m"
UP = ESC + "[A"
RESET = ESC + "[0m"
CRLF = "\r\n"

# Editable character -> code page 437 byte.
GLYPHS = {
    " ": 32, "░": 176, "▒": 177, "▓": 178, "█": 219,
    "▄": 220, "▌": 221, "▐": 222, "▀": 223, "■": 254,
}
BLANK = 32
FULL_BLOCK = 219

# Colour name -> (SGR foreground, bright).
FOREGROUNDS = {
    "black": (30, False), "darkgrey": (30, True), "red": (31, False),
    "brightred": (31, True), "grey": (37, False), "white": (37, True),
}
BACKGROUNDS = {"black": 40, "red": 41, "grey": 47}

# The only SGR sequences the banner may contain.
SGRS = ("0", "0;31", "0;1;30;41", "1;30", "1;30;41", "1;41", "30", "30;40",
        "30;41", "31", "31;41", "40", "41", "47")

# Attribute state: (foreground, bright, background); None is "not known yet",
# which is what fg and brightness are before the banner sets them, because the
# terminal may be in any state when it starts.
START_STATE = (None, None, 40)


class BannerError(Exception):
    pass


def apply_sgr(state, params):
    fg, bright, bg = state
    for p in params.split(";"):
        p = int(p)
        if p == 0:
            fg, bright, bg = 37, False, 40
        elif p == 1:
            bright = True
        elif p in (30, 31, 37):
            fg = p
        else:
            bg = p
    return (fg, bright, bg)


def sgr_bytes(params):
    return ESC + "[" + params + "m"


def all_states():
    out = []
    for fg in (None, 30, 31, 37):
        for bright in (None, False, True):
            for bg in (40, 41, 47):
                out.append((fg, bright, bg))
    return out


def shortest_transitions():
    """For every state, the cheapest SGR sequence to every state it can reach."""
    table = {}
    for source in all_states():
        best = {source: (0, ())}
        frontier = [source]
        # Costs are small and few, so repeated relaxation settles quickly.
        while frontier:
            nxt = []
            for s in frontier:
                cost, seq = best[s]
                for params in SGRS:
                    t = apply_sgr(s, params)
                    c = cost + len(sgr_bytes(params))
                    if t not in best or c < best[t][0]:
                        best[t] = (c, seq + (params,))
                        nxt.append(t)
            frontier = nxt
        table[source] = best
    return table


TRANSITIONS = shortest_transitions()


def satisfies(state, need):
    return all(n is None or s == n for s, n in zip(state, need))


# ---------------------------------------------------------------- reading

def read_picture(path):
    """Returns {(row, col): (byte, need)}, need being the attributes that show."""
    lines = path.read_text(encoding="utf-8").splitlines()
    section = None
    palette, glyph_rows, colour_rows = {}, [], []
    for number, raw in enumerate(lines, 1):
        line = raw.rstrip()
        where = f"{path.name}:{number}"
        if not line or line.startswith("#"):
            continue
        if line.startswith("[") and line.endswith("]"):
            section = line[1:-1]
            if section not in ("palette", "glyphs", "colours"):
                raise BannerError(f"{where}: unknown section [{section}]")
            continue
        if section == "palette":
            parts = line.split()
            if len(parts) != 5 or len(parts[0]) != 1 or parts[1] != "=" or parts[3] != "on":
                raise BannerError(f"{where}: expected 'X = foreground on background'")
            letter, _, fg, _, bg = parts
            if fg not in FOREGROUNDS or bg not in BACKGROUNDS:
                raise BannerError(f"{where}: unknown colour in '{line}'")
            if letter in palette:
                raise BannerError(f"{where}: '{letter}' is defined twice")
            palette[letter] = FOREGROUNDS[fg] + (BACKGROUNDS[bg],)
        elif section in ("glyphs", "colours"):
            if len(line) != COLUMNS + 2 or line[0] != "|" or line[-1] != "|":
                raise BannerError(f"{where}: a row is {COLUMNS} cells between two bars")
            (glyph_rows if section == "glyphs" else colour_rows).append((where, line[1:-1]))
        else:
            raise BannerError(f"{where}: text outside a section")
    if len(glyph_rows) != ROWS or len(colour_rows) != ROWS:
        raise BannerError(f"{path.name}: [glyphs] and [colours] need {ROWS} rows each")

    cells = {}
    for row, ((gwhere, glyphs), (cwhere, colours)) in enumerate(zip(glyph_rows, colour_rows), 1):
        for col, (g, c) in enumerate(zip(glyphs, colours), 1):
            if g not in GLYPHS:
                raise BannerError(f"{gwhere}: column {col}: '{g}' is not a banner glyph")
            if c not in palette:
                raise BannerError(f"{cwhere}: column {col}: '{c}' is not in [palette]")
            byte = GLYPHS[g]
            fg, bright, bg = palette[c]
            # A blank shows only its background and a full block only its foreground.
            if byte == BLANK:
                fg = bright = None
            elif byte == FULL_BLOCK:
                bg = None
            cells[(row, col)] = (byte, (fg, bright, bg))
    return cells


# ---------------------------------------------------------------- colours

STATES = all_states()


def choose_colours(needs, start):
    """Cheapest SGR sequences before each cell, and the state after each cell."""
    layer = {start: (0, None, ())}
    history = []
    for need in needs:
        targets = [t for t in STATES if satisfies(t, need)]
        nxt = {}
        for t in targets:
            for s, (cost, _, _) in layer.items():
                step = TRANSITIONS[s].get(t)
                if step is not None and (t not in nxt or cost + step[0] < nxt[t][0]):
                    nxt[t] = (cost + step[0], s, step[1])
        if not nxt:
            raise BannerError("a cell's colours cannot be reached with the allowed SGR codes")
        history.append(nxt)
        layer = nxt
    state = min(layer, key=lambda s: (layer[s][0], STATES.index(s)))
    sequences, states = [], []
    for step in reversed(history):
        _, previous, seq = step[state]
        sequences.append(seq)
        states.append(state)
        state = previous
    sequences.reverse()
    states.reverse()
    return sequences, states


def encode(cell, sequence):
    byte, _ = cell
    return "".join(sgr_bytes(p) for p in sequence) + chr(byte)


def forward(n):
    return ESC + f"[{n}C" if n else ""


# ---------------------------------------------------------------- records

def plan(cells):
    """Returns the 80 picture records as lists of ((row, col), text) in drawing order."""
    # Row-major order without the last cell, which record 81 draws alone.
    order = [(r, c) for r in range(1, ROWS + 1) for c in range(1, COLUMNS + 1)]
    order.remove((ROWS, COLUMNS))
    sequences, states = choose_colours([cells[p][1] for p in order], START_STATE)
    chunks = [encode(cells[p], s) for p, s in zip(order, sequences)]
    prefix = [0]
    for chunk in chunks:
        prefix.append(prefix[-1] + len(chunk))
    index = {p: i for i, p in enumerate(order)}

    def ends(i):
        """Where a record starting at order[i] may end (exclusive), nearest first."""
        row, col = order[i]
        if col == COLUMNS:  # column 80, then the start of the next row
            return range(i + 2, index[(row + 1, COLUMNS - 1)] + 2)
        return range(i + 1, index[(row, COLUMNS - 1)] + 2)

    # best[k][j]: least sum of squared record lengths drawing order[:j] in k
    # records; squares favour even lengths, which leave room for later edits.
    head = PICTURE_RECORDS - 1
    best = [dict() for _ in range(head + 1)]
    best[0][0] = (0, None)
    for k in range(head):
        for i, (score, _) in sorted(best[k].items()):
            if i == len(order):
                continue
            lead = len(forward(order[i][1] - 1)) + len(UP)
            for j in ends(i):
                n = lead + prefix[j] - prefix[i]
                if n > MAX_BYTES:
                    break
                if n >= MIN_BYTES and (j not in best[k + 1] or score + n * n < best[k + 1][j][0]):
                    best[k + 1][j] = (score + n * n, i)
    if len(order) not in best[head]:
        raise BannerError(f"no way to cut the picture into {PICTURE_RECORDS} records "
                          f"of {MIN_BYTES} to {MAX_BYTES} bytes; use fewer colour changes")

    # The last cell goes on from the colours the other records left; should its record
    # come out too short, it starts with a reset and sets its colours from there.
    last = (ROWS, COLUMNS)
    (last_sequence,), _ = choose_colours([cells[last][1]], states[-1])
    last_text = forward(COLUMNS - 1) + encode(cells[last], last_sequence) + RESET
    if len(last_text) < MIN_BYTES:
        (last_sequence,), _ = choose_colours([cells[last][1]], (37, False, 40))
        last_text = (forward(COLUMNS - 1) + RESET + encode(cells[last], last_sequence) +
                     RESET)
    if not MIN_BYTES <= len(last_text) <= MAX_BYTES:
        raise BannerError(f"record 81 would be {len(last_text)} bytes")

    j = len(order)
    records = []
    for k in range(head, 0, -1):
        i = best[k][j][1]
        text = forward(order[i][1] - 1) + "".join(chunks[i:j]) + UP
        records.append((order[i:j], text))
        j = i
    records.reverse()
    records.append(([last], last_text))
    return records


# ---------------------------------------------------------------- checking

def replay(records):
    """Plays the banner on a model display and returns {(row, col): (byte, state)}."""
    row, col, state = 0, 1, (None, None, None)
    screen = {}
    for number, record in enumerate(records, 1):
        i = 0
        while i < len(record):
            if record[i] == ESC:
                end = i + 2
                while not record[end].isalpha():
                    end += 1
                params, final = record[i + 2:end], record[end]
                if final == "C":
                    col = min(COLUMNS, col + int(params))
                elif final == "D":
                    col = max(1, col - int(params))
                elif final == "A":
                    row -= 1
                else:
                    state = apply_sgr(state, params)
                i = end + 1
                continue
            key = (row, col)
            if key in screen or not (1 <= row <= ROWS):
                raise BannerError(f"record {number} draws ({row}, {col}) wrongly")
            screen[key] = (ord(record[i]), state)
            col += 1
            if col > COLUMNS:
                row, col = row + 1, 1
            i += 1
        row, col = row + 1, 1
    # Writing the last cell wrapped below the picture, and the line end went one further.
    if (row, col) != (ROWS + 2, 1):
        raise BannerError(f"the banner ends at ({row}, {col})")
    return screen


def verify(cells, records):
    if len(records) != PICTURE_RECORDS + 1:
        raise BannerError(f"{len(records)} records instead of {PICTURE_RECORDS + 1}")
    for number, record in enumerate(records, 1):
        if not MIN_BYTES <= len(record) <= MAX_BYTES:
            raise BannerError(f"record {number} is {len(record)} bytes")
    screen = replay(records)
    if set(screen) != set(cells):
        raise BannerError("the records do not draw every cell")
    for p, (byte, need) in cells.items():
        if screen[p][0] != byte or not satisfies(screen[p][1], need):
            raise BannerError(f"cell {p} comes out wrong")


# ---------------------------------------------------------------- output

def literal(text):
    out = []
    for ch in text:
        b = ord(ch)
        if ch in "\r\n":
            out.append("\\r" if ch == "\r" else "\\n")
        elif b < 32 or b >= 127 or ch in '"\\':
            out.append(f"\\{b:03o}")  # always three digits: nothing after it can join it
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def picture_comment(cells):
    byte_to_char = {v: k for k, v in GLYPHS.items()}
    lines = []
    for row in range(1, ROWS + 1):
        text = "".join(byte_to_char[cells[(row, c)][0]] for c in range(1, COLUMNS + 1))
        lines.append(("// " + text).rstrip())
    return lines


def cpp_source(cells, records):
    lines = [
        "// Generated by tools/make_banner.py from tools/banner.txt. Edit the picture",
        "// there and regenerate: python3 tools/make_banner.py > src/app/banner.cpp",
        "//",
    ]
    lines += picture_comment(cells)
    lines += [
        "",
        '#include "app/banner.h"',
        "",
        "namespace zephron {",
        "",
        "// The records one after the other, each with its CR LF: the bytes ZEPHRON.ANS opens",
        "// with, written in one piece. One record a line, each with what it draws: the",
        "// formatter would break the long ones.",
        "// clang-format off",
        "constexpr char kBannerBytes[] =",
        f"    {literal(OPENING + CRLF)}  // 1: column 1, black background",
    ]
    for number, (record, text) in enumerate(records, 2):
        spans = _describe(record)
        end = ";" if number == PICTURE_RECORDS + 1 else ""
        lines.append(f"    {literal(text + CRLF)}{end}  // {number}: {spans}")
    lines += [
        "// clang-format on",
        "",
        "// Constant-initialised, so other static objects may use it.",
        "constinit const std::string_view BannerBlock(kBannerBytes, sizeof kBannerBytes - 1);",
        "",
        "}  // namespace zephron",
        "",
    ]
    return "\n".join(lines)


def _describe(record):
    parts, start = [], 0
    for k in range(1, len(record) + 1):
        if k == len(record) or record[k][0] != record[start][0]:
            (row, a), (_, b) = record[start], record[k - 1]
            parts.append(f"row {row} column {a}" if a == b else f"row {row} columns {a}-{b}")
            start = k
    return ", ".join(parts)


def generate():
    cells = read_picture(SOURCE)
    records = plan(cells)
    texts = [OPENING] + [text for _, text in records]
    verify(cells, texts)
    return cpp_source(cells, records), texts


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="exit 1 if src/app/banner.cpp is not what tools/banner.txt makes")
    parser.add_argument("--ans", metavar="FILE", help="also write the banner records, CR LF ended")
    args = parser.parse_args()
    try:
        source, records = generate()
    except BannerError as error:
        print(f"make_banner: {error}", file=sys.stderr)
        return 2
    if args.ans:
        pathlib.Path(args.ans).write_bytes(
            b"".join(r.encode("latin-1") + b"\r\n" for r in records))
    if args.check:
        current = TARGET.read_text(encoding="utf-8") if TARGET.exists() else ""
        if current != source:
            print("make_banner: src/app/banner.cpp is out of date; regenerate it with\n"
                  "  python3 tools/make_banner.py > src/app/banner.cpp", file=sys.stderr)
            return 1
        return 0
    sys.stdout.write(source)
    return 0


if __name__ == "__main__":
    sys.exit(main())
