#!/usr/bin/env python3
"""cdl-grade end to end on real files: ASC CDL files, sequences with a broken frame, the progress line on
a pseudo-terminal, outputs put in place only when complete (a full file system included), and the
checks made before anything is read.

usage: cdl_grade_run_test.py <cdl-grade> <bundle> <scratch dir>
"""
import glob
import os
import re
import socket
import struct
import subprocess
import sys
import time
import unittest
import zlib

import tool_scratch

TOOL, BUNDLE, SCRATCH = sys.argv[1:4]
del sys.argv[1:4]

PIXEL = (0.25, 0.5, 0.75)


def run(*args, **kw):
    p = subprocess.run([TOOL, "--bundle", BUNDLE, *args], capture_output=True, text=True, **kw)
    return p.returncode, p.stdout, p.stderr


def oiiotool(*args):
    subprocess.run(["oiiotool", *args], check=True, capture_output=True)


def constant(path, rgb=PIXEL, size="16x8", fmt="float"):
    oiiotool("--pattern", "constant:color=%g,%g,%g" % rgb, size, "3", "-d", fmt, "-o", path)


def average(path):
    out = subprocess.run(["oiiotool", "--stats", path], check=True, capture_output=True, text=True).stdout
    return [float(v) for v in re.search(r"Stats Avg: ([-0-9.e ]+)", out).group(1).split()]


def cdl(rgb, slope=(1, 1, 1), offset=(0, 0, 0), power=(1, 1, 1), sat=1.0):
    """The ASC CDL of one pixel, in double precision."""
    v = []
    for c in range(3):
        x = rgb[c] * slope[c] + offset[c]
        v.append(x ** power[c] if x > 0 else x)
    luma = 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2]
    return [luma + sat * (x - luma) for x in v]


CC = """<ColorCorrection id="warm" xmlns="urn:ASC:CDL:v1.01">
 <SOPNode><Slope>1.2 1 0.8</Slope><Offset>0.01 0 -0.02</Offset><Power>1.1 1 0.9</Power></SOPNode>
 <SatNode><Saturation>1.3</Saturation></SatNode></ColorCorrection>"""
CCC = """<ColorCorrectionCollection>
 <ColorCorrection id="day"><SOPNode><Slope>2 2 2</Slope><Offset>0 0 0</Offset><Power>1 1 1</Power></SOPNode></ColorCorrection>
 <ColorCorrection id="night"><SatNode><Saturation>0</Saturation></SatNode></ColorCorrection>
</ColorCorrectionCollection>"""
# As OpenColorIO's own test collections have them: corrections without an id, chosen by index.
CCC_NO_IDS = """<ColorCorrectionCollection xmlns="urn:ASC:CDL:v1.01">
 <ColorCorrection><SOPNode><Slope>2 2 2</Slope><Offset>0 0 0</Offset><Power>1 1 1</Power></SOPNode></ColorCorrection>
 <ColorCorrection><SatNode><Saturation>0.25</Saturation></SatNode></ColorCorrection>
</ColorCorrectionCollection>"""
SOP = "<SOPNode><Slope>%s</Slope><Offset>0 0 0</Offset><Power>%s</Power></SOPNode>"
CDL = """<ColorDecisionList><ColorDecision><ColorCorrection id="x">
 <SOPNode><Slope>1 1 1</Slope><Offset>0.1 0.2 0.3</Offset><Power>2 2 2</Power></SOPNode>
</ColorCorrection></ColorDecision></ColorDecisionList>"""


class Scratch(tool_scratch.Scratch):
    root = SCRATCH

    def write(self, name, text):
        with open(self.p(name), "w") as f:
            f.write(text)
        return self.p(name)

    def assertOneLineError(self, result, code, part):
        rc, _, err = result
        self.assertEqual(rc, code, err)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn(part, err)


class CdlFiles(Scratch):
    def test_each_format_grades_to_the_numbers_it_holds(self):
        constant(self.p("in.exr"))
        rows = [
            ("cc", [self.write("g.cc", CC)], dict(slope=(1.2, 1, 0.8), offset=(0.01, 0, -0.02), power=(1.1, 1, 0.9), sat=1.3)),
            ("ccc id", [self.write("g.ccc", CCC), "--id", "day"], dict(slope=(2, 2, 2))),
            ("ccc other id", [self.p("g.ccc"), "--id", "night"], dict(sat=0.0)),
            ("cdl", [self.write("g.cdl", CDL)], dict(offset=(0.1, 0.2, 0.3), power=(2, 2, 2))),
            ("override", [self.p("g.ccc"), "--id", "day", "--saturation", "0.5"], dict(slope=(2, 2, 2), sat=0.5)),
            ("index without ids", [self.write("noid.ccc", CCC_NO_IDS), "--id", "1"], dict(sat=0.25)),
            ("index from 0", [self.p("noid.ccc"), "--id", "0"], dict(slope=(2, 2, 2))),
        ]
        for name, args, grade in rows:
            with self.subTest(name):
                rc, _, err = run("-q", "--cdl", *args, self.p("in.exr"), self.p("out.exr"))
                self.assertEqual(rc, 0, err)
                for got, want in zip(average(self.p("out.exr")), cdl(PIXEL, **grade)):
                    self.assertAlmostEqual(got, want, delta=1e-5 * max(1, abs(want)))

    def test_errors_name_the_file_and_write_nothing(self):
        constant(self.p("in.exr"))
        rows = [
            ("malformed", "bad.cc", "<ColorCorrection>\n<SOPNode>\n</ColorCorrection>", [], "bad.cc:3:"),
            ("count", "count.cc", "<ColorCorrection><SOPNode><Slope>1 1</Slope><Offset>0 0 0</Offset>"
                                  "<Power>1 1 1</Power></SOPNode></ColorCorrection>", [], "Slope needs 3 numbers, found 2"),
            ("missing value", "empty.cc", "<ColorCorrection><SatNode><Saturation/></SatNode></ColorCorrection>", [],
             "Saturation holds no numbers"),
            ("no id", "g.ccc", CCC, [], "choose one with --id (ids: day, night)"),
            ("unknown id", "g.ccc", CCC, ["--id", "dusk"], "no correction with id 'dusk' (ids: day, night)"),
        ]
        for name, file, text, extra, part in rows:
            with self.subTest(name):
                path = self.write(file, text)
                self.assertOneLineError(run("--cdl", path, *extra, "--save-cc", self.p("s.cc"), self.p("in.exr"),
                                            self.p("out.exr")), 2, part)
                self.assertIn(path, run("--cdl", path, *extra, self.p("in.exr"), self.p("out.exr"))[2])
                self.assertFalse(os.path.exists(self.p("out.exr")))
                self.assertFalse(os.path.exists(self.p("s.cc")))

    def test_grades_outside_the_asc_cdl_are_refused_from_files_and_the_command_line(self):
        constant(self.p("in.exr"))
        files = [
            ("negative slope", "<ColorCorrection>" + SOP % ("1 -0.5 1", "1 1 1") + "</ColorCorrection>", [],
             "slope -0.5 is below 0"),
            ("zero power", "<ColorCorrection>" + SOP % ("1 1 1", "0 1 1") + "</ColorCorrection>", [],
             "power 0 is not above 0"),
            ("negative saturation", "<ColorCorrection><SatNode><Saturation>-1</Saturation></SatNode></ColorCorrection>",
             [], "saturation -1 is below 0"),
            ("two SOP nodes", "<ColorCorrection>\n" + SOP % ("2 2 2", "1 1 1") + "\n" + SOP % ("3 3 3", "1 1 1") +
             "</ColorCorrection>", [], ":3:1: a second SOPNode"),
            ("same id twice", "<ColorCorrectionCollection><ColorCorrection id='a'/>\n<ColorCorrection id='a'/>"
             "</ColorCorrectionCollection>", ["--id", "a"], ":2:1: a second correction with the id 'a'"),
        ]
        for name, text, extra, part in files:
            with self.subTest(name):
                path = self.write("bad.cc", text)
                self.assertOneLineError(run("--cdl", path, *extra, self.p("in.exr"), self.p("out.exr")), 2,
                                        path + ":")
                self.assertIn(part, run("--cdl", path, *extra, self.p("in.exr"), self.p("out.exr"))[2])
                self.assertFalse(os.path.exists(self.p("out.exr")))
        for args, part in ((["--slope", "-1", "1", "1"], "--slope -1 is below 0"),
                           (["--power", "1", "0", "1"], "--power 0 is not above 0"),
                           (["--saturation", "-0.1"], "--saturation -0.1 is below 0")):
            with self.subTest(args[0]):
                self.assertOneLineError(run(*args, self.p("in.exr"), self.p("out.exr")), 2, part)
                self.assertFalse(os.path.exists(self.p("out.exr")))

    def test_unknown_elements_are_warned_about(self):
        constant(self.p("in.exr"))
        path = self.write("misspelt.cc", "<ColorCorrection id='m'>\n <ASC_SOP><Slope>2 2 2</Slope></ASC_SOP>\n"
                                         " <ASC_SAT><Saturation>0</Saturation></ASC_SAT>\n</ColorCorrection>")
        rc, _, err = run("-q", "--cdl", path, self.p("in.exr"), self.p("out.exr"))
        self.assertEqual(rc, 0, err)
        self.assertEqual(err.splitlines(), [
            "cdl-grade: warning: %s:2:2: unknown element ASC_SOP in ColorCorrection is ignored" % path,
            "cdl-grade: warning: %s:3:2: unknown element ASC_SAT in ColorCorrection is ignored" % path])

    def test_only_a_regular_file_of_bounded_size_is_read_as_a_grade(self):
        constant(self.p("in.exr"))
        os.makedirs(self.p("looks.cc"))
        with open(self.p("huge.cc"), "wb") as f:
            f.truncate(64 << 20)  # sparse
        for path, part in ((self.p("looks.cc"), ": a folder, not an ASC CDL file"),
                           ("/dev/zero", ": not a regular file"),
                           (self.p("huge.cc"), ": 64 MiB is more than an ASC CDL file holds")):
            with self.subTest(path):
                self.assertOneLineError(run("--cdl", path, self.p("in.exr"), self.p("out.exr"), timeout=60), 2,
                                        path + part)

    def test_saved_grade_grades_the_same(self):
        constant(self.p("in.exr"))
        rc, _, err = run("-q", "--cdl", self.write("g.cc", CC), "--power", "1.5", "1", "1", "--save-cc",
                         self.p("used.cc"), self.p("in.exr"), self.p("a.exr"))
        self.assertEqual(rc, 0, err)
        self.assertEqual(run("-q", "--cdl", self.p("used.cc"), self.p("in.exr"), self.p("b.exr"))[0], 0)
        with open(self.p("a.exr"), "rb") as a, open(self.p("b.exr"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertIn("<Power>1.5 1 1</Power>", open(self.p("used.cc")).read())

    def test_values_beyond_single_precision_are_refused(self):
        constant(self.p("in.exr"))
        self.assertOneLineError(run("--slope", "1e39", "1", "1", self.p("in.exr"), self.p("out.exr")), 2,
                                "slope 1e+39 is beyond the single-precision range")
        self.assertFalse(os.path.exists(self.p("out.exr")))


class Sequences(Scratch):
    def make_sequence(self, broken=None, truncated=None):
        for f in range(1001, 1006):
            path = self.p("in.%04d.exr" % f)
            if f == broken:
                with open(path, "w") as junk:
                    junk.write("not an image")
            elif f == truncated:
                # A whole header and half of the pixels: the read fails after the first rows are written.
                oiiotool("--pattern", "noise:type=uniform", "1024x1024", "4", "-d", "float", "-o", path)
                os.truncate(path, os.path.getsize(path) // 2)
            else:
                constant(path, (0.1 * (f - 1000), 0.5, 0.5))

    def test_broken_frames_are_named_and_the_others_are_graded(self):
        self.make_sequence(broken=1003, truncated=1005)
        os.makedirs(self.p("out"))
        rc, out, err = run("--slope", "2", "2", "2", "--frames", "1001-1005", self.p("in.####.exr"),
                           self.p("out/g.####.exr"))
        self.assertEqual(rc, 5, err)
        self.assertEqual(len(err.splitlines()), 2, err)
        self.assertIn("in.1003.exr", err.splitlines()[0])
        self.assertIn("in.1005.exr", err.splitlines()[1])
        self.assertEqual(sorted(os.listdir(self.p("out"))), ["g.%d.exr" % f for f in (1001, 1002, 1004)])
        self.assertAlmostEqual(average(self.p("out/g.1004.exr"))[0], 0.8, places=5)
        self.assertIn("3 of 5 frames graded", out)

    def test_fail_fast_stops_at_the_broken_frame(self):
        self.make_sequence(broken=1003)
        os.makedirs(self.p("out"))
        rc, _, err = run("-q", "--fail-fast", self.p("in.####.exr"), self.p("out/"))
        self.assertEqual(rc, 5, err)
        self.assertEqual(sorted(os.listdir(self.p("out"))), ["in.1001.exr", "in.1002.exr"])

    def test_several_inputs_into_a_folder_and_frames_found_on_disk(self):
        self.make_sequence()
        constant(self.p("still.tif"), fmt="uint16")
        os.makedirs(self.p("graded"))
        rc, _, err = run("-q", self.p("in.#.exr"), self.p("still.tif"), self.p("graded/"))
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(os.listdir(self.p("graded"))), 6)

    def test_frames_missing_on_disk_are_named_in_the_summary(self):
        self.make_sequence()
        os.remove(self.p("in.1003.exr"))
        rc, out, err = run(self.p("in.####.exr"), self.p("out/"))
        self.assertEqual(rc, 0, err)
        self.assertIn("4 of 4 frames graded", out)
        self.assertIn("cdl-grade: %s: 1 frame missing on disk, so not graded: 1003\n" % self.p("in.####.exr"), out)

    def test_missing_output_folders_are_made_and_named(self):
        self.make_sequence()
        rc, out, err = run("--saturation", "0.5", self.p("in.####.exr"), self.p("graded/a/out.####.exr"))
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(os.listdir(self.p("graded/a"))), 5)
        self.assertIn("cdl-grade: made the folder %s\ncdl-grade: made the folder %s\n" %
                      (self.p("graded"), self.p("graded/a")), out)
        rc, out, err = run("--saturation", "0.5", self.p("in.1001.exr"), self.p("one/in.exr"))
        self.assertEqual(rc, 0, err)
        self.assertIn("made the folder " + self.p("one"), out)
        # A refusal found once the folders are made leaves none behind.
        self.assertOneLineError(run(self.p("in.1001.exr"), self.p("two/x.nosuchtype")), 6, "no image writer")
        self.assertFalse(os.path.exists(self.p("two")))

    def test_a_name_that_exists_is_a_file(self):
        for name in ("take#1.exr", "v%d@2.exr"):
            constant(self.p("plain.exr"))  # oiiotool itself would read the name as a pattern
            os.rename(self.p("plain.exr"), self.p(name))
        rc, _, err = run("-q", self.p("take#1.exr"), self.p("v%d@2.exr"), self.p("out/"))
        self.assertEqual(rc, 0, err)
        self.assertEqual(sorted(os.listdir(self.p("out"))), ["take#1.exr", "v%d@2.exr"])

    def test_frame_lists_and_patterns_are_checked_at_once(self):
        self.make_sequence()
        rows = [
            (["--frames", ""], self.p("in.####.exr"), "--frames needs a list of frames"),
            (["--frames", "1001-1005,1003"], self.p("in.####.exr"), "frame 1003 is listed twice in '1001-1005,1003'"),
            (["--frames", "1-9999999"], self.p("in.####.exr"), "holds more than 100000 frames"),
            (["--frames", "1"], self.p("x.%0999999999d.exr"), "pads to 999999999 digits"),
        ]
        for extra, pattern, part in rows:
            with self.subTest(part):
                self.assertOneLineError(run(*extra, pattern, self.p("out/"), timeout=60), 2, part)
                self.assertFalse(os.path.exists(self.p("out")))

    def read_pty(self, args, stderr_on_pty=True, columns=0):
        return tool_scratch.run_on_terminal([TOOL, "--bundle", BUNDLE, *args], stderr_on_pty, columns)

    def test_progress_line_only_on_a_terminal(self):
        self.make_sequence()
        for d in "abc":
            os.makedirs(self.p(d))
        rc, tty, _ = self.read_pty([self.p("in.####.exr"), self.p("a/")])
        self.assertEqual(rc, 0)
        self.assertRegex(tty, r"\r\x1b\[K5/5 frames, [0-9.]+ fps, 0:00 left\r?\n$")
        rc, tty, _ = self.read_pty(["--quiet", self.p("in.####.exr"), self.p("b/")])
        self.assertEqual((rc, tty), (0, ""))
        rc, tty, err = self.read_pty([self.p("in.####.exr"), self.p("c/")], stderr_on_pty=False)
        self.assertEqual((rc, err), (0, ""))

    def test_progress_line_stays_on_one_line_of_a_narrow_terminal(self):
        self.make_sequence(broken=1002)
        rc, tty, _ = self.read_pty([self.p("in.####.exr"), self.p("a/")], columns=20)
        self.assertEqual(rc, 5)
        # Each redraw follows a carriage return and erase. The failure's message stands on a line of its
        # own: first, or on a line the progress line was erased from, whenever the frame fails.
        messages, drawn = [], []
        for i, segment in enumerate(tty.replace("\r\n", "\n").split("\r\x1b[K")):
            if segment.startswith("cdl-grade: "):
                messages.append(segment)
            elif i > 0:
                drawn.append(segment)
            else:
                self.assertEqual(segment, "", repr(tty))
        self.assertEqual(len(messages), 1, repr(tty))
        self.assertIn("in.1002.exr", messages[0])
        self.assertEqual(messages[0].count("\n"), 1, repr(tty))
        self.assertTrue(messages[0].endswith("\n"), repr(tty))
        self.assertTrue(drawn, repr(tty))
        self.assertTrue(drawn[-1].endswith("\n"), repr(tty))
        drawn[-1] = drawn[-1][:-1]
        for line in drawn:
            self.assertNotIn("\n", line, repr(tty))
            self.assertLessEqual(len(line), 19, repr(tty))
        self.assertTrue(drawn[-1].startswith("5/5 frames"), repr(tty))

    def test_a_single_image_has_a_progress_line(self):
        constant(self.p("one.exr"))
        rc, tty, _ = self.read_pty([self.p("one.exr"), self.p("graded.exr")])
        self.assertEqual(rc, 0)
        self.assertRegex(tty, r"\r\x1b\[K1/1 frames, [0-9.]+ fps, 0:00 left\r?\n$")


class FarmTasks(Scratch):
    """What a render farm's job manager needs of a chunk task: its frame lists, progress it can read,
    resuming, and a refusal of a second run writing the same outputs."""

    def frames(self, pattern, numbers, **kw):
        for f in numbers:
            constant(self.p(pattern % f), (0.01 * (f + 50), 0.5, 0.5), **kw)

    def test_negative_frames_are_graded_as_printf_names_them(self):
        self.frames("shot.%04d.exr", range(-3, 4))  # shot.-003.exr ... shot.0003.exr
        rc, out, err = run(self.p("shot.%04d.exr"), self.p("a/"))
        self.assertEqual(rc, 0, err)
        self.assertIn("7 of 7 frames graded", out)
        rc, out, err = run("--frames", "-3-3", self.p("shot.####.exr"), self.p("b/g.%04d.exr"))
        self.assertEqual(rc, 0, err)
        self.assertEqual(sorted(os.listdir(self.p("b"))), sorted("g.%04d.exr" % f for f in range(-3, 4)))

    def test_frame_lists_as_farms_write_them(self):
        self.frames("in.%04d.exr", range(1, 11))
        rows = [("1-10y3", [2, 3, 5, 6, 8, 9]), ("10-1x-4", [10, 6, 2]), ("1-10:5", list(range(1, 11))),
                ("1,5,7-8", [1, 5, 7, 8])]
        for frames, graded in rows:
            with self.subTest(frames):
                out = self.p("out-" + frames.replace(":", "i"))
                rc, _, err = run("-q", "--frames", frames, self.p("in.####.exr"), out + "/")
                self.assertEqual(rc, 0, err)
                self.assertEqual(sorted(os.listdir(out)), ["in.%04d.exr" % f for f in sorted(graded)])
        self.assertOneLineError(run("--frames", "1-5,6-9x-1", self.p("in.####.exr"), self.p("x/")), 2,
                                "bad frame range '6-9x-1' in '1-5,6-9x-1': a negative step counts down")

    def test_frames_on_disk_padded_otherwise_are_named_with_their_pattern(self):
        for f in (1, 2, 100):
            constant(self.p("shot.%d.exr" % f))
        self.assertOneLineError(run(self.p("shot.#.exr"), self.p("out/")), 2,
                                "the 3 frames on disk (%s to %s) are not padded: %s matches them" %
                                (self.p("shot.1.exr"), self.p("shot.100.exr"), self.p("shot.%d.exr")))

    def test_progress_off_a_terminal_is_a_plain_line_a_frame(self):
        self.frames("in.%04d.exr", range(1, 5))
        rc, out, err = run(self.p("in.####.exr"), self.p("out/"))
        self.assertEqual((rc, err), (0, ""))
        self.assertNotIn("\r", out)
        self.assertEqual([l for l in out.splitlines() if l.startswith("Progress")],
                         ["Progress: %d%% (%d/4 frames)" % (25 * n, n) for n in range(1, 5)])
        self.assertEqual(run("-q", self.p("in.####.exr"), self.p("out/"))[1:], ("", ""))

    def test_every_run_ends_with_a_summary_that_is_true(self):
        for f in (1, 2):
            with open(self.p("bad.%04d.exr" % f), "w") as junk:
                junk.write("not an image")
        rc, out, _ = run(self.p("bad.####.exr"), self.p("new/"))
        self.assertEqual(rc, 5)
        self.assertIn("0 of 2 frames graded", out)
        self.assertFalse(os.path.exists(self.p("new")))
        self.assertNotIn("made the folder", out)
        rc, out, err = run(self.p("bad.0001.exr"), self.p("one.exr"))
        self.assertEqual(rc, 5, err)
        self.assertIn("0 of 1 frames graded", out)
        # A frame missing on disk is worth a warning also with --quiet.
        self.frames("in.%04d.exr", (1, 2, 4))
        rc, out, err = run("-q", self.p("in.####.exr"), self.p("out/"))
        self.assertEqual((rc, out), (0, ""))
        self.assertEqual(err, "cdl-grade: warning: %s: 1 frame missing on disk, so not graded: 3\n" %
                         self.p("in.####.exr"))

    def test_a_truncated_dpx_is_named_with_a_reason(self):
        oiiotool("--pattern", "noise", "256x256", "3", "-d", "uint16", "-o", self.p("whole.dpx"))
        with open(self.p("whole.dpx"), "rb") as f, open(self.p("cut.dpx"), "wb") as cut:
            cut.write(f.read(60000))
        self.assertOneLineError(run(self.p("cut.dpx"), self.p("out.exr")), 5,
                                "cannot read image %s: image element 1 of 1" % self.p("cut.dpx"))

    def test_skip_existing_grades_what_is_missing_and_clears_what_a_killed_run_left(self):
        self.frames("in.%04d.exr", range(1, 6))
        self.assertEqual(run("-q", "--slope", "2", "2", "2", self.p("in.####.exr"), self.p("out/"))[0], 0)
        before = {f: open(self.p("out/in.%04d.exr" % f), "rb").read() for f in range(1, 6)}
        os.remove(self.p("out/in.0002.exr"))
        os.remove(self.p("out/in.0004.exr"))
        # What a run killed with SIGKILL leaves (ours), and files that are not this run's to remove.
        stale = [".in.0002.exr.0badc0de.partial.exr", ".in.0004.exr.12345678.partial.exr"]
        others = [".in.0009.exr.0badc0de.partial.exr", ".in.0003.exr.0badc0de.partial.exr", ".notes.txt"]
        for name in stale + others:
            open(self.p("out/" + name), "w").close()
        rc, out, err = run("--slope", "2", "2", "2", "--skip-existing", self.p("in.####.exr"), self.p("out/"))
        self.assertEqual(rc, 0, err)
        self.assertIn("2 of 2 frames graded", out)
        self.assertIn("3 skipped (their outputs exist)", out)
        self.assertIn("removed 2 temporary files that an earlier, interrupted run left", out)
        self.assertEqual(sorted(f for f in os.listdir(self.p("out")) if f.startswith(".")), sorted(others))
        for f in range(1, 6):  # a chunk run again gives the same outputs
            self.assertEqual(open(self.p("out/in.%04d.exr" % f), "rb").read(), before[f], f)
        rc, out, _ = run("--skip-existing", self.p("in.####.exr"), self.p("out/"))
        self.assertEqual(rc, 0)
        self.assertIn("0 of 5 frames to grade: every output exists", out)

    def test_a_second_run_writing_the_same_outputs_is_refused(self):
        oiiotool("--pattern", "noise", "2048x2048", "3", "-d", "float", "-o", self.p("big.exr"))
        for f in range(1, 25):
            os.link(self.p("big.exr"), self.p("in.%04d.exr" % f))
        os.makedirs(self.p("out"))
        # A lock that a killed run left, held by no one, stands in no one's way.
        with open(self.p("out/.cdl-grade.elsewhere.99999.lock"), "w") as f:
            f.write("99999 elsewhere\nin.0001.exr\n")
        first = subprocess.Popen([TOOL, "--bundle", BUNDLE, "-q", self.p("in.####.exr"), self.p("out/")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        lock = self.p("out/.cdl-grade.%s.%d.lock" % (socket.gethostname(), first.pid))
        deadline = time.monotonic() + 30
        while not os.path.exists(lock) and time.monotonic() < deadline:
            time.sleep(0.01)
        try:
            rc, _, err = run("-q", "--frames", "20-30", self.p("in.####.exr"), self.p("out/"))
            still_running = first.poll() is None
        finally:
            _, first_err = first.communicate(timeout=120)
        self.assertTrue(still_running, "the first run ended before the second started")
        self.assertEqual(first.returncode, 0, first_err)
        self.assertEqual(rc, 6, err)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn("another cdl-grade run is writing %s (process %d on host %s" %
                      (self.p("out/in.0020.exr"), first.pid, socket.gethostname()), err)
        self.assertEqual(sorted(os.listdir(self.p("out"))), ["in.%04d.exr" % f for f in range(1, 25)])
        self.assertEqual(glob.glob(self.p("out/.*")), [])  # the locks removed, the stale one too


class WholeOutputs(Scratch):
    def test_full_file_system_keeps_the_earlier_output(self):
        small = self.mount_small(96)
        oiiotool("--pattern", "noise:type=uniform", "256x256", "4", "-d", "float", "-o", self.p("noise.exr"))
        for ext in ("png", "exr", "tif"):
            with self.subTest(ext):
                out = os.path.join(small, "out." + ext)
                constant(self.p("small." + ext), size="4x4", fmt="uint8")
                self.assertEqual(run("-q", self.p("small." + ext), out)[0], 0)
                before = open(out, "rb").read()
                self.assertOneLineError(run("-q", "--depth", "float" if ext != "png" else "short",
                                            self.p("noise.exr"), out), 6, "cannot write " + out)
                self.assertEqual(open(out, "rb").read(), before)
                self.assertEqual(sorted(os.listdir(small)), sorted(f for f in os.listdir(small) if f.startswith("out.")))
                os.remove(out)

    def test_a_file_graded_onto_itself(self):
        constant(self.p("same.exr"))
        self.assertEqual(run("-q", "--in-place", "--slope", "2", "2", "2", self.p("same.exr"), self.p("same.exr"))[0], 0)
        self.assertAlmostEqual(average(self.p("same.exr"))[0], 0.5, places=5)
        self.assertEqual(os.listdir(self.dir), ["same.exr"])

    def test_outputs_that_are_inputs_are_refused(self):
        os.makedirs(self.p("plates"))
        for f in (1001, 1002):
            constant(self.p("plates/in.%d.exr" % f))
        os.symlink(self.p("plates/in.1001.exr"), self.p("link.exr"))
        before = open(self.p("plates/in.1001.exr"), "rb").read()
        rows = [
            ("the input's folder", [self.p("plates/in.1001.exr"), self.p("plates/")]),
            ("the same pattern", [self.p("plates/in.####.exr"), self.p("plates/in.%04d.exr")]),
            ("a link to the input", [self.p("plates/in.1001.exr"), self.p("link.exr")]),
        ]
        for name, args in rows:
            with self.subTest(name):
                self.assertOneLineError(run("--slope", "2", "2", "2", *args), 2, "needs --in-place")
                self.assertEqual(open(self.p("plates/in.1001.exr"), "rb").read(), before)
        self.assertEqual(sorted(os.listdir(self.p("plates"))), ["in.1001.exr", "in.1002.exr"])

    def test_a_run_without_a_grade_says_so(self):
        constant(self.p("in.exr"))
        rc, out, err = run(self.p("in.exr"), self.p("out.exr"))
        self.assertEqual(rc, 0, err)
        self.assertIn("graded with the neutral grade", out)
        self.assertNotIn("neutral", run("--saturation", "1", self.p("in.exr"), self.p("out.exr"))[1])

    def test_an_opencl_cache_that_cannot_be_made_is_named(self):
        constant(self.p("in.exr"))
        cache = self.p("in.exr") + "/pocl"  # under a file: not even root can make it
        rc, _, err = run(self.p("in.exr"), self.p("out.exr"), env=dict(os.environ, POCL_CACHE_DIR=cache))
        self.assertOneLineError((rc, "", err), 4, "cannot make its kernel cache folder " + cache)
        self.assertNotIn("no OpenCL device", err)

    def test_help_lists_the_exit_codes(self):
        rc, out, _ = run("--help")
        self.assertEqual(rc, 0)
        for code in range(2, 10):
            self.assertRegex(out, r"\n +%d  \w" % code)
        self.assertIn("oiiotool reads each '#' as four", out)

    def test_output_problems_are_found_before_reading(self):
        with open(self.p("junk.exr"), "w") as f:
            f.write("not an image")  # would be a read error (5) if it were read first
        self.assertOneLineError(run(self.p("junk.exr"), self.p("junk.exr/out.exr")), 6, "is a file")
        self.assertOneLineError(run(self.p("junk.exr"), self.p("out.nosuchtype")), 6, "no image writer")
        for ext in ("null", "term"):  # they take the pixels and leave no file
            out = self.p("out." + ext)
            self.assertOneLineError(run(self.p("junk.exr"), out), 6,
                                    "cannot write %s: the %s image writer writes no file" % (out, ext))

    def test_a_header_claiming_too_much_is_a_read_error(self):
        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
        png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 30000, 30000, 8, 2, 0, 0, 0)) +
               chunk(b"IDAT", zlib.compress(b"")) + chunk(b"IEND", b""))
        with open(self.p("huge.png"), "wb") as f:
            f.write(png)
        self.assertLess(len(png), 130)
        self.assertOneLineError(run(self.p("huge.png"), self.p("out.png")), 5, "(30000 x 30000)")


if __name__ == "__main__":
    unittest.main(verbosity=2)
