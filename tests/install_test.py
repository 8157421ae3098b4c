#!/usr/bin/env python3
"""cmake --install into a fresh prefix, then the installed tools run from
another directory: the video tool finds the modules in lib/skarvel and gives
the same frames as the build tree's tool; the stand-in host loads an
installed module.

Usage: install_test.py BUILD_DIR
"""
import os
import subprocess
import sys
import tempfile


def run(args, cwd=None, stdin=None):
    done = subprocess.run(args, cwd=cwd, input=stdin, capture_output=True)
    if done.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (done.returncode, " ".join(args),
                                         done.stderr.decode(errors="replace")))
    return done


def main():
    build = os.path.abspath(sys.argv[1])
    suffix = ".so"
    with tempfile.TemporaryDirectory() as prefix, tempfile.TemporaryDirectory() as elsewhere:
        run(["cmake", "--install", build, "--prefix", prefix])
        expected = ["bin/skarvel", "bin/skarvel-host",
                    "lib/skarvel/skarvel_cr" + suffix, "lib/skarvel/skarvel_cb" + suffix]
        missing = [p for p in expected if not os.path.isfile(os.path.join(prefix, p))]
        if missing:
            sys.exit("not installed: " + ", ".join(missing))

        clip = run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                    "testsrc2=size=96x64:rate=25,noise=alls=30:allf=t", "-frames:v", "3",
                    "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", "-"]).stdout
        ours = run([os.path.join(build, "skarvel"), "--quiet", "-", "-"], stdin=clip).stdout
        installed = run([os.path.join(prefix, "bin", "skarvel"), "--quiet", "-", "-"],
                        cwd=elsewhere, stdin=clip).stdout
        if installed != ours or installed == clip:
            sys.exit("the installed tool's frames differ from the build tree's")

        described = run([os.path.join(prefix, "bin", "skarvel-host"), "--plugin",
                         os.path.join(prefix, "lib", "skarvel", "skarvel_cr" + suffix),
                         "--describe"], cwd=elsewhere).stdout.decode()
        if "Skarvel_Cr" not in described:
            sys.exit("skarvel-host --describe of the installed module:\n" + described)
    print("installed tools and modules run from another directory")


if __name__ == "__main__":
    main()
