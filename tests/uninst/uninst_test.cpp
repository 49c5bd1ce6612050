/*
 * Tests the uninst program against a host layer that records each command it would start. Each
 * fixture test resets that recorder, sets a system folder, runs uninst::Run and checks the
 * recorded command. BuildCommand is also tested directly on a buffer guarded against overruns. A
 * last test runs the built binary, passing the folder and an exec log through environment
 * variables.
 */
#include "uninst.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform.h"
#include "temp_dir.h"

namespace {

// kTail is 54 characters, so a 446-character folder gives exactly the 500-character command the
// tests accept as the longest.
const std::string kTail = "\\msiexec.exe /x {6D1E2B4A-9C3F-4E57-A812-3B5C7D9E0F41}";

class UninstTest : public ::testing::Test {
protected:
    void SetUp() override { uninst_host::Reset(); }
    void TearDown() override { uninst_host::Reset(); }
};

TEST_F(UninstTest, StartsTheInstallerWithTheFolderAsReturned) {
    uninst_host::SetSystemDirectory("C:\\WINDOWS\\system32");
    EXPECT_EQ(uninst::Run(), 0);
    EXPECT_EQ(uninst_host::ExecCount(), 1);
    EXPECT_STREQ(uninst_host::LastCommand(), ("C:\\WINDOWS\\system32" + kTail).c_str());
    EXPECT_EQ(uninst_host::LastShowCommand(), 5u);
}

TEST_F(UninstTest, FolderLengthsAroundTheLimit) {
    struct Case {
        std::size_t folderLength;
        bool started;
    } cases[] = {{446, true}, {447, false}, {500, false}, {501, false}, {4000, false}};
    for (const auto& c : cases) {
        uninst_host::Reset();
        // "C:" plus folderLength-2 letters makes the folder exactly folderLength characters long.
        const std::string folder = "C:" + std::string(c.folderLength - 2, 'x');
        uninst_host::SetSystemDirectory(folder.c_str());
        EXPECT_EQ(uninst::Run(), 0);
        EXPECT_EQ(uninst_host::ExecCount(), c.started ? 1 : 0) << c.folderLength;
        if (c.started) {
            EXPECT_EQ(std::string(uninst_host::LastCommand()), folder + kTail);
            EXPECT_EQ(std::strlen(uninst_host::LastCommand()), 500u);
        }
    }
}

TEST_F(UninstTest, UnreadableFolderGivesAnEmptyFolderPart) {
    // With no folder, the command is kTail alone.
    uninst_host::SetSystemDirectory(nullptr);
    EXPECT_EQ(uninst::Run(), 0);
    EXPECT_EQ(std::string(uninst_host::LastCommand()), kTail);
}

TEST(UninstBuildCommand, NeverWritesPastTheBuffer) {
    struct Guarded {
        char buffer[uninst::kBufferSize];
        // guard sits right after buffer in the struct, so any write past the buffer would change
        // the 'G' bytes checked below.
        char guard[64];
    } g;
    std::memset(g.guard, 'G', sizeof g.guard);
    for (std::size_t n : {0u, 1u, 445u, 446u, 447u, 499u, 500u, 1000u}) {
        const std::string folder(n, 'f');
        const bool fits = uninst::BuildCommand(folder.c_str(), g.buffer);
        EXPECT_EQ(fits, n <= 446) << n;
        // When the command does not fit, the buffer must hold the empty string.
        EXPECT_EQ(std::string(g.buffer), fits ? folder + kTail : "") << n;
        EXPECT_EQ(std::string(g.guard, sizeof g.guard), std::string(sizeof g.guard, 'G'));
    }
}

TEST(UninstProgram, RunsWithoutOutputAndExitsZero) {
    listora::test::TempDir dir;
    // stdout and stderr both go to one file, which must stay empty; the exec log records the show
    // value and the command.
    const std::string cmd = std::string("UNINST_SYSTEM_DIRECTORY='D:\\Win\\sys32' UNINST_EXEC_LOG='") +
                            dir.file("exec.log") + "' '" UNINST_BINARY "' >'" + dir.file("out") + "' 2>&1";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(dir.read("out"), "");
    EXPECT_EQ(dir.read("exec.log"), "5 D:\\Win\\sys32" + kTail + "\n");
}

}  // namespace
