/*
 * Checks the built library from two sides: its two exported functions are resolved by name and
 * called directly, and QPluginLoader parses the metadata as an application would. The expected
 * bytes are written out by hand, so a change of class name, IID or encoded Qt version makes a test
 * fail.
 */
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>
#include <QQmlExtensionPlugin>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Reads the built Cutbridge library (CUTBRIDGE_PLUGIN_FILE) the way Qt's plug-in loader does.
namespace {

std::string expectedMetadataBlock() {
    std::string block("QTMETADATA !", 12);
    // Needs its explicit length: the piece starts with a zero byte, so built from a plain C string
    // it would be empty.
    block += std::string("\x00\x05\x0F\x00", 4);         // format 0, Qt 5.15, no architecture flags
    block += "\xBF\x02\x78\x28";                         // map, key 2: text of 40 bytes
    block += "org.qt-project.Qt.QQmlExtensionInterface"; // IID
    block += "\x03\x69";                                 // key 3: text of 9 bytes
    block += "Cutbridge";                                // class name
    block += "\xFF";                                     // end of map
    return block;
}

TEST(CutbridgePlugin, MetadataBlockIsExactlyTheExpectedBytes) {
    QLibrary library(QStringLiteral(CUTBRIDGE_PLUGIN_FILE));
    ASSERT_TRUE(library.load()) << library.errorString().toStdString();
    using QueryMetadata = const char* (*)();
    const auto query = reinterpret_cast<QueryMetadata>(library.resolve("qt_plugin_query_metadata"));
    ASSERT_NE(query, nullptr);

    const std::string expected = expectedMetadataBlock();
    // The sum of the pieces: 12 + 4 + 4 + 40 + 2 + 9 + 1. It is settled first because the next
    // check reads that many bytes from the library's pointer, which has no length of its own.
    ASSERT_EQ(expected.size(), 72u);
    EXPECT_EQ(std::string(query(), expected.size()), expected);
}

TEST(CutbridgePlugin, LoaderReadsTheIidAndClassName) {
    QPluginLoader loader(QStringLiteral(CUTBRIDGE_PLUGIN_FILE));
    const QJsonObject metaData = loader.metaData();
    EXPECT_EQ(metaData.value(QStringLiteral("IID")).toString(),
              QStringLiteral("org.qt-project.Qt.QQmlExtensionInterface"));
    EXPECT_EQ(metaData.value(QStringLiteral("className")).toString(), QStringLiteral("Cutbridge"));
    // A key that is absent reads as false here and as an empty object below, so both checks hold
    // with or without the key.
    EXPECT_FALSE(metaData.value(QStringLiteral("debug")).toBool());
    EXPECT_TRUE(metaData.value(QStringLiteral("MetaData")).toObject().isEmpty());
}

TEST(CutbridgePlugin, InstanceIsOneCutbridgeExtensionPlugin) {
    QLibrary library(QStringLiteral(CUTBRIDGE_PLUGIN_FILE));
    ASSERT_TRUE(library.load()) << library.errorString().toStdString();
    using Instance = QObject* (*)();
    const auto instance = reinterpret_cast<Instance>(library.resolve("qt_plugin_instance"));
    ASSERT_NE(instance, nullptr);

    QObject* plugin = instance();
    ASSERT_NE(plugin, nullptr);
    // While the object lives, a repeated call must hand out the same one.
    EXPECT_EQ(instance(), plugin);
    EXPECT_STREQ(plugin->metaObject()->className(), "Cutbridge");
    EXPECT_STREQ(plugin->metaObject()->superClass()->className(), "QQmlExtensionPlugin");
    EXPECT_NE(qobject_cast<QQmlExtensionPlugin*>(plugin), nullptr);
    // With no parent to delete it, the object may be deleted by the test below.
    EXPECT_EQ(plugin->parent(), nullptr);

    // The library hands out a new object once the old one is gone.
    delete plugin;
    QObject* renewed = instance();
    ASSERT_NE(renewed, nullptr);
    EXPECT_STREQ(renewed->metaObject()->className(), "Cutbridge");
    delete renewed;
}

} // namespace
