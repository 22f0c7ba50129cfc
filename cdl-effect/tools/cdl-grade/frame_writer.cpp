/*
 * Writes one graded frame, band by band, into a pending file that takes the output's name only
 * when it is committed. The order of calls is open, then writeBand for the bands of each image in
 * turn, then finish. open picks one of two writers, ExrOutput (exr_) or an OpenImageIO output
 * (out_), and writeBand and finish follow whichever is set. In open and writeBand an error is
 * recorded in pending_ and passed on by failed, which also drops the frame; in finish, commit
 * gives the result.
 */
#include "frame_writer.h"

#include "dpx_output.h"
#include "exr_output.h"
#include "image_header.h"
#include "message_text.h"
#include "pending_file.h"

#include <filesystem>
#include <vector>

namespace velmora::cdlgrade {

FrameWriter::FrameWriter() = default;
// A frame that was opened but not finished is dropped here. After finish or discard the pointers
// are empty and this does nothing.
FrameWriter::~FrameWriter() {
    discard();
}

// The writers go first, then the proxy, then the pending file: the reverse of the order in which
// open made them, since each refers to the one made before it.
void FrameWriter::discard() {
    exr_.reset();
    out_.reset();
    proxy_.reset();
    pending_.reset(); // removes the temporary file
    image_ = -1;
}

// The reason is copied before discard destroys pending_, which holds it. Callers must have
// recorded it with pending_->fail, and can return this result directly.
bool FrameWriter::failed(std::string* error) {
    *error = pending_->error();
    discard();
    return false;
}

bool FrameWriter::open(const InputFrame& frame, const std::string& output, std::string* error) {
    output_ = output;
    pending_ = PendingFile::create(output, frame.outputType, error);
    if (!pending_) {
        return false;
    }
    proxy_ = std::make_unique<PendingFileProxy>(*pending_);
    // Index of the image that out_ is open on; writeBand compares against it to see when the next
    // one starts.
    image_ = 0;
    if (frame.exrOutput) {
        std::vector<ExrOutput::Part> parts;
        for (const FrameImage& image : frame.images) {
            // One entry for each subimage, taken from its full-size level; smaller levels are no
            // parts of their own.
            if (image.miplevel == 0) {
                parts.push_back(ExrOutput::Part{image.subimage, outputTypes(frame, image.subimage)});
            }
        }
        std::string why;
        exr_ = ExrOutput::open(*pending_, *frame.exr, parts, &why);
        if (!exr_) {
            pending_->fail("cannot write " + output + ": " + firstLine(why));
            return failed(error);
        }
        return true;
    }
    out_ = OIIO::ImageOutput::create(output);
    if (!out_) {
        pending_->fail("cannot write " + output + ": " + firstLine(OIIO::geterror()));
        return failed(error);
    }
    // Formats without proxy support write to the temporary path by name instead, which is the name
    // given to open below.
    if (frame.outputType.ioproxy) {
        out_->set_ioproxy(proxy_.get());
    }
    // A multipart file's headers all come first: the writer is given every part's at once.
    std::vector<OIIO::ImageSpec> parts;
    // Smaller mip levels are left out here and appended by writeBand when their first band
    // arrives.
    for (const FrameImage& image : frame.images) {
        if (image.miplevel == 0) {
            parts.push_back(image.out);
        }
    }
    dpx_ = frame.outputType.format == "dpx";
    if (dpx_) {
        keepDpxByteOrder(frame.path, &parts);
    }
    // The DPX writer writes through the proxy and takes nothing from the name but its header's
    // file-name field: the final file's name.
    const std::string name = dpx_ ? std::filesystem::path(output).filename().string() : pending_->tempPath();
    if (!out_->open(name, static_cast<int>(parts.size()), parts.data())) {
        pending_->fail("cannot write " + output + ": " + firstLine(out_->geterror()));
        return failed(error);
    }
    return true;
}

// Writes rows first to first + count - 1, counted from the image's top. Where the image carries
// further channels, the graded colour is first scattered into `carried`, which is therefore
// changed and then written.
bool FrameWriter::writeBand(const InputFrame& frame, int index, int first, int count, const void* graded,
                            void* carried, std::string* error) {
    const FrameImage& image = frame.images[static_cast<std::size_t>(index)];
    if (exr_) {
        if (image.carries()) {
            scatterColour(image.channels, image.carried, static_cast<const float*>(graded),
                          static_cast<std::size_t>(image.header.width) * count, carried);
        }
        std::string why;
        if (!exr_->writeRows(image.subimage, image.miplevel, first, count, bandPlaces(image, graded, carried),
                             &why) ||
            pending_->failed()) {
            pending_->fail("cannot write " + output_ + ": " + firstLine(why));
            return failed(error);
        }
        return true;
    }
    // The first band of another image moves the file on to it: a new subimage is appended as a
    // part, the same subimage as its next mip level. Images must therefore arrive whole and in
    // order, as going on closes the one before.
    if (index != image_) {
        const bool part = image.subimage != frame.images[static_cast<std::size_t>(image_)].subimage;
        if (!out_->open(pending_->tempPath(), image.out,
                        part ? OIIO::ImageOutput::AppendSubimage : OIIO::ImageOutput::AppendMIPLevel)) {
            pending_->fail("cannot write " + output_ + ": " + firstLine(out_->geterror()));
            return failed(error);
        }
        image_ = index;
    }
    const OIIO::ImageSpec& h = image.header;
    const void* data = graded;
    OIIO::TypeDesc format = sampleType(image.depth);
    // Graded pixels lie four channels apart, whatever number of channels the file stores.
    OIIO::stride_t xstride = static_cast<OIIO::stride_t>(4 * ofxhost::bytesPerChannel(image.depth));
    if (image.carries()) {
        scatterColour(image.channels, image.carried, static_cast<const float*>(graded),
                      static_cast<std::size_t>(h.width) * count, carried);
        // Whole pixels now come from `carried`, so data, format and stride must change together.
        data = carried;
        format = image.carried.format;
        xstride = static_cast<OIIO::stride_t>(image.carried.pixelBytes);
    }
    // The DPX writer truncates 10- and 12-bit samples it converts itself.
    if (const int bits = dpx_ ? storedBits(image.out) : 0) {
        // An UNKNOWN format stands for the image's own sample format, so that is what the rounding
        // is told. The result is tightly packed 16-bit samples in rounded_, hence the new format
        // and stride below.
        roundForDpx(data, format == OIIO::TypeDesc::UNKNOWN ? h.format : format, xstride, h.nchannels,
                    static_cast<std::size_t>(h.width) * count, bits, &rounded_);
        data = rounded_.data();
        format = OIIO::TypeDesc::UINT16;
        xstride = static_cast<OIIO::stride_t>(h.nchannels * sizeof(std::uint16_t));
    }
    // OpenImageIO counts rows from the image's origin, which need not be 0: with h.y at -10, row
    // 32 of the image is y 22.
    const int y = h.y + first;
    // The open writer's header decides between tiles and scanlines. For tiles a band must start on
    // a tile row and end on one or at the image's last row. A depth of 0 counts as one plane.
    const bool ok = headerOf(*out_).tile_width > 0
                        ? out_->write_tiles(h.x, h.x + h.width, y, y + count, h.z, h.z + std::max(h.depth, 1),
                                            format, data, xstride)
                        : out_->write_scanlines(y, y + count, h.z, format, data, xstride);
    if (!ok || pending_->failed()) {
        pending_->fail("cannot write " + output_ + ": " + firstLine(out_->geterror()));
        return failed(error);
    }
    return true;
}

// The writer is closed first, as closing can still write, then the proxy, and the pending file is
// committed last. A failed close is recorded in pending_ instead of returned, so the clean-up
// below runs either way.
bool FrameWriter::finish(std::string* error) {
    std::string why;
    if (exr_ && !exr_->finish(&why)) {
        pending_->fail("cannot write " + output_ + ": " + firstLine(why));
    }
    exr_.reset();
    if (out_ && !out_->close()) {
        pending_->fail("cannot write " + output_ + ": " + firstLine(out_->geterror()));
    }
    out_.reset();
    proxy_->close();
    proxy_.reset();
    const bool ok = pending_->commit(error);
    pending_.reset();
    // Back to the state before open, so the same object can take another frame.
    image_ = -1;
    return ok;
}

} // namespace velmora::cdlgrade
