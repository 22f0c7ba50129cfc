// Benchmark of the title logic (prints figures; not a test):
//  1. encodeTitleData on a title whose UTF-16 form is 16 MiB, against zlib's one-shot compression of the
//     same bytes with the same settings;
//  2. titleDocumentFromJson and the whole way to title data, on title objects of 10,000 to 1,000,000
//     elements, against building and serialising the same tree with Qt's DOM alone.

#include "title_data.h"
#include "title_document.h"
#include "title_xml.h"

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

// Median wall time of runs runs, in milliseconds.
double medianMs(const std::function<void()>& run, int runs = kRuns) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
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

    // Title objects of growing size: caption lines with two attributes and a text each, on one page.
    std::printf("title object -> title data, against building and serialising the same DOM tree:\n");
    std::printf("%10s %14s %14s %14s %8s %12s %12s %14s\n", "elements", "document ms", "title data ms",
                "DOM ms", "ratio", "write ms", "compact ms", "QRegExp ms");
    for (const int elements : {10000, 100000, 1000000}) {
        const int runs = elements <= 10000 ? kRuns : 3;
        QJsonArray lines;
        for (int line = 0; line < elements - 2; ++line) {
            lines.append(QJsonObject{{QStringLiteral("@id"), QString::number(line)},
                                     {QStringLiteral("@font"), QStringLiteral("Arial")},
                                     {QStringLiteral("#text"), QStringLiteral("Caption line %1").arg(line)}});
        }
        const QJsonObject title{{QStringLiteral("Page"), QJsonObject{{QStringLiteral("Line"), lines}}}};
        lines = QJsonArray();

        QDomDocument nodeFactory;
        QString document;
        const double documentMs =
            medianMs([&] { document = cutbridge::titleDocumentFromJson(title, nodeFactory); }, runs);
        const double titleDataMs = medianMs(
            [&] { cutbridge::encodeTitleData(cutbridge::titleDocumentFromJson(title, nodeFactory)); }, runs);

        // What Qt's DOM alone costs for the same document: building, serialising and releasing the tree.
        QString serialised;
        const double domMs = medianMs(
            [&] {
                QDomDocument tree;
                QDomElement root = tree.createElement(QStringLiteral("Adobe_Root"));
                tree.appendChild(root);
                cutbridge::AttributeNames names;
                cutbridge::appendJsonObject(title, root, nodeFactory, names);
                serialised = tree.toString(1);
            },
            runs);

        // The two text steps alone, on a tree kept for them.
        QDomDocument tree;
        QDomElement root = tree.createElement(QStringLiteral("Adobe_Root"));
        tree.appendChild(root);
        cutbridge::AttributeNames names;
        cutbridge::appendJsonObject(title, root, nodeFactory, names);
        QString written;
        const double writeMs = medianMs([&] { written = cutbridge::writeTitleXml(root, names); }, runs);
        const double compactMs = medianMs([&] { cutbridge::removeWhitespaceBetweenTags(written); }, runs);
        // QRegExp rebuilds the string every 2,047 matches, which is quadratic; it is timed on the
        // smaller sizes only.
        double regExpMs = -1;
        if (elements <= 100000) {
            const QRegExp betweenTags(QStringLiteral(">[\n\t ]+<"));
            regExpMs = medianMs([&] { QString(written).replace(betweenTags, QStringLiteral("><")); }, runs);
        }
        std::printf("%10d %14.1f %14.1f %14.1f %8.2f %12.1f %12.1f %14s\n", elements, documentMs, titleDataMs,
                    domMs, titleDataMs / domMs, writeMs, compactMs,
                    regExpMs < 0 ? "-" : QByteArray::number(regExpMs, 'f', 1).constData());
        std::printf("%10s %14.3f %14.3f %14.3f   (microseconds per element)\n", "",
                    1000 * documentMs / elements, 1000 * titleDataMs / elements, 1000 * domMs / elements);
        std::fflush(stdout);
    }
    std::printf("(medians of %d runs, 3 above 10,000 elements; ratio = title data / DOM)\n", kRuns);
    return 0;
}
