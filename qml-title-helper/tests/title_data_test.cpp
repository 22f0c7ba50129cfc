/*
 * Holds the encoder against two yardsticks: decodeTitleData(), which takes its output apart again,
 * and a one-shot zlib compression, which the piecewise stream must equal byte for byte. Texts
 * around the piece size exercise both a single piece and several. CountingAllocator makes a chosen
 * allocation fail and keeps a balance, so the failure tests can also show that nothing stays
 * allocated and that the output is left alone.
 */
#include "title_data.h"

#include "title_data_reader.h"
#include "title_error.h"

#include <QByteArray>
#include <QString>
#include <QTextCodec>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

namespace cutbridge {
namespace {

const QString kEmptyTitleData = QStringLiteral("AQAAAAAAAAACAAAAAAAAAENvbXByZXNzZWRUaXRsZQB4nPv/DwAC/gH+");

// Qt's UTF-16 codec puts a byte-order mark in front and uses the machine's byte order: on a
// little-endian machine "A" gives FF FE 41 00. A text of n code units thus takes 2n + 2 bytes.
QByteArray utf16Form(const QString& text) {
    return QTextCodec::codecForName("UTF-16")->fromUnicode(text);
}

// zlib's one-shot compression with the same settings, for comparison with the piecewise stream.
QByteArray oneShotDeflate(const QByteArray& input) {
    // Zeroed allocator fields make zlib use its own allocation functions.
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound needs the initialised stream and gives the worst-case size for its settings, so
    // a single deflate call with Z_FINISH must reach the end of the stream.
    QByteArray out(int(deflateBound(&stream, uLong(input.size()))), '\0');
    stream.next_in = reinterpret_cast<const Bytef*>(input.constData());
    stream.avail_in = uInt(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Cuts the buffer from the worst case down to the bytes written.
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// n code units of markup that compresses well, or of scattered BMP characters that hardly compresses.
QString makeText(int units, bool scattered) {
    QString text;
    text.reserve(units);
    // A fixed start value, so each run tests the same text.
    quint32 state = 12345;
    while (text.size() < units) {
        if (scattered) {
            // The unsigned product wraps at 32 bits as intended. The upper bits are used below
            // because the low bits of such a generator repeat after short periods.
            state = state * 1103515245u + 12345u;
            // The values run from 0x20 to 0xD01F and so stay below the surrogates, which begin at
            // 0xD800.
            text.append(QChar(ushort(0x20 + (state >> 16) % 0xD000)));
        } else {
            text.append(QStringLiteral("<Line n=\"%1\">Caption</Line>\n").arg(text.size()));
        }
    }
    // The last markup line may overshoot, so the text is cut to the exact length, even inside a
    // tag.
    text.truncate(units);
    return text;
}

TEST(EncodeTitleData, EmptyTextGivesTheKnownTitleData) {
    EXPECT_EQ(encodeTitleData(QString()), kEmptyTitleData);
    // A null and an empty QString must not differ in their output.
    EXPECT_EQ(encodeTitleData(QStringLiteral("")), kEmptyTitleData);
}

class TitleRoundTrip : public ::testing::TestWithParam<std::u16string> {};

TEST_P(TitleRoundTrip, DecodesToTheTextWithItsUtf16Length) {
    const QString text = QString::fromUtf16(GetParam().data(), int(GetParam().size()));
    const DecodedTitle decoded = decodeTitleData(encodeTitleData(text));
    ASSERT_TRUE(decoded.ok()) << decoded.error.toStdString();
    // Two bytes for each code unit and two for the byte-order mark: the 13 units of
    // "<Adobe_Root/>" make 28.
    EXPECT_EQ(decoded.uncompressedLength, 2 * qint64(text.size()) + 2);
    EXPECT_EQ(decoded.text, text);
}

// The texts need not be XML. Broken markup, lone surrogates and mixed line ends must come back
// unit for unit.
INSTANTIATE_TEST_SUITE_P(Texts, TitleRoundTrip,
                         ::testing::Values(u"", u"<Adobe_Root/>", u"plain words & <broken",
                                           u"Caf\u00e9 \U0001F3AC \u6807\u9898 \U0001D11E",
                                           u"lone \xD800 high and \xDC00 low surrogates",
                                           u"line ends\r\n stay\n\r as written\t"));

struct PieceCase {
    int units;
    bool scattered;
};

// Test names carry the case; gtest would print the bytes of the case, padding included, otherwise.
void PrintTo(const PieceCase& row, std::ostream* out) {
    *out << row.units << (row.scattered ? " scattered" : " markup");
}

class TitlePieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(TitlePieces, PiecewiseStreamEqualsOneShotCompression) {
    const QString text = makeText(GetParam().units, GetParam().scattered);
    const QByteArray input = utf16Form(text);
    const QByteArray expected = oneShotDeflate(input);

    QByteArray stream("stale bytes"); // replaced, not appended to
    ASSERT_TRUE(deflateTitle(input, stream));
    EXPECT_EQ(stream, expected);

    // The whole encoder is run on the same text as well, and the stream inside its output must be
    // the same one.
    const DecodedTitle decoded = decodeTitleData(encodeTitleData(text));
    ASSERT_TRUE(decoded.ok()) << decoded.error.toStdString();
    EXPECT_EQ(decoded.compressed, expected);
    EXPECT_EQ(decoded.text, text);
}

// 8191 code units give 16384 bytes (one piece, finished at once), 8192 give two pieces; 100,000 give
// many, and scattered characters make the output outgrow the 16 KiB window.
INSTANTIATE_TEST_SUITE_P(AroundThePieceSize, TitlePieces,
                         ::testing::Values(PieceCase{8191, false}, PieceCase{8192, false},
                                           PieceCase{100000, false}, PieceCase{8191, true},
                                           PieceCase{8192, true}, PieceCase{100000, true}),
                         [](const ::testing::TestParamInfo<PieceCase>& row) {
                             return std::to_string(row.param.units) +
                                    (row.param.scattered ? "Scattered" : "Markup");
                         });

TEST(DeflateTitle, RefusesEmptyInputAndLeavesOutput) {
    QByteArray output("kept");
    // An empty title is not empty input, as its UTF-16 form still holds the two bytes of the mark.
    EXPECT_FALSE(deflateTitle(QByteArray(), output));
    EXPECT_EQ(output, QByteArray("kept"));
}

// Allocator that fails its n-th allocation (0: none) and counts what is still allocated.
struct CountingAllocator {
    int failAt = 0;
    int calls = 0;
    int live = 0;

    static voidpf allocate(voidpf opaque, uInt items, uInt size) {
        auto* self = static_cast<CountingAllocator*>(opaque);
        // The count is raised before it is compared, so failAt 1 hits the first allocation and 0
        // matches none. A refused allocation returns before live is raised and needs no release.
        if (++self->calls == self->failAt) {
            return Z_NULL;
        }
        ++self->live;
        return std::calloc(items, size);
    }
    static void release(voidpf opaque, voidpf address) {
        --static_cast<CountingAllocator*>(opaque)->live;
        std::free(address);
    }
    // The stream gets a pointer to this object, which must therefore stay in place until the
    // stream has ended.
    ZlibAllocator functions() { return {allocate, release, this}; }
};

TEST(DeflateTitle, ReleasesEverythingItAllocated) {
    CountingAllocator allocator;
    QByteArray output;
    ASSERT_TRUE(deflateTitle(utf16Form(makeText(50000, true)), output, allocator.functions()));
    // Without this check, an allocator that was never used would pass with a balance of 0.
    EXPECT_GT(allocator.calls, 0);
    EXPECT_EQ(allocator.live, 0);
}

class AllocationFailure : public ::testing::TestWithParam<int> {};

TEST_P(AllocationFailure, IsACompressionFailure) {
    CountingAllocator allocator;
    allocator.failAt = GetParam();
    QByteArray output("kept");
    EXPECT_FALSE(deflateTitle(utf16Form(QStringLiteral("<Adobe_Root/>")), output, allocator.functions()));
    EXPECT_EQ(output, QByteArray("kept"));
    EXPECT_EQ(allocator.live, 0);

    // Counting starts afresh, so that the allocation with the same number fails inside
    // encodeTitleData() too. That function reports the failure by throwing, where deflateTitle()
    // returns false.
    allocator.calls = 0;
    try {
        encodeTitleData(QStringLiteral("<Adobe_Root/>"), allocator.functions());
        ADD_FAILURE() << "no error raised";
    } catch (const TitleError& error) {
        EXPECT_STREQ(error.what(), "Compression failed.");
    }
    EXPECT_EQ(allocator.live, 0);
}

// deflateInit2 makes five allocations (state, window, two hash tables, pending buffer).
INSTANTIATE_TEST_SUITE_P(EachAllocationOfTheStream, AllocationFailure, ::testing::Range(1, 6));

} // namespace
} // namespace cutbridge
