// Saves the lists of the profile "Crash" in DIR again and again, alternating between the contents
// of DIR/a_subscr.txt + a_unsubscr.txt and b_...: the crash test kills it at random moments.
//
//   crash_saver DIR
#include <cstdio>
#include <string>

#include "core/store/data_folder.h"
#include "core/store/post_lists.h"
#include "core/text/text_file.h"

int main(int argc, char** argv) {
    using namespace listora;
    if (argc != 2) return 2;
    const DataFolder folder(argv[1]);
    Lines subs[2], unsubs[2];
    for (int v = 0; v < 2; ++v) {
        const std::string p = std::string(1, static_cast<char>('a' + v)) + "_";
        ReadLinesIfExists(folder.file(p + "subscr.txt"), subs[v]);
        ReadLinesIfExists(folder.file(p + "unsubscr.txt"), unsubs[v]);
    }
    std::puts("ready");
    std::fflush(stdout);
    for (unsigned long i = 0;; ++i) SaveProfileLists(folder, "Crash", subs[i % 2], unsubs[i % 2]);
}
