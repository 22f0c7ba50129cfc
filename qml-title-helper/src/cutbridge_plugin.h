#pragma once

#include <QQmlExtensionPlugin>

// The Cutbridge QML plug-in: registers PremiereHelper 1.0 under the module identifier the engine gives.
class Cutbridge : public QQmlExtensionPlugin {
    Q_OBJECT
    // The IID without a version suffix: Qt 5's QML loader accepts it, and it is what the block carries.
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QQmlExtensionInterface")

public:
    void registerTypes(const char* uri) override;
};
