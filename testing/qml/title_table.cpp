// Writes the title data that Cutbridge gives for each title of a table, with the plug-in loaded by a
// QML engine as an application loads it and called from script. Run by the Linux and the Windows
// build, the two outputs must be the same bytes.
//
//   cutbridge_title_table <import folder> <titles.json> <output file>
//
// titles.json is an array of {"tag": name, "xml": text} (prmTitleFromXml) and {"tag": name, "json":
// object} (prmTitleFromJson); "repeat": n repeats the text n times, or puts n copies of the object in
// an array under "Item". The output holds one line per title: the tag, a tab, then "data " and the
// title data, or "error " and the script error's message. Exit codes: 0 done, 1 the table or the
// plug-in could not be loaded, 2 a bad command line.

#include <QCoreApplication>
#include <QFile>
#include <QJSValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QString>
#include <QUrl>

#include <cstdio>
#include <memory>

namespace {

// The title as the script text that JSON.parse turns into the argument.
QString argumentOf(const QJsonObject& row) {
    const int repeat = row.value(QStringLiteral("repeat")).toInt(1);
    if (row.contains(QStringLiteral("xml"))) {
        const QString text = row.value(QStringLiteral("xml")).toString().repeated(repeat);
        return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
    }
    QJsonObject title = row.value(QStringLiteral("json")).toObject();
    if (row.contains(QStringLiteral("repeat"))) {
        QJsonArray items;
        for (int i = 0; i < repeat; ++i)
            items.append(title);
        title = QJsonObject{{QStringLiteral("Item"), items}};
    }
    return QString::fromUtf8(QJsonDocument(QJsonArray{title}).toJson(QJsonDocument::Compact));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <import folder> <titles.json> <output file>\n", argv[0]);
        return 2;
    }
    QFile tableFile(QString::fromLocal8Bit(argv[2]));
    if (!tableFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    const QJsonArray table = QJsonDocument::fromJson(tableFile.readAll()).array();
    if (table.isEmpty()) {
        std::fprintf(stderr, "%s holds no titles\n", argv[2]);
        return 1;
    }

    QQmlEngine engine;
    engine.addImportPath(QString::fromLocal8Bit(argv[1]));
    QQmlComponent component(&engine);
    component.setData("import Velmora.Cutbridge 1.0\nPremiereHelper {}\n", QUrl());
    std::unique_ptr<QObject> helper(component.create());
    if (!helper) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(component.errorString()));
        return 1;
    }
    QQmlEngine::setObjectOwnership(helper.get(), QQmlEngine::CppOwnership);
    const QJSValue scriptHelper = engine.newQObject(helper.get());
    QJSValue call = engine.evaluate(QStringLiteral(
        "(function(helper, operation, argument) {"
        "  try { return 'data ' + helper[operation](JSON.parse(argument)[0]); }"
        "  catch (e) { return 'error ' + e.message; } })"));

    QByteArray out;
    for (const QJsonValue& value : table) {
        const QJsonObject row = value.toObject();
        const QString operation = row.contains(QStringLiteral("xml")) ? QStringLiteral("prmTitleFromXml")
                                                                     : QStringLiteral("prmTitleFromJson");
        const QJSValue result = call.call({scriptHelper, operation, argumentOf(row)});
        out += row.value(QStringLiteral("tag")).toString().toUtf8() + '\t' + result.toString().toUtf8() + '\n';
    }

    QFile output(QString::fromLocal8Bit(argv[3]));
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) || output.write(out) != out.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
