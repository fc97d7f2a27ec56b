#!/usr/bin/python3
"""The SHA-256 of the ZEPHRON.ANS a screen picture was made from, kept in the PNG itself (a
tEXt chunk), so that a check can tell a picture of an older screen from one of today's.

    tools/screen_stamp.py PNG ANS   stamps PNG with the digest of ANS (in place)
    tools/screen_stamp.py PNG       prints the digest PNG was stamped with
"""

import hashlib
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
KEYWORD = b"zephron-screen-sha256"


def chunks(data):
    """(type, body) of each chunk of a PNG file's bytes."""
    if not data.startswith(SIGNATURE):
        raise ValueError("not a PNG file")
    at = len(SIGNATURE)
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        yield kind, data[at + 8:at + 8 + length]
        at += 12 + length


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def read_stamp(path):
    """The digest the picture at `path` was stamped with, or None."""
    with open(path, "rb") as f:
        data = f.read()
    for kind, body in chunks(data):
        if kind == b"tEXt" and body.startswith(KEYWORD + b"\0"):
            return body[len(KEYWORD) + 1:].decode("ascii")
    return None


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def stamp(png, ans):
    with open(png, "rb") as f:
        data = f.read()
    out = bytearray(SIGNATURE)
    for kind, body in chunks(data):
        if kind == b"tEXt" and body.startswith(KEYWORD + b"\0"):
            continue  # an older stamp
        if kind == b"IEND":
            out += chunk(b"tEXt", KEYWORD + b"\0" + digest(ans).encode("ascii"))
        out += chunk(kind, body)
    with open(png, "wb") as f:
        f.write(out)


def main():
    if len(sys.argv) == 3:
        stamp(sys.argv[1], sys.argv[2])
    elif len(sys.argv) == 2:
        print(read_stamp(sys.argv[1]) or "no stamp")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
