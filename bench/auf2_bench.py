#!/usr/bin/env python3
"""The AviUtl2 module under Wine against the host build's: processor and
wall-clock time per picture in the filter, as skarvel-auf2-host reports them
(its own reading and writing left out).

The two run in turn, round after round, on the same raw RGBA frames, so a
drift of the machine's speed reaches both alike; each figure is the median
over the rounds, and the ratio is Wine's median over the native one's.

Usage: bench/auf2_bench.py [--native DIR] [--windows DIR] [--size WxH]
           [--threads N] [--rounds N] [--frames N] [--item NAME=V]...
"""
import argparse
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SUMMARY = re.compile(r"([\d.]+) ms of processor time and ([\d.]+) ms of wall-clock time")


def noisy_picture(w, h, seed):
    rng = random.Random(seed)
    noise = bytes(rng.randrange(0, 40) for _ in range(4099))
    out = bytearray()
    for y in range(h):
        for x in range(w):
            n = noise[(x * 31 + y * 17) % 4096]
            patch = 60 if (x // 37 + y // 23) % 3 == 0 else 0
            out += bytes((min(255, 40 + (x * 150) // w + n + patch), min(255, 60 + (y * 80) // h + n // 2),
                          min(255, max(0, 180 - (x * 100) // w - patch + noise[(x * 7 + y) % 4096])), 255))
    return bytes(out)


def run(command):
    result = subprocess.run(command, capture_output=True, text=True)
    m = SUMMARY.search(result.stderr)
    if result.returncode != 0 or not m:
        sys.exit(f"{' '.join(command)} failed: {result.stderr.strip()}")
    return float(m.group(1)), float(m.group(2))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--native", default=os.path.join(ROOT, "build"))
    ap.add_argument("--windows", default=os.path.join(ROOT, "build-win64"))
    ap.add_argument("--size", default="1920x1080")
    ap.add_argument("--threads", type=int, default=0, help="0: the module's own choice")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--frames", type=int, default=20)
    ap.add_argument("--item", action="append", default=[], help="NAME=V for both (default: mode 2, Cb and Cr)")
    a = ap.parse_args()
    w, h = (int(v) for v in a.size.split("x"))
    common = ["--size", a.size] + [x for i in a.item for x in ("--item", i)]
    if a.threads:
        common += ["--threads", str(a.threads)]
    native = [os.path.join(a.native, "skarvel-auf2-host"), "--plugin",
              os.path.join(a.native, "skarvel_auf2.so")]
    wine = [os.path.join(ROOT, "cmake", "run-wine.sh"), os.path.join(a.windows, "wineprefix"),
            os.path.join(a.windows, "skarvel-auf2-host.exe"), "--plugin",
            os.path.join(a.windows, "skarvel.auf2")]
    os.environ["SKARVEL_WINEARCH"] = "win64"
    with tempfile.TemporaryDirectory() as tmp:
        source, target = os.path.join(tmp, "in.rgba"), os.path.join(tmp, "out.rgba")
        with open(source, "wb") as f:
            f.write(noisy_picture(w, h, 1) * a.frames)
        run(wine + common + [source, target])  # the Wine server up before the first timing
        times = {"native": [], "wine": []}
        for r in range(a.rounds):
            for name, command in (("native", native), ("wine", wine)) if r % 2 == 0 else \
                    (("wine", wine), ("native", native)):
                times[name].append(run(command + common + [source, target]))
        with open("/proc/loadavg") as f:
            load = f.read().split()[:3]
    med = {k: (statistics.median(t[0] for t in v), statistics.median(t[1] for t in v))
           for k, v in times.items()}
    print(f"{a.size}, {a.frames} frames a run, medians of {a.rounds} alternating rounds, "
          f"load average {' '.join(load)}")
    print("| module | processor ms/frame | wall-clock ms/frame |")
    print("|---|---|---|")
    for k in ("native", "wine"):
        print(f"| {k} | {med[k][0]:.2f} | {med[k][1]:.2f} |")
    print(f"| Wine / native | {med['wine'][0] / med['native'][0]:.2f}x | "
          f"{med['wine'][1] / med['native'][1]:.2f}x |")


if __name__ == "__main__":
    main()
