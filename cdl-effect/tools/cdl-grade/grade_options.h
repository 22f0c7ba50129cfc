// Command line of cdl-grade.
#pragma once

#include "grade_params.h"
#include "pixel_depth.h"

#include <optional>
#include <string>
#include <vector>

namespace velmora::cdlgrade {

struct Options {
    std::string bundle;
    std::vector<std::string> inputs; // files or frame patterns
    std::string output;              // a file, a folder or a frame pattern
    std::string chart;               // --chart: write a colour chart here instead of grading
    std::string cdlFile;             // --cdl
    std::string cdlId;               // --id
    std::string saveCc;              // --save-cc
    std::string frames;              // --frames
    // The numbers given on the command line over the neutral grade; `given` says which groups were
    // given, and so override those of a --cdl file.
    GradeParams grade;
    struct {
        bool slope = false, offset = false, power = false, saturation = false;
    } given;
    std::optional<ofxhost::PixelDepth> depth; // --depth: the output's pixel format
    bool quiet = false;
    bool timings = false; // --timings: where the time went, on stderr
    bool failFast = false;
    bool inPlace = false; // --in-place: outputs may be inputs, which are replaced by their graded images
    bool skipExisting = false; // --skip-existing: frames whose output exists are not graded again
    // --farm slurm: the frames are submitted as a Slurm job array, `chunk` frames a task.
    std::string farm;
    int chunk = 10;
    bool chunkGiven = false;
    std::string partition; // --partition
    bool wait = false;     // --wait: for the job's end, exiting as a local run would
    bool allowLoss = false; // --allow-loss: outputs may drop the channels or alpha their type cannot hold
    bool help = false;

    // No grade at all: neither a --cdl file nor numbers.
    bool neutral() const {
        return cdlFile.empty() && !given.slope && !given.offset && !given.power && !given.saturation;
    }
};

// Parses argv[1..]; false with a one-line message in *error. The grade's numbers are checked against
// the ASC CDL's domain here, before any file is read.
bool parseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

// The file's grade (the neutral one without --cdl) with the numbers given on the command line over it.
GradeParams overrideGrade(GradeParams file, const Options& options);

// The --help text, exit codes included.
std::string usage();

// The --depth value that names a depth.
const char* depthOptionName(ofxhost::PixelDepth depth);

} // namespace velmora::cdlgrade
