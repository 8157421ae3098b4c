#!/usr/bin/env python3
"""Writes a zip whose bytes depend on the files' contents alone.

  pack_zip.py --epoch SECONDS OUT NAME=PATH...

Entries are sorted by name and all carry the same time (SECONDS since 1970,
UTC, within the zip format's 1980 to 2107), regular-file permissions 0644 and
no extra fields; compression is deflate at level 9. The zip is written beside
OUT and renamed into place, so a failed run leaves no half-written archive.
"""
import argparse
import calendar
import os
import sys
import tempfile
import time
import zipfile

# The times a zip entry can hold (two-second steps).
ZIP_FIRST = calendar.timegm((1980, 1, 1, 0, 0, 0))
ZIP_LAST = calendar.timegm((2107, 12, 31, 23, 59, 58))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("out")
    parser.add_argument("entries", nargs="+", metavar="NAME=PATH")
    args = parser.parse_args()

    entries = {}
    for item in args.entries:
        name, sep, path = item.partition("=")
        if not sep or not name or not path:
            sys.exit(f"pack_zip.py: '{item}' is not NAME=PATH")
        if name in entries:
            sys.exit(f"pack_zip.py: {name} given twice")
        entries[name] = path
    stamp = time.gmtime(min(max(args.epoch, ZIP_FIRST), ZIP_LAST))[:6]

    directory = os.path.dirname(os.path.abspath(args.out))
    os.makedirs(directory, exist_ok=True)
    fd, temporary = tempfile.mkstemp(prefix=".pack-", suffix=".zip", dir=directory)
    try:
        with os.fdopen(fd, "wb") as raw, zipfile.ZipFile(raw, "w") as archive:
            for name in sorted(entries):
                info = zipfile.ZipInfo(name, date_time=stamp)
                info.compress_type = zipfile.ZIP_DEFLATED
                info.create_system = 3  # permissions below are Unix mode bits
                info.external_attr = 0o100644 << 16
                with open(entries[name], "rb") as f:
                    archive.writestr(info, f.read(), compresslevel=9)
        os.chmod(temporary, 0o644)
        os.replace(temporary, args.out)
    except BaseException:
        os.unlink(temporary)
        raise
    return 0


if __name__ == "__main__":
    sys.exit(main())
