// The colour chart that `cdl-grade --chart` writes to try a grade on: four rows of six patches (the
// familiar colour-checker colours, sRGB-encoded), then a grey ramp from black to white and a band of
// fully saturated hues. Values lie in [0, 1].
#pragma once

#include <string>
#include <vector>

namespace velmora::cdlgrade {

struct ChartImage {
    int width = 0;
    int height = 0;
    std::vector<float> rgba;
};

ChartImage makeChart();

// Written whole or not at all: 16-bit for PNG, float where the file type holds it.
bool writeChart(const std::string& path, std::string* error);

} // namespace velmora::cdlgrade
