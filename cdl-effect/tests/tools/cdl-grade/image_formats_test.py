#!/usr/bin/env python3
"""cdl-grade end to end on TIFF and DPX files as a facility has them: TIFFs cut short or still being
written, DPX files whose header claims more than the file holds, 10- and 12-bit DPX outputs and their
headers, writers that crash on the channel counts they do not take, and a writer that runs out of memory.

The files are made by oiiotool (OpenImageIO's own writers); the damaged ones are those files with their
bytes cut or their header fields changed, as SMPTE 268M and TIFF 6.0 lay them out.

usage: image_formats_test.py <cdl-grade> <bundle> <scratch dir>
"""
import os
import re
import resource
import struct
import subprocess
import sys
import unittest

import tool_scratch

TOOL, BUNDLE, SCRATCH = sys.argv[1:4]
del sys.argv[1:4]

UNDER_ASAN = "ASAN_OPTIONS" in os.environ


def run(*args, limit_as=None, timeout=120):
    def limit():
        if limit_as:
            resource.setrlimit(resource.RLIMIT_AS, (limit_as, limit_as))
    p = subprocess.run([TOOL, "--bundle", BUNDLE, "-q", *args], capture_output=True, text=True,
                       preexec_fn=limit, timeout=timeout)
    return p.returncode, p.stderr


def oiiotool(*args):
    return subprocess.run(["oiiotool", *args], check=True, capture_output=True, text=True).stdout


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def samples(path):
    """Every sample of a file as OpenImageIO reads it, in 0 to 1."""
    values = re.findall(r"Pixel \(\d+, \d+\): [\d ]+\(([-0-9.e ]+)\)", oiiotool("--dumpdata", path))
    return [float(v) for line in values for v in line.split()]


def codes(path, bits):
    return [round(v * ((1 << bits) - 1)) for v in samples(path)]


def ramp_dpx(path, bits):
    """A DPX file of one row of every code of `bits` bits, made by oiiotool from the 16-bit value of
    each code."""
    width = 1 << bits
    line = b"".join(struct.pack(">3H", *[round(c * 65535 / (width - 1))] * 3) for c in range(width))
    write(path + ".ppm", b"P6\n%d 1\n65535\n" % width + line)
    oiiotool(path + ".ppm", "-d", "uint%d" % bits, "-o", path)


class TiffDirectory:
    """The strip or tile tables of a classic TIFF's first directory (TIFF 6.0, section 2)."""

    def __init__(self, data):
        self.e = "<" if data[:2] == b"II" else ">"
        (ifd,) = struct.unpack_from(self.e + "I", data, 4)
        (count,) = struct.unpack_from(self.e + "H", data, ifd)
        self.tables = {}
        for i in range(count):
            tag, kind, n, value = struct.unpack_from(self.e + "HHII", data, ifd + 2 + 12 * i)
            size = {3: 2, 4: 4}.get(kind)
            if tag in (273, 279, 324, 325):
                at = ifd + 2 + 12 * i + 8 if n * size <= 4 else value
                self.tables[tag] = (at, size, n)

    def blocks(self, data):
        """(offset, size) of each strip or tile."""
        tags = (324, 325) if 324 in self.tables else (273, 279)
        return list(zip(*[self.values(data, t) for t in tags]))

    def values(self, data, tag):
        at, size, n = self.tables[tag]
        return struct.unpack_from(self.e + ("H" if size == 2 else "I") * n, data, at)

    def unwritten(self, data, first):
        """The file as OpenImageIO's TIFF writer leaves it while it writes: its directory written first,
        the strips from `first` on not yet written (offset 0, 0 bytes) and the file ending after the
        last one written."""
        b = bytearray(data)
        tags = (324, 325) if 324 in self.tables else (273, 279)
        end = max(o + s for o, s in self.blocks(data)[:first]) if first else 16
        for tag in tags:
            at, size, n = self.tables[tag]
            for i in range(first, n):
                struct.pack_into(self.e + ("H" if size == 2 else "I"), b, at + i * size, 0)
        ends = [at + size * n for at, size, n in self.tables.values()]
        return bytes(b[:max([end] + ends)])


def shared_strip_tiff(path, width, height, channels, rows=64):
    """An 8-bit TIFF whose strips (deflate, one grey value) all share one stored strip: a large image
    in a small file."""
    import zlib
    strip = zlib.compress(bytes([128]) * (width * channels * rows), 9)
    strips = (height + rows - 1) // rows
    entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, 8),
               (262, 3, 1, 2 if channels >= 3 else 1), (273, 4, strips, None), (277, 3, 1, channels),
               (278, 4, 1, rows), (279, 4, strips, None), (284, 3, 1, 1)]
    ifd = 8
    tables = ifd + 2 + 12 * len(entries) + 4
    data_at = tables + 8 * strips
    out = bytearray(b"II*\0" + struct.pack("<I", ifd) + struct.pack("<H", len(entries)))
    for tag, kind, n, value in entries:
        if tag == 273:
            value = tables
        elif tag == 279:
            value = tables + 4 * strips
        out += struct.pack("<HHI", tag, kind, n) + (struct.pack("<HH", value, 0) if kind == 3 else
                                                    struct.pack("<I", value))
    out += struct.pack("<I", 0)
    out += struct.pack("<%dI" % strips, *([data_at] * strips))
    out += struct.pack("<%dI" % strips, *([len(strip)] * strips))
    out += strip
    write(path, out)


class Scratch(tool_scratch.Scratch):
    root = SCRATCH

    def assertFailed(self, result, code, part, output):
        rc, err = result
        self.assertEqual(rc, code, err)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn(part, err)
        self.assertFalse(os.path.exists(output))
        self.assertEqual([f for f in os.listdir(os.path.dirname(output)) if f.startswith(".")], [])


class TiffLayout(Scratch):
    # A TIFF cut short, or one OpenImageIO's writer is still writing (its directory comes first, the
    # strips not yet written at offset 0), was graded black where its strips were missing, with exit 0.
    def test_missing_and_cut_strips_and_tiles_fail_the_frame(self):
        gradient = ["--pattern", "fill:top=0.2,0.4,0.6:bottom=0.8,0.6,0.4", "64x256", "3", "-d", "uint16"]
        oiiotool(*gradient, "-o", self.p("zip.tif"))
        oiiotool(*gradient, "--compression", "none", "-o", self.p("raw.tif"))
        oiiotool(*gradient, "--tile", "16", "16", "-o", self.p("tiled.tif"))
        zipped, raw, tiled = (read(self.p(f)) for f in ("zip.tif", "raw.tif", "tiled.tif"))
        rows = [
            ("60% of a zip TIFF", zipped[:len(zipped) * 6 // 10], "runs past the end of the file"),
            ("60% of an uncompressed TIFF", raw[:len(raw) * 6 // 10], "runs past the end of the file"),
            ("half of a tiled TIFF", tiled[:len(tiled) // 2], "runs past the end of the file"),
            ("its directory only", TiffDirectory(zipped).unwritten(zipped, 0), "strip 1 of 8 has not been written"),
            ("half its strips written", TiffDirectory(zipped).unwritten(zipped, 4), "strip 5 of 8 has not been written"),
            ("no directory yet", zipped[:4] + bytes(4), "holds no image directory"),
        ]
        for name, data, part in rows:
            with self.subTest(name):
                src, dst = self.p("damaged.tif"), self.p("graded.tif")
                write(src, data)
                self.assertFailed(run(src, dst), 5, part, dst)
        for whole in ("zip.tif", "raw.tif", "tiled.tif"):
            with self.subTest(whole):
                self.assertEqual(run(self.p(whole), self.p("graded.tif"))[0], 0)
                self.assertEqual(oiiotool("--stats", self.p("graded.tif")).count("Min: 0 0 0"), 0)


def patched(data, fields):
    """A DPX file with header fields (offset, struct format, value) changed, in the file's byte order."""
    e = ">" if data[:4] == b"SDPX" else "<"
    b = bytearray(data)
    for offset, fmt, value in fields:
        struct.pack_into(e + fmt, b, offset, value)
    return bytes(b)


EOL, EOI = 780 + 32, 780 + 36  # the first element's end-of-line and end-of-image padding
USER_SIZE, LINES = 32, 776


class DpxHeaders(Scratch):
    def make(self):
        src = self.p("plate.dpx")
        oiiotool("--pattern", "fill:left=0,0,0:right=1,1,1", "256x8", "3", "-d", "uint10", "-o", src)
        return read(src)

    def test_sizes_the_file_does_not_hold_are_refused_before_reading(self):
        # Each of these crashed, grew its output without end or took gigabytes from a file of 16 KiB.
        plate = self.make()
        rows = [
            ("end-of-line padding 10000", [(EOL, "I", 10000)], [], "10000 bytes of padding after each line"),
            ("end-of-line padding 2^31-1", [(EOL, "I", 0x7fffffff)], [], "longer than the DPX reader takes"),
            ("end-of-image padding 2^31-1", [(EOI, "I", 0x7fffffff)], [], "2147483647 after the image"),
            ("user data 2^31-1", [(USER_SIZE, "I", 0x7fffffff)], [], "2147483647 bytes of user data"),
            ("256 x 2^31-1 pixels as half EXR", [(LINES, "I", 0x7fffffff)], ["--depth", "half"], "256 x 2147483647"),
            ("256 x 2^31-1 pixels as float TIFF", [(LINES, "I", 0x7fffffff)], ["--depth", "float"], "256 x 2147483647"),
        ]
        for name, fields, args, part in rows:
            with self.subTest(name):
                src = self.p("lying.dpx")
                write(src, patched(plate, fields))
                dst = self.p("graded.tif" if "TIFF" in name else "graded.exr" if "half" in name else "graded.dpx")
                self.assertFailed(run(*args, src, dst, timeout=60), 5, part, dst)

    def test_padding_the_file_holds_is_read_and_not_written(self):
        # OpenImageIO's DPX writer, given the input's padding, read each row as if padded and wrote it.
        plate = self.make()
        pad = 100
        head, rows = plate[:8192], [plate[8192 + i * 1024: 8192 + (i + 1) * 1024] for i in range(8)]
        padded = patched(head, [(EOL, "I", pad), (16, "I", 8192 + 8 * (1024 + pad))]) + \
            b"".join(r + bytes(pad) for r in rows)
        src, dst = self.p("padded.dpx"), self.p("graded.dpx")
        write(src, padded)
        rc, err = run(src, dst)
        self.assertEqual(rc, 0, err)
        self.assertEqual(codes(dst, 10), codes(self.p("plate.dpx"), 10))
        self.assertIn("dpx:EndOfLinePadding: 0", oiiotool("--info", "-v", dst))


class DpxOutput(Scratch):
    # Every code of a 10- or 12-bit gradient, graded: each output code is round(value x (2^bits - 1)).
    # The writer truncated the values it was given in 16 bits: a fifth of the codes were one too low.
    def test_codes_are_rounded_at_the_output_depth(self):
        slope, offset = 0.93, 0.01
        for bits, width in ((10, 1 << 10), (12, 1 << 12)):
            with self.subTest(bits=bits):
                src, dst = self.p("ramp%d.dpx" % bits), self.p("graded%d.dpx" % bits)
                ramp_dpx(src, bits)
                self.assertEqual(codes(src, bits), [c for c in range(width) for _ in range(3)])
                rc, err = run("--slope", str(slope), str(slope), str(slope), "--offset", str(offset), str(offset),
                              str(offset), src, dst)
                self.assertEqual(rc, 0, err)
                top = (1 << bits) - 1
                wrong = []
                # From the input as the reader gives it (its 12-bit codes widened to 16 bits are not
                # exactly code / 4095).
                for value, got in zip(samples(src), codes(dst, bits)):
                    exact = min(max(value * slope + offset, 0), 1) * top
                    if abs(exact - int(exact) - 0.5) > 1e-3 and got != round(exact):
                        wrong.append((value, exact, got))
                self.assertEqual(wrong[:5], [], "%d of %d codes" % (len(wrong), width * 3))

    def test_the_header_keeps_the_byte_order_and_names_the_final_file(self):
        for order, magic in (("big", b"SDPX"), ("little", b"XPDS")):
            with self.subTest(order):
                src = self.p("%s.dpx" % order)
                oiiotool("--pattern", "fill:left=0,0,0:right=1,1,1", "64x4", "3", "-d", "uint10",
                         "--attrib", "oiio:Endian", order, "-o", src)
                self.assertEqual(read(src)[:4], magic)
                dst = self.p("graded-%s.dpx" % order)
                rc, err = run(src, dst)
                self.assertEqual(rc, 0, err)
                header = read(dst)
                self.assertEqual(header[:4], magic)
                self.assertEqual(header[36:136].rstrip(b"\0"), os.path.basename(dst).encode())
                self.assertEqual(codes(dst, 10), codes(src, 10))


class ChannelCounts(Scratch):
    # OpenImageIO's WebP writer crashed on these (freeing a picture it never set up, before the
    # temporary file was removed); its TGA writer, destroyed after the memory it wrote to, read freed
    # stack (AddressSanitizer: stack-use-after-scope in ImageOutput::ioseek).
    def test_writers_refuse_channel_counts_cleanly(self):
        rows = [
            ("grey png to webp", "grey.png", 1, "uint8", "webp", 8, "it has 1 channel, and {} (webp) takes 3 or 4"),
            ("two channels to webp", "two.png", 2, "uint8", "webp", 8, "it has 2 channels, and {} (webp) takes 3 or 4"),
            ("five channels to webp", "five.exr", 5, "half", "webp", 8, "it has 5 channels, and {} (webp) takes 3 or 4"),
            ("six channels to webp", "six.exr", 6, "half", "webp", 8, "it has 6 channels, and {} (webp) takes 3 or 4"),
            ("six channels to tga", "six.exr", 6, "half", "tga", 8, "(targa) keeps 4 of its 6 channels"),
        ]
        for name, source, channels, fmt, ext, code, part in rows:
            with self.subTest(name):
                src, dst = self.p(source), self.p("graded." + ext)
                oiiotool("--pattern", "noise:type=uniform", "32x16", str(channels), "-d", fmt, "-o", src)
                self.assertFailed(run(src, dst), code, part.format(dst), dst)
        for channels in (3, 4):
            with self.subTest(channels=channels):
                src = self.p("rgb%d.png" % channels)
                oiiotool("--pattern", "noise:type=uniform", "32x16", str(channels), "-d", "uint8", "-o", src)
                for ext in ("webp", "tga"):
                    self.assertEqual(run(src, self.p("graded." + ext))[0], 0)
                    self.assertIn("32 x   16", oiiotool("--info", self.p("graded." + ext)))


class WorkerFailures(Scratch):
    @unittest.skipIf(UNDER_ASAN, "the address sanitizer's shadow memory does not fit an address-space limit")
    def test_a_writer_out_of_memory_fails_its_frame_and_the_run_goes_on(self):
        # OpenImageIO's DPX writer holds the whole image: 16384 x 16384 RGBA as float is 4 GiB, more than
        # the 3 GiB of address space the run is given, while the bands the tool reads fit. Its
        # std::bad_alloc on the writer thread ended the process.
        shared_strip_tiff(self.p("in.0001.tif"), 16384, 16384, 4)
        oiiotool("--pattern", "constant:color=0.5,0.5,0.5,1", "64x32", "4", "-d", "uint8", "-o", self.p("in.0002.tif"))
        rc, err = run("--depth", "float", self.p("in.####.tif"), self.p("out.####.dpx"), limit_as=3 << 30)
        first = self.p("out.0001.dpx")
        self.assertEqual(rc, 6, err)
        self.assertEqual(err.strip().splitlines()[0], "cdl-grade: cannot write %s: out of memory" % first, err)
        self.assertFalse(os.path.exists(first))
        self.assertIn("64 x   32", oiiotool("--info", self.p("out.0002.dpx")))
        self.assertEqual([f for f in os.listdir(self.dir) if f.startswith(".")], [])


if __name__ == "__main__":
    unittest.main()
