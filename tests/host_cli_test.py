"""skarvel-host end to end: describe, raw frames through files and pipes,
messages, and clean failures that leave no half-written output."""
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import unittest

# host_cli_test.py [EMULATOR...] HOST CR CB: the host may run under an emulator.
*EMULATOR, HOST, CR, CB = sys.argv[1:]
del sys.argv[1:]


def frame(w, h, seed, pitch=None):
    rng = random.Random(seed)
    pitch = pitch or w
    return b"".join(struct.pack("<hhh", x, -x, (x * 37 + y * 11) % 700 - 350 + int(rng.gauss(0, 50)))
                    for y in range(h) for x in range(pitch))


def cpu_names():
    # The kernel sets --cpu takes, lowest first, as the help lists them from
    # the kernel registry.
    help_text = run("--help").stdout.decode()
    return re.search(r"mask: ([a-z0-9, ]+) \(", help_text).group(1).split(", ")


def run(*args, data=None):
    # Output through files, not pipes: services that Wine starts with the first
    # program inherit its pipes and would hold them open until its server ends.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.run([*EMULATOR, HOST, *args], input=data, stdout=out, stderr=err,
                           stdin=None if data is not None else subprocess.DEVNULL)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(p.args, p.returncode, out.read(), err.read())


class HostCli(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_describe_decodes_labels_of_both_builds(self):
        for module, channel in ((CR, "Cr"), (CB, "Cb")):
            out = run("--plugin", module, "--describe")
            self.assertEqual(out.returncode, 0, out.stderr)
            text = out.stdout.decode("utf-8")
            self.assertIn(f"filter: Skarvel_{channel}", text)
            self.assertIn("information: version 0.02a by Tobren", text)
            self.assertIn("track 1: ｴｯｼﾞLv0 default 75 min 0 max 150", text)
            self.assertIn(f"track 12: {channel}-NR5H default 50 min 0 max 100", text)
            self.assertIn("track 13: 適用度% default 200 min 0 max 200", text)
            self.assertIn("track 14: 縦係数% default 100 min 0 max 200", text)
            self.assertIn("track 15: 展開値 default 0 min 0 max 4", text)
            self.assertIn("check 0: 半分に間引いて処理 default 0", text)
            self.assertIn("check 1: 間引く時に平均 default 0", text)

    def test_version_needs_no_module(self):
        out = run("--version")
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertRegex(out.stdout.decode(), r"^skarvel-host \d+\.\d+\.\d+\r?\n$")

    def test_files_and_pipes_give_the_same_frames(self):
        data = frame(64, 40, 1, pitch=70) + frame(64, 40, 2, pitch=70)
        with open(self.path("in.raw"), "wb") as f:
            f.write(data)
        by_file = run("--plugin", CR, "--size", "64x40", "--pitch", "70",
                      self.path("in.raw"), self.path("out.raw"))
        self.assertEqual(by_file.returncode, 0, by_file.stderr)
        by_pipe = run("--plugin", CR, "--size", "64x40", "--pitch", "70", "-", "-", data=data)
        self.assertEqual(by_pipe.returncode, 0, by_pipe.stderr)
        with open(self.path("out.raw"), "rb") as f:
            self.assertEqual(f.read(), by_pipe.stdout)
        self.assertEqual(len(by_pipe.stdout), len(data))
        self.assertNotEqual(by_pipe.stdout, data)
        self.assertIn(b"2 frames", by_pipe.stderr)
        # The filter's own processor and wall-clock time, beside the count.
        self.assertRegex(by_pipe.stderr.decode(),
                         r"2 frames of 64x40 through Skarvel_Cr, \d+\.\d\d ms of processor time "
                         r"and \d+\.\d\d ms of wall-clock time per frame in the filter")

    def test_every_thread_count_gives_the_single_threads_frames(self):
        # The module as built for this platform (Win32 threads in the .auf)
        # through its thread count export; the frame tests cover the full
        # table, here shapes with fewer lines than threads, half width, each
        # mode and each kind of display.
        shapes = [(CR, 1, 1, []), (CR, 3, 6, ["--check", "0=1", "--check", "1=1"]),
                  (CR, 90, 70, ["--check", "0=1"]), (CB, 200, 150, [])]
        settings = [(mode, 0) for mode in range(4)] + [(1, 2), (3, 4)]
        for module, w, h, checks in shapes:
            data = frame(w, h, w + h) + frame(w, h, w * h)
            for mode, display in settings:
                args = ["--plugin", module, "--size", f"{w}x{h}", *checks,
                        "--track", f"0={mode}", "--track", f"15={display}"]
                single = run(*args, "--threads", "1", "-", "-", data=data)
                self.assertEqual(single.returncode, 0, single.stderr)
                for threads in (2, 3, 7):
                    out = run(*args, "--threads", str(threads), "-", "-", data=data)
                    self.assertEqual(out.returncode, 0, out.stderr)
                    self.assertEqual(out.stdout, single.stdout,
                                     f"{module} {w}x{h} {checks} mode {mode} display {display}, "
                                     f"{threads} threads")
        self.assertNotEqual(single.stdout, data)

    def test_each_processor_set_is_taken(self):
        # Any processor runs the SSE set's forms as far as it has them, and
        # they give the same frames; below the SSE set the frames are the
        # processor's own, and only taken here.
        data = frame(90, 70, 5) + frame(90, 70, 6)
        args = ["--plugin", CB, "--size", "90x70", "--track", "0=1", "-", "-"]
        default = run(*args, data=data)
        self.assertEqual(default.returncode, 0, default.stderr)
        names = cpu_names()
        for name in names:
            out = run("--cpu", name, *args, data=data)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertEqual(len(out.stdout), len(data), name)
            self.assertNotEqual(out.stdout, data, name)
            if name in names[names.index("sse"):]:
                self.assertEqual(out.stdout, default.stdout, name)

    @unittest.skipUnless(hasattr(os, "mkfifo") and not HOST.endswith(".exe"),
                         "named pipes are a POSIX host's")
    def test_a_named_pipe_as_output_stays_a_pipe(self):
        # A device or pipe is written as it is: a temporary file renamed over
        # it would replace /dev/null with a file when run as root.
        data = frame(32, 8, 4)
        fifo = self.path("out.fifo")
        os.mkfifo(fifo)
        reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
        out = run("--plugin", CR, "--size", "32x8", "-", fifo, data=data)
        try:
            received = reader.communicate(timeout=30)[0]
        except subprocess.TimeoutExpired:  # nobody ever wrote into the pipe
            reader.kill()
            received = reader.communicate()[0]
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(len(received), len(data))
        self.assertTrue(os.path.exists(fifo) and not os.path.isfile(fifo))
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["out.fifo"])

    def test_messages_reach_the_filter(self):
        data = frame(48, 32, 3) * 2
        plain = run("--plugin", CR, "--size", "48x32", "-", "-", data=data).stdout
        half = len(data) // 2
        self.assertEqual(plain[:half], plain[half:])
        later = run("--plugin", CR, "--size", "48x32", "--message-at", "1:2031:0", "-", "-", data=data)
        self.assertEqual(later.returncode, 0, later.stderr)
        self.assertEqual(later.stdout[:half], plain[:half])
        # Strength 0 before frame 1: it comes back as it went in, up to truncation by one in each pass.
        got = struct.unpack(f"<{half // 2}h", later.stdout[half:])
        sent = struct.unpack(f"<{half // 2}h", data[half:])
        self.assertLessEqual(max(abs(a - b) for a, b in zip(got, sent)), 2)
        self.assertNotEqual(later.stdout[half:], plain[half:])
        self.assertIn(b"1 window refresh", later.stderr)
        direct = run("--plugin", CR, "--size", "48x32", "--track", "0=1", "--track", "9=80",
                     "--track", "13=120", "-", "-", data=data)
        messaged = run("--plugin", CR, "--size", "48x32", "--track", "0=1", "--track", "9=80",
                       "--track", "13=120", "--via-messages", "-", "-", data=data)
        self.assertEqual(messaged.returncode, 0, messaged.stderr)
        self.assertEqual(direct.stdout, messaged.stdout)
        self.assertNotEqual(direct.stdout, plain)
        # A leading zero is decimal: 0120 is 120, not octal 80.
        padded = run("--plugin", CR, "--size", "48x32", "--track", "0=01", "--track", "9=080",
                     "--track", "13=0120", "-", "-", data=data)
        self.assertEqual(padded.returncode, 0, padded.stderr)
        self.assertEqual(padded.stdout, direct.stdout)

    def test_failures_are_clear_and_leave_no_output(self):
        good = frame(16, 8, 4)
        with open(self.path("partial.raw"), "wb") as f:
            f.write(good + good[:100])
        cases = [
            (["--size", "16x8", "--threads", "0", self.path("partial.raw")], "bad --threads"),
            (["--size", "16x8", self.path("partial.raw")], "not a whole number of frames"),
            # A frame size the input does not back: no 25 GB buffer before the first byte.
            (["--size", "65536x65536", self.path("partial.raw")], "not a whole number of frames"),
            (["--size", "16x8", "--bogus", self.path("partial.raw")], "unknown option --bogus"),
            (["--size", "16by8", self.path("partial.raw")], "bad --size"),
            (["--size", "16x8", "--track", "16=1", self.path("partial.raw")], "bad --track"),
            (["--size", "16x8", "--track", "3=x", self.path("partial.raw")], "bad --track"),
            (["--size", "16x8", "--pitch", "8", self.path("partial.raw")], "--pitch"),
            # Plain decimals only, in range, the range named.
            (["--size", "16x8", "--pitch", "0x20", self.path("partial.raw")],
             "bad --pitch '0x20' (expected a whole number from 1 to 65536)"),
            (["--size", "16x8", "--pitch", " 16", self.path("partial.raw")], "bad --pitch ' 16'"),
            (["--size", "16x8", "--pitch", "nan", self.path("partial.raw")], "bad --pitch 'nan'"),
            (["--size", "16x8", "--pitch", "", self.path("partial.raw")], "bad --pitch ''"),
            (["--size", "16x8", "--pitch", "65537", self.path("partial.raw")], "bad --pitch"),
            (["--size", "16x8.0", self.path("partial.raw")],
             "bad --size '16x8.0' (expected WxH, each from 1 to 65536"),
            (["--size", "16x1e3", self.path("partial.raw")], "bad --size"),
            (["--size", "0x10x8", self.path("partial.raw")], "bad --size"),
            (["--size", "16x8", "--track", "3=1e3", self.path("partial.raw")],
             "bad --track '3=1e3' (expected I=V with I from 0 to 15 and V a 32-bit integer)"),
            (["--size", "16x8", "--track", "3=2147483648", self.path("partial.raw")], "bad --track"),
            (["--size", "16x8", "--check", "0=inf", self.path("partial.raw")],
             "bad --check '0=inf' (expected I=V with I from 0 to 1"),
            (["--size", "16x8", "--message", "2031: 5", self.path("partial.raw")],
             "bad --message '2031: 5' (expected NUM:LPARAM, decimal or 0x hex: NUM from 0 to "
             "0xFFFFFFFF, LPARAM from -2147483648 to 0xFFFFFFFF)"),
            (["--size", "16x8", "--message-at", "-1:2031:5", self.path("partial.raw")],
             "bad --message-at '-1:2031:5' (expected K:NUM:LPARAM with K from 0 to 2147483647)"),
            (["--size", "16x8", "--message", "2031", self.path("partial.raw")], "bad --message"),
            (["--size", "16x8", "--track", "5=70000", "--via-messages", self.path("partial.raw")],
             "cannot be sent by message"),
            (["--size", "16x8", "--cpu", "avx3", self.path("partial.raw")],
             f"bad --cpu 'avx3' (expected one of {', '.join(cpu_names())})"),
            (["--size", "16x8", "--cpu", "SSE", self.path("partial.raw")], "bad --cpu 'SSE'"),
        ]
        out = self.path("out.raw")
        for args, message in cases:
            result = run("--plugin", CR, *args, out)
            self.assertNotEqual(result.returncode, 0, args)
            self.assertIn(message, result.stderr.decode(), args)
            self.assertFalse(os.path.exists(out), args)
            self.assertFalse(os.path.exists(out + ".partial"), args)
        for module, message in (("/nonexistent/x.so", "cannot load"),
                                (self.path("partial.raw"), "cannot load"),
                                (self.find_library_without_export(), "does not export GetFilterTable")):
            result = run("--plugin", module, "--describe")
            self.assertNotEqual(result.returncode, 0)
            self.assertIn(message, result.stderr.decode())

    @staticmethod
    def find_library_without_export():
        # A system library of the modules' own kind: Windows DLL, 32- or 64-bit ELF.
        with open(CR, "rb") as f:
            header = f.read(5)
        if header[:2] == b"MZ":
            return "C:\\windows\\system32\\version.dll"
        if header[4] == 1:
            candidates = ("/lib/i386-linux-gnu/libm.so.6", "/usr/lib32/libm.so.6")
        else:
            candidates = ("/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6")
        for candidate in candidates:
            if os.path.exists(candidate):
                return candidate
        raise unittest.SkipTest("no libm to load")


if __name__ == "__main__":
    unittest.main()
