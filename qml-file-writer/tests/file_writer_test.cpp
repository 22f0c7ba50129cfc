/*
 * Pins the meta-object generated for FileWriter, so a change to what QML can reach fails here, and
 * checks that the class adds no data to QObject.
 */
#include "file_writer.h"

#include <QMetaMethod>
#include <QMetaObject>

#include <gtest/gtest.h>

namespace {

// What the QML engine sees of the element: one invokable method and nothing else.
TEST(FileWriter, OffersExactlyWriteToFile) {
    const QMetaObject& meta = FileWriter::staticMetaObject;
    EXPECT_STREQ(meta.className(), "FileWriter");
    EXPECT_EQ(meta.superClass(), &QObject::staticMetaObject);
    // The offset equals the number of inherited methods, so the difference counts FileWriter's
    // own; a new signal or slot would raise it too.
    EXPECT_EQ(meta.methodCount() - meta.methodOffset(), 1);
    EXPECT_EQ(meta.propertyCount(), meta.propertyOffset());
    EXPECT_EQ(meta.enumeratorCount(), meta.enumeratorOffset());
    EXPECT_EQ(meta.constructorCount(), 0);
    EXPECT_EQ(meta.classInfoCount(), 0);

    const QMetaMethod write = meta.method(meta.methodOffset());
    // The meta-object stores normalised types, so const QString& appears as plain QString.
    EXPECT_EQ(write.methodSignature(), QByteArray("writeToFile(QString,QString)"));
    EXPECT_EQ(write.methodType(), QMetaMethod::Method);
    EXPECT_EQ(write.access(), QMetaMethod::Public);
    EXPECT_EQ(write.revision(), 0);
    EXPECT_STREQ(write.tag(), "");
    EXPECT_EQ(write.returnType(), int(QMetaType::Bool));
    EXPECT_EQ(write.parameterNames(), (QList<QByteArray>{"fileName", "content"}));
    EXPECT_EQ(write.parameterTypes(), (QList<QByteArray>{"QString", "QString"}));
}

TEST(FileWriter, HoldsNoStateOfItsOwn) {
    // QObject already carries a virtual table pointer, so overriding the destructor adds no size.
    EXPECT_EQ(sizeof(FileWriter), sizeof(QObject));
}

} // namespace
