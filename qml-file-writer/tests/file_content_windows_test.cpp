// replaceFileContent against the Windows file system: attributes, sharing with other processes, drive
// letters, both separators and the working folder. Built and run in the Windows build only.

#include "file_content.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <windows.h>

#include <functional>
#include <string>

namespace {

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool putBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

std::wstring native(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

// Test names for the parameter tables: each case carries its own.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

class WindowsFileWrite : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // "C:\\users\\…\\Temp\\…" in the form a Windows program is usually handed.
        root_ = QDir::toNativeSeparators(dir_.path());
        ASSERT_EQ(root_.mid(1, 2), QStringLiteral(":\\")) << root_.toStdString();
    }

    QString path(const QString& name) const { return dir_.filePath(name); }
    QStringList entries(const QString& sub = QString()) const {
        return QDir(path(sub)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                         QDir::Name);
    }

    QTemporaryDir dir_;
    QString root_;
};

bool runningUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Whether the system itself refuses to open the file for writing, as Windows does for every user
// while the read-only attribute is set.
bool systemRefusesWriting(const QString& file) {
    const HANDLE handle = CreateFileW(native(file).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return true;
    CloseHandle(handle);
    return false;
}

TEST_F(WindowsFileWrite, ReadOnlyAttributeRefusesTheWriteAndKeepsTheFile) {
    const QString file = path(QStringLiteral("readonly.txt"));
    ASSERT_TRUE(putBytes(file, "kept\n"));
    ASSERT_TRUE(SetFileAttributesW(native(file).c_str(), FILE_ATTRIBUTE_READONLY));
    if (runningUnderWine() && !systemRefusesWriting(file)) {
        SetFileAttributesW(native(file).c_str(), FILE_ATTRIBUTE_NORMAL);
        GTEST_SKIP() << "Wine keeps the read-only attribute as missing write bits of the Unix file mode, "
                        "which a Unix root user's writes pass; Windows refuses the write for every user";
    }

    EXPECT_FALSE(scrivet::replaceFileContent(file, QStringLiteral("replaced")));
    EXPECT_EQ(bytesOf(file), QByteArray("kept\n"));
    EXPECT_TRUE(GetFileAttributesW(native(file).c_str()) & FILE_ATTRIBUTE_READONLY);

    SetFileAttributesW(native(file).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Another process has the file open; whether the write may proceed is that process's choice of sharing.
struct Sharing {
    const char* name;
    const char* holderMode;
    bool written;
};

class HeldFile : public WindowsFileWrite, public ::testing::WithParamInterface<Sharing> {};

TEST_P(HeldFile, WriteFollowsTheOtherProcessSharingMode) {
    const Sharing& sharing = GetParam();
    const QString file = path(QStringLiteral("held.txt"));
    ASSERT_TRUE(putBytes(file, "old content"));

    QProcess holder;
    holder.start(QStringLiteral(FILE_HOLDER),
                 {QDir::toNativeSeparators(file), QString::fromLatin1(sharing.holderMode)});
    ASSERT_TRUE(holder.waitForStarted(10000)) << holder.errorString().toStdString();
    ASSERT_TRUE(holder.waitForReadyRead(10000)) << "exit code " << holder.exitCode();
    ASSERT_EQ(holder.readLine().trimmed(), QByteArray("held")); // its stdout is in text mode: "\r\n"

    const bool written = scrivet::replaceFileContent(file, QStringLiteral("new"));

    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(10000));
    EXPECT_EQ(holder.exitCode(), 0);
    EXPECT_EQ(written, sharing.written);
    EXPECT_EQ(bytesOf(file), sharing.written ? QByteArray("new") : QByteArray("old content"));
}

INSTANTIATE_TEST_SUITE_P(Sharing, HeldFile,
                         ::testing::Values(Sharing{"ReadOnlySharingRefuses", "read", false},
                                           Sharing{"ReadWriteSharingAllows", "read-write", true}),
                         caseName<Sharing>);

// One way of spelling a name: `spell` turns the scratch folder (native form, "C:\\…") into the name
// handed over; the file must appear as `lands` (a path relative to that folder, with "/").
struct Spelling {
    const char* name;
    std::function<QString(const QString& root)> spell;
    const char* lands;
};

class SpelledName : public WindowsFileWrite, public ::testing::WithParamInterface<Spelling> {};

TEST_P(SpelledName, FileLandsWhereWindowsResolvesTheName) {
    const Spelling& spelling = GetParam();
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("sub")));

    ASSERT_TRUE(scrivet::replaceFileContent(spelling.spell(root_), QStringLiteral("a\nb")));
    const QString lands = QString::fromLatin1(spelling.lands);
    EXPECT_EQ(bytesOf(path(lands)), QByteArray("a\nb"));
    // Nothing else appears, such as a file whose name holds the separators.
    const QStringList top = lands.startsWith(QLatin1String("sub/")) ? QStringList{"sub"}
                                                                    : QStringList{lands, "sub"};
    EXPECT_EQ(entries(), top);
    const QStringList inSub = lands.startsWith(QLatin1String("sub/")) ? QStringList{lands.mid(4)} : QStringList{};
    EXPECT_EQ(entries(QStringLiteral("sub")), inSub);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SpelledName,
    ::testing::Values(
        Spelling{"BackslashesAndDriveLetter", [](const QString& r) { return r + "\\out.txt"; }, "out.txt"},
        Spelling{"ForwardSlashesAndDriveLetter",
                 [](const QString& r) { return QDir::fromNativeSeparators(r) + "/out.txt"; }, "out.txt"},
        Spelling{"MixedSeparators", [](const QString& r) { return r + "\\sub/out.txt"; }, "sub/out.txt"},
        Spelling{"LowerCaseDriveLetter", [](const QString& r) { return r.left(1).toLower() + r.mid(1) + "\\out.txt"; },
                 "out.txt"},
        Spelling{"DotSegments", [](const QString& r) { return r + "\\sub\\..\\.\\out.txt"; }, "out.txt"},
        Spelling{"ExtendedLengthPrefix", [](const QString& r) { return "\\\\?\\" + r + "\\sub\\out.txt"; },
                 "sub/out.txt"}),
    caseName<Spelling>);

// Relative names resolve against the process's working folder, with either separator.
class RelativeName : public WindowsFileWrite, public ::testing::WithParamInterface<Spelling> {
protected:
    void SetUp() override {
        WindowsFileWrite::SetUp();
        previous_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    }
    void TearDown() override { QDir::setCurrent(previous_); }

    QString previous_;
};

TEST_P(RelativeName, FileLandsInTheWorkingFolder) {
    const Spelling& spelling = GetParam();
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("sub")));
    ASSERT_TRUE(scrivet::replaceFileContent(spelling.spell(root_), QStringLiteral("here")));
    EXPECT_EQ(bytesOf(path(QString::fromLatin1(spelling.lands))), QByteArray("here"));
}

INSTANTIATE_TEST_SUITE_P(
    Names, RelativeName,
    ::testing::Values(Spelling{"PlainName", [](const QString&) { return QStringLiteral("rel.txt"); }, "rel.txt"},
                      Spelling{"DotBackslash", [](const QString&) { return QStringLiteral(".\\rel.txt"); }, "rel.txt"},
                      Spelling{"SubFolderBackslash", [](const QString&) { return QStringLiteral("sub\\rel.txt"); },
                               "sub/rel.txt"},
                      Spelling{"SubFolderSlash", [](const QString&) { return QStringLiteral("sub/rel.txt"); },
                               "sub/rel.txt"},
                      // "\\…" is rooted on the working folder's drive, "C:name" relative to that drive's
                      // working folder.
                      Spelling{"RootedWithoutDrive", [](const QString& r) { return r.mid(2) + "\\rel.txt"; },
                               "rel.txt"},
                      Spelling{"DriveRelative", [](const QString& r) { return r.left(2) + "rel.txt"; },
                               "rel.txt"}),
    caseName<Spelling>);

TEST_F(WindowsFileWrite, NamesWindowsCannotOpenAreRefused) {
    // A drive letter that no drive has: pick the first unused one.
    const DWORD drives = GetLogicalDrives();
    int unused = 25;
    while (unused >= 0 && (drives & (1u << unused)))
        --unused;
    ASSERT_GE(unused, 0);
    const QString missingDrive = QString(QChar('A' + unused)) + ":\\out.txt";
    EXPECT_FALSE(scrivet::replaceFileContent(missingDrive, QStringLiteral("x")));
    // Characters that Windows file names cannot hold.
    for (const char* bad : {"a<b.txt", "a|b.txt", "a\"b.txt", "a?b.txt", "a*b.txt"}) {
        EXPECT_FALSE(scrivet::replaceFileContent(root_ + "\\" + bad, QStringLiteral("x"))) << bad;
    }
    EXPECT_TRUE(entries().isEmpty());
}

} // namespace
