#!/usr/bin/env python3
"""Temporal chroma denoising on clips with real sub-pixel motion: skarvel's
--temporal R (motion-compensated averaging of R frames each side before the
per-frame filter) beside --temporal 0, the default, and ffmpeg's spatial and
temporal denoisers at the best of their sweeps.

Clips (640x360, 4:2:0, FRAMES frames) rendered from photographs of Debian's
plasma-workspace-wallpapers (none of them in any fit of the automatic
settings): each frame is sampled from the photograph at twice the size with a
Catmull-Rom (bicubic) kernel, then averaged 2x2, so the motion is genuine and
sub-pixel; then a camera's optical low-pass (four dots one pixel apart, in
linear light) and the camera road of bench/quality_bench.py (RGGB mosaic in
linear light, shot and read noise, ffmpeg's demosaic, 4:2:0), with fresh
noise every frame, at a chroma RMS of about 2, 4 and 7, and each level again
through libx264 (-crf 18, preset medium: its inter frames and B-frames).

  pan       0.37 px/frame right and 0.29 down over a photograph
  zoom      1.00 to 1.06 about the centre
  rotation  0.1 degree per frame about the centre
  object    an elliptical cut-out of another photograph crossing a still
            background at 10.3 px/frame right and 0.45 down
  cut       a slow pan over one photograph, then over another from frame 12
  fade      a slow pan, cross-faded to another photograph over frames 6 to 17
  flash     a slow pan, frames 11 and 12 three and two times as bright

Scores: chroma PSNR over both planes against the clean clip, as a gain over
the noisy clip, for the whole clip and apart for regions where motion
compensation can go wrong: inside the moving object (its mask from the
rendering, one chroma sample wider), the two frames each side of the cut, the
flash frames. Per frame too: for each case the lowest of (default - temporal
0) over its frames, where ghosts would show, and of (default - noisy input).

Rows: skarvel --temporal 0, --temporal 1, 2, 3 (once the tool has the option;
without it --temporal 0 is the tool as it is, the same as the default), the
default (no options), and the peers, each at the best setting of a sweep that
is climbed per clip and level ("edge" marks a best at a sweep's end): nlmeans
(chroma strength, patch, research; luma left as good as unfiltered), bm3d
(sigma, chroma planes), fftdnoiz (sigma, prev=1:next=1, chroma planes),
hqdn3d (chroma spatial and temporal strengths), atadenoise (thresholds A and
B of the chroma planes, frames). No peer is told the noise level: each one's
strength is swept instead. The targets are checked at the end.

--speed times skarvel (default, --temporal 2) against ffmpeg's vaguedenoiser
planes=6 on one thread, in alternating rounds (bench/video_bench.py's timer), at
1920x1080 and 720x480 4:2:0 (the ratio of each round, their median checked
against the target: one round on a shared machine can move by a quarter),
and gives skarvel's peak memory at 1080p for
--temporal 0 to 3 in frames (peak RSS / bytes of one 4:2:0 frame).

--floor measures what no averaging over time can take out: how far the
clean pan's chroma lies from its neighbours' moved by the best whole-picture
sub-pixel shift (an ideal one, through the Fourier transform), frames 1 to 3
apart, beside the noise's variance at each level. The camera road renders
each frame anew at its own sub-pixel phase, so its mosaic, demosaic and 4:2:0
leave each frame a little colour of its own; where that comes near the
noise, farther frames add more error than they take out. The same shifts
then carry the noisy frames: their plain averages over 2R + 1 frames, an
oracle that gives each 8x8 block the radius closest to the clean frame (a
bound above any weighting of those frames), a filter of the five middle
frames in a 3D transform (as block matching's 3D filtering does, told the
noise's spectrum), and skarvel --temporal 2 beside them, with its filter and
without.

Clips and peers' results are cached in the build's quality-photos/temporal-vN.

--sharp-camera renders the clips through a camera without the optical
low-pass, as some have: the demosaic's false colour on fine detail then
outweighs the noise and changes from frame to frame in the clean clip too,
which no denoiser that averages over time can follow.

--hd renders the same clips at 1920x1080 (the same motion in pixels of the
clip, the photographs at the render's scale) and scores skarvel's rows alone:
the peers' sweeps at that size would take hours. --build DIR with an older
build puts its figures beside. Cached in temporal-vN-hd.

Usage: bench/temporal_bench.py [--build DIR] [--quick] [--clip NAME]... [--level L]...
                                [--sharp-camera] [--hd] [--speed [--repeat N]] [--floor]
                                [--verbose]
"""
import argparse
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import quality_bench as qb  # noqa: E402

ROOT = os.path.dirname(HERE)
WIDTH, HEIGHT, FRAMES = 640, 360, 24
MARGIN = 1.125  # the photograph at the render's scale, this much larger
VERSION = 2     # part of the cache's keys: raise it when the clips change

WALLPAPERS = "usr/share/wallpapers"
PACKAGE = "plasma-workspace-wallpapers"
PHOTOS = {
    "boats": "EveningGlow/contents/images/2560x1440.jpg",
    "landing": "SafeLanding/contents/images/5120x2880.jpg",
    "cups": "ColorfulCups/contents/images/2560x1600.jpg",
    "water": "BytheWater/contents/images/2560x1440.jpg",
    "leaf": "FallenLeaf/contents/images/2560x1440.jpg",
    "path": "Path/contents/images/2560x1440.jpg",
    "moss": "OneStandsOut/contents/images/2560x1440.jpg",
    "tree": "Autumn/contents/images/2560x1440.jpg",
}
CLIPS = ["pan", "zoom", "rotation", "object", "cut", "fade", "flash"]
QUICK_CLIPS = ["pan", "object", "cut"]
CUT, FLASH = 12, {11: 3.0, 12: 2.0}
REGIONS = {"object": "in the object", "cut": "2 frames each side of the cut",
           "flash": "flash frames"}
# (label, camera shot as quality_bench's levels, through x264)
SHOTS = {label.split()[-1]: shot for label, shot, x264 in qb.CAMERA_LEVELS if not x264}
LEVELS = [("2", SHOTS["2"], False), ("4", SHOTS["4"], False), ("7", SHOTS["7"], False),
          ("2, x264", SHOTS["2"], True), ("4, x264", SHOTS["4"], True),
          ("7, x264", SHOTS["7"], True)]
QUICK_LEVELS = ["4"]

# Peers: (dimensions [(name, grid)], chain from the chosen values), quick grids.
PEERS = {
    "nlmeans": ([("s", [1, 1.5, 2, 3, 4, 5, 6, 8, 10, 13, 16, 20, 25, 30]),
                 ("pc", [3, 5, 7, 9, 11, 13, 17, 21]), ("rc", [1, 3, 5, 9, 15, 21, 27])],
                lambda s, pc, rc: f"nlmeans=s={s}:p=1:r=1:pc={pc}:rc={rc}"),
    "bm3d": ([("sigma", [1, 1.5, 2, 3, 4, 5, 6, 8, 10, 13, 16, 20, 26, 32, 40, 50,
                        64])],
             lambda s: f"bm3d=sigma={s}:planes=6"),
    "fftdnoiz": ([("sigma", [0.25, 0.5, 1, 1.5, 2, 3, 4, 6, 8, 11, 16, 22, 32, 45, 64, 100])],
                 lambda s: f"fftdnoiz=sigma={s}:prev=1:next=1:planes=6"),
    "hqdn3d": ([("spatial", [0.5, 1, 2, 3, 4, 6, 8, 11, 16, 22, 32]),
                ("temporal", [0.5, 1, 2, 3, 4, 6, 8, 11, 16, 22, 32, 45, 64])],
               lambda cs, ct: f"hqdn3d=luma_spatial=0.01:chroma_spatial={cs}:luma_tmp=0.01:"
                              f"chroma_tmp={ct}"),
    "atadenoise": ([("a", [0.005, 0.01, 0.02, 0.04, 0.08, 0.15, 0.3]),
                    ("b", [0.02, 0.04, 0.08, 0.16, 0.3, 0.6, 1.2, 2.5, 5]),
                    ("s", [5, 9, 15, 25, 41])],
                   lambda a, b, s: f"atadenoise=p=6:s={s}:1a={a}:2a={a}:1b={b}:2b={b}"),
}
# The ends of the filters' own ranges, or of what a clip of FRAMES frames can
# use: a best there is no edge of the sweep.
LIMITS = {("nlmeans", "s"): (1, 30), ("nlmeans", "rc"): (1,), ("fftdnoiz", "sigma"): (100,),
          ("atadenoise", "a"): (0, 0.3), ("atadenoise", "b"): (0, 5),
          ("atadenoise", "s"): (5, 41)}  # 41 spans a clip; 65 stalled ffmpeg 5.1 on one
QUICK_PEERS = {
    "nlmeans": [("s", [1, 2, 4, 8, 16]), ("pc", [5, 7, 9]), ("rc", [9])],
    "bm3d": [("sigma", [2, 4, 8, 16, 32])],
    "fftdnoiz": [("sigma", [1, 2, 4, 8, 16, 32])],
    "hqdn3d": [("spatial", [1, 2, 4, 8, 16]), ("temporal", [2, 4, 8, 16, 32])],
    "atadenoise": [("a", [0.02, 0.08, 0.3]), ("b", [0.04, 0.16, 0.6, 2.5]), ("s", [9])],
}

# Targets: default beside the best peer (clips without encoder, mean), beside
# --temporal 0 (same), after x264 beside the best peer (mean); the default's
# lowest against --temporal 0 in the regions and against the noisy input in
# any frame.
TARGET_PEER, TARGET_T0, TARGET_X264 = 2.5, 3.5, 1.5
TARGET_REGION, TARGET_FRAME = -0.2, -0.3


# ---- rendering ------------------------------------------------------------------

def catmull_rom(img, sx, sy):
    """img (h, w, 3) sampled at (sx, sy) with the Catmull-Rom kernel, borders
    repeated."""
    import numpy as np
    h, w = img.shape[:2]
    x0, y0 = np.floor(sx).astype(np.int64), np.floor(sy).astype(np.int64)

    def weights(t):
        t2, t3 = t * t, t * t * t
        return [-0.5 * t3 + t2 - 0.5 * t, 1.5 * t3 - 2.5 * t2 + 1,
                -1.5 * t3 + 2 * t2 + 0.5 * t, 0.5 * t3 - 0.5 * t2]
    wx, wy = weights(sx - x0), weights(sy - y0)
    xs = [np.clip(x0 + i - 1, 0, w - 1) for i in range(4)]
    out = np.zeros(sx.shape + (3,))
    for j in range(4):
        yj = np.clip(y0 + j - 1, 0, h - 1)
        row = sum(wx[i][..., None] * img[yj, xs[i]] for i in range(4))
        out += wy[j][..., None] * row
    return out


def catmull_rom_axes(img, x, y):
    """The same where the sample grid is axis-aligned: at columns x of rows y
    (1-D arrays), one axis after the other."""
    import numpy as np
    h, w = img.shape[:2]

    def taps(t, n):
        t0 = np.floor(t).astype(np.int64)
        f = t - t0
        f2, f3 = f * f, f * f * f
        weights = [-0.5 * f3 + f2 - 0.5 * f, 1.5 * f3 - 2.5 * f2 + 1,
                   -1.5 * f3 + 2 * f2 + 0.5 * f, 0.5 * f3 - 0.5 * f2]
        return [(np.clip(t0 + i - 1, 0, n - 1), weights[i]) for i in range(4)]
    rows = sum(wy[:, None, None] * img[iy] for iy, wy in taps(y, h))
    return sum(wx[None, :, None] * rows[:, ix] for ix, wx in taps(x, w))


def optical_low_pass(rgb):
    """sRGB frame through a camera's optical low-pass filter: four copies one
    pixel apart, averaged in linear light. Without it the demosaic's false
    colour on detail near the sampling limit is stronger than the noise and
    new in every frame (chroma MSE 15 between consecutive clean frames of the
    pan after exact compensation, 1.8 with it, 0.12 in the scene itself), and
    the clean clip a denoiser is scored against would flicker."""
    import numpy as np
    linear = np.pad(qb.srgb_to_linear(rgb / 255), ((0, 1), (0, 1), (0, 0)), mode="edge")
    linear = (linear[:-1, :-1] + linear[1:, :-1] + linear[:-1, 1:] + linear[1:, 1:]) / 4
    return qb.linear_to_srgb(linear) * 255


def halve(img):
    """2x2 averages: the render at the clip's size."""
    h, w = img.shape[0] // 2, img.shape[1] // 2
    return img.reshape(h, 2, w, 2, *img.shape[2:]).mean(axis=(1, 3))


class Renderer:
    def __init__(self, cache):
        self.cache, self.photos = cache, {}
        # render pixel centres, about the render's centre
        import numpy as np
        ry, rx = np.mgrid[0:2 * HEIGHT, 0:2 * WIDTH].astype(np.float64)
        self.px, self.py = rx - (WIDTH - 0.5), ry - (HEIGHT - 0.5)

    def photo(self, name):
        """The photograph in sRGB (0-255 floats), scaled to cover the render
        (twice the clip's size) with a margin."""
        import numpy as np
        if name not in self.photos:
            source = qb.photo_file(self.cache, PACKAGE, f"{WALLPAPERS}/{PHOTOS[name]}")
            probe = qb.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height", "-of", "csv=p=0", source]).stdout
            w, h = (int(x) for x in probe.decode().split(",")[:2])
            f = MARGIN * max(2 * WIDTH / w, 2 * HEIGHT / h)
            self.photos[name] = qb.read_rgb(source, round(w * f), round(h * f)).astype(np.float64)
        return self.photos[name]

    def view(self, name, dx=0.0, dy=0.0, zoom=1.0, degrees=0.0):
        """The photograph moved (clip pixels), zoomed and turned about the
        centre, at the clip's size."""
        import numpy as np
        img = self.photo(name)
        c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
        if degrees == 0:
            sx = self.px[0] / zoom + (img.shape[1] - 1) / 2 + 2 * dx
            sy = self.py[:, 0] / zoom + (img.shape[0] - 1) / 2 + 2 * dy
            return halve(np.clip(catmull_rom_axes(img, sx, sy), 0, 255))
        sx = (c * self.px - s * self.py) / zoom + (img.shape[1] - 1) / 2 + 2 * dx
        sy = (s * self.px + c * self.py) / zoom + (img.shape[0] - 1) / 2 + 2 * dy
        return halve(np.clip(catmull_rom(img, sx, sy), 0, 255))

    def clip(self, kind):
        """(sRGB frames, chroma masks of the moving object or None)."""
        import numpy as np
        frames, masks = [], None
        if kind == "pan":
            frames = [self.view("boats", 0.37 * f, 0.29 * f) for f in range(FRAMES)]
        elif kind == "zoom":
            frames = [self.view("landing", zoom=1 + 0.06 * f / (FRAMES - 1))
                      for f in range(FRAMES)]
        elif kind == "rotation":
            frames = [self.view("cups", degrees=0.1 * f) for f in range(FRAMES)]
        elif kind == "object":
            background = self.view("water")
            patch = self.photo("tree")
            a, b = 180.0, 130.0  # the ellipse's half axes, render pixels
            masks = []
            for f in range(FRAMES):
                ox, oy = -120 + 10.3 * f, -10 + 0.45 * f  # its centre, clip pixels
                ex, ey = self.px - 2 * ox, self.py - 2 * oy
                inside = ((ex / a) ** 2 + (ey / b) ** 2 <= 1).astype(np.float64)
                texture = catmull_rom_axes(patch, ex[0] + patch.shape[1] / 2 + 150,
                                           ey[:, 0] + patch.shape[0] / 2 - 50)
                texture = halve(np.clip(texture, 0, 255))
                alpha = halve(inside)[..., None]
                frames.append(alpha * texture + (1 - alpha) * background)
                covered = halve(alpha[..., 0]) > 0  # chroma samples it reaches
                grown = covered.copy()
                grown[1:] |= covered[:-1]
                grown[:-1] |= covered[1:]
                grown[:, 1:] |= covered[:, :-1]
                grown[:, :-1] |= covered[:, 1:]
                masks.append(grown)
        elif kind == "cut":
            frames = [self.view("path", 0.37 * f, 0.29 * f) if f < CUT else
                      self.view("moss", -0.37 * f, 0.21 * f) for f in range(FRAMES)]
        elif kind == "fade":
            for f in range(FRAMES):
                w = min(max((f - 5) / 13, 0.0), 1.0)
                frames.append((1 - w) * self.view("leaf", 0.3 * f, 0.2 * f) +
                              w * self.view("water", -0.25 * f, 0.35 * f))
        elif kind == "flash":
            for f in range(FRAMES):
                frame = self.view("tree", 0.37 * f, -0.29 * f)
                if f in FLASH:
                    linear = qb.srgb_to_linear(frame / 255) * FLASH[f]
                    frame = qb.linear_to_srgb(np.clip(linear, 0, 1)) * 255
                frames.append(frame)
        return frames, masks


# ---- measuring --------------------------------------------------------------------

def frame_errors(result, clean, masks=None):
    """Per frame: the sum of squared chroma errors and its sample count, over
    the whole frame and inside the mask when there is one."""
    import numpy as np
    whole, region = [], []
    for n, planes in enumerate(result.frames):
        sse, inside = 0.0, 0.0
        count = 0
        for i in (1, 2):
            d = planes[i].astype(np.float64) - clean.frames[n][i]
            sse += float(np.sum(d * d))
            count += d.size
            if masks is not None:
                inside += float(np.sum(d[masks[n]] ** 2))
        whole.append((sse, count))
        if masks is not None:
            region.append((inside, 2 * int(masks[n].sum())))
    return whole, region


def transform_filter(stack, noise, block=8, step=2):
    """The middle frame of a stack of aligned planes, filtered as one: each
    block x block x frames cube (one every step samples each way) through an
    orthonormal DCT in all three directions, then the two steps of block
    matching's 3D filtering without the matching (a hard threshold at 2.7
    times the noise's deviation for a first estimate, then a Wiener filter
    with its spectrum), the cubes laid back weighted. noise: the same frames'
    noise alone, whose spectrum per coefficient the filter is told."""
    import numpy as np

    def dct(n):
        m = np.array([[math.cos(math.pi * (2 * x + 1) * k / (2 * n)) for x in range(n)]
                      for k in range(n)])
        m[0] /= math.sqrt(2)
        return m * math.sqrt(2 / n)
    across, along = dct(block), dct(len(stack))

    def forward(c):
        return np.einsum("st,ntil->nsil", along,
                         np.einsum("ij,ntjk,lk->ntil", across, c, across))

    def inverse(c):
        return np.einsum("ij,ntil,lk->ntjk", across, np.einsum("st,nsil->ntil", along, c),
                         across)
    height, width = stack.shape[1:]
    places = [(y, x) for y in range(0, height - block + 1, step)
              for x in range(0, width - block + 1, step)]

    def cubes(frames):
        return np.stack([frames[:, y:y + block, x:x + block] for y, x in places])

    def laid_back(blocks, weights):
        total = np.zeros(stack.shape)
        norm = np.zeros(stack.shape[1:])
        for b, (y, x), w in zip(blocks, places, weights):
            total[:, y:y + block, x:x + block] += w * b
            norm[y:y + block, x:x + block] += w
        return total / np.maximum(norm, 1e-9)
    spectrum = (forward(cubes(noise)) ** 2).mean(axis=0)
    coefficients = forward(cubes(stack))
    kept = np.where(coefficients ** 2 > 2.7 ** 2 * spectrum, coefficients, 0)
    kept[:, 0, 0, 0] = coefficients[:, 0, 0, 0]
    first = laid_back(inverse(kept), 1.0 / np.maximum(1, (kept != 0).sum(axis=(1, 2, 3))))
    guide = forward(cubes(first)) ** 2
    gains = guide / (guide + spectrum)
    weights = 1.0 / np.maximum(1e-9, (gains ** 2 * spectrum).sum(axis=(1, 2, 3)))
    return laid_back(inverse(coefficients * gains), weights)[len(stack) // 2]


def psnr(pairs):
    sse, count = sum(p[0] for p in pairs), sum(p[1] for p in pairs)
    return math.inf if sse == 0 else 10 * math.log10(255 ** 2 * count / sse)


class Case:
    """One clip at one level: the clean and noisy clips, the region scored apart."""

    def __init__(self, bench, kind, level, clean, noisy, masks):
        self.bench, self.kind, self.level = bench, kind, level
        self.clean, self.masks = clean, masks
        self.noisy_bytes = noisy
        self.key = f"{kind}/{level}"
        self.noisy = self.score(qb.Clip.parse(noisy))
        self.rms = 255 / 10 ** (self.noisy["whole"] / 20)

    def score(self, result):
        whole, inside = frame_errors(result, self.clean, self.masks)
        s = {"whole": qb.chroma_psnr(result, self.clean),
             "frames": [psnr([p]) for p in whole]}
        if self.kind == "object":
            s["region"] = psnr(inside)
        elif self.kind == "cut":
            s["region"] = psnr(whole[CUT - 2:CUT + 2])
        elif self.kind == "flash":
            s["region"] = psnr([whole[f] for f in FLASH])
        return s

    def skarvel(self, options):
        p = qb.run([self.bench.skarvel, *options, "-", "-"], self.noisy_bytes)
        return self.score(qb.Clip.parse(p.stdout))

    def peer(self, chain):
        key = f"{self.key}|{chain}"
        cache = self.bench.peer_cache
        if key not in cache:
            p = qb.run(["ffmpeg", "-v", "error", "-f", "yuv4mpegpipe", "-i", "-", "-vf", chain,
                        "-f", "yuv4mpegpipe", "-"], self.noisy_bytes)
            cache[key] = self.score(qb.Clip.parse(p.stdout))
            self.bench.save_peer_cache()
        return cache[key]


def climb(dims, score, limits=None):
    """The best point of a grid of dimensions [(name, values)] by coordinate
    steps from the middle: (best score, values, whether any is at its grid's
    end other than a limit of the parameter's range, limits[name])."""
    seen = {}

    def at(point):
        if point not in seen:
            seen[point] = score([grid[i] for (_, grid), i in zip(dims, point)])
        return seen[point]
    point = tuple(len(grid) // 2 for _, grid in dims)
    while True:
        moves = [point]
        for d, (_, grid) in enumerate(dims):
            for step in (-1, 1):
                i = point[d] + step
                if 0 <= i < len(grid):
                    moves.append(point[:d] + (i,) + point[d + 1:])
        best = max(moves, key=at)
        if best == point:
            break
        point = best
    values = [grid[i] for (_, grid), i in zip(dims, point)]
    limits = limits or {}
    edge = any(len(grid) > 1 and i in (0, len(grid) - 1) and grid[i] not in limits.get(name, ())
               for (name, grid), i in zip(dims, point))
    return at(point), values, edge


# ---- the benchmark ------------------------------------------------------------------

class Bench:
    def __init__(self, args):
        self.build = os.path.abspath(args.build)
        self.skarvel = os.path.join(self.build, "skarvel")
        if not os.path.exists(self.skarvel):
            sys.exit(f"{self.skarvel} is missing: build first (cmake --build {args.build})")
        self.quick, self.verbose = args.quick, args.verbose
        self.clips, self.levels = args.clip, args.level
        self.cache = os.path.join(self.build, "quality-photos")
        # Without the low-pass the clips are others: a cache of their own.
        self.sharp = args.sharp_camera
        self.hd = args.hd
        self.folder = os.path.join(self.cache,
                                   f"temporal-v{VERSION}" + ("-sharp" if self.sharp else "") +
                                   ("-hd" if self.hd else ""))
        os.makedirs(self.folder, exist_ok=True)
        help_text = qb.run([self.skarvel, "--help"]).stdout.decode()
        self.temporal = "--temporal" in help_text
        self.peer_cache_path = os.path.join(self.folder, "peers.json")
        self.peer_cache = {}
        if os.path.exists(self.peer_cache_path):
            with open(self.peer_cache_path) as f:
                self.peer_cache = json.load(f)

    def through_lens(self, frames):
        return frames if self.sharp else [optical_low_pass(f) for f in frames]

    def save_peer_cache(self):
        """Merged with what another run may have saved meanwhile."""
        import fcntl
        with open(self.peer_cache_path + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if os.path.exists(self.peer_cache_path):
                with open(self.peer_cache_path) as f:
                    self.peer_cache = {**json.load(f), **self.peer_cache}
            part = f"{self.peer_cache_path}.{os.getpid()}.part"
            with open(part, "w") as f:
                json.dump(self.peer_cache, f)
            os.replace(part, self.peer_cache_path)

    def cases(self, kind, levels):
        """The clip's cases at the levels, rendered and cached."""
        import numpy as np
        stem = os.path.join(self.folder, kind)
        rgb, masks = None, None
        if kind == "object":
            if os.path.exists(stem + "-mask.npy"):
                masks = list(np.load(stem + "-mask.npy"))
            else:
                rgb, masks = Renderer(self.cache).clip(kind)
                rgb = self.through_lens(rgb)
                np.save(stem + "-mask.npy", np.stack(masks))

        def frames():
            nonlocal rgb
            if rgb is None:
                rgb = self.through_lens(Renderer(self.cache).clip(kind)[0])
            return rgb
        clean = qb.Clip.parse(qb.cached_bytes(stem + "-clean.y4m",
                                              lambda: qb.camera_frames(frames(), 0, 0)))
        out = []
        for label, shot, x264 in levels:
            base = label.split(",")[0]
            seed = sum(map(ord, kind)) * 1009 + int(shot * 1e5)
            noisy = qb.cached_bytes(f"{stem}-{base}.y4m",
                                    lambda: qb.camera_frames(frames(), shot, seed))
            if x264:
                noisy = qb.cached_bytes(f"{stem}-{base}-x264.y4m", lambda: qb.through_x264(noisy))
            out.append(Case(self, kind, label, clean, noisy, masks))
        return out

    def report(self):
        kinds, levels = self.selection()
        runs = [("t0", ["--temporal", "0"] if self.temporal else [])]
        if self.temporal:
            runs += [(f"R{r}", ["--temporal", str(r)]) for r in (1, 2, 3)]
        runs.append(("default", []))
        names = list(PEERS)
        missing = "missing (rows R1-R3 left out; temporal 0 = the tool as it is)"
        print(f"--temporal: {'present' if self.temporal else missing}")
        print("gains in dB over the noisy clip; peers at their best setting (edge: at the "
              "sweep's end)\n")
        header = ("| clip | level (RMS) | noisy dB | temporal 0 | " +
                  ("R 1 | R 2 | R 3 | " if self.temporal else "") + "default | " +
                  " | ".join(names) + " | default - best peer | default - t0 "
                  "| region: default - t0 (t0 gain) | worst frame: default - t0 "
                  "| worst frame: default - noisy |" +
                  (" R 1 / R 2 / R 3: region - t0; worst frame - t0 (frame); "
                   "worst frame - noisy (frame) |" if self.temporal else ""))
        print(header)
        print("|" + "---|" * (header.count("|") - 1))
        rows = []
        by_kind = {kind: self.cases(kind, levels) for kind in kinds}
        # level by level: the clips without encoder come first
        for case in [by_kind[kind][i] for i in range(len(levels)) for kind in kinds]:
            got = {}
            for name, options in runs:
                if name == "default" and not self.temporal:
                    got[name] = got["t0"]
                else:
                    got[name] = case.skarvel(options)
            peers = {}
            for name in names:
                dims = (QUICK_PEERS[name] if self.quick else PEERS[name][0])
                chain = PEERS[name][1]
                limits = {d: r for (p, d), r in LIMITS.items() if p == name}
                value, best, edge = climb(dims, lambda v: case.peer(chain(*v))["whole"], limits)
                peers[name] = (value, best, edge)
                if self.verbose:
                    print(f"  {case.key} {name}: {chain(*best)} {value:.2f}", flush=True)
            noisy = case.noisy["whole"]
            top = max(v[0] for v in peers.values()) - noisy
            t = got["t0"]
            row = dict(kind=case.kind, level=case.level, x264="x264" in case.level, peer=top)
            for name, result in got.items():
                # against --temporal 0: the region, the worst frame; the worst frame
                # against the noisy input
                per_frame = [a - b for a, b in zip(result["frames"], t["frames"])]
                vs_noisy = [a - b for a, b in zip(result["frames"], case.noisy["frames"])]
                worst = min(range(FRAMES), key=lambda f: per_frame[f])
                low = min(range(FRAMES), key=lambda f: vs_noisy[f])
                row[name] = dict(gain=result["whole"] - noisy,
                                 region=(result["region"] - t["region"]
                                         if "region" in result else None),
                                 frame_t0=(per_frame[worst], worst),
                                 frame_noisy=(vs_noisy[low], low))
            rows.append(row)
            d = row["default"]
            cells = [f"{row[name]['gain']:+.2f}" for name, _ in runs]
            for name in names:
                value, best, edge = peers[name]
                setting = ",".join(f"{n} {v:g}" for (n, _), v in
                                   zip(PEERS[name][0], best))
                cells.append(f"{value - noisy:+.2f} ({setting}{', edge' if edge else ''})")
            cells += [f"{d['gain'] - top:+.2f}", f"{d['gain'] - row['t0']['gain']:+.2f}"]
            cells.append("" if d["region"] is None else
                         f"{REGIONS[case.kind]}: {d['region']:+.2f} "
                         f"({t['region'] - case.noisy['region']:+.2f})")
            cells.append("{:+.2f} (frame {})".format(*d["frame_t0"]))
            cells.append("{:+.2f} (frame {})".format(*d["frame_noisy"]))
            if self.temporal:
                cells.append(" / ".join(
                    ("" if row[r]["region"] is None else f"{row[r]['region']:+.2f}; ") +
                    "{:+.2f} ({}); ".format(*row[r]["frame_t0"]) +
                    "{:+.2f} ({})".format(*row[r]["frame_noisy"]) for r in ("R1", "R2", "R3")))
            print(f"| {case.kind} | {case.level} ({case.rms:.2f}) | {noisy:.2f} | "
                  + " | ".join(cells) + " |", flush=True)
        self.worst_frames(rows, ["default"] + (["R1", "R2", "R3"] if self.temporal else []))
        print("\nTargets:")
        for line in self.targets(rows, "default"):
            print(line)
        if self.temporal:
            print("\nThe same figures for each --temporal R in the default's place:")
            for r in ("R1", "R2", "R3"):
                for line in self.targets(rows, r):
                    print(f"  {line}")

    def selection(self):
        """The clips and levels asked for (--clip, --level, --quick)."""
        kinds = self.clips or (QUICK_CLIPS if self.quick else CLIPS)
        levels = [l for l in LEVELS if (l[0] in self.levels if self.levels else
                                        not self.quick or l[0] in QUICK_LEVELS)]
        return kinds, levels

    def report_tool(self):
        """skarvel's rows alone (the HD clips): gains over the noisy clip, the
        region against --temporal 0, the worst frame against the noisy input."""
        kinds, levels = self.selection()
        runs = [("t0", ["--temporal", "0"])] + [(f"R{r}", ["--temporal", str(r)])
                                                for r in (1, 2, 3)] + [("default", [])]
        print("gains in dB over the noisy clip; region: minus temporal 0; worst frame: "
              "minus the noisy input\n")
        print("| clip | level | temporal 0 | R 1 | R 2 | R 3 | default | R 2 region - t0 "
              "| R 2 worst frame |")
        print("|---|---|---|---|---|---|---|---|---|")
        sums = {name: [] for name, _ in runs}
        for kind in kinds:
            for case in self.cases(kind, levels):
                got = {name: case.skarvel(options) for name, options in runs}
                noisy = case.noisy["whole"]
                cells = []
                for name, _ in runs:
                    sums[name].append(got[name]["whole"] - noisy)
                    cells.append(f"{got[name]['whole'] - noisy:+.2f}")
                r2 = got["R2"]
                region = (f"{r2['region'] - got['t0']['region']:+.2f}" if "region" in r2
                          else "")
                low = min(a - b for a, b in zip(r2["frames"], case.noisy["frames"]))
                print(f"| {kind} | {case.level} | " + " | ".join(cells) +
                      f" | {region} | {low:+.2f} |", flush=True)
        print("| mean | | " + " | ".join(f"{sum(v) / len(v):+.2f}" for v in sums.values()) +
              " | | |")

    def worst_frames(self, rows, names):
        print("\nWorst frame per clip over its levels, minus temporal 0 (ghosts) and minus "
              "the noisy input")
        for kind in dict.fromkeys(r["kind"] for r in rows):
            mine = [r for r in rows if r["kind"] == kind]
            cells = []
            for name in names:
                a = min(mine, key=lambda r: r[name]["frame_t0"][0])
                b = min(mine, key=lambda r: r[name]["frame_noisy"][0])
                cells.append(f"{'default' if name == 'default' else 'R ' + name[1]} "
                             f"{a[name]['frame_t0'][0]:+.2f} (at {a['level']}, frame "
                             f"{a[name]['frame_t0'][1]}), {b[name]['frame_noisy'][0]:+.2f} "
                             f"(at {b['level']}, frame {b[name]['frame_noisy'][1]})")
            print(f"  {kind}: " + "; ".join(cells))

    def targets(self, rows, name):
        """The targets met or missed by one row of skarvel's (the default)."""
        def mean(values):
            return sum(values) / len(values) if values else math.nan
        plain = [r for r in rows if not r["x264"]]
        coded = [r for r in rows if r["x264"]]
        verdicts = []

        label = "default" if name == "default" else f"--temporal {name[1]}"

        def check(ok, text):
            verdicts.append(("met    " if ok else "MISSED ") + text.replace(": -", f": {label} -"))
        if plain:
            v = mean([r[name]["gain"] - r["peer"] for r in plain])
            check(v >= TARGET_PEER, f"clips without encoder: - best peer {v:+.2f} dB "
                                    f"on average (target +{TARGET_PEER})")
            v = mean([r[name]["gain"] - r["t0"]["gain"] for r in plain])
            check(v >= TARGET_T0, f"clips without encoder: - temporal 0 {v:+.2f} dB "
                                  f"on average (target +{TARGET_T0})")
        if coded:
            v = mean([r[name]["gain"] - r["peer"] for r in coded])
            check(v >= TARGET_X264, f"after x264: - best peer {v:+.2f} dB on average "
                                    f"(target +{TARGET_X264})")
        regions = [r for r in rows if r[name]["region"] is not None and
                   r["kind"] in ("object", "cut")]
        if regions:
            r = min(regions, key=lambda r: r[name]["region"])
            check(r[name]["region"] >= TARGET_REGION,
                  f"in moving objects and beside cuts: - temporal 0 at lowest "
                  f"{r[name]['region']:+.2f} dB ({r['kind']}, {r['level']}; "
                  f"target >= {TARGET_REGION})")
        r = min(rows, key=lambda r: r[name]["frame_noisy"][0])
        check(r[name]["frame_noisy"][0] >= TARGET_FRAME,
              f"every frame: - noisy input at lowest {r[name]['frame_noisy'][0]:+.2f} dB "
              f"({r['kind']}, {r['level']}, frame {r[name]['frame_noisy'][1]}; "
              f"target >= {TARGET_FRAME})")
        return verdicts

    # ---- the clean clip's own change
    def floor(self):
        import numpy as np
        cases = self.cases("pan", [level for level in LEVELS if not level[2]])
        clean = cases[0].clean
        crop = 24  # the picture's edges wrap round in the transform: left out

        def shifter(plane):
            spectrum = np.fft.fft2(plane.astype(np.float64))
            fy = np.fft.fftfreq(plane.shape[0])[:, None]
            fx = np.fft.fftfreq(plane.shape[1])[None, :]
            return lambda dx, dy: np.real(np.fft.ifft2(spectrum * np.exp(
                2j * np.pi * (fx * dx + fy * dy))))

        def best_shift(frame, other):
            """The error variance of other's clean chroma moved onto frame's by
            the best shift, and that shift."""
            moves = [shifter(clean.frames[other][i]) for i in (1, 2)]

            def error(dx, dy):
                return np.mean([((moves[i - 1](dx, dy) - clean.frames[frame][i])
                                 [crop:-crop, crop:-crop] ** 2).mean() for i in (1, 2)])
            # The pan's own move (rendered at twice the size, chroma halved
            # again) as the first guess, then a grid ever finer around the best.
            best = (math.inf, -(other - frame) * 0.37 / 4, -(other - frame) * 0.29 / 4)
            span = 0.8
            for _ in range(4):
                centre = best[1:]
                for a in np.linspace(-span, span, 9):
                    for b in np.linspace(-span, span, 9):
                        e = error(centre[0] + a, centre[1] + b)
                        if e < best[0]:
                            best = (e, centre[0] + a, centre[1] + b)
                span /= 4
            return best

        frames = (8, 15)
        shifts = {(f, f + d): best_shift(f, f + d) for f in frames
                  for d in (-3, -2, -1, 1, 2, 3)}
        variances = {case.level: case.rms ** 2 for case in cases}
        print("\nThe clean pan's chroma against its neighbours' after the best whole-picture "
              "shift (frames 8 and 15, both planes, the edges left out), beside the noise "
              "variance of each level\n")
        print("| frames apart | error variance | " +
              " | ".join(f"share of the noise at RMS {level}" for level in variances) + " |")
        print("|---|---|" + "---|" * len(variances))
        for apart in (1, 2, 3):
            e = np.mean([shifts[f, f + side * apart][0] for f in frames for side in (-1, 1)])
            print(f"| {apart} | {e:.2f} | " +
                  " | ".join(f"{e / v:.2f} (noise {v:.1f})" for v in variances.values()) + " |",
                  flush=True)

        # The same shifts carry the noisy neighbours: averaging them is as well
        # as any motion compensation can align this clip. Each 8x8 block may
        # then also take whichever radius comes closest to the clean frame,
        # which no denoiser can know (and which even picks among the noise's
        # draws): a bound above any weighting of these frames. Filtering the
        # aligned frames together in a transform is not bound by it.
        block = 8
        print("\nThe noisy pan averaged over 2R + 1 frames moved by those shifts (frames 8 "
              "and 15, the edges left out), chroma gain over the noisy frames in dB; the "
              "oracle takes each 8x8 block's best R by the clean frame; the 3D transform "
              "filters the five middle frames as one, in 8x8x5 cubes every 2 samples, told "
              "the noise's spectrum; beside them skarvel --temporal 2 on the same frames, "
              "with its filter and without it (--strength 0)\n")
        print("| RMS | R 0 | R 1 | R 2 | R 3 | oracle | 3D transform, R 2 | --temporal 2 "
              "| its blend alone |")
        print("|---|---|---|---|---|---|---|---|---|")
        for case in cases:
            noisy = qb.Clip.parse(case.noisy_bytes)
            outputs = [qb.Clip.parse(qb.run([self.skarvel, *options, "-", "-"],
                                            case.noisy_bytes).stdout)
                       for options in (["--temporal", "2"],
                                       ["--auto", "--temporal", "2", "--strength", "0"])]
            errors = np.zeros(8)  # R 0 to 3, oracle, the 3D transform, the two skarvel runs
            for f in frames:
                for i in (1, 2):
                    def moved(d):
                        if d == 0:
                            return noisy.frames[f][i].astype(np.float64)
                        _, dx, dy = shifts[f, f + d]
                        return shifter(noisy.frames[f + d][i])(dx, dy)
                    whole = {d: moved(d) for d in range(-3, 4)}
                    stack = {d: whole[d][crop:-crop, crop:-crop] for d in range(-3, 4)}
                    truth = clean.frames[f][i][crop:-crop, crop:-crop].astype(np.float64)
                    noise = [noisy.frames[f + d][i].astype(np.float64) - clean.frames[f + d][i]
                             for d in range(-2, 3)]
                    filtered = transform_filter(np.stack([whole[d] for d in range(-2, 3)]),
                                                np.stack(noise))
                    errors[5] += ((filtered[crop:-crop, crop:-crop] - truth) ** 2).sum()
                    squared = []
                    for r in range(4):
                        mean = sum(stack[d] for d in range(-r, r + 1)) / (2 * r + 1)
                        squared.append((mean - truth) ** 2)
                        errors[r] += squared[-1].sum()
                    h, w = (n // block * block for n in truth.shape)
                    per_block = np.stack([q[:h, :w].reshape(h // block, block, w // block,
                                                            block).sum(axis=(1, 3))
                                          for q in squared])
                    # Samples beyond whole blocks keep R 0's error.
                    errors[4] += per_block.min(axis=0).sum() + squared[0].sum() - \
                        squared[0][:h, :w].sum()
                    for k, out in enumerate(outputs):
                        errors[6 + k] += ((out.frames[f][i][crop:-crop, crop:-crop] - truth)
                                          ** 2).sum()
            gains = 10 * np.log10(errors[0] / errors)
            print(f"| {case.level} | " + " | ".join(f"{g:+.2f}" for g in gains) + " |",
                  flush=True)

    # ---- speed and memory
    def speed(self, repeat):
        import video_bench as vb
        single = ["-threads", "1", "-filter_threads", "1"]
        sizes = [("1920x1080 4:2:0", "1920x1080", 8 if self.quick else 30),
                 ("720x480 4:2:0", "720x480", 30 if self.quick else 150)]
        frame_bytes = 1920 * 1080 * 3 // 2
        verdicts = []
        print(f"\n--temporal {'present' if self.temporal else 'missing'}; wall clock of "
              f"{repeat} alternating rounds; ratio = vaguedenoiser's time / skarvel's in the "
              f"same round, the median of the rounds (their range beside it: the machine's "
              f"load moves single rounds); fps of the best round\n")
        print("| clip | tool | fps | ratio | ratio's range | peak MiB | peak in frames |")
        print("|---|---|---|---|---|---|---|")
        for label, size, frames in sizes:
            with tempfile.TemporaryDirectory() as tmp:
                _, noisy = vb.make_clips(tmp, size, "yuv420p", frames)
                out = os.path.join(tmp, "out.y4m")
                runs = [("vaguedenoiser planes=6, 1 thread",
                         ["ffmpeg", "-v", "error", "-y", *single, "-i", noisy, "-vf",
                          "vaguedenoiser=planes=6", "-f", "yuv4mpegpipe", out]),
                        ("skarvel default", [self.skarvel, "-q", noisy, out])]
                if self.temporal:
                    radii = (0, 1, 2, 3) if size == "1920x1080" else (2,)
                    runs += [(f"skarvel --temporal {r}", [self.skarvel, "-q", "--temporal",
                                                          str(r), noisy, out]) for r in radii]
                rounds = vb.timed_rounds(runs, repeat)
                peer = [r[0] for r in rounds[runs[0][0]]]
                for name, _ in runs:
                    walls = [r[0] for r in rounds[name]]
                    ratios = sorted(p / w for p, w in zip(peer, walls))
                    ratio = statistics.median(ratios)
                    peak = max(r[2] for r in rounds[name])
                    frames_held = (f"{peak * 2 ** 20 / frame_bytes:.1f}"
                                   if size == "1920x1080" and name != runs[0][0] else "")
                    print(f"| {label}, {frames} frames | {name} | {frames / min(walls):.1f} "
                          f"| {ratio:.2f}x | {ratios[0]:.2f} to {ratios[-1]:.2f} | {peak:.0f} "
                          f"| {frames_held} |", flush=True)
                    if name in ("skarvel default", "skarvel --temporal 2"):
                        verdicts.append(("met    " if ratio >= 1.5 else "MISSED ") +
                                        f"{label}: {name} {ratio:.2f}x vaguedenoiser's speed "
                                        f"(target 1.5x)")
        print("\nTargets:")
        for v in verdicts:
            print(v)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--quick", action="store_true",
                    help=f"clips {', '.join(QUICK_CLIPS)} at one level, small sweeps")
    ap.add_argument("--speed", action="store_true",
                    help="speed beside vaguedenoiser and peak memory instead")
    ap.add_argument("--repeat", type=int, default=5, help="--speed: alternating rounds")
    ap.add_argument("--floor", action="store_true",
                    help="how far the clean pan's frames lie from their neighbours' best shift, "
                         "and how well averages and a 3D transform filter of the noisy "
                         "frames so aligned do, instead")
    ap.add_argument("--clip", action="append", default=[], choices=CLIPS,
                    help="only this clip (repeatable)")
    ap.add_argument("--level", action="append", default=[], choices=[l[0] for l in LEVELS],
                    help="only this level (repeatable)")
    ap.add_argument("--verbose", action="store_true", help="each peer's best chain too")
    ap.add_argument("--sharp-camera", action="store_true",
                    help="a camera without the optical low-pass: the demosaic's false colour "
                         "in every frame, the clean clip's too")
    ap.add_argument("--hd", action="store_true",
                    help="the clips at 1920x1080, skarvel's rows alone")
    args = ap.parse_args()
    if args.hd:
        global WIDTH, HEIGHT
        WIDTH, HEIGHT = 1920, 1080
    qb.ensure_packages(["ffmpeg"])
    qb.ensure_numpy()
    start = time.time()
    bench = Bench(args)
    revision = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%h %s"],
                              stdout=subprocess.PIPE, text=True).stdout.strip()
    ffmpeg_version = qb.run(["ffmpeg", "-version"]).stdout.decode().split("\n")[0]
    print(f"{os.cpu_count()} cores; {ffmpeg_version}; skarvel at {revision}")
    if args.speed:
        bench.speed(1 if args.quick else args.repeat)
    elif args.floor:
        bench.floor()
    else:
        print(f"clips {WIDTH}x{HEIGHT} 4:2:0, {FRAMES} frames, camera noise fresh per frame")
        if args.hd:
            bench.report_tool()
        else:
            bench.report()
    print(f"\n{time.time() - start:.0f} s")


if __name__ == "__main__":
    main()
