"""End-to-end tests of the skarvel video tool through ffmpeg pipes.

Clips come from ffmpeg's test source with chroma noise; results are checked
against the input (luma, an idle filter), against skarvel-host running the same
plane through the same module (with an independent implementation of the host
scale here), and for clean failure on bad input.

Run: test_cli.py --build BUILD_DIR [unittest arguments]
"""
import argparse
import array
import functools
import math
import os
import pty
import random
import re
import subprocess
import sys
import tempfile
import unittest
from fractions import Fraction

BUILD = None


def tool(name):
    return os.path.join(BUILD, name)


# ---- Y4M, read independently of the tool ------------------------------------

LAYOUTS = {"420": (2, 2), "422": (2, 1), "444": (1, 1)}


class Clip:
    def __init__(self, data):
        end = data.index(b"\n")
        self.header = data[:end].decode()
        fields = self.header.split()[1:]
        values = {f[0]: f[1:] for f in fields}
        self.width, self.height = int(values["W"]), int(values["H"])
        colour = values.get("C", "420jpeg")
        m = re.fullmatch(r"(420|422|444)(?:p(\d+)|jpeg|paldv|mpeg2)?", colour)
        assert m, colour
        sx, sy = LAYOUTS[m.group(1)]
        self.bits = int(m.group(2) or 8)
        self.cw, self.ch = -(-self.width // sx), -(-self.height // sy)
        self.bytes = 2 if self.bits > 8 else 1
        sizes = [self.width * self.height, self.cw * self.ch, self.cw * self.ch]
        self.frames = []  # each a list of planes, each a list of samples
        self.frame_params = []
        pos = end + 1
        while pos < len(data):
            line_end = data.index(b"\n", pos)
            line = data[pos:line_end]
            assert line.startswith(b"FRAME"), line[:20]
            self.frame_params.append(line[5:])
            pos = line_end + 1
            planes = []
            for n in sizes:
                raw = data[pos:pos + n * self.bytes]
                assert len(raw) == n * self.bytes, "truncated frame"
                planes.append(list(raw) if self.bytes == 1 else list(array.array("H", raw)))
                pos += n * self.bytes
            self.frames.append(planes)


def round_half_away(q):
    return int(q + Fraction(1, 2)) if q >= 0 else -int(-q + Fraction(1, 2))


@functools.lru_cache(maxsize=None)
def host_tables(bits):
    unit = 2 ** (bits - 8)
    to_host = [round_half_away(Fraction((s - 128 * unit) * 2048, 112 * unit)) for s in range(2 ** bits)]
    top = 2 ** bits - 1
    from_host = {}

    def back(v):
        if v not in from_host:
            s = 128 * unit + round_half_away(Fraction(v * 112 * unit, 2048))
            from_host[v] = min(max(s, 0), top)
        return from_host[v]

    return to_host, back


def run(args, stdin=None, check=True, per_frame=True):
    # These tests hold the tool's frames to the per-frame filter; averaging
    # over time has tests of its own, which ask for it by name or run the
    # default (per_frame=False).
    if (per_frame and os.path.basename(str(args[0])) == "skarvel" and len(args) > 1
            and args[1] not in ("demo", "settings-for") and "--temporal" not in args):
        args = [args[0], "--temporal", "0", *args[1:]]
    p = subprocess.run(args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if check and p.returncode != 0:
        raise AssertionError(f"{args[0]} failed ({p.returncode}): {p.stderr.decode()[-2000:]}")
    return p


@functools.lru_cache(maxsize=None)
def cpu_names():
    # The kernel sets --cpu takes, lowest first, as the tool's help lists them
    # from the kernel registry.
    help_text = run([tool("skarvel"), "--help"]).stdout.decode()
    return tuple(re.search(r"mask: ([a-z0-9, ]+) \(", help_text).group(1).split(", "))


def make_clip(pix_fmt, size="96x64", frames=3, noise=30, extra=()):
    """A noisy ffmpeg test clip as Y4M bytes."""
    chain = f"format=yuv444p,noise=c1s={noise}:c2s={noise}:allf=t:all_seed=5,format={pix_fmt}"
    return run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", f"testsrc2=size={size}:rate=25",
                "-frames:v", str(frames), "-vf", chain, *extra, "-strict", "-1",
                "-f", "yuv4mpegpipe", "-"]).stdout


def chroma_error(clean, result):
    """Mean squared error of the chroma planes over every frame."""
    total = count = 0
    for a, b in zip(clean.frames, result.frames):
        for plane in (1, 2):
            total += sum((x - y) ** 2 for x, y in zip(a[plane], b[plane]))
            count += len(a[plane])
    return total / count


def through_pipes(clip, options=()):
    """ffmpeg | skarvel - - | ffmpeg: the clip, and skarvel's result as ffmpeg reads it back."""
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.y4m")
        with open(src, "wb") as f:
            f.write(clip)
        feed = subprocess.Popen(["ffmpeg", "-v", "error", "-i", src, "-strict", "-1",
                                 "-f", "yuv4mpegpipe", "-"], stdout=subprocess.PIPE)
        per_frame = () if "--temporal" in options else ("--temporal", "0")
        skarvel = subprocess.Popen([tool("skarvel"), "--quiet", *per_frame, *options, "-", "-"],
                                   stdin=feed.stdout, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        feed.stdout.close()
        back = subprocess.run(["ffmpeg", "-v", "error", "-f", "yuv4mpegpipe", "-i", "-",
                               "-strict", "-1", "-f", "yuv4mpegpipe", "-"],
                              stdin=skarvel.stdout, stdout=subprocess.PIPE)
        skarvel.stdout.close()
        err = skarvel.stderr.read().decode()
        skarvel.stderr.close()
        assert skarvel.wait() == 0, err
        assert feed.wait() == 0
        assert back.returncode == 0
        return Clip(clip), Clip(back.stdout)


def host_plane(clip, planes, plane, tracks=(), checks=(), samples=None, height=None, cpu=None):
    """One chroma plane run through skarvel-host and its module, mapped with this file's
    own host scale, samples the module left alone kept as they were. samples and
    height: a picture of the plane's width other than the plane itself; cpu: the
    processor set the module's kernels may go up to."""
    to_host, back = host_tables(clip.bits)
    channel = "cb" if plane == 1 else "cr"
    if samples is None:
        samples, height = planes[plane], clip.ch
    given = [to_host[s] for s in samples]
    pixels = array.array("h", [0] * (3 * len(samples)))
    pixels[plane::3] = array.array("h", given)
    args = [tool("skarvel-host"), "--plugin", tool(f"skarvel_{channel}.so"),
            "--size", f"{clip.cw}x{height}"]
    for t in tracks:
        args += ["--track", t]
    for c in checks:
        args += ["--check", c]
    if cpu:
        args += ["--cpu", cpu]
    out = array.array("h", run(args + ["-", "-"], stdin=pixels.tobytes()).stdout)
    result = out[plane::3]
    return [s if r == g else back(r) for s, g, r in zip(samples, given, result)], out


def host_fields(clip, planes, plane, tracks=()):
    """A chroma plane as skarvel-host gives it when each field, every other row, is a
    picture of its own."""
    w = clip.cw
    rows = [planes[plane][y * w:(y + 1) * w] for y in range(clip.ch)]
    for first in (0, 1):
        field = rows[first::2]
        if not field:
            continue
        out, _ = host_plane(clip, planes, plane, tracks, samples=sum(field, []),
                            height=len(field))
        rows[first::2] = [out[y * w:(y + 1) * w] for y in range(len(field))]
    return sum(rows, [])


FORMATS = ["yuv420p", "yuv422p", "yuv444p", "yuv420p10le", "yuv422p10le", "yuv444p10le"]


class RoundTrip(unittest.TestCase):
    def test_zero_strength_at_8_bits_gives_the_input_back(self):
        for pix_fmt in ["yuv420p", "yuv422p", "yuv444p"]:
            with self.subTest(pix_fmt=pix_fmt):
                source, result = through_pipes(make_clip(pix_fmt), ["--strength", "0"])
                self.assertEqual(len(result.frames), 3)
                self.assertEqual(result.frames, source.frames)

    def test_zero_strength_at_10_bits_moves_no_sample_by_more_than_one(self):
        # Even at zero strength each pass rebuilds its lines and truncates
        # toward zero: up to two host steps over both passes, a little under
        # half a sample step at 10 bits, so rounding back can move a sample by
        # one. Everything else comes back as it was. The SSE set rounds every
        # step to single and so lands a little short more often than the
        # reference set (three yuv444p10le frames: 374 moved against 143).
        for pix_fmt in ["yuv420p10le", "yuv422p10le", "yuv444p10le"]:
            with self.subTest(pix_fmt=pix_fmt):
                source, result = through_pipes(make_clip(pix_fmt, frames=2), ["--strength", "0"])
                moved = 0
                for before, after in zip(source.frames, result.frames):
                    self.assertEqual(after[0], before[0])
                    for plane in (1, 2):
                        step = [abs(a - b) for a, b in zip(after[plane], before[plane])]
                        self.assertLessEqual(max(step), 1)
                        moved += sum(step)
                        self.assertEqual(after[plane], host_plane(source, before, plane, ["13=0"])[0])
                self.assertLess(moved, 2 * 96 * 64 // 20)

    def test_an_idle_module_gives_every_depth_back(self):
        # A mode the filter does not know leaves the frame alone: the host
        # scale must then cost nothing, also where samples share host values.
        for pix_fmt in ["yuv420p10le", "yuv420p12le", "yuv422p12le", "yuv444p16le"]:
            with self.subTest(pix_fmt=pix_fmt):
                source, result = through_pipes(make_clip(pix_fmt, frames=2), ["--track", "0=9"])
                self.assertEqual(result.frames, source.frames)


class Denoising(unittest.TestCase):
    def test_luma_untouched_chroma_as_the_stand_in_host_gives(self):
        for pix_fmt in FORMATS:
            with self.subTest(pix_fmt=pix_fmt):
                source, result = through_pipes(make_clip(pix_fmt, frames=2), ["--module-defaults"])
                self.assertEqual(len(result.frames), len(source.frames))
                for before, after in zip(source.frames, result.frames):
                    self.assertEqual(after[0], before[0], "luma changed")
                    for plane in (1, 2):
                        expected, _ = host_plane(source, before, plane)
                        self.assertEqual(after[plane], expected, f"plane {plane}")
                        changed = sum(a != b for a, b in zip(after[plane], before[plane]))
                        self.assertGreater(changed, len(before[plane]) // 10)

    def test_options_reach_the_module_as_tracks(self):
        cases = [
            (["--mode", "0", "--nr", "80", "--edge", "40"],
             ["0=0"] + [f"{i}=40" for i in range(1, 7)] + [f"{i}=80" for i in range(7, 13)], []),
            (["--mode", "1", "--nr", "10,20,30,40,50,60", "--strength", "150", "--vertical", "0"],
             ["0=1", "7=10", "8=20", "9=30", "10=40", "11=50", "12=60", "13=150", "14=0"], []),
            (["--edge", "0,30,60,90,120,150", "--vertical", "170", "--halve"],
             ["1=0", "2=30", "3=60", "4=90", "5=120", "6=150", "14=170"], ["0=1"]),
            (["--halve", "--average-pairs", "--mode", "0", "--module-defaults"], ["0=0"],
             ["0=1", "1=1"]),
            (["--mode", "3", "--nr", "90"], ["0=3"] + [f"{i}=90" for i in range(7, 13)], []),
            (["--strength", "100", "--track", "13=37", "--track", "7=0"], ["13=37", "7=0"], []),
        ]
        clip = make_clip("yuv422p", size="80x48", frames=1)
        for options, tracks, checks in cases:
            with self.subTest(options=options):
                source, result = through_pipes(clip, options)
                for plane in (1, 2):
                    expected, _ = host_plane(source, source.frames[0], plane, tracks, checks)
                    self.assertEqual(result.frames[0][plane], expected, f"plane {plane}")

    def test_one_channel_leaves_the_other_alone(self):
        clip = make_clip("yuv420p", frames=1)
        for channel, kept, filtered in [("cb", 2, 1), ("cr", 1, 2)]:
            with self.subTest(channel=channel):
                source, result = through_pipes(clip, ["--channels", channel, "--module-defaults"])
                self.assertEqual(result.frames[0][kept], source.frames[0][kept])
                expected, _ = host_plane(source, source.frames[0], filtered)
                self.assertEqual(result.frames[0][filtered], expected)

    def test_each_processor_set_reaches_both_modules(self):
        # Each name stops both modules' kernel choice there, as skarvel-host's
        # --cpu does. The SSE set gives the same frames in 4, 8 and 16 lanes;
        # the reference set, which every processor here runs below it, its own.
        clip = make_clip("yuv420p", size="80x48", frames=1)
        source, default = through_pipes(clip, ["--module-defaults"])
        names = cpu_names()
        for name in names:
            with self.subTest(cpu=name):
                _, result = through_pipes(clip, ["--module-defaults", "--cpu", name])
                for plane in (1, 2):
                    expected, _ = host_plane(source, source.frames[0], plane, cpu=name)
                    self.assertEqual(result.frames[0][plane], expected, f"plane {plane}")
                if name in names[names.index("sse"):]:
                    self.assertEqual(result.frames, default.frames)
                if name == "reference":
                    self.assertNotEqual(result.frames, default.frames)

    def test_every_thread_count_gives_the_same_frames(self):
        clip = make_clip("yuv444p", frames=2)
        _, default = through_pipes(clip)
        for threads in ("1", "2", "3", "7"):
            for extra in ([], ["--mode", "0"], ["--halve", "--average-pairs"]):
                with self.subTest(threads=threads, extra=extra):
                    _, base = through_pipes(clip, extra + ["--threads", "1"])
                    _, got = through_pipes(clip, extra + ["--threads", threads])
                    self.assertEqual(got.frames, base.frames)
                    if not extra:
                        self.assertEqual(got.frames, default.frames)

    def test_display_shows_the_module_coefficients(self):
        clip = make_clip("yuv420p", size="64x48", frames=1)
        source = Clip(clip)
        for display in ("1", "3"):
            with self.subTest(display=display):
                _, result = through_pipes(clip, ["--display", display])
                planes = result.frames[0]
                self.assertEqual(set(planes[1]) | set(planes[2]), {128})
                # The Cb module's luma field, as grey 16..235, two by two up to the frame.
                _, out = host_plane(source, source.frames[0], 1, [f"15={display}"])
                grey = out[0::3]
                for y in range(source.height):
                    for x in range(source.width):
                        g = min(max(grey[(y // 2) * source.cw + x // 2], 0), 4096)
                        expect = 16 + round_half_away(Fraction(g * 219, 4096))
                        self.assertEqual(planes[0][y * source.width + x], expect, (x, y))


class Streams(unittest.TestCase):
    def test_header_and_frame_fields_pass_through(self):
        with tempfile.TemporaryDirectory() as tmp:
            src, dst = os.path.join(tmp, "in.y4m"), os.path.join(tmp, "out.y4m")
            body = Clip(make_clip("yuv444p", size="32x16", frames=2))
            header = "YUV4MPEG2 W32 H16 F30000:1001 It A10:11 C444 XYSCSS=444 XCOLORRANGE=LIMITED"
            with open(src, "wb") as f:
                f.write(header.encode() + b"\n")
                for i, planes in enumerate(body.frames):
                    f.write(b"FRAME Ib X%d\n" % i + b"".join(bytes(p) for p in planes))
            p = run([tool("skarvel"), src, dst])
            self.assertRegex(p.stderr.decode(), r"skarvel: 2 frames in [\d.]+ s, [\d.]+ fps")
            # Every core once: this machine's processors shared between the planes.
            n = len(os.sched_getaffinity(0))
            shares = f"{(n + 1) // 2}+{n // 2}" if n >= 2 else "1+1"
            self.assertIn(f"module threads {shares})", p.stderr.decode())
            out = Clip(open(dst, "rb").read())
            self.assertEqual(out.header, header)
            self.assertEqual(out.frame_params, [b" Ib X0", b" Ib X1"])

    def test_hd_and_4k_planes_are_denoised(self):
        cases = [("yuv444p", "1920x1080", ()), ("yuv422p", "1920x1080", ()),
                 ("yuv420p", "3840x2160", ()), ("yuv444p", "8192x16", ("--halve",))]
        for pix_fmt, size, options in cases:
            with self.subTest(pix_fmt=pix_fmt, size=size):
                clip = make_clip(pix_fmt, size=size, frames=1, noise=12)
                p = run([tool("skarvel"), "--quiet", "--mode", "0", *options, "-", "-"],
                        stdin=clip)
                before, after = Clip(clip).frames[0], Clip(p.stdout).frames[0]
                self.assertEqual(after[0], before[0])  # luma untouched
                self.assertNotEqual(after[1], before[1])
                self.assertNotEqual(after[2], before[2])

    def test_memory_stays_flat_over_a_long_clip(self):
        if "ASAN_OPTIONS" in os.environ:
            # The resident size then holds AddressSanitizer's fake stacks and
            # quarantine, which grow with the frames; the host stage measures
            # the tool's own memory.
            self.skipTest("resident size under AddressSanitizer is not the tool's memory")
        def peak_kib(frames):
            feed = subprocess.Popen(
                ["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                 "-frames:v", str(frames), "-f", "yuv4mpegpipe", "-"], stdout=subprocess.PIPE)
            p = subprocess.Popen([tool("skarvel"), "--quiet", "--mode", "0", "-", "/dev/null"],
                                 stdin=feed.stdout)
            feed.stdout.close()
            _, status, usage = os.wait4(p.pid, 0)
            feed.wait()
            self.assertEqual(status, 0)
            return usage.ru_maxrss
        frame_kib = 320 * 240 * 3 // 2 // 1024
        short, long = peak_kib(3), peak_kib(300)
        # 300 frames are 33 MiB of video; the peak may differ by a frame or two.
        self.assertLess(long - short, 3 * frame_kib, (short, long))


def woven_clip(layout, size, bits, interlacing, params=(b"", b""), seed=6):
    """Frames whose chroma fields differ: the top field (even rows) flat, the bottom
    field (odd rows) an edge under white noise; each frame with its header fields."""
    w, h = size
    sx, sy = LAYOUTS[layout]
    cw, ch = -(-w // sx), -(-h // sy)
    unit, top = 2 ** (bits - 8), 2 ** bits - 1
    rng = random.Random(seed)
    colour = f"C{layout}" + (f"p{bits}" if bits > 8 else "")
    out = [f"YUV4MPEG2 W{w} H{h} F25:1 I{interlacing} A1:1 {colour}\n".encode()]
    for frame_params in params:
        planes = [[(16 + (x + y) % 200) * unit for y in range(h) for x in range(w)]]
        for flat in (100, 150):
            planes.append([flat * unit if y % 2 == 0 else
                           min(max(round((flat + (40 if x >= cw // 2 else -30)
                                          + rng.gauss(0, 8)) * unit), 0), top)
                           for y in range(ch) for x in range(cw)])
        out.append(b"FRAME" + frame_params + b"\n")
        for plane in planes:
            out.append(bytes(plane) if bits == 8 else array.array("H", plane).tobytes())
    return b"".join(out)


def field_rows(clip, samples, first):
    return [samples[y * clip.cw:(y + 1) * clip.cw] for y in range(first, clip.ch, 2)]


class Fields(unittest.TestCase):
    def assert_frame(self, source, before, after, by_field):
        self.assertEqual(after[0], before[0])
        for plane in (1, 2):
            if by_field:
                self.assertEqual(after[plane], host_fields(source, before, plane), plane)
            else:
                self.assertEqual(after[plane], host_plane(source, before, plane)[0], plane)

    def test_each_field_is_filtered_as_a_picture_of_its_own(self):
        # Odd chroma heights give the top field the extra row; in 4:2:0 the
        # chroma rows of a field are every other chroma row.
        for layout, bits, size in [("420", 8, (96, 66)), ("422", 8, (80, 48)),
                                   ("444", 10, (64, 35))]:
            for interlacing, words in [("t", "interlaced, top field first"),
                                       ("b", "interlaced, bottom field first")]:
                with self.subTest(layout=layout, bits=bits, interlacing=interlacing):
                    clip = woven_clip(layout, size, bits, interlacing)
                    p = run([tool("skarvel"), "--module-defaults", "-", "-"], stdin=clip)
                    self.assertRegex(p.stderr.decode(), r"^skarvel: 2 frames in .*, Cb and Cr, "
                                     r"each field on its own: " + words +
                                     r"; module threads [0-9+]+\)\n$")
                    source, result = Clip(clip), Clip(p.stdout)
                    for before, after in zip(source.frames, result.frames):
                        self.assert_frame(source, before, after, True)
                    # Nothing of the noisy field reaches the flat one: other noise
                    # there leaves the flat field's result as it was.
                    other = Clip(run([tool("skarvel"), "--module-defaults", "-", "-"],
                                     stdin=woven_clip(layout, size, bits, interlacing, seed=7)).stdout)
                    for a, b in zip(result.frames, other.frames):
                        for plane in (1, 2):
                            self.assertEqual(field_rows(source, a[plane], 0),
                                             field_rows(source, b[plane], 0))
                            self.assertNotEqual(field_rows(source, a[plane], 1),
                                                field_rows(source, b[plane], 1))

    def test_progressive_streams_are_filtered_whole(self):
        # The same frames as one picture each: the vertical pass carries the
        # noisy rows into the flat ones. Unknown interlacing stays progressive.
        for interlacing, words in [("p", ""), ("?", ", whole frames: interlacing unknown \\(I\\?\\)")]:
            with self.subTest(interlacing=interlacing):
                clip = woven_clip("420", (96, 66), 8, interlacing)
                p = run([tool("skarvel"), "--module-defaults", "-", "-"], stdin=clip)
                self.assertRegex(p.stderr.decode(),
                                 r", Cb and Cr" + words + r"; module threads [0-9+]+\)\n$")
                source, result = Clip(clip), Clip(p.stdout)
                other = Clip(run([tool("skarvel"), "--module-defaults", "-", "-"],
                                 stdin=woven_clip("420", (96, 66), 8, interlacing, seed=7)).stdout)
                for before, after, b in zip(source.frames, result.frames, other.frames):
                    self.assert_frame(source, before, after, False)
                    self.assertNotEqual(field_rows(source, after[1], 0), field_rows(source, b[1], 0))

    def test_a_mixed_stream_is_filtered_as_each_frame_says(self):
        params = [b" Itii", b" I1pp", b" XA Ibip", b" ITpp"]
        clip = woven_clip("420", (96, 66), 8, "m", params)
        for threads in ("1", "2"):
            with self.subTest(threads=threads):
                p = run([tool("skarvel"), "--module-defaults", "--threads", threads,
                         "-", "-"], stdin=clip)
                self.assertRegex(p.stderr.decode(), r", Cb and Cr, each field on its own in 2 of 4 "
                                                    r"frames: mixed interlacing; module threads [0-9+]+\)\n$")
                source, result = Clip(clip), Clip(p.stdout)
                self.assertEqual(result.frame_params, params)
                for before, after, by_field in zip(source.frames, result.frames,
                                                   (True, False, True, False)):
                    self.assert_frame(source, before, after, by_field)


    def test_display_shows_each_fields_coefficients(self):
        clip = woven_clip("444", (64, 48), 8, "b", params=(b"",))
        source = Clip(clip)
        luma = Clip(run([tool("skarvel"), "--quiet", "--display", "3", "-", "-"],
                        stdin=clip).stdout).frames[0][0]
        w = source.cw
        for first in (0, 1):
            rows = field_rows(source, source.frames[0][1], first)
            _, out = host_plane(source, source.frames[0], 1, ["15=3"], samples=sum(rows, []),
                                height=len(rows))
            grey = out[0::3]
            for k, y in enumerate(range(first, source.ch, 2)):
                expect = [16 + round_half_away(Fraction(min(max(g, 0), 4096) * 219, 4096))
                          for g in grey[k * w:(k + 1) * w]]
                self.assertEqual(luma[y * w:(y + 1) * w], expect, y)

    def test_noise_is_estimated_field_by_field(self):
        # One field brighter than the other weaves into rows that alternate,
        # which down the columns is the finest detail there is; each field
        # alone is flat but for the noise.
        def striped(layout, interlacing, sigma, size=(128, 96), seed=5, frames=3):
            w, h = size
            sx, sy = LAYOUTS[layout]
            cw, ch = -(-w // sx), -(-h // sy)
            rng = random.Random(seed)
            out = [f"YUV4MPEG2 W{w} H{h} F25:1 I{interlacing} A1:1 C{layout}\n".encode()]
            for _ in range(frames):
                out.append(b"FRAME\n" + bytes([128] * (w * h)))
                for _ in (1, 2):
                    out.append(bytes(min(max(round(128 + (20 if y % 2 else -20)
                                                   + rng.gauss(0, sigma)), 0), 255)
                                     for y in range(ch) for x in range(cw)))
            return b"".join(out)

        sigma = 3.0
        truth = (sigma ** 2 + 1 / 12) ** 0.5
        for layout in ("444", "420"):
            for interlacing in ("t", "b"):
                with self.subTest(layout=layout, interlacing=interlacing):
                    clip = striped(layout, interlacing, sigma)
                    result, err = run_auto(clip, ["--auto"])
                    levels, _, settings = auto_summary(err)
                    for channel in ("Cb", "Cr"):
                        self.assertAlmostEqual(levels[channel], truth, delta=0.1 * truth)
                    source = Clip(clip)
                    for before, after in zip(source.frames, result.frames):
                        for plane, channel in ((1, "Cb"), (2, "Cr")):
                            self.assertEqual(after[plane],
                                             host_fields(source, before, plane, settings[channel]))
            with self.subTest(layout=layout, interlacing="p"):
                # One frame: over several, the stripes hold still and the
                # frames' difference reads the noise alone.
                _, err = run_auto(striped(layout, "p", sigma, frames=1), ["--auto"])
                self.assertGreater(min(auto_summary(err)[0].values()), 4 * truth)


class BadInput(unittest.TestCase):
    def fails(self, data, message, options=()):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "out.y4m")
            p = run([tool("skarvel"), *options, "-", out], stdin=data, check=False)
            err = p.stderr.decode()
            self.assertNotEqual(p.returncode, 0)
            self.assertIn(message, err)
            self.assertEqual(err.count("\n"), 1, err)  # one clear line
            return open(out, "rb").read() if os.path.exists(out) else None

    def test_faults_in_the_stream_header(self):
        cases = [
            (make_clip("gray", frames=1), "colour space Cmono is monochrome"),
            (make_clip("gray10le", frames=1), "colour space Cmono10 is monochrome"),
            (make_clip("yuv411p", frames=1), "C411 (4:1:1) is not supported"),
            (b"YUV4MPEG2 W16 H16 C420p11\nFRAME\n" + bytes(768), "unknown colour space C420p11"),
            (b"YUV4MPEG2 W16 F25:1\n", "broken header: no height"),
            (b"YUV4MPEG2 W16 H16 F25\n", "broken header: field \"F25\" is not a frame rate"),
            (b"\x1aE\xdf\xa3 matroska", "not a YUV4MPEG2 stream"),
            (b"", "the input is empty"),
            (make_clip("yuv444p", size="4098x16", frames=1, noise=0),
             "the chroma planes are 4098x16, larger than the filter can take"),
            (make_clip("yuv420p", size="64x8194", frames=1, noise=0),
             "the chroma planes are 32x4097, larger than the filter can take"),
        ]
        for data, message in cases:
            with self.subTest(message=message):
                self.assertIsNone(self.fails(data, message))

    @unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full")
    def test_a_full_output_fails_clearly(self):
        # Frames are written on a thread of their own: its failure must still
        # end the run with the reason, not pass for success.
        clip = make_clip("yuv444p", size="320x240", frames=8)
        p = run([tool("skarvel"), "--quiet", "-", "/dev/full"], stdin=clip, check=False)
        err = p.stderr.decode()
        self.assertEqual(p.returncode, 1, err)
        self.assertIn("cannot write /dev/full: No space left on device", err)
        self.assertEqual(err.count("\n"), 1, err)

    def test_truncated_frame_keeps_the_frames_before_it(self):
        # Also with --auto, which holds the first frames back for its estimate
        # and settles on the frames it has.
        clip = make_clip("yuv420p", frames=3)
        frame = 96 * 64 * 3 // 2
        cut = len(clip) - frame // 2
        for options in ([], ["--auto"]):
            with self.subTest(options=options):
                two = clip[:len(clip) - len(b"FRAME\n") - frame]
                full = run([tool("skarvel"), "--quiet", *options, "-", "-"], stdin=two).stdout
                out = self.fails(clip[:cut], "frame 3 is truncated: the input ends after",
                                 ["--quiet", *options])
                self.assertIn(b"FRAME", out)
                written = Clip(out)
                self.assertEqual(written.frames, Clip(full).frames)
                self.assertEqual(len(written.frames), 2)
                # ffmpeg takes what was written as a whole stream.
                decoded = run(["ffmpeg", "-v", "error", "-i", "-", "-f", "rawvideo", "-"],
                              stdin=out).stdout
                self.assertEqual(len(decoded), 2 * frame)

    def test_broken_field_flags_of_a_mixed_stream(self):
        # The frames before the broken one still go out.
        for flags, message in [
                (b"", "frame 2: the stream is marked Im (mixed interlacing), but the frame "
                      "header has no I field (Ixyz)"),
                (b" Iti", 'frame 2: broken frame header: field "Iti" is not an interlacing of '
                          "the form Ixyz (x one of t T b B 1 2 3, y p or i, z p, i or ?)"),
                (b" Itii Itii", 'frame 2: broken frame header: field "Itii" appears twice'),
                (b" Iti?", 'frame 2: broken frame header: field "Iti?" leaves the chroma sampling '
                           "unknown, which 4:2:0 does not allow")]:
            with self.subTest(flags=flags):
                clip = woven_clip("420", (32, 16), 8, "m", [b" Itii", flags])
                out = self.fails(clip, message + "; the 1 whole frame before it went to")
                self.assertEqual(len(Clip(out).frames), 1)

    def test_garbage_where_a_frame_belongs(self):
        clip = make_clip("yuv444p", frames=1)
        self.fails(clip + b"FRAMES\n", "frame 2: broken frame header")
        self.fails(clip + b"\x00" * 64, "frame 2: broken frame header: it starts with")

    def test_missing_modules(self):
        with tempfile.TemporaryDirectory() as tmp:
            self.fails(make_clip("yuv420p", frames=1), "cannot load " + tmp,
                       ["--modules", tmp])

    def test_bad_options(self):
        for options, message in [
            (["--edge", "1,2,3"], "give one value for all six or six values, not 3"),
            (["--track", "16=1"], "--track: '16=1' is not I=V"),
            (["--check", "0"], "--check: '0' is not I=V"),
            (["--channels", "y"], "--channels"),
            (["--cpu", "avx3"], "--cpu: 'avx3' is not one of " + ", ".join(cpu_names())),
        ]:
            with self.subTest(options=options):
                p = run([tool("skarvel"), *options, "in.y4m", "out.y4m"], check=False)
                self.assertEqual(p.returncode, 2)
                self.assertIn(message, p.stderr.decode())

    def test_numbers_out_of_range_or_not_plain_decimals(self):
        # Every numeric option refuses what is not a plain decimal in its range,
        # naming the option and the range on one line: NaN passes any range
        # check, CLI11 reads 0x as hexadecimal, and strtod takes inf and hex floats.
        whole = ["nan", "inf", "-inf", "1e999", "0x1p2", "0x2", "2.0", "1e2", "2x", "", " 2",
                 "2 ", "99999999999999999999"]
        real = ["nan", "NAN", "inf", "-inf", "infinity", "1e999", "0x1p2", "0x2", "4x", "", " 4",
                "4.5e", ".", "e1", "4,5", "1e-999x"]
        options = [("--mode", 0, 3, whole), ("--strength", 0, 200, whole),
                   ("--vertical", 0, 200, whole), ("--display", 0, 4, whole),
                   ("--threads", 1, 64, whole), ("--edge", 0, 150, whole), ("--nr", 0, 100, whole),
                   ("--noise", 0, 128, real)]
        for option, low, high, bad in options:
            kind = "a number" if bad is real else "a whole number"
            out_of_range = [str(low - 1), str(high + 1)] + (["128.001", "-0.5"] if bad is real else [])
            for value in bad + out_of_range:
                with self.subTest(option=option, value=value):
                    with tempfile.TemporaryDirectory() as tmp:
                        out = os.path.join(tmp, "out.y4m")
                        # --option=value keeps CLI11 from taking "-inf" for an option;
                        # an empty value is its own word, or the next one is taken.
                        given = [option, value] if value == "" else [f"{option}={value}"]
                        p = run([tool("skarvel"), *given, "-", out],
                                stdin=make_clip("yuv420p", frames=1), check=False)
                        err = p.stderr.decode()
                        self.assertEqual(p.returncode, 2, err)
                        self.assertIn(f"skarvel: {option}: '{value}' is not {kind} from {low} to "
                                      f"{high}", err)
                        self.assertEqual(err.count("\n"), 1, err)
                        self.assertFalse(os.path.exists(out))
        # Each of six values, and the values of track and check assignments.
        for option, value, message in [
                ("--nr", "50,50,nan,50,50,50", "'nan' is not a whole number from 0 to 100"),
                ("--edge", "1,2,3,4,5,0x6", "'0x6' is not a whole number from 0 to 150"),
                ("--edge", "1,2,3,4,5,", "'' is not a whole number from 0 to 150"),
                ("--track", "13=nan", "'13=nan' is not I=V with I from 0 to 15"),
                ("--track", "13=1e3", "'13=1e3' is not I=V"),
                ("--track", "13= 5", "'13= 5' is not I=V"),
                ("--track", "0x1=5", "'0x1=5' is not I=V"),
                ("--track", "13=2147483648", "'13=2147483648' is not I=V"),
                ("--check", "1=inf", "'1=inf' is not I=V with I from 0 to 1")]:
            with self.subTest(option=option, value=value):
                p = run([tool("skarvel"), option, value, "in.y4m", "out.y4m"], check=False)
                self.assertEqual(p.returncode, 2)
                self.assertIn(f"skarvel: {option}: {message}", p.stderr.decode())

    def test_numbers_are_read_as_decimals(self):
        # A leading zero is not octal, a sign or exponent is read as written.
        clip = make_clip("yuv420p", size="64x48", frames=1)
        for plain, written in [(["--strength", "100"], ["--strength", "0100"]),
                               (["--mode", "1"], ["--mode", "+1"]),
                               (["--nr", "8,9,10,11,12,13"], ["--nr", "08,09,010,11,12,+13"]),
                               (["--track", "13=10"], ["--track", "013=010"]),
                               (["--noise", "4.5"], ["--noise", "45e-1"]),
                               (["--noise", "4"], ["--noise", "4."])]:
            with self.subTest(written=written):
                a = run([tool("skarvel"), *plain, "-", "-"], stdin=clip)
                b = run([tool("skarvel"), *written, "-", "-"], stdin=clip)
                self.assertTrue(a.stdout == b.stdout)
                self.assertEqual(re.sub(r"in .* fps", "", a.stderr.decode()),
                                 re.sub(r"in .* fps", "", b.stderr.decode()))
        # 0100 read as octal would be 64.
        octal = run([tool("skarvel"), "--strength", "64", "-", "-"], stdin=clip).stdout
        self.assertFalse(octal == run([tool("skarvel"), "--strength", "0100", "-", "-"],
                                      stdin=clip).stdout)


# ---- automatic settings ------------------------------------------------------

def gaussian_clip(sigmas, size=(96, 64), bits=8, layout="444", seed=3, base=None):
    """A Y4M clip with white Gaussian chroma noise of a known deviation (8-bit
    steps) per frame: on ffmpeg's test picture, or on flat grey without base."""
    w, h = size
    sx, sy = LAYOUTS[layout]
    cw, ch = -(-w // sx), -(-h // sy)
    unit, top = 2 ** (bits - 8), 2 ** bits - 1
    if base is None:
        picture = [[128 * unit] * (w * h), [128 * unit] * (cw * ch), [128 * unit] * (cw * ch)]
    else:
        picture = Clip(base).frames[0]
    rng = random.Random(seed)
    colour = f"C{layout}" + (f"p{bits}" if bits > 8 else "")
    out = [f"YUV4MPEG2 W{w} H{h} F25:1 Ip A1:1 {colour}\n".encode()]
    for sigma in sigmas:
        planes = [picture[0]]
        for plane in picture[1:]:
            planes.append([min(max(round(v + rng.gauss(0, sigma) * unit), 0), top) for v in plane])
        out.append(b"FRAME\n")
        for plane in planes:
            out.append(bytes(plane) if bits == 8 else array.array("H", plane).tobytes())
    return b"".join(out)


def run_auto(clip, options):
    """skarvel on a clip with its summary: the result and standard error."""
    p = run([tool("skarvel"), *options, "-", "-"], stdin=clip)
    return Clip(p.stdout), p.stderr.decode()


SUMMARY = re.compile(r"^skarvel: noise (?P<levels>.*?) in 8-bit steps, (?P<how>given|estimated)"
                     r"; settings (?P<settings>.*)$", re.M)


def auto_summary(stderr):
    """The summary's levels by channel, how they were found and the settings as
    skarvel-host track assignments by channel."""
    m = SUMMARY.search(stderr)
    assert m, stderr
    levels = {c: float(v) for c, v in re.findall(r"(Cb|Cr) ([\d.]+)", m.group("levels"))}
    settings = {}
    for part in m.group("settings").split("; "):
        names, words = part.split(": ")
        f = re.fullmatch(r"nr ([\d,]+) strength (\d+)% vertical (\d+)% edge ([\d,]+)", words)
        assert f, words

        def six(text):
            values = [int(v) for v in text.split(",")]
            return values * 6 if len(values) == 1 else values
        tracks = [f"{1 + i}={v}" for i, v in enumerate(six(f.group(4)))]
        tracks += [f"{7 + i}={v}" for i, v in enumerate(six(f.group(1)))]
        tracks += [f"13={f.group(2)}", f"14={f.group(3)}"]
        for name in names.split(" and "):
            settings[name] = tracks
    return levels, m.group("how"), settings


def texture_wave(x, y):
    return (6 * math.sin(2 * math.pi * x / 7.0) * math.cos(2 * math.pi * y / 9.0) +
            5 * math.sin(2 * math.pi * (x + 2 * y) / 13.0) +
            4 * math.cos(2 * math.pi * (3 * x - y) / 23.0) +
            5 * math.sin(2 * math.pi * x / 4.3) * math.sin(2 * math.pi * y / 5.1))


def textured_clip(frames, sigma, size=(160, 120), seed=9):
    """Colour texture everywhere at 4:4:4, as fur or foliage has it: waves
    down to the finest detail in the luma and, following it, saturated in
    both chroma planes; white noise of sigma 8-bit steps on the chroma,
    fresh in every frame."""
    w, h = size
    rng = random.Random(seed)
    waves = [texture_wave(x, y) for y in range(h) for x in range(w)]
    luma = bytes(min(max(round(128 + 3 * v), 0), 255) for v in waves)
    out = [f"YUV4MPEG2 W{w} H{h} F25:1 Ip A1:1 C444\n".encode()]
    for _ in range(frames):
        out.append(b"FRAME\n" + luma)
        for gain in (2.4, -1.8):
            out.append(bytes(min(max(round(128 + gain * v + rng.gauss(0, sigma)), 0), 255)
                             for v in waves))
    return b"".join(out)


def moving_texture_clip(frames, sigma, size=(160, 120), seed=9):
    """textured_clip's texture moving one sample right every frame, the noisy
    clip and the clean one."""
    w, h = size
    rng = random.Random(seed)
    header = f"YUV4MPEG2 W{w} H{h} F25:1 Ip A1:1 C444\n".encode()
    noisy, clean = [header], [header]
    for t in range(frames):
        waves = [texture_wave(x + t, y) for y in range(h) for x in range(w)]
        luma = bytes(min(max(round(128 + 3 * v), 0), 255) for v in waves)
        noisy.append(b"FRAME\n" + luma)
        clean.append(b"FRAME\n" + luma)
        for gain in (2.4, -1.8):
            noisy.append(bytes(min(max(round(128 + gain * v + rng.gauss(0, sigma)), 0), 255)
                               for v in waves))
            clean.append(bytes(min(max(round(128 + gain * v), 0), 255) for v in waves))
    return b"".join(noisy), b"".join(clean)


def squares_moved(a, b, plane):
    """The sum of squared differences between two clips' plane over all frames."""
    return sum((x - y) ** 2 for fa, fb in zip(a.frames, b.frames) for x, y in zip(fa[plane], fb[plane]))


class Auto(unittest.TestCase):
    def assert_frames_as_tracks(self, clip, result, settings, checks=()):
        """Every frame of the result as skarvel-host gives it with the settings."""
        source = Clip(clip)
        for before, after in zip(source.frames, result.frames):
            self.assertEqual(after[0], before[0])
            for plane, channel in ((1, "Cb"), (2, "Cr")):
                expected, _ = host_plane(source, before, plane, settings[channel], checks)
                self.assertEqual(after[plane], expected, channel)

    def test_given_level_at_8_and_10_bits(self):
        # The level is in 8-bit steps at any depth: the same settings, made
        # for the level given, not estimated.
        made = {}
        for pix_fmt in ["yuv420p", "yuv420p10le"]:
            with self.subTest(pix_fmt=pix_fmt):
                clip = make_clip(pix_fmt, frames=2)
                result, err = run_auto(clip, ["--noise", "4.5"])
                levels, how, settings = auto_summary(err)
                self.assertEqual((levels, how), ({"Cb": 4.5, "Cr": 4.5}, "given"))
                self.assertEqual(settings["Cb"], settings["Cr"])
                self.assert_frames_as_tracks(clip, result, settings)
                made[pix_fmt] = settings
        self.assertEqual(made["yuv420p"], made["yuv420p10le"])
        # Higher levels, stronger settings.
        _, err = run_auto(make_clip("yuv420p", frames=1), ["--noise", "9"])
        strength = int(auto_summary(err)[2]["Cb"][12].split("=")[1])
        self.assertGreater(strength, int(made["yuv420p"]["Cb"][12].split("=")[1]))

    def test_options_beside_auto_win(self):
        clip = make_clip("yuv422p", size="80x48", frames=1)
        _, err = run_auto(clip, ["--noise", "5"])
        chosen = auto_summary(err)[2]["Cb"]
        cases = [
            (["--strength", "150", "--edge", "20"], {"13": "150", **{str(i): "20" for i in range(1, 7)}}),
            (["--nr", "80", "--vertical", "0"], {"14": "0", **{str(i): "80" for i in range(7, 13)}}),
            (["--track", "13=777", "--track", "9=3"], {"13": "777", "9": "3"}),
        ]
        for options, replaced in cases:
            with self.subTest(options=options):
                result, err = run_auto(clip, ["--noise", "5", *options])
                levels, how, settings = auto_summary(err)
                expected = [f"{t.split('=')[0]}={replaced.get(t.split('=')[0], t.split('=')[1])}"
                            for t in chosen]
                self.assertEqual(settings, {"Cb": expected, "Cr": expected})
                self.assert_frames_as_tracks(clip, result, settings)
        # --auto and --mode: the mode is the user's, auto leaves it alone.
        result, err = run_auto(clip, ["--auto", "--mode", "0"])
        settings = auto_summary(err)[2]
        self.assert_frames_as_tracks(clip, result, {c: ["0=0"] + t for c, t in settings.items()})

    def test_automatic_unless_the_filters_own_settings_are_asked_for(self):
        # Without options the settings are automatic, also beside options that
        # are no filter setting (the mode stays the user's); --module-defaults
        # or a filter setting without --auto give the module's own defaults
        # under what is given; --module-defaults beside --auto or --noise is an
        # error.
        clip = gaussian_clip([5.0] * 2, (96, 64), seed=6)
        source = Clip(clip)
        for options, automatic, tracks in [
                ([], True, []), (["--mode", "1"], True, ["0=1"]),
                (["--verbose"], True, []), (["--module-defaults"], False, []),
                (["--nr", "80"], False, [f"{i}=80" for i in range(7, 13)]),
                (["--track", "13=150"], False, ["13=150"]),
                (["--module-defaults", "--strength", "90"], False, ["13=90"])]:
            with self.subTest(options=options):
                result, err = run_auto(clip, options)
                if automatic:
                    levels, how, settings = auto_summary(err)
                    self.assertEqual(how, "estimated")
                    self.assertAlmostEqual(levels["Cb"], 5.0, delta=1.0)
                    self.assert_frames_as_tracks(
                        clip, result, {c: tracks + t for c, t in settings.items()})
                else:
                    self.assertNotIn("noise", err)
                    for plane in (1, 2):
                        expected, _ = host_plane(source, source.frames[0], plane, tracks)
                        self.assertEqual(result.frames[0][plane], expected)
                # The noise by level only when asked for, one row and one
                # column figure per level for each channel.
                by_level = re.search(r"^skarvel: noise by level, finest first: Cb rows "
                                     r"([\d.,]+) columns ([\d.,]+); Cr rows ([\d.,]+) columns "
                                     r"([\d.,]+)$", err, re.M)
                self.assertEqual(by_level is not None, "--verbose" in options, err)
                if by_level:
                    figures = [float(v) for g in by_level.groups() for v in g.split(",")]
                    self.assertEqual(len(figures), 16)
                    self.assertTrue(all(3.5 < v < 7.5 for v in figures), figures)
        for given in (["--auto"], ["--noise", "3"]):
            with self.subTest(given=given):
                p = run([tool("skarvel"), "--module-defaults", *given, "-", "-"], stdin=clip,
                        check=False)
                self.assertEqual(p.returncode, 2)
                self.assertIn("--module-defaults: cannot be given with " + given[0],
                              p.stderr.decode())

    def test_estimate_of_known_noise(self):
        # White Gaussian noise on the test picture, at 8 and 10 bits, 4:4:4
        # and 4:2:0: the level within 20 % (rounding to whole 8-bit samples
        # adds 1/12 of a step squared; the picture's colour text and sharp
        # shapes all over read as a little more noise), and the frames as the
        # settings give.
        base = {layout: run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                             "testsrc2=size=640x480:rate=25", "-frames:v", "1", "-pix_fmt",
                             f"yuv{layout}p", "-f", "yuv4mpegpipe", "-"]).stdout
                for layout in ("444", "420")}
        for layout, bits, sigma in [("444", 8, 3.0), ("420", 8, 6.0), ("444", 10, 6.0),
                                    ("420", 10, 3.0)]:
            with self.subTest(layout=layout, bits=bits, sigma=sigma):
                clip = gaussian_clip([sigma], (640, 480), 8, layout, base=base[layout])
                if bits == 10:
                    # The same picture and noise at 10 bits, from the 8-bit clip.
                    clip = run(["ffmpeg", "-v", "error", "-i", "-", "-pix_fmt",
                                f"yuv{layout}p10le", "-strict", "-1", "-f", "yuv4mpegpipe", "-"],
                               stdin=clip).stdout
                result, err = run_auto(clip, ["--auto"])
                levels, how, settings = auto_summary(err)
                self.assertEqual(how, "estimated")
                self.assertEqual(err.count("\n"), 2, err)  # no start line without a terminal
                truth = (sigma ** 2 + 1 / 12) ** 0.5
                for channel in ("Cb", "Cr"):
                    self.assertAlmostEqual(levels[channel], truth, delta=0.2 * truth)
                self.assert_frames_as_tracks(clip, result, settings)

    def test_clean_footage_stays_clean(self):
        # Nothing to remove: the chroma stays within 45 dB of the input.
        for pix_fmt in ["yuv444p", "yuv420p"]:
            with self.subTest(pix_fmt=pix_fmt):
                clip = make_clip(pix_fmt, size="160x120", frames=2, noise=0)
                result, err = run_auto(clip, ["--auto"])
                self.assertLess(max(auto_summary(err)[0].values()), 1.0)
                source = Clip(clip)
                squares = count = 0
                for before, after in zip(source.frames, result.frames):
                    for plane in (1, 2):
                        squares += sum((a - b) ** 2 for a, b in zip(after[plane], before[plane]))
                        count += len(before[plane])
                if squares:
                    self.assertGreater(10 * math.log10(255 ** 2 * count / squares), 45)

    def test_still_colour_texture_reads_the_noise_over_time(self):
        # Colour texture that one picture reads as noise several times over:
        # over a still clip the frames' difference reads the noise alone;
        # with none, nothing, and the clip comes back unchanged.
        for sigma in (0.0, 2.0):
            with self.subTest(sigma=sigma):
                clip = textured_clip(3, sigma)
                result, err = run_auto(clip, [])
                levels = auto_summary(err)[0]
                truth = (sigma ** 2 + 1 / 12) ** 0.5 if sigma else 0.0
                for channel in ("Cb", "Cr"):
                    self.assertAlmostEqual(levels[channel], truth, delta=0.15 * truth + 0.005)
                self.assertNotIn("colour detail kept", err)
                if sigma == 0:
                    self.assertEqual(result.frames, Clip(clip).frames)
        # One picture alone reads the texture as noise, for contrast.
        levels = auto_summary(run_auto(textured_clip(1, 2.0), [])[1])[0]
        self.assertGreater(min(levels.values()), 1.5 * (4 + 1 / 12) ** 0.5)

    def test_colour_texture_everywhere_keeps_its_detail(self):
        # One picture of colour texture everywhere, following its luma: what
        # the settings made for the level read take out follows the luma, so
        # the frame is filtered again with settings for half the level, and
        # the summary says so and why.
        clip = textured_clip(1, 0.0)
        result, err = run_auto(clip, [])
        self.assertRegex(err, r"(?m)^skarvel: colour detail kept: settings lowered on 1 frame "
                              r"\(Cb to 50 % of the level: what they took out followed the luma "
                              r"0\.\d\d, RMS \d+\.\d\d; Cr to 50 % of the level: .*\)$")
        levels = auto_summary(err)[0]
        source = Clip(clip)
        for plane, channel in ((1, "Cb"), (2, "Cr")):
            full, _ = run_auto(clip, ["--noise", f"{levels[channel]:.2f}",
                                      "--channels", channel.lower()])
            self.assertLess(squares_moved(result, source, plane),
                            0.5 * squares_moved(full, source, plane), channel)
        # Settings given by the user are theirs: no guard.
        _, err = run_auto(clip, ["--noise", f"{levels['Cb']:.2f}"])
        self.assertNotIn("colour detail kept", err)

    def test_a_lasting_change_of_level_is_followed(self):
        # 20 frames at 2, 20 at 8: the settings are made again once, when the
        # second level holds most of the last 25 frames; the summary says so.
        clip = gaussian_clip([2.0] * 20 + [8.0] * 20, (64, 48), seed=8)
        _, err = run_auto(clip, ["--auto", "--channels", "cr"])
        line = SUMMARY.search(err).group(0)
        self.assertRegex(line, r"^skarvel: noise Cr (\d\.\d\d) \([12]\.\d\d to \1, 1 change\) "
                               r"in 8-bit steps, estimated; settings Cr: nr ")
        # The median of the window as it turned: the lowest of the new estimates.
        levels = auto_summary(err)[0]
        self.assertEqual(list(levels), ["Cr"])
        self.assertAlmostEqual(levels["Cr"], 8.0, delta=0.8)

    def test_progress_line_names_the_settings_first(self):
        # With standard error on a terminal: the automatic settings first,
        # then the progress, then the summary.
        clip = gaussian_clip([4.0] * 3, (64, 48), seed=4)
        controller, terminal = pty.openpty()
        p = subprocess.Popen([tool("skarvel"), "--auto", "-", "/dev/null"], stdin=subprocess.PIPE,
                             stderr=terminal)
        os.close(terminal)
        p.stdin.write(clip)
        p.stdin.close()
        text = b""
        while True:
            try:
                chunk = os.read(controller, 4096)
            except OSError:  # the terminal is gone with the process
                break
            if not chunk:
                break
            text += chunk
        os.close(controller)
        self.assertEqual(p.wait(), 0)
        lines = text.decode().replace("\r\n", "\n").split("\n")
        self.assertRegex(lines[0], r"^skarvel: noise Cb \d\.\d\d, Cr \d\.\d\d in 8-bit steps, "
                                   r"estimated over frames 1-3; settings Cb( and Cr)?: nr ")
        self.assertTrue(any(re.search(r"skarvel: 3 frames in", l) for l in lines), lines)
        self.assertRegex(lines[-2], r"^skarvel: noise .* estimated; settings")

    def test_bad_levels(self):
        for options, message in [(["--noise", "-1"], "--noise"), (["--noise", "x"], "--noise"),
                                 (["--noise", "200"], "--noise")]:
            with self.subTest(options=options):
                p = run([tool("skarvel"), *options, "in.y4m", "out.y4m"], check=False)
                self.assertEqual(p.returncode, 2)
                self.assertIn(message, p.stderr.decode())


class Time(unittest.TestCase):
    """Averaging over time before the filter (--temporal)."""

    @staticmethod
    def moving_clip(frames=8, pix_fmt="yuv420p", extra_filter=""):
        # testsrc2 moves its pictures every frame; chroma noise fresh each frame.
        chain = ("format=yuv444p,noise=c1s=24:c2s=24:allf=t:all_seed=9" + extra_filter +
                 f",format={pix_fmt}")
        return run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x96:rate=25",
                    "-frames:v", str(frames), "-vf", chain, "-strict", "-1",
                    "-f", "yuv4mpegpipe", "-"]).stdout

    def test_the_default_averages_nothing_and_one_frame_is_as_today(self):
        clip = self.moving_clip(frames=1)
        alone = run([tool("skarvel"), "--quiet", "--temporal", "3", "-", "-"], stdin=clip).stdout
        per_frame = run([tool("skarvel"), "--quiet", "--temporal", "0", "-", "-"], stdin=clip).stdout
        default = run([tool("skarvel"), "--quiet", "-", "-"], stdin=clip, per_frame=False).stdout
        self.assertEqual(alone, per_frame)
        self.assertEqual(default, per_frame)
        # The default only reads the noise over time: with a level given, or
        # where each frame it reads from is its predecessor repeated (nothing
        # to read: the noise stood still), its frames are each frame's alone.
        header, *pictures = self.moving_clip(frames=4).split(b"FRAME")
        order = [0, 0] + [1] * 4 + [2] * 4 + [3] * 4
        held = header + b"".join(b"FRAME" + pictures[i] for i in order)
        cases = [(self.moving_clip(), ["--noise", "4"]), (held, [])]
        for clip, options in cases:
            with self.subTest(options=options):
                default = run([tool("skarvel"), "--quiet", *options, "-", "-"], stdin=clip,
                              per_frame=False)
                zero = run([tool("skarvel"), "--quiet", "--temporal", "0", *options, "-", "-"],
                           stdin=clip)
                two = run([tool("skarvel"), "--quiet", "--temporal", "2", *options, "-", "-"],
                          stdin=clip)
                self.assertEqual(default.stdout, zero.stdout)
                if options:
                    self.assertNotEqual(two.stdout, zero.stdout)

    def test_the_default_reads_the_noise_over_time_where_colour_texture_moves(self):
        # A finely coloured texture gliding a sample a frame under light
        # noise: one picture takes the texture for noise and the filter,
        # made for that, takes the texture out; read between frames, where
        # the texture cancels, the level is far lower and the texture stays.
        noisy, clean = moving_texture_clip(24, 1.5)
        default = run([tool("skarvel"), "-", "-"], stdin=noisy, per_frame=False)
        zero = run([tool("skarvel"), "--temporal", "0", "-", "-"], stdin=noisy)
        levels = {name: auto_summary(p.stderr.decode())[0]
                  for name, p in (("default", default), ("zero", zero))}
        for channel in ("Cb", "Cr"):
            self.assertLess(levels["default"][channel], 0.9 * levels["zero"][channel])
        errors = {name: chroma_error(Clip(clean), Clip(p.stdout))
                  for name, p in (("default", default), ("zero", zero))}
        self.assertLess(errors["default"], 0.75 * errors["zero"])

    def test_time_lowers_the_noise_further_and_says_what_it_did(self):
        for pix_fmt in ("yuv420p", "yuv422p", "yuv444p", "yuv420p10le"):
            with self.subTest(pix_fmt=pix_fmt):
                clean = run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                             "testsrc2=size=160x96:rate=25", "-frames:v", "8", "-pix_fmt", pix_fmt,
                             "-strict", "-1", "-f", "yuv4mpegpipe", "-"]).stdout
                noisy = self.moving_clip(pix_fmt=pix_fmt)
                errors = {}
                for r in ("0", "2"):
                    p = run([tool("skarvel"), "--temporal", r, "-", "-"], stdin=noisy)
                    errors[r] = chroma_error(Clip(clean), Clip(p.stdout))
                    if r == "2":
                        self.assertRegex(p.stderr.decode(),
                                         r"time: 2 frames each side, \d+ % of blocks matched, 0 scene cuts")
                self.assertLess(errors["2"], errors["0"] * 0.9)

    def test_every_thread_count_gives_the_same_frames(self):
        # --temporal 2, and the default, which reads the noise over time.
        for interlace in ("", ",interlace"):
            clip = self.moving_clip(frames=10, extra_filter=interlace)
            for time in (["--temporal", "2"], []):
                first = run([tool("skarvel"), "--quiet", "--threads", "1", *time, "-", "-"],
                            stdin=clip, per_frame=False).stdout
                for threads in range(2, 8):
                    again = run([tool("skarvel"), "--quiet", "--threads", str(threads), *time,
                                 "-", "-"], stdin=clip, per_frame=False).stdout
                    self.assertEqual(again, first, f"{threads} threads{interlace} {time}")


class Usage(unittest.TestCase):
    def test_help_explains_every_option(self):
        text = run([tool("skarvel"), "--help"]).stdout.decode()
        for option in ["--mode", "--edge", "--nr", "--strength", "--vertical", "--display",
                       "--halve", "--average-pairs", "--channels", "--track", "--check",
                       "--modules", "--threads", "--quiet", "--version", "--auto", "--noise",
                       "--module-defaults", "--verbose", "demo"]:
            self.assertIn(option, text)

    def test_help_defaults_and_ranges_are_the_modules(self):
        text = run([tool("skarvel"), "--help"]).stdout.decode()
        described = run([tool("skarvel-host"), "--plugin", tool("skarvel_cr.so"),
                         "--describe"]).stdout.decode()
        tracks = {int(m[0]): m[1:] for m in re.findall(
            r"track (\d+): .* default (-?\d+) min (-?\d+) max (-?\d+)", described)}
        for option, track in [("--mode", 0), ("--edge", 1), ("--nr", 7), ("--strength", 13),
                              ("--vertical", 14), ("--display", 15)]:
            default, low, high = tracks[track]
            section = text[text.index(option + " "):][:500]
            self.assertIn(f"(default {default}", section, option)
            # Single values show their range as the option's text, six in the help.
            self.assertIn(f"{low}-{high}", section, option)

    def test_version(self):
        self.assertRegex(run([tool("skarvel"), "--version"]).stdout.decode(), r"^skarvel \d+\.\d+")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    args, rest = parser.parse_known_args()
    BUILD = os.path.abspath(args.build)
    unittest.main(argv=[sys.argv[0]] + rest)
