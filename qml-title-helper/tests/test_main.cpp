#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstring>

int printManyAttributeTitle(); // premiere_helper_test.cpp

// QJSEngine and the plug-in loader want an application object. With --print-many-attribute-title the
// program is a child process of a test instead.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--print-many-attribute-title") == 0) {
        return printManyAttributeTitle();
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
