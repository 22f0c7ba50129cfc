/*
 * Turns the arguments into an Options and settles what can be judged from them alone, before any
 * file is opened. parseOptions() walks the arguments with one index, which takeNumbers() and
 * takeFarmOption() move past the values they consume; what is left over becomes the inputs and the
 * output. Checks between options wait until the walk is over, so the order on the command line
 * does not matter to them. overrideGrade() later uses the `given` flags to lay the numbers over a
 * file's grade, and usage() builds the help text.
 */
#include "grade_options.h"

#include "exit_codes.h"
#include "frame_sequence.h"
#include "grade_domain.h"

#include <algorithm>
#include <cstdio>

namespace velmora::cdlgrade {

namespace {

// The values of --depth.
struct DepthName {
    const char* name;
    ofxhost::PixelDepth depth;
};
// Serves both directions, parseOptions() from name to depth and depthOptionName() back, so a new
// depth needs one row here, besides the names spelled out in the messages and the help.
constexpr DepthName kDepthNames[] = {{"byte", ofxhost::PixelDepth::Byte},
                                     {"short", ofxhost::PixelDepth::Short},
                                     {"half", ofxhost::PixelDepth::Half},
                                     {"float", ofxhost::PixelDepth::Float}};

// Reads `count` numbers after the flag at *i and leaves *i on the last one, so that the caller's
// loop steps on to the next argument. With --slope 1.1 1 0.9 at index 0, *i ends at 3 and the loop
// goes on at 4. On failure `out` may already hold the first numbers.
bool takeNumbers(const std::vector<std::string>& args, std::size_t* i, std::size_t count, double* out,
                 std::string* error) {
    const std::string flag = args[*i];
    for (std::size_t k = 0; k < count; ++k) {
        if (*i + 1 >= args.size()) {
            *error = flag + " needs " + std::to_string(count) + (count == 1 ? " number" : " numbers");
            return false;
        }
        // Taken as a number whatever it begins with, so the -0.1 of "--offset -0.1 0 0" never
        // reaches the test for unknown options.
        const std::string& text = args[++*i];
        const auto v = parseNumber(text);
        if (!v) {
            *error = "bad number for " + flag + ": '" + text + "'";
            return false;
        }
        out[k] = *v;
    }
    return true;
}

// --farm slurm, --chunk N, --partition P.
bool takeFarmOption(const std::vector<std::string>& args, std::size_t* i, Options* options, std::string* error) {
    // parseOptions() calls this for three flags only, which is why the last branch below can take
    // anything else to be --partition.
    const std::string& a = args[*i];
    if (*i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
    }
    const std::string& v = args[++*i];
    if (a == "--farm") {
        if (v != "slurm") {
            *error = "bad farm '" + v + "' (slurm)";
            return false;
        }
        options->farm = v;
    } else if (a == "--chunk") {
        // Both ends are allowed: 1 gives each frame its own task, and kMaxFrames, the most a run
        // can have, puts any run in a single task.
        const auto n = parseInteger<int>(v);
        if (!n || *n < 1 || *n > kMaxFrames) {
            *error = "bad chunk size '" + v + "' (frames a task: 1 to " + std::to_string(kMaxFrames) + ")";
            return false;
        }
        options->chunk = *n;
        // The default chunk is 10, so the number alone could not tell "--chunk 10" from no --chunk
        // at all; checkFarmOptions() needs to know.
        options->chunkGiven = true;
    } else {
        options->partition = v;
    }
    return true;
}

// The farm's options go with --farm, and a farm grades images.
bool checkFarmOptions(const Options& options, bool images, std::string* error) {
    // An empty farm means a local run, where a farm option would have no effect and is refused.
    // Only the first stray one is named, in the order --chunk, --partition, --wait.
    if (options.farm.empty()) {
        const char* stray = options.chunkGiven ? "--chunk" : !options.partition.empty() ? "--partition"
                                                        : options.wait             ? "--wait"
                                                                                   : nullptr;
        if (stray) {
            *error = std::string(stray) + " goes with --farm slurm";
            return false;
        }
        return true;
    }
    if (!images) {
        *error = "--farm grades images: it needs an input and an output";
        return false;
    }
    return true;
}

} // namespace

// The reverse of the --depth lookup; a depth without a row in the table yields "float".
const char* depthOptionName(ofxhost::PixelDepth depth) {
    for (const DepthName& d : kDepthNames) {
        if (d.depth == depth) {
            return d.name;
        }
    }
    return "float";
}

// Fills *options as it goes, so after a false return it is partly filled and only *error counts.
// An option given twice keeps its last value. The steps after the loop run from the grade to the
// kind of run (chart, farm, grade file only, images), and each kind returns as soon as its own
// conditions are met.
bool parseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Ends the parse at once with success: nothing after it is read and no later check runs,
        // so help is shown even for an otherwise incomplete command. A bad argument before it
        // still fails first.
        if (a == "-h" || a == "--help") {
            options->help = true;
            return true;
        } else if (a == "--slope") {
            if (!takeNumbers(args, &i, 3, options->grade.slope.data(), error)) {
                return false;
            }
            options->given.slope = true;
        } else if (a == "--offset") {
            if (!takeNumbers(args, &i, 3, options->grade.offset.data(), error)) {
                return false;
            }
            options->given.offset = true;
        } else if (a == "--power") {
            if (!takeNumbers(args, &i, 3, options->grade.power.data(), error)) {
                return false;
            }
            options->given.power = true;
        } else if (a == "--saturation") {
            if (!takeNumbers(args, &i, 1, &options->grade.saturation, error)) {
                return false;
            }
            options->given.saturation = true;
        } else if (a == "-q" || a == "--quiet") {
            options->quiet = true;
        } else if (a == "--timings") {
            options->timings = true;
        } else if (a == "--fail-fast") {
            options->failFast = true;
        } else if (a == "--in-place") {
            options->inPlace = true;
        } else if (a == "--skip-existing") {
            options->skipExisting = true;
        } else if (a == "--wait") {
            options->wait = true;
        } else if (a == "--farm" || a == "--chunk" || a == "--partition") {
            if (!takeFarmOption(args, &i, options, error)) {
                return false;
            }
        } else if (a == "--allow-loss") {
            options->allowLoss = true;
        } else if (a == "--bundle" || a == "--chart" || a == "--depth" || a == "--cdl" || a == "--id" ||
                   a == "--save-cc" || a == "--frames") {
            // These options all take exactly one value, so its presence is checked once here and
            // the branches below only store or check it.
            if (i + 1 >= args.size()) {
                *error = a + " needs a value";
                return false;
            }
            const std::string& v = args[++i];
            if (a == "--bundle") {
                options->bundle = v;
            } else if (a == "--chart") {
                options->chart = v;
            } else if (a == "--cdl") {
                options->cdlFile = v;
            } else if (a == "--id") {
                options->cdlId = v;
            } else if (a == "--save-cc") {
                options->saveCc = v;
            } else if (a == "--frames") {
                // An empty list would look the same as no --frames, which stands for the frames on
                // disk, so it is refused here.
                if (v.empty()) {
                    *error = "--frames needs a list of frames, such as 1001-1100";
                    return false;
                }
                options->frames = v;
            } else {
                // Names match exactly, case included: "half" is found, "Half" is not.
                const auto named = std::find_if(std::begin(kDepthNames), std::end(kDepthNames),
                                                [&](const DepthName& d) { return v == d.name; });
                if (named == std::end(kDepthNames)) {
                    *error = "bad depth '" + v + "' (byte, short, half or float)";
                    return false;
                }
                options->depth = named->depth;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            *error = "unknown option " + a;
            return false;
        } else {
            // Whether this is an input or the output is known only after the last argument. A lone
            // "-" also lands here, since an option needs more than one character.
            positional.push_back(a);
        }
    }
    // Runs after the loop, so only final values are judged: "--power 0 0 0 --power 1 1 1" passes.
    // The fault starts with the group's name, and the added dashes turn "power 0 ..." into the
    // option as typed.
    if (std::string fault; !checkGrade(options->grade, &fault)) {
        *error = "--" + fault; // the values not given are the neutral grade's, so the fault is a given one
        return false;
    }
    // A chart has no inputs, so this return must come before the count of images below, which
    // would refuse it.
    if (!options->chart.empty()) {
        if (!positional.empty()) {
            *error = "--chart takes no input or output image";
            return false;
        }
        return true;
    }
    if (!options->cdlId.empty() && options->cdlFile.empty()) {
        *error = "--id chooses a correction of a --cdl file";
        return false;
    }
    // Comes before the return for --save-cc alone, so a farm run without images is refused there
    // too instead of ending as a plain save of the grade.
    if (!checkFarmOptions(*options, positional.size() >= 2 && options->chart.empty(), error)) {
        return false;
    }
    // Only with no image at all: a single one beside --save-cc goes on to the error below, as it
    // is either an input without an output or the reverse.
    if (positional.empty() && !options->saveCc.empty()) {
        return true; // only the grade is saved
    }
    if (positional.size() < 2) {
        *error = "expected an input and an output image";
        return false;
    }
    // The last image is the output and the others are inputs in the order given: "a.exr b.exr out"
    // gives inputs a.exr and b.exr and output out. At least one input remains, as two or more were
    // required above.
    options->output = positional.back();
    positional.pop_back();
    options->inputs = std::move(positional);
    return true;
}

// Replaces whole groups, never single channels, and goes by the flags, not the values. With a file
// slope of 1.2 1.1 1.0, "--slope 1 1 1" gives 1 1 1 although that is the neutral slope, and the
// file's offset, power and saturation stay.
GradeParams overrideGrade(GradeParams file, const Options& options) {
    if (options.given.slope) {
        file.slope = options.grade.slope;
    }
    if (options.given.offset) {
        file.offset = options.grade.offset;
    }
    if (options.given.power) {
        file.power = options.grade.power;
    }
    if (options.given.saturation) {
        file.saturation = options.grade.saturation;
    }
    return file;
}

std::string usage() {
    // One literal split around kMaxFrames, so the limit printed is the one the code uses. The
    // default of 10 for --chunk is plain text here and must be changed together with
    // Options::chunk.
    std::string text =
        "usage: cdl-grade [options] INPUT... OUTPUT\n"
        "       cdl-grade --cdl FILE [--id ID] --save-cc OUT.cc\n"
        "       cdl-grade --chart OUTPUT\n"
        "Applies the ASC CDL through the velmora.ASC-CDL OpenFX effect on OpenCL.\n"
        "\n"
        "The grade (without any of these, the neutral grade):\n"
        "  --cdl FILE            read it from an ASC CDL file (.cc, .ccc or .cdl)\n"
        "  --id ID               the correction of a .ccc or .cdl file to use: the one with this id or,\n"
        "                        when none has it, the one at this index from 0 (as OpenColorIO does)\n"
        "  --slope R G B  --offset R G B  --power R G B  --saturation S\n"
        "                        numbers that override the file's (or the neutral grade's); slope and\n"
        "                        saturation are 0 or more, power above 0\n"
        "  --save-cc FILE        write the grade in use as a .cc file\n"
        "\n"
        "The images (EXR, TIFF, PNG and whatever else OpenImageIO reads and writes):\n"
        "  INPUT is a file or a frame pattern (in.####.exr, in.@@@@.exr, in.%04d.exr); OUTPUT is a file,\n"
        "  a folder, or a frame pattern that takes each input's frame number. Each '#' or '@' is one\n"
        "  digit (a lone '#' is four), so in.####.exr is in.1001.exr; oiiotool reads each '#' as four\n"
        "  digits. A name that exists as a file is that file, even with '#', '@' or '%' in it. Missing\n"
        "  output folders are made.\n"
        "  --frames LIST         frames of the input patterns: 1001-1100, 1-99x2, 7,9 (default: those on disk);\n"
        "                        each frame once, and at most " +
        std::to_string(kMaxFrames) +
        " in a run\n"
        "  --in-place            allow outputs that are inputs: the inputs are replaced by their graded\n"
        "                        images, and a run started again grades them again\n"
        "  --depth byte|short|half|float   the output's pixel format (default: the input's); one the\n"
        "                        output's file type does not store is refused\n"
        "  --allow-loss          write outputs whose file type cannot hold every channel or the alpha of\n"
        "                        the input (refused otherwise), with what the type holds\n"
        "  --fail-fast           stop at the first frame that fails (default: go on with the others)\n"
        "  --skip-existing       grade only the frames whose output does not exist yet (an output is\n"
        "                        only ever in place whole), and remove what a killed run of them left\n"
        "  -q, --quiet           print errors and warnings only (no progress line, no summary)\n"
        "  --timings             print where the time went (start, read, grade, write) on stderr\n"
        "  --bundle DIR          the velmora.ASC-CDL bundle to load\n"
        "\n"
        "On a Slurm cluster (checked as a local run is, then submitted; each task runs cdl-grade\n"
        "--skip-existing on its frames):\n"
        "  --farm slurm          submit the frames as one job array (several past MaxArraySize)\n"
        "  --chunk N             frames a task (default 10)\n"
        "  --partition P         the Slurm partition to run in\n"
        "  --wait                wait for the job, name the frames that failed, and exit as a local run\n"
        "\n"
        "Progress: on a terminal one line redrawn on stderr; otherwise a line a frame on stdout,\n"
        "\"Progress: 45% (27/60 frames)\", as render farms read it.\n"
        "\n"
        "Exit codes (with several frames, that of the first failed frame in frame order):\n";
    // The codes come from the shared table, so a new row there shows up in the help by itself.
    for (const ExitCode& e : kExitCodes) {
        char line[128];
        // snprintf cuts a line at 127 characters, its newline included, so a long meaning would
        // need a larger buffer. The width of 3 lines up codes of one to three digits.
        std::snprintf(line, sizeof line, "  %3d  %s\n", e.code, e.meaning);
        text += line;
    }
    return text;
}

} // namespace velmora::cdlgrade
