#!/usr/bin/env python3
"""cdl-grade on the files a shared machine has besides images: FIFOs, devices and sockets given as inputs
or outputs, output names as long as the file system takes, writers whose files do not read back, ids a
.cc file cannot hold, and text from files that a terminal would obey.

usage: file_guards_test.py <cdl-grade> <bundle> <scratch dir>
"""
import os
import re
import socket
import stat
import struct
import subprocess
import sys
import threading
import unittest
import xml.etree.ElementTree as ElementTree

import tool_scratch

TOOL, BUNDLE, SCRATCH = sys.argv[1:4]
del sys.argv[1:4]

TEMPORARY = re.compile(r"^\..+\.partial(\.[^.]+)?$")
SAT = "<SatNode><Saturation>1.25</Saturation></SatNode>"


def run(*args, timeout=120):
    """Exit code, stdout and stderr as bytes: what a terminal would be sent."""
    p = subprocess.run([TOOL, "--bundle", BUNDLE, "-q", *args], capture_output=True, stdin=subprocess.DEVNULL,
                       timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def oiiotool(*args):
    subprocess.run(["oiiotool", *args], check=True, capture_output=True)


def noise(path, size="64x48", channels=3, fmt="float"):
    oiiotool("--pattern", "noise:type=uniform", size, str(channels), "-d", fmt, "-o", path)


def reads_back(path):
    """True when OpenImageIO reads every pixel of the file."""
    return subprocess.run(["oiiotool", "--stats", path], capture_output=True).returncode == 0


class Reader(threading.Thread):
    """Reads a FIFO to its end, as the next program of a pipeline does."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path, self.data = path, None
        self.start()

    def run(self):
        with open(self.path, "rb") as f:
            self.data = f.read()


class Scratch(tool_scratch.Scratch):
    root = SCRATCH

    def temporaries(self):
        return [f for f in os.listdir(self.dir) if TEMPORARY.match(f)]

    def special(self, kind):
        """A FIFO, a socket or a null character device of the scratch folder; skipped where it cannot be
        made."""
        path = self.p(kind)
        if kind == "fifo":
            os.mkfifo(path)
        elif kind == "socket":  # bound by a name relative to its folder: a socket's path is short
            here = os.getcwd()
            os.chdir(self.dir)
            try:
                with socket.socket(socket.AF_UNIX) as s:
                    s.bind(kind)  # the socket file stays when the socket is closed
            finally:
                os.chdir(here)
        else:
            try:  # the null device's numbers: writes vanish, as into /dev/null
                os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            except PermissionError as e:
                self.skipTest("cannot make a device here: %s" % e)
        return path


class Inputs(Scratch):
    # Reading a FIFO waits for a writer and /dev/zero never ends: both hung the run for ever.
    def test_an_input_that_is_not_a_regular_file_is_refused_before_it_is_opened(self):
        for name, make, kind in (
            ("fifo", lambda: self.special("fifo"), "a FIFO"),
            ("zero", lambda: "/dev/zero", "a character device"),
            ("socket", lambda: self.special("socket"), "a socket"),
        ):
            with self.subTest(name):
                source = make()
                rc, _, err = run(source, self.p("out.exr"), timeout=60)
                self.assertEqual(rc, 5, err)
                self.assertIn(("cannot read image %s: it is %s, not a regular file" % (source, kind)).encode(), err)
                self.assertFalse(os.path.exists(self.p("out.exr")))
                self.assertEqual(self.temporaries(), [])


class SpecialOutputs(Scratch):
    # An existing output that is a FIFO or a character device is written into; it was replaced by a
    # regular file (a device of /dev among them, where the folder takes files).
    def write_cc(self):
        with open(self.p("g.cc"), "w") as f:
            f.write('<ColorCorrection id="shot">%s</ColorCorrection>' % SAT)
        return self.p("g.cc")

    def test_save_cc_writes_into_a_device_or_fifo_and_never_replaces_it(self):
        cc = self.write_cc()
        device = self.special("null")
        rc, _, err = run("--cdl", cc, "--save-cc", device)
        self.assertEqual(rc, 0, err)
        self.assertTrue(stat.S_ISCHR(os.stat(device).st_mode))

        fifo = self.special("fifo")
        reader = Reader(fifo)
        rc, _, err = run("--cdl", cc, "--save-cc", fifo)
        self.assertEqual(rc, 0, err)
        reader.join(30)
        self.assertEqual(ElementTree.fromstring(reader.data).get("id"), "shot")
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))

        # The tool's own standard output, a pipe here.
        rc, out, err = run("--cdl", cc, "--save-cc", "/proc/self/fd/1")
        self.assertEqual(rc, 0, err)
        self.assertEqual(ElementTree.fromstring(out).get("id"), "shot")
        self.assertEqual(self.temporaries(), [])

    def test_an_image_output_that_is_a_fifo_takes_the_whole_file(self):
        # TIFF writes through the tool's file and seeks back; SGI opens the name itself. A FIFO takes no
        # seek: the file is made whole first.
        noise(self.p("in.exr"))
        for ext in ("tif", "sgi"):
            with self.subTest(ext):
                fifo = self.special("fifo")
                os.rename(fifo, self.p("out." + ext))
                reader = Reader(self.p("out." + ext))
                rc, _, err = run(self.p("in.exr"), self.p("out." + ext))
                self.assertEqual(rc, 0, err)
                reader.join(30)
                with open(self.p("got." + ext), "wb") as f:
                    f.write(reader.data)
                self.assertTrue(reads_back(self.p("got." + ext)))
                self.assertTrue(stat.S_ISFIFO(os.stat(self.p("out." + ext)).st_mode))
                self.assertEqual(self.temporaries(), [])

    def test_other_special_files_are_refused(self):
        noise(self.p("in.exr"))
        cc = self.write_cc()
        sock = self.special("socket")
        os.rename(sock, self.p("out.exr"))
        for args, out in (((self.p("in.exr"), self.p("out.exr")), self.p("out.exr")),
                          (("--cdl", cc, "--save-cc", self.p("out.exr")), self.p("out.exr"))):
            with self.subTest(args[-2]):
                rc, _, err = run(*args)
                self.assertEqual(rc, 6, err)
                self.assertIn(("cannot write %s: it is a socket" % out).encode(), err)
                self.assertTrue(stat.S_ISSOCK(os.stat(out).st_mode))


class LongNames(Scratch):
    # Names up to the file system's longest, 255 bytes: the temporary name, 22 bytes longer, made them
    # fail with "File name too long".
    def test_any_name_the_file_system_takes_is_written(self):
        noise(self.p("in.exr"))
        for length, ext in ((233, "exr"), (234, "exr"), (255, "exr"), (255, "sgi"), (255, "cc")):
            with self.subTest(length=length, ext=ext):
                name = "a" * (length - len(ext) - 1) + "." + ext
                out = self.p(name)
                if ext == "cc":
                    args = ("--saturation", "1.25", "--save-cc", out)
                else:
                    args = (self.p("in.exr"), out)
                rc, _, err = run(*args)
                self.assertEqual(rc, 0, err)
                if ext == "cc":
                    self.assertEqual(ElementTree.parse(out).getroot().tag, "{urn:ASC:CDL:v1.01}ColorCorrection")
                else:
                    self.assertTrue(reads_back(out))
                self.assertEqual(self.temporaries(), [])
                os.remove(out)


class ReadBack(Scratch):
    # OpenImageIO's FITS writer labels 8- and 16-bit and half data as float; its JPEG 2000 writer writes
    # a 77-byte container for an image smaller than OpenJPEG's levels. Both reported success.
    def test_an_output_that_does_not_read_back_fails_and_keeps_the_earlier_output(self):
        rows = [
            ("fits", "64x48", "uint8", [], 6),
            ("fits", "64x48", "half", [], 6),
            ("fits", "64x48", "uint8", ["--depth", "float"], 0),
            ("fits", "64x48", "float", [], 0),
            ("jp2", "8x8", "float", [], 6),
            ("jp2", "32x32", "float", [], 0),
        ]
        for ext, size, fmt, extra, status in rows:
            with self.subTest(ext=ext, size=size, fmt=fmt, extra=extra):
                noise(self.p("in.exr"), size, 3, fmt)
                out = self.p("out." + ext)
                with open(out, "wb") as f:
                    f.write(b"an earlier output")
                rc, _, err = run(*extra, self.p("in.exr"), out)
                self.assertEqual(rc, status, err)
                if status:
                    self.assertIn(b"does not read back", err)
                    with open(out, "rb") as f:
                        self.assertEqual(f.read(), b"an earlier output")
                else:
                    self.assertTrue(reads_back(out))
                self.assertEqual(self.temporaries(), [])


class CorrectionIds(Scratch):
    # The id of the file's correction goes into the .cc that --save-cc writes: one an XML reader refuses
    # was written all the same.
    def test_an_id_a_cc_cannot_hold_is_refused_and_others_read_back(self):
        rows = [
            ("control", b"shot&#1;010", b"the control character U+0001"),
            ("escape", b"shot\x1b010", b"the control character U+001B"),
            ("tab", b"shot&#9;010", b"the control character U+0009"),
            ("not utf-8", b"shot\xff010", b"a byte that is not UTF-8"),
            ("non-character", "shot\uffff010".encode(), b"the non-character U+FFFF"),
            ("accented", "plan_\u00e9t\u00e9".encode(), None),
            ("markup", b"a&lt;b&amp;&quot;c", None),
        ]
        for name, id_bytes, fault in rows:
            with self.subTest(name):
                with open(self.p("g.cc"), "wb") as f:
                    f.write(b'<ColorCorrection id="' + id_bytes + b'">' + SAT.encode() + b"</ColorCorrection>")
                out = self.p("s.cc")
                rc, _, err = run("--cdl", self.p("g.cc"), "--save-cc", out)
                if fault:
                    self.assertEqual(rc, 2, err)
                    self.assertIn(b"cannot write " + out.encode() + b": " + self.p("g.cc").encode() + b": the id '",
                                  err)
                    self.assertIn(fault + b", which an XML file cannot hold", err)
                    self.assertFalse(os.path.exists(out))
                else:
                    self.assertEqual(rc, 0, err)
                    written = ElementTree.parse(out).getroot().get("id")
                    original = ElementTree.fromstring(b'<a id="' + id_bytes + b'"/>').get("id")
                    self.assertEqual(written, original)
                    os.remove(out)


def exr_with_attribute(path, name):
    """An OpenEXR header whose one attribute is `name`, an int of the wrong size."""
    with open(path, "wb") as f:
        f.write(b"\x76\x2f\x31\x01" + struct.pack("<I", 2) + name + b"\0int\0" + struct.pack("<i", 3) + b"abc")
        f.write(bytes(64))


class TerminalText(Scratch):
    # What files hold reaches the messages: attribute names, ids, names. A terminal obeys the escape
    # sequences among them (here one that sets the window's title); they are shown escaped instead.
    TITLE = b"\x1b]0;owned\x07"

    def test_control_characters_from_files_are_shown_escaped(self):
        exr_with_attribute(self.p("attr.exr"), b"a" + self.TITLE)
        with open(self.p("ids.ccc"), "wb") as f:
            f.write(b"<ColorCorrectionCollection><ColorCorrection id=\"day&#27;]0;owned&#7;\"/>"
                    b"<ColorCorrection id=\"night\"/></ColorCorrectionCollection>")
        named = self.p(b"in\x1b[2J.exr".decode())
        rows = [
            ("attribute name", (self.p("attr.exr"), self.p("out.exr")), 5),
            ("correction id", ("--cdl", self.p("ids.ccc"), "--save-cc", self.p("s.cc")), 2),
            ("file name", (named, self.p("out.exr")), 5),
        ]
        for what, args, status in rows:
            with self.subTest(what):
                rc, out, err = run(*args)
                self.assertEqual(rc, status, err)
                self.assertNotRegex(out + err, rb"[\x00-\x09\x0b-\x1f\x7f]")
                self.assertIn(b"\\x1b", err)


if __name__ == "__main__":
    unittest.main()
