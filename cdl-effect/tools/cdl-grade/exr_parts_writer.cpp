/*
 * Writes a multipart OpenEXR file from the input's own headers and bands of interleaved pixels.
 * open() copies and adjusts the headers and starts the file, writeBand() hands a band to its part
 * as tiles or scanlines, and finish() closes the file. Everything the library writes goes through
 * PendingStream, and library exceptions caught here become a false or null result with a message.
 */
#include "exr_parts_writer.h"

#include "pending_file.h"

#include <Iex.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfMultiPartInputFile.h>
#include <OpenEXR/ImfMultiPartOutputFile.h>
#include <OpenEXR/ImfOutputPart.h>
#include <OpenEXR/ImfTiledOutputPart.h>

#include <vector>

namespace velmora::cdlgrade {

namespace {

// OpenEXR's output stream over the pending file: every write is checked there.
class PendingStream final : public Imf::OStream {
public:
    explicit PendingStream(PendingFileProxy& file) : Imf::OStream(file.filename().c_str()), file_(file) {}
    // The stream interface returns nothing, so a short write can only be reported by throwing; the
    // callers' catch blocks turn it into an error text.
    void write(const char c[], int n) override {
        if (file_.write(c, static_cast<std::size_t>(n)) != static_cast<std::size_t>(n)) {
            throw Iex::IoExc("the write failed");
        }
    }
    std::uint64_t tellp() override { return static_cast<std::uint64_t>(file_.tell()); }
    void seekp(std::uint64_t pos) override { file_.seek(static_cast<std::int64_t>(pos)); }

private:
    PendingFileProxy& file_;
};

Imf::PixelType pixelType(OIIO::TypeDesc type) {
    switch (type.basetype) {
    case OIIO::TypeDesc::UINT:
        return Imf::UINT;
    case OIIO::TypeDesc::FLOAT:
    case OIIO::TypeDesc::DOUBLE:
        return Imf::FLOAT;
    default:
        return Imf::HALF; // as OpenImageIO's writer stores every other type
    }
}

} // namespace

// The order of the members matters: they are destroyed in reverse, so the file, which still writes
// when it closes, goes before its stream. The headers stay for writeBand() to tell tiled parts
// from scanline ones.
struct ExrPartsWriter::State {
    std::vector<Imf::Header> headers;
    std::unique_ptr<PendingStream> stream;
    std::unique_ptr<Imf::MultiPartOutputFile> file;
};

ExrPartsWriter::ExrPartsWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ExrPartsWriter::~ExrPartsWriter() = default;

std::unique_ptr<ExrPartsWriter> ExrPartsWriter::open(const InputFrame& frame, PendingFileProxy& file,
                                                     std::string* error) {
    auto state = std::make_unique<State>();
    try {
        // The input's headers passed readExrHeaders when the frame was opened.
        Imf::MultiPartInputFile input(frame.path.c_str());
        for (int s = 0; s < input.parts(); ++s) {
            Imf::Header header = input.header(s);
            const FrameImage* first = nullptr;
            for (const FrameImage& image : frame.images) {
                if (image.subimage == s && image.miplevel == 0) {
                    first = &image;
                }
            }
            // Types are touched only when the output asks for another depth, so a part that mixes
            // HALF and FLOAT keeps its mix otherwise. When they change, all its channels get the
            // same type.
            if (first && (first->out.format != first->header.format ||
                          first->out.channelformats != first->header.channelformats)) {
                for (auto c = header.channels().begin(); c != header.channels().end(); ++c) {
                    c.channel().type = pixelType(first->out.format);
                }
            }
            // Bands are written top to bottom.
            if (!header.hasTileDescription() && header.lineOrder() == Imf::DECREASING_Y) {
                // writePixels() follows the line order and would start at the bottom row. Tiles
                // are addressed by number, so tiled parts keep their order.
                header.lineOrder() = Imf::INCREASING_Y;
            }
            state->headers.push_back(header);
        }
        state->stream = std::make_unique<PendingStream>(file);
        state->file = std::make_unique<Imf::MultiPartOutputFile>(*state->stream, state->headers.data(),
                                                                 static_cast<int>(state->headers.size()));
    } catch (const std::exception& e) {
        *error = e.what();
        return nullptr;
    }
    return std::unique_ptr<ExrPartsWriter>(new ExrPartsWriter(std::move(state)));
}

bool ExrPartsWriter::writeBand(const InputFrame& frame, int index, int first, int count, const void* carried,
                               std::string* error) {
    const FrameImage& image = frame.images[static_cast<std::size_t>(index)];
    const OIIO::ImageSpec& h = image.header;
    const std::size_t pixel = image.carried.pixelBytes;
    // Rows are packed without padding. At 8 bytes a pixel, a width of 100, h.x = 10 and h.y +
    // first = 20, the origin lies 80 + 16000 bytes before the band, so the library's address for
    // (10, 20) is the band's first byte.
    const std::size_t row = static_cast<std::size_t>(h.width) * pixel;
    // The slices address the band as the part's data window: (h.x, h.y + first) is its first byte.
    const char* origin = static_cast<const char*>(carried) - static_cast<std::ptrdiff_t>(h.x) * pixel -
                         static_cast<std::ptrdiff_t>(h.y + first) * static_cast<std::ptrdiff_t>(row);
    Imf::FrameBuffer buffer;
    for (int c = 0; c < h.nchannels; ++c) {
        // The library does not convert on writing: a slice's type must equal the channel's type in
        // the header, or setFrameBuffer() throws.
        buffer.insert(
            h.channelnames[static_cast<std::size_t>(c)],
            Imf::Slice(pixelType(image.carried.types[static_cast<std::size_t>(c)]),
                       const_cast<char*>(origin) + image.carried.offsets[static_cast<std::size_t>(c)], pixel,
                       row));
    }
    try {
        if (state_->headers[static_cast<std::size_t>(image.subimage)].hasTileDescription()) {
            Imf::TiledOutputPart part(*state_->file, image.subimage);
            part.setFrameBuffer(buffer);
            const int tile = static_cast<int>(part.tileYSize());
            // Whole tiles are written, so a band must start on a tile boundary and end on one or
            // at the level's last row. With tiles of 64 rows, first 128 and count 72 give tile
            // rows 2 to 199 / 64 = 3.
            part.writeTiles(0, part.numXTiles(image.miplevel) - 1, first / tile, (first + count - 1) / tile,
                            image.miplevel);
        } else {
            Imf::OutputPart part(*state_->file, image.subimage);
            part.setFrameBuffer(buffer);
            // Continues from the part's current scanline and takes no start row, so scanline bands
            // must come in order without gaps.
            part.writePixels(count);
        }
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
    return true;
}

bool ExrPartsWriter::finish(std::string* error) {
    try {
        // The stream is still alive here, as closing needs it. No band can be written afterwards.
        state_->file.reset(); // writes the offset tables
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
    return true;
}

} // namespace velmora::cdlgrade
