// Runs a QML file that does its work in Component.onCompleted, printing console output to stdout.
// Usage: cutbridge_qml_demo <import path> <file.qml>. Exits 1 on any QML error or warning.

#include "title_data_reader.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QUrl>
#include <QVariantMap>

#include <cstdio>
#include <memory>

namespace {

bool g_warned = false;

void printMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg) {
        g_warned = true;
        std::fprintf(stderr, "%s\n", qUtf8Printable(message));
        return;
    }
    std::fprintf(stdout, "%s\n", qUtf8Printable(message));
    std::fflush(stdout);
}

// Takes title data apart for the script: header fields and the text it holds.
class TitleReader : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE QVariantMap decode(const QString& titleData) const {
        const cutbridge::DecodedTitle title = cutbridge::decodeTitleData(titleData);
        return {{QStringLiteral("error"), title.error},
                {QStringLiteral("leadingField"), title.leadingField},
                {QStringLiteral("uncompressedLength"), title.uncompressedLength},
                {QStringLiteral("marker"), QString::fromLatin1(title.marker.left(15))},
                {QStringLiteral("compressedLength"), title.compressed.size()},
                {QStringLiteral("text"), title.text}};
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <import path> <file.qml>\n", argv[0]);
        return 2;
    }
    qInstallMessageHandler(printMessage);
    QQmlEngine engine;
    engine.addImportPath(QString::fromLocal8Bit(argv[1]));
    TitleReader reader;
    engine.rootContext()->setContextProperty(QStringLiteral("titleReader"), &reader);

    QQmlComponent component(&engine, QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])));
    std::unique_ptr<QObject> root(component.create());
    if (!root) {
        for (const QQmlError& error : component.errors()) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(error.toString()));
        }
        return 1;
    }
    return g_warned ? 1 : 0;
}

#include "qml_demo_runner.moc"
