// Runs a QML script whose root is a non-visual object, as an application's engine would load it:
//
//   scrivet_qmlrun IMPORT_DIR SCRIPT.qml [ARGUMENT...]
//
// The script sees its arguments in Qt.application.arguments and ends the run with Qt.exit(code).

#include <QCoreApplication>
#include <QObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: scrivet_qmlrun IMPORT_DIR SCRIPT.qml [ARGUMENT...]\n");
        return 2;
    }

    QQmlEngine engine;
    engine.addImportPath(args.at(1));
    QObject::connect(&engine, &QQmlEngine::exit, &app, &QCoreApplication::exit, Qt::QueuedConnection);
    QObject::connect(&engine, &QQmlEngine::quit, &app, &QCoreApplication::quit, Qt::QueuedConnection);

    QQmlComponent component(&engine, QUrl::fromLocalFile(args.at(2)));
    const std::unique_ptr<QObject> root(component.create());
    if (!root) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    return app.exec();
}
