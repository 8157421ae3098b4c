#!/bin/sh
# Runs a Windows program under Wine, headless, in the prefix named first
# (created on first use): run-wine.sh PREFIX PROGRAM [ARGS...]
WINEPREFIX="$1"
shift
WINEARCH="${SKARVEL_WINEARCH:-win32}"  # win64 for the 64-bit build
export WINEPREFIX WINEDEBUG=-all WINEARCH WINEDLLOVERRIDES="mscoree,mshtml="
# Wine runs on the build machine's own x86-64 processor, which has SSE.
SKARVEL_EXPECTED_CPU_KIND=2
export SKARVEL_EXPECTED_CPU_KIND
# The SSE set's width is the machine's: 8 or 16 lanes where it has AVX2 or
# AVX-512, which the 32-bit modules use as the 64-bit ones do.
grep -qw avx512f /proc/cpuinfo 2>/dev/null && SKARVEL_EXPECTED_SSE_LANES=16 ||
    { grep -qw avx2 /proc/cpuinfo 2>/dev/null && SKARVEL_EXPECTED_SSE_LANES=8; } ||
    SKARVEL_EXPECTED_SSE_LANES=4
export SKARVEL_EXPECTED_SSE_LANES
ready="$WINEPREFIX/.skarvel-ready"
if [ ! -f "$ready" ]; then
    # Programs started at once wait for the one that builds the prefix.
    mkdir -p "$(dirname "$WINEPREFIX")"
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -f "$ready" ]; then
        if ! { wineboot -i && wineserver -w; } >/dev/null 2>&1; then
            echo "run-wine.sh: cannot set up the Wine prefix $WINEPREFIX" >&2
            exit 1
        fi
        touch "$ready"
    fi
    exec 9>&-
fi
# A server that outlives its last client by 30 s instead of 3: programs run
# back to back then never meet a server on its way out ("recvmsg: Connection
# reset by peer"). Does nothing when one is running.
wineserver -p30 2>/dev/null
# 64-bit programs through Debian's 64-bit loader itself: with wine32 also
# installed, "wine" is the 32-bit loader, which fails on a 64-bit prefix made
# before wine32 was there.
if [ "$WINEARCH" = win64 ] && [ -x /usr/lib/wine/wine64 ]; then
    WINELOADER=/usr/lib/wine/wine64
    export WINELOADER
    exec "$WINELOADER" "$@"
fi
exec wine "$@"
