// Writes the EXR files of the structure tests with OpenEXR's own API, as renderers and compositors write
// them: a single-part stereo file with a multiView attribute, a multipart stereo render with depth,
// masks and a part of its own views, a grey stereo file, a plate with a preview, and a render with a deep part.
// usage: make_exr multiview|greyviews|multipart|preview|deep <out.exr>, or check <file.exr>
#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfCheckFile.h>
#include <OpenEXR/ImfPreviewImage.h>
#include <OpenEXR/ImfDeepFrameBuffer.h>
#include <OpenEXR/ImfDeepScanLineOutputPart.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfMultiPartInputFile.h>
#include <OpenEXR/ImfMultiPartOutputFile.h>
#include <OpenEXR/ImfMultiView.h>
#include <OpenEXR/ImfOutputPart.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfTiledOutputPart.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

struct Channel {
    std::string name;
    Imf::PixelType type;
};

// A value that differs per pixel and channel.
float sample(int i, int c) {
    return 0.05f + 0.9f * static_cast<float>((i * 7 + c * 13) % 97) / 96.0f;
}

struct Part {
    Imf::Header header;
    std::vector<Channel> channels;
    bool tiled = false;
};

Part makePart(const std::string& name, const std::string& view, std::vector<Channel> channels, bool tiled,
              Imf::Compression compression) {
    Part part;
    part.header = Imf::Header(40, 30, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y, compression);
    part.header.dataWindow() = Imath::Box2i(Imath::V2i(2, 1), Imath::V2i(33, 24));
    if (!name.empty()) {
        part.header.setName(name);
    }
    if (!view.empty()) {
        part.header.setView(view);
    }
    for (const Channel& c : channels) {
        part.header.channels().insert(c.name, Imf::Channel(c.type));
    }
    part.header.insert("owner", Imf::StringAttribute("lighting, shot 42"));
    part.tiled = tiled;
    part.header.setType(tiled ? Imf::TILEDIMAGE : Imf::SCANLINEIMAGE);
    if (tiled) {
        part.header.setTileDescription(Imf::TileDescription(16, 16, Imf::ONE_LEVEL));
    }
    part.channels = std::move(channels);
    return part;
}

// Fills one frame buffer per part; the storage lives in `store`.
Imf::FrameBuffer pixels(const Part& part, int partIndex, std::deque<std::vector<std::uint32_t>>& store) {
    const Imath::Box2i dw = part.header.dataWindow();
    const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
    Imf::FrameBuffer fb;
    for (std::size_t c = 0; c < part.channels.size(); ++c) {
        std::vector<std::uint32_t>& data = store.emplace_back(static_cast<std::size_t>(w) * h);
        for (int i = 0; i < w * h; ++i) {
            const float v = sample(i, static_cast<int>(c) + 5 * partIndex);
            switch (part.channels[c].type) {
            // Above 2^24, where a float would round.
            case Imf::UINT:
                data[i] = 0x01000001u + static_cast<std::uint32_t>(i * 977 + c);
                break;
            case Imf::HALF: {
                const half hv(v);
                data[i] = hv.bits();
                break;
            }
            default:
                std::memcpy(&data[i], &v, 4);
                break;
            }
        }
        // Half samples are kept in the low bytes of each 32-bit cell, read with a 4-byte stride.
        char* base = reinterpret_cast<char*>(data.data()) -
                     (static_cast<std::ptrdiff_t>(dw.min.x) + static_cast<std::ptrdiff_t>(dw.min.y) * w) * 4;
        fb.insert(part.channels[c].name,
                  Imf::Slice(part.channels[c].type, base, 4, static_cast<std::size_t>(w) * 4));
    }
    return fb;
}

// One sample of depth per pixel.
void writeDeep(Imf::MultiPartOutputFile& file, int index, const Imf::Header& header) {
    const Imath::Box2i dw = header.dataWindow();
    const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
    const std::ptrdiff_t origin = dw.min.x + static_cast<std::ptrdiff_t>(dw.min.y) * w;
    std::vector<unsigned int> counts(static_cast<std::size_t>(w) * h, 1);
    std::vector<float> depth(counts.size());
    std::vector<float*> samples(counts.size());
    for (std::size_t i = 0; i < depth.size(); ++i) {
        depth[i] = sample(static_cast<int>(i), 0);
        samples[i] = &depth[i];
    }
    Imf::DeepFrameBuffer fb;
    fb.insertSampleCountSlice(Imf::Slice(Imf::UINT, reinterpret_cast<char*>(counts.data() - origin),
                                         sizeof(unsigned int), sizeof(unsigned int) * w));
    fb.insert("Z", Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(samples.data() - origin),
                                  sizeof(float*), sizeof(float*) * w, sizeof(float)));
    Imf::DeepScanLineOutputPart out(file, index);
    out.setFrameBuffer(fb);
    out.writePixels(h);
}

void write(const std::string& path, std::vector<Part> parts) {
    std::vector<Imf::Header> headers;
    for (Part& p : parts) {
        headers.push_back(p.header);
    }
    Imf::MultiPartOutputFile file(path.c_str(), headers.data(), static_cast<int>(headers.size()));
    std::deque<std::vector<std::uint32_t>> store;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Imf::FrameBuffer fb = pixels(parts[i], static_cast<int>(i), store);
        const Imath::Box2i dw = parts[i].header.dataWindow();
        if (parts[i].header.type() == Imf::DEEPSCANLINE) {
            writeDeep(file, static_cast<int>(i), parts[i].header);
        } else if (parts[i].tiled) {
            Imf::TiledOutputPart out(file, static_cast<int>(i));
            out.setFrameBuffer(fb);
            out.writeTiles(0, out.numXTiles() - 1, 0, out.numYTiles() - 1);
        } else {
            Imf::OutputPart out(file, static_cast<int>(i));
            out.setFrameBuffer(fb);
            out.writePixels(dw.max.y - dw.min.y + 1);
        }
    }
}

std::vector<Channel> rgba(const std::string& prefix) {
    return {{prefix + "R", Imf::HALF},
            {prefix + "G", Imf::HALF},
            {prefix + "B", Imf::HALF},
            {prefix + "A", Imf::HALF}};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_exr multiview|greyviews|multipart|preview|deep <out.exr>, or check <file.exr>\n");
        return 2;
    }
    const std::string kind = argv[1], path = argv[2];
    if (kind == "check") {
        // OpenEXR's own validator, with its core library's check where that library reads the
        // compression (OpenEXR 3.1's core reads no DWA): true means the file is damaged.
        bool dwa = false;
        try {
            Imf::MultiPartInputFile file(path.c_str());
            for (int p = 0; p < file.parts(); ++p) {
                const Imf::Compression c = file.header(p).compression();
                dwa = dwa || c == Imf::DWAA_COMPRESSION || c == Imf::DWAB_COMPRESSION;
            }
        } catch (const std::exception&) {
        }
        if (Imf::checkOpenEXRFile(path.c_str(), false, false, !dwa)) {
            std::fprintf(stderr, "make_exr: %s does not pass OpenEXR's check\n", path.c_str());
            return 1;
        }
        return 0;
    }
    try {
        if (kind == "multiview") {
            // One part: the left eye is the default view (R, G, B, A), the right eye's channels are named
            // right.*; depth for each eye and a channel of no view.
            std::vector<Channel> channels = rgba("");
            for (const Channel& c : rgba("right.")) {
                channels.push_back(c);
            }
            channels.push_back({"Z", Imf::FLOAT});
            channels.push_back({"right.Z", Imf::FLOAT});
            channels.push_back({"tmp.R", Imf::HALF});
            Part part = makePart("", "", channels, false, Imf::ZIP_COMPRESSION);
            Imf::addMultiView(part.header, Imf::StringVector{"left", "right"});
            write(path, {part});
        } else if (kind == "greyviews") {
            // One part of grey stereo: Y for the left eye (the default view), right.Y, and depth.
            Part part = makePart("", "", {{"Y", Imf::HALF}, {"right.Y", Imf::HALF}, {"Z", Imf::FLOAT}}, false,
                                 Imf::ZIP_COMPRESSION);
            Imf::addMultiView(part.header, Imf::StringVector{"left", "right"});
            write(path, {part});
        } else if (kind == "multipart") {
            Part stereo = makePart("beauty", "", rgba(""), false, Imf::PIZ_COMPRESSION);
            for (const Channel& c : rgba("right.")) {
                stereo.channels.push_back(c);
                stereo.header.channels().insert(c.name, Imf::Channel(c.type));
            }
            Imf::addMultiView(stereo.header, Imf::StringVector{"left", "right"});
            write(path, {makePart("rgba.left", "left", rgba(""), false, Imf::ZIP_COMPRESSION),
                         makePart("rgba.right", "right", rgba(""), true, Imf::PIZ_COMPRESSION),
                         makePart("depth.left", "left", {{"Z", Imf::FLOAT}}, false, Imf::ZIPS_COMPRESSION),
                         makePart("disparity", "", {{"disparityH", Imf::FLOAT}, {"disparityV", Imf::FLOAT}},
                                  true, Imf::ZIP_COMPRESSION),
                         makePart("mask", "", {{"id", Imf::UINT}, {"coverage", Imf::HALF}}, false,
                                  Imf::RLE_COMPRESSION),
                         stereo});
        } else if (kind == "preview") {
            // A plate with an 8 x 4 preview image of mid grey in its header, as OpenEXR's tools add one.
            Part plate = makePart("", "", rgba(""), false, Imf::ZIP_COMPRESSION);
            std::vector<Imf::PreviewRgba> grey(8 * 4, Imf::PreviewRgba(128, 128, 128, 255));
            plate.header.setPreviewImage(Imf::PreviewImage(8, 4, grey.data()));
            write(path, {plate});
        } else if (kind == "deep") {
            Part deep = makePart("deep", "", {{"Z", Imf::FLOAT}}, false, Imf::ZIPS_COMPRESSION);
            deep.header.setType(Imf::DEEPSCANLINE);
            write(path, {makePart("rgba", "", rgba(""), false, Imf::ZIP_COMPRESSION), deep});
        } else {
            std::fprintf(stderr, "make_exr: unknown kind %s\n", kind.c_str());
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_exr: %s\n", e.what());
        return 1;
    }
    return 0;
}
