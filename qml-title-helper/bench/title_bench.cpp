// Benchmark of the title logic (prints figures; not a test):
//  1. encodeTitleData on a title whose UTF-16 form is 16 MiB, against zlib's one-shot compression of the
//     same bytes with the same settings;
//  2. titleDocumentFromJson on a title object with 10,000 elements, against QDomDocument::toString of
//     the same tree alone.

#include "title_data.h"
#include "title_document.h"

#include <QDomDocument>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegExp>
#include <QTextCodec>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kRuns = 7;

// Median wall time of kRuns runs, in milliseconds.
double medianMs(const std::function<void()>& run) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[kRuns / 2];
}

// Markup of a long roll of credits, with every line different, cut to units code units.
QString creditsTitle(int units) {
    QString text;
    text.reserve(units + 128);
    text += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\" ?><Adobe_Root><Page>");
    for (int line = 0; text.size() < units; ++line) {
        text += QStringLiteral("<Line id=\"%1\" y=\"%2\"><Role>Camera operator %3</Role><Name>Person %4 "
                               "\u00c5str\u00f6m</Name></Line>")
                    .arg(line)
                    .arg(line * 48 % 1080)
                    .arg(line % 97)
                    .arg(line * 7919 % 100003);
    }
    text.truncate(units);
    return text;
}

QByteArray oneShotDeflate(const QByteArray& input) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&stream, uLong(input.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<const Bytef*>(input.constData());
    stream.avail_in = uInt(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

} // namespace

int main() {
    // 16 MiB of UTF-16: the byte-order mark and 8 Mi - 1 code units.
    const QString text = creditsTitle(8 * 1024 * 1024 - 1);
    const QByteArray utf16 = QTextCodec::codecForName("UTF-16")->fromUnicode(text);
    QString titleData;
    QByteArray stream;
    const double encodeMs = medianMs([&] { titleData = cutbridge::encodeTitleData(text); });
    const double oneShotMs = medianMs([&] { stream = oneShotDeflate(utf16); });
    std::printf("encodeTitleData, %d bytes of UTF-16 -> %d base64 characters: %8.1f ms\n", utf16.size(),
                titleData.size(), encodeMs);
    std::printf("zlib one-shot deflate of the same bytes -> %d bytes:            %8.1f ms\n", stream.size(),
                oneShotMs);
    std::printf("ratio encodeTitleData / one-shot: %.3f (goal <= 1.25)\n\n", encodeMs / oneShotMs);

    // 10,000 elements: 9,999 caption lines and their page.
    QJsonArray lines;
    for (int line = 0; line < 9999; ++line) {
        lines.append(QJsonObject{{QStringLiteral("@id"), QString::number(line)},
                                 {QStringLiteral("@font"), QStringLiteral("Arial")},
                                 {QStringLiteral("#text"), QStringLiteral("Caption line %1").arg(line)}});
    }
    const QJsonObject title{{QStringLiteral("Page"), QJsonObject{{QStringLiteral("Line"), lines}}}};
    QDomDocument nodeFactory;
    QString document;
    const double fromJsonMs =
        medianMs([&] { document = cutbridge::titleDocumentFromJson(title, nodeFactory); });

    QDomDocument tree;
    QDomElement root = tree.createElement(QStringLiteral("Adobe_Root"));
    tree.appendChild(root);
    cutbridge::appendJsonObject(title, root, nodeFactory);
    QString serialised;
    const double toStringMs = medianMs([&] { serialised = tree.toString(1); });
    std::printf("titleDocumentFromJson, 10,000 elements -> %d characters:   %8.2f ms\n", document.size(),
                fromJsonMs);
    std::printf("QDomDocument::toString(1) of the same tree -> %d characters: %8.2f ms\n", serialised.size(),
                toStringMs);
    std::printf("ratio titleDocumentFromJson / toString: %.3f\n", fromJsonMs / toStringMs);

    // The parts of titleDocumentFromJson other than serialising, for where the rest of the time goes.
    const double buildMs = medianMs([&] {
        QDomDocument scratch;
        QDomElement scratchRoot = scratch.createElement(QStringLiteral("Adobe_Root"));
        scratch.appendChild(scratchRoot);
        cutbridge::appendJsonObject(title, scratchRoot, nodeFactory);
    });
    const QRegExp betweenTags(QStringLiteral(">[\n\t ]+<"));
    const double replaceMs =
        medianMs([&] { QString(serialised).replace(betweenTags, QStringLiteral("><")); });
    std::printf("  of which building and releasing the tree: %8.2f ms, QRegExp replacement: %8.2f ms\n",
                buildMs, replaceMs);
    std::printf("(medians of %d runs each)\n", kRuns);
    return 0;
}
