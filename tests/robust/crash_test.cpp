// Crash safety of saves: a child process saves a profile of 100,000 records in a loop and is
// killed with SIGKILL at random moments; after every kill each list file is whole, old or new.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "child_process.h"
#include "core/store/post_unit.h"
#include "core/text/text_file.h"
#include "temp_dir.h"

namespace listora {
namespace {

namespace fs = std::filesystem;

std::string Joined(const Lines& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}

TEST(CrashSafety, EveryKillLeavesTheOldOrTheNewFileWhole) {
    test::TempDir dir;
    Lines subs[2], unsubs[2];
    for (int v = 0; v < 2; ++v) {
        for (int i = 0; i < 100000; ++i) {
            RPostUnit r;
            r.ID = std::to_string(v) + "x" + std::to_string(i);
            r.email = "user" + std::to_string(i) + "@version" + std::to_string(v) + ".example";
            r.name = "Name " + std::to_string(i);
            r.status = "old";
            subs[v].push_back(PostUnitToText(r));
        }
        for (int i = 0; i < 5000 + v; ++i) unsubs[v].push_back("gone" + std::to_string(i) + "@v" + std::to_string(v));
        const std::string p(1, static_cast<char>('a' + v));
        WriteLines(dir.file(p + "_subscr.txt"), subs[v]);
        WriteLines(dir.file(p + "_unsubscr.txt"), unsubs[v]);
    }
    const std::string subsText[2] = {Joined(subs[0]), Joined(subs[1])};
    const std::string unsubsText[2] = {Joined(unsubs[0]), Joined(unsubs[1])};
    WriteLines(dir.file("crash_subscr.txt"), subs[0]);
    WriteLines(dir.file("crash_unsubscr.txt"), unsubs[0]);

    std::mt19937 rng(12345);
    // The moment of each kill is the point of this test: any moment of the save loop must leave
    // whole files, so the kills are spread at random over the loop once it is known to run. What
    // is asserted holds after every kill, however fast the machine.
    std::uniform_int_distribution<int> delay(0, 400);
    int kills = 0, midWrite = 0;
    for (; kills < 100; ++kills) {
        {
            test::ChildProcess saver({CRASH_SAVER, dir.path()});
            ASSERT_EQ(saver.readLine(60), "ready");
            std::this_thread::sleep_for(std::chrono::milliseconds(delay(rng)));
            ::kill(saver.pid(), SIGKILL);
        }
        const std::string s = dir.read("crash_subscr.txt"), u = dir.read("crash_unsubscr.txt");
        ASSERT_TRUE(s == subsText[0] || s == subsText[1]) << "kill " << kills << ": torn subscribers file";
        ASSERT_TRUE(u == unsubsText[0] || u == unsubsText[1]) << "kill " << kills << ": torn unsubscribers file";
        for (const auto& e : fs::directory_iterator(dir.path())) {
            if (e.path().filename().string().rfind(".listora-save-", 0) == 0) {
                ++midWrite;  // killed while writing: the temporary file is all it left
                fs::remove(e.path());
            }
        }
    }
    RecordProperty("kills", kills);
    RecordProperty("killed_mid_write", midWrite);
    std::printf("crash safety: %d kills survived, %d of them while a file was being written\n", kills, midWrite);
}

}  // namespace
}  // namespace listora
