/*
 * Turns bands of pixel rows into the parts of an OpenEXR file. open() copies the input's headers
 * and writes them, writeRows() encodes a band's blocks in parallel and then writes them one by
 * one, and finish() closes the library's context and patches the previews. The library's bytes
 * arrive at write(), which also mirrors them into header_ until the first band, so that finish()
 * can find the previews there. finish() gives up the context, so it comes last and once.
 */
#include "exr_output.h"

#include "chunk_pool.h"
#include "exr_zip.h"
#include "pending_file.h"

#include <OpenImageIO/half.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace velmora::cdlgrade {

namespace {

std::int64_t writeHook(exr_const_context_t, void* user, const void* data, std::uint64_t size, std::uint64_t offset,
                       exr_stream_error_func_ptr_t) {
    return static_cast<ExrOutput*>(user)->write(data, size, offset);
}

float sampleAt(const ChannelPlace& place, int row, int x) {
    const std::uint8_t* p = place.first + static_cast<std::ptrdiff_t>(row) * place.lineStride +
                            static_cast<std::ptrdiff_t>(x) * place.pixelStride;
    switch (place.type) {
    case EXR_PIXEL_HALF: {
        half h;
        std::memcpy(&h, p, 2);
        return static_cast<float>(h);
    }
    case EXR_PIXEL_FLOAT: {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    default: {
        std::uint32_t u;
        std::memcpy(&u, p, 4);
        return static_cast<float>(u);
    }
    }
}

// OpenEXR's preview tone mapping: exposure 0, a soft knee above 1, gamma 2.2, as its own tools make
// previews.
unsigned char previewLevel(float value) {
    constexpr float kScale = 5.55555f; // 2^(0 + 2.47393)
    // The order of the arguments matters: std::max returns its first one when the comparison
    // fails, so a NaN becomes 0 and never reaches the conversion to a byte. A value of 0.18 gives
    // x just under 1 and the level 84.
    float x = std::max(0.0f, value * kScale);
    // The curve meets the straight part at x = 1, where the logarithm is 0. A value of 1.0 gives x
    // = 5.56, which the knee pulls down to about 4.30, for a level of 164.
    if (x > 1.0f) {
        constexpr float kKnee = 0.184874f;
        x = 1.0f + std::log((x - 1.0f) * kKnee + 1.0f) / kKnee;
    }
    return static_cast<unsigned char>(std::clamp(std::pow(x, 0.4545f) * 84.66f, 0.0f, 255.0f));
}

} // namespace

struct ExrOutput::Preview {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    int r = -1, g = -1, b = -1, a = -1; // the part's channels in file order
};

ExrOutput::ExrOutput(PendingFile& file) : file_(file) {}

ExrOutput::~ExrOutput() {
    // A file given up is not finished: the library's closing writes go nowhere.
    discarding_ = true;
    // Reset by hand because closing the context may call write(), which reads members that are
    // destroyed before context_ would be. After finish() it is already empty.
    context_.reset();
}

std::int64_t ExrOutput::write(const void* data, std::uint64_t size, std::uint64_t offset) {
    if (discarding_) {
        return -1;
    }
    // Each piece is copied to its own offset, so a later write to an earlier place replaces the
    // old bytes. Copying ends with the first band, or header_ would grow with the whole file.
    if (!blocksStarted_) {
        if (header_.size() < offset + size) {
            header_.resize(offset + size);
        }
        std::memcpy(header_.data() + offset, data, size);
    }
    return file_.writeAt(data, size, static_cast<std::int64_t>(offset)) ? static_cast<std::int64_t>(size) : -1;
}

std::unique_ptr<ExrOutput> ExrOutput::open(PendingFile& file, const ExrInput& input, const std::vector<Part>& parts,
                                           std::string* error) {
    std::unique_ptr<ExrOutput> out(new ExrOutput(file));
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    keepExrMessages(&init);
    init.user_data = out.get();
    init.write_fn = writeHook;
    exr_context_t context = nullptr;
    exr_result_t r = exr_start_write(&context, file.tempPath().c_str(), EXR_WRITE_FILE_DIRECTLY, &init);
    // Handed over before r is looked at, so a failed open closes the context through the
    // destructor, with its writes discarded.
    out->context_.reset(context);
    exr_const_context_t source = input.context();
    // Parts are added in plan order, which makes an index into parts_ and previews_ the output's
    // part number.
    for (std::size_t i = 0; r == EXR_ERR_SUCCESS && i < parts.size(); ++i) {
        const Part& plan = parts[i];
        const ExrPart& from = input.parts()[static_cast<std::size_t>(plan.source)];
        int index = 0;
        r = exr_add_part(context, from.name.empty() ? nullptr : from.name.c_str(), from.storage, &index);
        // The channels first, in the plan's types; then everything else the input's header holds.
        for (std::size_t c = 0; r == EXR_ERR_SUCCESS && c < from.channels.size(); ++c) {
            const ExrChannel& ch = from.channels[c];
            const exr_attr_chlist_t* list = nullptr;
            exr_get_channels(source, plan.source, &list);
            const auto linear = list ? static_cast<exr_perceptual_treatment_t>(list->entries[c].p_linear)
                                     : EXR_PERCEPTUALLY_LOGARITHMIC;
            r = exr_add_channel(context, index, ch.name.c_str(), plan.types[c], linear, ch.xSampling, ch.ySampling);
        }
        if (r == EXR_ERR_SUCCESS) {
            // Copies only what is not set yet, so the channel list with the plan's types stays.
            // Run before the channels were added, it would bring in the input's list.
            r = exr_copy_unset_attributes(context, index, source, plan.source);
        }
        // The levels that compress the blocks are the context's, not only attributes.
        int zip = -1;
        float dwa = 45.0f;
        if (r == EXR_ERR_SUCCESS && exr_get_zip_compression_level(source, plan.source, &zip) == EXR_ERR_SUCCESS &&
            zip >= 0) {
            r = exr_set_zip_compression_level(context, index, zip);
        }
        if (r == EXR_ERR_SUCCESS && exr_get_dwa_compression_level(source, plan.source, &dwa) == EXR_ERR_SUCCESS) {
            r = exr_set_dwa_compression_level(context, index, dwa);
        }
        out->parts_.push_back(from);
        for (std::size_t c = 0; c < from.channels.size(); ++c) {
            out->parts_.back().channels[c].type = plan.types[c];
        }
        const exr_attribute_t* preview = nullptr;
        std::unique_ptr<Preview> made;
        if (r == EXR_ERR_SUCCESS && exr_get_attribute_by_name(source, plan.source, "preview", &preview) == EXR_ERR_SUCCESS &&
            preview && preview->type == EXR_ATTR_PREVIEW && preview->preview->width > 0 && preview->preview->height > 0) {
            made = std::make_unique<Preview>();
            made->width = static_cast<int>(preview->preview->width);
            made->height = static_cast<int>(preview->preview->height);
            // Kept at the input's size: finish() writes these pixels over the copied attribute,
            // which has no room for more.
            made->rgba.assign(static_cast<std::size_t>(made->width) * made->height * 4, 0);
            for (std::size_t c = 0; c < from.channels.size(); ++c) {
                const std::string& n = from.channels[c].name;
                // Names must match exactly, so a layer's channel such as left.R is not used. Y
                // takes the red slot, and samplePreview() repeats red where green or blue is
                // missing, which makes a grey picture.
                int* slot = n == "R" ? &made->r : n == "G" ? &made->g : n == "B" ? &made->b : n == "A" ? &made->a
                          : n == "Y" ? &made->r : nullptr;
                if (slot) {
                    *slot = static_cast<int>(c);
                }
            }
        }
        out->previews_.push_back(std::move(made));
    }
    if (r == EXR_ERR_SUCCESS) {
        r = exr_write_header(context);
    }
    if (r != EXR_ERR_SUCCESS) {
        *error = file.failed() ? file.error() : exrError(r);
        return nullptr;
    }
    return out;
}

// Takes single pixels without averaging: only the band holding a preview row's image row fills it.
// With 1080 rows and a preview of 100, preview row 50 comes from 50 * 1080 / 100 = 540, row 28 of
// a band that starts at 512.
void ExrOutput::samplePreview(int part, int first, int count, const std::vector<ChannelPlace>& places) {
    Preview& preview = *previews_[static_cast<std::size_t>(part)];
    const ExrPart& p = parts_[static_cast<std::size_t>(part)];
    const std::int64_t width = p.width(), height = p.height();
    for (int py = 0; py < preview.height; ++py) {
        const int row = static_cast<int>(py * height / preview.height);
        if (row < first || row >= first + count) {
            continue;
        }
        for (int px = 0; px < preview.width; ++px) {
            const int x = static_cast<int>(px * width / preview.width);
            unsigned char* out = &preview.rgba[(static_cast<std::size_t>(py) * preview.width + px) * 4];
            const auto value = [&](int c) {
                return c >= 0 && places[static_cast<std::size_t>(c)].first
                           ? sampleAt(places[static_cast<std::size_t>(c)], row - first, x)
                           : 0.0f;
            };
            const float r = value(preview.r);
            out[0] = previewLevel(r);
            out[1] = preview.g >= 0 ? previewLevel(value(preview.g)) : out[0];
            out[2] = preview.b >= 0 ? previewLevel(value(preview.b)) : out[0];
            // Alpha skips the tone curve and is only scaled and rounded: 0.5 becomes 128. Without
            // an alpha channel the preview is opaque.
            out[3] = preview.a >= 0 ? static_cast<unsigned char>(std::clamp(value(preview.a) * 255.0f + 0.5f, 0.0f, 255.0f))
                                    : 255;
        }
    }
}

// Works in three passes: chunk descriptions are set up in order, blocks are packed and compressed
// in parallel, and the results are written in order. The band must hold all rows of its blocks,
// since each is encoded from this memory alone.
bool ExrOutput::writeRows(int part, int level, int first, int count, const std::vector<ChannelPlace>& places,
                          std::string* error) {
    blocksStarted_ = true;
    const ExrPart& p = parts_[static_cast<std::size_t>(part)];
    exr_context_t context = context_.get();
    if (level == 0 && previews_[static_cast<std::size_t>(part)]) {
        samplePreview(part, first, count, places);
    }
    int width = static_cast<int>(p.width());
    int height = static_cast<int>(p.height());
    if (p.tiled() && level > 0) {
        exr_get_level_sizes(context, part, level, level, &width, &height);
    }
    struct Block {
        int x = 0, y = 0; // tile indices, or the block's first row in the level
        exr_chunk_info_t chunk{};
        exr_encode_pipeline_t encode = EXR_ENCODE_PIPELINE_INITIALIZER;
        exr_result_t result = EXR_ERR_SUCCESS;
        std::string message;
        bool initialized = false;
    };
    std::vector<Block> blocks;
    for (const BlockAt& at : bandBlocks(p, width, first, count)) {
        blocks.emplace_back();
        blocks.back().x = at.x;
        blocks.back().y = at.y;
    }
    for (Block& b : blocks) {
        // b.y counts from the top of the level, while scanline blocks are addressed by the file's
        // own y: with a data window starting at -10, row 16 is y = 6.
        b.result = p.tiled() ? exr_write_tile_chunk_info(context, part, b.x, b.y, level, level, &b.chunk)
                             : exr_write_scanline_chunk_info(context, part, p.dataWindow.min.y + b.y, &b.chunk);
        if (b.result != EXR_ERR_SUCCESS) {
            *error = exrError(b.result);
            return false;
        }
        if (p.tiled()) {
            // OpenEXR 3.1's core library sizes the last tile of a row of a smaller MIP level as a whole
            // tile when writing (its reader does not): the tile's size is set here from the level's.
            const int w = std::min(p.tileWidth, width - b.x * p.tileWidth);
            const int h = std::min(p.tileHeight, height - b.y * p.tileHeight);
            std::uint64_t pixel = 0;
            for (const ExrChannel& c : p.channels) {
                pixel += exrSampleBytes(c.type);
            }
            b.chunk.width = w;
            b.chunk.height = h;
            // Four HALF channels make 8 bytes a pixel, so an edge tile of 64 by 36 takes 18432
            // bytes. The packed buffer below is allocated from this number.
            b.chunk.unpacked_size = pixel * static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
        }
    }
    runChunks(blocks.size(), [&](std::size_t i) {
        Block& b = blocks[i];
        // Positions in the level, made relative to the band when bound: tile row 3 of 64 rows
        // starts at 192, which is row 64 of a band starting at 128.
        const int top = p.tiled() ? b.y * p.tileHeight : b.y;
        const int left = p.tiled() ? b.x * p.tileWidth : 0;
        b.result = exr_encoding_initialize(context, part, &b.chunk, &b.encode);
        b.initialized = b.result == EXR_ERR_SUCCESS;
        if (b.initialized) {
            for (int c = 0; c < b.encode.channel_count; ++c) {
                bindChannel(&b.encode.channels[c], places[static_cast<std::size_t>(c)], top - first, left);
            }
            // The choice depends on the types and strides just bound, so it comes after them, and
            // before compress_fn is replaced, which it would overwrite.
            b.result = exr_encoding_choose_default_routines(context, part, &b.encode);
        }
        if (b.result == EXR_ERR_SUCCESS) {
            if (p.compression == EXR_COMPRESSION_ZIP || p.compression == EXR_COMPRESSION_ZIPS) {
                b.encode.compress_fn = compressZip;
            }
            // The pipeline's own run writes each block as it is done, which must not happen out of
            // order: the blocks are packed and compressed here, and written in order below.
            const std::size_t size = b.chunk.unpacked_size;
            // Comes from malloc because the library releases it with free(). At least one byte is
            // asked for, so null can only mean that memory ran out.
            b.encode.packed_buffer = std::malloc(size > 0 ? size : 1);
            b.encode.packed_alloc_size = b.encode.packed_buffer ? size : 0;
            b.encode.packed_bytes = size;
            b.result = b.encode.packed_buffer ? EXR_ERR_SUCCESS : EXR_ERR_OUT_OF_MEMORY;
            if (b.result == EXR_ERR_SUCCESS && b.encode.convert_and_pack_fn) {
                b.result = b.encode.convert_and_pack_fn(&b.encode);
            }
            if (b.result == EXR_ERR_SUCCESS && b.encode.compress_fn) {
                b.result = b.encode.compress_fn(&b.encode);
                // The packed bytes are not needed once compressed: a band's blocks all wait at once.
                if (b.result == EXR_ERR_SUCCESS && b.encode.compressed_buffer && b.encode.compressed_bytes > 0 &&
                    b.encode.compressed_buffer != b.encode.packed_buffer) {
                    std::free(b.encode.packed_buffer);
                    b.encode.packed_buffer = nullptr;
                    b.encode.packed_alloc_size = 0;
                }
            }
        }
        if (b.result != EXR_ERR_SUCCESS) {
            b.message = exrError(b.result);
        }
    });
    bool ok = true;
    // After a failure the loop goes on without writing, so the remaining pipelines are still
    // destroyed. The error reported is the first in block order.
    for (Block& b : blocks) {
        if (ok && b.result != EXR_ERR_SUCCESS) {
            *error = b.message;
            ok = false;
        }
        if (ok) {
            const bool compressed = b.encode.compressed_buffer && b.encode.compressed_bytes > 0;
            const void* data = compressed ? b.encode.compressed_buffer : b.encode.packed_buffer;
            const std::uint64_t size = compressed ? b.encode.compressed_bytes : b.encode.packed_bytes;
            const exr_result_t r = p.tiled() ? exr_write_tile_chunk(context, part, b.x, b.y, level, level, data, size)
                                             : exr_write_scanline_chunk(context, part, p.dataWindow.min.y + b.y, data, size);
            if (r != EXR_ERR_SUCCESS) {
                *error = file_.failed() ? file_.error() : exrError(r);
                ok = false;
            }
        }
        if (b.initialized) {
            exr_encoding_destroy(context, &b.encode);
        }
    }
    return ok;
}

bool ExrOutput::finish(std::string* error) {
    // Released first, so the destructor does not close the context again.
    exr_context_t context = context_.release();
    const exr_result_t r = exr_finish(&context); // writes the offset tables
    if (r != EXR_ERR_SUCCESS) {
        *error = file_.failed() ? file_.error() : exrError(r);
        return false;
    }
    // Each preview's pixels follow its attribute's name, type, size, width and height.
    static const char kMark[] = "preview\0preview";
    std::size_t from = 0;
    for (const auto& preview : previews_) {
        if (!preview) {
            continue;
        }
        // The length is given because the mark holds zero bytes, 16 bytes in all with the final
        // one. Searching on from the last hit gives each preview the attribute of its own part, as
        // headers lie in part order.
        const std::size_t at = header_.find(std::string(kMark, sizeof kMark), from);
        if (at == std::string::npos) {
            break;
        }
        from = at + sizeof kMark;
        // A mark at 400 puts the pixels at 400 + 16 + 4 + 8 = 428. They replace exactly as many
        // bytes, so nothing in the file moves.
        const std::size_t pixels = at + sizeof kMark + 4 + 8;
        if (pixels + preview->rgba.size() <= header_.size() &&
            !file_.writeAt(preview->rgba.data(), preview->rgba.size(), static_cast<std::int64_t>(pixels))) {
            *error = file_.error();
            return false;
        }
    }
    return true;
}

} // namespace velmora::cdlgrade
