#!/usr/bin/env python3
"""cdl-grade --farm slurm on a real, private single-node Slurm cluster (see slurm_cluster.py): chunks that
equal a local run byte for byte, a task killed in the middle of a frame and the run completed again, a
damaged frame that fails its chunk only, names that a shell would re-read, and commands refused before
anything is submitted. Skipped, with the reason, where the cluster cannot start (it needs root).

usage: slurm_farm_test.py <cdl-grade> <bundle> <scratch dir>
"""
import glob
import os
import re
import subprocess
import sys
import time
import unittest

import slurm_cluster
import tool_scratch

TOOL, BUNDLE, SCRATCH = sys.argv[1:4]
del sys.argv[1:4]

cluster = None
unavailable = None


def setUpModule():
    global cluster, unavailable
    try:
        # A small MaxArraySize, so that a run of ten chunks is submitted as several arrays.
        cluster = slurm_cluster.SlurmCluster(max_array_size=4)
        cluster.__enter__()
    except slurm_cluster.Unavailable as e:
        cluster, unavailable = None, str(e)


def tearDownModule():
    if cluster:
        cluster.stop()


def oiiotool(*args):
    subprocess.run(["oiiotool", *args], check=True, capture_output=True)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Farm(tool_scratch.Scratch):
    root = SCRATCH

    def setUp(self):
        if not cluster:
            self.skipTest("no private Slurm cluster: " + unavailable)
        super().setUp()
        self.addCleanup(cluster.cancel_all)

    def grade(self, *args, timeout=240):
        p = subprocess.run([TOOL, "--bundle", BUNDLE, *args], capture_output=True, text=True, env=cluster.env,
                           cwd=self.dir, timeout=timeout)
        return p.returncode, p.stdout, p.stderr

    def sequence(self, pattern, frames, size="64x32", **damaged):
        """Frames of `pattern` (a printf pattern), each its own colour; `damaged` maps a frame to junk."""
        for f in frames:
            path = self.p(pattern % f)
            if f in damaged.get("junk", ()):
                with open(path, "w") as junk:
                    junk.write("not an image")
            else:
                # Made under a plain name: oiiotool reads '%' and '#' in names as frame fields.
                oiiotool("--pattern", "constant:color=%g,0.5,0.25" % (0.01 * (f % 100)), size, "3", "-d", "half",
                         "-o", self.p("made.exr"))
                os.rename(self.p("made.exr"), path)

    def queue(self):
        return subprocess.run(["squeue", "-h", "-o", "%i %T"], capture_output=True, text=True, env=cluster.env,
                              check=True).stdout.split("\n")[:-1]

    def test_chunks_equal_a_local_run_byte_for_byte(self):
        self.sequence("in.%04d.exr", range(1001, 1101))
        rc, _, err = self.grade("-q", "--slope", "1.2", "1", "0.8", "in.####.exr", "local/g.####.exr")
        self.assertEqual(rc, 0, err)
        started = time.monotonic()
        rc, out, err = self.grade("--farm", "slurm", "--chunk", "10", "--wait", "--slope", "1.2", "1", "0.8",
                                  "in.####.exr", "farm/g.####.exr")
        self.assertEqual(rc, 0, err)
        # Ten chunks where an array holds four tasks: three arrays.
        self.assertRegex(out, r"submitted Slurm job \d+ \d+ \d+: 100 frames in 10 tasks of up to 10")
        self.assertIn("Progress: 100% (100/100 frames)\n", out)
        self.assertRegex(out, r"Slurm job [0-9 ]+: 100 of 100 frames graded")
        for f in range(1001, 1101):
            self.assertEqual(read(self.p("farm/g.%d.exr" % f)), read(self.p("local/g.%d.exr" % f)), f)
        scripts = glob.glob(self.p("farm/.cdl-grade-slurm/*/job.sh"))
        self.assertEqual(len(scripts), 1)
        self.assertEqual(len(glob.glob(os.path.join(os.path.dirname(scripts[0]), "task-*.out"))), 10)
        self.assertLess(time.monotonic() - started, 120)

    def test_a_task_killed_in_a_frame_leaves_it_out_and_the_command_again_completes(self):
        self.sequence("in.%04d.exr", range(1, 13), size="3072x2048")
        command = ["--farm", "slurm", "--chunk", "4", "--saturation", "0.5", "in.####.exr", "out/"]
        rc, out, err = self.grade(*command)
        self.assertEqual(rc, 0, err)
        job = re.search(r"submitted Slurm job (\d+)", out).group(1)
        # A temporary file beside the outputs is a frame being written: the task of a chunk that has
        # written a frame already is killed there, so that the command again has some to skip.
        def chunk(name):
            return (int(re.search(r"in\.(\d+)\.exr", name).group(1)) - 1) // 4
        deadline, target = time.monotonic() + 120, None
        while target is None and time.monotonic() < deadline:
            writing = {chunk(p): p for p in glob.glob(self.p("out/.in.*.partial.exr"))}
            written = {chunk(p) for p in glob.glob(self.p("out/in.*.exr"))}
            target = next((c for c in writing if c in written), None)
            time.sleep(0.01)
        self.assertIsNotNone(target, "no frame was seen being written after another of its chunk")
        subprocess.run(["scancel", "%s_%d" % (job, target)], check=True, env=cluster.env)
        deadline = time.monotonic() + 120
        while self.queue() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(self.queue(), [])
        # The frame seen being written is absent, or whole when it was put in place before the kill
        # reached the task: every output is checked whole below.
        self.assertEqual(glob.glob(self.p("out/.in.*")), [], "temporary files left")
        done = sorted(f for f in os.listdir(self.p("out")) if not f.startswith("."))
        self.assertLess(len(done), 12)
        for name in done:  # whole images
            oiiotool(self.p("out/" + name), "--stats")
        before = {name: read(self.p("out/" + name)) for name in done}
        rc, out, err = self.grade("--wait", *command)
        self.assertEqual(rc, 0, err)
        self.assertRegex(out, r"12 of 12 frames graded")
        self.assertEqual(len([f for f in os.listdir(self.p("out")) if not f.startswith(".")]), 12)
        for name, data in before.items():
            self.assertEqual(read(self.p("out/" + name)), data, name + " was graded again")
        logs = "".join(read(p).decode() for p in glob.glob(self.p("out/.cdl-grade-slurm/*/task-*.out")))
        self.assertIn("skipped (their outputs exist)", logs)

    def test_a_damaged_frame_fails_its_chunk_and_the_others_finish(self):
        self.sequence("in.%04d.exr", range(1, 31), junk=(15,))
        rc, out, err = self.grade("--farm", "slurm", "--chunk", "10", "--wait", "in.####.exr", "out/g.####.exr")
        self.assertEqual(rc, 5, err)
        self.assertRegex(err, r"task \d+_1 \(frames 11-20\) ended with exit code 5: not graded 15; its log: ")
        self.assertIn("cannot read image in.0015.exr", err)
        self.assertRegex(out, r"29 of 30 frames graded in [0-9.]+ s, failed: 15\n")
        self.assertEqual(len(os.listdir(self.p("out"))), 29 + 1)  # and the logs' folder

    def test_names_a_shell_would_read_again_arrive_intact(self):
        folder = "a b'c\"$HOME `x` 100%"  # the logs go beside the outputs, so Slurm's own '%' is here too
        os.makedirs(self.p(folder))
        self.sequence(os.path.join(folder.replace("%", "%%"), "in $1 '%d'.exr"), range(1, 4))
        rc, _, err = self.grade("--farm", "slurm", "--chunk", "2", "--wait", os.path.join(folder, "in $1 '%d'.exr"),
                                os.path.join(folder, "out; %d $x.exr"))
        self.assertEqual(rc, 0, err)
        self.assertEqual(sorted(f for f in os.listdir(self.p(folder)) if f.startswith("out")),
                         ["out; %d $x.exr" % f for f in range(1, 4)])
        self.assertEqual(len(glob.glob(glob.escape(self.p(folder)) + "/.cdl-grade-slurm/*/task-*.out")), 2)

    def test_a_command_that_cannot_run_submits_nothing(self):
        self.sequence("in.%04d.exr", range(1, 4))
        rows = [
            ("bad grade", ["--slope", "-1", "1", "1", "in.####.exr", "out/"], 2, "--slope -1 is below 0"),
            ("outputs are inputs", ["in.####.exr", "in.%04d.exr"], 2, "needs --in-place"),
            ("output folder is a file", ["in.####.exr", "in.0001.exr/x.####.exr"], 6, "is a file"),
            ("several inputs", ["in.0001.exr", "in.0002.exr", "out/"], 2, "one input frame pattern"),
        ]
        for name, args, code, part in rows:
            with self.subTest(name):
                rc, out, err = self.grade("--farm", "slurm", "--wait", *args)
                self.assertEqual(rc, code, err)
                self.assertIn(part, err)
                self.assertNotIn("submitted", out)
                self.assertEqual(self.queue(), [])
                self.assertEqual(glob.glob(self.p("*/.cdl-grade-slurm")), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
