#!/usr/bin/env python3
"""Times skarvel beside ffmpeg's vaguedenoiser (chroma planes only) and hqdn3d on
the same noisy Y4M clips, as shipped and single-threaded, and measures the chroma
PSNR of each result against the clean clip.

Clips: ffmpeg's testsrc2 (edges, gradients, flat areas, text), with temporal
chroma noise from a fixed seed. Times are for the whole command (start-up,
reading and writing Y4M included for every tool), best of --repeat runs:
fps = frames / wall-clock time; CPU fps = frames / processor time of all the
command's threads, which a machine shared with other work disturbs less. The
commands run in turn, round after round, so a drift of the machine's speed
reaches all alike; ratios are against vaguedenoiser on one thread, and the
script ends with each speed target, met or missed.

Usage: bench/video_bench.py [--build DIR] [--repeat N] [--quick] [--clip LABEL]...
"""
import argparse
import math
import os
import platform
import re
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# (label, size, pixel format, frames): enough frames that each command runs
# for a second or more, so start-up and the first frame's pipeline fill weigh
# little beside the steady rate.
CASES = [
    ("720x480 4:4:4", "720x480", "yuv444p", 150),
    ("720x480 4:2:0", "720x480", "yuv420p", 300),
    ("1080p 4:2:0", "1920x1080", "yuv420p", 60),
    ("1080p 4:4:4", "1920x1080", "yuv444p", 30),
    ("2160p 4:2:0", "3840x2160", "yuv420p", 12),
]
NOISE = 10  # ffmpeg noise strength on both chroma planes
SINGLE = ["-threads", "1", "-filter_threads", "1"]
PEER = "vaguedenoiser, 1 thread"
# skarvel's threads: as shipped (the planes' threads and their modules'
# workers, every core once), and each plane's module on its plane's thread alone.
ALL, ONE = "every core", "1 a plane"
# Speeds to reach beside the single-threaded vaguedenoiser, skarvel as shipped:
# (tool, wall-clock ratio, CPU ratio).
TARGETS = [("skarvel --temporal 2", 1.5, None),
           ("skarvel (defaults, mode 2)", 3.0, 1.5), ("skarvel --mode 0", 8.0, None)]


def run(args, **kw):
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if p.returncode != 0:
        sys.exit(f"failed: {' '.join(args)}\n{p.stderr.decode()[-2000:]}")
    return p


def make_clips(tmp, size, pix_fmt, frames):
    clean, noisy = os.path.join(tmp, "clean.y4m"), os.path.join(tmp, "noisy.y4m")
    run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=size={size}:rate=25",
         "-frames:v", str(frames), "-pix_fmt", pix_fmt, "-f", "yuv4mpegpipe", clean])
    run(["ffmpeg", "-v", "error", "-y", "-i", clean, "-vf",
         f"noise=c1s={NOISE}:c2s={NOISE}:allf=t:all_seed=7", "-f", "yuv4mpegpipe", noisy])
    return clean, noisy


def chroma_psnr(result, clean):
    stats = result + ".psnr"
    run(["ffmpeg", "-v", "error", "-i", result, "-i", clean, "-lavfi",
         f"[0:v][1:v]psnr=stats_file={stats}", "-f", "null", "-"])
    mse = []
    for line in open(stats):
        u = float(re.search(r"mse_u:([\d.]+)", line).group(1))
        v = float(re.search(r"mse_v:([\d.]+)", line).group(1))
        mse.append((u + v) / 2)
    os.remove(stats)
    m = sum(mse) / len(mse)
    return math.inf if m == 0 else 10 * math.log10(255 ** 2 / m)


def timed_once(args):
    """Wall-clock time, processor time (user + system, all threads) and peak memory (MiB)."""
    start = time.perf_counter()
    p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = p.stderr.read()
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed: {' '.join(args)}\n{err.decode()[-2000:]}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def timed_rounds(commands, repeat):
    """Runs the commands in turn, round after round, so that a drift of the
    machine's speed reaches all of them alike; each one's (wall, cpu, peak)
    of every round, in order."""
    rounds = {name: [] for name, _ in commands}
    for _ in range(repeat):
        for name, command in commands:
            rounds[name].append(timed_once(command))
    return rounds


def timed_alternating(commands, repeat):
    """timed_rounds' best times of each command (the largest peak)."""
    rounds = timed_rounds(commands, repeat)
    return {name: (min(r[0] for r in runs), min(r[1] for r in runs), max(r[2] for r in runs))
            for name, runs in rounds.items()}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--quick", action="store_true", help="a quarter of the frames, one run each")
    ap.add_argument("--clip", action="append", default=[],
                    help="run only the clips whose label contains this (repeatable)")
    args = ap.parse_args()
    skarvel = os.path.join(args.build, "skarvel")
    if args.quick:
        args.repeat = 1

    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")),
               platform.processor())
    revision = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%h %s"],
                              stdout=subprocess.PIPE, text=True).stdout.strip()
    ffmpeg_version = run(["ffmpeg", "-version"]).stdout.decode().split("\n")[0]
    print(f"machine: {cpu}, {os.cpu_count()} cores; {ffmpeg_version}")
    print(f"skarvel at {revision}")
    print(f"noise: ffmpeg noise c1s=c2s={NOISE}, temporal, seed 7; times are best of {args.repeat}\n")
    print("| clip | tool | threads | fps | vs peer | CPU fps | vs peer | peak MiB | chroma PSNR dB |")
    print("|---|---|---|---|---|---|---|---|---|")

    verdicts = []
    for label, size, pix_fmt, frames in CASES:
        if args.clip and not any(c in label for c in args.clip):
            continue
        if args.quick:
            frames = max(2, frames // 4)
        with tempfile.TemporaryDirectory() as tmp:
            clean, noisy = make_clips(tmp, size, pix_fmt, frames)
            out = {}
            def to(name):
                out[name] = os.path.join(tmp, f"out{len(out)}.y4m")
                return out[name]
            ffmpeg_in = ["ffmpeg", "-v", "error", "-y"]
            runs = [
                ("vaguedenoiser", "shipped", ffmpeg_in + ["-i", noisy, "-vf", "vaguedenoiser=planes=6",
                                                           "-f", "yuv4mpegpipe", to("vs")]),
                (PEER, "1", ffmpeg_in + SINGLE + ["-i", noisy, "-vf", "vaguedenoiser=planes=6",
                                                  "-f", "yuv4mpegpipe", to("v1")]),
                ("hqdn3d (defaults)", "1", ffmpeg_in + SINGLE + ["-i", noisy, "-vf", "hqdn3d",
                                                                  "-f", "yuv4mpegpipe", to("h1")]),
                ("skarvel --temporal 2", ALL, [skarvel, "-q", "--temporal", "2", noisy, to("t2")]),
                ("skarvel --temporal 2", ONE,
                 [skarvel, "-q", "--temporal", "2", "--threads", "1", noisy, to("t1")]),
                ("skarvel (defaults, mode 2)", ALL,
                 [skarvel, "-q", "--temporal", "0", "--module-defaults", noisy, to("s2")]),
                ("skarvel (defaults, mode 2)", ONE,
                 [skarvel, "-q", "--temporal", "0", "--module-defaults", "--threads", "1", noisy,
                  to("s1")]),
                ("skarvel --auto", ALL, [skarvel, "-q", "--temporal", "0", "--auto", noisy, to("a2")]),
                ("skarvel --auto", ONE, [skarvel, "-q", "--temporal", "0", "--auto", "--threads", "1",
                                         noisy, to("a1")]),
                ("skarvel --mode 0", ALL,
                 [skarvel, "-q", "--temporal", "0", "--module-defaults", "--mode", "0", noisy,
                  to("m2")]),
                ("skarvel --mode 0", ONE, [skarvel, "-q", "--temporal", "0", "--module-defaults",
                                           "--mode", "0", "--threads", "1", noisy, to("m1")]),
            ]
            best = timed_alternating([((name, threads), command) for name, threads, command in runs],
                                     args.repeat)
            print(f"| {label}, {frames} frames | noisy input | | | | | | | {chroma_psnr(noisy, clean):.2f} |")
            peer_wall, peer_cpu, _ = best[(PEER, "1")]
            for (name, threads, command), key in zip(runs, out):
                wall, cpu, peak = best[(name, threads)]
                print(f"| | {name} | {threads} | {frames / wall:.1f} | {peer_wall / wall:.2f}x "
                      f"| {frames / cpu:.1f} | {peer_cpu / cpu:.2f}x | {peak:.0f} "
                      f"| {chroma_psnr(out[key], clean):.2f} |", flush=True)
            for tool, wall_target, cpu_target in TARGETS:
                wall, cpu, _ = best[(tool, ALL)]  # as shipped: every core once
                line = f"{label}: {tool}: {peer_wall / wall:.2f}x the peer's wall-clock speed " \
                       f"(target {wall_target}x)"
                ok = peer_wall / wall >= wall_target
                if cpu_target:
                    line += f", {peer_cpu / cpu:.2f}x its CPU speed (target {cpu_target}x)"
                    ok = ok and peer_cpu / cpu >= cpu_target
                verdicts.append(("met    " if ok else "MISSED ") + line)
    print(f"\nRatios against {PEER} (ffmpeg -threads 1 -vf vaguedenoiser=planes=6):")
    for v in verdicts:
        print(v)


if __name__ == "__main__":
    main()
