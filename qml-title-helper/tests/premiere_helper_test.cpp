#include "premiere_helper.h"

#include <QJSEngine>
#include <QJsonObject>
#include <QMetaMethod>

#include <gtest/gtest.h>

namespace {

const QString kEmptyTitleData = QStringLiteral("AQAAAAAAAAACAAAAAAAAAENvbXByZXNzZWRUaXRsZQB4nPv/DwAC/gH+");

QJsonObject nested(int levels) {
    QJsonObject object;
    for (int level = 1; level < levels; ++level) {
        object = QJsonObject{{QStringLiteral("Group"), object}};
    }
    return object;
}

TEST(PremiereHelper, OffersExactlyTheTwoInvokableOperations) {
    const QMetaObject& meta = PremiereHelper::staticMetaObject;
    EXPECT_STREQ(meta.className(), "PremiereHelper");
    EXPECT_EQ(meta.superClass(), &QObject::staticMetaObject);
    EXPECT_EQ(meta.methodCount() - meta.methodOffset(), 2);
    EXPECT_EQ(meta.propertyCount(), meta.propertyOffset());
    EXPECT_EQ(meta.classInfoCount(), 0);

    const QMetaMethod fromXml = meta.method(meta.methodOffset());
    const QMetaMethod fromJson = meta.method(meta.methodOffset() + 1);
    EXPECT_EQ(fromXml.methodSignature(), QByteArray("prmTitleFromXml(QString)"));
    EXPECT_EQ(fromJson.methodSignature(), QByteArray("prmTitleFromJson(QJsonObject)"));
    for (const QMetaMethod& method : {fromXml, fromJson}) {
        EXPECT_EQ(method.methodType(), QMetaMethod::Method);
        EXPECT_EQ(method.access(), QMetaMethod::Public);
        EXPECT_EQ(method.returnType(), int(QMetaType::QString));
    }
    EXPECT_EQ(fromXml.parameterNames(), QList<QByteArray>{"xml"});
    EXPECT_EQ(fromJson.parameterNames(), QList<QByteArray>{"json"});
}

TEST(PremiereHelper, CalledFromCppGivesTitleDataOrAnEmptyString) {
    PremiereHelper helper;
    EXPECT_EQ(helper.prmTitleFromXml(QString()), kEmptyTitleData);
    EXPECT_TRUE(helper.prmTitleFromJson(nested(100000)).isEmpty());
    EXPECT_EQ(helper.prmTitleFromXml(QString()), kEmptyTitleData);
}

TEST(PremiereHelper, RefusedInputIsACatchableErrorInTheEngine) {
    QJSEngine engine;
    QJSValue helper = engine.newQObject(new PremiereHelper); // the engine owns it
    QJSValue refuse = engine.evaluate(
        QStringLiteral("(function(helper, deep) { try { helper.prmTitleFromJson(deep); return 'no error'; }"
                       " catch (e) { return e.message; } })"));
    QJSValue deep = engine.newObject();
    for (int level = 1; level < 300; ++level) {
        QJSValue outer = engine.newObject();
        outer.setProperty(QStringLiteral("Group"), deep);
        deep = outer;
    }
    EXPECT_EQ(refuse.call({helper, deep}).toString(), QStringLiteral("Title nesting is too deep."));
    EXPECT_EQ(
        helper.property(QStringLiteral("prmTitleFromXml")).callWithInstance(helper, {QString()}).toString(),
        kEmptyTitleData);
}

} // namespace
