#!/usr/bin/env python3
"""Checks of the built AviUtl2 module through its stand-in host.

  exports OBJDUMP MODULE...       export table (skarvel.auf2, its five names) and
                                  imports (system DLLs only)
  describe -- HOST...             the table and items as --describe prints them
  frames [--native-host H --native-module M] [--threads N] [--size WxH]
         [--cases A,B] -- HOST... pictures equal, byte for byte, to the host
                                  build's module on the same input
  png -- HOST...                  a PNG picture (RGB, every row filter) gives the
                                  raw RGBA picture's result, as a PNG
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "platform"))
# One list of the .auf's settings, and one reading of a Windows module and a description.
from platform_checks import (CHECKS, TRACKS, check_parser,  # noqa: E402
                             describe_failures, import_failures, pe_tables)

EXPORTS = ["GetFilterPluginTable", "InitializePlugin", "SetFilterCpu", "SetFilterThreads",
           "UninitializePlugin"]


def check_exports(objdump, module):
    text, name, exports, imports = pe_tables(objdump, module)
    failures = []
    if name != "skarvel.auf2":
        failures.append(f"export table names the module {name or 'nothing'}")
    if sorted(exports) != EXPORTS:
        failures.append(f"exports {exports}, expected {EXPORTS} alone")
    if "file format pei-x86-64" not in text:
        failures.append("not an x86-64 module")
    failures += import_failures(imports)
    print(f"{module}: name {name or '?'}, exports {exports}, imports {imports}")
    return failures


def expected_description():
    lines = ["filter: Skarvel", "flag: 13", "label: (default)",
             "information: Skarvel: chroma noise reducer (Daubechies-4 wavelet shrinkage), "
             "the Skarvel developers"]
    # The .auf's tracks and checks, the channel off the band labels.
    for i, (label, default, maximum) in enumerate(TRACKS):
        lines.append(f'item {i}: track "{label.replace("{ch}-", "")}" value {default} min 0 '
                     f"max {maximum} step 1")
    n = len(TRACKS)
    lines += [f'item {n + i}: check "{label}" value 0' for i, label in enumerate(CHECKS)]
    n += len(CHECKS)
    lines.append(f'item {n}: select "channel" value 0 list 0="Cb and Cr" 1="Cb only" '
                 '2="Cr only"')
    lines.append(f'item {n + 1}: select "matrix" value 0 list 0="BT.709" 1="BT.601"')
    return lines


def check_describe(host):
    return describe_failures(host, expected_description())


# Every mode on each channel choice and matrix, half width, a display.
CASES = [(f"mode{m}-{ch}", {"Mode": m, "channel": c})
         for m in range(4) for c, ch in enumerate(["both", "cb", "cr"])]
CASES += [("mode2-bt601", {"matrix": 1}),
          ("mode2-half-average", {"16": 1, "17": 1}),
          ("display1-cb", {"15": 1, "channel": 1})]


def noisy_picture(width, height, seed):
    rng = random.Random(seed)
    out = bytearray()
    for y in range(height):
        for x in range(width):
            edge = 70 if x > width // 2 else 0
            for base in (60 + edge + (x * 150) // width, 100 + (y * 80) // height,
                         190 - edge - (x * 100) // width):
                out.append(max(0, min(255, int(base + rng.gauss(0, 10)))))
            out.append((x * 3 + y) & 255)
    return bytes(out)


def run(command, args, source, target):
    result = subprocess.run(command + args + [source, target], capture_output=True)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed ({result.returncode}): "
                           f"{result.stderr.decode(errors='replace').strip()}")
    print(result.stderr.decode(errors="replace").strip())
    with open(target, "rb") as f:
        return f.read()


def check_frames(args, host):
    width, height = (int(v) for v in args.size.split("x"))
    native = [args.native_host, "--plugin", args.native_module]
    cases = [c for c in CASES if not args.cases or c[0] in args.cases.split(",")]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "noisy.rgba")
        noisy = noisy_picture(width, height, width + height)
        with open(source, "wb") as f:
            f.write(noisy)
        for name, items in cases:
            common = ["--size", args.size, "--threads", str(args.threads)]
            for item, value in items.items():
                common += ["--item", f"{item}={value}"]
            want = run(native, common, source, os.path.join(tmp, "native.rgba"))
            got = run(host, common, source, os.path.join(tmp, "platform.rgba"))
            changed = sum(1 for i in range(0, len(noisy), 4) if want[i:i + 4] != noisy[i:i + 4])
            differing = sum(1 for i in range(0, len(want), 4) if want[i:i + 4] != got[i:i + 4])
            print(f"{name}: {differing} of {width * height} pixels differ from the host build's; "
                  f"the filter changed {changed}")
            if len(got) != len(want) or differing:
                failures.append(f"{name}: {differing} pixels differ")
            # Equal pictures prove nothing if the filter left them alone.
            if changed < width * height // 10:
                failures.append(f"{name}: the host build changed only {changed} pixels")
    return failures


def png_chunk(kind, body):
    return len(body).to_bytes(4, "big") + kind + body + \
        zlib.crc32(kind + body).to_bytes(4, "big")


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def predictor(kind, a, b, c):
    return [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]


def write_png(path, width, height, rows, channels):
    """Rows of channels bytes per pixel, row y filtered with filter y % 5."""
    raw, previous = bytearray(), bytes(width * channels)
    for y, row in enumerate(rows):
        kind = y % 5
        raw.append(kind)
        for x in range(len(row)):
            a = row[x - channels] if x >= channels else 0
            c = previous[x - channels] if x >= channels else 0
            raw.append((row[x] - predictor(kind, a, previous[x], c)) & 255)
        previous = row
    colour = {3: 2, 4: 6}[channels]
    header = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes([8, colour, 0, 0, 0])
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
                png_chunk(b"IDAT", zlib.compress(bytes(raw))) + png_chunk(b"IEND", b""))


def read_png_rgba(path):
    with open(path, "rb") as f:
        data = f.read()
    at, chunks = 8, {}
    while at < len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        kind = data[at + 4:at + 8]
        chunks[kind] = chunks.get(kind, b"") + data[at + 8:at + 8 + length]
        at += 12 + length
    width = int.from_bytes(chunks[b"IHDR"][0:4], "big")
    height = int.from_bytes(chunks[b"IHDR"][4:8], "big")
    if chunks[b"IHDR"][8:10] != bytes([8, 6]):
        raise ValueError("not 8-bit RGBA")
    raw, out, previous = zlib.decompress(chunks[b"IDAT"]), bytearray(), bytes(width * 4)
    for y in range(height):
        line = raw[y * (width * 4 + 1):(y + 1) * (width * 4 + 1)]
        row = bytearray(width * 4)
        for x in range(width * 4):
            a = row[x - 4] if x >= 4 else 0
            c = previous[x - 4] if x >= 4 else 0
            row[x] = (line[1 + x] + predictor(line[0], a, previous[x], c)) & 255
        out += row
        previous = row
    return width, height, bytes(out)


def check_png(host):
    width, height = 150, 90
    rgba = noisy_picture(width, height, 3)
    rgb_rows = [bytes(b for i, b in enumerate(rgba[y * width * 4:(y + 1) * width * 4]) if i % 4 != 3)
                for y in range(height)]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        source, target = os.path.join(tmp, "in.png"), os.path.join(tmp, "out.png")
        write_png(source, width, height, rgb_rows, 3)
        raw = bytearray()
        for row in rgb_rows:
            for x in range(width):
                raw += row[x * 3:x * 3 + 3] + b"\xff"
        raw_source = os.path.join(tmp, "in.rgba")
        with open(raw_source, "wb") as f:
            f.write(raw)
        want = run(host, ["--size", f"{width}x{height}"], raw_source, os.path.join(tmp, "out.rgba"))
        run(host, [], source, target)
        got_width, got_height, got = read_png_rgba(target)
        if (got_width, got_height) != (width, height):
            failures.append(f"PNG out is {got_width}x{got_height}, not {width}x{height}")
        differing = sum(1 for i in range(0, len(want), 4) if want[i:i + 4] != got[i:i + 4])
        changed = sum(1 for i in range(0, len(raw), 4) if want[i:i + 4] != raw[i:i + 4])
        print(f"png: {differing} of {width * height} pixels differ from the raw picture's result; "
              f"the filter changed {changed}")
        if differing or changed < width * height // 10:
            failures.append(f"{differing} pixels differ, {changed} changed")
    return failures


def main():
    parser, sub = check_parser(__doc__)
    p = sub.add_parser("describe")
    p.add_argument("host", nargs=argparse.REMAINDER)
    p = sub.add_parser("png")
    p.add_argument("host", nargs=argparse.REMAINDER)
    p = sub.add_parser("frames")
    p.add_argument("--native-host", required=True)
    p.add_argument("--native-module", required=True)
    p.add_argument("--threads", type=int, default=2)
    p.add_argument("--size", default="320x200")
    p.add_argument("--cases", default="")
    p.add_argument("host", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    host = args.host[1:] if getattr(args, "host", None) and args.host[0] == "--" else \
        getattr(args, "host", None)
    if args.check == "exports":
        failures = [f for module in args.modules for f in check_exports(args.objdump, module)]
    elif args.check == "describe":
        failures = check_describe(host)
    elif args.check == "png":
        failures = check_png(host)
    else:
        failures = check_frames(args, host)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
