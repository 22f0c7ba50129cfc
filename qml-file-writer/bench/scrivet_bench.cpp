// Times FileWriter.writeToFile on a 64 MiB text against the least any writer must do: QString::toUtf8
// and one write of those bytes to the same file.
//
//   scrivet_bench IMPORT_DIR OUTPUT_FILE
//
// FileWriter is loaded through the QML module, as an application gets it, and called both as a
// meta-method (what the engine's call costs on the C++ side) and from JavaScript.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kLineBytes = 64;
constexpr int kLines = 1 << 20; // 64 MiB of UTF-8
constexpr int kRounds = 7;

// Lines of exactly 64 UTF-8 bytes mixing 1-, 2-, 3- and 4-byte characters.
QString benchText() {
    QString line = QString::fromUtf8("Scrivet writes UTF-8: caf\u00e9, \u6f22\u5b57, \U0001F600 ");
    while (line.toUtf8().size() < kLineBytes - 1)
        line += QLatin1Char('-');
    line += QLatin1Char('\n');
    return line.repeated(kLines);
}

double medianMs(std::vector<qint64> ns) {
    std::sort(ns.begin(), ns.end());
    return ns[ns.size() / 2] / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: scrivet_bench IMPORT_DIR OUTPUT_FILE\n");
        return 2;
    }
    const QString importDir = args.at(1);
    const QString file = args.at(2);

    QQmlEngine engine;
    engine.addImportPath(importDir);
    QQmlComponent component(&engine);
    component.setData("import Velmora.Scrivet 1.0\nFileWriter {}\n", QUrl());
    const std::unique_ptr<QObject> writer(component.create());
    if (!writer) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQmlEngine::setObjectOwnership(writer.get(), QQmlEngine::CppOwnership);

    const QString text = benchText();
    const qint64 expectedSize = qint64(kLineBytes) * kLines;
    QJSValue callFromScript =
        engine.evaluate(QStringLiteral("(function (w, n, t) { return w.writeToFile(n, t) })"));
    const QJSValue jsWriter = engine.newQObject(writer.get());
    const QJSValue jsText(text);

    struct Method {
        const char* name;
        std::function<bool()> run;
        std::vector<qint64> ns;
    };
    std::vector<Method> methods = {
        {"toUtf8 + one QFile write (baseline)",
         [&] {
             const QByteArray bytes = text.toUtf8();
             QFile out(file);
             if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                 return false;
             const bool whole = out.write(bytes) == bytes.size();
             out.close();
             return whole;
         },
         {}},
        {"FileWriter.writeToFile, meta-call",
         [&] {
             bool ok = false;
             QMetaObject::invokeMethod(writer.get(), "writeToFile", Qt::DirectConnection,
                                       Q_RETURN_ARG(bool, ok), Q_ARG(QString, file), Q_ARG(QString, text));
             return ok;
         },
         {}},
        {"FileWriter.writeToFile, from JavaScript",
         [&] {
             return callFromScript.call({jsWriter, QJSValue(file), jsText}).toBool();
         },
         {}},
    };

    for (int round = 0; round <= kRounds; ++round) {
        // Each round starts with another method, so none always follows the same one.
        for (std::size_t k = 0; k < methods.size(); ++k) {
            Method& method = methods[(k + round) % methods.size()];
            QElapsedTimer timer;
            timer.start();
            const bool ok = method.run();
            const qint64 elapsed = timer.nsecsElapsed();
            if (!ok || QFile(file).size() != expectedSize) {
                std::fprintf(stderr, "%s: the write failed\n", method.name);
                return 1;
            }
            if (round > 0) // round 0 warms the page cache and the allocator
                method.ns.push_back(elapsed);
        }
    }
    QFile::remove(file);

    std::printf("text: %d lines of %d UTF-8 bytes = %lld bytes (%d UTF-16 code units); median of %d rounds\n",
                kLines, kLineBytes, static_cast<long long>(expectedSize), text.size(), kRounds);
    const double baseline = medianMs(methods.front().ns);
    for (const Method& method : methods) {
        const double ms = medianMs(method.ns);
        std::printf("  %-42s %8.1f ms  %5.2fx baseline\n", method.name, ms, ms / baseline);
    }
    return 0;
}
