#!/usr/bin/env python3
"""cdl-grade beside oiiotool on the same files, in one run, commands taking turns, medians of the rounds.

  floor          oiiotool in.exr -o out.exr                          (reading and writing only)
  grade          cdl-grade --cdl grade.cc in.exr out.exr             (3840x2160 RGBA float, zip)
  general        oiiotool in.exr --ociofiletransform grade.cc -o out.exr
  grade tiled    cdl-grade on the same image stored in 64 x 64 tiles
  grade piz      cdl-grade and oiiotool (general piz) on a 3840x2160 RGBA half PIZ plate
  grade 24 ch    cdl-grade on a 3840x2160 half file of 24 channels (RGBA and 20 passes), for memory
  seq ...        cdl-grade and oiiotool (both graders) over 48 frames of 1920x1080, scanline and tiled

Wall time and peak memory (the largest resident size of the process, from the kernel's accounting) of
each whole process. The frames are uniform noise in float RGBA, zip-compressed EXR, which compresses
little: the cost of writing is that of a busy plate. Peak memory is given in frames above the process's
own floor, its peak on a 4x4 image (the OpenCL runtime, the effect and the libraries).

oiiotool reads its OpenColorIO config from the OCIO environment variable only (this build ignores
--colorconfig); a config with one colour space that passes pixels through and the roles default and
scene_linear is enough for a file transform. OpenImageIO drops a config whose only colour space is
named "raw" (it takes it for OpenColorIO's stand-in config), so the one here is named "linear". Where
the file transform still fails, oiiotool grades with --mulc --addc --powc --saturate, the same numbers
and much the same work per pixel, and the report says so.

usage: compare_oiiotool.py <cdl-grade> <bundle> <work folder> [rounds]
"""
import os
import statistics
import subprocess
import sys
import time

tool, bundle, work = sys.argv[1:4]
rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 5
work = os.path.abspath(work)
os.makedirs(work, exist_ok=True)
FRAMES = 48


def path(*names):
    return os.path.join(work, *names)


def sh(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


ocio = path("linear.ocio")
with open(ocio, "w") as f:
    f.write("ocio_profile_version: 2\nroles:\n  default: linear\n  scene_linear: linear\n"
            "displays:\n  none:\n    - !<View> {name: Raw, colorspace: linear}\n"
            "colorspaces:\n  - !<ColorSpace>\n    name: linear\n    isdata: false\n")
OIIO_ENV = dict(os.environ, OCIO=ocio)


def timed(args, env=None):
    """Wall seconds and peak resident MiB of one run of args."""
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        proc = subprocess.Popen(args, stdout=null, stderr=subprocess.PIPE, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        err = proc.stderr.read().decode()
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s\n%s" % (" ".join(args), err))
    return wall, usage.ru_maxrss / 1024.0


# --- inputs --------------------------------------------------------------------------------------------
def make(target, *args):
    if not os.path.exists(target):
        sh("oiiotool", *args, "-o", target + ".tmp.exr")
        os.rename(target + ".tmp.exr", target)


big = path("plate.exr")
make(big, "--pattern", "noise:type=uniform:min=0:max=1", "3840x2160", "4", "-d", "float")
big_tiled = path("plate-tiled.exr")
make(big_tiled, big, "--tile", "64", "64")
piz = path("plate-half-piz.exr")
make(piz, big, "-d", "half", "--compression", "piz")
passes = path("passes-24.exr")
make(passes, "--pattern", "noise:type=uniform:min=0:max=1", "3840x2160", "24", "-d", "half", "--chnames",
     "R,G,B,A," + ",".join("pass%d.%s" % (i, c) for i in range(5) for c in "xyzw"))
for folder in ("seq", "seq-tiled"):
    os.makedirs(path(folder), exist_ok=True)
for f in range(1, FRAMES + 1):
    frame = path("seq", "plate.%04d.exr" % f)
    make(frame, "--pattern", "noise:type=uniform:min=0:max=1:seed=%d" % f, "1920x1080", "4", "-d", "float")
    make(path("seq-tiled", "plate.%04d.exr" % f), frame, "--tile", "64", "64")
cc = path("grade.cc")
with open(cc, "w") as f:
    f.write('<ColorCorrection id="warm" xmlns="urn:ASC:CDL:v1.01">\n'
            " <SOPNode><Slope>1.2 1 0.8</Slope><Offset>0.01 0 -0.02</Offset><Power>1.1 1 0.9</Power></SOPNode>\n"
            " <SatNode><Saturation>1.3</Saturation></SatNode>\n</ColorCorrection>\n")

general = ["--ociofiletransform", cc]
probe = subprocess.run(["oiiotool", path("seq", "plate.0001.exr"), *general, "-o", path("probe.exr")],
                       capture_output=True, text=True, env=OIIO_ENV)
if probe.returncode == 0:
    # The same grade: both outputs of the probe frame agree within oiiotool's default --diff tolerance.
    sh(tool, "-q", "--bundle", bundle, "--cdl", cc, path("seq", "plate.0001.exr"), path("probe-cdl.exr"))
    same = subprocess.run(["oiiotool", path("probe.exr"), path("probe-cdl.exr"), "--diff"], capture_output=True,
                          text=True)
    if same.returncode != 0:
        sys.exit("oiiotool's file transform and cdl-grade differ:\n" + same.stdout)
    general_note = ("oiiotool grades through OpenColorIO's file transform of the same .cc (config from OCIO; "
                    "its output and cdl-grade's agree)")
else:
    general = ["--mulc", "1.2,1,0.8,1", "--addc", "0.01,0,-0.02,0", "--powc", "1.1,1,0.9,1", "--saturate", "1.3"]
    general_note = ("oiiotool's --ociofiletransform fails here even with OCIO set (%s), so it grades with "
                    "--mulc --addc --powc --saturate, the same numbers"
                    % (probe.stderr.strip().splitlines() or ["no message"])[0].replace("oiiotool ERROR: ", ""))

for d in ("out-cdl", "out-cdl-tiled", "out-oiio"):
    os.makedirs(path(d), exist_ok=True)
grade = [tool, "-q", "--bundle", bundle, "--cdl", cc]
frames = ["--frames", "1-%d" % FRAMES]
jobs = {
    "floor": ["oiiotool", big, "-o", path("floor.exr")],
    "grade": [*grade, big, path("graded.exr")],
    "general": ["oiiotool", big, *general, "-o", path("general.exr")],
    "grade tiled": [*grade, big_tiled, path("graded-tiled.exr")],
    "grade piz": [*grade, piz, path("graded-piz.exr")],
    "general piz": ["oiiotool", piz, *general, "-o", path("general-piz.exr")],
    "grade 24 ch": [*grade, passes, path("graded-24.exr")],
    "seq cdl-grade": [*grade, *frames, path("seq", "plate.####.exr"), path("out-cdl", "g.####.exr")],
    "seq oiiotool": ["oiiotool", *frames, path("seq", "plate.%04d.exr"), *general, "-o",
                     path("out-oiio", "g.%04d.exr")],
    "seq cdl tiled": [*grade, *frames, path("seq-tiled", "plate.####.exr"), path("out-cdl-tiled", "g.####.exr")],
}


def env_of(args):
    return OIIO_ENV if args[0] == "oiiotool" else None


def load():
    return "load average %.2f %.2f %.2f on %d cores" % (*os.getloadavg(), os.cpu_count())


for args in jobs.values():  # warm the page cache and the OpenCL kernel cache
    timed(args, env_of(args))
load_before = load()
results = {name: [] for name in jobs}
for _ in range(rounds):
    for name, args in jobs.items():
        results[name].append(timed(args, env_of(args)))
load_after = load()


def med(name, k):
    return statistics.median(r[k] for r in results[name])


def verdict(ok):
    return "met" if ok else "NOT MET"


print("cdl-grade beside oiiotool, %d rounds taking turns, medians (%s)" % (rounds, general_note))
print("machine: %s before the rounds, %s after (the machine may be shared: both sides take turns)"
      % (load_before, load_after))
print("%-16s %9s %9s" % ("job", "wall s", "peak MiB"))
for name in jobs:
    print("%-16s %9.3f %9.1f" % (name, med(name, 0), med(name, 1)))
floor_ratio, general_ratio = med("grade", 0) / med("floor", 0), med("grade", 0) / med("general", 0)
piz_ratio = med("grade piz", 0) / med("general piz", 0)
print("targets, each a ratio of medians:")
print("  one 3840x2160 float EXR, cdl-grade / oiiotool copy:  %.2f (for reference)" % floor_ratio)
print("  one 3840x2160 RGBA float zip EXR, cdl-grade / oiiotool grade: %.2f (target <= 0.75, %s)"
      % (general_ratio, verdict(general_ratio <= 0.75)))
print("  one 3840x2160 RGBA half PIZ EXR, cdl-grade / oiiotool grade:  %.2f (target <= 0.8, %s)"
      % (piz_ratio, verdict(piz_ratio <= 0.8)))
fps_a, fps_b = FRAMES / med("seq cdl-grade", 0), FRAMES / med("seq oiiotool", 0)
print("  48 frames of 1920x1080, cdl-grade fps / oiiotool fps: %.2f (%.1f / %.1f fps; target >= 2, %s)"
      % (fps_a / fps_b, fps_a, fps_b, verdict(fps_a / fps_b >= 2)))
print("  output size, cdl-grade / oiiotool, same compression (target <= 1.02):")
for ours, theirs in (("graded.exr", "general.exr"), ("graded-piz.exr", "general-piz.exr")):
    ratio = os.path.getsize(path(ours)) / os.path.getsize(path(theirs))
    print("    %-16s %.4f (%s)" % (ours, ratio, verdict(ratio <= 1.02)))
seq_sizes = sum(os.path.getsize(path("out-cdl", "g.%04d.exr" % f)) for f in range(1, FRAMES + 1))
seq_theirs = sum(os.path.getsize(path("out-oiio", "g.%04d.exr" % f)) for f in range(1, FRAMES + 1))
print("    %-16s %.4f (%s)" % ("48 frames", seq_sizes / seq_theirs, verdict(seq_sizes / seq_theirs <= 1.02)))

tiny = path("tiny.exr")
sh("oiiotool", "--pattern", "constant:color=0.5,0.5,0.5,1", "4x4", "4", "-d", "float", "-o", tiny)
base = statistics.median(timed([*grade, tiny, path("tiny-out.exr")])[1] for _ in range(3))
big_frame, small_frame = 3840 * 2160 * 16 / 2**20, 1920 * 1080 * 16 / 2**20
print("  peak memory above the process's own floor (%.1f MiB, a 4x4 image), in frames of the input:" % base)
# A frame is the image's size in RGBA float, whatever its channel count.
for name, frame, target in (("grade", big_frame, 2.5), ("grade tiled", big_frame, 2.5), ("grade piz", big_frame, 2.5),
                            ("grade 24 ch", big_frame, 2.5), ("seq cdl-grade", small_frame, 4),
                            ("seq cdl tiled", small_frame, 4)):
    above = (med(name, 1) - base) / frame
    print("    %-14s %7.1f MiB = %.2f frames of %.1f MiB (target <= %g, %s)"
          % (name, med(name, 1) - base, above, frame, target, verdict(above <= target)))
print("where the time goes (one more run of each):")
for name in ("grade", "seq cdl-grade"):
    args = jobs[name]
    p = subprocess.run([args[0], "--timings", *args[1:]], capture_output=True, text=True)
    print("  %s: %s" % (name, p.stderr.strip().replace("cdl-grade: ", "")))
