// The plug-in library as Qt's loader sees it: its two entry points and the metadata block.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QLibrary>
#include <QObject>
#include <QPointer>
#include <QQmlExtensionPlugin>

#include <cstring>

namespace {

using QueryMetadata = const char* (*)();
using PluginInstance = QObject* (*)();

// The block Qt generates for Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QQmlExtensionInterface") on
// class Scrivet: magic, format version, Qt 5.15, flags, then a CBOR map {2: IID, 3: class name}.
QByteArray expectedMetadata() {
    QByteArray block("QTMETADATA !");
    // Flags 0x00: the shipped plug-in is a release build (a debug build would set the first flag bit).
    block.append('\x00').append('\x05').append('\x0F').append('\x00');
    block.append('\xBF');
    block.append('\x02').append('\x78').append('\x28').append("org.qt-project.Qt.QQmlExtensionInterface");
    block.append('\x03').append('\x67').append("Scrivet");
    block.append('\xFF');
    return block;
}

class ScrivetLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        library_.setFileName(QStringLiteral(SCRIVET_LIBRARY));
        ASSERT_TRUE(library_.load()) << library_.errorString().toStdString();
    }

    QLibrary library_;
};

TEST_F(ScrivetLibrary, MetadataBlockIsExactlyTheQmlExtensionBlock) {
    const auto query = reinterpret_cast<QueryMetadata>(library_.resolve("qt_plugin_query_metadata"));
    ASSERT_NE(query, nullptr);
    const QByteArray expected = expectedMetadata();
    ASSERT_EQ(expected.size(), 70);
    EXPECT_EQ(QByteArray(query(), expected.size()).toHex(' '), expected.toHex(' '));
}

TEST_F(ScrivetLibrary, LibraryFileHoldsTheBlockOnce) {
    QFile file(QStringLiteral(SCRIVET_LIBRARY));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const int at = bytes.indexOf("QTMETADATA !");
    ASSERT_GE(at, 0);
    EXPECT_EQ(bytes.indexOf("QTMETADATA !", at + 1), -1);
    EXPECT_EQ(bytes.mid(at, 70).toHex(' '), expectedMetadata().toHex(' '));
}

TEST_F(ScrivetLibrary, InstanceIsOneScrivetWhileItLives) {
    const auto instance = reinterpret_cast<PluginInstance>(library_.resolve("qt_plugin_instance"));
    ASSERT_NE(instance, nullptr);

    QPointer<QObject> first = instance();
    ASSERT_FALSE(first.isNull());
    EXPECT_STREQ(first->metaObject()->className(), "Scrivet");
    EXPECT_STREQ(first->metaObject()->superClass()->className(), "QQmlExtensionPlugin");
    EXPECT_NE(qobject_cast<QQmlExtensionInterface*>(first.data()), nullptr);
    EXPECT_EQ(first->parent(), nullptr);
    EXPECT_EQ(instance(), first.data());

    // The loader owns the object; once it is gone the library makes a new one.
    delete first.data();
    QPointer<QObject> second = instance();
    ASSERT_FALSE(second.isNull());
    EXPECT_STREQ(second->metaObject()->className(), "Scrivet");
    EXPECT_EQ(instance(), second.data());
}

} // namespace
