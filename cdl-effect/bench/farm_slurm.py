#!/usr/bin/env python3
"""The cost of the farm: 200 frames of 1920x1080 graded by cdl-grade --farm slurm --chunk 20 --wait on a
private single-node Slurm cluster (started here, as the tests start it; needs root), against one local
cdl-grade run over the same frames. Each round runs both, local first; the outputs are removed between
runs, so both write every frame. Prints each run's wall time, the ratio farm / local, and the machine's
load averages (uptime's) before and after, since on a shared machine the figures move with the load.

The frames are uniform noise in float RGBA, zip-compressed EXR (as compare_oiiotool.py makes them); eight
distinct images are hard-linked under the 200 names, which keeps the inputs small on disk.

usage: farm_slurm.py <cdl-grade> <bundle> <work folder> [rounds]
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "tools", "cdl-grade"))
import slurm_cluster  # noqa: E402

FRAMES, CHUNK, DISTINCT = 200, 20, 8

tool, bundle, work = (os.path.abspath(a) for a in sys.argv[1:4])
rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 1


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def make_frames():
    os.makedirs(os.path.join(work, "in"), exist_ok=True)
    for d in range(DISTINCT):
        src = os.path.join(work, "in", "noise%d.exr" % d)
        if not os.path.exists(src):
            subprocess.run(["oiiotool", "--pattern", "noise:type=uniform:seed=%d" % d, "1920x1080", "4", "-d",
                            "float", "--compression", "zip", "-o", src], check=True, capture_output=True)
    for f in range(1, FRAMES + 1):
        name = os.path.join(work, "in", "plate.%04d.exr" % f)
        if not os.path.exists(name):
            os.link(os.path.join(work, "in", "noise%d.exr" % (f % DISTINCT)), name)


def timed(command, env):
    out = os.path.join(work, "out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    started = time.monotonic()
    p = subprocess.run(command, capture_output=True, text=True, env=env, cwd=work)
    seconds = time.monotonic() - started
    if p.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (p.returncode, " ".join(command), p.stderr))
    graded = len([n for n in os.listdir(out) if n.startswith("plate.")])
    if graded != FRAMES:
        sys.exit("%s wrote %d of %d frames" % (" ".join(command), graded, FRAMES))
    return seconds


def main():
    make_frames()
    grade = ["--bundle", bundle, "--slope", "1.1", "1", "0.9", "--saturation", "1.2"]
    local = [tool, "-q", *grade, "in/plate.####.exr", "out/"]
    farm = [tool, "-q", "--farm", "slurm", "--chunk", str(CHUNK), "--wait", *grade, "in/plate.####.exr", "out/"]
    try:
        cluster = slurm_cluster.SlurmCluster()
        cluster.__enter__()
    except slurm_cluster.Unavailable as e:
        print("skipped: no private Slurm cluster: %s" % e)
        return
    try:
        print("%d frames of 1920x1080 float RGBA (zip), %d-frame chunks on a single-node Slurm cluster of %d CPUs"
              % (FRAMES, CHUNK, os.cpu_count()))
        print("load average before: %s" % load())
        locals_, farms = [], []
        for r in range(rounds):
            locals_.append(timed(local, cluster.env))
            farms.append(timed(farm, cluster.env))
            print("round %d: local %.2f s, farm %.2f s, farm / local %.2f (load %s)"
                  % (r + 1, locals_[-1], farms[-1], farms[-1] / locals_[-1], load()))
        ratios = [f / l for f, l in zip(farms, locals_)]
        print("median: local %.2f s, farm %.2f s, farm / local %.2f (target at most 1.5)"
              % (statistics.median(locals_), statistics.median(farms), statistics.median(ratios)))
        print("load average after: %s" % load())
    finally:
        cluster.stop()
        shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)


main()
