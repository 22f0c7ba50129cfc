// Command line of cdl-grade.
#pragma once

#include "grader.h"

#include <optional>
#include <string>
#include <vector>

namespace velmora::cdlgrade {

struct Options {
    std::string bundle;
    std::string input;
    std::string output;
    std::string chart; // --chart: write a colour chart here instead of grading
    GradeParams grade;
    ofxhost::PixelDepth depth = ofxhost::PixelDepth::Float;
    bool help = false;
};

// A finite decimal number and nothing else; nullopt otherwise.
std::optional<double> parseNumber(const std::string& text);

// Parses argv[1..]; false with a one-line message in *error.
bool parseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

const char* usage();

} // namespace velmora::cdlgrade
