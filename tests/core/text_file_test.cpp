#include "core/text/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <random>
#include <set>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace listora {
namespace {

TEST(SplitLines, AcceptsEveryLineEnd) {
    struct Case {
        std::string text;
        Lines lines;
    } cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\n\r", {"a", ""}},  // LF then a lone CR: two line ends
        {"", {}},
        {"\r\n", {""}},
        {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
    };
    for (const auto& c : cases) {
        Lines got;
        SplitLines(c.text, got);
        EXPECT_EQ(got, c.lines);
    }
}

TEST(ReadLines, CutsLinesAcrossBlockBoundaries) {
    test::TempDir dir;
    // A CR LF pair split by the 1 MiB read block, and a line longer than a block.
    std::string first((1 << 20) - 1, 'x');
    std::string longLine((1 << 20) + 10, 'y');
    dir.write("big.txt", first + "\r\n" + longLine + "\nlast");
    Lines lines;
    ASSERT_TRUE(ReadLinesIfExists(dir.file("big.txt"), lines));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], first);
    EXPECT_EQ(lines[1], longLine);
    EXPECT_EQ(lines[2], "last");

    lines = {"stale"};
    EXPECT_FALSE(ReadLinesIfExists(dir.file("missing.txt"), lines));
    EXPECT_TRUE(lines.empty());
}

// A file large enough to be read in parts, one a core: every kind of line end, empty lines, lines
// longer than a read block and a CR LF pair at every distance from the cuts give the lines the
// whole text gives, in order.
TEST(ReadLines, ALargeFileReadInPartsGivesTheLinesOfTheWholeText) {
    test::TempDir dir;
    std::mt19937 rng(1412);
    const char* const ends[] = {"\r\n", "\n", "\r", "\r\n\r\n", "\n\r"};
    std::string text;
    while (text.size() < (40u << 20)) {
        const std::size_t length = rng() % 50 == 0 ? (1u << 20) + rng() % 4096 : rng() % 300;
        text.append(length, static_cast<char>('a' + rng() % 26));
        text += ends[rng() % 5];
    }
    text += "no line end at the last";
    dir.write("large.txt", text);
    Lines expected, got;
    SplitLines(text, expected);
    ASSERT_TRUE(ReadLinesIfExists(dir.file("large.txt"), got));
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

// A save that stamps its file lets a later reading take the lines as written, with each line's
// fingerprint (also when the file is read in parts), until anything writes to the file or
// changes its time.
TEST(ReadLines, AStampedFileIsKnownAsWrittenUntilAnythingTouchesIt) {
    test::TempDir dir;
    const std::string path = dir.file("list.txt");
    Lines lines;
    for (int i = 0; lines.size() < 200000; ++i) lines.push_back("line " + std::to_string(i) + std::string(90, 'x'));
    auto save = [&] {
        AtomicFile file(path, FileAccess::Private);
        for (const std::string& line : lines) file.writeLine(line);
        file.stampOnCommit();
        file.commit();
    };
    save();
    Lines got;
    LinesRead read;
    ASSERT_TRUE(ReadLinesIfExists(path, got, read));
    if (!read.stamped) {
        dir.write("probe.txt", "");
        if (::setxattr(dir.file("probe.txt").c_str(), "user.probe", "1", 1, 0) != 0)
            GTEST_SKIP() << "this file system keeps no user attributes";
    }
    ASSERT_TRUE(read.stamped);
    ASSERT_TRUE(got == lines);
    ASSERT_EQ(read.fingerprints.size(), lines.size());
    std::set<std::uint64_t> distinct;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(read.fingerprints[i], LineFingerprint(lines[i])) << i;
        distinct.insert(read.fingerprints[i]);
    }
    EXPECT_EQ(distinct.size(), lines.size());

    {  // another program appends a line
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "more\r\n", 6), 6);
        ::close(fd);
    }
    ASSERT_TRUE(ReadLinesIfExists(path, got, read));
    EXPECT_FALSE(read.stamped);
    ASSERT_EQ(read.fingerprints.size(), got.size());  // of the lines as they are now
    EXPECT_EQ(read.fingerprints.back(), LineFingerprint("more"));
    EXPECT_EQ(got.back(), "more");

    save();
    const timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};  // a changed time of last change alone
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_TRUE(ReadLinesIfExists(path, got, read));
    EXPECT_FALSE(read.stamped);
}

TEST(WriteLines, WritesCrLfAtomicallyWithTheRightMode) {
    test::TempDir dir;
    WriteLines(dir.file("p.txt"), {"a", "b"}, FileAccess::Private);
    EXPECT_EQ(dir.read("p.txt"), "a\r\nb\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("p.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A file made readable to others before, in a folder open to all, is the user's alone again.
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(dir.file("p.txt").c_str(), 0644);
    WriteLines(dir.file("p.txt"), {});
    EXPECT_EQ(dir.read("p.txt"), "");
    ASSERT_EQ(::stat(dir.file("p.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(test::Snapshot(dir.path()), "p.txt:\n\n");  // no temporary file left behind

    // An export: 0600, or less where the umask takes more away.
    const mode_t mask = ::umask(0077);
    ::umask(mask);
    WriteLines(dir.file("e.txt"), {"x"}, FileAccess::Export);
    ASSERT_EQ(::stat(dir.file("e.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u & ~mask);
}

// Pieces of every size, from a byte to several times the save's buffer, reach the file in the
// order written, also after the buffers start going to the file on a thread of their own.
TEST(AtomicFile, PiecesOfEverySizeArriveInOrder) {
    test::TempDir dir;
    std::mt19937 rng(845);
    std::string expected;
    {
        AtomicFile file(dir.file("pieces.txt"), FileAccess::Private);
        for (int i = 0; i < 40; ++i) {
            const std::size_t sizes[] = {1, rng() % 5000, (1u << 20) - rng() % 3, (1u << 20) + 1 + rng() % 3,
                                         (3u << 20) + rng() % 4096};
            std::string piece(sizes[rng() % 5], static_cast<char>('a' + i % 26));
            piece.front() = static_cast<char>('A' + i % 26);  // where each piece starts shows
            expected += piece;
            file.write(piece);
        }
        file.commit();
    }
    const std::string got = dir.read("pieces.txt");
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

TEST(WriteLines, FailedWriteKeepsTheOldFileWhole) {
    test::TempDir dir;
    dir.write("keep.txt", "old\r\n");
    {
        // A file size limit makes the write fail part-way, as a full disk would.
        const test::FileSizeLimit limit(16);
        try {
            WriteLines(dir.file("keep.txt"), {std::string(3 << 20, 'n')});
            ADD_FAILURE() << "no error";
        } catch (const FileError& e) {
            EXPECT_EQ(e.path(), dir.file("keep.txt"));
            EXPECT_EQ(e.reason(), "File too large");
        }
    }
    EXPECT_EQ(test::Snapshot(dir.path()), "keep.txt:\nold\r\n\n");
}

TEST(WriteLines, MissingFolderIsReportedWithPathAndReason) {
    test::TempDir dir;
    try {
        WriteLines(dir.file("nofolder/x.txt"), {"a"});
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(e.path(), dir.file("nofolder/x.txt"));
        EXPECT_EQ(e.reason(), "No such file or directory");
    }
}

}  // namespace
}  // namespace listora
