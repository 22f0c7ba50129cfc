// A QML plug-in library as Qt's plug-in loader sees it: its metadata block and its plug-in object.
//
// Built once per plug-in with VELMORA_PLUGIN_FILE (the built library), VELMORA_PLUGIN_CLASS (the
// plug-in class name, as text), VELMORA_PLUGIN_METADATA_SIZE (the block's length in bytes) and
// VELMORA_PLUGIN_SUITE (the test suite's name).

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QLibrary>
#include <QObject>
#include <QPluginLoader>
#include <QPointer>
#include <QQmlExtensionPlugin>

#include <gtest/gtest.h>

// TEST pastes its suite argument unexpanded; one more level expands VELMORA_PLUGIN_SUITE first.
#define PLUGIN_TEST_IN(suite, name) TEST(suite, name)
#define PLUGIN_TEST(name) PLUGIN_TEST_IN(VELMORA_PLUGIN_SUITE, name)

namespace {

using QueryMetadata = const char* (*)();
using PluginInstance = QObject* (*)();

const QByteArray kClassName(VELMORA_PLUGIN_CLASS);

// The block Qt generates for Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QQmlExtensionInterface") with
// no metadata file: magic, format version, Qt 5.15, flags, then a CBOR map {2: IID, 3: class name}.
QByteArray expectedMetadata() {
    QByteArray block("QTMETADATA !");
    // Flags 0x00: the shipped plug-in is a release build (a debug build would set the first flag bit).
    block.append('\x00').append('\x05').append('\x0F').append('\x00');
    block.append('\xBF');
    block.append('\x02').append('\x78').append('\x28').append("org.qt-project.Qt.QQmlExtensionInterface");
    block.append('\x03').append(char(0x60 + kClassName.size())).append(kClassName); // short CBOR text
    block.append('\xFF');
    return block;
}

QLibrary* loadedLibrary() {
    static QLibrary library(QStringLiteral(VELMORA_PLUGIN_FILE));
    return library.load() ? &library : nullptr;
}

PLUGIN_TEST(MetadataBlockIsExactlyTheQmlExtensionBlock) {
    QLibrary* library = loadedLibrary();
    ASSERT_NE(library, nullptr);
    const auto query = reinterpret_cast<QueryMetadata>(library->resolve("qt_plugin_query_metadata"));
    ASSERT_NE(query, nullptr);
    const QByteArray expected = expectedMetadata();
    ASSERT_EQ(expected.size(), VELMORA_PLUGIN_METADATA_SIZE);
    EXPECT_EQ(QByteArray(query(), expected.size()).toHex(' '), expected.toHex(' '));
}

PLUGIN_TEST(LibraryFileHoldsTheBlockOnce) {
    QFile file(QStringLiteral(VELMORA_PLUGIN_FILE));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const int at = bytes.indexOf("QTMETADATA !");
    ASSERT_GE(at, 0);
    EXPECT_EQ(bytes.indexOf("QTMETADATA !", at + 1), -1);
    EXPECT_EQ(bytes.mid(at, expectedMetadata().size()).toHex(' '), expectedMetadata().toHex(' '));
}

PLUGIN_TEST(LoaderReadsTheIidAndClassName) {
    QPluginLoader loader(QStringLiteral(VELMORA_PLUGIN_FILE));
    const QJsonObject metaData = loader.metaData();
    EXPECT_EQ(metaData.value(QStringLiteral("IID")).toString(),
              QStringLiteral("org.qt-project.Qt.QQmlExtensionInterface"));
    EXPECT_EQ(metaData.value(QStringLiteral("className")).toString(), QString::fromLatin1(kClassName));
    EXPECT_FALSE(metaData.value(QStringLiteral("debug")).toBool());
    EXPECT_TRUE(metaData.value(QStringLiteral("MetaData")).toObject().isEmpty());
}

PLUGIN_TEST(InstanceIsOneExtensionPluginWhileItLives) {
    QLibrary* library = loadedLibrary();
    ASSERT_NE(library, nullptr);
    const auto instance = reinterpret_cast<PluginInstance>(library->resolve("qt_plugin_instance"));
    ASSERT_NE(instance, nullptr);

    QPointer<QObject> first = instance();
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(QByteArray(first->metaObject()->className()), kClassName);
    EXPECT_STREQ(first->metaObject()->superClass()->className(), "QQmlExtensionPlugin");
    EXPECT_NE(qobject_cast<QQmlExtensionPlugin*>(first.data()), nullptr);
    EXPECT_NE(qobject_cast<QQmlExtensionInterface*>(first.data()), nullptr);
    EXPECT_EQ(first->parent(), nullptr);
    EXPECT_EQ(instance(), first.data());

    // The loader owns the object; once it is gone the library makes a new one.
    delete first.data();
    QPointer<QObject> second = instance();
    ASSERT_FALSE(second.isNull());
    EXPECT_EQ(QByteArray(second->metaObject()->className()), kClassName);
    EXPECT_EQ(instance(), second.data());
    delete second.data();
}

} // namespace

// The plug-in loader wants an application object.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
