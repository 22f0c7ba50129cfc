#!/usr/bin/env python3
"""cdl-grade on the colour a facility's files hold: straight alpha graded as stored, colour found by channel
name (renders with layers, depth, motion and position passes, grey stereo), what an output's file type
cannot hold refused rather than dropped, and every output read back for each pair of the file types the
README names. Values are checked against the ASC CDL computed here in double precision.

usage: colour_formats_test.py <cdl-grade> <bundle> <make_exr> <scratch dir>
"""
import os
import re
import struct
import subprocess
import sys
import unittest
import zlib

import tool_scratch

TOOL, BUNDLE, MAKE_EXR, SCRATCH = sys.argv[1:5]
del sys.argv[1:5]

GRADE = dict(slope=(1.2, 0.9, 1.1), offset=(0.02, 0.01, -0.01), power=(1.1, 1.0, 0.9), sat=1.2)
GRADE_ARGS = ["--slope", "1.2", "0.9", "1.1", "--offset", "0.02", "0.01", "-0.01", "--power", "1.1", "1", "0.9",
              "--saturation", "1.2"]


def run(*args):
    p = subprocess.run([TOOL, "--bundle", BUNDLE, "-q", *args], capture_output=True, text=True)
    return p.returncode, p.stderr


def oiiotool(*args):
    return subprocess.run(["oiiotool", *args], check=True, capture_output=True, text=True).stdout


def cdl(rgb, slope=(1, 1, 1), offset=(0, 0, 0), power=(1, 1, 1), sat=1.0):
    """The ASC CDL of one pixel, in double precision, clamped at 0 before the power as OpenColorIO does."""
    v = []
    for c in range(3):
        x = rgb[c] * slope[c] + offset[c]
        v.append(x ** power[c] if x > 0 else 0.0)
    luma = 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2]
    return [luma + sat * (x - luma) for x in v]


def channel_names(path):
    info = oiiotool("--info", "-v", path)
    # "Y (half), Z (float)" where the channels' formats differ
    return [re.sub(r" \(\w+\)$", "", n) for n in re.search(r"channel list: (.*)", info).group(1).split(", ")]


def pixels(path, straight=False):
    """Each channel's values by name, in pixel order, as OpenImageIO reads them (the stored colour when
    `straight`); integer samples as their 0-1 values."""
    config = ["-iconfig", "oiio:UnassociatedAlpha", "1"] if straight else []
    names = channel_names(path)
    values = {n: [] for n in names}
    for line in oiiotool(*config, "--dumpdata", path).splitlines()[1:]:
        line = line.split(":", 1)[1]
        line = line[line.index("(") + 1:line.index(")")] if "(" in line else line
        for name, v in zip(names, line.split()):
            values[name].append(float(v))
    return values


def stats(path):
    """The channels' Min, Max and Avg over the image as 0-1 values, as oiiotool reads it."""
    out = oiiotool("--stats", path)
    found = {}
    for k in ("Min", "Max", "Avg"):
        values, scale = re.search(r"Stats %s: ([-0-9.e ]+)(?:\(of (\d+)\))?" % k, out).groups()
        found[k] = [float(v) / float(scale or 1) for v in values.split()]
    return found


def png(path, width, channels, samples, height=1):
    """An 8-bit PNG of `height` rows of these samples, written here so that they are stored exactly."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    kind = {1: 0, 2: 4, 3: 2, 4: 6}[channels]
    row = (b"\0" + bytes(samples)) * height
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, kind, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(row)) + chunk(b"IEND", b""))



class Scratch(tool_scratch.Scratch):
    root = SCRATCH

    def assertRefused(self, result, code, part, output):
        rc, err = result
        self.assertEqual(rc, code, err)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn(part, err)
        self.assertFalse(os.path.exists(output))


# Straight colour with alpha below 1, down to 0 and 1/255, where premultiplying loses it; 32 x 32 pixels,
# as JPEG 2000's default levels want.
STRAIGHT = [11, 19, 140, 0, 200, 100, 50, 1, 90, 180, 30, 128, 250, 5, 60, 255] * 8


class StraightAlpha(Scratch):
    def inputs(self):
        png(self.p("straight.png"), 32, 4, STRAIGHT, height=32)
        straight = ["-iconfig", "oiio:UnassociatedAlpha", "1", self.p("straight.png")]
        oiiotool(*straight, "-d", "uint16", "-o", self.p("straight16.tif"))
        self.assertIn("tiff:UnassociatedAlpha: 1", oiiotool("--info", "-v", self.p("straight16.tif")))
        oiiotool(*straight, "-o", self.p("straight.jp2"))
        return [self.p("straight.png"), self.p("straight16.tif"), self.p("straight.jp2")]

    def expected(self, source, premultiplied):
        """The graded stored colour: clamped where the output stores integers, multiplied by alpha where it
        stores associated colour (OpenEXR, float)."""
        stored = pixels(source, straight=True)
        want = []
        for i in range(4):
            rgb = cdl([stored[c][i] for c in "RGB"], **GRADE)
            alpha = stored["A"][i]
            want.append([v * alpha if premultiplied else min(max(v, 0.0), 1.0) for v in rgb] + [alpha])
        return want

    def test_straight_colour_is_graded_as_stored_and_stays_straight(self):
        for source in self.inputs():
            for ext, premultiplied in (("png", False), ("tif", False), ("exr", True)):
                with self.subTest(source=os.path.basename(source), output=ext):
                    out = self.p("graded." + ext)
                    rc, err = run(*GRADE_ARGS, source, out)
                    self.assertEqual(rc, 0, err)
                    got = pixels(out, straight=True)
                    # An 8-bit file on either side, or the half of an EXR
                    tolerance = 2e-3 if source.endswith("16.tif") and ext != "png" else 1.01 / 255
                    for i, want in enumerate(self.expected(source, premultiplied)):  # the first four pixels
                        for name, value in zip("RGBA", want):
                            self.assertAlmostEqual(got[name][i], value, delta=tolerance,
                                                   msg="pixel %d channel %s" % (i, name))
                    if ext == "tif":
                        self.assertIn("tiff:UnassociatedAlpha: 1", oiiotool("--info", "-v", out), "flag kept")

    def test_the_neutral_grade_keeps_every_stored_sample(self):
        for source in self.inputs():
            with self.subTest(os.path.basename(source)):
                out = self.p("same" + os.path.splitext(source)[1])
                self.assertEqual(run(source, out)[0], 0)
                self.assertEqual(pixels(out, straight=True), pixels(source, straight=True))


def layered(path, names, depth="float"):
    """An EXR of the named channels, each a constant of its own (0.1, 0.2, ...)."""
    values = ",".join("%g" % (0.1 * (i + 1)) for i in range(len(names)))
    oiiotool("--pattern", "constant:color=" + values, "8x4", str(len(names)), "-d", depth, "--chnames",
             ",".join(names), "-o", path)


class ColourByName(Scratch):
    def test_colour_is_found_by_name_and_data_is_copied_bit_for_bit(self):
        rows = [
            ("layer beside depth", ["Z", "beauty.R", "beauty.G", "beauty.B", "beauty.A"], ["beauty.R", "beauty.G", "beauty.B"]),
            ("bare colour and motion", ["R", "G", "B", "A", "u", "v"], ["R", "G", "B"]),
            ("grey and depth", ["Y", "Z"], ["Y"]),
        ]
        for name, channels, colour in rows:
            with self.subTest(name):
                src, dst = self.p("in.exr"), self.p("out.exr")
                layered(src, channels)
                rc, err = run("--slope", "2", "2", "2", src, dst)
                self.assertEqual(rc, 0, err)
                before, after = pixels(src), pixels(dst)
                self.assertEqual(sorted(after), sorted(before))
                for c in channels:
                    if c in colour:
                        for a, b in zip(after[c], before[c]):
                            self.assertAlmostEqual(a, 2 * b, delta=1e-6, msg=c)
                    else:
                        self.assertEqual(after[c], before[c], "%s bit for bit" % c)

    def test_an_image_without_colour_is_refused(self):
        rows = [
            ("motion", ["u", "v"], "none of its channels is colour (R, G, B, one layer's .R, .G and .B, or Y): "
                                   "it has u, v"),
            ("position", ["P.x", "P.y", "P.z"], "it has P.x, P.y, P.z"),
            ("depth", ["Z"], "it has Z"),
            ("layers to choose among", ["diffuse.R", "diffuse.G", "diffuse.B", "specular.R", "specular.G", "specular.B"],
             "of its layers of colour (diffuse, specular) none is the image's"),
        ]
        for name, channels, part in rows:
            with self.subTest(name):
                src, dst = self.p("in.exr"), self.p("out.exr")
                layered(src, channels)
                rc, err = run(src, dst)
                self.assertRefused((rc, err), 5, part, dst)
                self.assertIn("cannot grade %s: " % src, err)

    def test_each_view_of_a_grey_stereo_file_is_graded(self):
        src, dst = self.p("grey-stereo.exr"), self.p("graded.exr")
        subprocess.run([MAKE_EXR, "greyviews", src], check=True)
        rc, err = run("--slope", "2", "2", "2", src, dst)
        self.assertEqual(rc, 0, err)
        before, after = pixels(src), pixels(dst)
        for view in ("Y", "right.Y"):
            for a, b in zip(after[view], before[view]):
                self.assertAlmostEqual(a, 2 * b, delta=2e-3 * b, msg=view)
        self.assertEqual(after["Z"], before["Z"])

    def test_channels_named_by_their_place_are_colour_by_their_place(self):
        # A TIFF's reader names its channels; a grey TIFF with alpha is graded as grey.
        oiiotool("--pattern", "constant:color=0.25,0.5", "8x4", "2", "-d", "uint16", "-o", self.p("ya.tif"))
        rc, err = run("--slope", "2", "2", "2", self.p("ya.tif"), self.p("out.tif"))
        self.assertEqual(rc, 0, err)
        got = pixels(self.p("out.tif"), straight=True)
        names = channel_names(self.p("out.tif"))
        self.assertAlmostEqual(got[names[0]][0], 0.5, delta=2e-5)
        self.assertAlmostEqual(got[names[1]][0], 0.5, delta=2e-5)


class WhatTheOutputHolds(Scratch):
    def test_a_depth_the_output_type_does_not_store_is_refused_before_reading(self):
        with open(self.p("junk.exr"), "w") as f:
            f.write("not an image")  # read, it would be exit 5
        rows = [("byte", "exr", "stores half, float"), ("half", "png", "stores byte, short"),
                ("short", "jpg", "stores byte"), ("half", "dpx", "stores byte, short, float")]
        for depth, ext, part in rows:
            with self.subTest(depth=depth, ext=ext):
                out = self.p("out." + ext)
                self.assertRefused(run("--depth", depth, self.p("junk.exr"), out), 2,
                                   "--depth %s: %s (%s) %s" % (depth, out, {"exr": "openexr", "jpg": "jpeg"}.get(ext, ext),
                                                               part), out)

    def test_a_depth_the_output_type_stores_is_written(self):
        layered(self.p("in.exr"), ["R", "G", "B"])
        for depth, ext, stored in (("half", "exr", "half"), ("short", "png", "uint16"), ("float", "tif", "float")):
            with self.subTest(depth=depth, ext=ext):
                out = self.p("out." + ext)
                rc, err = run("--depth", depth, self.p("in.exr"), out)
                self.assertEqual(rc, 0, err)
                self.assertRegex(oiiotool("--info", out), r"channel, %s \w+" % stored)

    def test_channels_and_alpha_the_output_type_drops_are_refused_unless_allowed(self):
        layered(self.p("many.exr"), ["R", "G", "B", "A"] + ["c%d" % i for i in range(14)], depth="half")
        layered(self.p("rgba.exr"), ["R", "G", "B", "A"], depth="half")
        rows = [("many.exr", "keeps 3 of its 18 channels and stores no alpha"), ("rgba.exr", "keeps 3 of its 4 "
                                                                                             "channels and stores no alpha")]
        for name, part in rows:
            with self.subTest(name):
                out = self.p("out.jpg")
                self.assertRefused(run(self.p(name), out), 8, "%s (jpeg) %s (--allow-loss writes what it holds)"
                                   % (out, part), out)
                rc, err = run("--allow-loss", self.p(name), out)
                self.assertEqual(rc, 0, err)
                self.assertIn("3 channel", oiiotool("--info", out))
                os.remove(out)
        layered(self.p("rgb.exr"), ["R", "G", "B"])
        self.assertEqual(run(self.p("rgb.exr"), self.p("rgb.jpg")), (0, ""))

    def test_parts_and_levels_the_output_type_drops_are_refused_unless_allowed(self):
        layered(self.p("colour.exr"), ["R", "G", "B"], depth="half")
        layered(self.p("depth.exr"), ["Z"])
        oiiotool(self.p("colour.exr"), self.p("depth.exr"), "--siappend", "-o", self.p("parts.exr"))
        subprocess.run(["maketx", self.p("colour.exr"), "-o", self.p("texture.exr")], check=True, capture_output=True)
        for name, part in (("parts.exr", "it has 2 parts"), ("texture.exr", "it has 4 MIP levels")):
            with self.subTest(name):
                out = self.p("out.png")
                self.assertRefused(run(self.p(name), out), 8, part, out)
                rc, err = run("--allow-loss", "--slope", "2", "2", "2", self.p(name), out)
                self.assertEqual(rc, 0, err)
                info = oiiotool("--info", "-v", out)
                self.assertIn("8 x    4, 3 channel", info)
                self.assertEqual([round(v[0], 2) for v in pixels(out).values()], [0.2, 0.4, 0.6], "the first, graded")
                os.remove(out)


class EveryPair(Scratch):
    # The file types the README names, each input made the way the field makes it: oiiotool from an 8-bit
    # PNG (so the TIFF and DPX carry what PNG readers report, oiio:ColorSpace "sRGB" and its Exif
    # colour space) and a half EXR. 64 x 32 pixels: JPEG 2000's default levels want 32 rows.
    TYPES = ["exr", "tif", "png", "jpg", "dpx", "tga", "jp2"]

    def test_every_output_of_every_input_type_reads_back_graded(self):
        png(self.p("plate.png"), 64, 3, [64, 128, 192] * 64, height=32)
        sources = []
        for frame, ext in enumerate(self.TYPES, 1):
            # Frame f of the pattern src.####.<type>: one run grades every type into one output type.
            sources.append(self.p("src.%04d.%s" % (frame, ext)))
            oiiotool(self.p("plate.png"), *(["-d", "half"] if ext == "exr" else []), "-o", sources[-1])
        graded = {source: [min(max(v, 0.0), 1.0) for v in cdl(stats(source)["Avg"][:3], **GRADE)]
                  for source in sources}
        for ext in self.TYPES:
            rc, err = run(*GRADE_ARGS, *[self.p("src.####." + e) for e in self.TYPES], self.p("g.####." + ext))
            self.assertEqual(rc, 0, err)
            for frame, source in enumerate(sources, 1):
                with self.subTest(source=os.path.splitext(source)[1], output=ext):
                    got = stats(self.p("g.%04d.%s" % (frame, ext)))  # fails unless OpenImageIO reads it back
                    tolerance = 3.0 / 255 if {"jpg", "jp2"} & {ext, source[-3:]} else 1.01 / 255
                    for c, want in enumerate(graded[source]):
                        self.assertAlmostEqual(got["Min"][c], want, delta=tolerance, msg="channel %d" % c)
                        self.assertAlmostEqual(got["Max"][c], want, delta=tolerance, msg="channel %d" % c)


if __name__ == "__main__":
    unittest.main(verbosity=2)
