#include "grade_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace velmora::cdlgrade {

std::optional<double> parseNumber(const std::string& text) {
    if (text.empty() || text.find_first_of(" \t\n") != std::string::npos) {
        return std::nullopt;
    }
    // Only plain decimal notation: no hexadecimal floats, infinities or NaN.
    if (text.find_first_not_of("0123456789+-.eE") != std::string::npos) {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

namespace {

bool takeNumbers(const std::vector<std::string>& args, std::size_t* i, std::size_t count, double* out,
                 std::string* error) {
    const std::string flag = args[*i];
    for (std::size_t k = 0; k < count; ++k) {
        if (*i + 1 >= args.size()) {
            *error = flag + " needs " + std::to_string(count) + (count == 1 ? " number" : " numbers");
            return false;
        }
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

} // namespace

bool parseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            options->help = true;
            return true;
        } else if (a == "--slope") {
            if (!takeNumbers(args, &i, 3, options->grade.slope.data(), error)) {
                return false;
            }
        } else if (a == "--offset") {
            if (!takeNumbers(args, &i, 3, options->grade.offset.data(), error)) {
                return false;
            }
        } else if (a == "--power") {
            if (!takeNumbers(args, &i, 3, options->grade.power.data(), error)) {
                return false;
            }
        } else if (a == "--saturation") {
            if (!takeNumbers(args, &i, 1, &options->grade.saturation, error)) {
                return false;
            }
        } else if (a == "--bundle" || a == "--chart" || a == "--depth") {
            if (i + 1 >= args.size()) {
                *error = a + " needs a value";
                return false;
            }
            const std::string& v = args[++i];
            if (a == "--bundle") {
                options->bundle = v;
            } else if (a == "--chart") {
                options->chart = v;
            } else if (v == "byte") {
                options->depth = ofxhost::PixelDepth::Byte;
            } else if (v == "short") {
                options->depth = ofxhost::PixelDepth::Short;
            } else if (v == "half") {
                options->depth = ofxhost::PixelDepth::Half;
            } else if (v == "float") {
                options->depth = ofxhost::PixelDepth::Float;
            } else {
                *error = "bad depth '" + v + "' (byte, short, half or float)";
                return false;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            *error = "unknown option " + a;
            return false;
        } else {
            positional.push_back(a);
        }
    }
    if (!options->chart.empty()) {
        if (!positional.empty()) {
            *error = "--chart takes no input or output image";
            return false;
        }
        return true;
    }
    if (positional.size() != 2) {
        *error = "expected an input and an output image";
        return false;
    }
    options->input = positional[0];
    options->output = positional[1];
    return true;
}

const char* usage() {
    return "usage: cdl-grade [--bundle DIR] [--slope R G B] [--offset R G B] [--power R G B]\n"
           "                 [--saturation S] [--depth byte|short|half|float] INPUT OUTPUT\n"
           "       cdl-grade --chart OUTPUT\n"
           "Applies the ASC CDL through the velmora.ASC-CDL OpenFX effect on OpenCL. Images: EXR, TIFF, PNG\n"
           "and whatever else OpenImageIO reads and writes.\n";
}

} // namespace velmora::cdlgrade
