// OpenEXR files written through OpenEXR's core library, from the headers of an OpenEXR input: every part
// with every attribute of the input's (zip and DWA levels, line order, views, metadata), each part's
// channels in the types the plan gives, then band after band of blocks. A band's blocks are compressed
// in parallel and written in the part's block order; ZIP and ZIPS blocks go through libdeflate.
//
// A preview image in the input's header is made anew from the graded pixels of its part's first level
// and written over the copied one once the part is written.
#pragma once

#include "exr_file.h"

#include <memory>
#include <string>
#include <vector>

namespace velmora::cdlgrade {

class PendingFile;

class ExrOutput {
public:
    struct Part {
        int source = 0;                      // the input's part whose header is copied
        std::vector<exr_pixel_type_t> types; // each channel's stored type, in file order
    };

    // Writes the headers into `file`; null with the library's reason.
    static std::unique_ptr<ExrOutput> open(PendingFile& file, const ExrInput& input, const std::vector<Part>& parts,
                                           std::string* error);
    ~ExrOutput();
    ExrOutput(const ExrOutput&) = delete;
    ExrOutput& operator=(const ExrOutput&) = delete;

    // Rows [first, first + count) of a level of a part, counted from the level's top, from the places
    // of the part's channels (in file order). Bands come in block order: levels in turn, top to bottom.
    bool writeRows(int part, int level, int first, int count, const std::vector<ChannelPlace>& places,
                   std::string* error);

    // Writes the offset tables and the previews; the file is complete once the pending file commits.
    bool finish(std::string* error);

    // Called through the core library's write hook.
    std::int64_t write(const void* data, std::uint64_t size, std::uint64_t offset);

private:
    struct Preview;
    explicit ExrOutput(PendingFile& file);
    void samplePreview(int part, int first, int count, const std::vector<ChannelPlace>& places);

    PendingFile& file_;
    ExrContext context_;
    std::vector<ExrPart> parts_;
    std::vector<std::unique_ptr<Preview>> previews_; // one for each part, null without
    std::string header_; // the bytes written before the first block, where the previews lie
    bool blocksStarted_ = false;
    bool discarding_ = false;
};

} // namespace velmora::cdlgrade
