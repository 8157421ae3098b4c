#!/usr/bin/env python3
"""Chroma denoising quality on photographs: skarvel --auto beside the best
setting of a sweep of skarvel's band strengths and strength, and beside
ffmpeg's vaguedenoiser at the best threshold of a sweep, with the noise level
--auto estimated beside the true one.

Photographs: scikit-image's sample photographs (Debian's python3-skimage) and
matplotlib's (python-matplotlib-data), as Y4M at 4:4:4 and 4:2:0 (BT.601,
limited range). Each becomes a clip of FRAMES frames, each frame with fresh
white Gaussian noise of deviation sigma (8-bit steps) on both chroma planes,
rounded and clamped as a camera or encoder would. Chroma PSNR is over both
chroma planes of all frames against the clean clip; a case's figure is the
mean over its photographs.

  noisy     the noisy clip
  auto      skarvel --auto: its own estimate of the level, its own settings
  sweep     skarvel with the best of: band strengths all 100, or 50 with the
            two finest at 100; strength 25 to 500 % (beyond the track bar's
            200 where the noise needs it); other tracks at their defaults.
            "Best" is the one setting with the highest mean over the case's
            photographs, as a user tuning on such footage would find it;
            beside it, how far --auto stays from each photograph's own best
            setting of the sweep (mean over all, and over the unfitted ones)
  vd        vaguedenoiser planes=6 (chroma only), the best threshold of 1 to 64
  sigma     the level --auto estimated (mean and range over photographs and
            planes) against the true one; rounding to whole samples adds
            1/12 of a step squared, so the true level is sqrt(s^2 + 1/12)

At sigma 0 there is nothing to remove: the row gives how far --auto moves the
clean clip (its PSNR against it). All photographs count; six of them were
used to fit --auto's settings (--fit), the rest were not (marked *).

--camera puts the photographs through a camera's road instead (after Brooks
et al., "Unprocessing Images for Learned Raw Denoising"): an RGGB mosaic in
linear light, shot and read noise there, ffmpeg's demosaic, 4:2:0; three
levels, two of them again after libx264 -crf 18, and a pan with x264's inter
frames. Beside --auto: the best single setting a coordinate search over all
the module's tracks finds for each set, and vaguedenoiser, hqdn3d (chroma
spatial only), nlmeans and bm3d at the best strength of their sweeps. Clips,
peers' results and searches are cached in the build's quality-photos folder.

--bands compares, set by set, the camera noise's own deviation by
decomposition level (noisy minus clean, decomposed with the filter's
Daubechies-4 wavelet as the estimate does) with what --auto --verbose read.

--worst looks for the picture the default harms: colourful, finely textured
photographs (fur, feathers, fruit, foliage, fabric, paintings, graffiti, sweets)
from Debian's packages, each whole, as its most colourful quarter and as a
small crop one texture fills, clean and through the camera road at chroma RMS
about 0.5, 1, 2, 4 and 7, and clean, 2, 4 and 7 again after libx264; each
clip FRAMES frames with fresh noise per frame (clean: a still, the same
picture in each, and once a single frame). Per case:
the default's gain (the automatic settings), its estimate beside the true
RMS, the gain with the true level given (--noise), and vaguedenoiser's at
each threshold of a small sweep; per level the worst picture, how many lose
more than 0.3 dB, and the mean beside vaguedenoiser's best single threshold.
None of these photographs is in any fit; those marked * were not looked at
while the estimate and the guard were made either.

--fit refits skarvel's table of settings by noise level
(tools/video/analysis/settings_table.txt) on camera and white noise together,
on the fitting photographs only, and prints its rows; --fit modes measures
the factor on the level that suits modes 0, 1 and 3, on the table as it
stands. The settings for a level and a table come from the tool itself (its
hidden settings-for command), which the benchmark never re-implements.

Packages: ffmpeg and python3-numpy are installed with apt-get when run as
root. The photographs are read from the packages' files when they are
installed; otherwise the two packages are fetched with apt-get download and
unpacked into the cache directory (installing python3-skimage would bring in
SciPy, Matplotlib and more for nothing). Without numpy in this interpreter
the script runs itself again under /usr/bin/python3.

Usage: bench/quality_bench.py [--build DIR] [--quick] [--camera] [--bands] [--worst]
                               [--fit [modes]] [--verbose]
"""
import argparse
import glob
import json
import math
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SYSTEM_PYTHON = "/usr/bin/python3"
PEER_CACHE_LOCK = __import__("threading").Lock()  # the worst case measures on two threads

SKIMAGE = "usr/lib/python3/dist-packages/skimage/data"
MATPLOTLIB = "usr/share/matplotlib/mpl-data/sample_data"
# (name, package, file in the package, used for fitting, ffmpeg scaling or None)
PHOTOS = [
    ("astronaut", "python3-skimage", f"{SKIMAGE}/astronaut.png", True, None),
    ("chelsea", "python3-skimage", f"{SKIMAGE}/chelsea.png", True, None),
    ("coffee", "python3-skimage", f"{SKIMAGE}/coffee.png", True, None),
    ("rocket", "python3-skimage", f"{SKIMAGE}/rocket.jpg", True, None),
    ("motorcycle", "python3-skimage", f"{SKIMAGE}/motorcycle_left.png", True, None),
    ("grace_hopper", "python-matplotlib-data", f"{MATPLOTLIB}/grace_hopper.jpg", True, None),
    ("ihc", "python3-skimage", f"{SKIMAGE}/ihc.png", False, None),
    ("hubble", "python3-skimage", f"{SKIMAGE}/hubble_deep_field.jpg", False, None),
    # 1411x1411: too large for the filter at 4:4:4
    ("retina", "python3-skimage", f"{SKIMAGE}/retina.jpg", False, "704:704"),
]
QUICK_PHOTOS = ["astronaut", "coffee", "ihc"]
LAYOUTS = [("4:4:4", "yuv444p"), ("4:2:0", "yuv420p")]
SIGMAS = [0, 2, 3, 6, 10]
FRAMES = 2
SETTINGS_TABLE = os.path.join(ROOT, "tools", "video", "analysis", "settings_table.txt")

SWEEP_SHAPES = [("nr 100", [100] * 6), ("nr 50,..,100,100", [50, 50, 50, 50, 100, 100])]
SWEEP_STRENGTHS = [25, 50, 75, 100, 125, 150, 200, 250, 300, 400, 500]
VD_THRESHOLDS = [1, 1.5, 2, 3, 4, 6, 8, 11, 16, 22, 32, 45, 64]
QUICK_SWEEP_STRENGTHS = [50, 100, 150, 200, 300, 400, 500]
QUICK_VD_THRESHOLDS = [2, 4, 8, 16, 32, 64]


# ---- setting up ---------------------------------------------------------------

def ensure_packages(names):
    missing = [n for n in names if subprocess.run(
        ["dpkg-query", "-W", "-f=${Status}", n], stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL, text=True).stdout.find("install ok installed") < 0]
    if not missing:
        return
    if os.geteuid() != 0:
        sys.exit(f"missing packages: {' '.join(missing)} (run as root or install them)")
    print(f"installing: {' '.join(missing)}", file=sys.stderr)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "update", "-qq"], check=True, env=env)
    subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", *missing],
                   check=True, env=env, stdout=sys.stderr)


def ensure_numpy():
    try:
        import numpy  # noqa: F401
    except ImportError:
        ensure_packages(["python3-numpy"])
        if os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON):
            os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, *sys.argv])
        sys.exit("numpy is missing (python3-numpy)")


def photo_file(cache, package, path):
    """The photograph's file: from the installed package, or from the package
    fetched with apt-get download and unpacked into the cache."""
    installed = "/" + path
    if os.path.exists(installed):
        return installed
    unpacked = os.path.join(cache, "packages", path)
    if not os.path.exists(unpacked):
        debs = os.path.join(cache, "debs")
        os.makedirs(debs, exist_ok=True)
        if not glob.glob(os.path.join(debs, package + "_*.deb")):
            p = subprocess.run(["apt-get", "download", package], cwd=debs,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            if p.returncode != 0 and os.geteuid() == 0:
                subprocess.run(["apt-get", "update", "-qq"], check=True)
                p = subprocess.run(["apt-get", "download", package], cwd=debs,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            if p.returncode != 0:
                sys.exit(f"cannot fetch {package}: {p.stderr.strip()}")
        deb = glob.glob(os.path.join(debs, package + "_*.deb"))[0]
        subprocess.run(["dpkg-deb", "-x", deb, os.path.join(cache, "packages")], check=True)
    return unpacked


def run(args, data=None):
    p = subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       stdin=None if data is not None else subprocess.DEVNULL)
    if p.returncode != 0:
        sys.exit(f"failed: {' '.join(args)}\n{p.stderr.decode()[-2000:]}")
    return p


# ---- clips ----------------------------------------------------------------------

class Clip:
    """A Y4M clip as numpy planes: header line and, per frame, [Y, U, V]."""

    def __init__(self, header, frames):
        self.header, self.frames = header, frames

    @staticmethod
    def parse(data):
        import numpy as np
        end = data.index(b"\n")
        header = data[:end].decode()
        fields = {f[0]: f[1:] for f in header.split()[1:]}
        w, h = int(fields["W"]), int(fields["H"])
        sub = 2 if fields.get("C", "420").startswith("420") else 1
        cw, ch = -(-w // sub), -(-h // sub)
        frames, pos = [], end + 1
        while pos < len(data):
            pos = data.index(b"\n", pos) + 1
            planes = []
            for pw, ph in ((w, h), (cw, ch), (cw, ch)):
                planes.append(np.frombuffer(data, np.uint8, pw * ph, pos).reshape(ph, pw))
                pos += pw * ph
            frames.append(planes)
        return Clip(header, frames)

    def bytes(self):
        out = [self.header.encode() + b"\n"]
        for planes in self.frames:
            out.append(b"FRAME\n")
            out.extend(p.tobytes() for p in planes)
        return b"".join(out)

    def chroma_size(self):
        u = self.frames[0][1]
        return u.shape[1], u.shape[0]


def clean_clip(source, scale, pix_fmt):
    chain = ("crop=trunc(iw/2)*2:trunc(ih/2)*2" + (f",scale={scale}" if scale else "") +
             ",scale=out_range=tv:out_color_matrix=bt601")
    data = run(["ffmpeg", "-v", "error", "-nostdin", "-i", source, "-vf", chain,
                "-pix_fmt", pix_fmt, "-frames:v", "1", "-f", "yuv4mpegpipe", "-"]).stdout
    return Clip.parse(data)


def noisy_clip(clean, sigma, seed):
    import numpy as np
    rng = np.random.default_rng(seed)
    frames = []
    for _ in range(FRAMES):
        y, u, v = clean.frames[0]
        noisy = [y]
        for p in (u, v):
            noisy.append(np.clip(np.rint(p + rng.normal(0.0, sigma, p.shape)), 0, 255)
                         .astype(np.uint8) if sigma > 0 else p.copy())
        frames.append(noisy)
    return Clip(clean.header, frames)


def chroma_psnr(result, clean):
    """Over both chroma planes of all frames; a clean clip of one frame is the
    reference of every frame, a longer one frame by frame."""
    import numpy as np
    squares = count = 0
    for n, planes in enumerate(result.frames):
        reference = clean.frames[min(n, len(clean.frames) - 1)]
        for i in (1, 2):
            d = planes[i].astype(np.float64) - reference[i]
            squares += float(np.sum(d * d))
            count += d.size
    mse = squares / count
    return math.inf if mse == 0 else 10 * math.log10(255 ** 2 / mse)


# ---- camera noise ---------------------------------------------------------------
#
# After Brooks et al., "Unprocessing Images for Learned Raw Denoising" (CVPR
# 2019): the photograph's sRGB made linear, mosaicked to RGGB (one colour a
# pixel), noise of variance shot * x + read^2 added in linear raw (x from 0 to
# 1, read from shot as that paper relates them on average, log read = 2.18 log
# shot + 1.20), demosaicked by ffmpeg, the sRGB curve again, BT.601 limited
# range 4:2:0 at 8 bits. The clean reference is the same road without noise.

# (label, shot, x264): shot chosen so that the chroma RMS of the noise is
# about 2, 4 and 7 8-bit steps over the photographs.
CAMERA_LEVELS = [("camera 2", 0.0018, False), ("camera 4", 0.0075, False),
                 ("camera 7", 0.025, False), ("camera 4, x264", 0.0075, True),
                 ("camera 7, x264", 0.025, True)]
CAMERA_SIDE = 480  # the photographs' longer side, so that bm3d stays affordable
PAN = ("motorcycle", 320, 224, 12, "camera 4")  # photograph, window, frames, level
X264 = ["-c:v", "libx264", "-crf", "18", "-preset", "medium", "-threads", "1"]
CAMERA_VERSION = 1  # part of the cache's keys: raise it when the clips change


def srgb_to_linear(x):
    import numpy as np
    return np.where(x <= 0.04045, x / 12.92, ((x + 0.055) / 1.055) ** 2.4)


def linear_to_srgb(x):
    import numpy as np
    return np.where(x <= 0.0031308, 12.92 * x, 1.055 * np.maximum(x, 0.0031308) ** (1 / 2.4) - 0.055)


def read_rgb(source, width, height):
    """The photograph as 8-bit sRGB, scaled to width x height."""
    import numpy as np
    data = run(["ffmpeg", "-v", "error", "-nostdin", "-i", source, "-vf",
                f"scale={width}:{height}:flags=lanczos", "-frames:v", "1", "-pix_fmt", "rgb24",
                "-f", "rawvideo", "-"]).stdout
    return np.frombuffer(data, np.uint8).reshape(height, width, 3)


def camera_frames(rgb_frames, shot, seed):
    """Y4M 4:2:0 bytes of the frames through the camera road; shot 0: no noise."""
    import numpy as np
    rng = np.random.default_rng(seed)
    height, width = rgb_frames[0].shape[:2]
    read = math.exp(2.18 * math.log(shot) + 1.20) if shot > 0 else 0.0
    raws = []
    for rgb in rgb_frames:
        linear = srgb_to_linear(rgb.astype(np.float64) / 255)
        raw = np.empty((height, width))
        raw[0::2, 0::2] = linear[0::2, 0::2, 0]
        raw[0::2, 1::2] = linear[0::2, 1::2, 1]
        raw[1::2, 0::2] = linear[1::2, 0::2, 1]
        raw[1::2, 1::2] = linear[1::2, 1::2, 2]
        if shot > 0:
            raw = raw + rng.standard_normal(raw.shape) * np.sqrt(shot * raw + read * read)
        raws.append(np.rint(np.clip(raw, 0, 1) * 65535).astype("<u2").tobytes())
    size = f"{width}x{height}"
    rgb48 = run(["ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "bayer_rggb16le", "-s",
                 size, "-i", "-", "-f", "rawvideo", "-pix_fmt", "rgb48le", "-"],
                b"".join(raws)).stdout
    linear = np.frombuffer(rgb48, "<u2").astype(np.float64) / 65535
    srgb = np.rint(linear_to_srgb(linear) * 65535).astype("<u2").tobytes()
    return run(["ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgb48le", "-s", size,
                "-r", "25", "-i", "-", "-vf", "scale=out_range=tv:out_color_matrix=bt601",
                "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", "-"], srgb).stdout


def through_x264(y4m):
    """The clip encoded by libx264 at -crf 18 (its inter frames too) and decoded."""
    h264 = run(["ffmpeg", "-v", "error", "-f", "yuv4mpegpipe", "-i", "-", *X264, "-f", "h264",
                "-"], y4m).stdout
    return run(["ffmpeg", "-v", "error", "-f", "h264", "-i", "-", "-pix_fmt", "yuv420p",
                "-f", "yuv4mpegpipe", "-"], h264).stdout


def noise_rms(noisy, clean):
    """The chroma RMS of the noise, in 8-bit steps, over both planes and all frames."""
    return 255 / 10 ** (chroma_psnr(noisy, clean) / 20)


def cached_bytes(path, make):
    if os.path.exists(path):
        with open(path, "rb") as f:
            return f.read()
    data = make()
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".part", "wb") as f:
        f.write(data)
    os.replace(path + ".part", path)
    return data


# ---- the worst case --------------------------------------------------------------
#
# Pictures whose colour detail is fine and saturated: where an estimate that
# takes colour texture for noise clears the picture. (name, package, file,
# looked at while the estimate and the guard were made); * in the report
# marks the others, held out.
OPENCV = "usr/share/doc/opencv-doc/examples/data"
WALLPAPERS = "usr/share/wallpapers"
WORST_PHOTOS = [
    ("fruits", "opencv-doc", f"{OPENCV}/fruits.jpg", True),
    ("graffiti", "opencv-doc", f"{OPENCV}/graf1.png", True),
    ("dog", "opencv-doc", f"{OPENCV}/chicky_512.png", True),
    ("knit", "opencv-doc", f"{OPENCV}/rubberwhale1.png", True),
    ("leaves", "plasma-workspace-wallpapers", f"{WALLPAPERS}/FallenLeaf/contents/images/1920x1080.jpg", True),
    ("forest", "plasma-workspace-wallpapers", f"{WALLPAPERS}/Path/contents/images/1920x1080.jpg", True),
    ("squirrel", "opencv-doc", f"{OPENCV}/squirrel_cls.jpg", True),
    ("starry_night", "opencv-doc", f"{OPENCV}/starry_night.jpg", True),
    ("mandrill", "opencv-doc", f"{OPENCV}/baboon.jpg", False),
    ("butterfly", "opencv-doc", f"{OPENCV}/butterfly.jpg", False),
    ("sweets", "opencv-doc", f"{OPENCV}/smarties.png", False),
    ("aloe_fabric", "opencv-doc", f"{OPENCV}/aloeL.jpg", False),
    ("cups", "plasma-workspace-wallpapers", f"{WALLPAPERS}/ColorfulCups/contents/images/2560x1600.jpg", False),
    ("moss", "plasma-workspace-wallpapers", f"{WALLPAPERS}/OneStandsOut/contents/images/1920x1080.jpg", False),
    ("boats", "plasma-workspace-wallpapers", f"{WALLPAPERS}/BytheWater/contents/images/1920x1080.jpg", False),
    ("painted_tree", "plasma-workspace-wallpapers", f"{WALLPAPERS}/Autumn/contents/images/1920x1080.jpg", False),
    ("marble", "gimp-data", "usr/share/gimp/2.0/scripts/images/texture.jpg", False),
    ("cat", "python3-skimage", f"{SKIMAGE}/chelsea.png", False),
]
QUICK_WORST = ["fruits", "mandrill", "moss", "knit"]
# (label, shot, x264): shot for a chroma RMS of about 0.5, 1, 2, 4 and 7.
WORST_LEVELS = [("clean, one frame", 0, False), ("clean", 0, False), ("0.5", 0.00011, False),
                ("1", 0.00045, False), ("2", 0.0018, False), ("4", 0.0075, False), ("7", 0.025, False),
                ("clean, x264", 0, True), ("2, x264", 0.0018, True), ("4, x264", 0.0075, True),
                ("7, x264", 0.025, True)]
WORST_VD = [0.5, 1, 1.5, 2, 3, 4, 6, 8, 11]
WORST_SIDE = 480      # the whole picture's longer side
WORST_DETAIL = 960    # the longer side the crops are cut from
WORST_SMALL = 128     # the small crop's side
WORST_VERSION = 1     # part of the cache's keys


def colour_busiest(rgb, height, width):
    """The window of height x width (multiples of 4) whose colour differences
    change most from sample to sample: where colour texture fills it."""
    import numpy as np
    f = rgb.astype(np.float64)
    chroma = np.stack([f[..., 0] - f[..., 1], f[..., 2] - f[..., 1]])
    busy = (np.abs(np.diff(chroma, axis=1))[:, :, :-1] +
            np.abs(np.diff(chroma, axis=2))[:, :-1, :]).sum(axis=0)
    total = np.zeros((busy.shape[0] + 1, busy.shape[1] + 1))
    total[1:, 1:] = busy.cumsum(0).cumsum(1)
    best, at = -1.0, (0, 0)
    for y in range(0, busy.shape[0] - height + 1, 8):
        for x in range(0, busy.shape[1] - width + 1, 8):
            v = (total[y + height, x + width] - total[y, x + width] - total[y + height, x] +
                 total[y, x])
            if v > best:
                best, at = v, (y, x)
    y, x = at
    return np.ascontiguousarray(rgb[y:y + height, x:x + width])


# ---- the tools --------------------------------------------------------------------

class Case:
    """One photograph at one layout and level: its clean and noisy clips."""

    def __init__(self, bench, name, layout, clean, sigma, fit, noisy=None, key=None):
        self.bench, self.name, self.layout, self.fit = bench, name, layout, fit
        self.clean, self.sigma = clean, sigma
        if noisy is None:
            seed = (sum(map(ord, name)) * 1009 + int(sigma * 10)) * 7 + (layout == "4:2:0")
            noisy = noisy_clip(clean, sigma, seed)
        self.noisy = noisy
        self.key = key  # names the clip in the peers' cache; None: not cached
        self.noisy_bytes = self.noisy.bytes()
        self.noisy_psnr = chroma_psnr(self.noisy, clean)

    def skarvel(self, options):
        p = run([self.bench.skarvel, *options, "-", "-"], self.noisy_bytes)
        return chroma_psnr(Clip.parse(p.stdout), self.clean), p.stderr.decode()

    def peer(self, chain):
        """Chroma PSNR after an ffmpeg filter chain; cached for clips with a key."""
        key = f"{self.key}|{chain}"
        if self.key is not None and key in self.bench.peer_cache:
            return self.bench.peer_cache[key]
        p = run(["ffmpeg", "-v", "error", "-f", "yuv4mpegpipe", "-i", "-", "-vf", chain,
                 "-f", "yuv4mpegpipe", "-"], self.noisy_bytes)
        value = chroma_psnr(Clip.parse(p.stdout), self.clean)
        if self.key is not None:
            self.bench.peer_cache[key] = value
            self.bench.save_peer_cache()
        return value

    def vaguedenoiser(self, threshold):
        return self.peer(f"vaguedenoiser=threshold={threshold}:planes=6")


def tracks(bands, strength, edge=None, vertical=None):
    out = [f"{7 + i}={b}" for i, b in enumerate(bands)] + [f"13={strength}"]
    if edge is not None:
        out += [f"{1 + i}={e}" for i, e in enumerate(edge)]
    if vertical is not None:
        out.append(f"14={vertical}")
    return [a for t in out for a in ("--track", t)]


def auto_levels(stderr):
    """The levels --auto names in its summary, by channel."""
    import re
    m = re.search(r"noise (.*?) in 8-bit steps", stderr)
    return {c: float(v) for c, v in re.findall(r"(Cb|Cr) ([\d.]+)", m.group(1))}


class Bench:
    def __init__(self, args):
        self.skarvel = os.path.join(os.path.abspath(args.build), "skarvel")
        if not os.path.exists(self.skarvel):
            sys.exit(f"{self.skarvel} is missing: build first (cmake --build {args.build})")
        self.cache = os.path.join(os.path.abspath(args.build), "quality-photos")
        self.quick = args.quick
        self.verbose = args.verbose
        self.photos = [p for p in PHOTOS if not args.quick or p[0] in QUICK_PHOTOS]
        self.clean = {}
        # All of them: the pan is over one that --quick leaves out.
        self.sources = {name: photo_file(self.cache, package, path)
                        for name, package, path, _, _ in PHOTOS}
        for name, package, path, fit, scale in self.photos:
            if not args.camera:
                for layout, pix_fmt in LAYOUTS:
                    self.clean[(name, layout)] = clean_clip(self.sources[name], scale, pix_fmt)
        self.peer_cache_path = os.path.join(self.cache, f"peers-v{CAMERA_VERSION}.json")
        self.peer_cache = {}
        if os.path.exists(self.peer_cache_path):
            with open(self.peer_cache_path) as f:
                self.peer_cache = json.load(f)

    def save_peer_cache(self):
        with PEER_CACHE_LOCK, open(self.peer_cache_path + ".part", "w") as f:
            json.dump(self.peer_cache, f, indent=0, sort_keys=True)
            os.replace(self.peer_cache_path + ".part", self.peer_cache_path)

    # ---- camera noise
    def photo_rgb(self, name, longest):
        """The photograph in sRGB, its longer side scaled to longest, both
        sides multiples of 4 (whole Bayer cells, whole 4:2:0 chroma pairs)."""
        probe = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                     "stream=width,height", "-of", "csv=p=0", self.sources[name]]).stdout
        w, h = (int(x) for x in probe.decode().split(",")[:2])
        f = longest / max(w, h)
        return read_rgb(self.sources[name], int(w * f) // 4 * 4, int(h * f) // 4 * 4)

    def camera_sets(self):
        """[(label, cases)]: each camera level over the photographs, then the pan."""
        folder = os.path.join(self.cache, f"camera-v{CAMERA_VERSION}")
        rgb = {name: self.photo_rgb(name, CAMERA_SIDE) for name, *_ in self.photos}
        sets = []
        for label, shot, x264 in CAMERA_LEVELS:
            cases = []
            for name, _, _, fit, _ in self.photos:
                tag = label.replace(", ", "-").replace(" ", "")
                clean = Clip.parse(cached_bytes(os.path.join(folder, f"{name}-clean.y4m"),
                                                lambda: camera_frames([rgb[name]], 0, 0)))
                seed = sum(map(ord, name)) * 1009 + int(shot * 1e5)
                raw = cached_bytes(os.path.join(folder, f"{name}-{tag.split('-')[0]}.y4m"),
                                   lambda: camera_frames([rgb[name]] * FRAMES, shot, seed))
                rms = noise_rms(Clip.parse(raw), clean)
                noisy = raw if not x264 else cached_bytes(
                    os.path.join(folder, f"{name}-{tag}.y4m"), lambda: through_x264(raw))
                cases.append(Case(self, name, "4:2:0", clean, rms, fit, Clip.parse(noisy),
                                  f"{tag}/{name}"))
            sets.append((label, cases))
        name, width, height, frames, level = PAN
        shot = next(s for l, s, _ in CAMERA_LEVELS if l == level)
        big = self.photo_rgb(name, CAMERA_SIDE)
        windows = [big[f // 2:f // 2 + height, f:f + width] for f in range(frames)]
        clean = Clip.parse(cached_bytes(os.path.join(folder, "pan-clean.y4m"),
                                        lambda: camera_frames(windows, 0, 0)))
        raw = cached_bytes(os.path.join(folder, "pan-noisy.y4m"),
                           lambda: camera_frames(windows, shot, 77))
        rms = noise_rms(Clip.parse(raw), clean)
        noisy = cached_bytes(os.path.join(folder, "pan-x264.y4m"), lambda: through_x264(raw))
        fit = next(p[3] for p in PHOTOS if p[0] == name)
        sets.append((f"pan over {name}, {level}, x264",
                     [Case(self, "pan", "4:2:0", clean, rms, fit, Clip.parse(noisy), "pan")]))
        return sets

    def cases(self, layout, sigma, fitting_only=False):
        return [Case(self, name, layout, self.clean[(name, layout)], sigma, fit)
                for name, _, _, fit, _ in self.photos if fit or not fitting_only]

    # ---- the benchmark
    def report(self):
        strengths = QUICK_SWEEP_STRENGTHS if self.quick else SWEEP_STRENGTHS
        thresholds = QUICK_VD_THRESHOLDS if self.quick else VD_THRESHOLDS
        print("| layout | sigma | noisy dB | --auto dB (gain) | sweep best dB (gain), setting "
              "| --auto - sweep | --auto - each photograph's best: all / unfitted* "
              "| vaguedenoiser best dB (gain), threshold | --auto - vd "
              "| sigma estimated: mean (range) | estimate / true |")
        print("|---|---|---|---|---|---|---|---|---|---|---|")
        for layout, _ in LAYOUTS:
            for sigma in SIGMAS:
                cases = self.cases(layout, sigma)
                autos, estimates = [], []
                for c in cases:
                    value, err = c.skarvel(["--auto"])
                    autos.append(value)
                    estimates.extend(auto_levels(err).values())
                    if self.verbose:
                        print(f"  {layout} sigma {sigma} {c.name}{'' if c.fit else '*'}: noisy "
                              f"{c.noisy_psnr:.2f} --auto {value:.2f} "
                              f"({err.strip().splitlines()[-1]})", flush=True)
                truth = math.sqrt(sigma ** 2 + 1 / 12)
                est = (f"{mean(estimates):.2f} ({min(estimates):.2f}-{max(estimates):.2f})")
                ratio = (f"{min(estimates) / truth:.3f}-{max(estimates) / truth:.3f}"
                         if sigma > 0 else "")
                if sigma == 0:
                    moved = [a for a in autos if a < math.inf]
                    print(f"| {layout} | 0 | (clean) | lowest {min(autos):.2f} from the clean clip"
                          f" ({len(autos) - len(moved)} of {len(autos)} unchanged) | | | | | "
                          f"| {est} | |", flush=True)
                    continue
                noisy = mean([c.noisy_psnr for c in cases])
                best = (-math.inf, "")
                each = [-math.inf] * len(cases)  # the best setting of each photograph
                for label, bands in SWEEP_SHAPES:
                    for s in strengths:
                        values = [c.skarvel(tracks(bands, s))[0] for c in cases]
                        each = [max(e, v) for e, v in zip(each, values)]
                        best = max(best, (mean(values), f"{label}, strength {s}"))
                vd = max((mean([c.vaguedenoiser(t) for c in cases]), t) for t in thresholds)
                a = mean(autos)
                behind = [x - e for x, e, c in zip(autos, each, cases)]
                unfitted = [b for b, c in zip(behind, cases) if not c.fit]
                print(f"| {layout} | {sigma} | {noisy:.2f} | {a:.2f} ({a - noisy:+.2f}) "
                      f"| {best[0]:.2f} ({best[0] - noisy:+.2f}), {best[1]} "
                      f"| {a - best[0]:+.2f} | {mean(behind):+.2f}"
                      f"{f' / {mean(unfitted):+.2f}' if unfitted else ''} "
                      f"| {vd[0]:.2f} ({vd[0] - noisy:+.2f}), {vd[1]} "
                      f"| {a - vd[0]:+.2f} | {est} | {ratio} |", flush=True)

    # ---- the worst case
    def worst_cases(self):
        """[(level label, [Case])]: every picture, whole and cropped, at every
        level; clips and peers cached in the build's quality-photos folder."""
        folder = os.path.join(self.cache, f"worst-v{WORST_VERSION}")
        photos = [p for p in WORST_PHOTOS if not self.quick or p[0] in QUICK_WORST]
        pictures = []  # (name, fit, rgb)
        for name, package, path, fit in photos:
            self.sources[name] = photo_file(self.cache, package, path)
            whole = self.photo_rgb(name, WORST_SIDE)
            detail = self.photo_rgb(name, WORST_DETAIL)
            h, w = detail.shape[:2]
            pictures.append((name, fit, whole))
            pictures.append((name + " quarter", fit,
                             colour_busiest(detail, h // 2 // 4 * 4, w // 2 // 4 * 4)))
            pictures.append((name + " small", fit, colour_busiest(detail, WORST_SMALL,
                                                                  WORST_SMALL)))
        sets = []
        for label, shot, x264 in WORST_LEVELS:
            cases = []
            for name, fit, rgb in pictures:
                stem = os.path.join(folder, name.replace(" ", "-"))
                clean = cached_bytes(stem + "-clean.y4m", lambda: camera_frames([rgb], 0, 0))
                seed = sum(map(ord, name)) * 1009 + int(shot * 1e5)
                # A clean still: the same picture in every frame but in the one-frame row.
                still = clean if label.endswith("one frame") else Clip(
                    Clip.parse(clean).header, Clip.parse(clean).frames * FRAMES).bytes()
                noisy = still if shot == 0 else cached_bytes(
                    f"{stem}-{shot}.y4m", lambda: camera_frames([rgb] * FRAMES, shot, seed))
                if x264:
                    source = noisy if shot else camera_frames([rgb] * FRAMES, 0, 0)
                    noisy = cached_bytes(f"{stem}-{shot}-x264.y4m", lambda: through_x264(source))
                clean_clip = Clip.parse(clean)
                noisy_clip = Clip.parse(noisy)
                rms = noise_rms(noisy_clip, clean_clip) if noisy != still else 0.0
                tag = label.replace(", ", "-")
                cases.append(Case(self, name, "4:2:0", clean_clip, rms, fit, noisy_clip,
                                  f"worst/{tag}/{name}"))
            sets.append((label, cases))
        return sets

    def report_worst(self):
        from concurrent.futures import ThreadPoolExecutor
        print("| level | noise RMS | default gain: mean, worst (picture) | losing > 0.3 dB "
              "| given the true level: mean, worst | vaguedenoiser's best: mean, threshold "
              "| default - vd | estimate / RMS: median, highest (picture) |")
        print("|---|---|---|---|---|---|---|---|")
        worst_overall = (math.inf, "")
        pool = ThreadPoolExecutor(2)
        for label, cases in self.worst_cases():
            def measure(c):
                value, err = c.skarvel([])
                given = (c.skarvel(["--noise", f"{c.sigma:.3f}"])[0] if c.sigma > 0.2
                         else value)
                return value - c.noisy_psnr, given - c.noisy_psnr, auto_levels(err), value
            rows = list(pool.map(measure, cases))
            if all(c.noisy_psnr == math.inf for c in cases):
                # Nothing to remove: how far the default moves the clean picture.
                moved = [r[3] for r in rows]
                low = min(zip(moved, [c.name + ("" if c.fit else "*") for c in cases]))
                far = sum(m < 45 for m in moved)
                print(f"| {label} | 0 | lowest {low[0]:.2f} dB from the clean picture ({low[1]}) "
                      f"| {far} of {len(cases)} under 45 dB | | | | |", flush=True)
                continue
            gains = [r[0] for r in rows]
            worst = min(zip(gains, [c.name + ("" if c.fit else "*") for c in cases]))
            worst_overall = min(worst_overall, (worst[0], f"{worst[1]} at {label}"))
            losing = sum(g < -0.3 for g in gains)
            given = [r[1] for r in rows]
            cells = f"{mean(given):+.2f}, {min(given):+.2f}"
            vd_cell = diff = ""
            ratio_cell = ""
            noisy = [c for c in cases if c.sigma > 0]
            if noisy:
                vd = max((mean(list(pool.map(lambda c: c.vaguedenoiser(t) - c.noisy_psnr,
                                             cases))), t) for t in WORST_VD)
                vd_cell = f"{vd[0]:+.2f}, {vd[1]:g}"
                diff = f"{mean(gains) - vd[0]:+.2f}"
                ratios = sorted((max(r[2].values()) / c.sigma, c.name + ("" if c.fit else "*"))
                                for r, c in zip(rows, cases) if r[2])
                if ratios:
                    ratio_cell = (f"{ratios[len(ratios) // 2][0]:.2f}, {ratios[-1][0]:.2f} "
                                  f"({ratios[-1][1]})")
            else:
                cells = ""
            rms = mean([c.sigma for c in cases])
            print(f"| {label} | {rms:.2f} | {mean(gains):+.2f}, {worst[0]:+.2f} ({worst[1]}) "
                  f"| {losing} of {len(cases)} | {cells} | {vd_cell} | {diff} | {ratio_cell} |",
                  flush=True)
            if self.verbose:
                for c, r in zip(cases, rows):
                    print(f"  {label} {c.name}{'' if c.fit else '*'}: RMS {c.sigma:.2f} default "
                          f"{r[0]:+.2f} given {r[1]:+.2f} estimate "
                          f"{' '.join(f'{k} {v:.2f}' for k, v in r[2].items())}", flush=True)
        print(f"\nworst picture: {worst_overall[1]}, {worst_overall[0]:+.2f} dB")

    # ---- camera noise: the report
    def report_camera(self):
        sets = self.camera_sets()
        print("| set | noise RMS | noisy dB | --auto dB (gain) | search's best dB (gain) "
              "| --auto - search | --auto - search, unfitted* | vaguedenoiser | hqdn3d "
              "| nlmeans | bm3d | search - best of nlmeans, bm3d "
              "| estimate / RMS: mean (range) |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
        for label, cases in sets:
            autos, ratios = [], []
            for c in cases:
                value, err = c.skarvel(["--auto"])
                autos.append(value)
                ratios.extend(v / c.sigma for v in auto_levels(err).values())
                if self.verbose:
                    print(f"  {label} {c.name}{'' if c.fit else '*'}: noisy {c.noisy_psnr:.2f} "
                          f"--auto {value:.2f} ({err.strip().splitlines()[-1]})", flush=True)
            noisy = mean([c.noisy_psnr for c in cases])
            rms = mean([c.sigma for c in cases])
            searched, setting, values = self.search(label, cases)
            a = mean(autos)
            unfitted = [x - v for x, v, c in zip(autos, values, cases) if not c.fit]
            peers = {}
            for peer, grid in PEERS.items():
                peers[peer] = best_on_grid(grid, lambda v: mean([c.peer(peer_chain(peer, v))
                                                                 for c in cases]))
            top = max(peers["nlmeans"][0], peers["bm3d"][0])
            cells = " | ".join(f"{v:.2f} ({v - noisy:+.2f}), {x:g}{' (edge)' if edge else ''}"
                               for v, x, edge in peers.values())
            print(f"| {label} | {rms:.2f} | {noisy:.2f} | {a:.2f} ({a - noisy:+.2f}) "
                  f"| {searched:.2f} ({searched - noisy:+.2f}) | {a - searched:+.2f} "
                  f"| {f'{mean(unfitted):+.2f}' if unfitted else ''} | {cells} "
                  f"| {searched - top:+.2f} | {mean(ratios):.2f} ({min(ratios):.2f}-"
                  f"{max(ratios):.2f}) |", flush=True)
            if self.verbose:
                print(f"  {label}: search's best {setting}", flush=True)

    def report_bands(self):
        """Per set and way, the noise's deviation by level beside the
        estimate's (mean over the photographs and both planes)."""
        print("| set | way | noise by level, finest first | estimate | estimate / noise |")
        print("|---|---|---|---|---|")
        for label, cases in self.camera_sets():
            truth = {"rows": [], "columns": []}
            read = {"rows": [], "columns": []}
            for c in cases:
                _, err = c.skarvel(["--auto", "--verbose"])
                _, rows, columns = mean_noise(err)
                read["rows"].append(rows)
                read["columns"].append(columns)
                for way, axis in (("rows", 2), ("columns", 1)):
                    for i in (1, 2):
                        noise = [f[i].astype(float) - c.clean.frames[min(n, len(c.clean.frames) - 1)][i]
                                 for n, f in enumerate(c.noisy.frames)]
                        truth[way].append(band_deviations(noise, axis))
            for way in ("rows", "columns"):
                t = [mean([x[k] for x in truth[way]]) for k in range(4)]
                e = [mean([x[k] for x in read[way]]) for k in range(4)]
                print(f"| {label} | {way} | {', '.join(f'{x:.2f}' for x in t)} "
                      f"| {', '.join(f'{x:.2f}' for x in e)} "
                      f"| {', '.join(f'{b / a:.2f}' for a, b in zip(t, e))} |", flush=True)

    def search(self, label, cases):
        """The best single setting of all the module's tracks in mode 2 for the
        set (mean chroma PSNR), by a coordinate search from the settings
        --noise makes for the set's RMS; cached by the modules' contents.
        Returns the mean, the setting and each case's PSNR with it."""
        import hashlib
        digest = hashlib.sha1()
        for module in ("skarvel_cb.so", "skarvel_cr.so"):
            with open(os.path.join(os.path.dirname(self.skarvel), module), "rb") as f:
                digest.update(f.read())
        names = ",".join(c.name for c in cases)
        key = f"search|{label}|{names}|{digest.hexdigest()[:16]}"
        if key not in self.peer_cache:
            _, err = cases[0].skarvel(["--noise", f"{mean([c.sigma for c in cases]):.2f}"])
            settings = re.search(r"settings Cb(?: and Cr)?: nr ([\d,]+) strength (\d+)% "
                                 r"vertical (\d+)% edge ([\d,]+)", err)
            bands = [int(x) for x in settings.group(1).split(",")]
            bands = bands * 6 if len(bands) == 1 else bands
            edges = [int(x) for x in settings.group(4).split(",")]
            point = {"b": bands, "strength": int(settings.group(2)),
                     "vertical": int(settings.group(3)), "edge": edges * 6 if len(edges) == 1
                     else edges}
            self.peer_cache[key] = coordinate_search(point, lambda p: [
                c.skarvel(tracks(p["b"], p["strength"], p["edge"], p["vertical"]))[0]
                for c in cases], self.verbose,
                6 if any(max(c.clean.chroma_size()) > 512 for c in cases) else 5)
            self.save_peer_cache()
        point, values = self.peer_cache[key]
        setting = (f"nr {','.join(map(str, point['b']))} strength {point['strength']}% vertical "
                   f"{point['vertical']}% edge {','.join(map(str, point['edge']))}")
        return mean(values), setting, values

    # ---- fitting the table of settings
    def fit(self):
        """Refits the table of settings by level (settings_table.txt) on
        both benchmarks together: camera noise (every level, x264, the pan)
        and white noise, on the fitting photographs only. Each case's noise is
        read by the estimate itself (--auto --verbose); its settings are made
        from the table by the tool (settings-for), from the mean of its two
        planes' figures. Row by row, a coordinate search over the row's
        thresholds (all together and the finest alone), edge level and
        vertical factor, on the cases whose level the row reaches."""
        table, mode_factors = read_settings_table()
        cases = [c for _, set_cases in self.camera_sets() for c in set_cases if c.fit]
        white = Bench.__new__(Bench)
        white.__dict__.update(self.__dict__)
        white.clean = {}
        for name, package, path, fit, scale in self.photos:
            for layout, pix_fmt in LAYOUTS:
                white.clean[(name, layout)] = clean_clip(self.sources[name], scale, pix_fmt)
        for layout, sigmas in (("4:2:0", (2, 3, 6, 10)), ("4:4:4", (3, 6))):
            for sigma in sigmas:
                cases += white.cases(layout, sigma, True)
        for c in cases:
            _, err = c.skarvel(["--auto", "--verbose"])
            c.band_noise = mean_noise(err)
        print(f"{len(cases)} cases; levels read {min(c.band_noise[0] for c in cases):.2f} to "
              f"{max(c.band_noise[0] for c in cases):.2f}", flush=True)

        def gains(rows, chosen):
            values = []
            for c in chosen:
                width, height = c.clean.chroma_size()
                options = self.auto_tracks(c.band_noise, width, height, (rows, mode_factors))
                values.append(c.skarvel(options)[0] - c.noisy_psnr)
            return mean(values)

        for r in range(len(table)):
            low = table[r - 1][0] if r > 0 else -math.inf
            high = table[r + 1][0] if r + 1 < len(table) else math.inf
            chosen = [c for c in cases if low < c.band_noise[0] < high]
            if not chosen:
                continue
            best = gains(table, chosen)
            start = best
            for factor in (1.15, 1.05):
                improved = True
                while improved:
                    improved = False
                    for key in ("scale", "finest", "edge", "vertical"):
                        for f in (factor, 1 / factor):
                            while True:
                                trial = [list(row) for row in table]
                                sigma, t, edge, vertical = trial[r]
                                if key == "scale":
                                    t = [round(x * f, 3) for x in t]
                                elif key == "finest":
                                    t = [round(t[0] * f, 3)] + list(t[1:])
                                elif key == "edge":
                                    edge = round(edge * f, 3)
                                else:
                                    vertical = round(vertical * f)
                                trial[r] = (sigma, t, edge, vertical)
                                value = gains(trial, chosen)
                                if value <= best + 0.003:
                                    break
                                table, best, improved = trial, value, True
                    if self.verbose:
                        print(f"  row {table[r][0]:g}: {best:+.3f} {table[r]}", flush=True)
            sigma, t, edge, vertical = table[r]
            print(f"{sigma:<8g} {'  '.join(f'{x:.3g}' for x in t)}  {edge:.3g}  {vertical:g}"
                  f"  # {len(chosen)} cases, {start:+.2f} to {best:+.2f} dB", flush=True)

    def fit_modes(self):
        """The factor on the level for the modes other than 2, on the table as
        it stands in settings_table.txt."""
        table, mode_factors = read_settings_table()
        sigmas = [3, 6, 10]
        cases = {s: [c for layout, _ in LAYOUTS for c in self.cases(layout, s, True)]
                 for s in sigmas}
        factors = [1.0, 1.1, 1.2, 1.3, 1.4, 1.5]
        chosen = {2: 1.0}
        for mode in (0, 1, 3):
            scores = []
            for f in factors:
                trial = list(mode_factors)
                trial[mode] = f
                gains = []
                for s in sigmas:
                    values = []
                    for c in cases[s]:
                        width, height = c.clean.chroma_size()
                        options = self.auto_tracks(s, width, height, (table, trial), mode)
                        values.append(c.skarvel(options + ["--track", f"0={mode}"])[0] -
                                      c.noisy_psnr)
                    gains.append(mean(values))
                scores.append((mean(gains), f))
                if self.verbose:
                    print(f"  mode {mode} factor {f}: {mean(gains):.3f}", flush=True)
            chosen[mode] = max(scores)[1]
        print("mode-factor  " + "  ".join(f"{chosen[m]:g}" for m in range(4)), flush=True)

    def auto_tracks(self, noise, width, height, table=None, mode=2):
        """The tracks the tool's automatic settings make for a noise (a level
        of white noise, or (level, rows, columns) by decomposition level) on
        chroma lines of width x height in a mode, as --track options: asked of
        the tool (settings-for), with table = (rows, mode factors) in place of
        its own when given."""
        level, rows, columns = noise if isinstance(noise, tuple) else (noise, None, None)
        args = [self.skarvel, "settings-for", "--level", repr(max(float(level), 0.0)),
                "--width", str(width), "--height", str(height), "--mode", str(mode)]
        if rows is not None:
            args += ["--rows", ",".join(repr(float(x)) for x in rows), "--columns",
                     ",".join(repr(float(x)) for x in columns)]
        with tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
            if table is not None:
                write_settings_table(f, *table)
                f.flush()
                args += ["--table", f.name]
            s = json.loads(run(args).stdout)
        return tracks(s["bands"], s["strength"], s["edges"], s["vertical"])


# The peers and their sweeps: each grid wide enough that its best lies inside.
PEERS = {
    "vaguedenoiser": [1, 1.5, 2, 3, 4, 6, 8, 11, 16, 22, 32, 45],
    "hqdn3d": [0.5, 1, 1.5, 2, 3, 4, 6, 8, 11, 16, 22, 32],
    "nlmeans": [0.5, 1, 1.5, 2, 3, 4, 5, 6, 8, 10, 13, 16],
    "bm3d": [0.5, 1, 1.5, 2, 3, 4, 5, 6, 8, 10, 13, 16, 20, 26, 32, 40],
}


def peer_chain(peer, value):
    if peer == "vaguedenoiser":
        return f"vaguedenoiser=threshold={value}:planes=6"
    if peer == "hqdn3d":  # chroma spatial only: the temporal strengths next to nothing
        return f"hqdn3d=luma_spatial=4:chroma_spatial={value}:luma_tmp=0.01:chroma_tmp=0.01"
    if peer == "nlmeans":
        return f"nlmeans=s={value}"
    return f"bm3d=sigma={value}:planes=6"


def best_on_grid(grid, score):
    """(best score, its value, whether it is at the grid's end) by climbing
    from the middle of the grid: scores have one peak over such sweeps."""
    seen = {}

    def at(i):
        if i not in seen:
            seen[i] = score(grid[i])
        return seen[i]
    i = len(grid) // 2
    while True:
        options = [j for j in (i - 1, i, i + 1) if 0 <= j < len(grid)]
        j = max(options, key=at)
        if j == i:
            return at(i), grid[i], i in (0, len(grid) - 1)
        i = j


def coordinate_search(point, evaluate, verbose=False, levels=6):
    """Climbs over every track of a setting (band strengths, strength,
    vertical factor, edge levels) by steps of a quarter, then a tenth, then a
    twentieth; returns the best point and its values per case."""
    def keys(p):
        # Lines of up to 512 samples have five levels: no finest band, no
        # edge level for a sixth.
        return ([("b", i) for i in range(levels)] + [("strength", None), ("vertical", None)] +
                [("edge", i) for i in range(levels)])

    def moved(p, key, factor):
        q = json.loads(json.dumps(p))
        name, i = key
        old = q[name] if i is None else q[name][i]
        new = max(0, round(old * factor) if round(old * factor) != old else
                  old + (1 if factor > 1 else -1))
        if name == "b":
            new = min(new, 100)
        if i is None:
            q[name] = new
        else:
            q[name][i] = new
        return q
    values = evaluate(point)
    best = mean(values)
    for factor in (1.25, 1.1, 1.05):
        improved = True
        while improved:
            improved = False
            for key in keys(point):
                for f in (factor, 1 / factor):
                    while True:
                        trial = moved(point, key, f)
                        if trial == point:
                            break
                        trial_values = evaluate(trial)
                        if mean(trial_values) <= best + 0.002:
                            break
                        point, values, best, improved = trial, trial_values, mean(trial_values), True
            if verbose:
                print(f"  search {factor}: {best:.3f} {point}", flush=True)
    return point, values


def mean_noise(stderr):
    """(level, rows, columns): the mean over the planes of the figures
    --auto --verbose names in its summary."""
    levels = list(auto_levels(stderr).values())
    line = [l for l in stderr.splitlines() if "noise by level" in l][-1]
    found = re.findall(r"rows ([\d.,]+) columns ([\d.,]+)", line)
    rows = [mean([float(r.split(",")[k]) for r, _ in found]) for k in range(4)]
    columns = [mean([float(c.split(",")[k]) for _, c in found]) for k in range(4)]
    return mean(levels), rows, columns


def read_settings_table(path=SETTINGS_TABLE):
    """The table of settings by level as the tool builds it in: rows of
    (level, six thresholds, edge, vertical), and the four modes' factors."""
    rows, mode_factors = [], None
    for line in open(path):
        words = line.split("#")[0].split()
        if not words:
            continue
        if words[0] == "mode-factor":
            mode_factors = [float(x) for x in words[1:]]
        else:
            v = [float(x) for x in words]
            rows.append((v[0], v[1:7], v[7], v[8]))
    return rows, mode_factors


def write_settings_table(out, rows, mode_factors):
    """A table in the same form, for the tool's settings-for --table."""
    for sigma, t, edge, vertical in rows:
        out.write(" ".join(repr(float(x)) for x in (sigma, *t, edge, vertical)) + "\n")
    out.write("mode-factor " + " ".join(repr(float(x)) for x in mode_factors) + "\n")


def d4_taps():
    """The Daubechies-4 low-pass taps as the kernels and the tool's estimate
    have them: kD4Taps in kernels/kernels.h, their one home."""
    with open(os.path.join(ROOT, "kernels", "kernels.h")) as f:
        found = re.search(r"\bkD4Taps\[4\]\s*=\s*\{([^}]*)\}", f.read())
    taps = [float(t) for t in found.group(1).split(",")] if found else []
    if len(taps) != 4:
        sys.exit("kernels/kernels.h: no kD4Taps table of four numbers")
    return taps


def band_deviations(frames, axis, levels=4):
    """The deviation of the filter's Daubechies-4 detail at each level,
    finest first, along an axis of the frames' planes (stacked on axis 0),
    from the coefficients whose samples lie inside the line."""
    import numpy as np
    h = np.array(d4_taps())
    g = np.array([h[3], -h[2], h[1], -h[0]])
    a = np.moveaxis(np.stack(frames), axis, -1)
    out = []
    for _ in range(levels):
        m = (a.shape[-1] - 2) // 2
        taps = [a[..., 2 * np.arange(m) + t] for t in range(4)]
        detail = sum(g[t] * taps[t] for t in range(4))
        out.append(float(np.sqrt(np.mean(detail * detail))) if m > 0 else math.nan)
        a = sum(h[t] * taps[t] for t in range(4))
    return out


def mean(values):
    return sum(values) / len(values)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--quick", action="store_true",
                    help="three photographs, a coarser sweep: for iterating")
    ap.add_argument("--fit", nargs="?", const="table", choices=["table", "modes"],
                    help="refit --auto's table of settings on camera and white noise "
                         "together instead (slow); 'modes': only the factors by mode")
    ap.add_argument("--verbose", action="store_true", help="each photograph's figures too")
    ap.add_argument("--camera", action="store_true",
                    help="camera noise (mosaic, demosaic, 4:2:0, x264) instead of white noise")
    ap.add_argument("--worst", action="store_true",
                    help="the picture the default harms most: colourful textures, every level")
    ap.add_argument("--bands", action="store_true",
                    help="camera noise by decomposition level beside --auto's estimate of it")
    args = ap.parse_args()

    ensure_packages(["ffmpeg"])
    ensure_numpy()
    start = time.time()
    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                if l.startswith("model name")), platform.processor())
    revision = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%h %s"],
                              stdout=subprocess.PIPE, text=True).stdout.strip()
    ffmpeg_version = run(["ffmpeg", "-version"]).stdout.decode().split("\n")[0]
    if args.fit == "table" or args.bands or args.worst:
        args.camera = True  # the fit makes its white-noise clips itself
    bench = Bench(args)
    print(f"machine: {cpu}, {os.cpu_count()} cores; {ffmpeg_version}")
    print(f"skarvel at {revision}")
    names = ", ".join(n + ("" if fit else "*") for n, _, _, fit, _ in bench.photos)
    if args.worst:
        names = ", ".join(n + ("" if fit else "*") for n, _, _, fit in WORST_PHOTOS
                          if not args.quick or n in QUICK_WORST)
    print(f"photographs: {names}; {FRAMES} frames each, fresh noise per frame\n")
    if args.fit == "table":
        bench.fit()
    elif args.fit == "modes":
        bench.fit_modes()
    elif args.bands:
        bench.report_bands()
    elif args.worst:
        bench.report_worst()
    elif args.camera:
        bench.report_camera()
    else:
        bench.report()
    print(f"\n{time.time() - start:.0f} s")


if __name__ == "__main__":
    main()
