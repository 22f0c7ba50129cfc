#include "cutbridge_plugin.h"

#include "premiere_helper.h"

#include <QtQml>

void Cutbridge::registerTypes(const char* uri) {
    qmlRegisterType<PremiereHelper>(uri, 1, 0, "PremiereHelper");
}
