#!/usr/bin/env bash
# Builds the 32-bit Windows modules and the 64-bit AviUtl2 module with
# MinGW-w64 and packs what an editor user installs:
# dist/skarvel-VERSION-aviutl.zip with the three modules, the readme in
# Japanese (Shift-JIS for AviUtl, and UTF-8 with BOM for AviUtl2's users; CRLF)
# and in English (UTF-8 with BOM, CRLF) and the licence.
#   scripts/release.sh [--build-dir DIR] [--out-dir DIR]
# Two runs on one commit give the same bytes: the modules carry no paths and
# no link time, and the archive's entries are sorted, with fixed permissions
# and the commit's time (or SOURCE_DATE_EPOCH).
source "$(dirname "$0")/common.sh"

# The largest processed width and height (after halving) the modules take;
# larger frames pass unchanged. Both readmes state it in one sentence
# (@FRAME_LIMIT@), and the release check tries the modules at it and above it.
FRAME_LIMIT=4096

build="$ROOT/build-release"
out="$ROOT/dist"
while [ $# -gt 0 ]; do
    case "$1" in
        --build-dir) build="$2"; shift 2 ;;
        --out-dir) out="$2"; shift 2 ;;
        -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "release.sh: unknown argument '$1' (--build-dir DIR, --out-dir DIR)" >&2; exit 2 ;;
    esac
done

ensure_packages cmake ninja-build python3 g++-mingw-w64-i686 g++-mingw-w64-x86-64

cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DSKARVEL_BUILD_TESTS=OFF -DSKARVEL_BUILD_TOOLS=OFF \
    -DSKARVEL_BUILD_BENCH=OFF -DSKARVEL_BUILD_FUZZ=OFF -DCMAKE_MODULE_LINKER_FLAGS_RELEASE=-s >/dev/null
cmake --build "$build" -j "$JOBS" --target skarvel_cr skarvel_cb
cmake -S "$ROOT" -B "$build/win64" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DSKARVEL_BUILD_TESTS=OFF -DSKARVEL_BUILD_TOOLS=OFF \
    -DSKARVEL_BUILD_BENCH=OFF -DSKARVEL_BUILD_FUZZ=OFF -DCMAKE_MODULE_LINKER_FLAGS_RELEASE=-s >/dev/null
cmake --build "$build/win64" -j "$JOBS" --target skarvel_auf2

# The version CMake generated from project(): the one the modules carry.
version="$(sed -n 's/^#define SKARVEL_VERSION "\(.*\)"$/\1/p' "$build/generated/skarvel_version.h")"
if [ -z "$version" ]; then
    echo "release.sh: no version in $build/generated/skarvel_version.h" >&2
    exit 1
fi

# The archive's time: SOURCE_DATE_EPOCH, else the commit's.
epoch="${SOURCE_DATE_EPOCH:-}"
if [ -z "$epoch" ]; then
    if ! epoch="$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null)" || [ -z "$epoch" ]; then
        echo "release.sh: not a git checkout; set SOURCE_DATE_EPOCH to date the archive" >&2
        exit 1
    fi
    if [ -n "$(git -C "$ROOT" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
        echo "release.sh: warning: uncommitted changes; the zip holds them, dated as commit" \
             "$(git -C "$ROOT" log -1 --format=%h)" >&2
    fi
fi

stage="$build/package"
rm -rf "$stage"
mkdir -p "$stage"

# render SOURCE: the placeholders filled in, LF line ends turned into CRLF.
render() {
    local text
    text="$(sed -e "s/@VERSION@/$version/g" -e "s/@FRAME_LIMIT@/$FRAME_LIMIT/g" "$1")"
    if grep -n '@[A-Z_]*@' <<<"$text" >&2; then
        echo "release.sh: $1 has a placeholder release.sh does not fill (above)" >&2
        exit 1
    fi
    if grep -q $'\r' "$1"; then
        echo "release.sh: $1 must have LF line ends; CRLF is added here" >&2
        exit 1
    fi
    printf '%s\n' "$text" | sed 's/$/\r/'
}

# The Japanese readme in Shift-JIS: every character must have a CP932 form and
# come back unchanged (no silent substitution of look-alikes).
render "$ROOT/docs/readme.ja.txt" >"$stage/readme.ja.utf8"
if ! iconv -f UTF-8 -t CP932 "$stage/readme.ja.utf8" >"$stage/skarvel_readme.txt" ||
    ! iconv -f CP932 -t UTF-8 "$stage/skarvel_readme.txt" | cmp -s - "$stage/readme.ja.utf8"; then
    echo "release.sh: docs/readme.ja.txt has characters with no Shift-JIS (CP932) form:" >&2
    python3 - "$stage/readme.ja.utf8" >&2 <<'PY'
import sys
for number, line in enumerate(open(sys.argv[1], encoding="utf-8"), 1):
    for ch in line.rstrip("\r\n"):
        try:
            if ch.encode("cp932").decode("cp932") == ch:
                continue
        except UnicodeEncodeError:
            pass
        print(f"  line {number}: {ch!r} (U+{ord(ch):04X})")
PY
    exit 1
fi
{ printf '\xEF\xBB\xBF'; cat "$stage/readme.ja.utf8"; } >"$stage/skarvel_readme_utf8.txt"
{ printf '\xEF\xBB\xBF'; render "$ROOT/docs/readme.en.txt"; } >"$stage/skarvel_readme_en.txt"
sed 's/\r$//; s/$/\r/' "$ROOT/LICENSE" >"$stage/skarvel_license.txt"

zip="$out/skarvel-$version-aviutl.zip"
python3 "$ROOT/scripts/pack_zip.py" --epoch "$epoch" "$zip" \
    "skarvel_cr.auf=$build/skarvel_cr.auf" "skarvel_cb.auf=$build/skarvel_cb.auf" \
    "skarvel.auf2=$build/win64/skarvel.auf2" \
    "skarvel_readme.txt=$stage/skarvel_readme.txt" \
    "skarvel_readme_utf8.txt=$stage/skarvel_readme_utf8.txt" \
    "skarvel_readme_en.txt=$stage/skarvel_readme_en.txt" \
    "skarvel_license.txt=$stage/skarvel_license.txt"
echo "$zip ($(stat -c %s "$zip") bytes, sha256 $(sha256sum "$zip" | cut -d' ' -f1))"
