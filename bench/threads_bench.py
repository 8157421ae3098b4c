#!/usr/bin/env python3
"""The module's wall-clock time per frame on N threads against one, as
skarvel-host reports it (its own reading and writing of frames left out).

The thread counts run in turn, round after round, on the same raw frames, so a
drift of the machine's speed reaches all alike; each figure is the median over
the rounds, the speed-up is one thread's median over N threads'. The module
may be the native one or the Windows one under Wine (--wine PREFIX).

Usage: bench/threads_bench.py [--build DIR] [--host PATH --plugin PATH]
           [--wine PREFIX] [--threads 1,2] [--rounds N] [--frames N]
"""
import argparse
import os
import random
import re
import statistics
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CASES = [("1920x1080", 0), ("1920x1080", 2), ("720x480", 0), ("720x480", 2)]
SUMMARY = re.compile(r"([\d.]+) ms of processor time and ([\d.]+) ms of wall-clock time")


def noisy_frame(w, h, seed):
    rng = random.Random(seed)
    noise = [int(rng.gauss(0, 60)) for _ in range(4096)]
    rows = []
    for y in range(h):
        row = bytearray()
        for x in range(w):
            base = ((x // 37 + y // 23) % 3 - 1) * 700 + x * 3 - y * 2
            cr = max(-2048, min(2047, base + noise[(x * 31 + y * 17) % 4096]))
            row += struct.pack("<hhh", (x * 7 + y * 13) & 0x7FF, -cr // 2, cr)
        rows.append(bytes(row))
    return b"".join(rows)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--host", help="skarvel-host (default: the build's)")
    ap.add_argument("--plugin", help="module (default: the build's skarvel_cr)")
    ap.add_argument("--wine", metavar="PREFIX", help="run the host under Wine in this prefix")
    ap.add_argument("--threads", default="1,2")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--frames", type=int, default=0, help="frames per run (default by size)")
    a = ap.parse_args()
    windows = a.wine is not None
    host = a.host or os.path.join(a.build, "skarvel-host.exe" if windows else "skarvel-host")
    plugin = a.plugin or os.path.join(a.build, "skarvel_cr.auf" if windows else "skarvel_cr.so")
    prefix = [os.path.join(ROOT, "cmake", "run-wine.sh"), os.path.abspath(a.wine)] if windows else []
    counts = [int(t) for t in a.threads.split(",")]

    with tempfile.TemporaryDirectory() as tmp:
        print(f"{host} {plugin}, medians of {a.rounds} rounds, ms per frame")
        print("| size | mode | " + " | ".join(f"{n} thr. wall / CPU" for n in counts) +
              " | " + " | ".join(f"{n} vs {counts[0]}" for n in counts[1:]) + " |")
        print("|---" * (2 + 2 * len(counts) - 1) + "|")
        for size, mode in CASES:
            w, h = map(int, size.split("x"))
            frames = a.frames or (20 if w * h > 1000000 else 80)
            path = os.path.join(tmp, f"{size}.raw")
            if not os.path.exists(path):
                one = noisy_frame(w, h, 1)
                with open(path, "wb") as f:
                    for _ in range(frames):
                        f.write(one)
            wall = {n: [] for n in counts}
            cpu = {n: [] for n in counts}
            for _ in range(a.rounds):
                for n in counts:
                    # The summary through a file: Wine's services would hold a pipe open.
                    with tempfile.TemporaryFile() as err:
                        p = subprocess.run([*prefix, host, "--plugin", plugin, "--size", size,
                                            "--track", f"0={mode}", "--threads", str(n), path,
                                            os.path.join(tmp, "out.raw")],
                                           stdout=subprocess.DEVNULL, stderr=err)
                        err.seek(0)
                        text = err.read().decode()
                    m = SUMMARY.search(text)
                    if p.returncode != 0 or not m:
                        sys.exit(f"skarvel-host failed: {text[-1000:]}")
                    cpu[n].append(float(m.group(1)))
                    wall[n].append(float(m.group(2)))
            med = {n: statistics.median(wall[n]) for n in counts}
            cells = [f"{med[n]:.2f} / {statistics.median(cpu[n]):.2f}" for n in counts]
            ratios = [f"{med[counts[0]] / med[n]:.2f}x" for n in counts[1:]]
            print(f"| {size} | {mode} | " + " | ".join(cells + ratios) + " |", flush=True)


if __name__ == "__main__":
    main()
