#pragma once

#include <QQmlExtensionPlugin>

// The plug-in object Qt's loader obtains from the library; it registers FileWriter with the engine.
class Scrivet : public QQmlExtensionPlugin {
    Q_OBJECT
    // The plain interface identifier, without the "/1.0" suffix that QQmlExtensionInterface_iid has:
    // the QML loader accepts it and the metadata block stays exactly the published one.
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QQmlExtensionInterface")
public:
    Scrivet() = default;

    void registerTypes(const char* uri) override;
};
