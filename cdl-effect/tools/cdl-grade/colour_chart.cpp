/*
 * Computes a test chart pixel by pixel in memory and writes it through OpenImageIO as one RGBA
 * image. makeChart has no input and gives the same pixels on each call; writeChart hands them to a
 * writer chosen from the path. The output goes to a pending file's temporary path, and the result
 * of its commit is the result of the whole write.
 */
#include "colour_chart.h"

#include "pending_file.h"

#include <OpenImageIO/imageio.h>

#include <cmath>

namespace velmora::cdlgrade {

ChartImage makeChart() {
    static const float kPatches[24][3] = {
        {0.45f, 0.32f, 0.26f}, {0.76f, 0.59f, 0.51f}, {0.38f, 0.48f, 0.61f}, {0.35f, 0.42f, 0.26f},
        {0.51f, 0.50f, 0.69f}, {0.39f, 0.74f, 0.67f}, {0.85f, 0.48f, 0.18f}, {0.29f, 0.36f, 0.64f},
        {0.76f, 0.33f, 0.38f}, {0.36f, 0.24f, 0.42f}, {0.62f, 0.73f, 0.25f}, {0.89f, 0.63f, 0.18f},
        {0.17f, 0.24f, 0.58f}, {0.28f, 0.58f, 0.29f}, {0.69f, 0.19f, 0.22f}, {0.93f, 0.78f, 0.12f},
        {0.73f, 0.33f, 0.58f}, {0.00f, 0.52f, 0.63f}, {0.95f, 0.95f, 0.95f}, {0.78f, 0.78f, 0.78f},
        {0.63f, 0.63f, 0.63f}, {0.48f, 0.48f, 0.48f}, {0.33f, 0.33f, 0.33f}, {0.20f, 0.20f, 0.20f},
    };
    ChartImage chart;
    // 970 = 10 + 6 x 160: each patch of 150 brings the gap to its right. Four rows from y = 20 end
    // at 650, above the ramp that starts at 670.
    chart.width = 970; // a gap on either side of six patches
    chart.height = 800;
    chart.rgba.assign(static_cast<std::size_t>(chart.width) * chart.height * 4, 0.0f);
    const int patch = 150, gap = 10, top = 20;
    for (int y = 0; y < chart.height; ++y) {
        for (int x = 0; x < chart.width; ++x) {
            float* px = &chart.rgba[(static_cast<std::size_t>(y) * chart.width + x) * 4];
            px[0] = px[1] = px[2] = 0.08f;
            px[3] = 1.0f;
            const int col = (x - gap) / (patch + gap), row = (y - top) / (patch + gap);
            const int inX = (x - gap) % (patch + gap), inY = (y - top) % (patch + gap);
            // Integer division rounds towards zero, so x = 5 gives column 0 and inX = -5, which
            // would pass as a patch; hence the separate tests against gap and top.
            if (y >= top && row < 4 && col < 6 && x >= gap && inX < patch && inY < patch) {
                const float* c = kPatches[row * 6 + col];
                px[0] = c[0];
                px[1] = c[1];
                px[2] = c[2];
            } else if (y >= 670 && y < 725) {
                // Dividing by width - 1 lets the last column reach exactly 1.
                const float t = static_cast<float>(x) / (chart.width - 1);
                px[0] = px[1] = px[2] = t;
            } else if (y >= 735 && y < 790) {
                // h runs from 0 to just under 6, one unit for each sixth of the hue circle. At x =
                // 485 it is 3, so sector 3 with f = 0 gives cyan (0, 1, 1).
                const float h = 6.0f * static_cast<float>(x) / chart.width;
                const float f = h - std::floor(h);
                const int sector = static_cast<int>(h) % 6;
                const float rgb[6][3] = {{1, f, 0},     {1 - f, 1, 0}, {0, 1, f},
                                         {0, 1 - f, 1}, {f, 0, 1},     {1, 0, 1 - f}};
                px[0] = rgb[sector][0];
                px[1] = rgb[sector][1];
                px[2] = rgb[sector][2];
            }
        }
    }
    return chart;
}

bool writeChart(const std::string& path, std::string* error) {
    const ChartImage chart = makeChart();
    auto out = OIIO::ImageOutput::create(path);
    if (!out) {
        *error = "cannot write " + path + ": no image writer for this file type";
        return false;
    }
    auto pending = PendingFile::create(path, error);
    if (!pending) {
        return false;
    }
    PendingFileProxy proxy(*pending);
    if (out->supports("ioproxy")) {
        out->set_ioproxy(&proxy);
    }
    const bool png = std::string(out->format_name()) == "png";
    const OIIO::ImageSpec header(chart.width, chart.height, 4,
                                 png ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::FLOAT);
    if (!out->open(pending->tempPath(), header) ||
        !out->write_image(OIIO::TypeDesc::FLOAT, chart.rgba.data()) || !out->close()) {
        pending->fail("cannot write " + path + ": " + out->geterror());
    }
    // The writer may hold a pointer to the proxy, so it goes first, then the proxy is closed, and
    // the commit comes last.
    out.reset();
    proxy.close();
    return pending->commit(error);
}

} // namespace velmora::cdlgrade
