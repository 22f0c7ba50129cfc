#!/usr/bin/env python3
"""cdl-grade beside oiiotool on the same files, in one run, commands taking turns, medians of the rounds.

  floor      oiiotool in.exr -o out.exr                     (reading and writing only)
  grade      cdl-grade --cdl grade.cc in.exr out.exr
  general    oiiotool in.exr --ociofiletransform grade.cc -o out.exr
  sequence   the same two graders over 48 frames of 1920x1080 with --frames

Wall time and peak memory (the largest resident size of the process, from the kernel's accounting) of
each whole process. The frames are uniform noise in float RGBA, zip-compressed EXR, which compresses
little: the cost of writing is that of a busy plate.

usage: compare_oiiotool.py <cdl-grade> <bundle> <work folder> [rounds]
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

tool, bundle, work = sys.argv[1:4]
rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 5
os.makedirs(work, exist_ok=True)
FRAMES = 48


def path(*names):
    return os.path.join(work, *names)


def sh(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def timed(args):
    """Wall seconds and peak resident MiB of one run of args."""
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        proc = subprocess.Popen(args, stdout=null, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(proc.pid, 0)
        err = proc.stderr.read().decode()
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s\n%s" % (" ".join(args), err))
    return wall, usage.ru_maxrss / 1024.0


# --- inputs --------------------------------------------------------------------------------------------
big = path("plate.exr")
if not os.path.exists(big):
    sh("oiiotool", "--pattern", "noise:type=uniform:min=0:max=1", "3840x2160", "4", "-d", "float", "-o", big)
os.makedirs(path("seq"), exist_ok=True)
for f in range(1, FRAMES + 1):
    frame = path("seq", "plate.%04d.exr" % f)
    if not os.path.exists(frame):
        sh("oiiotool", "--pattern", "noise:type=uniform:min=0:max=1:seed=%d" % f, "1920x1080", "4", "-d", "float",
           "-o", frame)
cc = path("grade.cc")
with open(cc, "w") as f:
    f.write('<ColorCorrection id="warm" xmlns="urn:ASC:CDL:v1.01">\n'
            " <SOPNode><Slope>1.2 1 0.8</Slope><Offset>0.01 0 -0.02</Offset><Power>1.1 1 0.9</Power></SOPNode>\n"
            " <SatNode><Saturation>1.3</Saturation></SatNode>\n</ColorCorrection>\n")
ocio = path("raw.ocio")
with open(ocio, "w") as f:
    f.write("ocio_profile_version: 1\nsearch_path: .\nstrictparsing: false\nluma: [0.2126, 0.7152, 0.0722]\n"
            "roles:\n  default: raw\n  scene_linear: raw\ndisplays:\n  none:\n    - !<View> {name: Raw, colorspace: raw}\n"
            "colorspaces:\n  - !<ColorSpace>\n    name: raw\n    bitdepth: 32f\n    isdata: false\n")

# oiiotool's own grade: the .cc through OpenColorIO where its build applies a file transform, else the
# same slope, offset, power and saturation through its arithmetic (the same work per pixel).
general = ["--colorconfig", ocio, "--ociofiletransform", cc]
if subprocess.run(["oiiotool", big, *general, "-o", path("probe.exr")], capture_output=True).returncode != 0:
    general = ["--mulc", "1.2,1,0.8,1", "--addc", "0.01,0,-0.02,0", "--powc", "1.1,1,0.9,1", "--saturate", "1.3"]
    general_note = ("this oiiotool's --ociofiletransform fails here (its OpenColorIO config is not loaded), so it "
                    "grades with --mulc --addc --powc --saturate, the same numbers")
else:
    general_note = "oiiotool grades through OpenColorIO's file transform of the same .cc"

out_seq_a = path("out-cdl")
out_seq_b = path("out-oiio")
for d in (out_seq_a, out_seq_b):
    os.makedirs(d, exist_ok=True)
jobs = {
    "floor": ["oiiotool", big, "-o", path("floor.exr")],
    "grade": [tool, "-q", "--bundle", bundle, "--cdl", cc, big, path("graded.exr")],
    "general": ["oiiotool", big, *general, "-o", path("general.exr")],
    "seq cdl-grade": [tool, "-q", "--bundle", bundle, "--cdl", cc, "--frames", "1-%d" % FRAMES,
                      path("seq", "plate.####.exr"), os.path.join(out_seq_a, "g.####.exr")],
    "seq oiiotool": ["oiiotool", "--frames", "1-%d" % FRAMES, path("seq", "plate.%04d.exr"), *general, "-o",
                     os.path.join(out_seq_b, "g.%04d.exr")],
}

for args in jobs.values():  # warm the page cache and the OpenCL kernel cache
    timed(args)
results = {name: [] for name in jobs}
for _ in range(rounds):
    for name, args in jobs.items():
        results[name].append(timed(args))


def med(name, k):
    return statistics.median(r[k] for r in results[name])


frame_mib = 3840 * 2160 * 16 / 2**20
print("cdl-grade beside oiiotool, %d rounds taking turns, medians (%s)" % (rounds, general_note))
print("%-16s %9s %9s" % ("job", "wall s", "peak MiB"))
for name in jobs:
    print("%-16s %9.3f %9.1f" % (name, med(name, 0), med(name, 1)))
print("one 3840x2160 float EXR: cdl-grade / floor = %.2f (target <= 1.15), cdl-grade / general = %.2f (target < 1)"
      % (med("grade", 0) / med("floor", 0), med("grade", 0) / med("general", 0)))
fps_a, fps_b = FRAMES / med("seq cdl-grade", 0), FRAMES / med("seq oiiotool", 0)
print("48 frames of 1920x1080: cdl-grade %.1f fps, oiiotool %.1f fps, ratio %.2f (target >= 1.5)"
      % (fps_a, fps_b, fps_a / fps_b))
print("peak memory, one image: %.1f MiB = %.2f float RGBA frames of 3840x2160" % (med("grade", 1), med("grade", 1) / frame_mib))
tiny = path("tiny.exr")
sh("oiiotool", "--pattern", "constant:color=0.5,0.5,0.5,1", "4x4", "4", "-d", "float", "-o", tiny)
base = statistics.median(timed([tool, "-q", "--bundle", bundle, tiny, path("tiny-out.exr")])[1] for _ in range(3))
print("  of which the process itself (a 4x4 image): %.1f MiB; above it %.2f frames" % (base, (med("grade", 1) - base) / frame_mib))
print("peak memory, 48 frames: %.1f MiB (frames of 1920x1080: %.1f MiB each)" % (med("seq cdl-grade", 1), frame_mib / 4))
print("where the time goes (one more run of each):")
for args in (jobs["grade"], jobs["seq cdl-grade"]):
    p = subprocess.run([args[0], "--timings", *args[1:]], capture_output=True, text=True)
    print("  " + p.stderr.strip().replace("cdl-grade: ", ""))
