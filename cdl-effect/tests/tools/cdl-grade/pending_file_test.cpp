/*
 * Checks how a new output replaces an earlier one: bytes go to a temporary file and appear under
 * the final name only when commit succeeds. The fixture seeds an earlier output, and the tests
 * then write through writeAt, through the proxy, or by opening the temporary name as some image
 * writers do. Each failure case reads the output back to show it unchanged, and several also list
 * the folder to show that no temporary file remains. The last two tests repeat this on a small
 * file system that runs out of room.
 */
#include "pending_file.h"

#include "message_text.h"
#include "scratch_test.h"
#include "small_filesystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace velmora::cdlgrade {
namespace {

namespace fs = std::filesystem;

using testing::fileNames;

// The earlier content differs from what the tests write, so reading out_ back tells an untouched
// output from a replaced one.
class PendingFileTest : public testing::ScratchTest {
protected:
    void SetUp() override {
        // The base SetUp must run first: it sets dir_ and empties the folder that out_ is then
        // created in.
        ScratchTest::SetUp();
        out_ = (dir_ / "out.bin").string();
        std::ofstream(out_) << "earlier";
    }
    std::string out_;
};

TEST_F(PendingFileTest, FinalPathChangesOnlyAtCommit) {
    std::string error;
    auto file = PendingFile::create(out_, &error);
    ASSERT_TRUE(file) << error;
    // In the same folder the temporary file is also on the same file system, where a rename can
    // put it in the output's place.
    EXPECT_EQ(fs::path(file->tempPath()).parent_path(), dir_);
    ASSERT_TRUE(file->writeAt("new content", 11, 0));
    EXPECT_EQ(testing::fileText(out_), "earlier");
    ASSERT_TRUE(file->commit(&error)) << error;
    EXPECT_EQ(testing::fileText(out_), "new content");
    // The file object is still alive here, so the temporary name has to be gone through commit
    // itself and not through the destructor.
    EXPECT_EQ(fileNames(dir_), std::vector<std::string>{"out.bin"});
}

TEST_F(PendingFileTest, AbandonedOrFailedFileLeavesTheEarlierOutput) {
    std::string error;
    {
        // Leaving this scope without a commit abandons the file; the folder listing at the end of
        // the test covers its temporary file too.
        auto file = PendingFile::create(out_, &error);
        file->writeAt("half", 4, 0);
    }
    auto file = PendingFile::create(out_, &error);
    file->writeAt("half", 4, 0);
    // The reason given here is what commit reports later, word for word and without a path in
    // front.
    file->fail("the image library gave up");
    EXPECT_FALSE(file->writeAt("more", 4, 4)) << "nothing is written after a failure";
    EXPECT_FALSE(file->commit(&error));
    EXPECT_EQ(error, "the image library gave up");
    EXPECT_EQ(testing::fileText(out_), "earlier");
    // The failed file is still in scope, so its temporary name must already be gone before the
    // destructor runs.
    EXPECT_EQ(fileNames(dir_), std::vector<std::string>{"out.bin"});
}

TEST_F(PendingFileTest, TemporaryNameIsHiddenAndEndsInTheOutputsExtension) {
    // Image writers choose their codec by the name they are opened with (JPEG 2000's two, AVIF or HEIC).
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"out.jp2", ".jp2"}, {"out.j2k", ".j2k"}, {"a.b.avif", ".avif"}, {"out.exr", ".exr"}, {"noext", ".partial"}};
    // For "a.b.avif" the temporary name starts with ".a.b.avif." and ends in ".avif": only the
    // last extension is repeated. "noext" has none to repeat, so its temporary name ends in
    // ".partial".
    for (const auto& [name, ending] : rows) {
        std::string error;
        auto file = PendingFile::create((dir_ / name).string(), &error);
        ASSERT_TRUE(file) << error;
        const std::string temp = fs::path(file->tempPath()).filename().string();
        // rfind with position 0 can match only at the start, so this is a test for a prefix.
        EXPECT_EQ(temp.rfind("." + name + ".", 0), 0u) << temp;
        EXPECT_EQ(temp.substr(temp.size() - ending.size()), ending) << temp;
        EXPECT_NE(temp.find(".partial"), std::string::npos) << temp;
        EXPECT_EQ(fs::path(file->tempPath()).parent_path(), dir_);
    }
}

TEST_F(PendingFileTest, NameAsLongAsTheFolderTakesGetsAShortenedTemporaryName) {
    // ".<name>.<tag>.partial<ext>" is 22 bytes longer than an ".exr" name; the name in it is cut to fit,
    // at a character's start. An extension too long to keep names no image writer and is dropped.
    const std::string e = "\xc3\xa9"; // a two-byte character
    // With 255 bytes for a name and 22 taken by the additions, 233 bytes of the name are left. In
    // the second row bytes 232 and 233 are the two halves of é, so a cut at 233 would split it and
    // has to move back to 232. The third row is 237 bytes long: it would fit by itself, but 259
    // bytes with the additions would not.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {std::string(251, 'a') + ".exr", ".exr"},
        {std::string(232, 'a') + e + std::string(17, 'a') + ".sgi", ".sgi"}, // the cut falls in é
        {std::string(233, 'a') + ".exr", ".exr"},
        {"x." + std::string(253, 'e'), ".partial"}};
    for (const auto& [name, ending] : rows) {
        std::string error;
        auto file = PendingFile::create((dir_ / name).string(), &error);
        ASSERT_TRUE(file) << error;
        const std::string temp = fs::path(file->tempPath()).filename().string();
        EXPECT_LE(temp.size(), 255u) << temp;
        // Eight bytes are enough to show that the start of the name survives the cut, and they fit
        // even the last row, whose extension is dropped.
        EXPECT_EQ(temp.rfind("." + name.substr(0, 8), 0), 0u) << temp;
        // printable would alter a broken UTF-8 sequence, so an unchanged name shows that the cut
        // fell between characters.
        EXPECT_EQ(printable(temp), temp) << "a character cut in two";
        EXPECT_EQ(temp.substr(temp.size() - ending.size()), ending) << temp;
        EXPECT_EQ(fs::path(file->tempPath()).parent_path(), dir_);
        file->writeAt("bytes", 5, 0);
        // Only the temporary name is shortened; commit still has to produce the full 255-byte
        // output name.
        ASSERT_TRUE(file->commit(&error)) << error;
        EXPECT_EQ(testing::fileText((dir_ / name).string()), "bytes");
    }
}

// What an image writer that opens the name itself does: buffered writes whose failures it never sees.
void writeByName(const std::string& path, const std::string& bytes) {
    // A failed ASSERT in this helper returns from the helper alone, and the calling test goes on.
    // The results of fwrite and fclose are dropped on purpose, so that a full disk has to be
    // noticed by commit.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

TEST_F(PendingFileTest, WritersThatOpenTheNameWriteToMemoryUntilCommit) {
    const std::string out = (dir_ / "out.sgi").string();
    std::ofstream(out) << "earlier";
    std::string error;
    auto file = PendingFile::create(out, &error);
    ASSERT_TRUE(file) << error;
    // An ".sgi" output is staged in memory, so what is written to the temporary name takes no disk
    // space until commit.
    EXPECT_TRUE(file->stagedInMemory());
    writeByName(file->tempPath(), "graded pixels");
    EXPECT_EQ(testing::fileText(out), "earlier");
    ASSERT_TRUE(file->commit(&error)) << error;
    EXPECT_EQ(testing::fileText(out), "graded pixels");
    // symlink_status does not follow links, so a link left under the output's name would fail here
    // even if it led to the right bytes.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out)));
    EXPECT_EQ(fileNames(dir_), (std::vector<std::string>{"out.bin", "out.sgi"}));

}

// Nothing is written between create and commit, and commit must refuse instead of replacing the
// earlier output with an empty file. writeFileCompletely with an empty string is the opposite
// case: there an empty output is what was asked for.
TEST_F(PendingFileTest, ImageWriterThatWroteNothingFails) {
    // An image writer that writes elsewhere (as OpenImageIO's "null" and "term" do) or gave up unnoticed;
    // plain bytes may be empty.
    for (const std::string name : {"out.sgi", "out.exr", "out.null"}) {
        const std::string out = (dir_ / name).string();
        std::ofstream(out) << "earlier";
        std::string error;
        auto file = PendingFile::create(out, &error);
        ASSERT_TRUE(file) << error;
        EXPECT_FALSE(file->commit(&error)) << name;
        EXPECT_EQ(error, "cannot write " + out + ": the image writer wrote nothing");
        EXPECT_EQ(testing::fileText(out), "earlier");
        // Removing the output after each round leaves only out.bin for the listing at the end.
        fs::remove(out);
    }
    std::string error;
    EXPECT_TRUE(writeFileCompletely(out_, "", &error)) << error;
    EXPECT_EQ(testing::fileText(out_), "");
    EXPECT_EQ(fileNames(dir_), std::vector<std::string>{"out.bin"});
}

// Mode 0640 differs from the 0644 that a new file gets under the common umask 022, so the check
// can tell kept permissions from default ones.
TEST_F(PendingFileTest, ReplacedFileKeepsItsPermissions) {
    ::chmod(out_.c_str(), 0640);
    std::string error;
    ASSERT_TRUE(writeFileCompletely(out_, "x", &error)) << error;
    struct stat st {};
    ::stat(out_.c_str(), &st);
    // The mask drops the file type bits of st_mode and keeps the permission, set-id and sticky
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(PendingFileTest, MissingFolderIsNamed) {
    std::string error;
    // The error must name the folder that is missing, not the output file in it.
    EXPECT_FALSE(PendingFile::create((dir_ / "none" / "x.exr").string(), &error));
    EXPECT_NE(error.find("cannot create a file in " + (dir_ / "none").string()), std::string::npos) << error;
}

// The writes mix one of 9 MiB with a thousand of one byte, so both large blocks and gathered small
// ones have to land at their offsets.
TEST_F(PendingFileTest, ProxyGathersWritesAndHonoursSeeksBack) {
    std::string error;
    auto file = PendingFile::create(out_, &error);
    std::string expected(10u << 20, '\0');
    {
        PendingFileProxy proxy(*file);
        // A header with a table filled in at the end, as EXR writers do, around one large write.
        proxy.write("HEAD0000", 8);
        const std::string big(9u << 20, 'b');
        proxy.write(big.data(), big.size());
        for (int i = 0; i < 1000; ++i) {
            proxy.write("s", 1);
        }
        // Going back to offset 4 replaces the four zeros of "HEAD0000" with "1234" and must
        // neither move nor cut off the bytes after them.
        proxy.seek(4);
        proxy.write("1234", 4);
        // pwrite takes its own offset, here just past the last 's', whatever position the seek
        // left behind.
        proxy.pwrite("P", 1, 8 + big.size() + 1000);
        // The size is the furthest byte written, not the current position: 8 + 9437184 + 1000 + 1
        // = 9438193.
        EXPECT_EQ(proxy.size(), 8 + big.size() + 1001);
        proxy.close();
        expected = "HEAD1234" + big + std::string(1000, 's') + "P";
    }
    ASSERT_TRUE(file->commit(&error)) << error;
    EXPECT_EQ(testing::fileText(out_), expected);
}

TEST(PendingFileOnAFullFileSystem, FailsAndLeavesNoPartialFile) {
    // 64 KiB holds the few bytes of the earlier output but not the 1 MiB written after it.
    testing::SmallFileSystem small(64 * 1024);
    if (!small.mounted()) {
        GTEST_SKIP() << small.reason();
    }
    const std::string out = small.file("out.bin");
    std::string error;
    ASSERT_TRUE(writeFileCompletely(out, "earlier", &error)) << error;
    auto file = PendingFile::create(out, &error);
    ASSERT_TRUE(file) << error;
    const std::string big(1u << 20, 'x');
    {
        PendingFileProxy proxy(*file);
        // The results of the proxy's calls are ignored here; the failure has to be remembered by
        // the file, where failed() and commit find it.
        proxy.write(big.data(), big.size());
        proxy.close();
    }
    EXPECT_TRUE(file->failed());
    EXPECT_FALSE(file->commit(&error));
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_EQ(testing::fileText(out), "earlier");
    EXPECT_EQ(fileNames(small.path()), std::vector<std::string>{"out.bin"});
}

TEST(PendingFileOnAFullFileSystem, WriterThatOpensTheNameFailsAtCommit) {
    testing::SmallFileSystem small(64 * 1024);
    if (!small.mounted()) {
        GTEST_SKIP() << small.reason();
    }
    // Each of these extensions is written by name, and the writer never reports the lack of space,
    // so commit is the first place where it can show.
    for (const std::string ext : {".sgi", ".rla", ".fits", ".ico", ".heic", ".zfile"}) {
        const std::string out = small.file("out" + ext);
        std::string error;
        ASSERT_TRUE(writeFileCompletely(out, "earlier", &error)) << error;
        auto file = PendingFile::create(out, &error);
        ASSERT_TRUE(file) << error;
        writeByName(file->tempPath(), std::string(1u << 20, 'x'));
        EXPECT_FALSE(file->commit(&error)) << ext;
        EXPECT_NE(error.find("cannot write " + out + ": No space left on device"), std::string::npos) << error;
        EXPECT_EQ(testing::fileText(out), "earlier");
        EXPECT_EQ(fileNames(small.path()), std::vector<std::string>{"out" + ext});
        // Each round starts from an empty folder, so the listing names one file and the space is
        // free again.
        fs::remove(out);
    }
}

} // namespace
} // namespace velmora::cdlgrade
