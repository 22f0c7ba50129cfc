#!/usr/bin/env python3
"""cdl-grade's outputs are whole or not there: every writable format on a full file system (mounted when
root), the codec an output's extension names, and runs interrupted by a signal while frames are written.

usage: output_safety_test.py <cdl-grade> <bundle> <scratch dir>
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

import tool_scratch

TOOL, BUNDLE, SCRATCH = sys.argv[1:4]
del sys.argv[1:4]

TEMPORARY = re.compile(r"^\..+\.partial(\.[^.]+)?$")


def run(*args):
    p = subprocess.run([TOOL, "--bundle", BUNDLE, "-q", *args], capture_output=True, text=True)
    return p.returncode, p.stderr


def oiiotool(*args):
    subprocess.run(["oiiotool", *args], check=True, capture_output=True)


def noise(path, size, channels, seed=1):
    oiiotool("--pattern", "noise:type=uniform:seed=%d" % seed, size, str(channels), "-d", "float", "-o", path)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Scratch(tool_scratch.Scratch):
    root = SCRATCH

    def temporaries(self, folder):
        return [f for f in os.listdir(folder) if TEMPORARY.match(f)]


class FullDisk(Scratch):
    # Every format OpenImageIO writes here, by extension, each on a small file system of its own. Six of
    # them (SGI, RLA, HEIF, FITS, ICO, zfile) open their file by name instead of writing through the
    # tool's checked file; a full disk failed silently with them. ICO holds at most 256 x 256, zfile one
    # channel.
    FORMATS = ["bmp", "dpx", "fits", "gif", "hdr", "heic", "avif", "ico", "iff", "jpg", "jp2", "j2k", "exr", "png",
               "ppm", "rla", "sgi", "tga", "tif", "webp", "zfile"]

    def test_every_format_fails_on_a_full_disk_and_keeps_the_earlier_output(self):
        # Rows of 16-byte multiples: OpenImageIO's HEIF writer copies each row in libheif's padded stride,
        # reading past shorter rows (AddressSanitizer stops it). 32 rows: JPEG 2000's default levels.
        noise(self.p("tiny.exr"), "64x32", 3)
        noise(self.p("tiny-grey.exr"), "64x32", 1)
        noise(self.p("big.exr"), "512x512", 3)  # noise: no format packs it into 64 KiB
        noise(self.p("big-icon.exr"), "256x256", 3)
        noise(self.p("big-grey.exr"), "512x512", 1)
        for ext in self.FORMATS:
            with self.subTest(ext):
                grey = "-grey" if ext == "zfile" else ""
                folder = self.mount_small(64, "small-" + ext)
                out = os.path.join(folder, "out." + ext)
                rc, err = run(self.p("tiny%s.exr" % grey), out)
                self.assertEqual(rc, 0, err)
                info = subprocess.run(["oiiotool", "--info", out], capture_output=True, text=True)
                self.assertIn("64 x   32", info.stdout, info.stderr)
                earlier = read(out)
                big = self.p("big-icon.exr" if ext == "ico" else "big%s.exr" % grey)
                rc, err = run(big, out)
                self.assertEqual(rc, 6, err)
                self.assertIn("cannot write " + out + ": No space left on device", err)
                self.assertEqual(read(out), earlier)
                self.assertEqual(os.listdir(folder), ["out." + ext])


class Extensions(Scratch):
    # The codec follows the output's extension: the writer sees it on the temporary name too. From an EXR
    # the output keeps none of the EXR's own settings: its compression, "zip", would choose HEVC for AVIF.
    def test_the_extension_chooses_the_codec(self):
        oiiotool("--pattern", "noise:type=uniform", "64x48", "3", "-d", "uint8", "-o", self.p("in.png"))
        noise(self.p("in.exr"), "64x48", 3)
        rows = [
            ("jp2", lambda b: b[:12] == b"\x00\x00\x00\x0cjP  \r\n\x87\n"),  # JP2 signature box
            ("j2k", lambda b: b[:4] == b"\xff\x4f\xff\x51"),  # codestream: SOC, SIZ
            ("avif", lambda b: b[4:12] == b"ftypavif"),
            ("heic", lambda b: b[4:12] == b"ftypheic"),
        ]
        for source in ("in.png", "in.exr"):
            for ext, signature in rows:
                with self.subTest(source=source, ext=ext):
                    out = self.p("out." + ext)
                    with open(out, "wb") as f:
                        f.write(b"an earlier output")
                    rc, err = run(self.p(source), out)
                    self.assertEqual(rc, 0, err)
                    self.assertTrue(signature(read(out)), read(out)[:16])
                    info = subprocess.run(["oiiotool", "--info", out], capture_output=True, text=True,
                                          check=True).stdout
                    self.assertIn("64 x   48", info)
        self.assertEqual(self.temporaries(self.dir), [])

    def test_a_writer_that_writes_nothing_fails(self):
        # OpenImageIO's JPEG 2000 writer reports success for an image too small for OpenJPEG's default
        # levels and writes nothing. (Its "null" format, which writes no file either, is refused before
        # anything is read.)
        for ext, size in (("j2k", "64x4"),):
            with self.subTest(ext):
                noise(self.p("in.exr"), size, 3)
                out = self.p("out." + ext)
                with open(out, "wb") as f:
                    f.write(b"an earlier output")
                rc, err = run(self.p("in.exr"), out)
                self.assertEqual(rc, 6, err)
                self.assertIn("cannot write %s: the image writer wrote nothing" % out, err)
                self.assertEqual(read(out), b"an earlier output")
                self.assertEqual(self.temporaries(self.dir), [])


class Interrupts(Scratch):
    FRAMES = 6

    def test_signal_removes_the_files_in_flight_and_keeps_the_outputs(self):
        for f in range(1, self.FRAMES + 1):
            noise(self.p("in.%04d.exr" % f), "1024x1024", 4, seed=f)
        noise(self.p("earlier.exr"), "8x8", 4)
        earlier = read(self.p("earlier.exr"))
        for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)):
            with self.subTest(sig.name):
                out = self.p("out-" + sig.name)
                os.makedirs(out)
                for f in range(1, self.FRAMES + 1):
                    shutil.copy(self.p("earlier.exr"), os.path.join(out, "g.%04d.exr" % f))
                # The signals at their defaults, whatever this test was started with.
                proc = subprocess.Popen(
                    [TOOL, "--bundle", BUNDLE, "-q", self.p("in.####.exr"), os.path.join(out, "g.####.exr")],
                    stderr=subprocess.PIPE,
                    preexec_fn=lambda: [signal.signal(s, signal.SIG_DFL) for s in (2, 15, 1)])
                deadline = time.monotonic() + 60
                while not self.temporaries(out) and proc.poll() is None and time.monotonic() < deadline:
                    pass
                self.assertIsNone(proc.poll(), "the run ended before a frame was in flight")
                proc.send_signal(sig)
                _, err = proc.communicate(timeout=30)
                self.assertEqual(proc.returncode, status, err)
                self.assertEqual(self.temporaries(out), [])
                for f in range(1, self.FRAMES + 1):
                    frame = os.path.join(out, "g.%04d.exr" % f)
                    if read(frame) != earlier:  # graded before the signal: whole
                        info = subprocess.run(["oiiotool", "--stats", frame], capture_output=True, text=True)
                        self.assertEqual(info.returncode, 0, frame)
                        self.assertIn("1024 x 1024", info.stdout)


if __name__ == "__main__":
    unittest.main()
