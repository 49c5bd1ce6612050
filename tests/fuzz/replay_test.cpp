// Every seed of the fuzz corpus and every input a fuzzer ever found a fault with, run through its
// target in the ordinary tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_targets.h"

namespace {

namespace fs = std::filesystem;

TEST(FuzzReplay, CorpusAndFindingsHoldEveryProperty) {
    std::size_t count = 0;
    const listora::fuzz::NamedTarget* targets = listora::fuzz::Targets(count);
    std::size_t inputs = 0;
    for (std::size_t i = 0; i < count; ++i) {
        for (const char* kind : {"corpus", "regressions"}) {
            const fs::path folder = fs::path(LISTORA_FUZZ_DIR) / kind / targets[i].name;
            if (!fs::exists(folder)) continue;
            for (const auto& entry : fs::directory_iterator(folder)) {
                std::ifstream in(entry.path(), std::ios::binary);
                const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
                SCOPED_TRACE(entry.path().string());
                targets[i].run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
                ++inputs;
            }
        }
        EXPECT_TRUE(fs::exists(fs::path(LISTORA_FUZZ_DIR) / "corpus" / targets[i].name)) << targets[i].name;
    }
    EXPECT_GT(inputs, count);
}

}  // namespace
