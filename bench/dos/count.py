#!/usr/bin/python3
"""The instructions of one run of ZEPHRON.EXE, counted on an emulated 386 in real mode.

    /usr/bin/python3 bench/dos/count.py [--node DIR] [--build DIR] [--linux PROGRAM]

runs build/dos/ZEPHRON.EXE on a copy of the node directory (examples/node by default) under
Unicorn (Debian's python3-unicorn, which Debian installs for /usr/bin/python3), answering
INT 21h and INT 10h itself from the copy's files, as DOS would with standard output
redirected to a file. It prints the instructions of each stretch between two DOS or BIOS
calls (given to the call that ends it), their sums by step of the run, and the instructions
spent in each function of the link map (build/dos/zephron.map). A string instruction with
REP counts once per repetition and once for its end, as the CPU's time goes.

It then runs the Linux build (build/release/zephron) on another copy of the same directory
and exits 1 unless the emulated run left the same ZEPHRON.ANS and the same standard output
(the segment of a report's address aside). Nothing here is timed: the count is the same on
every machine, which is what makes it a benchmark for the DOS program's hot paths.
"""

import argparse
import bisect
import collections
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

try:
    from unicorn import (UC_ARCH_X86, UC_HOOK_CODE, UC_HOOK_INTR, UC_MODE_16, Uc, UcError)
    from unicorn.x86_const import (UC_X86_REG_AX, UC_X86_REG_BX, UC_X86_REG_CX, UC_X86_REG_CS,
                                   UC_X86_REG_DI, UC_X86_REG_DS, UC_X86_REG_DX,
                                   UC_X86_REG_EFLAGS, UC_X86_REG_ES, UC_X86_REG_ESP,
                                   UC_X86_REG_IP, UC_X86_REG_SI, UC_X86_REG_SS)
except ImportError as error:
    # Installed, the module can still fail to load (Debian 12's needs python3-distutils):
    # only a missing module itself is the advice to install it.
    if isinstance(error, ModuleNotFoundError) and error.name == "unicorn":
        sys.exit("no unicorn module: apt-get install python3-unicorn, and run this with /usr/bin/python3")
    sys.exit(f"the unicorn module does not load: {error!r}")

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PSP_SEGMENT = 0x0FF0  # the image then starts at 1000h, the segment the Linux build reports
LOAD_SEGMENT = PSP_SEGMENT + 0x10
ENVIRONMENT_SEGMENT = 0x0F00
CARRY = 1
ZERO = 0x40
LIMIT = 200_000_000  # instructions: a run that loops ends here


def read_map(path):
    """The functions of the link map's .text, as (start offsets, names), sorted: each input
    section of its own (the static functions too, whose symbols the map does not list), and
    the symbols it lists (those of the start-up code)."""
    symbols, sections = {}, {}
    section = None
    pending = None  # a section whose name took the whole line
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            heading = re.match(r"^(\.\S+)", line)
            if heading:
                section = heading.group(1)
                continue
            if section != ".text":
                continue
            m = re.match(r"^ \.text\.(\S+)(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+))?", line)
            if m:
                pending = m.group(1) if m.group(2) is None else None
                if m.group(2) is not None and int(m.group(3), 16):
                    sections[int(m.group(2), 16)] = m.group(1)
                continue
            m = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+\S", line)
            if m and pending:
                if int(m.group(2), 16):
                    sections[int(m.group(1), 16)] = pending
                pending = None
                continue
            m = re.match(r"^\s+0x([0-9a-f]+)\s+([^0\s].*?)\s*$", line)
            if m and not m.group(2).startswith(("0x", "*", "(")) and "=" not in m.group(2):
                symbols.setdefault(int(m.group(1), 16), m.group(2))
    mangled = list(sections.values())
    try:
        demangled = subprocess.run(["c++filt"], input="\n".join(mangled), text=True,
                                   capture_output=True, check=True).stdout.split("\n")
        plain = dict(zip(mangled, demangled))
    except (OSError, subprocess.CalledProcessError):
        plain = {}
    for start, name in sections.items():
        symbols.setdefault(start, plain.get(name, name))
    starts = sorted(symbols)
    return starts, [short_name(symbols[s]) for s in starts]


def short_name(name):
    """A function's name without its parameters' long library spellings."""
    name = re.sub(r"std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
                  "std::string", name)
    name = re.sub(r"std::basic_string_view<char, std::char_traits<char> >", "std::string_view", name)
    return name.replace("(anonymous namespace)::", "")


class Dos:
    """INT 21h and INT 10h answered from a directory, with standard output a file."""

    def __init__(self, uc, node):
        self.uc = uc
        self.node = node
        self.handles = {}  # number -> [path, position]
        self.stdout = bytearray()
        self.calls = []  # (what, file) in order
        self.exit_code = None
        self.vectors = {}

    def reg(self, r):
        return self.uc.reg_read(r)

    def set(self, r, value):
        self.uc.reg_write(r, value & 0xFFFF)

    def carry(self, on, error=0):
        flags = self.reg(UC_X86_REG_EFLAGS)
        self.uc.reg_write(UC_X86_REG_EFLAGS, (flags | CARRY) if on else (flags & ~CARRY))
        if on:
            self.set(UC_X86_REG_AX, error)

    def linear(self, segment_reg, offset):
        return (self.reg(segment_reg) << 4) + offset

    def name_at(self, offset):
        raw = bytes(self.uc.mem_read(self.linear(UC_X86_REG_DS, offset), 128))
        return raw.split(b"\0", 1)[0].decode("latin-1")

    def path_of(self, name):
        """The node directory's file for a DOS name, whatever its letter case."""
        base = re.split(r"[\\/:]", name)[-1].upper()
        for entry in os.listdir(self.node):
            if entry.upper() == base:
                return os.path.join(self.node, entry)
        return os.path.join(self.node, base)

    def new_handle(self, path):
        number = 5
        while number in self.handles:
            number += 1
        self.handles[number] = [path, 0]
        return number

    def file_of(self, handle):
        if handle in self.handles:
            return os.path.basename(self.handles[handle][0])
        return {0: "stdin", 1: "stdout", 2: "stderr"}.get(handle, f"handle {handle}")

    def int21(self):
        ax, bx, cx, dx = (self.reg(r) for r in (UC_X86_REG_AX, UC_X86_REG_BX, UC_X86_REG_CX,
                                                UC_X86_REG_DX))
        ah, al = ax >> 8, ax & 0xFF
        self.carry(False)
        what, file = f"21h/{ah:02X}h", ""
        if ah == 0x30:
            what = "version"
            self.set(UC_X86_REG_AX, 0x0005)  # DOS 5.0
            self.set(UC_X86_REG_BX, 0)
            self.set(UC_X86_REG_CX, 0)
        elif ah == 0x33:
            what = "break state"
            if al == 0:
                self.set(UC_X86_REG_DX, (dx & 0xFF00) | 0)
        elif ah == 0x35:
            what = f"get vector {al:02X}h"
            segment, offset = self.vectors.get(al, (0xF000, 0xFF53))
            self.set(UC_X86_REG_ES, segment)
            self.set(UC_X86_REG_BX, offset)
        elif ah == 0x25:
            what = f"set vector {al:02X}h"
            self.vectors[al] = (self.reg(UC_X86_REG_DS), dx)
        elif ah == 0x19:
            what = "current drive"
            self.set(UC_X86_REG_AX, (ax & 0xFF00) | 2)  # C:
        elif ah == 0x47:
            what = "current directory"
            self.uc.mem_write(self.linear(UC_X86_REG_DS, self.reg(UC_X86_REG_SI)), b"NODE\0")
        elif ah in (0x3D, 0x3C):
            name = self.name_at(dx)
            path = self.path_of(name)
            what, file = ("create" if ah == 0x3C else f"open {'read' if al == 0 else 'write'}"), name
            if ah == 0x3C:
                open(path, "wb").close()
            elif not os.path.isfile(path):
                self.carry(True, 2)
                self.calls.append((what, file))
                return
            self.set(UC_X86_REG_AX, self.new_handle(path))
        elif ah == 0x3E:
            what, file = "close", self.file_of(bx)
            self.handles.pop(bx, None)
        elif ah == 0x3F:
            file = self.file_of(bx)
            what = f"read {cx}"
            if bx not in self.handles:
                self.set(UC_X86_REG_AX, 0)
            else:
                entry = self.handles[bx]
                with open(entry[0], "rb") as f:
                    f.seek(entry[1])
                    data = f.read(cx)
                entry[1] += len(data)
                self.uc.mem_write(self.linear(UC_X86_REG_DS, dx), data)
                self.set(UC_X86_REG_AX, len(data))
                what = f"read {cx}: {len(data)}"
        elif ah == 0x40:
            file = self.file_of(bx)
            data = bytes(self.uc.mem_read(self.linear(UC_X86_REG_DS, dx), cx)) if cx else b""
            what = f"write {cx}" if cx else "write 0 (cut)"
            if bx in self.handles:
                entry = self.handles[bx]
                with open(entry[0], "r+b") as f:
                    f.seek(entry[1])
                    if cx:
                        f.write(data)
                    else:
                        f.truncate()
                entry[1] += cx
            elif bx in (1, 2):
                self.stdout += data
            self.set(UC_X86_REG_AX, cx)
        elif ah == 0x42:
            file = self.file_of(bx)
            what = f"seek {al}"
            entry = self.handles[bx]
            where = (cx << 16) | dx
            if al == 1:
                where += entry[1]
            elif al == 2:
                where += os.path.getsize(entry[0])
            entry[1] = where
            self.set(UC_X86_REG_AX, where & 0xFFFF)
            self.set(UC_X86_REG_DX, where >> 16)
        elif ah == 0x44 and al in (0, 1):
            file = self.file_of(bx)
            what = "device information" if al == 0 else "set device information"
            if al == 0:
                # Standard input and error are the console; output goes to a file on C:.
                self.set(UC_X86_REG_DX, 0x80D3 if bx in (0, 2) else 0x0002)
        elif ah == 0x44 and al == 6:
            what, file = "input status", self.file_of(bx)
            self.set(UC_X86_REG_AX, 0x00FF)
        elif ah == 0x36:
            what = "free space"
            self.set(UC_X86_REG_AX, 0x0040)
        elif ah == 0x59:
            what = "extended error"
            self.set(UC_X86_REG_AX, 0)
            self.set(UC_X86_REG_CX, 0)
        elif ah in (0x06, 0x07):
            what = "console input"
            self.set(UC_X86_REG_AX, (ax & 0xFF00) | 0x0D)
            flags = self.reg(UC_X86_REG_EFLAGS)
            self.uc.reg_write(UC_X86_REG_EFLAGS, flags | ZERO if ah == 0x06 else flags)
        elif ah == 0x4C:
            what = "exit"
            self.exit_code = al
            self.uc.emu_stop()
        else:
            raise RuntimeError(f"INT 21h function {ah:02X}h is not answered here")
        self.calls.append((what, file))

    def int10(self):
        ax = self.reg(UC_X86_REG_AX)
        ah = ax >> 8
        if ah == 0x0F:
            self.set(UC_X86_REG_AX, (80 << 8) | 3)
            self.set(UC_X86_REG_BX, 0)
        elif ah == 0x03:
            self.set(UC_X86_REG_CX, 0x0607)
            self.set(UC_X86_REG_DX, 0)
        elif ah == 0x12:
            self.set(UC_X86_REG_BX, 0x0003)  # an EGA or later, colour
        self.calls.append((f"10h/{ah:02X}h", "BIOS"))


def load(uc, exe):
    header = exe[:28]
    words = [int.from_bytes(header[i:i + 2], "little") for i in range(0, 28, 2)]
    if words[0] != 0x5A4D:
        sys.exit("not an MZ program")
    last, pages, relocations, header_paragraphs = words[1:5]
    size = pages * 512 - (512 - last if last else 0)
    if relocations:
        sys.exit("the program has relocations, which this loader does not apply")
    image = exe[header_paragraphs * 16:size]
    uc.mem_write(LOAD_SEGMENT << 4, image)
    psp = bytearray(256)
    psp[0:2] = b"\xcd\x20"
    psp[0x2C:0x2E] = ENVIRONMENT_SEGMENT.to_bytes(2, "little")
    psp[0x80] = 0
    psp[0x81] = 0x0D
    uc.mem_write(PSP_SEGMENT << 4, bytes(psp))
    uc.mem_write(ENVIRONMENT_SEGMENT << 4, b"PATH=Z:\\\0COMSPEC=Z:\\COMMAND.COM\0\0\x01\0C:\\ZEPHRON.EXE\0")
    # The BIOS data area: colour 80-column display, 25 rows, a tick count.
    uc.mem_write(0x410, (0x0020).to_bytes(2, "little"))
    uc.mem_write(0x449, bytes([3]))
    uc.mem_write(0x44A, (80).to_bytes(2, "little"))
    uc.mem_write(0x46C, (0x1000).to_bytes(4, "little"))
    uc.mem_write(0x484, bytes([24]))
    ss, sp, ip, cs = words[7], words[8], words[10], words[11]
    for r, v in ((UC_X86_REG_DS, PSP_SEGMENT), (UC_X86_REG_ES, PSP_SEGMENT),
                 (UC_X86_REG_SS, LOAD_SEGMENT + ss), (UC_X86_REG_ESP, sp),
                 (UC_X86_REG_CS, LOAD_SEGMENT + cs)):
        uc.reg_write(r, v)
    return ((LOAD_SEGMENT + cs) << 4) + ip, (LOAD_SEGMENT + cs) << 4


def emulate(exe_path, map_path, node):
    uc = Uc(UC_ARCH_X86, UC_MODE_16)
    uc.mem_map(0, 0x110000)
    with open(exe_path, "rb") as f:
        entry, code_base = load(uc, f.read())
    starts, names = read_map(map_path)
    dos = Dos(uc, node)
    per_offset = collections.Counter()  # of the stretch in hand
    stretch = [0]
    stretches = []

    def on_code(_uc, address, _size, _data):
        per_offset[address] += 1
        stretch[0] += 1
        if stretch[0] > LIMIT:
            uc.emu_stop()

    def by_function(counts):
        functions = collections.Counter()
        for address, count in counts.items():
            i = bisect.bisect_right(starts, address - code_base) - 1
            functions[names[i] if i >= 0 else f"{address - code_base:04X}h"] += count
        return functions

    def on_interrupt(_uc, number, _data):
        before = len(dos.calls)
        if number == 0x21:
            dos.int21()
        elif number == 0x10:
            dos.int10()
        else:
            raise RuntimeError(f"INT {number:02X}h is not answered here")
        if len(dos.calls) > before:
            stretches.append((stretch[0], *dos.calls[-1], by_function(per_offset)))
            stretch[0] = 0
            per_offset.clear()

    uc.hook_add(UC_HOOK_CODE, on_code)
    uc.hook_add(UC_HOOK_INTR, on_interrupt)
    try:
        uc.emu_start(entry, 0xFFFFFFFF)
    except UcError as e:
        ip = uc.reg_read(UC_X86_REG_IP)
        sys.exit(f"the emulated run stopped at {ip:04X}h: {e}")
    if dos.exit_code is None:
        sys.exit("the emulated run did not end through DOS")
    return dos, stretches


def steps(stretches):
    """Sums of the stretches by the step of the run that each one ends in. What leads up to
    an open (the current directory, an extended error) is the open's."""
    sums = collections.OrderedDict()
    functions = {}
    kind_of = {}
    pending, pending_functions = 0, collections.Counter()
    seen_open = False
    for count, what, file, in_functions in stretches:
        if what in ("current drive", "current directory", "extended error", "free space"):
            pending += count
            pending_functions.update(in_functions)
            continue
        if what.startswith(("open", "create")):
            seen_open = True
            kind_of[file.upper()] = "write" if what != "open read" else "read"
            step = f"open {file}"
        elif not seen_open:
            step = "start, version, console, clear"
        elif what == "exit" or what.startswith(("10h", "set vector", "break state")):
            step = "the end"
        elif file.upper() in kind_of:
            step = f"{kind_of[file.upper()]} {file}"
            if what in ("device information", "set device information"):
                step = f"open {file}"
        else:
            step = what
        sums[step] = sums.get(step, 0) + count + pending
        functions.setdefault(step, collections.Counter()).update(in_functions)
        functions[step].update(pending_functions)
        pending, pending_functions = 0, collections.Counter()
    if pending:
        sums["the end"] = sums.get("the end", 0) + pending
        functions.setdefault("the end", collections.Counter()).update(pending_functions)
    return sums, functions


def linux_run(program, node):
    done = subprocess.run([program], cwd=node, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, check=False)
    return done.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--node", help="a node directory to copy whole; by default the "
                        "example's two inputs alone, whatever a run left beside them")
    parser.add_argument("--build", default=os.path.join(TOP, "build", "dos"))
    parser.add_argument("--linux", default=os.path.join(TOP, "build", "release", "zephron"))
    parser.add_argument("--functions", type=int, default=25, help="how many functions to list")
    parser.add_argument("--functions-per-step", type=int, default=3)
    parser.add_argument("--calls", action="store_true", help="list every stretch between calls")
    args = parser.parse_args()
    exe = os.path.join(args.build, "ZEPHRON.EXE")
    link_map = os.path.join(args.build, "zephron.map")
    for path in (exe, link_map):
        if not os.path.isfile(path):
            sys.exit(f"no {path}: cmake --preset dos && cmake --build --preset dos")
    if not os.path.isfile(args.linux):
        sys.exit(f"no {args.linux}: cmake --preset release && cmake --build --preset release")

    with tempfile.TemporaryDirectory() as work:
        dos_node = os.path.join(work, "dos")
        linux_node = os.path.join(work, "linux")
        for node in (dos_node, linux_node):
            if args.node:
                shutil.copytree(args.node, node)
            else:
                os.mkdir(node)
                for name in ("ZEPHRON.CFG", "DOOR.SYS"):
                    shutil.copy(os.path.join(TOP, "examples", "node", name), node)
        dos, stretches = emulate(exe, link_map, dos_node)
        linux_out = linux_run(args.linux, linux_node)
        total = sum(s[0] for s in stretches)
        per_function = collections.Counter()
        for s in stretches:
            per_function.update(s[3])

        if args.calls:
            print("instructions before each call:")
            for count, what, file, _ in stretches:
                print(f"  {count:8,}  {what:24} {file}")
            print()
        print(f"one run of {exe} on {args.node or 'the example node'}: {total:,} instructions, "
              f"{len(stretches)} DOS and BIOS calls")
        print("by step (each stretch between two calls given to the call that ends it), with "
              "its costliest functions:")
        sums, functions = steps(stretches)
        for step, count in sums.items():
            print(f"  {count:8,}  {100 * count / total:5.1f}%  {step}")
            for name, n in functions[step].most_common(args.functions_per_step):
                print(f"  {'':8}  {'':6} {n:8,}  {name}")
        print(f"by function (the {args.functions} costliest of {len(per_function)}):")
        for name, count in per_function.most_common(args.functions):
            print(f"  {count:8,}  {100 * count / total:5.1f}%  {name}")
        io = collections.Counter(f"{what} {file}" for _, what, file, _ in stretches
                                 if what.startswith(("read", "write")))
        print("file transfers: " + ", ".join(f"{n} x {k}" for k, n in io.items()))
        print(f"ZEPHRON.EXE: {os.path.getsize(exe):,} bytes")

        same = True
        for name in sorted(set(os.listdir(dos_node)) | set(os.listdir(linux_node))):
            a, b = os.path.join(dos_node, name), os.path.join(linux_node, name)
            if not (os.path.isfile(a) and os.path.isfile(b)):
                print(f"{name}: left by one run only", file=sys.stderr)
                same = False
            elif open(a, "rb").read() != open(b, "rb").read():
                print(f"{name}: not the Linux build's bytes", file=sys.stderr)
                same = False
        mask = lambda text: re.sub(rb" at address [0-9A-F]{4}:", b" at address SSSS:", bytes(text))
        if mask(dos.stdout) != mask(linux_out):
            print(f"standard output: {bytes(dos.stdout)!r}, the Linux build's {linux_out!r}",
                  file=sys.stderr)
            same = False
        if not same:
            sys.exit(1)
        print("the emulated run left the Linux build's files and standard output")


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # quietly, into head or less
    main()
