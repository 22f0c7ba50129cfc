#!/usr/bin/env python3
"""cdl-grade end to end on OpenEXR files as renderers, compositors and texture tools write them: stereo
and multi-view files, multipart renders, MIP-mapped textures and cube maps, tiled plates, damaged
headers, and the order in which the failures of a sequence are reported.

Each file is made with the field's own tools: OpenEXR's C++ API (make_exr), exrmaketiled, exrenvmap,
maketx and oiiotool.

usage: exr_structure_test.py <cdl-grade> <bundle> <make_exr> <scratch dir>
"""
import os
import re
import resource
import struct
import subprocess
import sys
import tempfile
import unittest

import tool_scratch

TOOL, BUNDLE, MAKE_EXR, SCRATCH = sys.argv[1:5]
del sys.argv[1:5]

UNDER_ASAN = "ASAN_OPTIONS" in os.environ


def run(*args, limit_as=None):
    """The tool's exit code, stdout, stderr and peak resident memory in MiB."""
    def limit():
        if limit_as:
            resource.setrlimit(resource.RLIMIT_AS, (limit_as, limit_as))
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        p = subprocess.Popen([TOOL, "--bundle", BUNDLE, *args], stdout=out, stderr=err, preexec_fn=limit)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return p.returncode, out.read(), err.read(), usage.ru_maxrss / 1024


def tool(*args):
    return subprocess.run(list(args), check=True, capture_output=True, text=True).stdout


def averages(path, level=None):
    """Each subimage's channel averages (of one MIP level when `level` is given)."""
    if level is not None:
        stats = tool("oiiotool", path, "--selectmip", str(level), "--printstats")
    else:
        stats = tool("oiiotool", "-a", "--stats", path)
    return [[float(v) for v in m.split()] for m in re.findall(r"Stats Avg: ([-0-9.e ]+)", stats)]


def hashes(path):
    """The SHA-1 of each subimage's pixels, as stored."""
    return re.findall(r"SHA-1: ([0-9A-F]+)", tool("oiiotool", "--hash", "-a", "--info", path))


def header(path):
    """exrheader's listing without its first lines, which name the file."""
    return tool("exrheader", path).split("\n", 3)[3]


def structure(path):
    """The lines of exrheader's listing that say what the file holds: windows, tiles, levels, maps."""
    lines = tool("exrheader", path).splitlines()
    keep = []
    for i, line in enumerate(lines):
        if re.match(r"(dataWindow|displayWindow|envmap|type) ", line):
            keep.append(line)
        if line.startswith("tiles "):
            keep += lines[i:i + 4]
    return keep


def mip_levels(path):
    return re.findall(r"MIP-map levels: (.*)", tool("oiiotool", "--info", "-v", path))


class Scratch(tool_scratch.Scratch):
    root = SCRATCH

    def grade(self, src, dst, *extra):
        rc, _, err, _ = run("-q", "--slope", "2", "2", "2", *extra, src, dst)
        self.assertEqual(rc, 0, err)
        self.assertValid(dst)

    def assertValid(self, path):
        """OpenEXR's own validator, with its core library's check, passes the file."""
        if path.endswith(".exr"):
            check = subprocess.run([MAKE_EXR, "check", path], capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stderr)

    def assertDoubled(self, graded, original, columns):
        for c in range(len(original)):
            want = original[c] * 2 if c in columns else original[c]
            self.assertAlmostEqual(graded[c], want, delta=2e-3 * max(1, abs(want)), msg="channel %d" % c)

    def assertRefused(self, result, part, output, code=5):
        """Refused with one line, writing nothing: 5 for an input that cannot be read, 8 for one that the
        output's file type cannot hold."""
        rc, _, err, _ = result
        self.assertEqual(rc, code, err)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn(part, err)
        self.assertFalse(os.path.exists(output))
        self.assertEqual([f for f in os.listdir(os.path.dirname(output)) if f.startswith(".")], [])


class Views(Scratch):
    def test_every_view_of_a_single_part_stereo_file_is_graded(self):
        src, dst = self.p("stereo.exr"), self.p("graded.exr")
        subprocess.run([MAKE_EXR, "multiview", src], check=True)
        self.grade(src, dst)
        # R G B A Z, then right.R right.G right.B right.A right.Z, then tmp.R (of no view).
        self.assertDoubled(averages(dst)[0], averages(src)[0], {0, 1, 2, 5, 6, 7})
        self.assertEqual(structure(dst), structure(src))
        self.assertIn('multiView (type stringvector):\n    "left"\n    "right"', header(dst))
        others = "A,Z,right.A,right.Z,tmp.R"
        for f in (src, dst):
            tool("oiiotool", f, "--ch", others, "-o", f + ".others.exr")
        self.assertEqual(hashes(dst + ".others.exr"), hashes(src + ".others.exr"), "other channels bit for bit")


class Parts(Scratch):
    def make(self):
        src = self.p("render.exr")
        subprocess.run([MAKE_EXR, "multipart", src], check=True)
        return src

    def test_every_part_is_kept_with_its_header_and_colour_parts_are_graded(self):
        src, dst = self.make(), self.p("graded.exr")
        self.grade(src, dst)
        self.assertEqual(header(dst), header(src), "names, views, types, windows, compression, attributes")
        before, after = averages(src), averages(dst)
        self.assertEqual(len(after), 6)
        self.assertDoubled(after[0], before[0], {0, 1, 2})           # rgba.left, scanline
        self.assertDoubled(after[1], before[1], {0, 1, 2})           # rgba.right, tiled
        self.assertDoubled(after[5], before[5], {0, 1, 2, 4, 5, 6})  # beauty: both views in one part
        src_hashes, dst_hashes = hashes(src), hashes(dst)
        for part in (2, 3, 4):  # depth, disparity, mask (with a 32-bit id channel)
            self.assertEqual(dst_hashes[part], src_hashes[part], "part %d bit for bit" % part)

    def test_a_part_that_cannot_be_read_fails_the_file(self):
        src, dst = self.make(), self.p("graded.exr")
        size = os.path.getsize(src)
        os.truncate(src, size - size // 4)  # the last parts' pixels are cut off
        self.assertRefused(run("-q", src, dst), src, dst)

    def test_a_deep_part_is_refused_rather_than_dropped(self):
        src, dst = self.p("deep.exr"), self.p("graded.exr")
        subprocess.run([MAKE_EXR, "deep", src], check=True)
        self.assertRefused(run("-q", src, dst), "holds deep pixels, which are not supported", dst)

    def test_parts_are_refused_for_a_file_type_of_one_image(self):
        src, dst = self.make(), self.p("graded.png")
        self.assertRefused(run("-q", src, dst), "it has 6 parts, and " + dst, dst, 8)

    def test_a_part_of_channels_the_dpx_writer_does_not_take_is_refused(self):
        # That writer stops the program on an assertion rather than failing the file.
        src, dst = self.make(), self.p("graded.dpx")
        self.assertRefused(run("-q", src, dst), "part 3 (disparity): it has 2 channels, and %s (dpx) takes 1, "
                           "3 or 4" % dst, dst, 8)

    def test_parts_are_refused_for_a_file_type_that_would_keep_only_the_last(self):
        # OpenImageIO's TIFF writer, writing through the tool's checked file, keeps only its last image.
        pages = self.p("pages.tif")
        for c in range(3):
            tool("oiiotool", "--pattern", "constant:color=0.1,0.2,0.3", "16x8", "3", "-o", self.p("page%d.tif" % c))
        tool("oiiotool", *[self.p("page%d.tif" % c) for c in range(3)], "--siappendall", "-o", pages)
        for src, parts in ((self.make(), 6), (pages, 3)):
            with self.subTest(os.path.basename(src)):
                dst = self.p("graded.tif")
                self.assertRefused(run("-q", src, dst), "it has %d parts, and the TIFF writer would keep only "
                                   "the last in %s" % (parts, dst), dst, 8)
        # Pages are no OpenEXR parts: an OpenEXR output takes them no more than a PNG does.
        for ext, part in (("png", "it has 3 parts, and %s (png) holds one image"),
                          ("exr", "it has 3 pages, and %s (openexr) takes the parts of an OpenEXR file only")):
            with self.subTest(ext):
                dst = self.p("graded." + ext)
                self.assertRefused(run("-q", pages, dst), part % dst, dst, 8)


class Levels(Scratch):
    def check_levels(self, src, dst):
        self.grade(src, dst)
        self.assertEqual(structure(dst), structure(src))
        levels = mip_levels(src)
        self.assertEqual(mip_levels(dst), levels)
        count = len(levels[0].split())
        self.assertGreater(count, 5)
        for level in (1, count - 1):
            self.assertDoubled(averages(dst, level)[0], averages(src, level)[0], {0, 1, 2})

    def test_each_mip_level_of_a_texture_is_graded_and_written(self):
        tool("oiiotool", "--pattern", "fill:top=0.1,0.2,0.3:bottom=0.4,0.3,0.2", "200x120", "3", "-d", "half",
             "-o", self.p("plate.exr"))
        rows = [("maketx", ["maketx", self.p("plate.exr"), "-o", self.p("maketx.exr")]),
                ("rounded up", ["exrmaketiled", "-m", "-u", "-t", "32", "32", self.p("plate.exr"), self.p("up.exr")]),
                ("rounded down", ["exrmaketiled", "-m", "-d", self.p("plate.exr"), self.p("down.exr")])]
        for name, command in rows:
            with self.subTest(name):
                tool(*command)
                self.check_levels(command[-1], command[-1].replace(".exr", ".graded.exr"))

    def test_a_cube_map_keeps_its_display_window_and_levels(self):
        tool("oiiotool", "--pattern", "fill:top=0.1,0.2,0.3:bottom=0.9,0.8,0.7", "256x128", "3", "-d", "half",
             "-o", self.p("latlong.exr"))
        tool("exrenvmap", "-li", "-c", "-m", "-w", "64", self.p("latlong.exr"), self.p("cube.exr"))
        self.assertIn("displayWindow (type box2i): (0 0) - (63 383)", header(self.p("cube.exr")))
        self.check_levels(self.p("cube.exr"), self.p("cube.graded.exr"))

    def test_a_mip_mapped_part_of_a_multipart_file_keeps_its_levels(self):
        tool("oiiotool", "--pattern", "constant:color=0.2,0.4,0.6", "64x48", "3", "-d", "half", "-o", self.p("p.exr"))
        tool("oiiotool", "--pattern", "constant:color=0.5", "64x48", "1", "-d", "float", "--chnames", "Z",
             "-o", self.p("z.exr"))
        tool("exrmaketiled", "-m", "-u", "-t", "16", "16", self.p("p.exr"), self.p("tex.exr"))
        tool("exrmultipart", "-combine", "-i", self.p("p.exr"), self.p("tex.exr"), self.p("z.exr"),
             "-o", self.p("combined.exr"))
        src, dst = self.p("combined.exr"), self.p("graded.exr")
        self.grade(src, dst)
        self.assertEqual(header(dst), header(src))
        self.assertEqual(mip_levels(dst), mip_levels(src))
        for level in (0, 3, 6):
            graded = tool("oiiotool", dst, "--subimage", "1", "--selectmip", str(level), "--printstats")
            self.assertIn("Stats Avg: 0.399902 0.799805 1.200195", graded, "level %d" % level)
        self.assertEqual(hashes(dst)[2], hashes(src)[2])

    def test_rip_maps_are_refused_before_reading(self):
        tool("oiiotool", "--pattern", "constant:color=0.2,0.4,0.6", "64x48", "3", "-d", "half", "-o", self.p("p.exr"))
        tool("exrmaketiled", "-r", self.p("p.exr"), self.p("rip.exr"))
        self.assertRefused(run("-q", self.p("rip.exr"), self.p("out.exr")), "RIP-mapped", self.p("out.exr"))

    def test_levels_are_refused_for_a_file_type_of_one_level(self):
        tool("oiiotool", "--pattern", "constant:color=0.2,0.4,0.6", "64x48", "3", "-d", "half", "-o", self.p("p.exr"))
        tool("maketx", self.p("p.exr"), "-o", self.p("tex.exr"))
        self.assertRefused(run("-q", self.p("tex.exr"), self.p("out.png")), "it has 7 MIP levels", self.p("out.png"),
                           8)


class Tiles(Scratch):
    @unittest.skipIf(UNDER_ASAN, "the address sanitizer's shadow memory does not fit an address-space limit")
    def test_a_tiled_frame_is_read_in_rows_of_tiles(self):
        # 512 MiB of float RGBA: held whole with its graded copy in every slot it would need far more
        # than the 3 GiB of address space the run is given; in rows of tiles it needs a few bands.
        src, dst = self.p("tiled.exr"), self.p("graded.exr")
        tool("oiiotool", "--pattern", "fill:top=0.1,0.2,0.3,1:bottom=0.3,0.2,0.1,1", "8192x4096", "4",
             "-d", "float", "--tile", "64", "64", "-o", src)
        rc, _, err, _ = run("-q", "--slope", "2", "2", "2", src, dst, limit_as=3 << 30)
        self.assertEqual(rc, 0, err)
        self.assertIn("tile size 64 by 64", header(dst))
        self.assertDoubled(averages(dst)[0], averages(src)[0], {0, 1, 2})


    def test_the_progress_line_moves_within_a_large_frame(self):
        src = self.p("tiled.exr")
        tool("oiiotool", "--pattern", "fill:top=0.1,0.2,0.3,1:bottom=0.3,0.2,0.1,1", "4096x2048", "4",
             "-d", "float", "--tile", "64", "64", "-o", src)
        rc, seen, _ = tool_scratch.run_on_terminal([TOOL, "--bundle", BUNDLE, src, self.p("graded.exr")],
                                                   quiet_seconds=60)
        self.assertEqual(rc, 0)
        shares = [int(v) for v in re.findall(r"0/1 frames, ([0-9]+)%", seen)]
        self.assertTrue(any(0 < v < 100 for v in shares), repr(seen))
        self.assertEqual(shares, sorted(shares), "the share only grows")


def preview_pixels(path):
    """The RGBA bytes of the preview image in a file's header."""
    with open(path, "rb") as f:
        data = f.read(1 << 16)
    at = data.index(b"preview\0preview\0") + len(b"preview\0preview\0")
    size, w, h = struct.unpack("<iII", data[at:at + 12])
    return data[at + 12:at + 12 + 4 * w * h]


class KeptHeaders(Scratch):
    def test_settings_the_header_names_are_kept_and_used(self):
        plate = self.p("plate.exr")
        tool("oiiotool", "--pattern", "noise:type=uniform:seed=3", "256x128", "3", "-d", "half", "-o", plate)
        rows = [("dwa level 5", ["--compression", "dwaa:5"], "dwaCompressionLevel (type float): 5"),
                ("dwa level 250", ["--compression", "dwaa:250"], "dwaCompressionLevel (type float): 250"),
                ("decreasing y", ["--compression", "zip", "--attrib", "openexr:lineOrder", "decreasingY"],
                 "lineOrder (type lineOrder): decreasing y"),
                ("random y", ["--compression", "zip", "--tile", "32", "32", "--attrib", "openexr:lineOrder",
                              "randomY"], "lineOrder (type lineOrder): random y")]
        sizes = {}
        for name, options, line in rows:
            with self.subTest(name):
                src, dst = self.p(name.replace(" ", "_") + ".exr"), self.p(name.replace(" ", "_") + ".g.exr")
                tool("oiiotool", plate, *options, "-o", src)
                self.assertIn(line, header(src))
                rc, _, err, _ = run("-q", src, dst)  # the neutral grade
                self.assertEqual(rc, 0, err)
                self.assertValid(dst)
                self.assertEqual(header(dst), header(src))
                sizes[name] = (os.path.getsize(src), os.path.getsize(dst))
        # The level is what the blocks were compressed with, not only an attribute.
        for name in ("dwa level 5", "dwa level 250"):
            src, dst = sizes[name]
            self.assertLess(abs(dst - src), src * 0.1, name)
        self.assertGreater(sizes["dwa level 5"][1], sizes["dwa level 250"][1] * 1.2)

    def test_the_preview_is_made_anew_from_the_graded_image(self):
        src, dst = self.p("preview.exr"), self.p("graded.exr")
        tool(MAKE_EXR, "preview", src)
        self.grade(src, dst)
        self.assertIn("preview (type preview): 8 by 4 pixels", header(dst))
        self.assertEqual(header(dst), header(src))
        before, after = preview_pixels(src), preview_pixels(dst)
        self.assertEqual(len(after), len(before))
        self.assertNotEqual(after, before, "the preview shows the graded image, not the copied one")


class Bounds(Scratch):
    def test_tiles_far_larger_than_the_image_take_no_more_memory_than_its_blocks(self):
        src, dst = self.p("tiny.exr"), self.p("graded.exr")
        tool("oiiotool", "--pattern", "constant:color=0.5", "1x1", "31", "-d", "half", "--tile", "4096", "4096",
             "-o", src)
        self.assertLess(os.path.getsize(src), 4096)
        rc, _, err, peak = run("-q", src, dst)
        self.assertEqual(rc, 0, err)
        self.assertValid(dst)
        self.assertEqual(header(dst), header(src))
        self.assertLess(peak, 600, "peak memory in MiB")

    def test_channels_beside_the_colour_are_carried_in_bands(self):
        src, dst = self.p("passes.exr"), self.p("graded.exr")
        tool("oiiotool", "--pattern", "noise:type=uniform", "3840x2160", "12", "-d", "half", "--compression",
             "zip", "--chnames", "R,G,B,A,N.x,N.y,N.z,P.x,P.y,P.z,id,Z", "-o", src)
        rc, _, err, peak = run("-q", src, dst)
        self.assertEqual(rc, 0, err)
        self.assertValid(dst)
        # The frame in half is 190 MiB; in float RGBA 127 MiB: a few bands above the OpenCL runtime's floor
        # of about 210 MiB (some 435 MiB in all), where frames held whole take 590.
        self.assertLess(peak, 520 if not UNDER_ASAN else 2000, "peak memory in MiB")

    def test_parts_far_from_the_origin_are_written_whole(self):
        a, b, src, dst = self.p("a.exr"), self.p("b.exr"), self.p("far.exr"), self.p("graded.exr")
        tool("oiiotool", "--pattern", "constant:color=0.2,0.3,0.4", "64x32", "3", "-d", "half", "--origin",
             "+1000000000+1000000000", "-o", a)
        tool("oiiotool", "--pattern", "constant:color=0.1", "64x32", "1", "-d", "float", "--chnames", "Z",
             "--origin", "-1000000000-1000000000", "-o", b)
        tool("oiiotool", a, b, "--siappend", "-o", src)
        self.grade(src, dst)
        self.assertEqual(header(dst), header(src))
        self.assertDoubled(averages(dst)[0], averages(src)[0], {0, 1, 2})
        self.assertEqual([f for f in os.listdir(self.dir) if f.startswith(".")], [])


def exr_header(attributes, tiled=False, tail=200):
    """A single-part OpenEXR file of a header and `tail` bytes."""
    out = struct.pack("<II", 20000630, 2 | (0x200 if tiled else 0))
    for name, kind, value in attributes:
        out += name.encode() + b"\0" + kind.encode() + b"\0" + struct.pack("<i", len(value)) + value
    return out + b"\0" + bytes(tail)


def image_attributes(w, h):
    chlist = b"".join(c + b"\0" + struct.pack("<iBBBBii", 1, 0, 0, 0, 0, 1, 1) for c in (b"B", b"G", b"R")) + b"\0"
    box = struct.pack("<iiii", 0, 0, w - 1, h - 1)
    return [("channels", "chlist", chlist), ("compression", "compression", b"\0"), ("dataWindow", "box2i", box),
            ("displayWindow", "box2i", box), ("lineOrder", "lineOrder", b"\0")]


class DamagedHeaders(Scratch):
    def test_sizes_beyond_the_headers_own_image_are_refused_before_the_library_allocates(self):
        rows = [
            ("tile of millions", exr_header(image_attributes(64, 64) +
                                            [("tiles", "tiledesc", struct.pack("<IIB", 3604866, 256, 0))], tiled=True),
             "tiles of 3604866 x 256 pixels in an image of 64 x 64"),
            ("billion rows", exr_header(image_attributes(64, 1 << 30)), "Invalid display window"),
            ("quarter billion rows", exr_header(image_attributes(64, 1 << 28)),
             "it declares 268435456 blocks of pixels, more than the file's"),
            ("wide tiles", exr_header(image_attributes(1 << 20, 4) +
                                      [("tiles", "tiledesc", struct.pack("<IIB", 1 << 20, 1 << 14, 0))], tiled=True),
             "tiles of 1048576 x 16384 pixels in an image of 1048576 x 4"),
        ]
        for name, data, reason in rows:
            with self.subTest(name):
                src, dst = self.p(name.replace(" ", "_") + ".exr"), self.p("out.exr")
                with open(src, "wb") as f:
                    f.write(data)
                self.assertLess(len(data), 8192)
                result = run("-q", src, dst)
                self.assertRefused(result, "damaged OpenEXR header: " + reason, dst)
                self.assertLess(result[3], 1024, "peak memory in MiB")


class FrameOrder(Scratch):
    def test_failures_are_reported_and_decide_the_exit_code_in_frame_order(self):
        for f in (1001, 1002):
            tool("oiiotool", "--pattern", "constant:color=0.1,0.2,0.3", "16x8", "3", "-o", self.p("in.%d.exr" % f))
        # 1003 takes a while to write, and its output cannot be put in place; 1004 is missing.
        tool("oiiotool", "--pattern", "noise:type=uniform", "2048x2048", "4", "-d", "float", "-o", self.p("in.1003.exr"))
        os.makedirs(self.p("out/g.1003.exr"))
        for attempt in range(3):
            rc, _, err, _ = run("-q", "--frames", "1001-1004", self.p("in.####.exr"), self.p("out/g.####.exr"))
            lines = err.splitlines()
            self.assertEqual(rc, 6, err)
            self.assertEqual(len(lines), 2, err)
            self.assertIn("g.1003.exr", lines[0])
            self.assertIn("in.1004.exr", lines[1])


if __name__ == "__main__":
    unittest.main(verbosity=2)
