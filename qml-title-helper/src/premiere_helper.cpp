/*
 * Both conversions run as lambdas that runForScript calls before returning, so capturing the
 * arguments by reference is enough and exceptions stop there.
 */
#include "premiere_helper.h"

#include "script_call.h"
#include "title_data.h"
#include "title_document.h"
#include "zlib_allocator.h"

PremiereHelper::PremiereHelper(QObject* parent) : QObject(parent) {}

PremiereHelper::~PremiereHelper() = default;

QString PremiereHelper::prmTitleFromXml(const QString& xml) {
    return cutbridge::runForScript(
        this, [&] { return cutbridge::encodeTitleData(xml, cutbridge::titleZlibAllocator()); });
}

QString PremiereHelper::prmTitleFromJson(const QJsonObject& json) {
    return cutbridge::runForScript(this, [&] {
        // Building the document inside the lambda matters: its TitleError for objects nested too
        // deeply is then caught as well.
        return cutbridge::encodeTitleData(cutbridge::titleDocumentFromJson(json, nodeFactory),
                                          cutbridge::titleZlibAllocator());
    });
}
