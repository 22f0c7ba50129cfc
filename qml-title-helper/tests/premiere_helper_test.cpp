/*
 * Tests PremiereHelper from its two kinds of caller: C++ code, which gets an empty string when a
 * title is refused, and a running script, which gets an error it can catch. The refused title is
 * one nested too deep, built by nested() or by a loop around script objects. Other tests pin the
 * invokable signatures, the fit in a small thread stack and equal output across processes. For the
 * last of these the test program starts itself again, and printManyAttributeTitle() runs in the
 * child.
 */
#include "premiere_helper.h"

#include "title_document.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

// The exact output for an empty text. It is not empty itself, which keeps it apart from the empty
// string of a refused title.
const QString kEmptyTitleData = QStringLiteral("AQAAAAAAAAACAAAAAAAAAENvbXByZXNzZWRUaXRsZQB4nPv/DwAC/gH+");

// Wraps an empty object from the inside out, in a loop so that great depths cost no call stack:
// nested(3) is {"Group": {"Group": {}}}. One level or fewer gives {}.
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
    // methodCount() includes what QObject declares, so the offset is taken off. Signals and slots
    // would count as well, so a further one of either breaks this check.
    EXPECT_EQ(meta.methodCount() - meta.methodOffset(), 2);
    // Count equal to offset means that the class adds no property to those it inherits.
    EXPECT_EQ(meta.propertyCount(), meta.propertyOffset());
    EXPECT_EQ(meta.classInfoCount(), 0);

    // The methods are read by position, so the order of their declaration is pinned too.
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
    // No engine is involved here, so the refusal shows only as an empty string. The valid call is
    // made again afterwards to prove that the refusal left nothing behind in the helper.
    EXPECT_TRUE(helper.prmTitleFromJson(nested(100000)).isEmpty());
    EXPECT_EQ(helper.prmTitleFromXml(QString()), kEmptyTitleData);
}

TEST(PremiereHelper, RefusedInputIsACatchableErrorInTheEngine) {
    QJSEngine engine;
    QJSValue helper = engine.newQObject(new PremiereHelper); // the engine owns it
    // This only creates the function; call() runs it later, so the error is raised while a script
    // is running and reaches its catch.
    QJSValue refuse = engine.evaluate(
        QStringLiteral("(function(helper, deep) { try { helper.prmTitleFromJson(deep); return 'no error'; }"
                       " catch (e) { return e.message; } })"));
    QJSValue deep = engine.newObject();
    // 299 rounds around the first empty object make 300 levels.
    for (int level = 1; level < 300; ++level) {
        QJSValue outer = engine.newObject();
        outer.setProperty(QStringLiteral("Group"), deep);
        deep = outer;
    }
    EXPECT_EQ(refuse.call({helper, deep}).toString(), QStringLiteral("Title nesting is too deep."));
    // A valid call through the same wrapper shows that the engine still works after the caught
    // error.
    EXPECT_EQ(
        helper.property(QStringLiteral("prmTitleFromXml")).callWithInstance(helper, {QString()}).toString(),
        kEmptyTitleData);
}

// A C++ caller gets the empty string and leaves the engine as it was; a script caller of the same
// element gets a catchable error. The element is one that QML made, so it has an engine.
TEST(PremiereHelper, RaisesErrorsOnlyInARunningScript) {
    qmlRegisterType<PremiereHelper>("CutbridgeCallers", 1, 0, "PremiereHelper");
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import CutbridgeCallers 1.0\n"
                      "PremiereHelper {\n"
                      "  function two() { return 1 + 1 }\n"
                      "  function refuse(deep) {\n"
                      "    try { prmTitleFromJson(deep); return 'no error' } catch (e) { return e.message }\n"
                      "  }\n"
                      "}\n",
                      QUrl());
    const std::unique_ptr<QObject> helper(component.create());
    ASSERT_NE(helper, nullptr) << component.errorString().toStdString();
    // The C++ calls below prove something only if the element really has an engine that an error
    // could be raised in.
    ASSERT_EQ(qjsEngine(helper.get()), &engine);

    // Runs a harmless script function after each call, so that an error left pending in the engine
    // has a chance to show.
    const auto callTwo = [&] {
        QVariant two;
        EXPECT_TRUE(QMetaObject::invokeMethod(helper.get(), "two", Q_RETURN_ARG(QVariant, two)));
        return two;
    };
    // Two rounds, so that a call from C++ also follows a script error and not just the other way
    // round.
    for (int round = 0; round < 2; ++round) {
        // A marker that only a result written by the call can turn into an empty string.
        QString fromCpp = QStringLiteral("not called");
        ASSERT_TRUE(QMetaObject::invokeMethod(helper.get(), "prmTitleFromJson",
                                              Q_RETURN_ARG(QString, fromCpp),
                                              Q_ARG(QJsonObject, nested(300))));
        EXPECT_TRUE(fromCpp.isEmpty());
        EXPECT_EQ(callTwo(), QVariant(2));

        QVariant fromScript;
        // Functions written in QML take and return QVariant, so the title is wrapped; the call
        // above has to match the C++ signature instead.
        ASSERT_TRUE(QMetaObject::invokeMethod(helper.get(), "refuse", Q_RETURN_ARG(QVariant, fromScript),
                                              Q_ARG(QVariant, QVariant::fromValue(nested(300)))));
        EXPECT_EQ(fromScript.toString(), QStringLiteral("Title nesting is too deep."));
        EXPECT_EQ(callTwo(), QVariant(2));
    }
}

TEST(PremiereHelper, CalledFromCppLeavesAPlainEngineAsItWas) {
    QJSEngine engine;
    QObject* helper = new PremiereHelper;
    engine.globalObject().setProperty(QStringLiteral("helper"),
                                      engine.newQObject(helper)); // owned by the engine
    QString result = QStringLiteral("not called");
    // The engine knows the helper but is running no script at this moment, so the refusal must
    // raise nothing in it.
    ASSERT_TRUE(QMetaObject::invokeMethod(helper, "prmTitleFromJson", Q_RETURN_ARG(QString, result),
                                          Q_ARG(QJsonObject, nested(300))));
    EXPECT_TRUE(result.isEmpty());
    EXPECT_EQ(engine.evaluate(QStringLiteral("(function two() { return 1 + 1 })()")).toInt(), 2);
    // Compact JSON is also a valid object literal, so the title can be pasted into the script in
    // place of %1.
    EXPECT_EQ(
        engine
            .evaluate(
                QStringLiteral("try { helper.prmTitleFromJson(%1); 'no error' } catch (e) { e.message }")
                    .arg(QString::fromUtf8(QJsonDocument(nested(300)).toJson(QJsonDocument::Compact))))
            .toString(),
        QStringLiteral("Title nesting is too deep."));
}

// On Windows the application's engine runs on the main thread, whose stack is 1 MiB. The engine turns
// a script object into JSON recursively before the element is called, so that is where deep titles
// meet their limit; the element's own bound must hold well inside it.
TEST(PremiereHelper, DeepTitlesFromScriptFitA1MiBStack) {
    // Both strings are written on the thread and read only after wait() has seen it end, so they
    // need no lock.
    QString deepest;
    QString tooDeep;
    // The engine is made inside the function so that it lives and recurses on the thread's small
    // stack, not on the test's own.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        QJSEngine engine;
        engine.globalObject().setProperty(QStringLiteral("helper"), engine.newQObject(new PremiereHelper));
        // Reports "data " and the length on success and the message on an error. "data 0" would
        // therefore be an empty result without an error, which is ruled out separately below.
        QJSValue call = engine.evaluate(QStringLiteral(
            "(function(levels) { var o = {}; for (var i = 1; i < levels; ++i) o = { Group: o };"
            "  try { return 'data ' + helper.prmTitleFromJson(o).length } catch (e) { return e.message } "
            "})"));
        deepest = call.call({cutbridge::kMaxTitleNesting}).toString();
        tooDeep = call.call({2000}).toString();
    }));
    // Has to come before start(), because a thread gets its stack when it is started.
    thread->setStackSize(1024 * 1024);
    thread->start();
    ASSERT_TRUE(thread->wait(60000));
    EXPECT_TRUE(deepest.startsWith(QStringLiteral("data "))) << deepest.toStdString();
    EXPECT_NE(deepest, QStringLiteral("data 0"));
    EXPECT_EQ(tooDeep, QStringLiteral("Title nesting is too deep."));
}

// A title whose elements carry several attributes, which Qt's DOM would write in an order seeded
// afresh in each process.
QJsonObject manyAttributeTitle() {
    // The root has five attributes, Page six and Line four. That allows 120 * 720 * 24 orders, so
    // an order left to chance would hardly repeat in each child process.
    return QJsonDocument::fromJson(R"({"@version": "1", "@kind": "title", "@width": "1920", "@height": "1080",
        "@fps": "25", "Page": {"@a": "1", "@b": "2", "@c": "3", "@d": "4", "@e": "5", "@f": "6",
        "Line": [{"@x": "0", "@y": "0", "@w": "10", "@h": "2", "#t": "Hello"}]}})")
        .object();
}

TEST(PremiereHelper, SameTitleGivesTheSameDataInEveryProcess) {
    PremiereHelper helper;
    const QString here = helper.prmTitleFromJson(manyAttributeTitle());
    ASSERT_FALSE(here.isEmpty());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_HASH_SEED")); // each process seeds its hashes afresh
    for (int run = 0; run < 6; ++run) {
        QProcess child;
        child.setProcessEnvironment(environment);
        // The path is that of this test program; main() recognises the argument and calls
        // printManyAttributeTitle() instead of running the tests.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--print-many-attribute-title")});
        ASSERT_TRUE(child.waitForFinished(60000)) << child.errorString().toStdString();
        EXPECT_EQ(child.exitCode(), 0);
        // trimmed() takes off the line end that the child prints after the data.
        EXPECT_EQ(QString::fromLatin1(child.readAllStandardOutput()).trimmed(), here) << "run " << run;
    }
}

} // namespace

// The child side of SameTitleGivesTheSameDataInEveryProcess: prints the title data and ends.
int printManyAttributeTitle() {
    PremiereHelper helper;
    std::printf("%s\n", qPrintable(helper.prmTitleFromJson(manyAttributeTitle())));
    return 0;
}
