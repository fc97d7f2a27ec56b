#!/usr/bin/env python3
"""The cost of a run by the file system its node directory is on and by the size of the mount
table: ext4 (a loop-mounted image), tmpfs, overlay and btrfs (where mkfs.btrfs is installed),
with 30, 1,000 and 10,000 lines in the table, for each program given, in one run. Run by
run.sh in a mount namespace of its own, whose bind mounts go with it. Prints the median time
of a run and its ratio to the same program on ext4 with as many mounts; asserts nothing.

    bench.py RUNS WORK-DIRECTORY LABEL=PROGRAM [LABEL=PROGRAM...]
"""
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import time

MS_BIND = 4096
MS_REC = 16384
MS_PRIVATE = 1 << 18

libc = ctypes.CDLL(None, use_errno=True)
libc.mount.argtypes = [ctypes.c_char_p] * 3 + [ctypes.c_ulong, ctypes.c_char_p]


def mount(source, target, fstype, flags, data=None):
    if libc.mount(source.encode() if source else None, target.encode(),
                  fstype.encode() if fstype else None, flags,
                  data.encode() if data else None) != 0:
        err = ctypes.get_errno()
        raise OSError(err, f"mount {source} on {target}: {os.strerror(err)}")


def table_lines():
    with open("/proc/self/mountinfo") as table:
        return sum(1 for _ in table)


def make_node(where, example):
    for name in ("ZEPHRON.CFG", "DOOR.SYS"):
        shutil.copy(os.path.join(example, name), where)
    os.chmod(where, 0o755)


def median_run(program, node, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter_ns()
        done = subprocess.run([program], cwd=node, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        times.append(time.perf_counter_ns() - start)
        if done.stdout:
            sys.exit(f"{program} in {node}: {done.stdout!r}")
    return statistics.median(times) / 1000.0


def main():
    runs = int(sys.argv[1])
    work = sys.argv[2]
    programs = dict(arg.split("=", 1) for arg in sys.argv[3:])
    example = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples",
                           "node")
    mount(None, "/", None, MS_REC | MS_PRIVATE)
    nodes = {}
    # ext4 on a loop device, as a disk.
    image = os.path.join(work, "ext4.img")
    subprocess.run(["truncate", "-s", "16M", image], check=True)
    subprocess.run(["mkfs.ext4", "-q", "-F", image], check=True)
    os.mkdir(os.path.join(work, "ext4"))
    subprocess.run(["mount", "-o", "loop", image, os.path.join(work, "ext4")], check=True)
    nodes["ext4"] = os.path.join(work, "ext4")
    os.mkdir(os.path.join(work, "tmpfs"))
    mount("tmpfs", os.path.join(work, "tmpfs"), "tmpfs", 0, "size=16m")
    nodes["tmpfs"] = os.path.join(work, "tmpfs")
    layers = os.path.join(work, "tmpfs")
    for part in ("lower", "upper", "work", "overlay"):
        os.mkdir(os.path.join(work, part) if part == "overlay" else os.path.join(layers, part))
    mount("overlay", os.path.join(work, "overlay"), "overlay", 0,
          f"lowerdir={layers}/lower,upperdir={layers}/upper,workdir={layers}/work")
    nodes["overlay"] = os.path.join(work, "overlay")
    if shutil.which("mkfs.btrfs"):
        image = os.path.join(work, "btrfs.img")
        subprocess.run(["truncate", "-s", "128M", image], check=True)
        subprocess.run(["mkfs.btrfs", "-q", "-f", image], check=True, stdout=subprocess.DEVNULL)
        os.mkdir(os.path.join(work, "btrfs"))
        if subprocess.run(["mount", "-o", "loop", image, os.path.join(work, "btrfs")]).returncode:
            print("btrfs: cannot be mounted here, left out")
        else:
            # A subvolume has a device number of its own, with no disk behind it.
            subprocess.run(["btrfs", "-q", "subvolume", "create",
                            os.path.join(work, "btrfs", "node")], check=True)
            nodes["btrfs"] = os.path.join(work, "btrfs", "node")
    else:
        print("btrfs: mkfs.btrfs is not installed (apt-get install btrfs-progs), left out")
    for node in nodes.values():
        make_node(node, example)

    # Bind mounts of one small directory fill the table to each size.
    source = os.path.join(work, "source")
    os.mkdir(source)
    binds = os.path.join(work, "binds")
    os.mkdir(binds)
    made = 0
    results = {}
    for size in (30, 1000, 10000):
        while table_lines() < size:
            target = os.path.join(binds, str(made))
            os.mkdir(target)
            mount(source, target, None, MS_BIND)
            made += 1
        lines = table_lines()
        for label, program in programs.items():
            for fs, node in nodes.items():
                results[(size, label, fs)] = (lines, median_run(program, node, runs))

    print(f"median of {runs} runs, microseconds; ratio to the same program on ext4")
    names = list(nodes)
    print(f"{'table':>7} {'program':<20}" + "".join(f"{fs:>16}" for fs in names))
    for size in (30, 1000, 10000):
        for label in programs:
            base = results[(size, label, "ext4")][1]
            row = f"{results[(size, label, 'ext4')][0]:>7} {label[:20]:<20}"
            for fs in names:
                t = results[(size, label, fs)][1]
                row += f"{t:>9.0f} {t / base:>5.2f}x"
            print(row)


if __name__ == "__main__":
    main()
