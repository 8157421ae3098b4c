#!/usr/bin/env python3
"""The release an editor user installs, checked end to end.

  check_release.py --root SRC --work DIR --native-build BUILD -- EMULATOR... HOST_EXE

Runs scripts/release.sh twice, in two build directories, and checks:
  - the two zips are byte-identical, named after the project version, and
    hold exactly the listed files, sorted, with one time and fixed permissions;
  - each module from the zip: no link time stamps (PE header, exports,
    resources), no debug directory, no build paths, and a version resource
    with the project version, a description and the copyright;
  - both modules load and describe themselves in the Windows stand-in host
    (HOST_EXE under EMULATOR), and process frames as the host build does;
  - the Japanese readme is Shift-JIS with CRLF, the English one UTF-8 with
    BOM and CRLF, and both name every label the modules register, the
    version and the frame size limit, which the modules are tried against;
  - skarvel --version and skarvel-host --version (host build and Windows
    build) print the project version.
"""
import argparse
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "platform"))
import platform_checks  # noqa: E402

MODULES = {"skarvel_cr.auf": "Cr", "skarvel_cb.auf": "Cb"}
AUF2 = "skarvel.auf2"  # the AviUtl2 module, both channels in one
ENTRIES = sorted(["skarvel_cr.auf", "skarvel_cb.auf", AUF2, "skarvel_readme.txt",
                  "skarvel_readme_utf8.txt", "skarvel_readme_en.txt", "skarvel_license.txt"])


def project_version(root):
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"project\(\s*skarvel\s+VERSION\s+(\d+\.\d+\.\d+)", f.read())
    if not m:
        sys.exit("check_release.py: no project(skarvel VERSION x.y.z) in CMakeLists.txt")
    return m.group(1)


def frame_limit(root):
    with open(os.path.join(root, "scripts", "release.sh"), encoding="utf-8") as f:
        m = re.search(r"^FRAME_LIMIT=(\d+)$", f.read(), re.M)
    if not m:
        sys.exit("check_release.py: no FRAME_LIMIT=N in scripts/release.sh")
    return int(m.group(1))


# ---------------------------------------------------------------- the archive

def check_archive(path, again, version):
    failures = []
    if os.path.basename(path) != f"skarvel-{version}-aviutl.zip":
        failures.append(f"zip named {os.path.basename(path)}, not skarvel-{version}-aviutl.zip")
    with open(path, "rb") as a, open(again, "rb") as b:
        first, second = a.read(), b.read()
    if first != second:
        differing = next(i for i, (x, y) in enumerate(zip(first + b"\0", second + b"\1"))
                         if x != y)
        failures.append(f"two runs gave different zips ({len(first)} and {len(second)} bytes, "
                        f"first difference at byte {differing})")
    with zipfile.ZipFile(path) as archive:
        infos = archive.infolist()
        names = [i.filename for i in infos]
        if names != ENTRIES:
            failures.append(f"zip holds {names}, expected {ENTRIES} in this order")
        if len({i.date_time for i in infos}) != 1:
            failures.append(f"entries carry different times: {sorted({i.date_time for i in infos})}")
        for i in infos:
            mode = i.external_attr >> 16
            if mode != 0o100644:
                failures.append(f"{i.filename}: mode {mode:o}, expected 100644")
            if i.extra:
                failures.append(f"{i.filename}: extra field {i.extra.hex()}")
        bad = archive.testzip()
        if bad:
            failures.append(f"{bad}: CRC mismatch")
    print(f"{path}: {len(first)} bytes, entries {names}, time {infos[0].date_time if infos else '?'}")
    return failures


# ---------------------------------------------------------------- the modules

class Pe:
    """The parts of a PE image (PE32 or, for the AviUtl2 module, PE32+) the checks read."""

    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (_, sections, self.timestamp, self.symbols, _, optional_size,
         _) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        if magic not in (0x10B, 0x20B):
            raise ValueError(f"not a PE32 or PE32+ image (magic {magic:#x})")
        # PE32+ widens the image base and the four stack and heap sizes.
        directories = optional + (96 if magic == 0x10B else 112)
        count = struct.unpack_from("<I", data, directories - 4)[0]
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i)
                            for i in range(count)]
        self.sections = []
        for i in range(sections):
            s = optional + optional_size + 40 * i
            size, address, raw_size, raw = struct.unpack_from("<IIII", data, s + 8)
            self.sections.append((address, max(size, raw_size), raw))

    def offset(self, rva):
        for address, size, raw in self.sections:
            if address <= rva < address + size:
                return raw + rva - address
        raise ValueError(f"RVA {rva:#x} lies in no section")

    def directory(self, index):
        rva, size = self.directories[index] if index < len(self.directories) else (0, 0)
        return rva, size

    def resource_stamps(self):
        """Time stamps of every resource directory table."""
        rva, size = self.directory(2)
        if not size:
            return []
        base = self.offset(rva)
        stamps, pending = [], [0]
        while pending:
            table = base + pending.pop()
            stamps.append(struct.unpack_from("<I", self.data, table + 4)[0])
            named, ids = struct.unpack_from("<HH", self.data, table + 12)
            for e in range(named + ids):
                _, target = struct.unpack_from("<II", self.data, table + 16 + 8 * e)
                if target & 0x80000000:
                    pending.append(target & 0x7FFFFFFF)
        return stamps

    def resource(self, type_id):
        """Data of the first resource of a type (first name, first language)."""
        rva, size = self.directory(2)
        if not size:
            return None
        base = self.offset(rva)
        table = base
        for want in (type_id, None, None):
            named, ids = struct.unpack_from("<HH", self.data, table + 12)
            entries = [struct.unpack_from("<II", self.data, table + 16 + 8 * e)
                       for e in range(named + ids)]
            match = [t for n, t in entries if want is None or n == want]
            if not match:
                return None
            target = match[0]
            if target & 0x80000000:
                table = base + (target & 0x7FFFFFFF)
            else:
                data_rva, data_size = struct.unpack_from("<II", self.data, base + target)
                start = self.offset(data_rva)
                return self.data[start:start + data_size]
        return None


def align4(n):
    return (n + 3) & ~3


def version_block(data, at):
    """One node of a VS_VERSIONINFO tree: (key, value bytes, is text, children), end."""
    length, value_length, text = struct.unpack_from("<HHH", data, at)
    end = at + length
    p = at + 6
    key_end = p
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[p:key_end].decode("utf-16-le")
    p = align4(key_end + 2)
    size = value_length * 2 if text else value_length
    value = data[p:min(p + size, end)]
    p = align4(p + size)
    children = []
    while p < end:
        child, child_end = version_block(data, p)
        children.append(child)
        p = align4(child_end)
    return (key, value, text, children), end


RT_VERSION = 16


def read_version(pe):
    data = pe.resource(RT_VERSION)
    if data is None:
        return None, {}
    (key, value, _, children), _ = version_block(data, 0)
    if key != "VS_VERSION_INFO" or len(value) < 52:
        raise ValueError(f"version resource starts with {key!r}")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", value)
    if signature != 0xFEEF04BD:
        raise ValueError(f"fixed file info signature {signature:#x}")
    split = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    fixed = {"file": split(file_ms, file_ls), "product": split(product_ms, product_ls)}
    strings = {}
    for child in children:
        if child[0] == "StringFileInfo":
            for table in child[3]:
                for k, v, _, _ in table[3]:
                    strings[k] = v.decode("utf-16-le").split("\0", 1)[0]
    return fixed, strings


def check_module(name, data, version, forbidden_paths):
    failures = []
    try:
        pe = Pe(data)
        if pe.timestamp != 0:
            failures.append(f"{name}: link time stamp {pe.timestamp:#x} in the PE header")
        rva, size = pe.directory(0)
        if size and struct.unpack_from("<I", data, pe.offset(rva) + 4)[0] != 0:
            failures.append(f"{name}: time stamp in the export directory")
        if any(pe.resource_stamps()):
            failures.append(f"{name}: time stamps in the resource directory {pe.resource_stamps()}")
        if pe.directory(6)[1]:
            failures.append(f"{name}: has a debug directory (may carry a time stamp or path)")
        fixed, strings = read_version(pe)
    except (ValueError, struct.error, IndexError) as e:
        return [f"{name}: unreadable image: {e}"]
    for path in forbidden_paths:
        for encoded in (path.encode(), path.encode("utf-16-le")):
            if encoded in data:
                failures.append(f"{name}: holds the build path {path}")
    if fixed is None:
        return failures + [f"{name}: no version resource"]
    numbers = tuple(int(n) for n in version.split(".")) + (0,)
    for which in ("file", "product"):
        if fixed[which] != numbers:
            failures.append(f"{name}: {which} version {fixed[which]} in the fixed info, "
                            f"expected {numbers}")
    filter_name = f"Skarvel_{MODULES[name]}" if name in MODULES else "AviUtl2"
    want = {"FileVersion": version, "ProductVersion": version, "OriginalFilename": name,
            "ProductName": "Skarvel"}
    for key, value in want.items():
        if strings.get(key) != value:
            failures.append(f"{name}: {key} is {strings.get(key)!r}, expected {value!r}")
    if filter_name not in strings.get("FileDescription", ""):
        failures.append(f"{name}: description {strings.get('FileDescription')!r} does not name "
                        f"{filter_name}")
    if "the Skarvel developers" not in strings.get("LegalCopyright", ""):
        failures.append(f"{name}: copyright {strings.get('LegalCopyright')!r}")
    print(f"{name}: {len(data)} bytes, PE time stamp {pe.timestamp}, version {fixed['file']}, "
          f"{strings}")
    return failures


# ---------------------------------------------------------------- the readmes

def labels_of(description):
    """Filter names and labels from skarvel-host --describe output."""
    labels = []
    for line in description:
        m = re.match(r"^filter: (.*)$", line) or \
            re.match(r"^(?:track|check) \d+: (.*?) default -?\d+", line)
        if m:
            labels.append(m.group(1))
    return labels


def check_readme(name, raw, encoding, labels, version, limit):
    failures = []
    bom = raw.startswith(b"\xef\xbb\xbf")
    if encoding == "cp932" and bom:
        failures.append(f"{name}: starts with a UTF-8 byte order mark")
    if encoding == "utf-8-sig" and not bom:
        failures.append(f"{name}: no UTF-8 byte order mark (Notepad would guess the code page)")
    try:
        text = raw.decode(encoding)
    except UnicodeDecodeError as e:
        return [f"{name}: not {encoding}: {e}"]
    bare = len(re.findall(r"\r(?!\n)|(?<!\r)\n", text))
    if bare or not text.endswith("\r\n"):
        failures.append(f"{name}: {bare} line ends other than CRLF, or no final CRLF")
    missing = [label for label in labels if label not in text]
    if missing:
        failures.append(f"{name}: does not name {missing}")
    if f"Skarvel {version}" not in text:
        failures.append(f"{name}: does not name the version Skarvel {version}")
    if not re.search(rf"(?<!\d){limit}(?!\d)", text):
        failures.append(f"{name}: does not state the frame size limit {limit}")
    if AUF2 not in text or "AviUtl2" not in text:
        failures.append(f"{name}: has no section for AviUtl2 and {AUF2}")
    if "@" in text:
        failures.append(f"{name}: placeholder left: {re.findall(r'@[A-Z_]*@?', text)}")
    print(f"{name}: {len(raw)} bytes, {text.count(chr(10))} lines, {len(labels)} labels named")
    return failures


# ---------------------------------------------------------------- running

def run(command):
    # Standard error through a file: Wine's service processes, started with the
    # first program of a Wine server, keep that program's standard error open
    # until the server leaves, 30 s later, and a pipe would wait for them.
    with tempfile.TemporaryFile() as errors:
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=errors)
        errors.seek(0)
        result.stderr = errors.read()
    return result


def wake_wine(host):
    """Starts the Wine server and its services on /dev/null, so that the
    shared checks, which read through pipes, do not wait for them."""
    subprocess.run(host + ["--version"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def check_versions(version, native_build, windows_host):
    failures = []
    for command, want in (([os.path.join(native_build, "skarvel"), "--version"],
                           f"skarvel {version}"),
                          ([os.path.join(native_build, "skarvel-host"), "--version"],
                           f"skarvel-host {version}"),
                          (windows_host + ["--version"], f"skarvel-host {version}")):
        result = run(command)
        got = result.stdout.decode(errors="replace").strip()
        print(f"{' '.join(command[-2:])}: {got!r}")
        if result.returncode != 0 or got != want:
            failures.append(f"{' '.join(command)}: exit {result.returncode}, printed {got!r}, "
                            f"expected {want!r}")
    return failures


def noisy(width, height, seed):
    rng = random.Random(seed)
    return b"".join(struct.pack("<hhh", 1000, int(rng.gauss(0, 90)) - 300,
                                int(rng.gauss(0, 90)) + 400)
                    for _ in range(width * height))


def check_frame_limit(host, module, limit, work):
    """Frames up to the limit are processed, larger ones pass unchanged."""
    failures = []
    cases = [  # width, height, halve, processed
        (limit, 32, False, True),
        (limit + 1, 32, False, False),
        (32, limit, False, True),
        (32, limit + 1, False, False),
        (2 * limit, 32, True, True),
        (2 * limit + 2, 32, True, False),
    ]
    source, target = os.path.join(work, "limit-in.raw"), os.path.join(work, "limit-out.raw")
    for width, height, halve, processed in cases:
        frame = noisy(width, height, width * 7 + height)
        with open(source, "wb") as f:
            f.write(frame)
        args = ["--size", f"{width}x{height}"] + (["--check", "0=1"] if halve else [])
        result = run(host + ["--plugin", module] + args + [source, target])
        if result.returncode != 0:
            failures.append(f"{width}x{height}: host failed: {result.stderr.decode(errors='replace')}")
            continue
        with open(target, "rb") as f:
            changed = f.read() != frame
        what = f"{width}x{height}{' at half width' if halve else ''}"
        print(f"frame {what}: {'processed' if changed else 'unchanged'}")
        if changed != processed:
            failures.append(f"frame {what}: {'processed' if changed else 'unchanged'}, but the "
                            f"readmes say frames up to {limit} are processed and larger ones not")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--native-build", required=True,
                        help="host build with skarvel, skarvel-host and skarvel_*.so")
    parser.add_argument("host", nargs="+", help="the Windows stand-in host, emulator first")
    args = parser.parse_args()
    root, work = os.path.abspath(args.root), os.path.abspath(args.work)
    version, limit = project_version(root), frame_limit(root)

    shutil.rmtree(work, ignore_errors=True)
    zips = []
    for run_name in ("a", "b"):
        build = os.path.join(work, run_name)
        result = run(["bash", os.path.join(root, "scripts", "release.sh"), "--build-dir", build,
                      "--out-dir", os.path.join(build, "dist")])
        if result.returncode != 0:
            print(result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace"))
            print(f"FAIL: release.sh failed ({result.returncode})", file=sys.stderr)
            return 1
        zips.append(os.path.join(build, "dist", f"skarvel-{version}-aviutl.zip"))
        if not os.path.exists(zips[-1]):
            found = os.listdir(os.path.join(build, "dist"))
            print(f"FAIL: release.sh wrote {found}, not {os.path.basename(zips[-1])}",
                  file=sys.stderr)
            return 1

    wake_wine(args.host)
    failures = check_archive(zips[0], zips[1], version)
    unpacked = os.path.join(work, "unpacked")
    with zipfile.ZipFile(zips[0]) as archive:
        archive.extractall(unpacked)
    forbidden = [root, work, os.path.join(work, "a"), os.path.join(work, "b")]
    labels = []
    for name, channel in MODULES.items():
        module = os.path.join(unpacked, name)
        with open(module, "rb") as f:
            failures += check_module(name, f.read(), version, forbidden)
        described = run(args.host + ["--plugin", module, "--describe"])
        failures += [f"{name} --describe: {f}" for f in
                     platform_checks.check_describe(channel, args.host + ["--plugin", module])]
        labels += [label for label in labels_of(
            described.stdout.decode("utf-8", errors="replace").replace("\r\n", "\n").splitlines())
            if label not in labels]
        native_module = os.path.join(args.native_build, f"skarvel_{channel.lower()}.so")
        failures += [f"{name} frames: {f}" for f in platform_checks.check_frames(
            [os.path.join(args.native_build, "skarvel-host"), "--plugin", native_module], None,
            ["mode2"], 0, args.host + ["--plugin", module])]
    with open(os.path.join(unpacked, AUF2), "rb") as f:
        failures += check_module(AUF2, f.read(), version, forbidden)
    if len(labels) < 2 + 2 * 6 + 10 + 2:
        failures.append(f"the modules described only {len(labels)} distinct labels: {labels}")

    with zipfile.ZipFile(zips[0]) as archive:
        failures += check_readme("skarvel_readme.txt", archive.read("skarvel_readme.txt"),
                                 "cp932", labels, version, limit)
        failures += check_readme("skarvel_readme_utf8.txt", archive.read("skarvel_readme_utf8.txt"),
                                 "utf-8-sig", labels, version, limit)
        if archive.read("skarvel_readme_utf8.txt")[3:].decode("utf-8") != \
                archive.read("skarvel_readme.txt").decode("cp932"):
            failures.append("skarvel_readme_utf8.txt is not skarvel_readme.txt in UTF-8")
        failures += check_readme("skarvel_readme_en.txt", archive.read("skarvel_readme_en.txt"),
                                 "utf-8-sig", labels, version, limit)
        with open(os.path.join(root, "LICENSE"), "rb") as f:
            licence = f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
        if archive.read("skarvel_license.txt") != licence:
            failures.append("skarvel_license.txt is not LICENSE with CRLF line ends")

    failures += check_versions(version, args.native_build, args.host)
    failures += check_frame_limit(args.host, os.path.join(unpacked, "skarvel_cr.auf"), limit,
                                  work)

    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    print(f"release {version}: {'all checks passed' if not failures else f'{len(failures)} failures'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
